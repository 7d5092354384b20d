// The IW closing's post settings, fog, reflection probes and punctual lights: the
// script and vision-file search over a zone's raw files, the post-process table, the
// fog fields, probe radii and failures, comworld lights; then one build per game over
// the in-memory map (scene_fixture.h) carrying them into the scene and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/error.h"
#include "engines/iw/scene/post.h"
#include "engines/iw/scene/scene.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "scene_fixture.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace P = tesk_bake::iw::post;
namespace Z = tesk_bake::iw::zone;
namespace ir = tesk_bake::ir;
using tesk::Vec3;
using tesk_bake::bake::atlas::RgbaImage;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;

// Links a raw file holding the text under the given name. The name is copied into the record
// before it is moved into the link call, so those two uses must keep their order. Link order is
// the zone's asset order, which the fallback fog case below relies on.
template <typename Game>
void raw(Z::Zone<Game>& z, std::string name, std::string text) {
  Z::RawFile r;
  r.name = name;
  r.owned.assign(text.begin(), text.end());
  r.is_owned = true;
  z.link(Game::AssetType::RawFile, std::move(name), std::move(r));
}

// The arguments are start, halfway distance, red, green, blue and maximum opacity. The trailing 0
// has no counterpart in the expected fog.
const std::string FOG_A = "main()\n{\n\tsetExpFog(100, 400, 0.5, 0.25, 0.125, 0.75, 0);\n}\n";
// Five arguments, so the maximum opacity is absent rather than 0. The numbers differ from those of
// the other script, so a wrong pick shows in the values as well as in the path.
const std::string FOG_B = "setExpFog(7, 8, 1, 1, 1);\n";
// The quoted set name leads to vision/mp_yard_night.vision. It differs from the map's name, so a
// result from the named set can be told from one found by map name.
const std::string NAMED = "VisionSetNaked( \"mp_yard_night\", 0 );\n";
// 0.125 has an exact float form, so the expected values can be compared with plain equality.
const std::string VISION = "r_filmEnable 1\nr_filmBrightness 0.125\n";

// The order is part of the contract: when several scripts set fog, the earlier path in this list
// wins, as the first case of the map test shows.
TEST(IwScenePost, ScriptPathsInOrder) {
  EXPECT_EQ(S::script_paths("mp_x"),
            (std::vector<std::string>{"maps/createart/mp_x_art.gsc", "maps/mp/createart/mp_x_art.gsc",
                                      "maps/mp/mp_x.gsc", "maps/mp/mp_x_fx.gsc", "maps/createfx/mp_x_fx.gsc",
                                      "maps/mp/createfx/mp_x_fx.gsc", "maps/mp/mp_x_amb.gsc"}));
}

