/*
 * Pins down how materials are stored in the geometry section and how they compare in memory. Most
 * codec tests either encode Material values and decode them again, or build tables by hand with
 * the generated builders to reach states such as missing fields and out-of-range codes. Hand-built
 * tables go through finish, read_one and error_of, which end in the same section decoder as real
 * data. The remaining tests cover ordering, hashing, equality and debug text without a buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/error.h"
#include "geometry/geometry.h"
#include "geometry/material.h"
#include "geometry_generated.h"
#include "hex.h"
#include "random.h"

namespace tesk {
namespace {

namespace g = fb::geometry;

// Puts the material into a one-element vector under a geometry root. The offset must come from
// this same builder, because offsets mean nothing in another buffer. The bytes are copied out
// since the builder owns its memory and the callers' builders are locals.
std::vector<uint8_t> finish(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<g::Material> m) {
  auto mv = fbb.CreateVector(std::vector<flatbuffers::Offset<g::Material>>{m});
  fbb.Finish(g::CreateGeometryRoot(fbb, mv));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// One material table built by `make`, read back through the section decoder.
Material read_one(const std::function<flatbuffers::Offset<g::Material>(flatbuffers::FlatBufferBuilder&)>& make) {
  flatbuffers::FlatBufferBuilder fbb;
  auto bytes = finish(fbb, make(fbb));
  auto geo = codec::geometry_decode(bytes);
  EXPECT_EQ(geo.materials.size(), 1u);
  // The size check above does not stop the function, so at() is what turns an empty list into an
  // exception instead of a read past the end.
  return geo.materials.at(0);
}

// Turns the outcome of a decode into a string, so tables of cases can list success and failure
// alike. An exception of another type passes through and fails the test.
std::string error_of(const std::function<flatbuffers::Offset<g::Material>(flatbuffers::FlatBufferBuilder&)>& make) {
  try {
    read_one(make);
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

// Pointer and count 1 present the single material as a list; the other three inputs of the section
// stay empty.
std::vector<uint8_t> encode_one(const Material& m) { return codec::geometry_encode({&m, 1}, {}, {}, {}); }

// Encoding, decoding and encoding again must give the same bytes. This form of the check also
// works for materials holding NaNs, which == would report as different.
TEST(Material, RandomRoundTripsAreBitExact) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    testing::Gen gen(seed);
    std::vector<Material> ms;
    for (int i = 0; i < 4; ++i) ms.push_back(gen.material());
    auto bytes = codec::geometry_encode(ms, {}, {}, {});
    auto back = codec::geometry_decode(bytes);
    ASSERT_EQ(back.materials.size(), ms.size());
    // Every value away from its read default is stored, so equal bytes mean equal bits.
    ASSERT_EQ(codec::geometry_encode(back.materials, {}, {}, {}), bytes) << "seed " << seed;
  }
  // With NaNs switched off, == can compare the decoded material directly. That also catches a
  // field that the writer and reader both drop, which equal bytes would not reveal.
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    testing::Gen gen(seed, /*nans=*/false);
    Material m = gen.material();
    ASSERT_EQ(codec::geometry_decode(encode_one(m)).materials.at(0), m) << "seed " << seed;
  }
}

