/*
 * Tests the lighting section codec by encoding file::Lighting records, decoding them and comparing
 * the result, and by pinning exact bytes for a few small records. The full_* builders at the top
 * supply a record with its optional parts filled in, which the round-trip tests use whole or strip
 * down. Other tests look into the encoded FlatBuffer through root_of and field_present, to see
 * which slots were written and not just what reads back. The with_* helpers build buffers by hand
 * with the generated builders, because the model types cannot express the malformed input that
 * RefusedInputs feeds to lighting_decode. The tests share no mutable state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/error.h"
#include "codec/image_table.h"
#include "lighting/lighting.h"
#include "lighting/test_util.h"
#include "lighting_generated.h"

namespace tesk {
namespace {

using codec::lighting_decode;
using codec::lighting_encode;
using flatbuffers::FlatBufferBuilder;
using test::field_present;
using test::hex;
using test::image;
using test::thrown;

// Compares unequal to itself, so tests that use it check with std::isnan or memcmp, not with
// EXPECT_EQ.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Returns a view into the given vector without verifying it. The vector must outlive the reference
// and must hold a finished buffer, so callers keep the encoder's result in a named local first.
const fb::Lighting& root_of(const std::vector<uint8_t>& bytes) {
  return *flatbuffers::GetRoot<fb::Lighting>(bytes.data());
}

// Gives nearly every field its own value, so that two swapped slots would show up as a mismatch in
// the round trip. The lut of 0 is deliberate: lut is optional, and a stored 0 must come back as
// present and not as absent.
PostProcess full_post() {
  PostProcess p;
  p.tonemap = 200;
  p.exposure = 0.5f;
  p.exposure_min = 0.0f;
  p.exposure_max = 8.0f;
  p.exposure_rate = 2.0f;
  p.exposure_compensation = -1.0f;
  p.bloom_scale = 0.25f;
  p.bloom_threshold = 0.9f;
  p.bloom_exponent = 2.0f;
  p.film_contrast = 1.1f;
  p.film_brightness = 0.1f;
  p.film_desaturation = 0.2f;
  p.light_tint = {1, 0.9f, 0.8f};
  p.dark_tint = {0.1f, 0.2f, 0.3f};
  p.gamma = 2.4f;
  p.lut = 0;
  p.film_slope = 0.88f;
  p.film_toe = 0.55f;
  p.film_shoulder = 0.26f;
  p.film_black_clip = 0.01f;
  p.film_white_clip = 0.04f;
  p.vignette = 0.3f;
  p.mid_tint = {0.5f, 0.6f, 0.7f};
  p.mid_start = 0.2f;
  p.mid_end = 0.8f;
  p.dark_feather = 0.05f;
  p.light_feather = 0.06f;
  p.contrast = {2, 2, 2};
  p.saturation = {0, 0, 0};
  p.color_temp = {6500, 1, 1};
  p.bleach = {0.1f, 0.1f, 0.1f};
  p.curve_shoulder = 0.15f;
  p.curve_linear = 0.5f;
  p.curve_linear_angle = 0.1f;
  p.curve_toe = 0.2f;
  p.curve_toe_numerator = 0.02f;
  p.curve_toe_denominator = 0.3f;
  return p;
}

// Mixes ordinary values with zeros and with the last codes of two enums. In an optional field a
// zero must stay distinct from an absent value, so a codec that skipped zeros there would fail the
// round trip. A plain scalar such as light_scale may be left out at zero, because the reader fills
// in the same zero.
LightingProfile full_profile() {
  LightingProfile p;
  p.name = "night";
  p.lightmap = 0;
  p.sky = 3;
  p.lightmap_scale = {2, 3, 4};
  p.ambient = {0.1f, 0.2f, 0.3f};
  p.sun = Sun{{0, -1, 0}, {1, 0.9f, 0.8f}, 3.5f};
  p.light_scale = 0.0f;
  p.fog_color = {0, 0, 0};
  p.fog_density = 0.0f;
  std::array<Float3, 9> sh;
  // Makes all 27 floats distinct, for example {2, 2.25, 2.5} for i = 2, so a wrong order of
  // components or of coefficients cannot pass unnoticed.
  for (size_t i = 0; i < 9; ++i) sh[i] = {float(i), float(i) + 0.25f, float(i) + 0.5f};
  p.sky_ambient = sh;
  p.post = full_post();
  p.fog_start = 0.0f;
  p.fog_end = 4096.0f;
  p.fog_max = 0.9f;
  p.fog_mode = FogMode::None;
  p.fog_height_falloff = 0.01f;
  p.sun_units = SunUnits::T5;
  p.sun_shadow_channel = 0;
  p.sun_baked = true;
  p.fog_height_bottom = -128.0f;
  p.fog_height_top = 512.0f;
  p.variants = 0;
  return p;
}

// Fills in both optional parts, the faces and the sun visibility, and gives the images different
// fill values so that swapped images compare unequal. The gain of 0 matters too: the writer's
// default is 1.0, so this zero has to be stored, or it would read back as 1.
BakedLightGrid full_grid() {
  BakedLightGrid g;
  g.ambient = image(2, 1, 1);
  g.directional = image(2, 1, 2);
  g.direction = image(2, 1, 3);
  g.faces = std::array<BakedImage, 6>{image(1, 1, 10), image(1, 1, 11), image(1, 1, 12),
                                      image(1, 1, 13), image(1, 1, 14), image(1, 1, 15)};
  g.sun_visibility = image(2, 1, 4);
  g.origin = {-64, 0, 64};
  g.step = {32, 32, 48};
  g.dims = {2, 1, 1};
  g.gain = 0.0f;
  g.kind = GridKind::AmbientCube;
  g.encoding = LightmapEncoding::Gamma8;
  return g;
}

// Collects the edge cases of a valid section: repeated profiles, lights made mostly of zeros, and
// the shape, falloff and parallax alternatives. DefaultProfile sits between two full profiles, so
// list order is checked as well.
file::Lighting full_lighting() {
  file::Lighting l;
  l.profiles = {full_profile(), LightingProfile::default_profile(), full_profile()};
  l.lights = {BakedLight{{1, 2, 3}, {0, 0, 1}, {1, 1, 1}, 100, 256, 16, 7},
              BakedLight{{-1, -2, -3}, {0, 1, 0}, {0.5f, 0.5f, 0}, 0, 0, 0, 0}};
  l.light_grid = full_grid();
  l.sky_vis = BakedSkyVis{image(4, 2, 9), {0, 0, 0}, 64.0f, {2, 2, 2}};
  ReflectionProbe plain{{1, 2, 3}, {{-8, -8, -8}, {8, 8, 8}}, std::nullopt, 7, -2, 16, 1.5f};
  ReflectionProbe boxed = plain;
  // A box of zeros and, below, a sphere of radius 0 are still present shapes. The reader has to
  // tell them from the plain probe's nullopt by the union type, since their contents are all
  // defaults.
  boxed.parallax = ProbeParallax{ProbeParallax::Box{{0, 0, 0}, {0, 0, 0}}};
  ReflectionProbe sphere = plain;
  sphere.parallax = ProbeParallax{ProbeParallax::Sphere{0.0f}};
  sphere.cubemap = 0;
  sphere.priority = 0;
  sphere.fade = 0;
  sphere.intensity = 0;
  l.probes = {plain, boxed, sphere};
  // Leaves the shadow channel and both variant fields at nullopt. The spot copy below sets the
  // shadow channel and variants to 0, so the list holds both the absent and the stored-zero form
  // of these optionals.
  PunctualLight point{{1, 2, 3}, {1, 0.5f, 0.25f}, 300, 512, {}, false, std::nullopt, {},
                      std::nullopt, std::nullopt};
  PunctualLight spot = point;
  spot.shape.value = LightShape::Spot{{0, 0, -1}, 0.0f, 0.0f};
  spot.falloff.value = Falloff::SourceQuadratic{0, 1, 0.5f, 80, 200};
  spot.baked = true;
  spot.shadow_channel = 0;
  spot.variants = 0;
  spot.variants_not = 5;
  PunctualLight iw3 = point;
  iw3.shape.value = LightShape::Spot{{1, 0, 0}, 0.9f, 0.7f};
  iw3.falloff.value = Falloff::Iw3{600};
  iw3.shadow_channel = 3;
  l.punctual_lights = {point, spot, iw3};
  // The first two volumes mirror each other in their last two optionals, one holding {0, absent}
  // and the other {absent, 0}. Mixing up the two fields, or reading 0 as absent, breaks equality.
  l.fog_volumes = {FogVolume{{{0, 0, 0}, {64, 64, 64}}, {0.5f, 0.5f, 0.6f}, 128, 0, std::nullopt},
                   FogVolume{{{1, 1, 1}, {2, 2, 2}}, {0, 0, 0}, 0, std::nullopt, 0},
                   FogVolume{}};
  // The empty style in second place must keep its position, because dropping it would shift the
  // strings after it.
  l.light_styles = {"m", "", "mmnmmommommnonmmonqnmmo", "abcdefghijklmnopqrrqponmlkjihgfedcba"};
  return l;
}

// Checks three things in turn: encoding the same record twice gives the same bytes, decoding
// restores the record, and encoding the decoded record gives those bytes again. The last step
// catches changes that the model's own equality might not see.
TEST(LightingSection, EveryOptionalPresentRoundTrips) {
  file::Lighting l = full_lighting();
  auto bytes = lighting_encode(l);
  EXPECT_EQ(lighting_encode(l), bytes) << "encoding is not deterministic";
  file::Lighting back = lighting_decode(bytes);
  EXPECT_EQ(back, l);
  EXPECT_EQ(lighting_encode(back), bytes);

  // A payload that starts at an odd address reads the same.
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  // The span starts one byte into the vector's storage and has the original length, so the decoder
  // has to cope with a payload that lacks the alignment FlatBuffers normally relies on.
  EXPECT_EQ(lighting_decode(std::span(shifted).subspan(1)), l);
}

TEST(LightingSection, EmptyRecordWritesEveryListAndNoOptionalTables) {
  file::Lighting empty;
  auto bytes = lighting_encode(empty);
  const fb::Lighting& root = root_of(bytes);
  // The six lists are written as zero-length vectors even when empty, while slots 2 and 3, the
  // light grid and the sky visibility, are left out. Encoded bytes are pinned elsewhere, so
  // leaving out empty lists would change them.
  for (int id : {0, 1, 4, 5, 6, 7}) EXPECT_TRUE(field_present(&root, id)) << "root slot " << id;
  for (int id : {2, 3}) EXPECT_FALSE(field_present(&root, id)) << "root slot " << id;
  EXPECT_EQ(lighting_decode(bytes), empty);
}

// Counterpart of the full round trip. It first checks that the values survive, then that the
// encoder really left the slots out, which value equality alone cannot show because a stored
// default reads back the same.
TEST(LightingSection, EveryOptionalAbsentRoundTrips) {
  file::Lighting l;
  LightingProfile bare;
  bare.name = "";
  bare.lightmap_scale = {0, 0, 0};
  bare.light_scale = 0;
  bare.fog_color = {0, 0, 0};
  bare.fog_density = 0;
  PostProcess defaults;  // every scalar at its writer default, optionals absent
  bare.post = defaults;
  l.profiles = {bare, bare};
  BakedLightGrid g = full_grid();
  g.faces.reset();
  g.sun_visibility.reset();
  // Gain, kind and encoding go back to the writer's defaults here, since full_grid sets them to
  // other values that would be written.
  g.gain = 1.0f;
  g.kind = GridKind::AmbientDirectional;
  g.encoding = LightmapEncoding::LinearHdr;
  l.light_grid = g;
  l.probes = {ReflectionProbe{}};
  l.punctual_lights = {PunctualLight{}};
  l.fog_volumes = {FogVolume{}};
  auto bytes = lighting_encode(l);
  EXPECT_EQ(lighting_decode(bytes), l);

  const fb::Lighting& root = root_of(bytes);
  // The default post record holds only its seven Vec3 slots.
  const fb::Post* post = root.profiles()->Get(0)->post();
  ASSERT_NE(post, nullptr);
  for (int id = 0; id <= 36; ++id) {
    // Selects slots 12, 13, 22 and 27 to 30, seven in total. FlatBuffers structs have no default
    // value to compare against, so they are written whenever they are added, whereas a scalar
    // equal to its default is skipped.
    bool vec3 = id == 12 || id == 13 || id == 22 || (id >= 27 && id <= 30);
    EXPECT_EQ(field_present(post, id), vec3) << "post slot " << id;
  }
  const fb::LightGrid* grid = root.light_grid();
  // Slots 0 to 5 hold the origin, step, dims and three required images. These five are the two
  // optional parts reset above and the three scalars at their defaults.
  for (int id : {6, 7, 8, 9, 10}) EXPECT_FALSE(field_present(grid, id)) << "grid slot " << id;
  const fb::PunctualLight* pl = root.punctual_lights()->Get(0);
  for (int id : {2, 3, 6, 7, 10, 11}) EXPECT_FALSE(field_present(pl, id)) << "light slot " << id;
  // Slots 0 and 1 are structs; 4 and 5, like 8 and 9, are the type and value of a union. Both
  // pairs are written even for a default light, because the decoder refuses a shape type of 0.
  for (int id : {0, 1, 4, 5, 8, 9}) EXPECT_TRUE(field_present(pl, id)) << "light slot " << id;
  const fb::ReflectionProbe* probe = root.probes()->Get(0);
  // Unlike a light's shape, an absent parallax writes neither its type nor its value, so even the
  // union's slots 2 and 3 are missing.
  for (int id = 2; id <= 7; ++id) EXPECT_FALSE(field_present(probe, id)) << "probe slot " << id;
  const fb::FogVolume* fog = root.fog_volumes()->Get(0);
  for (int id : {2, 3, 4}) EXPECT_FALSE(field_present(fog, id)) << "fog slot " << id;
}

TEST(LightingSection, DefaultProfileWritesOnlyItsNamedFields) {
  file::Lighting l;
  l.profiles = {LightingProfile::default_profile()};
  EXPECT_EQ(l.profiles[0].name, "map");
  auto bytes = lighting_encode(l);
  const fb::Profile* p = root_of(bytes).profiles()->Get(0);
  // name, lightmap_scale, ambient, light_scale, fog_color, fog_density.
  for (int id = 0; id <= 21; ++id) {
    bool expected = id == 0 || id == 3 || id == 4 || id == 6 || id == 7 || id == 8;
    EXPECT_EQ(field_present(p, id), expected) << "profile slot " << id;
  }
  // These two values differ from the writer's default of 0, which is why slots 6 and 8 are
  // present. The sparse layout also depends on the scalars in this profile that do equal their
  // defaults.
  EXPECT_EQ(p->light_scale(), 1.0f);
  EXPECT_EQ(p->fog_density(), 0.0035f);
  EXPECT_EQ(lighting_decode(bytes).profiles, l.profiles);

  // Pinned bytes: the level identity hangs on them.
  EXPECT_EQ(hex(bytes),
            "1800000014001c0004000800000000000c00100014001800140000002c00000024000000"
            "1c000000140000000c000000040000000000000000000000000000000000000000000000"
            "010000001c00000000001600340004000000000008001400000020002400300016000000"
            "300000000000803f0000803f0000803f0000000000000000000000000000803fcdcc0c3f"
            "6666263fcdcc4c3f4260653b030000006d617000");
}

// The writer skips a scalar that compares equal to its default. -0.0f == 0.0f holds, so a negative
// zero in a field with default 0 is skipped and reads back as +0. NaN equals nothing, so it is
// stored. The same -0.0 in a field with default 1.0 is unequal and keeps its sign.
TEST(LightingSection, NegativeZeroIsLeftOutAndNaNIsStored) {
  const float neg = -0.0f;
  for (float v : {neg, NaN}) {
    SCOPED_TRACE(v);
    file::Lighting l;
    LightingProfile p;
    p.light_scale = v;
    p.fog_density = v;
    PostProcess post;
    post.bloom_scale = v;
    post.curve_toe_denominator = v;
    post.exposure = v;  // writer default 1.0: -0.0 differs and is kept
    p.post = post;
    l.profiles = {p};
    PunctualLight pl;
    pl.intensity = v;
    pl.radius = v;
    // Sets floats inside union bodies as well, because each body is a table of its own with its
    // own defaults.
    pl.shape.value = LightShape::Spot{{0, 0, 1}, v, v};
    pl.falloff.value = Falloff::SourceQuadratic{v, v, v, v, v};
    PunctualLight iw3;
    iw3.shape.value = LightShape::Point{};
    iw3.falloff.value = Falloff::Iw3{v};
    l.punctual_lights = {pl, iw3};
    ReflectionProbe probe;
    probe.fade = v;
    probe.intensity = v;
    probe.parallax = ProbeParallax{ProbeParallax::Sphere{v}};
    l.probes = {probe};
    FogVolume fog;
    fog.depth = v;
    l.fog_volumes = {fog};
    BakedSkyVis sv{image(1, 1, 0), {0, 0, 0}, v, {1, 1, 1}};
    l.sky_vis = sv;
    BakedLightGrid g = full_grid();
    g.gain = v;  // writer default 1.0: both are kept
    l.light_grid = g;

    // Holds the decoded record, despite its name. The references below point into it, so it has to
    // stay a named local and not a temporary.
    auto bytes = lighting_decode(lighting_encode(l));
    const LightingProfile& bp = bytes.profiles[0];
    const PunctualLight& bl = bytes.punctual_lights[0];
    auto& spot = std::get<LightShape::Spot>(bl.shape.value);
    auto& quad = std::get<Falloff::SourceQuadratic>(bl.falloff.value);
    auto& iw3b = std::get<Falloff::Iw3>(bytes.punctual_lights[1].falloff.value);
    auto& sphere = std::get<ProbeParallax::Sphere>(bytes.probes[0].parallax->value);
    // The order gives the index printed on failure: "field 8", for instance, is quad.c and "field
    // 13" is the Iw3 radius. Append new fields at the end to keep these indexes stable.
    float zero_default[] = {bp.light_scale, bp.fog_density, bp.post->bloom_scale,
                            bp.post->curve_toe_denominator, bl.intensity, bl.radius,
                            spot.inner_cos, spot.outer_cos, quad.c, quad.l, quad.q, quad.fifty,
                            quad.hundred, iw3b.radius, bytes.probes[0].fade,
                            bytes.probes[0].intensity, sphere.radius, bytes.fog_volumes[0].depth,
                            bytes.sky_vis->step};
    for (size_t i = 0; i < std::size(zero_default); ++i) {
      if (std::isnan(v)) {
        EXPECT_TRUE(std::isnan(zero_default[i])) << "field " << i;
      } else {
        EXPECT_EQ(zero_default[i], 0.0f) << "field " << i;
        // The equality above cannot tell -0.0 from +0.0, so the sign bit needs its own check.
        EXPECT_FALSE(std::signbit(zero_default[i])) << "field " << i << " kept its sign";
      }
    }
    // Fields whose writer default is 1.0 keep -0.0 exactly.
    for (float kept : {bp.post->exposure, bytes.light_grid->gain}) {
      if (std::isnan(v)) {
        EXPECT_TRUE(std::isnan(kept));
      } else {
        EXPECT_TRUE(kept == 0.0f && std::signbit(kept));
      }
    }
  }
}

// Compares raw memory, since float equality fails for any NaN and would also miss a changed NaN
// payload.
TEST(LightingSection, AreaLightsTravelBitForBit) {
  BakedLight odd;
  uint32_t pattern[13];
  // Word 0 is 0x7fc00001, a quiet NaN with a payload, and word 1 is 0x80c10102, a tiny negative
  // number. Different bytes in each word also expose swapped fields or bytes.
  for (uint32_t i = 0; i < 13; ++i) pattern[i] = 0x7fc00001u + i * 0x01010101u;  // NaNs and more
  // Relies on BakedLight being exactly 52 bytes, 13 words without padding. A larger struct would
  // read past the pattern here, and a smaller one would make the memcmp below read too far.
  std::memcpy(&odd, pattern, sizeof odd);
  file::Lighting l;
  l.lights = {odd, BakedLight{}};
  auto back = lighting_decode(lighting_encode(l));
  ASSERT_EQ(back.lights.size(), 2u);
  EXPECT_EQ(std::memcmp(&back.lights[0], pattern, sizeof pattern), 0);

  // Pinned bytes of a one-light section.
  file::Lighting one;
  one.lights = {BakedLight{{1, 2, 3}, {0, 0, 1}, {1, 0.5f, 0.25f}, 100, 256, 16, 7}};
  EXPECT_EQ(hex(lighting_encode(one)),
            "1800000014001c0004000800000000000c00100014001800140000006000000024000000"
            "1c000000140000000c000000040000000000000000000000000000000000000001000000"
            "0000803f000000400000404000000000000000000000803f0000803f0000003f0000803e"
            "0000c84200008043000080410700000000000000");
}

// Leaves the optional faces and sun visibility unset and the three scalars at their model
// defaults. The pinned bytes therefore also fix the order in which the three images are laid down,
// and any change to that order fails here even though decoding would still succeed.
TEST(LightingSection, LightGridPinnedBytes) {
  file::Lighting l;
  BakedLightGrid g;
  g.ambient = image(1, 1, 1);
  g.directional = image(1, 1, 2);
  g.direction = image(1, 1, 3);
  g.origin = {0, 0, 0};
  g.step = {64, 64, 128};
  g.dims = {1, 1, 1};
  l.light_grid = g;
  auto bytes = lighting_encode(l);
  EXPECT_EQ(lighting_decode(bytes).light_grid, g);
  EXPECT_EQ(hex(bytes),
            "1800000014002000040008000c0000001000140018001c0014000000dc000000d4000000"
            "340000001c000000140000000c0000000400000000000000000000000000000000000000"
            "10003400040010001c0028002c0030001000000000000000000000000000000000008042"
            "0000804200000043010000000100000001000000580000002400000004000000c6ffffff"
            "020101010100000001000000040000000400000003030303e2ffffff0201010101000000"
            "0100000004000000040000000202020200001200140008000c0004000500060007001000"
            "120000000201010101000000010000000400000004000000010101010000000000000000");
}

// Builds a profile by hand with few fields. FlatBuffers cuts the vtable after the last slot
// written, so the reader meets fields beyond its end and must fill them in, just as it does for a
// skipped slot inside it.
TEST(LightingSection, PostReaderFillsForAShortTable) {
  FlatBufferBuilder b;
  fb::PostBuilder pb(b);
  pb.add_tonemap(3);
  pb.add_exposure_rate(4.0f);  // slot 4: the vtable ends there
  auto post = pb.Finish();
  // The string has to be created before ProfileBuilder opens its table, because FlatBuffers does
  // not allow one object to be built inside another. The post table is finished first for the same
  // reason.
  auto name = b.CreateString("old");
  fb::ProfileBuilder prof(b);
  prof.add_name(name);
  prof.add_post(post);
  auto p = prof.Finish();
  auto profiles = b.CreateVector(&p, 1);
  fb::LightingBuilder root(b);
  root.add_profiles(profiles);
  b.Finish(root.Finish());
  std::vector<uint8_t> bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());

  file::Lighting l = lighting_decode(bytes);
  ASSERT_EQ(l.profiles.size(), 1u);
  const LightingProfile& lp = l.profiles[0];
  // Wire fills, not the default profile's values.
  EXPECT_EQ(lp.name, "old");
  // An absent struct has no value on the wire, so the reader supplies zeros. The default profile
  // would have given a light_scale of 1 and a fog_density of 0.0035 instead.
  EXPECT_EQ(lp.lightmap_scale, (Float3{0, 0, 0}));
  EXPECT_EQ(lp.fog_color, (Float3{0, 0, 0}));
  EXPECT_EQ(lp.light_scale, 0.0f);
  EXPECT_EQ(lp.fog_density, 0.0f);
  EXPECT_FALSE(lp.sky_ambient);
  ASSERT_TRUE(lp.post);
  PostProcess expected;
  expected.tonemap = 3;
  expected.exposure_rate = 4.0f;
  EXPECT_EQ(*lp.post, expected);
  // Vec3 fills in the post record differ by field: mid_tint falls back to ones and bleach to
  // zeros. One common fill for all of them would be wrong.
  EXPECT_EQ(lp.post->mid_tint, (Float3{1, 1, 1}));
  EXPECT_EQ(lp.post->bleach, (Float3{0, 0, 0}));
  EXPECT_FALSE(lp.post->lut);
  // The root vtable ended after slot 0.
  EXPECT_TRUE(l.lights.empty() && l.probes.empty() && l.punctual_lights.empty() &&
              l.fog_volumes.empty() && l.light_styles.empty() && !l.light_grid && !l.sky_vis);
}

TEST(LightingSection, LenientReads) {
  // A sun_baked byte of 2, a Smooth falloff with a stray body, a probe whose type 0 comes
  // with a value, an empty sky ambient vector: all read without complaint.
  FlatBufferBuilder b;
  auto name = b.CreateString("p");
  // Present but of length zero, which reads as no sky ambient. Other wrong lengths, such as 26 or
  // 28, are refused.
  auto empty_sh = b.CreateVector(std::vector<float>{});
  fb::ProfileBuilder prof(b);
  prof.add_name(name);
  prof.add_sky_ambient(empty_sh);
  // Writes the raw byte through fbb_, because the generated add_sun_baked takes a bool and would
  // turn the 2 into 1. The same trick is used for the light's baked byte below.
  prof.fbb_.AddElement<uint8_t>(fb::Profile::VT_SUN_BAKED, 2, 0);
  auto p = prof.Finish();
  auto profiles = b.CreateVector(&p, 1);

  auto stray = fb::CreateIw3Falloff(b, 5.0f).Union();
  auto point = fb::CreatePointLight(b).Union();
  fb::PunctualLightBuilder plb(b);
  plb.add_shape_type(fb::LightShape::PointLight);
  plb.add_shape(point);
  // The type decides what is read. The Iw3 body attached next is ignored, and the light decodes as
  // Smooth.
  plb.add_falloff_type(fb::Falloff::SmoothFalloff);
  plb.add_falloff(stray);
  plb.fbb_.AddElement<uint8_t>(fb::PunctualLight::VT_BAKED, 2, 0);
  auto light = plb.Finish();
  auto lights = b.CreateVector(&light, 1);

  auto sphere = fb::CreateProbeSphere(b, 3.0f).Union();
  fb::ReflectionProbeBuilder prb(b);
  // NONE is the default, so the builder skips this type slot and only the value is stored. The
  // reader then sees type 0 and reports no parallax.
  prb.add_parallax_type(fb::ProbeShape::NONE);
  prb.add_parallax(sphere);
  auto probe = prb.Finish();
  auto probes = b.CreateVector(&probe, 1);

  fb::LightingBuilder root(b);
  root.add_profiles(profiles);
  root.add_punctual_lights(lights);
  root.add_probes(probes);
  b.Finish(root.Finish());
  std::vector<uint8_t> bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());

  file::Lighting l = lighting_decode(bytes);
  EXPECT_TRUE(l.profiles.at(0).sun_baked);
  EXPECT_FALSE(l.profiles[0].sky_ambient);
  EXPECT_TRUE(l.punctual_lights.at(0).baked);
  EXPECT_TRUE(std::holds_alternative<Falloff::Smooth>(l.punctual_lights[0].falloff.value));
  EXPECT_FALSE(l.probes.at(0).parallax);
}

// Checks that the highest valid enum codes are accepted, so a range check that is off by one fails
// here. RefusedInputs covers codes outside the range. The string checks pin the printed names.
TEST(LightingSection, EnumerationsAtTheirTopCodeDecode) {
  file::Lighting l;
  LightingProfile p;
  p.fog_mode = FogMode::None;
  p.sun_units = SunUnits::T5;
  l.profiles = {p, p};
  l.profiles[1].name = "map";  // duplicate names are kept
  auto back = lighting_decode(lighting_encode(l));
  EXPECT_EQ(back.profiles, l.profiles);
  EXPECT_EQ(to_string(FogMode::None), "None");
  EXPECT_EQ(to_string(SunUnits::Ue4), "Ue4");
  EXPECT_EQ(to_string(GridKind::Sh2), "Sh2");
  EXPECT_EQ(to_string(LightmapEncoding::Gamma8), "Gamma8");
  EXPECT_EQ(to_string(Falloff{}), "Smooth");
  // Whole numbers print with a decimal, 80 as "80.0", and the field names are part of the text.
  EXPECT_EQ(to_string(Falloff{Falloff::SourceQuadratic{1, 0, 0.5f, 80, 200}}),
            "SourceQuadratic { c: 1.0, l: 0.0, q: 0.5, fifty: 80.0, hundred: 200.0 }");
  EXPECT_EQ(to_string(Falloff{Falloff::Iw3{2.5f}}), "Iw3 { radius: 2.5 }");
}

// ---- refused inputs ----

// A section whose root holds one profile made by `fill`.
std::vector<uint8_t> with_profile(const std::function<void(fb::ProfileBuilder&)>& fill) {
  FlatBufferBuilder b;
  auto name = b.CreateString("p");
  fb::ProfileBuilder pb(b);
  pb.add_name(name);
  // Runs while the profile table is open, so fill may only add scalars or offsets that already
  // exist. Creating a string or vector inside it would nest objects, which FlatBuffers forbids.
  fill(pb);
  auto p = pb.Finish();
  auto v = b.CreateVector(&p, 1);
  fb::LightingBuilder root(b);
  root.add_profiles(v);
  b.Finish(root.Finish());
  // Copies the finished bytes into a vector, because the builder frees its buffer when the
  // function returns.
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// Builds a profile whose sky ambient has n floats, all 1, together with an invalid fog mode. The
// error text thus shows which check ran first.
std::vector<uint8_t> with_sky_ambient(size_t n) {
  FlatBufferBuilder b;
  auto sh = b.CreateVector(std::vector<float>(n, 1.0f));
  fb::ProfileBuilder pb(b);
  pb.add_sky_ambient(sh);
  pb.add_fog_mode(9);  // the sky ambient is judged first
  auto p = pb.Finish();
  auto v = b.CreateVector(&p, 1);
  fb::LightingBuilder root(b);
  root.add_profiles(v);
  b.Finish(root.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// A section whose root holds one punctual light; a type of 0 leaves the type out.
std::vector<uint8_t> with_light(uint8_t shape_type, bool shape_body, uint8_t falloff_type,
                                bool falloff_body) {
  FlatBufferBuilder b;
  flatbuffers::Offset<void> shape, falloff;
  // Bodies are made before the light's table opens. They are a spot and a quadratic whatever type
  // the caller passes, so a test can pair a body with another or an unknown type.
  if (shape_body) shape = fb::CreateSpotLight(b).Union();
  if (falloff_body) falloff = fb::CreateSourceQuadratic(b, 1.0f).Union();
  fb::PunctualLightBuilder lb(b);
  // The cast lets through numbers that have no enumerator, such as 3, so that the decoder is the
  // one to reject them.
  if (shape_type) lb.add_shape_type(static_cast<fb::LightShape>(shape_type));
  if (shape_body) lb.add_shape(shape);
  if (falloff_type) lb.add_falloff_type(static_cast<fb::Falloff>(falloff_type));
  if (falloff_body) lb.add_falloff(falloff);
  auto l = lb.Finish();
  auto v = b.CreateVector(&l, 1);
  fb::LightingBuilder root(b);
  root.add_punctual_lights(v);
  b.Finish(root.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// Type and body are set independently, so a known type can be given without its value. The body,
// when asked for, is a box.
std::vector<uint8_t> with_probe(uint8_t type, bool body) {
  FlatBufferBuilder b;
  flatbuffers::Offset<void> shape;
  if (body) shape = fb::CreateProbeBox(b).Union();
  fb::ReflectionProbeBuilder pb(b);
  pb.add_parallax_type(static_cast<fb::ProbeShape>(type));
  if (body) pb.add_parallax(shape);
  auto p = pb.Finish();
  auto v = b.CreateVector(&p, 1);
  fb::LightingBuilder root(b);
  root.add_probes(v);
  b.Finish(root.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// A light grid with every required part, then `tweak` to break it.
std::vector<uint8_t> with_grid(const std::function<void(BakedLightGrid&)>& tweak_model,
                               const std::function<void(fb::LightGridBuilder&)>& tweak = nullptr,
                               int drop = -1, int faces = -1) {
  // The two hooks act at different stages: tweak_model edits the model before its images are
  // encoded, and tweak adds fields to the open grid table. The drop argument is the slot of a
  // required field to leave out, 2 for dims up to 5 for direction, and -1 keeps them all. With
  // faces at -1 no faces field is added, while 0 adds an empty vector.
  BakedLightGrid g = full_grid();
  if (tweak_model) tweak_model(g);
  FlatBufferBuilder b;
  auto img = [&](const BakedImage& i) { return codec::image_out(b, i); };
  auto amb = img(g.ambient), dl = img(g.directional), dir = img(g.direction);
  std::vector<flatbuffers::Offset<fb::Image>> fv;
  for (int i = 0; i < faces; ++i) fv.push_back(img(image(1, 1, uint8_t(i))));
  // Created even when no faces are wanted, since a vector cannot be started once the grid table is
  // open. If it is not added below, it simply stays unreferenced in the buffer.
  auto fvec = b.CreateVector(fv);
  fb::Vec3 o(0, 0, 0);
  fb::GridDims d(1, 1, 1);
  fb::LightGridBuilder gb(b);
  gb.add_origin(&o);
  if (drop != 2) gb.add_dims(&d);
  if (drop != 3) gb.add_ambient(amb);
  if (drop != 4) gb.add_directional(dl);
  if (drop != 5) gb.add_direction(dir);
  if (faces >= 0) gb.add_faces(fvec);
  if (tweak) tweak(gb);
  auto grid = gb.Finish();
  fb::LightingBuilder root(b);
  root.add_light_grid(grid);
  b.Finish(root.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// Each flag leaves out one required part. The image is encoded either way and only the reference
// to it is dropped.
std::vector<uint8_t> with_sky_vis(bool dims, bool image_present) {
  FlatBufferBuilder b;
  auto img = codec::image_out(b, image(1, 1, 0));
  fb::GridDims d(1, 1, 1);
  fb::SkyVisBuilder sb(b);
  if (dims) sb.add_dims(&d);
  if (image_present) sb.add_image(img);
  auto sv = sb.Finish();
  fb::LightingBuilder root(b);
  root.add_sky_vis(sv);
  b.Finish(root.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// One row of the table of bad payloads. The payload is a function, so it is built inside the loop
// under that row's trace label.
struct Refused {
  const char* what;
  std::function<std::vector<uint8_t>()> bytes;
  // Empty: any error will do (the verifier's own text).
  std::string message;
};

// Message texts are compared exactly, so rewording an error in the decoder means changing its row.
// Rows with two faults also fix the order of the checks: shape before falloff, sky ambient before
// fog mode, and fog mode before sun units.
TEST(LightingSection, RefusedInputs) {
  const Refused cases[] = {
      {"fog mode 6", [] { return with_profile([](auto& p) { p.add_fog_mode(6); }); },
       "unknown fog mode 6"},
      {"fog mode 255", [] { return with_profile([](auto& p) { p.add_fog_mode(255); }); },
       "unknown fog mode 255"},
      {"sun units 7", [] { return with_profile([](auto& p) { p.add_sun_units(7); }); },
       "unknown sun units 7"},
      {"fog mode before sun units",
       [] {
         return with_profile([](auto& p) {
           // The bad sun units are written first on purpose, yet the expected error names the fog
           // mode: the decoder's order of checks counts, not the order of writing.
           p.add_sun_units(9);
           p.add_fog_mode(8);
         });
       },
       "unknown fog mode 8"},
      {"26 sky ambient floats", [] { return with_sky_ambient(26); },
       "a profile's sky ambient holds 26 floats, not 27"},
      {"28 sky ambient floats", [] { return with_sky_ambient(28); },
       "a profile's sky ambient holds 28 floats, not 27"},
      {"no shape type", [] { return with_light(0, false, 0, false); }, "unknown light shape 0"},
      {"shape type 3", [] { return with_light(3, true, 0, false); }, "unknown light shape 3"},
      {"shape before falloff", [] { return with_light(3, true, 4, true); },
       "unknown light shape 3"},
      {"falloff type 4", [] { return with_light(1, true, 4, true); }, "unknown light falloff 4"},
      {"spot type without a value", [] { return with_light(2, false, 1, false); }, ""},
      {"quadratic type without a value", [] { return with_light(1, true, 2, false); }, ""},
      {"IW3 type without a value", [] { return with_light(1, true, 3, false); }, ""},
      {"probe shape 3", [] { return with_probe(3, true); }, "unknown probe shape 3"},
      {"probe box type without a value", [] { return with_probe(1, false); }, ""},
      {"grid kind 3", [] { return with_grid(nullptr, [](auto& g) { g.add_kind(3); }); },
       "unknown light grid kind 3"},
      {"grid encoding 2", [] { return with_grid(nullptr, [](auto& g) { g.add_encoding(2); }); },
       "unknown lightmap encoding 2"},
      {"grid without dims", [] { return with_grid(nullptr, nullptr, 2); },
       "a light grid without dims"},
      {"grid without ambient", [] { return with_grid(nullptr, nullptr, 3); },
       "a light grid without ambient"},
      {"grid without directional", [] { return with_grid(nullptr, nullptr, 4); },
       "a light grid without directional"},
      {"grid without direction", [] { return with_grid(nullptr, nullptr, 5); },
       "a light grid without direction"},
      {"five faces", [] { return with_grid(nullptr, nullptr, -1, 5); },
       "a light grid's faces need exactly six images"},
      {"seven faces", [] { return with_grid(nullptr, nullptr, -1, 7); },
       "a light grid's faces need exactly six images"},
      {"grid image with a zero side",
       [] { return with_grid([](BakedLightGrid& g) { g.directional.width = 0; }); },
       "an image is 0x1"},
      {"sky visibility without dims", [] { return with_sky_vis(false, true); },
       "sky visibility without dims"},
      {"sky visibility without image", [] { return with_sky_vis(true, false); },
       "sky visibility without its image"},
      {"empty payload", [] { return std::vector<uint8_t>{}; }, ""},
      {"1-byte payload", [] { return std::vector<uint8_t>{4}; }, ""},
      {"3-byte payload", [] { return std::vector<uint8_t>{4, 0, 0}; }, ""},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    // Built outside the thrown call, so an exception from a builder is not mistaken for a refusal
    // by the decoder.
    auto bytes = c.bytes();
    std::string got = thrown([&] { lighting_decode(bytes); });
    if (c.message.empty()) {
      // An empty string from thrown means that nothing was thrown, so the decoder accepted the
      // payload.
      EXPECT_NE(got, "") << "accepted";
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
}

// Grid kind and faces are independent: a cube grid may lack faces and a directional grid may carry
// them. The reader must not derive one from the other or drop the faces to match the kind.
TEST(LightingSection, GridVariantsReadBackUnchanged) {
  file::Lighting l;
  BakedLightGrid cube = full_grid();
  cube.faces.reset();  // AmbientCube without faces
  l.light_grid = cube;
  EXPECT_EQ(lighting_decode(lighting_encode(l)).light_grid, cube);
  BakedLightGrid dir = full_grid();
  dir.kind = GridKind::AmbientDirectional;  // with faces
  l.light_grid = dir;
  EXPECT_EQ(lighting_decode(lighting_encode(l)).light_grid, dir);
  // An empty faces vector reads as none.
  auto bytes = with_grid(nullptr, nullptr, -1, 0);
  EXPECT_FALSE(lighting_decode(bytes).light_grid->faces);
}

}  // namespace
}  // namespace tesk
