// Seeded random records for round-trip tests. Floats include NaNs with payloads,
// infinities, signed zeros and the values fields default to, so that left-out defaults
// and bit-exact copies are both exercised.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "geometry/geometry.h"
#include "geometry/material.h"
#include "geometry/meta.h"
#include "geometry/props.h"
#include "geometry/variants.h"

namespace tesk::testing {

// Draws advance one shared engine, so within one build the same seed and the same calls in the
// same order repeat the same records. Adding, dropping or moving a draw changes what follows it,
// and a seed then stands for other data. Braced lists are evaluated left to right, so their
// element order is the draw order.
class Gen {
 public:
  // With nans false, f32() gives 2.5 in place of a NaN, for records compared by float equality,
  // where a NaN differs from itself.
  explicit Gen(uint64_t seed, bool nans = true) : rng_(seed), nans_(nans) {}

  uint32_t u32() { return static_cast<uint32_t>(rng_()); }
  // For n of 0 it returns 0 without drawing, as a remainder by zero is undefined.
  uint32_t below(uint32_t n) { return n ? u32() % n : 0; }
  bool coin() { return rng_() & 1; }
  uint8_t byte() { return static_cast<uint8_t>(rng_()); }
  // Small values half the time, so zeros (left out) and low numbers turn up often.
  uint32_t num() { return coin() ? below(3) : u32(); }
  // A present value comes from num() and can be 0, about one call in twelve, so a stored zero and
  // a missing value must stay apart.
  std::optional<uint32_t> opt() {
    if (coin()) return std::nullopt;
    return num();
  }

  float f32() {
    switch (below(12)) {
      case 0: return 0.0f;
      case 1: return -0.0f;
      case 2: return 1.0f;
      case 3: return 4.0f;
      case 4:
        // The top mantissa bit is set, so this is a NaN even when the 22 random payload bits are
        // all zero; without it that pattern would be an infinity.
        if (nans_) return std::bit_cast<float>(0x7fc00000u | (u32() & 0x3fffff) | (coin() ? 0x80000000u : 0));
        return 2.5f;
      case 5: return coin() ? INFINITY : -INFINITY;
      // The mask clears bits 30 and 23, which holds the exponent field at 126 or less. The
      // magnitude is therefore below 1, and the field of 255 that infinity and NaN need cannot
      // come up.
      default: return std::bit_cast<float>(u32() & 0xbf7fffffu);  // finite, any sign
    }
  }
  Vec2f v2() { return {f32(), f32()}; }
  Vec3f v3() { return {f32(), f32(), f32()}; }

  std::string text(size_t max = 12) {
    static const char* alphabet[] = {"a", "b", "Z", "0", " ", "\"", "\\", "\xc3\xa9", "\xe2\x82\xac", "\n"};
    std::string s;
    // n is the least number of bytes, not the most. Pieces of 1 to 3 bytes are added whole, which
    // keeps the UTF-8 valid, so the result can run 2 bytes over: at n = 12, 11 bytes plus a 3-byte
    // piece make 14.
    size_t n = below(static_cast<uint32_t>(max + 1));
    while (s.size() < n) s += alphabet[below(10)];
    return s;
  }

  Wave wave() { return Wave{byte(), f32(), f32(), f32(), f32()}; }
  std::optional<Wave> opt_wave() {
    if (coin()) return std::nullopt;
    return wave();
  }

  MaterialKind kind() {
    MaterialKind k;
    k.sort = byte();
    // The bounds for enums are written by hand, here values 0 to 3; an enumerator past the bound
    // is not generated until it is raised.
    k.blend = static_cast<BlendMode>(below(4));
    k.depth_write = coin();
    if (coin()) k.alpha_test = static_cast<AlphaFunc>(below(3));
    k.two_sided = coin();
    k.polygon_offset = coin();
    k.env_map = coin();
    k.no_mips = coin();
    k.sky = coin();
    return k;
  }

  MaterialMaps maps() {
    return MaterialMaps{opt(), opt(), opt(), opt(), opt(), opt(), opt(), opt(), opt()};
  }

  MaterialAnim anim() {
    MaterialAnim a;
    // The count is drawn once, in the initialiser, and can be 0, so empty lists turn up too.
    for (uint32_t i = below(4); i; --i) a.tcmods.push_back({byte(), f32(), f32(), f32(), f32(), opt_wave()});
    a.rgb_wave = opt_wave();
    a.alpha_wave = opt_wave();
    for (uint32_t i = below(4); i; --i) a.frames.push_back(num());
    a.fps = f32();
    if (coin()) a.deform = Deform{byte(), f32(), opt_wave(), v3(), v3()};
    return a;
  }

  MaterialShading shading() {
    MaterialShading s;
    s.phong_exponent = f32();
    s.phong_boost = f32();
    s.phong_fresnel = v3();
    s.phong_albedo_tint = f32();
    s.envmap_tint = v3();
    s.envmap_mask = static_cast<EnvMask>(below(5));
    s.envmap_contrast = f32();
    s.envmap_saturation = f32();
    s.selfillum_tint = v3();
    s.rim_boost = f32();
    s.rim_exponent = f32();
    s.lightwarp = opt();
    s.detail_blend = byte();
    s.detail_scale = f32();
    s.detail_factor = f32();
    s.seamless_scale = f32();
    s.halflambert = coin();
    s.lightmapped = coin();
    if (coin()) s.anim = anim();
    s.envmap_scale = f32();
    s.lightmap_scale = f32();
    return s;
  }