// Two levels of absence are checked: a material table with no fields, and a material whose
// sub-tables exist but have no fields. The first must leave the optional parts empty, the second
// must fill them.
TEST(Material, EmptyTablesReadAsTheirDefaults) {
  Material m = read_one([](auto& fbb) { return g::MaterialBuilder(fbb).Finish(); });
  EXPECT_EQ(m, Material{});
  EXPECT_EQ(m.name, "");
  EXPECT_EQ(m.kind.sort, 3);
  EXPECT_EQ(m.kind.blend, BlendMode::Opaque);
  EXPECT_TRUE(m.kind.depth_write);
  EXPECT_FALSE(m.kind.alpha_test);
  EXPECT_EQ(m.factors, (MaterialFactors{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0}));
  EXPECT_FALSE(m.shading || m.water || m.falloff || m.mask || m.pbr.glow);

  // Present but empty sub-tables give present parts with the read defaults.
  Material p = read_one([](auto& fbb) {
    // FlatBuffers allows one open table at a time, so the animation is finished before the shading
    // builder starts, and the sub-tables before the material that refers to them.
    auto anim = g::MaterialAnimBuilder(fbb).Finish();
    g::MaterialShadingBuilder sb(fbb);
    sb.add_anim(anim);
    auto shading = sb.Finish();
    auto water = g::MaterialWaterBuilder(fbb).Finish();
    auto falloff = g::MaterialFalloffBuilder(fbb).Finish();
    auto mask = g::MaterialMaskBuilder(fbb).Finish();
    auto pbr = g::MaterialPbrBuilder(fbb).Finish();
    auto maps = g::MaterialMapsBuilder(fbb).Finish();
    return g::CreateMaterial(fbb, 0, 0, nullptr, pbr, maps, nullptr, shading, water, falloff, mask);
  });
  ASSERT_TRUE(p.shading && p.water && p.falloff && p.mask);
  MaterialShading want_shading;
  // The buffer holds an animation table, so the decoded shading must have an animation even though
  // nothing is stored in it. Without this line the expected value would say there is none.
  want_shading.anim = MaterialAnim{};
  EXPECT_EQ(*p.shading, want_shading);
  EXPECT_EQ(p.shading->phong_boost, 1.0f);
  EXPECT_EQ(p.shading->rim_exponent, 4.0f);
  EXPECT_TRUE(p.shading->lightmapped);
  EXPECT_EQ(*p.water, MaterialWater{});
  EXPECT_EQ(*p.falloff, MaterialFalloff{});
  EXPECT_EQ(*p.mask, (MaterialMask{true, 0, false, 1.0f, 1.0f}));
  EXPECT_EQ(p.pbr, MaterialPbr{});
  EXPECT_EQ(p.maps, MaterialMaps{});
}

// Several inputs break more than one rule, so the expected text also fixes which check runs first:
// blend, alpha test, environment mask, then mask height.
TEST(Material, RangeChecksAndTheirOrder) {
  // The returned closure captures by copy because it runs after this call has ended. The kind
  // struct may be a local, as FlatBuffers copies structs into the table.
  auto kind = [](uint8_t blend, uint8_t alpha) {
    return [=](flatbuffers::FlatBufferBuilder& fbb) {
      g::MaterialKind k(3, blend, 1, alpha, 0, 0, 0, 0, 0);
      return g::CreateMaterial(fbb, 0, 0, &k);
    };
  };
  // Can violate three rules in one material. The cast lets codes outside the enum reach the
  // decoder, and a height of nullopt leaves the mask table out.
  auto shading_mask = [](uint8_t env, std::optional<uint8_t> height, uint8_t blend = 0) {
    return [=](flatbuffers::FlatBufferBuilder& fbb) {
      auto s = g::CreateMaterialShading(fbb, 0, 1, nullptr, 0, nullptr, static_cast<g::EnvMask>(env));
      flatbuffers::Offset<g::MaterialMask> m = 0;
      if (height) m = g::CreateMaterialMask(fbb, true, *height);
      g::MaterialKind k(3, blend, 1, 0, 0, 0, 0, 0, 0);
      return g::CreateMaterial(fbb, 0, 0, &k, 0, 0, nullptr, s, 0, 0, m);
    };
  };
  struct Case {
    std::function<flatbuffers::Offset<g::Material>(flatbuffers::FlatBufferBuilder&)> make;
    std::string error;
  } cases[] = {
      {kind(3, 3), "no error"},
      {kind(4, 0), "unknown blend mode 4"},
      {kind(255, 0), "unknown blend mode 255"},
      {kind(4, 9), "unknown blend mode 4"},  // blend is tested before the alpha test
      {kind(0, 4), "unknown alpha test 4"},
      {shading_mask(4, 2), "no error"},
      {shading_mask(5, 2), "unknown environment mask 5"},
      {shading_mask(0, 3), "mask height 3"},
      {shading_mask(9, 7), "unknown environment mask 9"},  // shading before mask
      {shading_mask(9, 7, 4), "unknown blend mode 4"},     // kind before everything
  };
  // For example, shading_mask(9, 7, 4) has a bad environment mask, height and blend mode, and must
  // report blend mode 4. With blend left at 0, the same 9 and 7 must report the environment mask.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.make), c.error);

  // The highest accepted codes must also land on the right enumerators: 3 is Multiply for blend, 3
  // is Ge128 for the alpha test, and 4 is Reserved for the environment mask.
  Material ok = read_one(kind(3, 3));
  EXPECT_EQ(ok.kind.blend, BlendMode::Multiply);
  EXPECT_EQ(ok.kind.alpha_test, AlphaFunc::Ge128);
  EXPECT_EQ(read_one(shading_mask(4, 2)).shading->envmap_mask, EnvMask::Reserved);
}

