// Source 2 post-processing over synthetic entities and resources: the exposure rules,
// the volume chosen, the notes in order, the resource's tone curve, bloom, vignette and
// colour-correction strip, and colour-correction sizes that claim more than the blob.
#include "engines/source2/scene/post/post.h"

#include <gtest/gtest.h>

#include <map>

#include "engines/source2/support/map_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using entities::RawEntity;
using kv3::Value;

// Feeds `post::read` small entity lists and checks the record, the notes and the strip it returns,
// then tests the parts beneath it, `parse_vpost`, `lut_strip` and `lut_strength`, on their own.
// `ent` and `ppv` build entities, `Files` stands in for the resource store, and `volume_bytes`
// makes colour volumes whose distance from identity is known. Most tests are tables: each case
// carries a label that `SCOPED_TRACE` prints on failure, and the expected text or values. Exposure
// comes from entity keys, while tone curve, bloom, vignette and colour correction come from the
// resource, so the two are tested apart.
RawEntity ent(std::map<std::string, std::string, std::less<>> keys) {
  RawEntity e;
  e.keys = std::move(keys);
  return e;
}
RawEntity ppv(std::map<std::string, std::string, std::less<>> keys) {
  // `emplace` leaves a classname the caller has already given untouched.
  keys.emplace("classname", "post_processing_volume");
  return ent(std::move(keys));
}

struct Files {
  std::map<std::string, std::vector<uint8_t>> files;
  // The returned reader points back at this object, so it must not be used after the `Files` is
  // gone.
  entities::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      auto it = files.find(std::string(n));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
};

// An n³ volume: identity, or every texel moved by `shift` on red.
std::vector<uint8_t> volume_bytes(uint32_t n, int shift = 0) {
  std::vector<uint8_t> v;
  // Distance between neighbouring levels, with a guard against dividing by zero at n = 1. It is a
  // whole number for n = 2, 4 and 16 (255, 85, 17), so those volumes are an exact identity; n = 32
  // gives about 8.23 and has to be rounded.
  const double step = n > 1 ? 255.0 / (n - 1) : 0;
  for (uint32_t z = 0; z < n; ++z)
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x)
        v.insert(v.end(), {uint8_t(std::clamp(int(std::lround(x * step)) + shift, 0, 255)), uint8_t(std::lround(y * step)),
                           uint8_t(std::lround(z * step)), 255});
  return v;
}

Value blob(std::vector<uint8_t> b) { return Value{kv3::Blob{std::move(b)}}; }

