/*
 * Turns Halo 2 bitmap and shader tags into the bake's textures and level materials.
 * Materials::classify drives the work: it reads a shader, settles one row of blend and map choices
 * for its template, fetches the bitmaps through Textures::bitmap, then appends a material with its
 * symbol record. Materials name textures by index into Textures::images, so that list has to stay
 * in place while shaders are still being classified. Results are memoised by tag, failures
 * included, so a bad tag is counted once.
 */
#include "engines/halo2/material/materials.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/error.h"
#include "engines/halo2/tags/tags.h"
#include "engines/halo2/texture/texture.h"
#include "scene/ir/names.h"

namespace tesk_bake::halo2::material {
namespace {

// An index past the end of the tag list gives an empty name, so report lines built from it can
// start blank.
std::string name_of(const vfs::Maps& maps, uint32_t tag) {
  const auto& tags = maps.map->tags;
  return tag < tags.size() ? tags[tag].name : std::string();
}

bake::atlas::Loaded rgba(bake::atlas::RgbaImage image) {
  bake::atlas::Loaded l;
  l.pixels = std::move(image);
  return l;
}

// A mask source keeps something in its alpha.
bool has_alpha(const bake::atlas::RgbaImage& image) {
  // Starts at byte 3, the first pixel's alpha. Nearly opaque pixels do not count: 249 makes a
  // mask, 250 does not. An empty image has none.
  for (size_t k = 3; k < image.pixels.size(); k += 4)
    if (image.pixels[k] < 250) return true;
  return false;
}

}  // namespace

bake::atlas::RgbaImage placeholder_image() {
  bake::atlas::RgbaImage im;
  im.width = im.height = 64;
  im.pixels.resize(64 * 64 * 4);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = &im.pixels[(size_t(y) * 64 + x) * 4];
      // x / 8 and y / 8 number the squares: pixel (8, 0) sums to 1 and is dark, pixel (8, 8) sums
      // to 2 and is magenta.
      const bool odd = (x / 8 + y / 8) % 2 == 1;
      p[0] = odd ? 16 : 255;
      p[1] = odd ? 16 : 0;
      p[2] = odd ? 16 : 255;
      p[3] = 255;
    }
  return im;
}

bake::atlas::RgbaImage envmask_image(const bake::atlas::RgbaImage& source) {
  bake::atlas::RgbaImage im;
  im.width = source.width;
  im.height = source.height;
  // Rounds down to whole pixels, so 10 source bytes give 8 and the alpha read at k + 3 stays
  // inside the source.
  im.pixels.resize(source.pixels.size() / 4 * 4);
  for (size_t k = 0; k + 4 <= im.pixels.size(); k += 4) {
    const uint8_t a = source.pixels[k + 3];
    im.pixels[k] = im.pixels[k + 1] = im.pixels[k + 2] = a;
    im.pixels[k + 3] = 255;
  }
  return im;
}

// Both lists grow together here, which keeps names[i] describing images[i].
uint32_t Textures::push(std::string name, bake::atlas::Loaded texture) {
  images.push_back(std::move(texture));
  names.push_back(std::move(name));
  return uint32_t(images.size() - 1);
}

uint32_t Textures::placeholder() {
  // An optional rather than a plain index, because 0 is a valid texture index and could not mean
  // "not made yet".
  if (!placeholder_) placeholder_ = push("$placeholder", rgba(placeholder_image()));
  return *placeholder_;
}

uint32_t Textures::white() {
  if (!white_) {
    bake::atlas::RgbaImage im;
    im.width = im.height = 4;
    im.pixels.assign(4 * 4 * 4, 255);
    white_ = push("$white", rgba(std::move(im)));
  }
  return *white_;
}

uint32_t Textures::derived(const std::string& name, bake::atlas::RgbaImage image) {
  // A hit discards the new image without comparing it, so the name alone must identify the
  // content.
  if (auto it = derived_.find(name); it != derived_.end()) return it->second;
  const uint32_t i = push(name, rgba(std::move(image)));
  derived_.emplace(name, i);
  return i;
}