// The bad material comes second, so the decoder has already read a good one when it meets blend
// code 7. It must throw for the whole section and not return the part read so far.
TEST(Material, AFailingMaterialFailsTheSectionAfterGoodOnes) {
  flatbuffers::FlatBufferBuilder fbb;
  Material good;
  auto a = codec::material_out(fbb, good);
  g::MaterialKind k(3, 7, 1, 0, 0, 0, 0, 0, 0);
  auto b = g::CreateMaterial(fbb, 0, 0, &k);
  auto mv = fbb.CreateVector(std::vector<flatbuffers::Offset<g::Material>>{a, b});
  fbb.Finish(g::CreateGeometryRoot(fbb, mv));
  std::vector<uint8_t> bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  // The inner handler checks the message and rethrows, so EXPECT_THROW still sees the Error.
  // Without the rethrow the statement would end normally and the test would fail.
  EXPECT_THROW(
      try { codec::geometry_decode(bytes); } catch (const Error& e) {
        EXPECT_EQ(e.message(), "unknown blend mode 7");
        throw;
      },
      Error);
}

// In contrast to the range-checked codes, these values must pass through unchanged, whatever
// number they hold. Examples are tcmod kind 200, deform kind 99 and detail blend 255.
TEST(Material, UncheckedCodesAreCarried) {
  Material m;
  m.pbr.parms = 0xFE00;
  MaterialShading& s = m.shading.emplace();
  s.detail_blend = 255;
  MaterialAnim& a = s.anim.emplace();
  a.tcmods.push_back({7, 1, 2, 3, 4, Wave{9, 0, 0, 0, 0}});
  a.tcmods.push_back({200, 0, 0, 0, 0, std::nullopt});
  a.deform = Deform{99, 0, Wave{99, 1, 2, 3, 4}, {}, {}};
  // Map number 0 is a real value and must not come back as an absent map.
  m.maps.paint = 0;
  EXPECT_EQ(codec::geometry_decode(encode_one(m)).materials.at(0), m);
}