  Material material() {
    Material m;
    m.name = text();
    m.texture = num();
    m.kind = kind();
    m.pbr = MaterialPbr{static_cast<uint16_t>(coin() ? 0 : u32()), f32(), v3(), opt()};
    m.maps = maps();
    for (float& f : m.factors) f = f32();
    if (coin()) m.shading = shading();
    if (coin()) m.water = MaterialWater{v3(), f32(), f32(), v3(), v3(), f32(), f32(), v2(), v2()};
    if (coin()) m.falloff = MaterialFalloff{v3(), v3(), f32(), f32()};
    if (coin()) m.mask = MaterialMask{coin(), static_cast<uint8_t>(below(3)), coin(), f32(), f32()};
    return m;
  }

  Vertex vertex() {
    Vertex v;
    v.pos = v3();
    v.normal = v3();
    v.uv = v2();
    v.lm_uv = v2();
    for (auto& c : v.color) c = byte();
    // Keeps the low 16 bits, so negative values turn up as well: 0xffff becomes -1.
    for (auto& t : v.tangent) t = static_cast<int16_t>(u32());
    return v;
  }

  Batch batch() {
    Batch b;
    b.material = num();
    b.first_index = num();
    b.index_count = num();
    for (tesk::Vec3* c : {&b.bounds.lo, &b.bounds.hi}) *c = {f32(), f32(), f32()};
    b.breakable = opt();
    b.door = opt();
    b.fog = opt();
    b.gametypes = opt();
    b.variants = opt();
    b.variants_not = opt();
    return b;
  }

  // Indices, batch ranges and material numbers are drawn without looking at the list sizes, so
  // they may point past the end. The result suits encoding and copying, not code that follows the
  // references.
  Geometry geometry() {
    Geometry g;
    for (uint32_t i = below(5); i; --i) g.materials.push_back(material());
    for (uint32_t i = below(20); i; --i) g.vertices.push_back(vertex());
    for (uint32_t i = below(30); i; --i) g.indices.push_back(num());
    for (uint32_t i = below(5); i; --i) g.batches.push_back(batch());
    return g;
  }

  BakedHull hull() {
    BakedHull h;
    for (uint32_t i = below(6); i; --i) h.points.push_back(v3());
    for (uint32_t i = below(8); i; --i) h.loops.push_back(static_cast<uint16_t>(u32()));
    for (uint32_t i = below(3); i; --i) h.sizes.push_back(static_cast<uint16_t>(u32()));
    return h;
  }

  BakedProps props() {
    BakedProps p;
    for (uint32_t i = below(4); i; --i) {
      BakedPropModel m;
      m.name = text();
      for (uint32_t j = below(4); j; --j) m.meshes.push_back({num(), num(), num()});
      m.lo = v3();
      m.hi = v3();
      for (uint32_t j = below(3); j; --j) m.hulls.push_back(hull());
      m.mass = f32();
      m.surface = byte();
      for (uint32_t j = below(3); j; --j) m.lods.push_back({num(), num(), f32()});
      p.models.push_back(std::move(m));
    }
    for (uint32_t i = below(10); i; --i) p.vertices.push_back(vertex());
    for (uint32_t i = below(12); i; --i) p.indices.push_back(num());
    for (uint32_t i = below(6); i; --i) {
      BakedProp x;
      x.model = num();
      x.pos = v3();
      x.rot = {f32(), f32(), f32(), f32()};
      x.motion = static_cast<PropMotion>(below(2));
      x.solidity = static_cast<PropSolidity>(below(3));
      x.entity = opt();
      x.scale = v3();
      x.variants = opt();
      x.variants_not = opt();
      p.props.push_back(x);
    }
    return p;
  }

  MapMeta meta() {
    MapMeta m;
    m.title = text();
    m.version = num();
    m.author = text();
    m.description = text(40);
    // Half are 0; the others use all 64 bits, so a copy through 32 bits would show.
    m.created_unix = coin() ? 0 : rng_();
    m.generator = text();
    m.kind = static_cast<MapKind>(below(20));
    if (coin()) m.origin = Origin{text(), coin() ? 0 : rng_(), static_cast<MapKind>(below(20))};
    for (uint32_t i = below(5); i; --i) m.tags.emplace_back(text(), text());
    return m;
  }

  // Valid variants: distinct non-empty names, groups in range, defaults of their own.
  Variants variants() {
    Variants v;
    uint32_t ng = below(4);
    // Defaults stay unset here, since they are variant indices and no variant exists yet; the last
    // loop fills them in.
    for (uint32_t j = 0; j < ng; ++j) v.groups.push_back({text(), text(), std::nullopt});
    uint32_t nv = below(MAX_VARIANTS + 1);
    for (uint32_t i = 0; i < nv; ++i) {
      Variant x;
      x.name = "v" + std::to_string(i) + text(8);
      x.label = text();
      // ng is tested first because below(0) returns 0, which would name a group that does not
      // exist.
      if (ng && coin()) x.group = below(ng);
      x.lighting = coin();
      for (uint32_t k = below(3); k; --k) x.modes.push_back(text());
      v.variants.push_back(std::move(x));
    }
    for (uint32_t i = 0; i < nv; ++i) {
      const auto& g = v.variants[i].group;
      // A group only takes a default from its own members, and a later one replaces an earlier
      // one: if variants 1 and 4 of group 0 both win the toss, the default ends as 4.
      if (g && coin()) v.groups[*g].default_variant = i;
    }
    return v;
  }

 private:
  std::mt19937_64 rng_;
  bool nans_;
};

}  // namespace tesk::testing