// Fills a new zone for each case, runs the search for map mp_yard, and compares the whole result
// and the full list of notes. A field filled without need or an extra note therefore fails too.
template <typename Game>
void check_map_post() {
  P::VisionValues bright;
  bright.film_enable = true;
  bright.brightness = 0.125f;
  // The record puts the optional maximum opacity first, although the script gives it after the
  // colour.
  const P::ExpFog fog_a{0.75f, 100, 400, {0.5f, 0.25f, 0.125f}};
  const P::ExpFog fog_b{std::nullopt, 7, 8, {1, 1, 1}};
  struct Case {
    const char* what;
    std::function<void(Z::Zone<Game>&)> fill;
    P::MapPost want;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"two fog scripts: the earlier path; the vision set from a third",
       [&](auto& z) {
         // Linked before the _art script on purpose. In the path list createart/mp_yard_art is
         // second and mp_yard_fx fourth, so the path order decides and not the asset order.
         raw(z, "maps/mp/mp_yard_fx.gsc", FOG_B);
         raw(z, "maps/mp/createart/mp_yard_art.gsc", FOG_A);
         // The set name comes from the last path of the list, so the search for it goes on after
         // fog has been found.
         raw(z, "maps/mp/mp_yard_amb.gsc", NAMED);
         raw(z, "vision/mp_yard_night.vision", VISION);
         // The map's own file would turn the film off. The expected bright values show that the
         // set named by the script goes first.
         raw(z, "vision/mp_yard.vision", "r_filmEnable 0\n");
       },
       {"vision/mp_yard_night.vision", "maps/mp/createart/mp_yard_art.gsc", bright, fog_a},
       {"vision vision/mp_yard_night.vision", "fog from maps/mp/createart/mp_yard_art.gsc"}},
      {"fallback fog from any .gsc in asset order, past unreadable and other names",
       [&](auto& z) {
         // The map's own script is present but sets no fog, and that sends the search on to other
         // .gsc files.
         raw(z, "maps/mp/mp_yard.gsc", "main() {}\n");
         // The suffix is matched with its case, so .GSC does not qualify. If it did, this file
         // would win by asset order and give a start of 100 instead of 7.
         raw(z, "maps/mp/_load.GSC", FOG_A);
         raw(z, "maps/mp/_bad.gsc", "\xff" + FOG_A);
         raw(z, "maps/mp/_fog.gsc", FOG_B);
         // Also usable, but linked after _fog.gsc; the first match ends the search.
         raw(z, "maps/mp/_later.gsc", FOG_A);
         raw(z, "vision/default.vision", VISION);
       },
       {"vision/default.vision", "maps/mp/_fog.gsc", bright, fog_b},
       {"vision vision/default.vision", "fog from maps/mp/_fog.gsc"}},
      {"no vision file for the set, the map or default: fog still found",
       [&](auto& z) {
         // One script supplies both the set name and the fog. The missing vision file leaves the
         // vision path and values empty without costing the fog.
         raw(z, "maps/mp/mp_yard.gsc", NAMED + FOG_B);
         raw(z, "vision/other.vision", VISION);
       },
       {std::nullopt, "maps/mp/mp_yard.gsc", std::nullopt, fog_b},
       {"fog from maps/mp/mp_yard.gsc"}},
      {"a set name without its file falls to the map's; a script not UTF-8 is passed over",
       [&](auto& z) {
         // 0xC3 opens a two-byte UTF-8 sequence and the "m" after it cannot continue one, so the
         // whole script is unreadable. Neither the path list nor the .gsc fallback takes its fog,
         // hence no fog in the result.
         raw(z, "maps/createart/mp_yard_art.gsc", "\xc3" + FOG_A + NAMED);
         raw(z, "maps/mp/mp_yard_fx.gsc", "VisionSetNaked(\"missing\");");
         raw(z, "vision/mp_yard.vision", VISION);
         // Turns the film off, so falling through to default instead of the map's own file would
         // change the values.
         raw(z, "vision/default.vision", "r_filmEnable 0\n");
       },
       {"vision/mp_yard.vision", std::nullopt, bright, std::nullopt},
       {"vision vision/mp_yard.vision"}},
      {"a vision file that is not UTF-8, or only a reference, does not count",
       [&](auto& z) {
         raw(z, "vision/mp_yard.vision", "\xfe" + VISION);
         // The leading comma and the Named value make this a reference without any text. With the
         // map's file unreadable as well, nothing is found, and the report stays without notes.
         z.link(Game::AssetType::RawFile, ",vision/default.vision", typename Z::Zone<Game>::Named{});
       },
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Z::Zone<Game> z{Z::View{}};
    c.fill(z);
    Report report;
    EXPECT_EQ(S::map_post(z, "mp_yard", report), c.want);
    // Notes are compared in order: vision first, then fog, each present only if its source was
    // found.
    EXPECT_EQ(report.notes, c.notes);
  }
}

TEST(IwScenePost, MapPostFromScriptsAndVisionFiles) {
  check_map_post<Z::Iw3>();
  check_map_post<Z::Iw4>();
  check_map_post<Z::T5>();
}

