/*
 * Reads material files, finds the textures they name and turns each material path into a baked
 * material plus the face attributes in `Resolved`. `Materials::resolve` drives the work: `file`
 * supplies the parsed parameters, `texture` the image indices, and `push_image` stores the pixels.
 * Files, texture sets, textures and finished results are cached with failures included, so a
 * repeated request neither reads nor reports again. A missing or broken file does not stop the
 * bake but adds a line to the report and raises `misses`. `resolve_held` takes those back out, and
 * `release` restores them once the path is resolved for real.
 */
#include "engines/reflex/material/material.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "images/dds/dds.h"
#include "readers/bytes/bytes.h"
#include "readers/entities/entities.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::reflex::material {

namespace {

using q3::entities::eq_ascii_nocase;
using q3::entities::lower_ascii;

// The text ends at the first zero byte, or fills the whole field when there is none.
std::string fixed_name(std::span<const uint8_t> field) {
  const char* p = reinterpret_cast<const char*>(field.data());
  const void* nul = std::memchr(p, 0, field.size());
  const size_t n = nul ? size_t(static_cast<const char*>(nul) - p) : field.size();
  return tesk::text::lossy_utf8(std::string_view(p, n));
}

// Copied with memcpy because the offset need not be aligned; the caller makes sure four bytes are
// there.
float f32_at(std::span<const uint8_t> b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string_view last_component(std::string_view s) {
  const size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// "a/b/c" gives "a/b". Without a slash the result is empty, which `texture` takes as no folder to
// search.
std::string_view folder_of(std::string_view s) {
  const size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : s.substr(0, slash);
}

// Accepts three or four components and drops the fourth; a parameter of another type counts as
// absent.
std::optional<std::array<float, 3>> colour3(const Param* p) {
  if (!p) return std::nullopt;
  if (const auto* v = std::get_if<std::array<float, 3>>(p)) return *v;
  if (const auto* v = std::get_if<std::array<float, 4>>(p)) return std::array<float, 3>{(*v)[0], (*v)[1], (*v)[2]};
  return std::nullopt;
}

std::optional<float> float_of(const Param* p) {
  if (p)
    if (const auto* v = std::get_if<float>(p)) return *v;
  return std::nullopt;
}

const std::string* text_of(const Param* p) { return p ? std::get_if<std::string>(p) : nullptr; }

// Red is the lowest byte: 200, 210, 220 with the default alpha packs to 0xffdcd2c8.
uint32_t pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

}  // namespace

// Encodes a linear value with the sRGB curve, so 0.5 becomes 188. NaN is turned into 0 first,
// because std::clamp would let it through and converting it to an integer is undefined.
uint8_t srgb_byte(float v) {
  float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

// Compares whole words between underscores, ignoring case, in the last path component only:
// "x/world_GLASS_a" has "glass" but not "glas".
bool MaterialFile::shader_has(std::string_view word) const {
  std::string_view rest = last_component(shader);
  while (true) {
    const size_t cut = rest.find('_');
    if (eq_ascii_nocase(rest.substr(0, cut), word)) return true;
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

const Param* MaterialFile::get(std::string_view name) const {
  // The first of several parameters with the same name wins.
  for (const auto& [n, p] : params)
    if (eq_ascii_nocase(n, name)) return &p;
  return nullptr;
}

MaterialFile parse_material(std::span<const uint8_t> bytes) {
  if (bytes.size() < HEADER_BYTES) tesk::fail("{} bytes is too short for a material", bytes.size());
  bytes::Bytes cur{bytes};
  cur.skip(2);
  const uint16_t magic = cur.u16();
  if (magic != 0xD00E) tesk::fail("magic {:#06x} is not a material", magic);
  MaterialFile m;
  m.shader = fixed_name(cur.take(128));
  m.flags = cur.u32();
  const uint32_t n = cur.u32();
  // Computed in 64 bits so that a huge count cannot wrap and pass the check. The check comes
  // before `reserve`, which therefore never asks for more records than the file holds.
  const uint64_t need = HEADER_BYTES + uint64_t{PARAM_BYTES} * n;
  if (bytes.size() < need) tesk::fail("{} params need {} bytes, file has {}", n, need, bytes.size());
  m.params.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Each record holds the type at byte 0, the name at 4 to 131 and the value at 132 to 259, so
    // PARAM_BYTES cannot be below 260.
    const std::span<const uint8_t> rec = bytes.subspan(HEADER_BYTES + size_t{PARAM_BYTES} * i, PARAM_BYTES);
    uint32_t type;
    std::memcpy(&type, rec.data(), 4);
    std::string name = fixed_name(rec.subspan(4, 128));
    const std::span<const uint8_t> v = rec.subspan(132, 128);
    Param p;
    switch (type) {
      case 0: p = f32_at(v, 0); break;
      case 1: p = std::array<float, 2>{f32_at(v, 0), f32_at(v, 4)}; break;
      case 2: p = std::array<float, 3>{f32_at(v, 0), f32_at(v, 4), f32_at(v, 8)}; break;
      case 3: p = std::array<float, 4>{f32_at(v, 0), f32_at(v, 4), f32_at(v, 8), f32_at(v, 12)}; break;
      case 4: p = fixed_name(v); break;
      // An unknown type keeps its number and the file still loads; the typed lookups then treat
      // the parameter as absent.
      default: p = Unknown{type}; break;
    }
    m.params.emplace_back(std::move(name), std::move(p));
  }
  return m;
}

// Both lists grow together, so `image_names[i]` belongs to `images[i]`; `resolve` relies on this
// when it names a derived image.
uint32_t Materials::push_image(std::string_view name, bake::atlas::Loaded loaded) {
  images.push_back(std::move(loaded));
  image_names.emplace_back(name);
  return static_cast<uint32_t>(images.size() - 1);
}

// Loads and parses a material once per lowercased path. An empty entry records a failure.
// `resolve` keeps the returned reference while it calls `texture`, which adds nothing to `files`.
const std::optional<MaterialFile>& Materials::file(std::string_view path, bake::report::Report& report) {
  const std::string key = lower_ascii(path);
  if (auto it = files.find(key); it != files.end()) return it->second;
  std::optional<MaterialFile> entry;
  const auto bytes = vfs->vfs.read(key + ".material");
  if (!bytes) {
    // With no sources at all nothing is reported, but the miss is still counted below.
    if (!vfs->vfs.sources.empty()) report.unresolved_textures.push_back(fmt::format("{}: no .material in base/", path));
  } else {
    try {
      entry = parse_material(*bytes);
    } catch (const tesk::Error& e) {
      report.unresolved_textures.push_back(fmt::format("{}: {}", path, e.message()));
    }
  }
  if (!entry) ++misses;
  return files.emplace(key, std::move(entry)).first->second;
}

std::optional<uint32_t> Materials::texture(std::string_view path, std::string_view dir, bake::report::Report& report) {
  std::string spelling(path);
  std::replace(spelling.begin(), spelling.end(), '\\', '/');
  // The folder is part of the key because the same bare name can mean different images for
  // materials in different folders.
  std::string key = fmt::format("{}|{}", dir, lower_ascii(spelling));
  if (auto it = textures.find(key); it != textures.end()) return it->second;

  std::vector<std::string> candidates;
  // A bare name is tried beside the material first: "wall" from folder "a/b" is looked up as
  // "a/b/wall", then as "wall". A name with a slash is tried only as written.
  if (!dir.empty() && spelling.find('/') == std::string::npos) candidates.push_back(fmt::format("{}/{}", dir, spelling));
  candidates.push_back(spelling);

  std::optional<uint32_t> answer;
  std::vector<std::string> lines;
  for (const std::string& c : candidates) {
    try {
      bake::atlas::Loaded loaded;
      // A .dds file wins over a texture set.
      if (auto dds_bytes = vfs->vfs.read(c + ".dds")) {
        loaded = dds::loaded(dds::parse(*dds_bytes));
      } else {
        const std::string set_path = textureset::set_path_of(c);
        const std::string set_key = lower_ascii(set_path);
        auto it = sets.find(set_key);
        if (it == sets.end()) {
          std::optional<std::pair<std::vector<uint8_t>, textureset::TextureSet>> entry;
          if (auto set_bytes = vfs->vfs.read(set_path + ".textureset")) {
            try {
              textureset::TextureSet set = textureset::parse(*set_bytes);
              // Bytes and parsed set are kept together because `textureset::load` needs both, and
              // other textures may use the same set.
              entry.emplace(std::move(*set_bytes), std::move(set));
            } catch (const tesk::Error&) {
              // A broken set reads as no set; the candidate's line says so.
            }
          }
          // A missing or unreadable set is stored as an empty entry, so it is not read again for
          // its other textures.
          it = sets.emplace(set_key, std::move(entry)).first;
        }
        // A failure here or below is caught at the end of this round, noted in `lines`, and the
        // next candidate is tried.
        if (!it->second) tesk::fail("{}: neither {}.dds nor {}.textureset exists", c, c, set_path);
        const auto& [set_bytes, set] = *it->second;
        size_t found = set.records.size();
        for (size_t r = 0; r < set.records.size(); ++r)
          if (eq_ascii_nocase(set.records[r].name, c)) {
            found = r;
            break;
          }
        if (found == set.records.size()) tesk::fail("{}: not a record of {}.textureset", c, set_path);
        loaded = textureset::load(set_bytes, set, found);
      }
      answer = push_image(c, std::move(loaded));
      break;
    } catch (const tesk::Error& e) {
      lines.push_back(e.message());
    }
  }
  if (!answer) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "; " : "") + lines[i];
    // One report line covers the whole texture, with each candidate's message joined by "; ", and
    // counts as one miss.
    report.unresolved_textures.push_back(fmt::format("texture {}: {}", spelling, joined));
    ++misses;
  }
  // Failures are stored too, so later materials naming this texture add no second line.
  textures.emplace(std::move(key), answer);
  return answer;
}

// Resolves a path without letting its problems show yet: the report lines and misses it adds are
// cut off again and kept under the path. If the path already had held lines, the inner `resolve`
// releases them and they are held anew here.
Resolved Materials::resolve_held(std::string_view path, bake::report::Report& report) {
  const size_t lines = report.unresolved_textures.size();
  const uint64_t missed = misses;
  const Resolved r = resolve(path, report);
  Held h;
  h.lines.assign(std::make_move_iterator(report.unresolved_textures.begin() + std::ptrdiff_t(lines)),
                 std::make_move_iterator(report.unresolved_textures.end()));
  // Removes the moved-from strings, leaving the report as it was on entry.
  report.unresolved_textures.resize(lines);
  h.misses = misses - missed;
  misses = missed;
  if (!h.lines.empty() || h.misses) held.insert_or_assign(lower_ascii(path), std::move(h));
  return r;
}

// Hands over the held lines and misses, then erases them so that they are counted only once.
void Materials::release(std::string_view path, bake::report::Report& report) {
  if (held.empty()) return;
  auto it = held.find(lower_ascii(path));
  if (it == held.end()) return;
  for (std::string& l : it->second.lines) report.unresolved_textures.push_back(std::move(l));
  misses += it->second.misses;
  held.erase(it);
}

// Gives the attributes for one material path, building its baked material on the first request.
// Paths that differ only in case share one result, and the baked name keeps the first spelling.
Resolved Materials::resolve(std::string_view path, bake::report::Report& report) {
  const std::string key = lower_ascii(path);
  if (auto it = resolved.find(key); it != resolved.end()) {
    // The material may have been built by `resolve_held`, so its problems come out now that it is
    // asked for directly.
    release(key, report);
    return it->second;
  }

  constexpr std::string_view EDITOR = "internal/editor/textures/editor_";
  // Editor textures are answered from their name alone: no file is read and no material or image
  // is added. Names without a case of their own are marked as editor volumes.
  if (key.starts_with(EDITOR)) {
    const std::string_view rest = std::string_view(key).substr(EDITOR.size());
    Resolved r;
    r.drawn = 0;
    r.material = 0;
    if (rest == "clip") {
      r.flags = 0x130;
    } else if (rest == "fullclip") {
      r.flags = 0x10;
    } else if (rest == "nolight") {
      r.flags = 0;
    } else if (rest == "weaponclip") {
      r.flags = 0x80;
    } else {
      r.editor_volume = 1;
    }
    resolved.emplace(key, r);
    return r;
  }

  // Stands in for a file that failed to load, so the code below needs no second path: every lookup
  // misses and the defaults apply, giving a 0.5 grey albedo on a white image.
  const MaterialFile empty;
  const std::optional<MaterialFile>& loaded = file(path, report);
  const MaterialFile& f = loaded ? *loaded : empty;

  const bool liquid = key.find("/liquids/") != std::string::npos || eq_ascii_nocase(last_component(f.shader), "fluid");
  uint8_t hazard = 255;
  // 255 marks a material that is not liquid; liquids get 2 for "lava" in the path, 1 for "slime"
  // and 0 otherwise. Lava is tested first.
  if (liquid) hazard = key.find("lava") != std::string::npos ? 2 : key.find("slime") != std::string::npos ? 1 : 0;
  const std::string_view folder = folder_of(path);

  std::optional<std::array<float, 3>> albedo_param = colour3(f.get("albedo"));
  if (!albedo_param) albedo_param = colour3(f.get("diffusecolour"));
  const std::array<float, 3> albedo = albedo_param.value_or(std::array<float, 3>{0.5f, 0.5f, 0.5f});
  const std::optional<std::array<float, 3>> tint = colour3(f.get("tintcolor"));
  float roughness = 0.7f;
  if (auto r = float_of(f.get("roughness"))) roughness = *r < 0.02f ? 0.02f : *r;
  if (roughness > 1.0f) roughness = 1.0f;
  float metalness = std::clamp(float_of(f.get("metallic")).value_or(0.0f), 0.0f, 1.0f);
  // std::clamp passes NaN through, so it is replaced afterwards.
  if (std::isnan(metalness)) metalness = 0;
  const uint32_t surface = ir::surface_from_name(path);

  tesk::Material m;
  m.name = std::string(path);
  tesk::symbols::MaterialSym sym;
  sym.name = m.name;
  sym.shader = f.shader;

  uint8_t white = 0;
  const std::string* albedo_path = text_of(f.get("textureAlbedoSpec"));
  if (!albedo_path) albedo_path = text_of(f.get("texturediffuse"));
  std::optional<uint32_t> albedo_tex;
  if (albedo_path) albedo_tex = texture(*albedo_path, folder, report);
  // Normal and meta maps are looked up only when the albedo texture was found; otherwise their
  // absence is not reported either.
  if (albedo_tex) {
    white = 1;
    m.texture = *albedo_tex;
    sym.albedo = *albedo_path;
    const std::string* normal_path = text_of(f.get("texturenormals"));
    if (!normal_path) normal_path = text_of(f.get("texturenormal"));
    if (normal_path)
      if (auto n = texture(*normal_path, folder, report)) {
        m.maps.normal = *n;
        sym.normal = *normal_path;
      }
    if (const std::string* meta_path = text_of(f.get("texturemeta")))
      if (auto mi = texture(*meta_path, folder, report)) {
        // The reference lasts only until the next `push_image`, which may move the images; the new
        // pixels are complete by then.
        bake::atlas::Loaded& metal = images[*mi];
        metal.full();
        bake::atlas::RgbaImage orm;
        orm.width = metal.pixels.width;
        orm.height = metal.pixels.height;
        const size_t n = size_t{orm.width} * orm.height;
        orm.pixels.resize(n * 4);
        const std::vector<uint8_t>& src = metal.pixels.pixels;
        // Swaps red and blue and makes the pixel opaque: 10, 20, 30, 40 becomes 30, 20, 10, 255.
        // If the source is shorter than its dimensions imply, the remaining pixels stay zero.
        for (size_t p = 0; p < n && p * 4 + 3 < src.size(); ++p) {
          orm.pixels[p * 4 + 0] = src[p * 4 + 2];
          orm.pixels[p * 4 + 1] = src[p * 4 + 1];
          orm.pixels[p * 4 + 2] = src[p * 4 + 0];
          orm.pixels[p * 4 + 3] = 255;
        }
        const std::string name = fmt::format("{}$orm", image_names[*mi]);
        m.maps.orm = push_image(name, bake::atlas::Loaded{std::move(orm), std::nullopt});
        sym.orm = *meta_path;
      }
  } else {
    bake::atlas::RgbaImage blank;
    blank.width = blank.height = 4;
    // Four by four pixels of four bytes each make 64.
    blank.pixels.assign(64, 0xff);
    m.texture = push_image(fmt::format("{}$white", path), bake::atlas::Loaded{std::move(blank), std::nullopt});
  }

  // A found texture is coloured only by the tint, white by default. On the white image the albedo
  // itself becomes the face colour.
  std::array<float, 3> vc = albedo_tex ? tint.value_or(std::array<float, 3>{1, 1, 1}) : albedo;
  uint32_t colour = pack(srgb_byte(vc[0]), srgb_byte(vc[1]), srgb_byte(vc[2]));

  std::optional<tesk::AlphaFunc> alpha_test;
  // Only the presence of a float "alpharef" counts, not its value; the test is always Ge128.
  if (float_of(f.get("alpharef")) || f.shader_has("ALPHAKEYED")) alpha_test = tesk::AlphaFunc::Ge128;
  const bool two_sided = f.shader_has("DOUBLESIDED");

  // Emission: light colour, surface light, factors 8..11.
  tesk::Vec3 light_color{0, 0, 0};
  float surface_light = 0;
  std::array<float, 4> glow{1, 1, 1, 0};
  const tesk::Vec3 albedo_v{albedo[0], albedo[1], albedo[2]};
  const auto intensity = float_of(f.get("albedointensity"));
  // Needs both the parameter and the shader word. An intensity of 2 gives a surface light of 600
  // and 2 as the last glow component.
  if (intensity && f.shader_has("ALBEDOINTENSITY")) {
    light_color = albedo_v;
    surface_light = *intensity * 300;
    glow = {albedo[0], albedo[1], albedo[2], *intensity};
    roughness = 0.9f;
  } else if (key.find("dev_light") != std::string::npos) {
    light_color = albedo_v;
    surface_light = 300;
    glow = {albedo[0], albedo[1], albedo[2], 1.0f};
  }

  uint32_t flags = surface;
  float factor3 = 1;
  tesk::MaterialKind& kind = m.kind;
  // Exactly one of liquid, glass and ordinary applies, with liquid first. Alpha test and
  // two-sidedness take effect only in the ordinary branch.
  if (hazard != 255) {
    kind.blend = tesk::BlendMode::Alpha;
    kind.depth_write = false;
    kind.sort = 6;
    m.pbr.parms = hazard == 2 ? 20 : hazard == 1 ? 36 : 4;
    // Replaces the surface flags derived from the name instead of adding to them.
    flags = 0x40;
    roughness = 0.05f;
    // Lava and slime override the emission chosen above; other liquids keep it.
    if (hazard != 0) {
      light_color = albedo_v;
      surface_light = 300;
      glow = {albedo[0], albedo[1], albedo[2], 1.5f};
    }
    tesk::MaterialWater w;
    w.fog_color = albedo_v;
    w.fog_start = 0;
    w.fog_end = 512;
    w.reflect_tint = {1, 1, 1};
    w.refract_tint = {1, 1, 1};
    w.reflect_amount = 1.0f;
    w.refract_amount = 0.2f;
    m.water = w;
  } else if (f.shader_has("GLASS") || key.find("/glass/") != std::string::npos) {
    kind.blend = tesk::BlendMode::Alpha;
    kind.depth_write = false;
    kind.env_map = true;
    kind.sort = 6;
    // Read again because glass has its own default of 0.1, and the value so far may hold 0.7 or
    // the 0.9 set for emission.
    roughness = float_of(f.get("roughness")).value_or(0.1f);
    roughness = std::isnan(roughness) ? 0.02f : std::clamp(roughness, 0.02f, 1.0f);
    factor3 = 0.35f;
    // A nearly black glass gets a light colour instead, whatever tint was found.
    if (albedo[0] < 0.05f && albedo[1] < 0.05f && albedo[2] < 0.05f) colour = pack(200, 210, 220);
  } else {
    kind.alpha_test = alpha_test;
    kind.two_sided = two_sided;
    kind.sort = 3;
  }
  m.pbr.surface_light = surface_light;
  m.pbr.light_color = light_color;
  // Slot 3 is 0.35 for glass and 1 otherwise, slots 4 and 5 hold roughness and metalness, and 8 to
  // 11 the glow.
  m.factors = {1, 1, 1, factor3, roughness, metalness, 1, 1, glow[0], glow[1], glow[2], glow[3]};

  // Taken before the push, so it is the new material's position; `sym.baked` and `r.material` both
  // carry it.
  const uint32_t index = static_cast<uint32_t>(materials.size());
  materials.push_back(std::move(m));
  material_bytes.push_back(0);
  // Shows the final roughness and metalness, but the flags are those of the material file, not the
  // face flags in `r`.
  sym.props = fmt::format("roughness {:.2f} metallic {:.2f} flags {:#x}", roughness, metalness, f.flags);
  sym.baked = index;
  syms.push_back(std::move(sym));

  Resolved r;
  r.drawn = 1;
  r.material = index;
  r.flags = flags;
  r.colour = colour;
  r.texel_size = 128;
  r.white = white;
  r.editor_volume = 0;
  r.hazard = hazard;
  resolved.emplace(key, r);
  return r;
}

}  // namespace tesk_bake::reflex::material
