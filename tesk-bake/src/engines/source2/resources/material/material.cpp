/*
 * Copies a parsed key-value tree into flat tables keyed by parameter name, then answers every
 * question about the material from those tables alone. `from_value` does the filling and drops or
 * blanks malformed entries, so the const accessors have to deal only with a value that is absent
 * or out of range. Name and shader are lowered at load because the predicates compare them with
 * lower-case literals, while parameter keys are matched exactly as stored. `kind` runs last in the
 * chain: it combines the predicates into sort order, blend mode and depth state. No accessor
 * caches a result, so they can be called in any order once the tables are filled.
 */
#include "core/text.h"
#include "engines/source2/resources/material/material.h"

#include <algorithm>
#include <cmath>

namespace tesk_bake::source2::material {

namespace {

using kv3::Value;

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }
std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}
std::string lower_path(std::string_view s) { return slashes(lower(s)); }

bool finite(float v) { return std::isfinite(v); }

// Gives an empty string when `m_name` is missing or no string, so unnamed entries of a table share
// the key "" and the last one stays.
std::string name_of(const Value& e) {
  const Value* n = e.get("m_name");
  return n && n->string() ? std::string(*n->string()) : std::string();
}

// A missing key or a value that is no array counts as an empty list, which lets `from_value` carry
// on with the remaining tables.
template <typename Fn>
void each(const Value& v, std::string_view key, Fn&& fn) {
  const Value* a = v.get(key);
  if (!a || !a->as_array()) return;
  for (const Value& e : *a->as_array()) fn(e);
}

// An entry without a usable integer is left out rather than stored as 0. The difference matters to
// readers such as `water_params`, where an absent `g_bFogEnabled` means on and a stored 0 means
// off.
void ints(const Value& v, std::string_view key, std::unordered_map<std::string, int64_t>& out) {
  each(v, key, [&](const Value& e) {
    if (!e.object()) return;
    const Value* n = e.get("m_nValue");
    if (auto i = n ? n->as_int() : std::nullopt) out[name_of(e)] = *i;
  });
}

}  // namespace

MaterialDef from_value(const Value& v) {
  MaterialDef m;
  // Anything but an object yields an empty definition, for which each accessor returns its
  // absent-value default.
  if (!v.object()) return m;
  if (const Value* n = v.get("m_materialName"); n && n->string()) m.name = lower(*n->string());
  if (const Value* s = v.get("m_shaderName"); s && s->string()) m.shader = lower(*s->string());
  ints(v, "m_intParams", m.int_params);
  ints(v, "m_intAttributes", m.int_attributes);
  each(v, "m_floatParams", [&](const Value& e) {
    if (!e.object()) return;
    const Value* f = e.get("m_flValue");
    if (auto x = f ? f->as_f32() : std::nullopt) m.float_params[name_of(e)] = *x;
  });
  each(v, "m_vectorParams", [&](const Value& e) {
    if (!e.object()) return;
    const Value* f = e.get("m_value");
    if (!f) return;
    auto n = f->floats();
    // Shorter vectors are dropped whole and extra numbers ignored, so a vector found later has
    // four components to index without a check.
    if (n.size() >= 4) m.vector_params[name_of(e)] = {n[0], n[1], n[2], n[3]};
  });
  each(v, "m_textureParams", [&](const Value& e) {
    if (!e.object()) return;
    const Value* p = e.get("m_pValue");
    // Empty paths are not stored, so a hit in `texture_params` means there is a path. Its case is
    // kept; `is_default` lowers its own copy.
    if (p && p->string() && !p->string()->empty()) m.texture_params[name_of(e)] = slashes(*p->string());
  });
  // Unlike the other tables, this one skips nothing: a value that is no string is stored as "",
  // and an entry that is no object goes under the name "". `surface_prop` can therefore return an
  // empty string as well as nullopt.
  each(v, "m_stringAttributes", [&](const Value& e) {
    std::string name = e.object() ? name_of(e) : std::string();
    const Value* s = e.object() ? e.get("m_value") : nullptr;
    m.string_attributes[std::move(name)] = s && s->string() ? std::string(*s->string()) : std::string();
  });
  return m;
}