std::pair<bool, uint32_t> Textures::bitmap(uint32_t tag, bake::report::Report& report) {
  if (auto it = bitmaps_.find(tag); it != bitmaps_.end()) return it->second;
  std::pair<bool, uint32_t> got{false, 0};
  const std::string name = name_of(*maps_, tag);
  // The lambda lets each failure return early while the counting and memoising after it still run
  // on every path.
  [&] {
    cache::Ref r;
    try {
      r = maps_->meta(tag);
    } catch (const tesk::Error& e) {
      report.unresolved_textures.push_back(fmt::format("{}: {}", name, e.message()));
      return;
    }
    tags::BitmapData data;
    try {
      const cache::Block b = r.block(cache::BITMAP.bitmap_data);
      if (b.empty()) return;
      data = tags::bitmap_data(b.at(0));
    } catch (const tesk::Error&) {
      return;
    }
    try {
      const auto pixels = texture::read_bitmap(*maps_, r.cache->data, data);
      // Assigned only once both the read and the load have succeeded; a throw leaves {false, 0}
      // and pushes nothing.
      got = {true, push(name, texture::load(data, pixels))};
    } catch (const tesk::Error& e) {
      report.unresolved_textures.push_back(fmt::format("{}: {}", name, e.message()));
    }
  }();
  if (!got.first) ++missing;
  bitmaps_.emplace(tag, got);
  return got;
}

// One index serves all three lists, so they must be extended together.
uint32_t Materials::insert(tesk::Material material, tesk::symbols::MaterialSym symbol) {
  materials.push_back(std::move(material));
  material_bytes.push_back(0);
  symbols.push_back(std::move(symbol));
  return uint32_t(materials.size() - 1);
}

Classified Materials::sky(Textures& textures) {
  if (!sky_) {
    tesk::Material m;
    m.name = "sky";
    m.texture = textures.white();
    m.kind = tesk::MaterialKind{};
    // Sort 2 lies below the 3, 4 and 6 that classify hands out.
    m.kind.sort = 2;
    m.kind.sky = true;
    m.factors = tesk::DEFAULT_FACTORS;
    tesk::symbols::MaterialSym sym;
    sym.name = "sky";
    sky_ = Classified{insert(std::move(m), std::move(sym)), true, false};
  }
  return *sky_;
}