// The rules behind the expected notes: the range defaults to 0.25..8, and the log keys are powers
// of two, so -2 gives 0.25 and 1 gives 2. A plain key beats its log key and is held at 0 from
// below, so -1 gives 0 even beside a log value of 3. Text that does not parse, or an infinity,
// falls through to the next key. A speed-up of 0 or less becomes 1, and `enableexposure` 0 pins
// the range to 1..1 and ignores the other exposure keys.
TEST(Post, ExposureFromTheVolume) {
  // The last cases settle which entity is read: a volume marked master beats an earlier one, and a
  // tonemap controller counts only when there is no volume, even if it comes first in the list.
  struct Case {
    const char* what;
    std::vector<RawEntity> ents;
    std::string note;
  } cases[] = {
      {"none", {}, "exposure 0.250..8.000 at 1.00/s, compensation 0.00"},
      {"minlogexposure -2", {ppv({{"minlogexposure", "-2"}})}, "exposure 0.250..8.000 at 1.00/s, compensation 0.00"},
      {"minexposure -1 over the log key", {ppv({{"minexposure", "-1"}, {"minlogexposure", "3"}})},
       "exposure 0.000..8.000 at 1.00/s, compensation 0.00"},
      {"maxlogexposure 1, unparsable max", {ppv({{"maxexposure", "lots"}, {"maxlogexposure", " 1 "}})},
       "exposure 0.250..2.000 at 1.00/s, compensation 0.00"},
      {"speed-up 0", {ppv({{"exposurespeedup", "0"}})}, "exposure 0.250..8.000 at 1.00/s, compensation 0.00"},
      {"speed-up -2", {ppv({{"exposurespeedup", "-2"}})}, "exposure 0.250..8.000 at 1.00/s, compensation 0.00"},
      {"speed-up 3.5", {ppv({{"exposurespeedup", "3.5"}})}, "exposure 0.250..8.000 at 3.50/s, compensation 0.00"},
      {"compensation keys", {ppv({{"exposurecompensation", "inf"}, {"exposure_compensation", "-0.5"}})},
       "exposure 0.250..8.000 at 1.00/s, compensation -0.50"},
      {"enableexposure 0", {ppv({{"enableexposure", "0"}, {"minexposure", "3"}, {"exposurespeedup", "4"}})},
       "exposure 1.000..1.000 at 1.00/s, compensation 0.00"},
      {"master over the first", {ppv({{"minexposure", "1"}}), ppv({{"minexposure", "2"}, {"master", " 1 "}})},
       "exposure 2.000..8.000 at 1.00/s, compensation 0.00"},
      {"a tonemap controller without a volume",
       {ent({{"classname", "env_tonemap_controller"}, {"maxexposure", "4"}})},
       "exposure 0.250..4.000 at 1.00/s, compensation 0.00"},
      {"the volume before the controller",
       {ent({{"classname", "env_tonemap_controller"}, {"maxexposure", "4"}}), ppv({{"maxexposure", "5"}})},
       "exposure 0.250..5.000 at 1.00/s, compensation 0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary `Files` lives until the end of this full expression, so the reader's pointer
    // stays valid throughout the call.
    post::PostReading p = post::read(Files{}.reader(), c.ents);
    // None of these cases names a resource, so the first note is the same for all of them and the
    // record keeps its stock curve, with no bloom, lookup table or strip.
    EXPECT_EQ(p.notes, (std::vector<std::string>{"no post_processing_volume: the stock hable curve", c.note}));
    EXPECT_EQ(p.post.tonemap, 2);
    EXPECT_EQ(p.post.film_contrast, 4.0f) << "the stock white point";
    EXPECT_EQ(p.post.curve_shoulder, 0.15f);
    EXPECT_EQ(p.post.bloom_scale, 0);
    EXPECT_EQ(p.post.gamma, 2.2f);
    EXPECT_FALSE(p.post.lut);
    EXPECT_FALSE(p.strip);
  }
}

TEST(Post, ResourceNotes) {
  // The zero bloom strength makes the screen bloom strength, 0.4, the one reported, and the
  // missing threshold falls back to 1.05. The bloom flag is an integer 1 here, which counts as set
  // just like a boolean.
  const Value tonemap = obj({{"m_bHasTonemapParams", boolean(true)},
                             {"m_toneMapParams", obj({{"m_flShoulderStrength", num(0.3)}, {"m_flWhitePoint", num(0)}})},
                             {"m_bHasBloomParams", i64(1)},
                             {"m_bloomParams", obj({{"m_flBloomStrength", num(0)}, {"m_flScreenBloomStrength", num(0.4)}})}});
  // Numbers behind the volume cases: a size of 4.7 is cut to 4. A shift of 30 on its red levels 0,
  // 85, 170 and 255 moves them by 30, 30, 30 and 0, since the last is clamped; that is 22.5 on
  // average in red and 7.5 over three channels. A 4³ volume needs 256 bytes, so 255 are refused.
  // For n = 2^22, 4n³ is 2^68, which is 0 in 64 bits and would match the empty blob if the product
  // were trusted.
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> file;  // none: absent
    std::string note;
  } cases[] = {
      {"absent", std::nullopt, "maps/m/post.vpost is missing"},
      {"not a resource", std::vector<uint8_t>{1, 2, 3}, "maps/m/post.vpost is missing"},
      {"no DATA block", resource_file({{"REDI", {0, 0, 0, 0}}}), "maps/m/post.vpost: "},
      {"own tonemap and screen bloom", kv3_resource(tonemap),
       "post from maps/m/post.vpost: its own tonemap, bloom 0.400 over 1.050, no colour correction"},
      {"tonemap flag without the member", kv3_resource(obj({{"m_bHasTonemapParams", boolean(true)}})),
       "post from maps/m/post.vpost: the stock hable curve, no bloom no colour correction"},
      {"tonemap member not an object",
       kv3_resource(obj({{"m_bHasTonemapParams", boolean(true)}, {"m_toneMapParams", str("x")}})),
       "post from maps/m/post.vpost: its own tonemap, no bloom no colour correction"},
      {"identity 16³ volume",
       kv3_resource(obj({{"m_bHasColorCorrection", boolean(true)}, {"m_nColorCorrectionVolumeDim", i64(16)},
                         {"m_colorCorrectionVolumeData", blob(volume_bytes(16))}})),
       "post from maps/m/post.vpost: the stock hable curve, no bloom a 16x16x16 colour correction volume moving a colour "
       "0.0 steps on average"},
      {"moved by 30 on red",
       kv3_resource(obj({{"m_bHasColorCorrection", boolean(true)}, {"m_nColorCorrectionVolumeDim", num(4.7)},
                         {"m_colorCorrectionVolumeData", blob(volume_bytes(4, 30))}})),
       "post from maps/m/post.vpost: the stock hable curve, no bloom a 4x4x4 colour correction volume moving a colour "
       "7.5 steps on average"},
      {"one byte short",
       kv3_resource(obj({{"m_bHasColorCorrection", boolean(true)}, {"m_nColorCorrectionVolumeDim", i64(4)},
                         {"m_colorCorrectionVolumeData", blob(std::vector<uint8_t>(255))}})),
       "post from maps/m/post.vpost: the stock hable curve, no bloom a 4x4x4 colour correction volume with no data the "
       "bake reads"},
      {"a size whose 4n³ wraps to 0, over an empty blob",
       kv3_resource(obj({{"m_bHasColorCorrection", boolean(true)}, {"m_nColorCorrectionVolumeDim", i64(1 << 22)},
                         {"m_colorCorrectionVolumeData", blob({})}})),
       "post from maps/m/post.vpost: the stock hable curve, no bloom a 4194304x4194304x4194304 colour correction volume "
       "with no data the bake reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f;
    // Stored with forward slashes while the entity writes backslashes, so the lookup succeeds only
    // if the path is normalised first.
    if (c.file) f.files["maps/m/post.vpost"] = *c.file;
    post::PostReading p = post::read(f.reader(), {ppv({{"postprocessing", "maps\\m\\post.vpost"}})});
    // The assertion stops the case before `notes` is indexed out of range.
    ASSERT_EQ(p.notes.size(), 2u);
    // Only the beginning is compared, because the parser's own error text follows in the case
    // without a DATA block.
    EXPECT_TRUE(p.notes[0].starts_with(c.note)) << p.notes[0];
    if (c.note.ends_with(": ")) EXPECT_GT(p.notes[0].size(), c.note.size()) << "the error follows";
    EXPECT_EQ(p.notes[1], "exposure 0.250..8.000 at 1.00/s, compensation 0.00");
    // A strip exists exactly when the volume could be read and measured, and only then does the
    // note end in "on average".
    EXPECT_EQ(p.strip.has_value(), c.note.ends_with("on average"));
  }
}

TEST(Post, RecordFieldsFromTheResource) {
  // Each tone parameter gets its own number from 1 to 8, so two swapped fields show up as two
  // wrong values.
  Files f{.files = {{"p.vpost", kv3_resource(obj({
                                    {"m_bHasTonemapParams", i64(1)},
                                    {"m_toneMapParams", obj({{"m_flShoulderStrength", num(1)},
                                                             {"m_flLinearStrength", num(2)},
                                                             {"m_flLinearAngle", num(3)},
                                                             {"m_flToeStrength", num(4)},
                                                             {"m_flToeNum", num(5)},
                                                             {"m_flToeDenom", num(6)},
                                                             {"m_flWhitePoint", num(7)},
                                                             {"m_flExposureBias", num(8)}})},
                                    {"m_bHasBloomParams", boolean(true)},
                                    {"m_bloomParams", obj({{"m_flBloomStrength", num(0.5)},
                                                           {"m_flBloomThreshold", num(2)},
                                                           {"m_flBloomThresholdWidth", num(3)}})},
                                    {"m_bHasVignetteParams", boolean(true)},
                                    {"m_vignetteParams", obj({{"m_flVignetteStrength", num(0.7)}})},
                                }))}}};
  // This key is accepted as well as the `postprocessing` used in the notes test.
  post::PostReading p = post::read(f.reader(), {ppv({{"postprocessingresource", "p.vpost"}})});
  const tesk::PostProcess& r = p.post;
  EXPECT_EQ(std::vector<float>({r.curve_shoulder, r.curve_linear, r.curve_linear_angle, r.curve_toe,
                                r.curve_toe_numerator, r.curve_toe_denominator}),
            std::vector<float>({1, 2, 3, 4, 5, 6}));
  // The curve is stored a second time in the film fields, in another order: the linear strength 2
  // lands in `film_shoulder`, the white point 7 in `film_contrast` and the exposure bias 8 in
  // `film_brightness`. The linear angle 3 has no film field.
  EXPECT_EQ(std::vector<float>({r.film_slope, r.film_toe, r.film_shoulder, r.film_black_clip, r.film_white_clip,
                                r.film_contrast, r.film_brightness}),
            std::vector<float>({1, 4, 2, 5, 6, 7, 8}));
  // The threshold width is carried in `bloom_exponent`.
  EXPECT_EQ(std::vector<float>({r.bloom_scale, r.bloom_threshold, r.bloom_exponent}), std::vector<float>({0.5f, 2, 3}));
  EXPECT_FLOAT_EQ(r.vignette, 0.7f);
  // The volume sets no exposure keys, so the defaults hold even with a resource present.
  EXPECT_EQ(r.exposure_min, 0.25f);
  EXPECT_EQ(r.exposure_max, 8.0f);
  EXPECT_EQ(r.mid_tint, (tesk::Vec3{1, 1, 1}));
  EXPECT_EQ(r.contrast, (tesk::Vec3{1, 1, 1}));
  EXPECT_EQ(r.bleach, (tesk::Vec3{0, 0, 0}));
}

TEST(Post, ParseVpostDefaults) {
  // A block is read only if its flag is set, and a floating-point 1 does not count as set, unlike
  // an integer 1. Inside a block, missing members take defaults, a white point of 0 is raised to
  // 0.001, a NaN bias becomes 0 and a negative bloom strength becomes 0.
  struct Case {
    const char* what;
    Value v;
    std::optional<post::Curve> tonemap;
    std::optional<post::Bloom> bloom;
  } cases[] = {
      {"not an object", arr({}), std::nullopt, std::nullopt},
      {"flags false", obj({{"m_bHasTonemapParams", boolean(false)}, {"m_toneMapParams", obj({})},
                           {"m_bHasBloomParams", num(1)}, {"m_bloomParams", obj({})}}),
       std::nullopt, std::nullopt},
      {"white point 0, a NaN bias",
       obj({{"m_bHasTonemapParams", boolean(true)},
            {"m_toneMapParams", obj({{"m_flWhitePoint", num(0)}, {"m_flExposureBias", num(NAN)}})}}),
       post::Curve{0.15f, 0.5f, 0.1f, 0.2f, 0.02f, 0.3f, 0.001f, 0}, std::nullopt},
      {"bloom defaults", obj({{"m_bHasBloomParams", boolean(true)}, {"m_bloomParams", obj({})}}), std::nullopt,
       post::Bloom{0, 1.05f, 1.661f}},
      {"negative screen bloom", obj({{"m_bHasBloomParams", boolean(true)},
                                     {"m_bloomParams", obj({{"m_flScreenBloomStrength", num(-1)}})}}),
       std::nullopt, post::Bloom{0, 1.05f, 1.661f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    post::VpostSettings s = post::parse_vpost(c.v);
    EXPECT_EQ(s.tonemap, c.tonemap);
    EXPECT_EQ(s.bloom, c.bloom);
    EXPECT_EQ(s.lut_size, 0u);
  }
  // A negative size is 0; a size past 32 bits keeps its low bits.
  auto size = [](Value n) {
    // No volume data is given, so this is the size as declared; whether the bytes match it is
    // decided later, in `lut_strip`.
    return post::parse_vpost(obj({{"m_bHasColorCorrection", boolean(true)}, {"m_nColorCorrectionVolumeDim", n}})).lut_size;
  };
  EXPECT_EQ(size(i64(-4)), 0u);
  EXPECT_EQ(size(i64((int64_t(1) << 32) + 3)), 3u);
  EXPECT_EQ(size(num(-2.5)), 0u);
}

TEST(Post, StripLayoutAndStrength) {
  // (x, y, z) to row y, column z·n + x: a 2³ volume whose texel k holds k.
  std::vector<uint8_t> v;
  // Texels are stored x first, then y, then z, so k = x + 2y + 4z.
  for (uint8_t k = 0; k < 8; ++k) v.insert(v.end(), {k, k, k, k});
  auto s = post::lut_strip(v, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 4u);
  EXPECT_EQ(s->height, 2u);
  std::vector<uint8_t> reds;
  for (size_t i = 0; i < s->pixels.size(); i += 4) reds.push_back(s->pixels[i]);
  // Row 0 holds y = 0 of both slices: 0, 1 from z = 0, then 4, 5 from z = 1. Row 1 holds y = 1: 2,
  // 3, then 6, 7.
  EXPECT_EQ(reds, (std::vector<uint8_t>{0, 1, 4, 5, 2, 3, 6, 7}));

  auto strip32 = post::lut_strip(volume_bytes(32), 32);
  ASSERT_TRUE(strip32);
  EXPECT_EQ(strip32->width, 1024u);
  EXPECT_EQ(strip32->height, 32u);
  // Steps of 255 / 31 are not whole bytes: the rounded identity is a quarter step off.
  EXPECT_NEAR(post::lut_strength(strip32->pixels, 32), 0.24, 0.01);
  // At these sizes the steps are whole bytes, so the strength is exactly 0 and no tolerance is
  // needed.
  for (uint32_t n : {2u, 4u, 16u}) EXPECT_EQ(post::lut_strength(post::lut_strip(volume_bytes(n), n)->pixels, n), 0) << n;

  // Sizes paired with no data at all. For 2^22 and 2^31, 4n³ is 2^68 and 2^95, both 0 in 64 bits,
  // so a plain product would accept the empty input. A size of 0 truly needs 0 bytes and still
  // gives no strip.
  for (uint32_t n : {0u, 1u << 22, 1u << 31, UINT32_MAX}) {
    EXPECT_FALSE(post::lut_strip({}, n)) << n;
    EXPECT_EQ(post::lut_strength({}, n), 0) << n;
  }
  // A 2³ volume needs 32 bytes, one more than this.
  EXPECT_FALSE(post::lut_strip(std::vector<uint8_t>(31), 2));
  EXPECT_EQ(post::lut_strength(std::vector<uint8_t>(4), 1), 0) << "below 2";
}

}  // namespace
}  // namespace tesk_bake::source2
