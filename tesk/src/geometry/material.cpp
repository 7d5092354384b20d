/*
 * Turns level materials into FlatBuffers tables and back, and gives render kinds and texture slots
 * their order, hashes and printable names. Writing goes from material_out down through shading_out
 * and anim_out to wave_out; a builder cannot start one table inside another, so nested objects are
 * finished first and passed up as offsets. Reading mirrors this in material_in, anim_in and
 * wave_in, where a table that is not stored leaves the struct's default or an empty optional. The
 * writers share no state but the builder, so the order of their calls decides the byte layout.
 */
#include "geometry/material.h"

#include <fmt/core.h>

#include "codec/fbvec.h"
#include "core/error.h"
#include "geometry_generated.h"
#include "geometry/fb_optional.h"

namespace tesk {

namespace {

// FNV-1a over the fed bytes: cheap, allocation-free, and equal input gives equal output.
struct Feed {
  uint64_t h = 0xcbf29ce484222325ull;
  // The xor comes before the multiply, which is what makes this FNV-1a; the other order gives
  // different hashes.
  void byte(uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  // Feeds the low byte first by shifting, so the result does not depend on the machine's byte
  // order: 0x01020304 feeds 04, 03, 02, 01.
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The presence byte keeps none apart from a stored 0: none feeds the single byte 0, while a
  // present 0 feeds 1, 0, 0, 0, 0. It also marks where each value ends, so the same number in two
  // different slots gives different input.
  void opt(const std::optional<uint32_t>& v) {
    byte(v.has_value());
    if (v) u32(*v);
  }
};

const char* yes(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string_view blend_mode_name(BlendMode b) {
  switch (b) {
    case BlendMode::Opaque: return "Opaque";
    case BlendMode::Alpha: return "Alpha";
    case BlendMode::Additive: return "Additive";
    case BlendMode::Multiply: return "Multiply";
  }
  // Reached only by a value cast from outside the four enumerators.
  return "?";
}

std::string_view alpha_func_name(AlphaFunc a) {
  switch (a) {
    case AlphaFunc::Gt0: return "Gt0";
    case AlphaFunc::Lt128: return "Lt128";
    case AlphaFunc::Ge128: return "Ge128";
  }
  return "?";
}

// The position in WORDS is the bit number, so the list must keep the order of the PARM_ constants:
// PARM_WATER is 0x004, bit 2, and WORDS[2] is "water".
std::string_view parm_word(unsigned bit) {
  static constexpr std::string_view WORDS[] = {"metalsteps", "nolightmap", "water",
                                               "slick",      "lava",       "slime",
                                               "flesh",      "dust",       "alphashadow"};
  return bit < std::size(WORDS) ? WORDS[bit] : std::string_view();
}

// Compares key by key and returns at the first difference. All nine fields take part, so two kinds
// rank equal exactly when == holds; a new field has to be added here as well, or ordered
// containers would merge kinds that differ.
std::strong_ordering MaterialKind::cmp(const MaterialKind& o) const {
  // This outranks sort: an Alpha kind without depth writes and with sort 2 still comes after an
  // Opaque kind with sort 3, as false orders before true.
  auto last = [](const MaterialKind& k) { return k.blend != BlendMode::Opaque && !k.depth_write; };
  if (auto c = last(*this) <=> last(o); c != 0) return c;
  if (auto c = sort <=> o.sort; c != 0) return c;
  if (auto c = o.depth_write <=> depth_write; c != 0) return c;  // true first
  if (auto c = blend <=> o.blend; c != 0) return c;
  // Presence is settled first, so past this line both sides have an alpha test or neither has, and
  // reading *o.alpha_test below needs no check of its own.
  if (auto c = alpha_test.has_value() <=> o.alpha_test.has_value(); c != 0) return c;
  if (alpha_test) {
    if (auto c = *alpha_test <=> *o.alpha_test; c != 0) return c;
  }
  if (auto c = two_sided <=> o.two_sided; c != 0) return c;
  if (auto c = polygon_offset <=> o.polygon_offset; c != 0) return c;
  if (auto c = env_map <=> o.env_map; c != 0) return c;
  if (auto c = no_mips <=> o.no_mips; c != 0) return c;
  return sky <=> o.sky;
}

// Equal kinds feed equal bytes. The alpha test's value is fed only when present, behind its
// presence byte, so that none and Gt0 (value 0) feed different bytes.
size_t MaterialKind::hash() const {
  Feed f;
  f.byte(sort);
  f.byte(static_cast<uint8_t>(blend));
  f.byte(depth_write);
  f.byte(alpha_test.has_value());
  if (alpha_test) f.byte(static_cast<uint8_t>(*alpha_test));
  f.byte(two_sided);
  f.byte(polygon_offset);
  f.byte(env_map);
  f.byte(no_mips);
  f.byte(sky);
  return f.h;
}

std::string MaterialKind::debug() const {
  std::string at = alpha_test ? fmt::format("Some({})", alpha_func_name(*alpha_test)) : "None";
  return fmt::format(
      "MaterialKind {{ sort: {}, blend: {}, depth_write: {}, alpha_test: {}, two_sided: {}, "
      "polygon_offset: {}, env_map: {}, no_mips: {}, sky: {} }}",
      sort, blend_mode_name(blend), yes(depth_write), at, yes(two_sided), yes(polygon_offset),
      yes(env_map), yes(no_mips), yes(sky));
}

size_t MaterialMaps::hash() const {
  Feed f;
  // The slots are fed in declared order. A slot missing from this list would still agree with ==,
  // but maps differing only there would collide.
  for (const auto* s : {&normal, &orm, &emissive, &albedo_b, &specular, &detail, &paint, &normal_b, &orm_b})
    f.opt(*s);
  return f.h;
}

}  // namespace tesk

namespace tesk::codec {

namespace g = fb::geometry;

namespace {

static_assert(sizeof(Vec3f) == sizeof(fb::Vec3) && sizeof(Vec2f) == sizeof(fb::Vec2));

fb::Vec2 v2(const Vec2f& v) { return fb::Vec2(v[0], v[1]); }
// Struct fields read as a null pointer when the table leaves them out; that becomes {0, 0}.
Vec2f v2(const fb::Vec2* v) { return v ? Vec2f{v->x(), v->y()} : Vec2f{}; }

flatbuffers::Offset<g::MaterialAnim> anim_out(flatbuffers::FlatBufferBuilder& fbb, const MaterialAnim& a) {
  std::vector<flatbuffers::Offset<g::TcMod>> tcmods;
  tcmods.reserve(a.tcmods.size());
  for (const TcMod& t : a.tcmods) {
    // The wave must be complete before CreateTcMod starts its table. An offset of 0 means no wave:
    // the field is left out and anim_in reads it back as none.
    flatbuffers::Offset<g::Wave> w = t.wave ? wave_out(fbb, *t.wave) : 0;
    tcmods.push_back(g::CreateTcMod(fbb, t.kind, t.a, t.b, t.c, t.d, w));
  }
  auto tv = fbb.CreateVector(tcmods);
  flatbuffers::Offset<g::Wave> rgb = a.rgb_wave ? wave_out(fbb, *a.rgb_wave) : 0;
  flatbuffers::Offset<g::Wave> alpha = a.alpha_wave ? wave_out(fbb, *a.alpha_wave) : 0;
  // An empty frame list is still written, as a vector of length 0; the reader gives the same empty
  // list for that and for an absent vector.
  auto frames = fbb.CreateVector(a.frames);
  flatbuffers::Offset<g::Deform> deform = 0;
  if (a.deform) {
    const Deform& d = *a.deform;
    flatbuffers::Offset<g::Wave> w = d.wave ? wave_out(fbb, *d.wave) : 0;
    // Structs are stored inside their table and passed by address, so these locals have to live
    // until the Create call returns.
    fb::Vec3 vec = v3(d.vector), bulge = v3(d.bulge);
    deform = g::CreateDeform(fbb, d.kind, d.spread, w, &vec, &bulge);
  }
  return g::CreateMaterialAnim(fbb, tv, rgb, alpha, frames, a.fps, deform);
}

flatbuffers::Offset<g::MaterialShading> shading_out(flatbuffers::FlatBufferBuilder& fbb,
                                                    const MaterialShading& s) {
  // The animation holds tables and vectors of its own, so it is written out in full before the
  // shading table begins.
  flatbuffers::Offset<g::MaterialAnim> anim = s.anim ? anim_out(fbb, *s.anim) : 0;
  fb::Vec3 fresnel = v3(s.phong_fresnel), env = v3(s.envmap_tint), self = v3(s.selfillum_tint);
  return g::CreateMaterialShading(
      fbb, s.phong_exponent, s.phong_boost, &fresnel, s.phong_albedo_tint, &env,
      static_cast<g::EnvMask>(s.envmap_mask), s.envmap_contrast, s.envmap_saturation, &self,
      s.rim_boost, s.rim_exponent, opt(s.lightwarp), s.detail_blend, s.detail_scale,
      s.detail_factor, s.seamless_scale, s.halflambert, s.lightmapped, anim, s.envmap_scale,
      s.lightmap_scale);
}

}  // namespace

flatbuffers::Offset<g::Wave> wave_out(flatbuffers::FlatBufferBuilder& fbb, const Wave& w) {
  return g::CreateWave(fbb, w.func, w.base, w.amp, w.phase, w.freq);
}

Wave wave_in(const g::Wave& t) { return Wave{t.func(), t.base(), t.amp(), t.phase(), t.freq()}; }

// Writes the parts one per statement rather than inside the final call, because C++ leaves the
// order of argument evaluation open and the bytes follow the order of writing.
flatbuffers::Offset<g::Material> material_out(flatbuffers::FlatBufferBuilder& fbb, const Material& m) {
  auto name = fbb.CreateString(m.name);
  fb::Vec3 light = v3(m.pbr.light_color);
  auto pbr = g::CreateMaterialPbr(fbb, m.pbr.parms, m.pbr.surface_light, &light, opt(m.pbr.glow));
  const MaterialMaps& mp = m.maps;
  auto maps = g::CreateMaterialMaps(fbb, opt(mp.normal), opt(mp.orm), opt(mp.emissive), opt(mp.albedo_b),
                                    opt(mp.specular), opt(mp.detail), opt(mp.paint), opt(mp.normal_b),
                                    opt(mp.orm_b));
  flatbuffers::Offset<g::MaterialMask> mask = 0;
  // A mask whose fields all hold their defaults still gets a table, since presence itself is
  // information: material_in turns a present table into a filled optional and an absent one into
  // none.
  if (m.mask) {
    const MaterialMask& k = *m.mask;
    mask = g::CreateMaterialMask(fbb, k.vertex, k.height, k.invert_height, k.gain, k.power);
  }
  flatbuffers::Offset<g::MaterialShading> shading = m.shading ? shading_out(fbb, *m.shading) : 0;
  flatbuffers::Offset<g::MaterialWater> water = 0;
  if (m.water) {
    const MaterialWater& w = *m.water;
    fb::Vec3 fog = v3(w.fog_color), refl = v3(w.reflect_tint), refr = v3(w.refract_tint);
    fb::Vec2 sa = v2(w.scroll_a), sb = v2(w.scroll_b);
    water = g::CreateMaterialWater(fbb, &fog, w.fog_start, w.fog_end, &refl, &refr, w.reflect_amount,
                                   w.refract_amount, &sa, &sb);
  }
  flatbuffers::Offset<g::MaterialFalloff> falloff = 0;
  if (m.falloff) {
    const MaterialFalloff& f = *m.falloff;
    fb::Vec3 b = v3(f.begin), e = v3(f.end);
    falloff = g::CreateMaterialFalloff(fbb, &b, &e, f.scale, f.bias);
  }
  const MaterialKind& k = m.kind;
  // The stored struct has no way to leave a field out, so the alpha test is shifted up by one and
  // 0 means none: Gt0 is stored as 1, Lt128 as 2, Ge128 as 3. material_in undoes the shift, and
  // both sides must change together.
  uint8_t at = k.alpha_test ? static_cast<uint8_t>(static_cast<uint8_t>(*k.alpha_test) + 1) : 0;
  g::MaterialKind kind(k.sort, static_cast<uint8_t>(k.blend), k.depth_write, at, k.two_sided,
                       k.polygon_offset, k.env_map, k.no_mips, k.sky);
  g::MaterialFactors factors(flatbuffers::span<const float, 12>(m.factors.data(), 12));
  return g::CreateMaterial(fbb, name, m.texture, &kind, pbr, maps, &factors, shading, water, falloff, mask);
}

MaterialAnim anim_in(const g::MaterialAnim& t) {
  MaterialAnim a;
  if (const auto* v = t.tcmods()) {
    // Only capacity is set here, for at least four entries; the size still follows what is stored.
    a.tcmods.reserve(std::max<size_t>(4, v->size()));
    for (const g::TcMod* m : *v) {
      TcMod tm{m->kind(), m->a(), m->b(), m->c(), m->d(), std::nullopt};
      if (const g::Wave* w = m->wave()) tm.wave = wave_in(*w);
      a.tcmods.push_back(tm);
    }
  }
  if (const g::Wave* w = t.rgb_wave()) a.rgb_wave = wave_in(*w);
  if (const g::Wave* w = t.alpha_wave()) a.alpha_wave = wave_in(*w);
  if (const auto* f = t.frames()) a.frames.assign(f->begin(), f->end());
  a.fps = t.fps();
  if (const g::Deform* d = t.deform()) {
    Deform df;
    df.kind = d->kind();
    df.spread = d->spread();
    if (const g::Wave* w = d->wave()) df.wave = wave_in(*w);
    df.vector = v3(d->vector());
    df.bulge = v3(d->bulge());
    a.deform = df;
  }
  return a;
}

// Starts from a default Material and overwrites what the table holds, so an absent kind keeps sort
// 3, Opaque and depth writes on. The order of the checks decides which error a record with several
// bad codes reports: blend, alpha test, environment mask, then mask height.
Material material_in(const g::Material& t) {
  Material m;
  if (const g::MaterialKind* k = t.kind()) {
    // The stored byte can hold up to 255, so the range is checked before the cast to the enum.
    if (k->blend() > BLEND_MODE_MAX) fail("unknown blend mode {}", k->blend());
    // The limit is 3, not the largest enumerator 2, because of the shift by one.
    if (k->alpha_test() > 3) fail("unknown alpha test {}", k->alpha_test());
    m.kind.sort = k->sort();
    m.kind.blend = static_cast<BlendMode>(k->blend());
    // Flags are stored as bytes, and any nonzero byte reads as true.
    m.kind.depth_write = k->depth_write() != 0;
    // Zero leaves the optional empty; otherwise the shift is taken back, so 2 becomes 1, Lt128.
    if (k->alpha_test()) m.kind.alpha_test = static_cast<AlphaFunc>(k->alpha_test() - 1);
    m.kind.two_sided = k->two_sided() != 0;
    m.kind.polygon_offset = k->polygon_offset() != 0;
    m.kind.env_map = k->env_map() != 0;
    m.kind.no_mips = k->no_mips() != 0;
    m.kind.sky = k->sky() != 0;
  }
  if (const g::MaterialPbr* p = t.pbr()) {
    m.pbr.parms = p->parms();
    m.pbr.surface_light = p->surface_light();
    m.pbr.light_color = v3(p->light_color());
    m.pbr.glow = opt(p->glow());
  }
  if (const g::MaterialMaps* p = t.maps()) {
    m.maps = MaterialMaps{opt(p->normal()), opt(p->orm()),      opt(p->emissive()),
                          opt(p->albedo_b()), opt(p->specular()), opt(p->detail()),
                          opt(p->paint()),  opt(p->normal_b()), opt(p->orm_b())};
  }
  if (const g::MaterialFactors* f = t.factors()) {
    // Runs only when the struct is stored; otherwise DEFAULT_FACTORS stays in place.
    for (size_t i = 0; i < 12; ++i) m.factors[i] = f->v()->Get(static_cast<flatbuffers::uoffset_t>(i));
  }
  if (const flatbuffers::String* s = t.name()) m.name.assign(s->data(), s->size());
  m.texture = t.texture();
  if (const g::MaterialShading* s = t.shading()) {
    auto em = static_cast<uint8_t>(s->envmap_mask());
    if (em > ENV_MASK_MAX) fail("unknown environment mask {}", em);
    // Emplacing makes the shading present even when each stored field equals its default, which
    // keeps it distinct from a material without shading.
    MaterialShading& d = m.shading.emplace();
    d.phong_exponent = s->phong_exponent();
    d.phong_boost = s->phong_boost();
    d.phong_fresnel = v3(s->phong_fresnel());
    d.phong_albedo_tint = s->phong_albedo_tint();
    d.envmap_tint = v3(s->envmap_tint());
    d.envmap_mask = static_cast<EnvMask>(em);
    d.envmap_contrast = s->envmap_contrast();
    d.envmap_saturation = s->envmap_saturation();
    d.selfillum_tint = v3(s->selfillum_tint());
    d.rim_boost = s->rim_boost();
    d.rim_exponent = s->rim_exponent();
    d.lightwarp = opt(s->lightwarp());
    d.detail_blend = s->detail_blend();
    d.detail_scale = s->detail_scale();
    d.detail_factor = s->detail_factor();
    d.seamless_scale = s->seamless_scale();
    d.halflambert = s->halflambert();
    d.lightmapped = s->lightmapped();
    if (const g::MaterialAnim* a = s->anim()) d.anim = anim_in(*a);
    d.envmap_scale = s->envmap_scale();
    d.lightmap_scale = s->lightmap_scale();
  }
  if (const g::MaterialWater* w = t.water()) {
    MaterialWater& d = m.water.emplace();
    d.fog_color = v3(w->fog_color());
    d.fog_start = w->fog_start();
    d.fog_end = w->fog_end();
    d.reflect_tint = v3(w->reflect_tint());
    d.refract_tint = v3(w->refract_tint());
    d.reflect_amount = w->reflect_amount();
    d.refract_amount = w->refract_amount();
    d.scroll_a = v2(w->scroll_a());
    d.scroll_b = v2(w->scroll_b());
  }
  if (const g::MaterialFalloff* f = t.falloff()) {
    m.falloff = MaterialFalloff{v3(f->begin()), v3(f->end()), f->scale(), f->bias()};
  }
  if (const g::MaterialMask* k = t.mask()) {
    // Height stays a plain number in the struct, so this check is what bounds it to 0, 1 or 2.
    if (k->height() > MASK_HEIGHT_MAX) fail("mask height {}", k->height());
    m.mask = MaterialMask{k->vertex(), k->height(), k->invert_height(), k->gain(), k->power()};
  }
  return m;
}

}  // namespace tesk::codec