// Looks at the vtables, because the accessors return the default for a missing field and would
// hide whether it was stored. Lightmapped, for instance, is true by default and so is not written,
// yet still reads as true.
TEST(Material, WhatTheWriterLeavesOut) {
  Material m;
  MaterialShading& s = m.shading.emplace();
  s.anim.emplace();
  m.mask.emplace();
  auto bytes = encode_one(m);
  const auto* t = flatbuffers::GetRoot<g::GeometryRoot>(bytes.data())->materials()->Get(0);
  EXPECT_FALSE(testing::has(t, g::Material::VT_TEXTURE));
  EXPECT_TRUE(testing::has(t, g::Material::VT_NAME));
  EXPECT_TRUE(testing::has(t, g::Material::VT_KIND));
  EXPECT_TRUE(testing::has(t, g::Material::VT_FACTORS));
  EXPECT_FALSE(testing::has(t, g::Material::VT_WATER));
  EXPECT_FALSE(testing::has(t->mask(), g::MaterialMask::VT_VERTEX));
  EXPECT_FALSE(testing::has(t->shading(), g::MaterialShading::VT_LIGHTMAPPED));
  EXPECT_FALSE(testing::has(t->shading(), g::MaterialShading::VT_RIM_EXPONENT));
  EXPECT_TRUE(testing::has(t->shading(), g::MaterialShading::VT_PHONG_FRESNEL));
  // An animation without tcmods or frames still carries both vectors, empty.
  EXPECT_EQ(t->shading()->anim()->tcmods()->size(), 0u);
  EXPECT_EQ(t->shading()->anim()->frames()->size(), 0u);
  // The pbr table holds only its colour; maps holds nothing.
  EXPECT_TRUE(testing::has(t->pbr(), g::MaterialPbr::VT_LIGHT_COLOR));
  EXPECT_FALSE(testing::has(t->pbr(), g::MaterialPbr::VT_PARMS));
  EXPECT_FALSE(testing::has(t->maps(), g::MaterialMaps::VT_NORMAL));

  m.shading->anim.reset();
  bytes = encode_one(m);
  // The assignment above may have replaced the memory that t pointed into, so the table is looked
  // up again.
  t = flatbuffers::GetRoot<g::GeometryRoot>(bytes.data())->materials()->Get(0);
  EXPECT_FALSE(testing::has(t->shading(), g::MaterialShading::VT_ANIM));
}

// Fixes the exact layout. A change in creation order or in which fields are stored would survive a
// round trip but shows up here. Numbers are little-endian, so 1.0f prints as 0000803f, and the
// name ends the buffer as length 1 followed by 6d.
TEST(Material, GoldenBytesOfADefaultMaterial) {
  Material m;
  m.name = "m";
  // Root table and its four vectors; the Material table (vtable of six slots: name,
  // kind at +11 with its 9 bytes, pbr, maps, the 48 factor bytes); then, created before
  // it and so behind it, the maps table with no fields, the pbr table with only its
  // colour, and the name string.
  EXPECT_EQ(testing::hex(encode_one(m)),
            "10000000 0c001400 04000800 0c001000 0c000000 1c000000 14000000 0c000000 "
            "04000000 00000000 00000000 00000000 01000000 14000000 10004c00 04000000 "
            "0b001400 18001c00 10000000 6c000000 00000003 00010000 00000000 4c000000 "
            "38000000 0000803f 0000803f 0000803f 0000803f 0000803f 00000000 0000803f "
            "0000803f 0000803f 0000803f 0000803f 00000000 04000600 04000000 00000a00 "
            "10000000 00000400 0a000000 00000000 00000000 00000000 01000000 6d000000");
}