TEST(IwScenePost, PostProcessTable) {
  // Nearly every setting has its own value, so two fields swapped in parsing or in the table would
  // show up in the comparison.
  P::VisionValues v = P::parse_vision(
      "r_filmEnable 1\nr_filmInvert 1\nr_filmContrast 1.5 1.25 1.125\nr_filmBrightness 0.25\n"
      "r_filmDesaturation 0.5\nr_filmLightTint 1.5 1.25 1\nr_filmDarkTint 0.5 0.25 0\nr_filmMidTint 0.75 0.5 0.25\n"
      "r_filmMidStart 0.125\nr_filmMidEnd 0.875\nr_filmDarkFeather 0.0625\nr_filmLightFeather 0.03125\n"
      "r_filmSaturation 2 3 4\nr_filmColorTemp 5 6 7\nr_filmBleach 0.1 0.2 0.3\n"
      "r_glow 1\nr_glowBloomIntensity0 0.5\nr_glowBloomCutoff 0.8\nr_glowBloomDesaturation 0.3\nr_glowRadius0 5\n"
      "r_sCurveEnable 1\nr_sCurveShoulderStrength 1\nr_sCurveLinearStrength 2\nr_sCurveLinearAngle 3\n"
      "r_sCurveToeStrength 4\nr_sCurveToeNumerator 5\nr_sCurveToeDenominator 6\n");
  tesk::PostProcess full;
  // Tone map 6 goes with gamma 2; without triples or the s-curve the pair is 4 and 2.2, as checked
  // further down.
  full.tonemap = 6;
  full.bloom_scale = 0.5f, full.bloom_threshold = 0.8f, full.bloom_exponent = 0.3f;
  full.film_contrast = 1.5f, full.film_brightness = 0.25f, full.film_desaturation = 0.5f;
  full.light_tint = {1.5f, 1.25f, 1}, full.dark_tint = {0.5f, 0.25f, 0};
  full.gamma = 2.0f;
  // The black clip carries the glow radius, 5 here. The white clip is 1 while the film is on and
  // goes to 0 below when it is off.
  full.film_black_clip = 5, full.film_white_clip = 1;
  full.mid_tint = {0.75f, 0.5f, 0.25f}, full.mid_start = 0.125f, full.mid_end = 0.875f;
  full.dark_feather = 0.0625f, full.light_feather = 0.03125f;
  full.contrast = {1.5f, 1.25f, 1.125f}, full.saturation = {2, 3, 4}, full.color_temp = {5, 6, 7};
  full.bleach = {0.1f, 0.2f, 0.3f};
  full.curve_shoulder = 1, full.curve_linear = 2, full.curve_linear_angle = 3, full.curve_toe = 4;
  full.curve_toe_numerator = 5, full.curve_toe_denominator = 6;
  EXPECT_EQ(S::post_process(v), full);

  // "r_filmenable 0": every film field neutral, bloom and the s-curve as written, and the
  // given triples still choose the tone map.
  v.film_enable = false;
  // Starts from the full record, so whatever is not reset below must survive with the film off:
  // tone map 6, gamma 2, the bloom values, the black clip and the curve.
  tesk::PostProcess off = full;
  off.film_contrast = 1, off.film_brightness = 0, off.film_desaturation = 0;
  // Tints, contrast, saturation and colour temperature are neutral at 1, but bleach is neutral at
  // 0 and so is set apart.
  off.light_tint = off.dark_tint = off.mid_tint = off.contrast = off.saturation = off.color_temp = {1, 1, 1};
  off.bleach = {0, 0, 0};
  off.film_white_clip = 0, off.mid_start = 0, off.mid_end = 1, off.dark_feather = 0, off.light_feather = 0;
  EXPECT_EQ(S::post_process(v), off);

  // Neither triples nor the s-curve: tone map 4 at gamma 2.2; bloom off scales to 0.
  P::VisionValues plain;
  // Default vision values show the fallbacks. The bloom threshold keeps its 0.99 even though the
  // scale is 0.
  const tesk::PostProcess p = S::post_process(plain);
  EXPECT_EQ(p.tonemap, 4);
  EXPECT_EQ(p.gamma, 2.2f);
  EXPECT_EQ(p.bloom_scale, 0.0f);
  EXPECT_EQ(p.bloom_threshold, 0.99f);
  EXPECT_EQ(p.bloom_exponent, 0.65f) << "takes the bloom desaturation";
  EXPECT_EQ(p.film_black_clip, 7.0f) << "takes the glow radius";
  EXPECT_EQ(p.light_tint, (Vec3{1, 1, 1}));
  EXPECT_EQ(p.exposure, 1.0f);
  EXPECT_EQ(p.exposure_rate, 1.0f);
  EXPECT_FALSE(p.exposure_min || p.exposure_max || p.lut);
  plain.curve_enable = true;
  EXPECT_EQ(S::post_process(plain).tonemap, 6) << "the s-curve alone";
  // The curve is switched off again so that only the bleach triple can choose the tone map. Its
  // zeros equal the neutral value, which shows that being given counts and not the numbers.
  plain.curve_enable = false;
  plain.bleach = Vec3{0, 0, 0};
  EXPECT_EQ(S::post_process(plain).tonemap, 6) << "one given triple, film off";
}

