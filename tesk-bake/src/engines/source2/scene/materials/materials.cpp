/*
 * Classifies material names into entries of the level's material table. `classify` normalises the
 * name and consults the memo; on a miss `build` loads the definition, picks a colour texture,
 * derives the normal, occlusion-roughness-metalness and emissive maps, and passes the result to
 * `insert`, which reuses an equal entry or appends one. `sym_row` records the outcome, including
 * most of the cases where nothing is drawn. The indices handed out point into `materials` and
 * `symbols`, so those vectors may grow but must not be reordered or shortened.
 */
#include "engines/source2/scene/materials/materials.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/error.h"
#include "core/log.h"
#include "engines/source2/resources/slots/slots.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "images/surfaceprops/surfaceprops.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::source2::scene {

namespace {

constexpr std::string_view LOG = "tesk_bake::source2::materials";
constexpr std::string_view REMOVED = "removed (retake gamemode)";
constexpr std::string_view INVISIBLE = "not drawn (tools/effects/nodraw)";

// The image found through this list serves twice in `build`: as the normal map's source and as the
// roughness image.
const std::initializer_list<std::string_view> NORMAL_SLOTS = {"g_tNormal", "g_tLayer1NormalRoughness",
                                                              "g_tNormalRoughness", "g_tNormal1", "g_tNormalA"};
const std::initializer_list<std::string_view> AO_SLOTS = {"g_tAmbientOcclusion", "g_tLayer1AmbientOcclusion"};
const std::initializer_list<std::string_view> ILLUM_SLOTS = {"g_tSelfIllumMask", "g_tSelfIllum"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_glass(const material::MaterialDef& d) { return d.shader == "csgo_glass.vfx" || d.shader.starts_with("glass"); }

std::optional<std::string> surface_prop_attr(const material::MaterialDef& d) {
  auto it = d.string_attributes.find("PhysicsSurfaceProperties");
  if (it == d.string_attributes.end()) return std::nullopt;
  return it->second;
}

// Used both for the baked material and for its symbols row, so the two carry the same flags.
uint16_t parms_of(const material::MaterialDef& d) {
  uint16_t p = 0;
  if (auto prop = surface_prop_attr(d))
    if (auto s = bake::surfaceprops::surface_of_prop(*prop); s && (*s & 6) == 2) p |= tesk::PARM_METALSTEPS;
  if (contains(d.shader, "unlit")) p |= tesk::PARM_NOLIGHTMAP;
  if (d.is_water()) p |= tesk::PARM_WATER;
  return p;
}

// One white pixel, used where a texture index has no pixels to read back.
RgbaImage white() { return solid_image({1, 1, 1}, 1); }

// Zero, negative, infinite and NaN parameters count as absent, so the caller's default applies to
// them too.
std::optional<float> positive(const material::MaterialDef& d, const char* name) {
  auto it = d.float_params.find(name);
  if (it == d.float_params.end() || !std::isfinite(it->second) || !(it->second > 0)) return std::nullopt;
  return it->second;
}

// `OrmInputs` takes its images by value, while the texture store shares them as const; a null
// pointer becomes an empty optional.
std::optional<RgbaImage> copy_of(const std::shared_ptr<const RgbaImage>& p) {
  if (!p) return std::nullopt;
  return *p;
}

}  // namespace

std::string material_key(std::string_view name) {
  std::string k(name);
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c == '\\') c = '/';
  }
  return k;
}

Materials::Materials(ResourceReader read) : read_(std::move(read)) {}

// The reader holds a reference to `vfs`, so the file system must outlive this object.
Materials::Materials(const vfs::Source2Vfs& vfs)
    : Materials([&vfs](std::string_view name) { return vfs.read_resource(name); }) {}

std::optional<material::MaterialDef> Materials::load(const std::string& key) {
  try {
    std::optional<resource::Resource> r = read_(key);
    // The second try covers names written without their "materials/" prefix; the key itself stays
    // as given, so the memo and the symbols row keep the short form.
    if (!r && !key.starts_with("materials/")) r = read_("materials/" + key);
    if (!r) return std::nullopt;
    return material::from_value(r->kv3("DATA"));
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "{}: {}", key, e.message());
    return std::nullopt;
  }
}