// The cases spell out the precedence. An additive kind without depth writes goes last, even with
// sort 0 against 255. Otherwise sort decides, then the blend code, then depth writers before the
// rest, then the alpha test and the flags. Flag cases set a different flag on each side, so the
// one on hi must be the more significant.
TEST(MaterialKind, Order) {
  auto k = [](uint8_t sort, BlendMode blend, bool depth) {
    MaterialKind x;
    x.sort = sort;
    x.blend = blend;
    x.depth_write = depth;
    return x;
  };
  // Takes the kind by value, so each case changes its own copy and base stays as it is.
  auto with = [](MaterialKind x, auto f) {
    f(x);
    return x;
  };
  MaterialKind base = k(5, BlendMode::Opaque, true);
  struct Case {
    const char* what;
    MaterialKind lo, hi;  // lo sorts strictly before hi
  } cases[] = {
      {"blended without depth last", k(255, BlendMode::Opaque, true), k(0, BlendMode::Additive, false)},
      {"alpha with depth sorts by sort", k(1, BlendMode::Alpha, true), k(2, BlendMode::Opaque, true)},
      {"same sort: blend code", k(5, BlendMode::Opaque, true), k(5, BlendMode::Alpha, true)},
      {"opaque without depth is not last", k(5, BlendMode::Opaque, false), k(6, BlendMode::Opaque, true)},
      {"depth writers first", k(5, BlendMode::Opaque, true), k(5, BlendMode::Opaque, false)},
      {"sort before blend", k(4, BlendMode::Multiply, true), k(5, BlendMode::Opaque, true)},
      {"no alpha test first", base, with(base, [](auto& x) { x.alpha_test = AlphaFunc::Gt0; })},
      {"Lt128 before Ge128", with(base, [](auto& x) { x.alpha_test = AlphaFunc::Lt128; }),
       with(base, [](auto& x) { x.alpha_test = AlphaFunc::Ge128; })},
      {"sky false first", base, with(base, [](auto& x) { x.sky = true; })},
      {"no_mips decides over sky", with(base, [](auto& x) { x.sky = true; }),
       with(base, [](auto& x) { x.no_mips = true; })},
      {"two_sided over polygon_offset", with(base, [](auto& x) { x.polygon_offset = true; }),
       with(base, [](auto& x) { x.two_sided = true; })},
      {"env_map over no_mips", with(base, [](auto& x) { x.no_mips = true; }),
       with(base, [](auto& x) { x.env_map = true; })},
  };
  // Both directions are tested, since a comparison that is right one way round could still call
  // the swapped pair less or equal.
  for (const auto& c : cases) {
    EXPECT_TRUE(c.lo.cmp(c.hi) < 0) << c.what;
    EXPECT_TRUE(c.hi.cmp(c.lo) > 0) << c.what;
    EXPECT_TRUE(c.lo < c.hi) << c.what;
    EXPECT_FALSE(c.lo == c.hi) << c.what;
  }
}

TEST(MaterialKind, OrderHashAndEqualityAgree) {
  // Over many random pairs (few distinct values, so equal pairs are common): cmp is 0
  // exactly when ==, the order is antisymmetric, and equal kinds hash equally.
  testing::Gen gen(7);
  std::vector<MaterialKind> ks;
  for (int i = 0; i < 300; ++i) {
    MaterialKind x = gen.kind();
    // Leaves two possible sort values, 0 and 1, which makes equal pairs among the random kinds far
    // more likely.
    x.sort %= 2;
    ks.push_back(x);
  }
  size_t equal = 0;
  for (const auto& a : ks) {
    for (const auto& b : ks) {
      bool eq = a == b;
      equal += eq;
      ASSERT_EQ(a.cmp(b) == 0, eq);
      ASSERT_EQ(a.cmp(b) < 0, b.cmp(a) > 0);
      if (eq) {
        ASSERT_EQ(std::hash<MaterialKind>{}(a), std::hash<MaterialKind>{}(b));
      }
    }
  }
  // Each of the 300 kinds equals itself, which already gives 300 matches. Needing more proves that
  // some equal pair came from two separate draws, so the hash check was not limited to an object
  // against itself.
  EXPECT_GT(equal, ks.size());
  // Sorting uses operator< while the check below uses cmp, so the two must describe the same
  // order.
  std::sort(ks.begin(), ks.end());
  EXPECT_TRUE(std::is_sorted(ks.begin(), ks.end(), [](auto& a, auto& b) { return a.cmp(b) < 0; }));
}

TEST(MaterialKind, DebugText) {
  MaterialKind k;
  EXPECT_EQ(k.debug(),
            "MaterialKind { sort: 3, blend: Opaque, depth_write: true, alpha_test: None, two_sided: false, "
            "polygon_offset: false, env_map: false, no_mips: false, sky: false }");
  k.alpha_test = AlphaFunc::Lt128;
  k.blend = BlendMode::Additive;
  EXPECT_NE(k.debug().find("blend: Additive, depth_write: true, alpha_test: Some(Lt128)"), std::string::npos);
}

