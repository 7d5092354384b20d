/*
 * Turns a zone's material records into level materials, or into a counted reason for not drawing
 * them. `classify` answers from a cache by asset index, or resolves the record and its images for
 * `classify_record`, which drops hidden materials, derives the render kind, loads the maps and
 * passes the result to `insert`. There, materials with equal keys share one level index.
 * `materials` and `marks` grow together under that index, while `syms` has its own numbering and
 * also holds the dropped materials. All sky materials share one entry.
 */
#include "engines/iw/matread/materials.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <cmath>

#include "core/error.h"
#include "core/text.h"
#include "engines/iw/zone/zone.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::iw::matread {

namespace {

using tesk::BlendMode;
using tesk::symbols::MaterialSym;

constexpr uint8_t USAGE_COLOR = 2, USAGE_NORMAL = 5, USAGE_SPECULAR = 8, USAGE_WATER = 11;
// The camera region (the header byte after the state flags, carried as `aux2`) that is
// never drawn.
constexpr uint8_t CAMERA_REGION_NONE = 4;

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Why a material with this tail or name is not drawn (the tail itself for all but the
// camera region), or none.
std::optional<std::string> hidden_reason(const material::Material& m, const std::string& tail, bool t5) {
  // Tested first, so this fixed reason is given even when the tail or the name would hide the
  // material too.
  if (m.aux2 == CAMERA_REGION_NONE) return "camera region none";
  const std::string_view name = m.name;
  // Whichever holds, the reason is the tail (possibly empty).
  const bool tail_hides = (tail.size() >= 2 && tail.starts_with("2d")) || has(tail, "shadowcaster") ||
                          (t5 && tail.starts_with("wc_tools")) || has(tail, "distortion") ||
                          has(tail, "distfalloff") || tail.starts_with("particle");
  // The name is compared as stored, case included, whereas the caller has already lowered the
  // tail.
  const bool name_hides = name.starts_with('$') || has(name, "hdrportal") || has(name, "mtl_perc_") ||
                          has(name, "mtl_perk_");
  if (tail_hides || name_hides)
    return tail;
  return std::nullopt;
}

// The mean colour of the texels with some coverage, white without any.
tesk::Vec3f covered_mean(const RgbaImage& img) {
  // Takes the smaller of the stated size and the texels really held, so a short pixel buffer is
  // not read past its end.
  const size_t texels = std::min(size_t{img.width} * img.height, img.pixels.size() / 4);
  uint64_t sum[3] = {0, 0, 0}, count = 0;
  for (size_t i = 0; i < texels; ++i) {
    const uint8_t* t = img.pixels.data() + 4 * i;
    // Coverage is a yes or no and not a weight: a texel with alpha 1 counts as much as one with
    // 255.
    if (t[3] == 0) continue;
    for (int c = 0; c < 3; ++c) sum[c] += t[c];
    ++count;
  }
  if (count == 0) return {1, 1, 1};
  tesk::Vec3f out;
  // Two covered texels with red 255 and 0 give 255 / (2 · 255) = 0.5.
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(double(sum[c]) / (double(count) * 255.0));
  return out;
}

// Rounds to whole steps of 1 / scale, halves away from zero: 0.5 at scale 255 is 127.5 and gives
// 128. Merge keys use it so that values closer than a step can compare equal.
int32_t fixed(float v, double scale) { return tesk::text::saturate_i32(std::round(double(v) * scale)); }

}  // namespace

template <typename Game>
std::optional<Classified> Materials::classify(const zone::Zone<Game>& z, uint32_t index, Textures& textures,
                                              bake::report::Report& report) {
  // The key is the index alone, so indices from two zones would collide in one cache.
  if (auto it = cache_.find(index); it != cache_.end()) return it->second;
  TESK_ASSERT(index < z.assets.size());
  const auto& a = z.assets[index];
  // An asset of another type leaves the material pointer null, which `classify_record` reports as
  // not drawn.
  const Asset asset{zone::asset_name(a), std::get_if<material::Material>(&a)};
  const ImageOf image_of = [&z](uint32_t i) {
    TESK_ASSERT(i < z.assets.size());
    const auto& img = z.assets[i];
    return ImageRef{zone::asset_name(img), std::get_if<zone::Image>(&img)};
  };
  auto answer = classify_record(asset, image_of, textures, report);
  // An empty answer is cached as well, so a dropped material is counted, tallied and given a
  // symbol once, however often it is asked for.
  cache_.emplace(index, answer);
  return answer;
}

// The template's body is in this source file, so every game that other sources use needs an
// explicit instantiation here, or the link fails.
template std::optional<Classified> Materials::classify(const zone::Zone<zone::Iw3>&, uint32_t, Textures&,
                                                       bake::report::Report&);
template std::optional<Classified> Materials::classify(const zone::Zone<zone::Iw4>&, uint32_t, Textures&,
                                                       bake::report::Report&);
template std::optional<Classified> Materials::classify(const zone::Zone<zone::T5>&, uint32_t, Textures&,
                                                       bake::report::Report&);

// Gives the dropped material a symbol without a baked level, so that it still shows up in `syms`
// with its reason.
std::optional<Classified> Materials::not_drawn(MaterialSym symbol, const std::string& reason,
                                               bake::report::Report& report) {
  ++dropped;
  symbol.skipped = fmt::format("not drawn ({})", reason);
  // Must come before the move below, which may leave `symbol.skipped` empty.
  bake::report::Report::tally(report.kinds, symbol.skipped);
  sym(std::move(symbol));
  return std::nullopt;
}

// The order matters: sky and hidden materials return before any of their images are loaded, and
// the kind must be settled before the colour map, since it decides how that map is loaded and
// whether a missing one can be replaced.
std::optional<Classified> Materials::classify_record(const Asset& asset, const ImageOf& image_of, Textures& textures,
                                                     bake::report::Report& report) {
  MaterialSym symbol;
  symbol.name = std::string(asset.name);
  if (!asset.material) {
    // The suffix is 13 characters long. Shadow casters are dropped without being listed as
    // unresolved.
    const bool shadow = asset.name.size() >= 13 && asset.name.ends_with("/shadowcaster");
    if (!shadow) report.unresolved_textures.emplace_back(asset.name);
    return not_drawn(std::move(symbol), shadow ? "shadow caster" : "in another zone", report);
  }
  const material::Material& m = *asset.material;
  const bool t5 = family == MaterialFamily::T5;
  // Lowered once here, because the tail tests that follow are case-sensitive.
  const std::string shader = ascii_lower(m.techset_name.value_or(std::string()));
  const std::string tail = technique_tail(shader);
  // Comes before the hidden test, so a sky tail is drawn even if the name or camera region would
  // hide it.
  if (has(tail, "sky")) return sky(textures, m.name);

  // Only the first entry of a usage counts; one without an image is no texture.
  auto slot = [&](uint8_t usage, int nth) -> std::optional<ImageRef> {
    int seen = 0;
    for (const material::TexDef& t : m.textures) {
      // `seen` advances only on entries of the wanted usage, as the first test short-circuits.
      // With usages 2, 5, 2, asking for usage 2 and nth 1 gives the third entry.
      if (t.usage != usage || seen++ != nth) continue;
      if (!t.image) return std::nullopt;
      return image_of(*t.image);
    }
    return std::nullopt;
  };
  const auto colour = slot(USAGE_COLOR, 0), normal = slot(USAGE_NORMAL, 0), specular = slot(USAGE_SPECULAR, 0);
  const auto colour_b = t5 && has(tail, "_b1c1") ? slot(USAGE_COLOR, 1) : std::nullopt;
  auto name_of = [](const std::optional<ImageRef>& r) { return r ? std::string(r->name) : std::string(); };
  symbol.shader = shader;
  symbol.albedo = name_of(colour);
  symbol.surface_flags = m.surface_bits;

  const uint32_t surface_type = surface_type_of_bits(m.surface_bits).value_or(0);
  std::vector<std::string> props;
  props.push_back(fmt::format("surf={}", surface_type_name(surface_type)));
  props.push_back(fmt::format("sort={}", m.sort));
  props.push_back(fmt::format("gameflags=0x{:x}", m.game_flags));
  float env_scale = 1.0f, lightmap_scale = 1.0f;
  if (t5)
    if (const material::Constant* env = find_constant(m, "envMapParms")) {
      const auto& v = env->value;
      props.push_back(fmt::format("envMapParms={:.2f},{:.2f},{:.2f},{:.2f}", v[0], v[1], v[2], v[3]));
      // The first two components become the environment and lightmap scales; without the constant,
      // or outside T5, both stay 1.
      env_scale = v[0];
      lightmap_scale = v[1];
    }

  if (auto reason = hidden_reason(m, tail, t5)) {
    symbol.props = joined(props, " ");
    return not_drawn(std::move(symbol), *reason, report);
  }

  // Settled before the state is read, since it chooses the order in which techniques are searched.
  const bool lit = lit_family(tail, family);
  const uint64_t state = state_bits(m, lit);
  tesk::MaterialKind kind = kind_of(state, tail, t5);
  const auto lo = static_cast<uint32_t>(state);
  const uint32_t src = lo & 15, dst = (lo >> 4) & 15;
  const bool multiply_factors = (src == 9 && dst == 1) || (src == 9 && dst == 3) || (src == 1 && dst == 3);
  // A tail with "multiply" counts whatever the state says; the factor pairs count only while 0x700
  // is not clear.
  const bool multiply = ((lo & 0x700) != 0 && multiply_factors) || has(tail, "multiply");
  uint8_t mark = 0;
  // Overrides what `kind_of` chose, but leaves `polygon_offset` and `two_sided` as they were.
  if (multiply) {
    kind.blend = BlendMode::Alpha;
    kind.alpha_test = tesk::AlphaFunc::Gt0;
    kind.depth_write = false;
    kind.sort = 9;
    props.emplace_back("multiply");
    mark = 1;
  }
  const bool water = has(tail, "water");
  // Runs after the multiply case and wins over it: a material that is both ends with sort 5, but
  // keeps the alpha test and the mark.
  if (water) {
    kind.blend = BlendMode::Alpha;
    kind.depth_write = false;
    kind.sort = 5;
    props.emplace_back("water");
  }
  if (!m.constants.empty()) {
    std::vector<std::string> names;
    for (const material::Constant& c : m.constants) names.push_back(c.name);
    props.push_back("const=" + joined(names, ","));
  }
  if (!lit) props.emplace_back("unlit");
  const auto falloff = falloff_of(m, tail);
  if (falloff)
    props.push_back(fmt::format("falloff={:.2f},{:.2f},{:.2f}..{:.2f},{:.2f},{:.2f} x{:.3f}{:+.3f}", falloff->begin[0],
                                falloff->begin[1], falloff->begin[2], falloff->end[0], falloff->end[1],
                                falloff->end[2], falloff->scale, falloff->bias));

  std::optional<uint32_t> texture;
  if (colour) texture = multiply ? textures.multiply(*colour, report) : textures.albedo(*colour, report);
  // A flat colour can stand in for an opaque surface, but has no cut-out or blend shape of its
  // own, so those materials are dropped. Water was made Alpha above, so it is dropped here too.
  // Either way the name is reported.
  if (!texture) {
    report.unresolved_textures.push_back(m.name);
    if (kind.blend != BlendMode::Opaque || kind.alpha_test) {
      symbol.props = joined(props, " ");
      return not_drawn(std::move(symbol), "unresolved cut-out or blend", report);
    }
    texture = textures.flat(m.name, unresolved_tint(m));
  }

  tesk::MaterialMaps maps;
  if (specular && lit) maps.specular = textures.albedo(*specular, report);
  bool two_layer = false;
  if (colour_b) {
    maps.albedo_b = textures.albedo(*colour_b, report);
    // Set only once the second map has loaded; otherwise the material carries on with a single
    // layer.
    if (maps.albedo_b) {
      two_layer = true;
      props.emplace_back("two-layer");
    }
  }
  std::optional<ImageRef> normal_src = lit || water ? normal : std::nullopt;
  // The fallback applies when the record has no usable normal entry, not when a normal map fails
  // to load.
  if (!normal_src && water) normal_src = slot(USAGE_WATER, 0);
  if (normal_src) maps.normal = textures.normal(*normal_src, report);

  tesk::MaterialPbr params;
  std::optional<tesk::MaterialWater> water_part;
  if (water) {
    tesk::MaterialWater w;
    const material::Constant* fog = nullptr;
    // The first constant in record order with one of these names wins; the order of the names in
    // the test gives no priority.
    for (const material::Constant& c : m.constants) {
      const std::string lower = ascii_lower(c.name);
      if (lower == "fogcolor" || lower == "colortint" || lower == "watercolor") {
        fog = &c;
        break;
      }
    }
    // Without a constant the fog takes the mean of the colour map. That is always a loaded image
    // here, because water without one has already returned.
    w.fog_color = fog ? tesk::Vec3f{fog->value[0], fog->value[1], fog->value[2]}
                      : covered_mean(textures.loaded[*texture].pixels);
    w.fog_start = 0;
    w.fog_end = 512;
    w.reflect_tint = {1, 1, 1};
    w.refract_tint = {1, 1, 1};
    w.reflect_amount = 1.0f;
    w.refract_amount = 0.2f;
    water_part = w;
    params.parms = tesk::PARM_WATER;
  }

  tesk::MaterialShading shading;
  shading.phong_exponent = 0;
  shading.phong_boost = 1;
  shading.envmap_contrast = 0;
  shading.envmap_saturation = 1;
  shading.rim_boost = 0;
  shading.rim_exponent = 4;
  shading.detail_scale = 1;
  shading.detail_factor = 1;
  shading.seamless_scale = 0;
  shading.envmap_scale = env_scale;
  shading.lightmap_scale = lightmap_scale;
  shading.lightmapped = lit;
  // Depends on the map that loaded, not on the slot: a specular image that fails to load leaves
  // the mask at None.
  shading.envmap_mask = !maps.specular ? tesk::EnvMask::None : t5 ? tesk::EnvMask::Reserved : tesk::EnvMask::Mask;
  shading.halflambert = false;
  shading.detail_blend = 0;
  if (specular && lit)
    if (auto stats = textures.specular_stats(*specular, report)) {
      const double spec = stats->first, gloss = stats->second;
      // The two formulas run in opposite directions. For T5 a gloss of 0 gives 2^13 = 8192 and 1
      // gives 1; for the others 0 gives 1 + 7 = 8 and 1 gives about 672.
      const double exponent = t5 ? std::pow(2.0, (1.0 - gloss) * 13.0) : std::pow(2.0, gloss * 9.37752) + 7.0;
      // An exponent of 8 gives √(2 / 10) ≈ 0.45. The value goes only into the symbol's text; the
      // shading keeps the exponent.
      const double rough = std::sqrt(2.0 / (exponent + 2.0));
      shading.phong_exponent = static_cast<float>(exponent);
      props.push_back(fmt::format("spec={:.2f} gloss={:.2f} rough={:.2f}", spec, gloss, rough));
    }

  // May return the index of an earlier material with the same key, so several symbols can name one
  // baked level.
  const uint32_t level = insert(m.name, *texture, kind, maps, mark, shading, params, water_part, falloff);

  symbol.normal = name_of(normal);
  symbol.orm = name_of(specular);
  symbol.albedo_b = name_of(colour_b);
  symbol.props = joined(props, " ");
  symbol.flags_label = fmt::format("state 0x{:x}/0x{:x}", lo, static_cast<uint32_t>(state >> 32));
  symbol.baked = level;

  Classified c;
  c.material = level;
  c.surface = collider_surface(surface_type);
  // Moves the symbol away, so all of its fields must be set by now.
  c.sym = sym(std::move(symbol));
  c.blend = static_cast<uint8_t>(kind.blend);
  c.sky = false;
  c.lit = lit;
  // Opaque kinds are never depthless; multiply and water materials are, since both blend with
  // depth writing off.
  c.depthless = kind.blend != BlendMode::Opaque && !kind.depth_write;
  c.vertex_alpha = has(tail, "_ua");
  c.two_layer = two_layer;
  c.vertex_color = !(t5 && has(tail, "treecanopy"));
  return c;
}

// The first sky material gives the shared entry its name and its only symbol; later calls return
// that entry and ignore their own name.
Classified Materials::sky(Textures& textures, std::string_view name) {
  if (sky_entry) return *sky_entry;
  // The 4 × 4 white texture, 64 bytes at four per texel, is made only when `textures` does not
  // hold one yet.
  if (!textures.white) {
    RgbaImage white;
    white.width = white.height = 4;
    white.pixels.assign(4 * 4 * 4, 255);
    Loaded l;
    l.pixels = std::move(white);
    textures.white = textures.push("$white", std::move(l));
  }
  tesk::MaterialKind kind;
  kind.depth_write = true;
  kind.sky = true;
  kind.blend = BlendMode::Opaque;
  kind.sort = 2;
  const uint32_t level =
      insert(std::string(name), *textures.white, kind, {}, 1, std::nullopt, {}, std::nullopt, std::nullopt);
  MaterialSym symbol;
  symbol.name = std::string(name);
  symbol.shader = "sky";
  symbol.baked = level;
  Classified c;
  c.material = level;
  c.surface = 8;
  c.sym = sym(std::move(symbol));
  c.blend = 0;
  c.sky = true;
  c.vertex_color = true;
  sky_entry = c;
  return c;
}

// The returned index is the position in `syms`, so entries must not be removed or reordered once
// it has been handed out.
uint32_t Materials::sym(MaterialSym symbol) {
  const auto index = static_cast<uint32_t>(syms.size());
  syms.push_back(std::move(symbol));
  return index;
}

// Equal keys must hash alike, so a field may be added here only if key equality compares it too.
// Fog bytes (1, 2, 3) pack to 0x030201 before mixing.
size_t Materials::MergeHash::operator()(const MergeKey& k) const {
  size_t h = std::hash<uint32_t>{}(k.texture);
  h = tesk::hash_combine(h, k.maps.hash());
  h = tesk::hash_combine(h, k.kind.hash());
  h = tesk::hash_combine(h, size_t{k.phong} * 2 + (k.lightmapped ? 1 : 0));
  if (k.water)
    h = tesk::hash_combine(h, size_t{(*k.water)[0]} | size_t{(*k.water)[1]} << 8 | size_t{(*k.water)[2]} << 16);
  if (k.falloff)
    for (int32_t v : *k.falloff) h = tesk::hash_combine(h, static_cast<uint32_t>(v));
  return h;
}

// Name and mark are not part of the key: the first material with a given key supplies them, and
// later ones only get its index.
uint32_t Materials::insert(std::string name, uint32_t texture, const tesk::MaterialKind& kind,
                           const tesk::MaterialMaps& maps, uint8_t mark, std::optional<tesk::MaterialShading> shading,
                           const tesk::MaterialPbr& params, std::optional<tesk::MaterialWater> water,
                           std::optional<tesk::MaterialFalloff> falloff) {
  MergeKey key;
  key.texture = texture;
  key.maps = maps;
  key.kind = kind;
  if (shading) {
    // Kept in sixteenths, so an exponent of 8 becomes 128 and differences that vanish in rounding
    // do not split materials.
    key.phong = tesk::text::saturate_u32(std::round(double(shading->phong_exponent) * 16.0));
    key.lightmapped = shading->lightmapped;
  }
  if (water) {
    std::array<uint8_t, 3> fog{};
    // Clamped before the cast so that it cannot wrap: 1.2 becomes 306, then 255. Only the key is
    // clamped; the stored material keeps the fog colour it was given.
    for (size_t i = 0; i < 3; ++i) fog[i] = static_cast<uint8_t>(std::clamp(fixed(water->fog_color[i], 255.0), 0, 255));
    key.water = fog;
  }
  if (falloff) {
    const auto& f = *falloff;
    // Colours are compared in steps of 1/255, scale and bias in steps of 1/256, so a scale of 0.5
    // becomes 128.
    key.falloff = std::array<int32_t, 8>{fixed(f.begin[0], 255), fixed(f.begin[1], 255), fixed(f.begin[2], 255),
                                         fixed(f.end[0], 255),   fixed(f.end[1], 255),   fixed(f.end[2], 255),
                                         fixed(f.scale, 256),    fixed(f.bias, 256)};
  }
  if (auto it = merge_.find(key); it != merge_.end()) return it->second;
  tesk::Material mat;
  mat.name = std::move(name);
  mat.texture = texture;
  mat.kind = kind;
  mat.pbr = params;
  mat.maps = maps;
  // Reads `mat.name` because `name` has already been moved from.
  mat.factors = ir::factors_from_evidence(mat.name, kind, params);
  mat.shading = std::move(shading);
  mat.water = std::move(water);
  mat.falloff = std::move(falloff);
  // Taken before the push, so it is the position of the new entry in both `materials` and `marks`.
  const auto index = static_cast<uint32_t>(materials.size());
  materials.push_back(std::move(mat));
  marks.push_back(mark);
  merge_.emplace(std::move(key), index);
  return index;
}

}  // namespace tesk_bake::iw::matread