std::optional<Classified> Materials::classify(std::string_view name, bool overlay, Textures& textures,
                                              bake::report::Report& report) {
  // The key made in a buffer kept between calls: a material met before costs no
  // allocation (every placed draw call asks).
  scratch_.assign(name);
  for (char& c : scratch_) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c == '\\') c = '/';
  }
  // Overlays have a memo of their own because the flag changes the material's kind. A name used
  // both ways is built twice and gets two symbols rows.
  auto& memo = memo_[overlay ? 1 : 0];
  if (auto it = memo.find(scratch_); it != memo.end()) return it->second;
  std::string key = scratch_;
  std::optional<Classified> c = build(key, overlay, textures, report);
  // An empty result is stored as well, so a material that draws nothing adds to the report once
  // per memo, not once per placement.
  memo.emplace(std::move(key), c);
  return c;
}

std::optional<Classified> Materials::build(const std::string& key, bool overlay, Textures& textures,
                                           bake::report::Report& report) {
  // Checked before loading, so a removed material is never read and its row has no shader or
  // texture names.
  if (material::removed(key)) {
    ++report.skipped_faces[std::string(REMOVED)];
    sym_row(key, nullptr, std::nullopt, std::string(REMOVED));
    return std::nullopt;
  }
  std::optional<material::MaterialDef> loaded = load(key);
  if (!loaded) {
    // Missing tool materials are left out quietly, with neither a report line nor a symbols row.
    if (key.size() >= 16 && key.starts_with("materials/tools/")) return std::nullopt;
    report.unresolved_textures.push_back(key + " (missing material)");
    // A missing material goes on through the rest of the function with an empty definition, so its
    // faces still get a table entry instead of vanishing.
    loaded.emplace();
    loaded->name = key;
    loaded->shader = "csgo_lightmappedgeneric.vfx";
  }
  const material::MaterialDef& def = *loaded;
  if (def.invisible()) {
    ++report.skipped_faces[std::string(INVISIBLE)];
    sym_row(key, &def, std::nullopt, std::string(INVISIBLE));
    return std::nullopt;
  }
  const std::string& shader = def.shader;
  if (shader.starts_with("sky") || contains(shader, "_sky.")) {
    report.sky_shaders.push_back(key);
    // A sky gets a single white pixel as its texture and returns early, skipping the derived maps,
    // tint and surface class below.
    const uint32_t t = textures.generated(RgbaImage{{255, 255, 255, 255}, 1, 1});
    tesk::MaterialKind kind;
    kind.depth_write = true, kind.sky = true, kind.sort = 2, kind.blend = tesk::BlendMode::Opaque;
    kind.alpha_test.reset();
    tesk::MaterialPbr pbr;
    const uint32_t m = insert(key, t, kind, pbr, true, {}, ir::factors_from_evidence(key, kind, pbr), std::nullopt);
    const uint32_t row = sym_row(key, &def, m, "");
    return Classified{m, 0, {1, 1, 1}, 1, row, false, false};
  }

  const bool glass = is_glass(def);
  const bool water = def.water_params().has_value();
  // Tint returned to the caller in `Classified`; it is not painted into an ordinary colour
  // texture.
  std::array<float, 3> c = def.color_tint();

  // The colour texture.
  uint32_t t = 0;
  // The order of these cases matters: a water colour wins over glass, and glass over an ordinary
  // colour texture.
  if (auto wc = def.water_color()) {
    t = textures.generated(solid_image({(*wc)[0], (*wc)[1], (*wc)[2]}, 1));
  } else if (glass) {
    const float a = def.glass_alpha();
    const std::array<float, 3> g = def.glass_tint();
    std::optional<uint32_t> tinted;
    if (auto gc = def.glass_color()) {
      if (auto [ok, idx] = textures.texture(*gc); ok) {
        RgbaImage px = textures.rgba(idx).value_or(white());
        // The glass opacity replaces the texture's own alpha in every pixel. An opacity of 0.5
        // gives lround(127.5), which is 128.
        const long alpha = std::clamp(std::lround(double(a) * 255), 0L, 255L);
        for (size_t i = 3; i < px.pixels.size(); i += 4) px.pixels[i] = uint8_t(alpha);
        tinted = textures.generated(std::move(px));
        // Only textured glass multiplies its tint into the returned colour. The plain fallback
        // below has the tint in its pixels already, and doing both would apply it twice.
        for (int k = 0; k < 3; ++k) c[k] *= g[k];
      }
    }
    t = tinted ? *tinted : textures.generated(solid_image({g[0], g[1], g[2]}, a));
  } else if (auto color = def.color_texture()) {
    // When an occlusion slot is filled, its image goes in with the colour texture; the same slot
    // also feeds the packed map further down.
    std::pair<bool, uint32_t> got =
        def.slot(AO_SLOTS) ? textures.texture_with_ao(*color, *def.slot(AO_SLOTS)) : textures.texture(*color);
    if (got.first)
      t = got.second;
    else {
      report.unresolved_textures.push_back(key + " (wanted " + *color + ")");
      t = textures.placeholder();
    }
  } else if (contains(shader, "black")) {
    // A shader with "black" in its name and no colour texture is drawn black and is not reported
    // as unresolved.
    t = textures.generated(solid_image({0, 0, 0}, 1));
  } else {
    if (def.texture_params.empty())
      report.unresolved_textures.push_back(key + " (no colour texture)");
    else {
      std::set<std::string> names;  // sorted, so the line does not depend on hashing
      for (const auto& [n, v] : def.texture_params) names.insert(n);
      std::string joined;
      for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
      report.unresolved_textures.push_back(key + " (no colour texture for " + shader + ": " + joined + ")");
    }
    t = textures.placeholder();
  }

  tesk::MaterialPbr pbr;
  pbr.light_color = textures.mean_color(t);
  // The brightness defaults to 1 and is capped at 10: 3 gives 3000, and 25 gives 10000.
  if (def.self_illum()) pbr.surface_light = 1000 * std::min(positive(def, "g_flSelfIllumBrightness").value_or(1), 10.0f);
  pbr.parms = parms_of(def);

  tesk::MaterialKind kind = def.kind();
  if (overlay && !kind.sky) {
    kind.polygon_offset = true;
    // Sort values below 5 all become 4, while 5 and above are kept.
    if (kind.sort < 5) kind.sort = 4;
  }

  // Source images for the derived maps.
  std::shared_ptr<const RgbaImage> normal_img, ao_img, metal_img, illum_img;
  // Water looks for a normal image only. The other pointers stay null, which leaves out the
  // emissive steps below.
  if (water) {
    if (auto s = def.slot({"g_tWavesNormalHeight", "g_tNormal"})) normal_img = textures.raw(*s);
  } else {
    if (auto s = def.slot(NORMAL_SLOTS)) normal_img = textures.raw(*s);
    if (auto s = def.slot(AO_SLOTS)) ao_img = textures.raw(*s);
    if (auto s = def.slot({"g_tMetalness"})) metal_img = textures.raw(*s);
    if (auto s = def.slot(ILLUM_SLOTS)) illum_img = textures.raw(*s);
  }
  tesk::MaterialMaps maps;
  if (normal_img) maps.normal = textures.generated(slots::normal_map(*normal_img, true));
  if (!water) {
    slots::OrmInputs in;
    // Scalars go in beside the images, so a packed map already contains them; the factors set
    // further down rely on this.
    in.roughness = def.roughness_scalar();
    in.metalness = def.metalness_scalar();
    in.occlusion_image = copy_of(ao_img);
    in.roughness_image = copy_of(normal_img);
    in.metalness_image = copy_of(metal_img);
    const std::array<float, 2> adj = def.roughness_adjust();
    in.roughness_brightness = adj[0], in.roughness_contrast = adj[1];
    in.occlusion_scale = positive(def, "g_flAmbientOcclusionScale").value_or(1);
    if (std::optional<RgbaImage> orm = slots::orm(in)) maps.orm = textures.generated(std::move(*orm));
  }
  if (illum_img)
    maps.emissive = textures.generated(slots::emissive(*illum_img, textures.rgba(t).value_or(white()),
                                                       def.self_illum_color(), def.self_illum_albedo_factor()));
  if (!water && !glass)
    if (auto s = def.slot({"g_tColor2", "g_tLayer2Color"}))
      if (auto [ok, idx] = textures.texture(*s); ok) maps.albedo_b = idx;

  tesk::MaterialFactors factors = ir::factors_from_evidence(key, kind, pbr);
  if (maps.orm) {
    // The scalars went into the packed map, so neutral factors keep them from being applied a
    // second time. Without a map, the scalars are clamped to 0..1 and used as the factors
    // themselves.
    factors[4] = 1, factors[5] = 1, factors[6] = 1;
  } else {
    if (auto r = def.roughness_scalar()) factors[4] = std::clamp(*r, 0.0f, 1.0f);
    if (auto m = def.metalness_scalar()) factors[5] = std::clamp(*m, 0.0f, 1.0f);
  }
  if (illum_img) {
    const std::array<float, 3> e = def.self_illum_color();
    factors[8] = e[0], factors[9] = e[1], factors[10] = e[2], factors[11] = 1;
  }
  const uint32_t m = insert(key, t, kind, pbr, contains(shader, "unlit"), maps, factors, def.water_params());

  uint32_t surface = 0;
  std::optional<uint32_t> prop;
  if (auto attr = surface_prop_attr(def)) prop = bake::surfaceprops::surface_of_prop(*attr);
  // The mask 6 keeps the footstep class bits. The name decides when the attribute is absent or its
  // property is unknown.
  surface = prop ? (*prop & 6) : ir::surface_from_name(key);
  const uint32_t row = sym_row(key, &def, m, "");

  float strength = 1;
  if (auto s = def.slot({"g_tTintMask"}))
    if (std::shared_ptr<const RgbaImage> mask = textures.raw(*s)) {
      // The smaller of the two counts keeps the loop inside the pixel buffer when the stated size
      // and the data disagree.
      const size_t texels = std::min(mask->pixels.size() / 4, size_t(mask->width) * mask->height);
      double sum = 0;
      for (size_t i = 0; i < texels; ++i)
        sum += std::max({mask->pixels[4 * i], mask->pixels[4 * i + 1], mask->pixels[4 * i + 2]}) / 255.0;
      // Mean over the texels of the brightest colour channel: a mask half 255 and half 0 gives
      // 0.5. An empty mask gives 0, whereas having no mask leaves the strength at 1.
      strength = float(std::min(sum / double(std::max<size_t>(texels, 1)), 1.0));
    }
  return Classified{m, surface, c, strength, row, glass, water};
}