// An absent value and a stored zero are different identities, for map numbers as well as for the
// alpha test. The comparisons are evaluated while the table is built, and the first row also folds
// hash equality into its result.
TEST(MaterialIdentity, EqualityAndHashTable) {
  MaterialMaps none, zero, one;
  zero.normal = 0;
  one.normal = 1;
  MaterialMaps orm0;
  orm0.orm = 0;
  MaterialKind ka, kb;
  kb.alpha_test = AlphaFunc::Gt0;
  MaterialKind kc = kb;
  kc.alpha_test = AlphaFunc::Lt128;

  auto hm = [](const MaterialMaps& m) { return std::hash<MaterialMaps>{}(m); };
  auto hk = [](const MaterialKind& m) { return std::hash<MaterialKind>{}(m); };
  struct Case {
    const char* what;
    bool equal;
    bool same_hash_required;  // only checked when equal
    bool got;
  } cases[] = {
      {"maps: all absent", true, true, none == MaterialMaps{} && hm(none) == hm(MaterialMaps{})},
      {"maps: absent vs 0", false, false, none == zero},
      {"maps: 0 vs 1", false, false, zero == one},
      {"maps: same number other slot", false, false, zero == orm0},
      {"kind: none vs Gt0", false, false, ka == kb},
      {"kind: Gt0 vs Lt128", false, false, kb == kc},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.equal) << c.what;
  // Distinct values should not collide in these few cases (not required, but a hash
  // that ignored presence would fail here).
  EXPECT_NE(hm(none), hm(zero));
  // Both sides hold the single number 0, in different slots, so a hash that ignored the slot would
  // collide here.
  EXPECT_NE(hm(zero), hm(orm0));
  EXPECT_NE(hk(ka), hk(kb));
  EXPECT_NE(hk(kb), hk(kc));
}

// Equality follows float rules and not bits: -0 equals 0, and NaN equals nothing.
TEST(MaterialIdentity, FloatsCompareByValue) {
  MaterialShading a, b;
  a.phong_boost = -0.0f;
  b.phong_boost = 0.0f;
  EXPECT_EQ(a, b);
  a.rim_boost = b.rim_boost = NAN;
  EXPECT_NE(a, b);
  EXPECT_FALSE(a == a);  // a NaN shading equals nothing, itself included

  MaterialShading w;
  w.anim = MaterialAnim{};
  w.anim->deform = Deform{};
  // The NaN sits deep inside, in the wave of the deform of the animation, and must still make the
  // outer shading unequal to itself.
  w.anim->deform->wave = Wave{0, NAN, 0, 0, 0};
  EXPECT_FALSE(w == w);

  MaterialAnim x, y;
  TcMod t0, t1;
  t1.kind = 1;
  // The same two tcmods in another order make a different animation, as does a deform that is
  // present but holds only defaults.
  x.tcmods = {t0, t1};
  y.tcmods = {t1, t0};
  EXPECT_NE(x, y);
  y.tcmods = x.tcmods;
  EXPECT_EQ(x, y);
  y.deform = Deform{};
  EXPECT_NE(x, y);
}

// Only the amplitude is nonzero. The base and func looked at here are missing from the table, and
// reading it must still give back the whole wave, zeros included.
TEST(Wave, OutLeavesZerosOutAndInCarriesFunc) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(codec::wave_out(fbb, Wave{0, 0, 2, 0, 0}));
  const auto* t = flatbuffers::GetRoot<g::Wave>(fbb.GetBufferPointer());
  EXPECT_FALSE(testing::has(t, g::Wave::VT_FUNC));
  EXPECT_FALSE(testing::has(t, g::Wave::VT_BASE));
  EXPECT_TRUE(testing::has(t, g::Wave::VT_AMP));
  EXPECT_EQ(codec::wave_in(*t), (Wave{0, 0, 2, 0, 0}));
}

}  // namespace
}  // namespace tesk