std::optional<Classified> Materials::classify(const vfs::Maps& maps, Textures& textures, uint32_t tag,
                                              bake::report::Report& report) {
  // A memo hit leaves the report alone, so a shader used by many surfaces is listed once.
  if (auto it = memo_.find(tag); it != memo_.end()) return it->second;
  const std::optional<Shader> shader = read_shader(maps, tag);
  if (!shader) {
    ++unreadable;
    memo_.emplace(tag, std::nullopt);
    return std::nullopt;
  }
  const TemplateFlags flags = classify_template(shader->template_);
  // Sky shaders leave here, before any of their own bitmaps are fetched.
  if (flags.sky) {
    const Classified c = sky(textures);
    memo_.emplace(tag, c);
    return c;
  }
  TemplateFamily row;
  // A known family overrides the words found in the path; of the flags, only two_sided and decal
  // still matter after this.
  if (auto f = family_of(shader->template_)) {
    row = *f;
  } else {
    const bool blended = flags.decal || flags.transparent;
    // The additive flag counts only for decal or transparent templates; an opaque one with "glow"
    // in its path keeps blend 0.
    row.blend = blended ? (flags.additive ? 2 : 1) : 0;
    row.tiling_slot = 1;
    row.detail = shader->detail.has_value();
    row.env = flags.env;
    row.illum = flags.illum;
    row.alpha_test = flags.alpha_test;
    row.lightmapped = blended ? flags.alpha_test : true;
  }

  // Folds the pair into an optional, so the 0 that comes with a failed bitmap cannot be taken for
  // texture 0.
  auto fetch = [&](std::optional<uint32_t> b) -> std::optional<uint32_t> {
    if (!b) return std::nullopt;
    const auto [found, index] = textures.bitmap(*b, report);
    return found ? std::optional<uint32_t>(index) : std::nullopt;
  };
  std::optional<uint32_t> base = fetch(shader->base);
  // Covers a shader that names no base as well as one whose base bitmap failed to load.
  if (!base) {
    report.skipped_shaders["no base map"].push_back(shader->name);
    base = row.blend != 0 ? textures.white() : textures.placeholder();
  }
  const std::optional<uint32_t> bump = fetch(shader->bump);
  // Fetched only where the row uses the map, so an unused bitmap is neither read nor reported.
  const std::optional<uint32_t> illum = row.illum ? fetch(shader->illum) : std::nullopt;
  const std::optional<uint32_t> detail = row.detail ? fetch(shader->detail) : std::nullopt;
  const float tiling = detail_tiling(shader->constants, row.tiling_slot);

  std::optional<uint32_t> mask;
  if (row.env) {
    std::optional<uint32_t> source;
    // The bump map's alpha is preferred to the base's. "$white" and "$placeholder" are fully
    // opaque and never give a mask.
    if (bump && has_alpha(textures.images[*bump].pixels)) source = bump;
    else if (has_alpha(textures.images[*base].pixels)) source = base;
    if (source) {
      const std::string name = "$envmask:" + textures.names[*source];
      // The mask is built in full before derived can grow images, so no reference into the vector
      // is in use when it reallocates.
      mask = textures.derived(name, envmask_image(textures.images[*source].pixels));
    }
  }

  tesk::MaterialKind kind;
  kind.depth_write = row.blend == 0;
  kind.two_sided = flags.two_sided || row.blend != 0;
  kind.polygon_offset = flags.decal;
  kind.blend = row.blend == 0 ? tesk::BlendMode::Opaque
                              : row.blend == 1 ? tesk::BlendMode::Alpha : tesk::BlendMode::Additive;
  if (row.alpha_test) kind.alpha_test = tesk::AlphaFunc::Ge128;
  // Decal is tested first: a blended decal gets 4, other blended materials 6 and opaque ones 3.
  kind.sort = flags.decal ? 4 : row.blend != 0 ? 6 : 3;

  tesk::Material m;
  m.name = shader->name;
  m.texture = *base;
  m.kind = kind;
  m.pbr.light_color = {1, 1, 1};
  m.factors = ir::factors_from_evidence(shader->name, kind, m.pbr);
  // Must follow the assignment above, which replaces the whole factor array.
  m.factors[11] = illum ? 1.0f : 0.0f;

  tesk::MaterialShading sh;
  if (row.env) sh.envmap_tint = {0.5f, 0.5f, 0.5f};
  if (mask) sh.envmap_mask = tesk::EnvMask::Mask;
  if (illum) sh.selfillum_tint = {1, 1, 1};
  if (detail) sh.detail_scale = std::max(tiling, 0.001f);
  sh.lightmapped = row.lightmapped;
  if (!(sh == tesk::MaterialShading{})) m.shading = sh;

  m.maps.normal = bump;
  m.maps.emissive = illum;
  m.maps.specular = mask;
  m.maps.detail = detail;

  tesk::symbols::MaterialSym sym;
  sym.name = shader->name;
  sym.shader = shader->template_;
  sym.albedo = textures.names[*base];
  if (bump) sym.normal = textures.names[*bump];
  if (illum) sym.emissive = textures.names[*illum];
  sym.surface_parms = ir::surface_from_name(shader->name);

  const Classified c{insert(std::move(m), std::move(sym)), false, row.blend == 0 || row.alpha_test};
  memo_.emplace(tag, c);
  return c;
}

}  // namespace tesk_bake::halo2::material
