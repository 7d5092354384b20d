// Classification of Source materials into level materials, and their symbol records.
#include "engines/source/materials/materials.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/source/materials/textures.h"
#include "engines/source/vfs/vfs.h"
#include "images/surfaceprops/surfaceprops.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::source::scene {
namespace {

constexpr std::string_view MATERIAL_LOG = "tesk_bake::source::scene";
constexpr std::string_view NOT_DRAWN = "not drawn (nodraw/clip/hint/trigger)";

std::string ascii_lower(std::string_view s) { return tesk::text::lower_ascii(s); }
std::string_view trim(std::string_view s) {
  while (!s.empty() && tesk::text::is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && tesk::text::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}
std::string text_of(const std::vector<uint8_t>& bytes) {
  return tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// The trimmed value when present and not empty.
std::optional<std::string> nonblank(const vmt::MaterialDef& d, std::string_view key) {
  // Blank values count as absent, so a key written with an empty value does not switch a feature
  // on.
  auto v = d.get(key);
  if (!v) return std::nullopt;
  const std::string_view t = trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
// The fallback serves both a missing key and a value that does not parse.
float number(const vmt::MaterialDef& d, std::string_view key, float fallback) {
  auto v = d.get(key);
  if (!v) return fallback;
  return tesk::text::parse_f32(trim(*v)).value_or(fallback);
}
tesk::Vec3 vec(std::array<float, 3> a) { return {a[0], a[1], a[2]}; }
tesk::Vec3 float3_or(const vmt::MaterialDef& d, std::string_view key, tesk::Vec3 fallback) {
  auto v = d.float3(key);
  return v ? vec(*v) : fallback;
}

bool same_water(const std::optional<tesk::MaterialWater>& a, const std::optional<tesk::MaterialWater>& b) {
  // Two materials without water match, while one with and one without do not. Water holding a NaN
  // matches nothing, so insert makes a new material for it each time.
  if (!a || !b) return !a && !b;
  return *a == *b;  // IEEE equality: NaN never equal
}

// Lets the classify functions follow one path whether or not load_vmt gave a material. It also
// stands in for a VMT that exists but failed to parse.
vmt::MaterialDef fallback_def(const std::string& key) {
  vmt::MaterialDef d;
  d.shader = "lightmappedgeneric";
  d.params["$basetexture"] = key;
  return d;
}

std::optional<tesk::MaterialWater> water_of(const vmt::MaterialDef& d) {
  auto w = d.water_params();
  if (!w) return std::nullopt;
  tesk::MaterialWater m;
  m.fog_color = vec(w->fog_color);
  m.fog_start = w->fog_start, m.fog_end = w->fog_end;
  m.reflect_tint = vec(w->reflect_tint), m.refract_tint = vec(w->refract_tint);
  m.reflect_amount = w->reflect_amount, m.refract_amount = w->refract_amount;
  m.scroll_a = w->scroll1, m.scroll_b = w->scroll2;
  return m;
}

}  // namespace

// Results are not cached here, so classify and sym_for each read the file again and a broken one
// can warn more than once. Callers get the same empty answer for a missing file and a failed one.
std::optional<std::pair<std::string, vmt::MaterialDef>> load_vmt(const vfs::SourceVfs& vfs, std::string_view name) {
  auto found = vfs.find_under(name, "vmt");
  if (!found) return std::nullopt;
  const std::string& file = found->first;
  // Covers the includes as well as the file itself. Only tesk::Error is turned into a warning;
  // other exceptions pass through.
  try {
    vmt::MaterialDef def = vmt::parse(text_of(found->second));
    std::vector<std::string> chain;
    def = vmt::resolve_depth(
        std::move(def),
        [&](std::string_view path) -> std::optional<std::string> {
          auto bytes = vfs.read(path);
          if (!bytes) return std::nullopt;
          return text_of(*bytes);
        },
        0, chain);
    return std::pair{file, std::move(def)};
  } catch (const tesk::Error& e) {
    tesk::log::warn(MATERIAL_LOG, "{}: {}", file, e.message());
    return std::nullopt;
  }
}

uint32_t MaterialTable::insert(std::string_view name, uint32_t base, const tesk::MaterialKind& kind,
                               const tesk::MaterialPbr& evidence, float envmap_tint, bool is_unlit, bool has_envmap,
                               const tesk::MaterialMaps& maps, std::optional<tesk::MaterialShading> shading,
                               std::optional<tesk::MaterialWater> water) {
  // The hashes only narrow the search; the full comparison below decides. Shading and water are
  // not in the key, so one list can hold several materials that differ in them. New indices are
  // appended to this same list.
  auto& list = by_key[{base, maps.hash(), kind.hash()}];
  for (uint32_t m : list) {
    const tesk::Material& c = materials[m];
    if (c.texture == base && c.maps == maps && c.kind == kind && c.shading == shading && same_water(c.water, water))
      return m;
  }
  tesk::Material mat;
  mat.name = std::string(name);
  mat.texture = base;
  mat.kind = kind;
  mat.pbr = evidence;
  mat.maps = maps;
  mat.factors = ir::factors_from_evidence(name, kind, evidence);
  if (has_envmap) {
    // Roughness and metalness are factors 4 and 5.
    mat.factors[4] = std::min(mat.factors[4], 0.55f);
    const float metal = std::max(mat.factors[5], std::clamp(envmap_tint * 0.5f, 0.0f, 0.7f));
    if (!std::isnan(metal)) mat.factors[5] = metal;
  }
  mat.shading = std::move(shading);
  mat.water = std::move(water);
  materials.push_back(std::move(mat));
  // Runs parallel to materials: entry n belongs to material n, so both must grow together.
  unlit.push_back(is_unlit ? 1 : 0);
  const uint32_t n = uint32_t(materials.size() - 1);
  list.push_back(n);
  return n;
}

uint32_t MaterialTable::sky(std::string_view name, TextureCache& textures) {
  // Each call appends another image; classify avoids repeats by caching the sky under its name.
  const uint32_t image = textures.solid(1, {255, 255, 255, 255});
  tesk::MaterialKind k;
  k.sort = 2;
  k.sky = true;
  return insert(name, image, k, {}, 0.0f, true, false, {}, std::nullopt, std::nullopt);
}

// Sorts a name into not drawn, sky or drawn, in that order, and stores the answer under the
// lower-case name. Even "not drawn" is stored, so each report entry made here appears once per
// name however many faces use it.
std::optional<Classified> MaterialTable::classify(const vfs::SourceVfs& vfs, std::string_view name,
                                                  TextureCache& textures, bake::report::Report& report) {
  const std::string key = ascii_lower(name);
  if (auto it = classified.find(key); it != classified.end()) return it->second;
  auto loaded = load_vmt(vfs, key);
  const vmt::MaterialDef def = loaded ? std::move(loaded->second) : fallback_def(key);

  const bool has_base = nonblank(def, "$basetexture") || nonblank(def, "$basetexture2");
  // A ladder material with a base texture is still drawn and marked as a ladder; without one it is
  // treated as a tool. Invisible materials are dropped whatever textures they name.
  if (def.invisible() || (def.flag("%compileladder") && !has_base)) {
    report.skipped_shaders[std::string(NOT_DRAWN)].push_back(key);
    classified.emplace(key, std::nullopt);
    return std::nullopt;
  }
  if (def.flag("%compilesky")) {
    report.sky_shaders.push_back(key);
    const Classified c{sky(key, textures), 8, 0, 0, 0};
    classified.emplace(key, c);
    return c;
  }
  const std::string path = def.draw_texture().value_or(key);

  uint32_t base;
  // A water colour takes precedence over the texture. Its solid image is new for each name, so two
  // such materials never share a base and never merge, even with equal colours.
  if (auto colour = def.water_color()) {
    base = textures.solid(4, {(*colour)[0], (*colour)[1], (*colour)[2], 255});
  } else if (auto [found, n] = textures.texture(path); found) {
    base = n;
  } else {
    report.unresolved_textures.push_back(fmt::format("{} (wanted {}.vtf)", key, path));
    base = textures.placeholder();
  }

  tesk::MaterialMaps maps;
  bool blend = false;
  if (auto second = nonblank(def, "$basetexture2")) {
    const std::string layer = vmt::normalise_texture(*second);
    // A second layer equal to the first would only blend an image with itself, so it is not a
    // blend.
    if (layer != path) {
      if (auto [found, n] = textures.texture(layer); found) {
        maps.albedo_b = n;
        blend = true;
      } else {
        report.note(fmt::format("{}: blend layer {}.vtf not found", key, layer));
      }
    }
  }

  tesk::MaterialPbr evidence;
  {
    // Mean colour of the base image as evidence for insert. This reference points into
    // textures.images, which the later lookups may grow and move, so it must not outlive this
    // block.
    const auto& px = textures.images[base].pixels.pixels;
    uint64_t sums[3] = {0, 0, 0}, count = 0;
    for (size_t t = 0; t + 3 < px.size(); t += 4) {
      // Fully transparent texels are left out because their hidden colour would skew the mean. If
      // none remain, the colour is white. Two opaque texels with red 255 and 0 give 255 / 510 =
      // 0.5.
      if (px[t + 3] == 0) continue;
      sums[0] += px[t], sums[1] += px[t + 1], sums[2] += px[t + 2];
      ++count;
    }
    evidence.light_color = count == 0 ? tesk::Vec3{1, 1, 1}
                                      : tesk::Vec3{float(sums[0]) / float(count * 255), float(sums[1]) / float(count * 255),
                                                   float(sums[2]) / float(count * 255)};
  }
  evidence.parms = def.parms();
  evidence.surface_light = def.flag("$selfillum") ? 1000.0f : 0.0f;

  const tesk::MaterialKind kind = def.kind();
  const bool is_unlit = def.shader == "unlitgeneric";
  const bool has_envmap = nonblank(def, "$envmap").has_value();
  // Mean of the three tint channels as a fraction, 765 being 3 * 255: (255, 128, 0) gives about
  // 0.5. A missing or unreadable tint counts as full white.
  float tint_mean = 1.0f;
  if (auto t = def.get("$envmaptint"))
    if (auto c = vmt::color_value(*t)) tint_mean = float((*c)[0] + (*c)[1] + (*c)[2]) / 765.0f;

  // An optional map that is absent, blank or not found is simply left out; unlike the base
  // texture, it gets no placeholder and no report entry.
  auto lookup = [&](const std::optional<std::string>& v) -> std::optional<uint32_t> {
    if (!v) return std::nullopt;
    const std::string_view t = trim(*v);
    if (t.empty()) return std::nullopt;
    auto [found, n] = textures.texture(vmt::normalise_texture(t));
    return found ? std::optional<uint32_t>(n) : std::nullopt;
  };
  maps.normal = lookup(def.bump_map());
  const auto detail_name = nonblank(def, "$detail");
  maps.detail = lookup(detail_name);
  const std::optional<uint32_t> lightwarp = lookup(def.get("$lightwarptexture"));
  // A written "$envmapmask" takes the slot even if its file is not found; the phong exponent
  // texture is tried only when that key is absent or blank.
  maps.specular = nonblank(def, "$envmapmask") ? lookup(def.get("$envmapmask")) : lookup(def.get("$phongexponenttexture"));

  uint8_t mask = uint8_t(def.envmap_mask());
  // With no mask texture, the mask is made from an alpha channel: the base's in mode 2, inverted
  // for lightmapped materials, or the normal map's in mode 3. The mode then becomes 1, since the
  // mask now sits in the specular map. Mode 3 without a normal map stays as it is.
  if (!maps.specular && has_envmap) {
    if (mask == 2) {
      maps.specular = textures.alpha_mask(base, def.lightmapped());
      mask = 1;
    } else if (mask == 3 && maps.normal) {
      maps.specular = textures.alpha_mask(*maps.normal, false);
      mask = 1;
    }
  }

  tesk::MaterialShading s;
  s.lightwarp = lightwarp;
  const bool phong = def.flag("$phong");
  // Values are read only when their feature is on, so leftover phong keys in a material without
  // "$phong" cannot keep it from merging with an equal one.
  if (phong) {
    s.phong_exponent = number(def, "$phongexponent", 5.0f);
    s.phong_boost = number(def, "$phongboost", 1.0f);
    s.phong_fresnel = float3_or(def, "$phongfresnelranges", {0, 0.5f, 1});
    if (def.flag("$phongalbedotint")) s.phong_albedo_tint = number(def, "$phongalbedotintfactor", 1.0f);
  }
  if (has_envmap) {
    s.envmap_tint = float3_or(def, "$envmaptint", {1, 1, 1});
    s.envmap_contrast = number(def, "$envmapcontrast", 0.0f);
    s.envmap_saturation = number(def, "$envmapsaturation", 1.0f);
    s.envmap_mask = tesk::EnvMask(mask);
  }
  if (def.flag("$selfillum")) s.selfillum_tint = float3_or(def, "$selfillumtint", {1, 1, 1});
  if (auto rim = def.rim_light()) s.rim_boost = rim->first, s.rim_exponent = rim->second;
  if (detail_name) {
    s.detail_scale = number(def, "$detailscale", 4.0f);
    s.detail_factor = number(def, "$detailblendfactor", 1.0f);
    // The default mode depends on the shader. NaN becomes 0 and the rest is clamped before the
    // cast, which would be undefined out of range: 20 gives 12, and 1.7 is cut to 1.
    const float mode = number(def, "$detailblendmode", def.shader == "worldtwotextureblend" ? 2.0f : 0.0f);
    s.detail_blend = uint8_t(std::isnan(mode) ? 0.0f : std::clamp(mode, 0.0f, 12.0f));
  }
  s.seamless_scale = number(def, "$seamless_scale", 0.0f);
  s.halflambert = def.flag("$halflambert");
  s.lightmapped = def.lightmapped();
  std::optional<tesk::MaterialShading> shading;
  // Settings equal to the defaults are stored as no shading, so that insert sees all plain
  // materials as alike.
  if (!(s == tesk::MaterialShading{})) shading = s;

  std::optional<tesk::MaterialWater> water = water_of(def);
  const bool is_water = water.has_value();
  // This may return a material first made for another name. Surface, ladder, blend and water flags
  // therefore go into Classified, kept per name, and not into the shared material.
  const uint32_t m = insert(key, base, kind, evidence, tint_mean, is_unlit, has_envmap, maps, std::move(shading), std::move(water));

  // First taken from the texture path, then replaced by "$surfaceprop" if that names a known
  // property; an unknown one leaves the first result.
  uint32_t surface = ir::surface_from_name(path);
  if (auto prop = nonblank(def, "$surfaceprop"))
    if (auto bits = bake::surfaceprops::surface_of_prop(*prop)) surface = *bits;
  const Classified c{m, surface, uint8_t(def.flag("%compileladder") ? 1 : 0), uint8_t(blend ? 1 : 0),
                     uint8_t(is_water ? 1 : 0)};
  classified.emplace(key, c);
  return c;
}

// Has its own cache because one name can serve both as a face and as an overlay, with different
// results. Tool and sky materials give nothing and are not reported here. Only the base texture
// and kind are used: no extra maps, shading or water.
std::optional<uint32_t> MaterialTable::classify_overlay(const vfs::SourceVfs& vfs, std::string_view name,
                                                        TextureCache& textures, bake::report::Report& report) {
  const std::string key = ascii_lower(name);
  if (auto it = overlays.find(key); it != overlays.end()) return it->second;
  auto loaded = load_vmt(vfs, key);
  const vmt::MaterialDef def = loaded ? std::move(loaded->second) : fallback_def(key);
  if (def.invisible() || def.flag("%compilesky")) {
    overlays.emplace(key, std::nullopt);
    return std::nullopt;
  }
  const std::string path = def.draw_texture().value_or(key);
  uint32_t base;
  if (auto [found, n] = textures.texture(path); found) {
    base = n;
  } else {
    report.unresolved_textures.push_back(fmt::format("{} (wanted {}.vtf)", key, path));
    base = textures.placeholder();
  }
  tesk::MaterialKind kind = def.kind();
  // Changed before insert, which compares the kind, so an overlay does not merge with a wall
  // material on the same image. An overlay lies in the plane of the face beneath it, and the
  // offset keeps the two from flickering.
  kind.depth_write = false;
  kind.polygon_offset = true;
  kind.sort = 4;
  const uint32_t m = insert(key, base, kind, {}, 0.0f, def.shader == "unlitgeneric", false, {}, std::nullopt, std::nullopt);
  overlays.emplace(key, m);
  return m;
}

// The first call for a name fixes its record; `resolved` and `material` of later calls are
// ignored, so the name must be classified before this is called.
uint32_t MaterialTable::sym_for(const vfs::SourceVfs& vfs, std::string_view name, bool resolved, uint32_t material) {
  const std::string key = ascii_lower(name);
  if (auto it = symbol_ids.find(key); it != symbol_ids.end()) return it->second;
  tesk::symbols::MaterialSym sym;
  sym.name = key;
  if (resolved) sym.baked = material;
  if (auto loaded = load_vmt(vfs, key)) {
    const vmt::MaterialDef& d = loaded->second;
    sym.shader = d.shader;
    sym.script = loaded->first;
    // Stays empty when the material names no texture, whereas classify would fall back to the
    // material's own name.
    sym.albedo = d.draw_texture().value_or("");
    if (auto b2 = nonblank(d, "$basetexture2")) sym.albedo_b = vmt::normalise_texture(*b2);
    sym.surface_parms = d.parms();
    std::vector<std::string> words;
    if (auto prop = nonblank(d, "$surfaceprop")) words.push_back("$surfaceprop=" + *prop);
    if (d.flag("%compileladder")) words.push_back("ladder");
    // Goes by the shader name alone, so it can differ from the water flag in Classified, which
    // needs water parameters.
    if (d.shader == "refract" || d.shader == "water") words.push_back("water");
    if (d.flag("$selfillum")) words.push_back("selfillum");
    if (nonblank(d, "$envmap")) words.push_back("envmap");
    if (d.flag("$translucent")) words.push_back("translucent");
    if (d.flag("$nocull")) words.push_back("nocull");
    if (d.flag("$decal") || d.shader == "decalmodulate") words.push_back("decal");
    if (d.flag("%compilesky")) words.push_back("sky");
    // Joined with single spaces in the order above, for example "$surfaceprop=metal envmap".
    for (size_t i = 0; i < words.size(); ++i) sym.props += (i ? " " : "") + words[i];
    // Invisible materials get the tool reason even if the caller resolved them. An unresolved sky
    // gets no reason, because it is not a failure to draw.
    if (d.invisible())
      sym.skipped = std::string(NOT_DRAWN);
    else if (!resolved && !d.flag("%compilesky"))
      sym.skipped = "not drawn";
  } else {
    // Also the result for a VMT that failed to parse, as load_vmt answers both cases alike.
    sym.props = "no vmt";
  }
  symbols.push_back(std::move(sym));
  const uint32_t n = uint32_t(symbols.size() - 1);
  symbol_ids.emplace(key, n);
  return n;
}

}  // namespace tesk_bake::source::scene