// Compares a lowered copy with forward slashes, so "Materials\Default\x.vtex" matches too.
bool is_default(std::string_view path) {
  const std::string p = lower_path(path);
  return p.find("materials/default/") != std::string::npos || p.find("/default_") != std::string::npos ||
         p.starts_with("default_");
}

bool removed(std::string_view path) {
  if (path.size() < 10) return false;
  std::string_view p;
  const std::string l = lower_path(path);
  // `p` is a view into `l`, so `l` has to live until the last test below.
  p = l;
  if (p.starts_with("materials/")) p.remove_prefix(10);
  return p.starts_with("models/ui/retakes/");
}

namespace {

// Returns a pointer into the map, or null when the key is absent. The pointer holds only as long
// as that entry stays in the map.
template <typename M>
auto find(const M& map, std::string_view key) -> const typename M::mapped_type* {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// These shorthands name the member tables directly, so they work only inside `MaterialDef`
// methods; they are undefined again after `kind`.
#define INT(k) find(int_params, k)
#define FLT(k) find(float_params, k)
#define VEC(k) find(vector_params, k)
#define TEX(k) find(texture_params, k)

namespace {
bool nonzero(const int64_t* v) { return v && *v != 0; }
}  // namespace

// Without the flag there is no test, whatever the reference says. With it, a missing reference or
// one of at least 0.5 gives `Ge128`, and a lower one such as 0.3 gives `Gt0`.
std::optional<tesk::AlphaFunc> MaterialDef::alpha_test() const {
  if (!nonzero(INT("F_ALPHA_TEST"))) return std::nullopt;
  const float* r = FLT("g_flAlphaTestReference");
  return !r || *r >= 0.5f ? tesk::AlphaFunc::Ge128 : tesk::AlphaFunc::Gt0;
}

namespace {
// `absent` is used when the parameter does not exist, `bad` for a single component that is NaN or
// infinite. The finite test has to come before the clamp, since std::clamp lets NaN through.
std::array<float, 3> clamped3(const std::array<float, 4>* v, float hi, float bad, std::array<float, 3> absent) {
  if (!v) return absent;
  std::array<float, 3> out;
  for (int i = 0; i < 3; ++i) out[i] = finite((*v)[i]) ? std::clamp((*v)[i], 0.0f, hi) : bad;
  return out;
}
}  // namespace

// The tint may brighten up to 4 times, whereas the glass tint below stops at 1.
std::array<float, 3> MaterialDef::color_tint() const { return clamped3(VEC("g_vColorTint"), 4, 1, {1, 1, 1}); }
std::array<float, 3> MaterialDef::glass_tint() const { return clamped3(VEC("GlassTintColor"), 1, 1, {1, 1, 1}); }

// Squares one minus the luminance of the transmission colour, then keeps it within 0.25 to 0.85. A
// grey of 0.2 gives 0.8 * 0.8 = 0.64; a missing vector counts as full transmission and gives the
// lower limit 0.25.
float MaterialDef::glass_alpha() const {
  float t = 1;
  if (const auto* v = VEC("GlassMaskTransmission")) t = std::clamp(0.2126f * (*v)[0] + 0.7152f * (*v)[1] + 0.0722f * (*v)[2], 0.0f, 1.0f);
  return std::min(std::max((1 - t) * (1 - t), 0.25f), 0.85f);
}

std::optional<std::string> MaterialDef::glass_color() const {
  if (const auto* t = TEX("g_tGlassTintColor")) return *t;
  return std::nullopt;
}

// A mask texture is enough by itself, even when the flag is absent or zero.
bool MaterialDef::self_illum() const { return nonzero(INT("F_SELF_ILLUM")) || TEX("g_tSelfIllumMask"); }

std::array<float, 3> MaterialDef::self_illum_color() const {
  std::array<float, 3> c = {1, 1, 1};
  if (const auto* v = VEC("g_vSelfIllumTint")) c = {(*v)[0], (*v)[1], (*v)[2]};
  float s = 1;
  if (const float* f = FLT("g_flSelfIllumScale"); f && finite(*f)) s = *f;
  // Brightness is an exponent of two on top of the linear scale: scale 2 with brightness 3 gives a
  // factor of 2 * 8 = 16.
  if (const float* b = FLT("g_flSelfIllumBrightness"); b && finite(*b)) s *= std::exp2(*b);
  return {c[0] * s, c[1] * s, c[2] * s};
}

float MaterialDef::self_illum_albedo_factor() const {
  const float* f = FLT("g_flSelfIllumAlbedoFactor");
  return f && finite(*f) ? std::clamp(*f, 0.0f, 1.0f) : 0.0f;
}

std::optional<std::string> MaterialDef::sky_texture() const {
  for (const char* k : {"g_tSkyTexture", "g_tSkyTexture0"})
    if (const auto* t = TEX(k)) return *t;
  return std::nullopt;
}

// The two biases are exponents, so they are added before the power is taken: 1 and -0.5 give
// 2^0.5, about 1.41. With neither present the factor is 2^0 = 1.
float MaterialDef::sky_exposure_bias() const {
  float sum = 0;
  for (const char* k : {"g_flBrightnessExposureBias", "g_flRenderOnlyExposureBias"})
    if (const float* f = FLT(k); f && finite(*f)) sum += *f;
  return std::exp2(sum);
}

namespace {
bool glass_shader(const std::string& s) { return s == "csgo_glass.vfx" || s.starts_with("glass"); }
}  // namespace

// Any nonzero blend mode counts, including the 2 that `additive` looks for, so both can be true
// and `kind` has to test additive first.
bool MaterialDef::translucent() const {
  return nonzero(INT("F_TRANSLUCENT")) || nonzero(INT("F_BLEND_MODE")) || nonzero(INT("F_OVERLAY")) || glass_shader(shader);
}

bool MaterialDef::additive() const {
  if (nonzero(INT("F_ADDITIVE_BLEND"))) return true;
  const int64_t* b = INT("F_BLEND_MODE");
  return b && *b == 2;
}

bool MaterialDef::decal() const {
  return nonzero(INT("F_OVERLAY")) || nonzero(INT("F_DECAL")) || name.find("/overlays/") != std::string::npos ||
         name.find("/decals/") != std::string::npos || shader.find("decal") != std::string::npos;
}

bool MaterialDef::is_water() const {
  return shader.find("water") != std::string::npos || nonzero(find(int_attributes, "mapbuilder.water"));
}

bool MaterialDef::invisible() const {
  for (const char* p : {"materials/tools/", "materials/editor/", "materials/effects/", "materials/particle/", "materials/dev/nodraw"})
    if (name.starts_with(p)) return true;
  return shader.find("wireframe") != std::string::npos || nonzero(find(int_attributes, "mapbuilder.nodraw"));
}

// Glass, foliage and water shaders are drawn from both sides even when the backface flag is
// missing or zero.
bool MaterialDef::two_sided() const {
  if (nonzero(INT("F_RENDER_BACKFACES")) || shader.find("foliage") != std::string::npos || glass_shader(shader)) return true;
  return is_water();
}

std::optional<std::string> MaterialDef::surface_prop() const {
  if (const auto* s = find(string_attributes, "PhysicsSurfaceProperties")) return *s;
  return std::nullopt;
}

// Has a value exactly when the material is water, which `water_params` relies on. The fog colour
// is preferred to the decay colour, and a fixed blue-green stands in when neither exists.
std::optional<std::array<float, 3>> MaterialDef::water_color() const {
  if (!is_water()) return std::nullopt;
  const auto* v = VEC("g_vWaterFogColor");
  if (!v) v = VEC("g_vWaterDecayColor");
  return clamped3(v, 1, 0.3f, {0.2f, 0.3f, 0.35f});
}

std::optional<tesk::MaterialWater> MaterialDef::water_params() const {
  auto fog = water_color();
  if (!fog) return std::nullopt;
  tesk::MaterialWater w;
  w.fog_color = {(*fog)[0], (*fog)[1], (*fog)[2]};
  const int64_t* enabled = INT("g_bFogEnabled");
  const bool fog_on = !enabled || *enabled != 0;
  float strength = 1;
  // The floor keeps the division below bounded: fog ends at 256 / 0.05 = 5120 at the farthest,
  // still nearer than the 8192 used with fog off. A strength of 2 ends it at 128.
  if (const float* s = FLT("g_flWaterFogStrength"); s && finite(*s)) strength = std::max(*s, 0.05f);
  if (const auto* sc = VEC("g_vTexCoordScrollSpeed"))
    w.scroll_a = {finite((*sc)[0]) ? (*sc)[0] : 0.0f, finite((*sc)[1]) ? (*sc)[1] : 0.0f};
  w.scroll_b = {0, 0};
  w.fog_start = 0;
  w.fog_end = fog_on ? 256.0f / strength : 8192.0f;
  w.reflect_tint = w.refract_tint = {1, 1, 1};
  w.reflect_amount = 1;
  const float* limit = FLT("g_flRefractionLimit");
  // A limit outside 0.02 to 1 is replaced by 0.2, not clamped, so 1.5 gives 0.2 and not 1.
  w.refract_amount = limit && finite(*limit) && *limit >= 0.02f && *limit <= 1.0f ? *limit : 0.2f;
  return w;
}

std::optional<std::string> MaterialDef::color_texture() const {
  for (const char* k : {"g_tColor", "g_tColor0", "g_tColorA", "g_tLayer1Color", "g_tColor1", "TextureColor", "g_tAlbedo", "g_tDiffuse"})
    if (const auto* t = TEX(k)) return *t;
  return std::nullopt;
}

std::optional<std::string> MaterialDef::slot(std::initializer_list<std::string_view> names) const {
  for (std::string_view k : names)
    if (const auto* t = TEX(k); t && !is_default(*t)) return *t;
  return std::nullopt;
}

std::optional<float> MaterialDef::metalness_scalar() const {
  if (const float* f = FLT("g_flMetalness")) return *f;
  for (const char* k : {"TextureMetalness", "TextureMetalness1"})
    if (const auto* v = VEC(k)) return (*v)[0];
  return std::nullopt;
}

// The vector parameters win over the plain float here, the reverse of the order in
// `metalness_scalar`. Only the first component of the vector is used.
std::optional<float> MaterialDef::roughness_scalar() const {
  for (const char* k : {"TextureRoughness", "TextureRoughness1"})
    if (const auto* v = VEC(k)) return (*v)[0];
  if (const float* f = FLT("g_flRoughness")) return *f;
  return std::nullopt;
}

std::array<float, 2> MaterialDef::roughness_adjust() const {
  std::array<float, 2> bc = {1, 1};
  if (const float* b = FLT("g_fTextureRoughnessBrightness1")) bc[0] = *b;
  if (const float* c = FLT("g_fTextureRoughnessContrast1")) bc[1] = *c;
  const auto* v = VEC("g_vRoughnessAdjustBrightnessContrast");
  if (!v) v = VEC("g_vLayer1RoughnessBrightnessContrast");
  // A vector parameter replaces both floats read above. The check that follows must stay last, as
  // it turns any zero, negative or non-finite number from either source into the neutral 1.
  if (v) bc = {(*v)[0], (*v)[1]};
  for (float& x : bc)
    if (!(finite(x) && x > 0)) x = 1;
  return bc;
}

tesk::MaterialKind MaterialDef::kind() const {
  tesk::MaterialKind k;
  const bool sky = shader.starts_with("sky") || shader.find("_sky.") != std::string::npos;
  const bool modulate = shader.find("decalmodulate") != std::string::npos;
  const bool dec = decal(), water = is_water(), add = additive(), trans = translucent();
  // The first match decides, so sky outranks decal and decal outranks water; a plain opaque
  // surface gets 3. Blend mode 2 alone makes both `add` and `trans` true and ends with sort 9 and
  // additive blending.
  k.sort = sky ? 2 : dec ? 4 : water ? 9 : modulate ? 5 : add ? 9 : trans ? 5 : 3;
  k.blend = modulate ? tesk::BlendMode::Multiply
            : add    ? tesk::BlendMode::Additive
            : trans || water ? tesk::BlendMode::Alpha
                             : tesk::BlendMode::Opaque;
  k.alpha_test = alpha_test();
  // Needs `blend` and `alpha_test` set above. Opaque surfaces write depth; alpha-blended ones do
  // so only when alpha tested and not water, and multiply and additive ones do not.
  k.depth_write = k.blend == tesk::BlendMode::Opaque || (k.blend == tesk::BlendMode::Alpha && k.alpha_test && !water);
  k.two_sided = two_sided();
  k.polygon_offset = dec;
  k.env_map = false;
  k.no_mips = false;
  k.sky = sky;
  return k;
}

#undef INT
#undef FLT
#undef VEC
#undef TEX

}  // namespace tesk_bake::source2::material