uint32_t Materials::insert(const std::string& key, uint32_t texture, const tesk::MaterialKind& kind,
                           const tesk::MaterialPbr& pbr, bool unlit_flag, const tesk::MaterialMaps& maps,
                           const tesk::MaterialFactors& factors, const std::optional<tesk::MaterialWater>& water) {
  // The hash only narrows the search, and the full comparison below settles equality. A field
  // added to that comparison may be left out here, but one added here must also be compared, or
  // equal entries would land in different buckets.
  const size_t h = std::hash<uint32_t>{}(texture) ^ (maps.hash() * 31) ^ (kind.hash() * 131) ^ size_t(water.has_value());
  auto [lo, hi] = merge_.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    const tesk::Material& m = materials[it->second];
    // Name, pbr, factors, unlit flag and the water's values are not compared, so a merged material
    // keeps those of the first one inserted.
    if (m.texture == texture && m.maps == maps && m.kind == kind && m.water.has_value() == water.has_value())
      return it->second;
  }
  tesk::Material m;
  m.name = key, m.texture = texture, m.kind = kind, m.maps = maps, m.pbr = pbr, m.factors = factors, m.water = water;
  materials.push_back(std::move(m));
  // Kept in step with `materials`: entry i here belongs to material i there.
  unlit.push_back(unlit_flag);
  const uint32_t index = uint32_t(materials.size() - 1);
  merge_.emplace(h, index);
  return index;
}

// Rows are not merged, so several may name the same baked index. A null `def` leaves the shader,
// texture and property fields at their defaults.
uint32_t Materials::sym_row(const std::string& key, const material::MaterialDef* def, std::optional<uint32_t> baked,
                            std::string skipped) {
  tesk::symbols::MaterialSym s;
  s.name = key;
  s.baked = baked;
  s.skipped = std::move(skipped);
  if (def) {
    s.shader = def->shader;
    s.albedo = def->color_texture().value_or("");
    s.normal = def->slot(NORMAL_SLOTS).value_or("");
    s.emissive = def->slot(ILLUM_SLOTS).value_or("");
    std::vector<std::string> props;
    if (auto p = surface_prop_attr(*def)) props.push_back("surfaceprop=" + *p);
    if (is_glass(*def)) props.push_back("glass");
    if (def->is_water()) props.push_back("water");
    if (def->invisible()) props.push_back("invisible");
    if (def->self_illum()) props.push_back("selfillum");
    for (const std::string& p : props) s.props += (s.props.empty() ? "" : " ") + p;
    s.surface_parms = parms_of(*def);
  }
  symbols.push_back(std::move(s));
  return uint32_t(symbols.size() - 1);
}

}  // namespace tesk_bake::source2::scene