TEST(IwScenePost, FogFields) {
  // One scene goes through all three calls, so each call must also clear what the one before it
  // left behind.
  ir::Scene scene;
  S::set_post({std::nullopt, "a.gsc", std::nullopt, P::ExpFog{0.5f, 10, 2, {0.25f, 0.5f, 1}}}, scene);
  EXPECT_EQ(scene.fog_start, 10.0f);
  // The end holds the halfway distance as written, even though 2 is less than the start of 10; the
  // two are not sorted.
  EXPECT_EQ(scene.fog_end, 2.0f);
  EXPECT_EQ(scene.fog_max, 0.5f);
  ASSERT_TRUE(scene.fog);
  EXPECT_EQ(scene.fog->first, (std::array<float, 3>{0.25f, 0.5f, 1}));
  // The density is ln 2 over the halfway distance: at 2 units, exp(-0.3466 * 2) is one half.
  EXPECT_EQ(scene.fog->second, 0.6931472f / 2);
  EXPECT_EQ(scene.fog_mode, tesk::FogMode::ExpStart);
  EXPECT_FALSE(scene.post) << "no vision values, no post-process record";

  S::set_post({std::nullopt, "a.gsc", std::nullopt, P::ExpFog{std::nullopt, 0, 0.0001f, {0, 0, 0}}}, scene);
  // Without the floor the density would be ten times larger: 0.0001 is raised to 0.001, giving
  // about 693 instead of 6931.
  EXPECT_EQ(scene.fog->second, 0.6931472f / 0.001f) << "halfway floored at 0.001";
  // The 0.5 of the first call must not linger when the new fog has no maximum.
  EXPECT_FALSE(scene.fog_max);

  S::set_post({"vision/x.vision", std::nullopt, P::VisionValues{}, std::nullopt}, scene);
  EXPECT_FALSE(scene.fog_start || scene.fog_end || scene.fog_max || scene.fog);
  EXPECT_EQ(scene.fog_mode, tesk::FogMode::None);
  EXPECT_EQ(scene.post, S::post_process(P::VisionValues{}));
}

// Probe images by name: "blank" six faces of one colour, "flat" no cube, "broken" a
// cube the face builder refuses; any other six faces of two colours.
S::ProbeCubes fake_cubes() {
  S::ProbeCubes c;
  // An empty result means the image is not a cube. Otherwise only the first byte of face 3 is
  // changed: 1 makes the cube builder below throw, 2 just makes the faces differ, and "blank"
  // keeps all six equal.
  c.faces = [](const Z::Image& img) -> std::optional<std::vector<RgbaImage>> {
    if (img.name == "flat") return std::nullopt;
    std::vector<RgbaImage> faces(6, RgbaImage{{9, 9, 9, 255}, 1, 1});
    if (img.name != "blank") faces[3].pixels[0] = img.name == "broken" ? 1 : 2;
    return faces;
  };
  c.uniform = [](const std::vector<RgbaImage>& f) {
    return std::all_of(f.begin(), f.end(), [&](const RgbaImage& x) { return x.pixels == f[0].pixels; });
  };
  c.cube = [](std::vector<RgbaImage> f, uint32_t size) {
    // The context ends up in front of the message, so the note reads "sky face 3: face 3 too
    // small".
    if (f[3].pixels[0] == 1) throw tesk::Error("face 3 too small").context("sky face 3");
    // The faces' content is dropped; only the requested size reaches the result.
    return tesk_bake::cubemap::Cube::black(size);
  };
  return c;
}

