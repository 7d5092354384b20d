/*
 * Turns material names and GUIDs into tesk::Material entries and decodes the textures they bind. A
 * material asset is looked up and read, its render state and textures are reduced to a blend kind
 * and one texture per slot, and the result is bound into a Table whose image list the materials
 * share. Resolving writes only its own result, so it can run in parallel; binding changes the
 * shared lists and has to run one material at a time. Images are loaded last, from the finished
 * list that the materials index into. Read errors in single assets become notes or per-image
 * errors.
 */
#include "engines/apex/material/material.h"

#include <fmt/format.h>
#include <stb_image_resize.h>

#include <atomic>
#include <cstring>

#include "core/log.h"
#include "core/pool.h"
#include "core/text.h"
#include "engines/apex/texture/texture.h"

namespace tesk_bake::apex::material {

namespace {

constexpr const char* LOG = "tesk_bake::apex::material";
constexpr uint32_t NULL_PAGE = 0xFFFFFFFF;

// Copies the bytes out, since file offsets give no alignment for a direct cast. Nothing checks the
// range here, so callers first take a slice that covers it: read asks for 192 B, snapshot for 40.
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t u64_at(std::span<const uint8_t> b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

bool is_null(rpak::PagePtr p) { return p.page == NULL_PAGE && p.offset == NULL_PAGE; }

std::string ascii_lower(std::string_view s) { return tesk::text::lower_ascii(s); }
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Colour formats whose alpha can make a material a cutout in resolved; with other formats only a
// mask can.
bool colour_alpha(uint16_t format) {
  switch (format) {
    case 2: case 3: case 4: case 5: case 12: case 13: case 31: case 32:
      return true;
    default:
      return false;
  }
}

// Slot 4 shares the limit of 2, and 5 that of 3; slot 0 and unlisted numbers take the general one.
uint32_t slot_max(uint8_t slot, const bake::report::Options& o) {
  switch (slot) {
    case 1: return o.normal_max;
    case 2: case 4: return o.orm_max;
    case 3: case 5: return o.emissive_max;
    default: return o.textures_max;
  }
}

// Throws when no pak has the GUID, which load_images turns into the error of that one image.
bake::atlas::Loaded load_guid(const vfs::ApexVfs& view, uint64_t guid, uint32_t max) {
  auto f = view.find(guid);
  if (!f) throw tesk::Error(fmt::format("texture {:#018x} is in none of the paks", guid));
  return texture::load(view, *f->pak, *f->entry, max);
}

}  // namespace

Matl read(const rpak::Rpak& pak, const rpak::AssetEntry& entry) {
  if (entry.version != 23) throw tesk::Error(fmt::format("matl v{}, this build reads v23", entry.version));
  auto head = pak.at(entry.head, 192);
  auto h = head.bytes();
  Matl m;
  m.guid = entry.guid;
  m.snapshot = u64_at(h, 8);
  m.flags = u32_at(h, 136);
  rpak::PagePtr name{u32_at(h, 24), u32_at(h, 28)};
  // The name is optional: if it cannot be read it stays empty, and resolve_guid then keeps the
  // GUID in hex.
  if (!is_null(name)) {
    try {
      m.name = pak.string(name);
    } catch (const tesk::Error&) {
      m.name.clear();
    }
  }
  rpak::PagePtr start{u32_at(h, 96), u32_at(h, 100)}, end{u32_at(h, 104), u32_at(h, 108)};
  // The list lies between two pointers, 8 B per GUID: offsets 0x100 to 0x128 in one page make 5. A
  // range across two pages, or one that ends before its start, counts as empty.
  uint32_t count = start.page == end.page && end.offset >= start.offset ? (end.offset - start.offset) / 8 : 0;
  if (count > MAX_TEXTURES) throw tesk::Error(fmt::format("a material binds {} textures", count));
  if (count != 0 && !is_null(start)) {
    auto list = pak.at(start, uint64_t(count) * 8);
    for (uint32_t i = 0; i < count; ++i) m.textures.push_back(u64_at(list.bytes(), size_t(i) * 8));
  }
  return m;
}

std::optional<Matl> find(const vfs::ApexVfs& view, uint64_t guid, const std::string& name,
                         std::vector<std::string>* refused) {
  auto f = view.find(guid);
  // An asset of another kind is treated as missing and adds no line to refused; only a failed read
  // does.
  if (!f || f->entry->kind_str() != "matl") return std::nullopt;
  try {
    return read(*f->pak, *f->entry);
  } catch (const tesk::Error& e) {
    tesk::log::debug(LOG, "{}: {}", name, e.message());
    if (refused) refused->push_back(fmt::format("material {} ({:#018x}) left unread: {}", name, guid, e.message()));
    return std::nullopt;
  }
}

// Builds the path that resolve turns into a GUID: Stone\Wall gives material/stone/wall_wldc.rpak.
// Spellings that differ only in case or slash direction thus find the same asset.
std::string world_material_name(const std::string& name) {
  std::string s = ascii_lower(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return fmt::format("material/{}_wldc.rpak", s);
}

std::optional<std::pair<uint16_t, bool>> snapshot(const vfs::ApexVfs& view, uint64_t guid) {
  auto f = view.find(guid);
  if (!f || f->entry->kind_str() != "msnp") return std::nullopt;
  try {
    auto s = f->pak->at(f->entry->head, 40);
    auto b = s.bytes();
    // Translucency needs both bits, one in byte 0 and one in byte 32. The state word is the last 2
    // B of the 40 read.
    return std::pair<uint16_t, bool>{u16_at(b, 38), (b[0] & 0x02) != 0 && (b[32] & 0x01) != 0};
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

// Sorts the textures into slots and derives the draw state. Without a matl there are no slots, and
// the kind follows from the sky and translucent arguments alone.
Resolved resolved(const vfs::ApexVfs& view, const std::string& name, const std::optional<Matl>& matl, bool sky,
                  bool translucent) {
  Resolved r;
  r.sky = sky;
  // Stays 0 without a readable snapshot, which below means neither decal nor two-sided.
  uint16_t state = 0;
  bool colour_has_alpha = false;
  if (matl) {
    if (auto s = snapshot(view, matl->snapshot)) {
      state = s->first;
      translucent = translucent || s->second;
    }
    for (uint64_t g : matl->textures) {
      if (g == 0) continue;
      auto f = view.find(g);
      if (!f || f->entry->kind_str() != "txtr") continue;
      std::optional<texture::Txtr> t;
      try {
        t = texture::read(*f->pak, *f->entry);
      } catch (const tesk::Error& e) {
        r.refused.push_back(fmt::format("texture {:#018x} of material {} left unread: {}", g, name, e.message()));
        continue;
      }
      // A mask takes no slot. The first one wins, and load_images later folds it into the colour's
      // alpha.
      if (t->is_mask()) {
        if (!r.masked) {
          r.masked = true;
          r.mask = g;
        }
        continue;
      }
      uint8_t slot = t->slot();
      // Textures of slots 5 and 255 are not kept. Of the rest, the first in binding order takes
      // its slot and later ones for that slot are ignored.
      if (slot == 5 || slot == 255) continue;
      bool taken = false;
      for (const auto& [s, _] : r.slots) taken = taken || s == slot;
      if (taken) continue;
      r.slots.emplace_back(slot, g);
      if (slot == 0) colour_has_alpha = colour_alpha(t->format);
    }
  }
  bool has_colour = false;
  for (const auto& [s, _] : r.slots) has_colour = has_colour || s == 0;
  // Without a colour texture there is no alpha to fold the mask into, and leaving masked set would
  // still make the material a cutout.
  if (!has_colour) r.masked = false;
  std::string lower = ascii_lower(name);
  bool foliage = lower.find("foliage/") != std::string::npos || lower.find("foliage\\") != std::string::npos;
  // A state of 0x12 is a decal, as 0x12 & 0xF0 is 0x10; 0x12 & 6 is 2, so it is two-sided even
  // when not cut out.
  bool decal = (state & 0xF0) == 0x10;
  // Foliage is cut out by a mask or by a colour format with alpha. Elsewhere such a format counts
  // only on decals, so other materials with it stay opaque unless masked.
  bool cutout = !translucent && !sky && (foliage ? (r.masked || colour_has_alpha) : (r.masked || (decal && colour_has_alpha)));

  tesk::Material& m = r.material;
  m.name = name;
  tesk::MaterialKind& k = m.kind;
  if (cutout) {
    k.blend = tesk::BlendMode::Opaque;
    k.alpha_test = tesk::AlphaFunc::Ge128;
    k.two_sided = true;
    k.sort = 5;
  } else {
    k.blend = translucent ? tesk::BlendMode::Alpha : tesk::BlendMode::Opaque;
    k.alpha_test.reset();
    k.two_sided = (state & 6) == 2;
    // Sky is tested first, so a translucent sky still sorts at 2.
    k.sort = sky ? 2 : translucent ? 6 : 3;
  }
  k.depth_write = !translucent;
  k.polygon_offset = decal;
  k.env_map = false;
  k.no_mips = false;
  k.sky = sky;
  m.texture = 0;
  m.maps = {};
  m.pbr = {};
  m.factors = tesk::DEFAULT_FACTORS;
  r.unresolved = !matl && !sky;
  return r;
}

Resolved resolve(const vfs::ApexVfs& view, const std::string& name, uint32_t flags) {
  std::vector<std::string> refused;
  auto matl = find(view, rpak::string_to_guid(world_material_name(name)), name, &refused);
  bool sky = ascii_upper(name).find("TOOLSSKYBOX") != std::string::npos || (flags & 0x4) != 0;
  bool translucent = (flags & 0x10) != 0;
  Resolved r = resolved(view, name, matl, sky, translucent);
  r.refused.insert(r.refused.begin(), refused.begin(), refused.end());
  return r;
}

Resolved resolve_guid(const vfs::ApexVfs& view, uint64_t guid) {
  std::string name = fmt::format("0x{:016x}", guid);
  std::vector<std::string> refused;
  // The hex GUID stands in as the name during the lookup, because the material's own name is known
  // only once it has been read.
  auto matl = find(view, guid, name, &refused);
  if (matl && !matl->name.empty()) name = matl->name;
  Resolved r = resolved(view, name, matl, false, false);
  r.refused.insert(r.refused.begin(), refused.begin(), refused.end());
  return r;
}

Table table(const vfs::ApexVfs& view, const bsp::Rbsp& rbsp) {
  Table t;
  auto lump = rbsp.bytes(2);
  if (!lump) return t;
  // Records are 16 B with the flags word at 12; an incomplete last one is dropped, so 40 B give 2
  // materials.
  size_t n = lump->size() / 16;
  // Resolved in parallel (each reads the paks alone) straight into its place in the
  // list, so no material is moved twice; the images are bound in order after. A failure
  // is the lowest entry's, as in order.
  std::vector<Resolved> resolved(n);
  t.materials.resize(n);
  tesk::pool::each_ordered(n, [&](size_t i) {
    resolved[i] = resolve(view, rbsp.surface_name(i), u32_at(*lump, i * 16 + 12));
    // Only the material is moved out; bind still needs the slots, mask, notes and flags that stay
    // in resolved[i].
    t.materials[i] = std::move(resolved[i].material);
  });
  t.sky.reserve(n);
  t.alpha_blend.reserve(n);
  for (size_t i = 0; i < n; ++i) t.bind(resolved[i], t.materials[i]);
  return t;
}

void Table::reserve(size_t more) {
  materials.reserve(materials.size() + more);
  sky.reserve(sky.size() + more);
  alpha_blend.reserve(alpha_blend.size() + more);
}

uint32_t Table::push(Resolved r) {
  // The material has left r by the time bind runs, so bind takes the name and blend mode from the
  // list entry and only the rest from r.
  bind(r, materials.emplace_back(std::move(r.material)));
  return uint32_t(materials.size() - 1);
}

void Table::bind(const Resolved& r, tesk::Material& m) {
  for (const auto& [slot, guid] : r.slots) {
    // Images are shared by texture and mask together, as folding changes the pixels: a texture
    // with a mask and the same one without are two images. The slot is not part of the key, so a
    // reused image keeps the slot, and with it the size limit, of its first use.
    std::pair<uint64_t, std::optional<uint64_t>> key{guid, std::nullopt};
    if (slot == 0 && r.masked) key.second = r.mask;
    uint32_t at;
    if (auto it = index.find(key); it != index.end()) {
      at = it->second;
    } else {
      at = uint32_t(images.size());
      images.push_back(Image{key.second, guid, slot});
      index.emplace(key, at);
    }
    switch (slot) {
      case 0: m.texture = at; break;
      case 1: m.maps.normal = at; break;
      case 2: m.maps.orm = at; break;
      case 3: m.maps.emissive = at; break;
      case 4: m.maps.specular = at; break;
      case 5: m.maps.detail = at; break;
      default: break;
    }
  }
  for (const std::string& n : r.refused)
    if (noted.insert(n).second) notes.push_back(n);
  if (r.unresolved && r.slots.empty()) {
    // One placeholder per unresolved name, so that merging keeps them apart.
    auto it = placeholders.find(m.name);
    if (it == placeholders.end()) {
      // Placeholders are not entered in index, so their GUID of 0 cannot be found as a texture.
      it = placeholders.emplace(m.name, uint32_t(images.size())).first;
      images.push_back(Image{std::nullopt, 0, 0, m.name});
    }
    m.texture = it->second;
  }
  // Both lists gain one entry per call, so they stay parallel to materials only if bind runs once
  // for each material, in list order.
  alpha_blend.push_back(m.kind.blend == tesk::BlendMode::Alpha);
  sky.push_back(r.sky);
}

namespace {

// Multiplies the mask's red channel into the colour's alpha, at the colour's size.
bake::atlas::RgbaImage fold_mask(bake::atlas::RgbaImage colour, const bake::atlas::RgbaImage& mask) {
  const bake::atlas::RgbaImage* m = &mask;
  bake::atlas::RgbaImage resized;
  if (mask.width != colour.width || mask.height != colour.height) {
    resized = {std::vector<uint8_t>(size_t(colour.width) * colour.height * 4), colour.width, colour.height};
    // The mask is plain data, so it is filtered linearly with no channel treated as alpha. If
    // either image has an empty side the resize is skipped and the buffer stays zero.
    if (mask.width != 0 && mask.height != 0 && colour.width != 0 && colour.height != 0)
      stbir_resize_uint8_generic(mask.pixels.data(), int(mask.width), int(mask.height), 0, resized.pixels.data(),
                                 int(colour.width), int(colour.height), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                 STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    m = &resized;
  }
  size_t n = size_t(colour.width) * colour.height;
  // The loop below indexes by width times height, so shorter buffers are refused first.
  if (colour.pixels.size() < n * 4 || m->pixels.size() < n * 4) throw tesk::Error("a texture's pixels do not fill it");
  for (size_t i = 0; i < n; ++i) {
    uint32_t a = colour.pixels[i * 4 + 3], red = m->pixels[i * 4];
    // Adding 127 rounds to nearest: red 128 and alpha 200 give 25727 / 255 = 100, while red 255
    // leaves alpha as it was.
    colour.pixels[i * 4 + 3] = uint8_t((red * a + 127) / 255);
  }
  return colour;
}

}  // namespace

std::vector<ImageResult> load_images(const vfs::ApexVfs& view, const std::vector<Image>& images,
                                     const bake::report::Options& options, const tesk::Progress& progress) {
  // A plain count that publishes no other data, so relaxed ordering is enough.
  std::atomic<size_t> done{0};
  // Each call fills only its own entry, and each way out of it, errors included, sets one; the
  // dereference at the end relies on that.
  std::vector<std::optional<ImageResult>> slots(images.size());
  tesk::pool::for_each(images.size(), [&](size_t i) {
    const Image& im = images[i];
    uint32_t max = slot_max(im.slot, options);
    if (!im.placeholder.empty()) {
      slots[i].emplace(tesk::Error(fmt::format("material {} is unresolved", im.placeholder)));
      done.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    try {
      auto colour = load_guid(view, im.guid, max);
      if (im.mask) {
        // The mask is loaded under the colour's size limit, not one of its own.
        auto mask = load_guid(view, *im.mask, max);
        colour.full();
        mask.full();
        bake::atlas::Loaded out;
        out.pixels = fold_mask(std::move(colour.pixels), mask.pixels);
        slots[i].emplace(std::move(out));
      } else {
        slots[i].emplace(std::move(colour));
      }
    } catch (const tesk::Error& e) {
      slots[i].emplace(e);
    }
    done.fetch_add(1, std::memory_order_relaxed);
  });
  std::vector<ImageResult> out;
  out.reserve(images.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  // The lower bound of 1 keeps an empty list from dividing by zero.
  tesk::report(progress, "textures", float(done.load()) / float(std::max<size_t>(images.size(), 1)));
  return out;
}

}  // namespace tesk_bake::apex::material