TEST(IwScenePost, ProbeRequests) {
  using Asset = Z::Zone<Z::Iw4>::Asset;
  std::vector<Asset> assets;
  // Returns the image's index in the asset list, which is how a probe refers to its image.
  auto image = [&](std::string name) {
    Z::Image img;
    img.name = std::move(name);
    assets.emplace_back(std::move(img));
    return static_cast<uint32_t>(assets.size() - 1);
  };
  const uint32_t cube = image("probe_a"), blank = image("blank"), flat = image("flat"), broken = image("broken");
  // A valid index whose asset is not an image. Index 99 in the failure case is past the end of the
  // list instead.
  assets.emplace_back(Z::ComWorld{});
  const uint32_t not_image = static_cast<uint32_t>(assets.size() - 1);
  using Probe = tesk_bake::iw::world::Probe;
  auto probe = [](float x, std::optional<uint32_t> img) { return Probe{{x, 0, 0}, img}; };

  struct Case {
    const char* what;
    std::vector<Probe> probes;
    std::vector<float> radii;
    std::vector<std::string> notes;
  };
  // The radius is half the distance to the nearest kept probe, held to 256 to 1024: 100 gives 50,
  // so 256; 5600 - 5000 gives 300. A lone probe gets 1024. Dropped and failed probes are no
  // neighbours: in the last case the probe at 40 would otherwise give 480. Probes without a usable
  // image index are only counted, while "flat" and "broken" also get a note with their index in
  // the probe list.
  const Case cases[] = {
      {"one kept probe", {probe(0, cube)}, {1024}, {}},
      {"100 apart: clamped to 256", {probe(0, cube), probe(100, cube)}, {256, 256}, {}},
      {"1000 apart: half the distance", {probe(0, cube), probe(1000, cube)}, {500, 500}, {}},
      {"5000 apart: clamped to 1024; the nearest decides",
       {probe(0, cube), probe(5000, cube), probe(5600, cube)}, {1024, 300, 300}, {}},
      {"a blank first probe drops silently; the same faces later are kept",
       {probe(0, blank), probe(1000, blank)}, {1024}, {}},
      {"failures counted, two of them noted",
       {probe(0, std::nullopt), probe(10, 99), probe(20, not_image), probe(30, flat), probe(40, broken),
        probe(1000, cube)},
       {1024},
       {"reflection probe 3 (flat): not a cube image",
        "reflection probe 4: sky face 3: face 3 too small", "5 reflection probes could not be read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Report report;
    const std::vector<ir::SceneProbe> got = S::probe_requests(c.probes, assets, 16, fake_cubes(), report);
    EXPECT_EQ(report.notes, c.notes);
    ASSERT_EQ(got.size(), c.radii.size());
    // Alternative 1 is the sphere, which the std::get below needs; on another alternative it would
    // throw.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].placement.parallax->value.index(), 1u);
    std::vector<float> radii;
    for (const auto& p : got)
      radii.push_back(std::get<tesk::ProbeParallax::Sphere>(p.placement.parallax->value).radius);
    EXPECT_EQ(radii, c.radii);
  }

  // One request in full: level axes, the box by the radius, the cube, the constants.
  Report report;
  const auto got = S::probe_requests({Probe{{10, 20, 30}, cube}}, assets, 4, fake_cubes(), report);
  ASSERT_EQ(got.size(), 1u);
  const ir::SceneProbe& p = got[0];
  EXPECT_EQ(p.size, 4u);
  // Four by four texels with three floats each.
  for (const auto& f : p.faces) EXPECT_EQ(f.size(), 4u * 4 * 3);
  // Level axes take (x, y, z) to (x, z, -y), so (10, 20, 30) becomes (10, 30, -20). The influence
  // box is then built around the converted position.
  EXPECT_EQ(p.placement.pos, (Vec3{10, 30, -20}));
  EXPECT_EQ(p.placement.influence.lo, (Vec3{10 - 1024, 30 - 1024, -20 - 1024}));
  EXPECT_EQ(p.placement.influence.hi, (Vec3{10 + 1024, 30 + 1024, -20 + 1024}));
  EXPECT_EQ(p.placement.cubemap, 0u);
  EXPECT_EQ(p.placement.priority, 0);
  EXPECT_EQ(p.placement.fade, 64.0f);
  EXPECT_EQ(p.placement.intensity, 1.0f);

  // The readers of the build today give no faces: every probe is noted.
  Report seam;
  // The same image passes with the fake readers above, so the failure comes from the readers and
  // not from the probe or the asset list.
  EXPECT_TRUE(S::probe_requests({Probe{{0, 0, 0}, cube}}, assets, 4, S::probe_cubes(), seam).empty());
  EXPECT_EQ(seam.notes, (std::vector<std::string>{"reflection probe 0 (probe_a): not a cube image",
                                                  "1 reflection probes could not be read"}));
}

// Builds a comworld light: type 1 is an omni and type 2 a spot. The defaults give a downward
// direction and the origin (1, 2, 3), which the expected positions below depend on.
Z::ComLight light(std::array<float, 3> color, float radius, uint8_t type = 1, std::array<float, 3> dir = {0, 0, -1},
                  std::array<float, 3> origin = {1, 2, 3}) {
  Z::ComLight l;
  l.byte0 = type;
  l.vec0 = color;
  l.vec1 = dir;
  l.vec2 = origin;
  l.value0 = radius;
  l.value1 = 0.5f;   // outer cosine
  l.value2 = 0.75f;  // inner cosine
  return l;
}

TEST(IwScenePost, PunctualLights) {
  using Asset = Z::Zone<Z::T5>::Asset;
  Z::ComWorld com;
  // A light is kept if its radius and its largest colour component are above 0. That component
  // becomes the intensity and divides the colour: (2, 1, 0) gives intensity 2 and (1, 0.5, 0).
  com.lights = {light({2, 1, 0}, 300),
                light({1, 1, 1}, 0),                       // no radius
                light({-1, 0, 0}, 100),                    // no colour
                light({NAN, 0, 0}, 100),                   // NaN is no colour either
                light({0, 0.5f, 1}, 200, 2, {0, 3, 4}),    // spot
                light({1, 1, 1}, 50, 2, {0, 0, 0})};       // spot without a direction
  Z::ComWorld second;
  // Only the first comworld is read; this valid light would otherwise make a fourth. The image
  // linked ahead of both shows that other assets are passed over.
  second.lights = {light({1, 1, 1}, 10)};
  std::vector<Asset> assets;
  assets.emplace_back(Z::Image{});
  assets.emplace_back(std::move(com));
  assets.emplace_back(std::move(second));
  Report report;
  const std::vector<tesk::PunctualLight> got = S::punctual_lights(assets, report);
  // The note counts the three lights kept, not the six in the record.
  EXPECT_EQ(report.notes, (std::vector<std::string>{"3 runtime spot/omni lights"}));
  ASSERT_EQ(got.size(), 3u);

  tesk::PunctualLight omni;
  // The origin (1, 2, 3) in level axes.
  omni.pos = {1, 3, -2};
  omni.color = {1, 0.5f, 0};
  omni.intensity = 2;
  omni.radius = 300;
  omni.shape.value = tesk::LightShape::Point{};
  omni.falloff.value = tesk::Falloff::Iw3{300};
  EXPECT_EQ(got[0], omni);

  // Copying the omni keeps its position, as both lights use the default origin.
  tesk::PunctualLight spot = omni;
  spot.color = {0, 0.5f, 1};
  spot.intensity = 1;
  spot.radius = 200;
  spot.falloff.value = tesk::Falloff::Iw3{200};
  // (0, 3, 4) turns to (0, 4, -3), and dividing by its length 5 gives (0, 0.8, -0.6). The inner
  // cosine comes first and is the larger, since the inner cone is narrower.
  spot.shape.value = tesk::LightShape::Spot{{0, 0.8f, -0.6f}, 0.75f, 0.5f};
  EXPECT_EQ(got[1].shape, spot.shape) << "direction (0, 3, 4) in level axes, normalised";
  EXPECT_EQ(got[1], spot);
  // A zero direction stays zero instead of becoming NaN through a division by its length, and the
  // light is still kept.
  EXPECT_EQ(got[2].shape, (tesk::LightShape{tesk::LightShape::Spot{{0, 0, 0}, 0.75f, 0.5f}}));

  Report none;
  EXPECT_TRUE(S::punctual_lights(std::vector<Asset>{}, none).empty());
  // Without a comworld there is no note at all, not one with a count of 0.
  EXPECT_TRUE(none.notes.empty());
}

// One build per game over the in-memory map with scripts, vision file and a comworld:
// the step's notes follow the summary note, in order, and its fields reach the scene.
template <typename Game>
void check_build(const char* word) {
  SCOPED_TRACE(word);
  tesk_test::iw_scene::Map<Game> m;
  // The set name and the fog sit in different scripts, so the build has to search beyond the first
  // one that exists.
  raw(m.zone, "maps/mp/mp_yard.gsc", NAMED);
  raw(m.zone, "maps/mp/mp_yard_fx.gsc", FOG_A);
  raw(m.zone, "vision/mp_yard_night.vision", VISION);
  Z::ComWorld com;
  com.lights = {light({2, 1, 0}, 300), light({1, 1, 1}, 64, 2)};
  m.add(std::move(com));
  Options o;
  // The script and vision paths are formed from this name, so it must match the files linked
  // above.
  o.map = "mp_yard";
  Report report;
  S::GridCube grid = [](const auto&, uint32_t, bool, float, Report&) { return std::optional<ir::GridCubeVolume>{}; };
  const ir::Scene s = S::build_zone<Game>(m.take(), m.files, o, report, [](std::string_view, float) {}, grid);

  const auto summary = std::find_if(report.notes.begin(), report.notes.end(),
                                    [](const std::string& n) { return n.starts_with("game: "); });
  // Must stop the test here: summary + 1 on an end iterator would be invalid.
  ASSERT_NE(summary, report.notes.end());
  // Comparing everything after the summary also fixes what must not follow it, such as a note
  // about probes.
  EXPECT_EQ(std::vector<std::string>(summary + 1, report.notes.end()),
            (std::vector<std::string>{"vision vision/mp_yard_night.vision", "fog from maps/mp/mp_yard_fx.gsc",
                                      "2 runtime spot/omni lights"}));
  EXPECT_EQ(s.fog_start, 100.0f);
  EXPECT_EQ(s.fog_end, 400.0f);
  EXPECT_EQ(s.fog_max, 0.75f);
  EXPECT_EQ(s.fog_mode, tesk::FogMode::ExpStart);
  ASSERT_TRUE(s.post);
  // The film brightness from the vision file shows that the values passed through parsing and the
  // post-process table, not just that a record exists.
  EXPECT_EQ(s.post->film_brightness, 0.125f);
  EXPECT_TRUE(s.probes.empty());
  ASSERT_EQ(s.punctual_lights.size(), 2u);
  EXPECT_EQ(s.punctual_lights[0].color, (Vec3{1, 0.5f, 0}));
  EXPECT_EQ(s.punctual_lights[0].intensity, 2.0f);
}

TEST(IwScenePost, BuildCarriesPostFogAndLights) {
  check_build<Z::Iw3>("cod4");
  check_build<Z::Iw4>("mw2");
  check_build<Z::T5>("bo1");
}

}  // namespace
