// Baked lightmaps over synthetic planes: which colour plane a world reads and how it
// fails, the directional and harmonic band-1 texels, the flat fallbacks (with the
// harmonic warning), sun visibility, size limits and nearest resampling.
#include "engines/source2/scene/lighting/lighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>

#include "core/log.h"
#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/vtex_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using lighting::Rgb8;
using tesk_test::message_of;
using Rgbf = std::array<float, 3>;

// An RGB32F plane whose texel (x, y) is f(x, y).
std::vector<uint8_t> hdr_plane(uint16_t w, uint16_t h, const std::function<Rgbf(int, int)>& f) {
  // Texels are appended row by row, x fastest, at 12 bytes each, so texel (x, y) starts at byte 12
  // * (y * w + x). The value tests that index texels by y * w + x rely on this order.
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (float c : f(x, y)) {
        uint8_t b[4];
        // Copying the float's bytes keeps its exact bit pattern, which the tests that compare
        // texels for exact equality need.
        std::memcpy(b, &c, 4);
        px.insert(px.end(), b, b + 4);
      }
  return vtex_file({.width = w, .height = h, .format = 13, .levels = {px}});
}
// Constant plane: the lambda captures the colour by value and ignores the coordinates.
std::vector<uint8_t> hdr_plane(uint16_t w, uint16_t h, Rgbf c) {
  return hdr_plane(w, h, [=](int, int) { return c; });
}

// An RGBA8 plane whose texel (x, y) is f(x, y) with alpha 255.
std::vector<uint8_t> rgb8_plane(uint16_t w, uint16_t h, const std::function<Rgb8(int, int)>& f) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb8 c = f(x, y);
      px.insert(px.end(), {c[0], c[1], c[2], 255});
    }
  return vtex_file({.width = w, .height = h, .format = 4, .levels = {px}});
}
std::vector<uint8_t> rgb8_plane(uint16_t w, uint16_t h, Rgb8 c) {
  return rgb8_plane(w, h, [=](int, int) { return c; });
}

// world() and reader() both build names through this function, so a name the world lists matches
// the name the reader looks up.
std::string path(const std::string& plane) { return "maps/t/lightmaps/" + plane + ".vtex"; }

// Planes by short name; every one is named by the world unless `unnamed` lists it.
struct Planes {
  // The map iterates in name order, so world() lists planes alphabetically whatever order a case
  // writes them in.
  std::map<std::string, std::vector<uint8_t>> files;
  // A name listed here is left out of world() but reader() still serves its file.
  std::vector<std::string> unnamed;
  std::vector<std::string> absent;  // named but without a file
  bool sh = false;
  // The default is a version that the lightmap code accepts, so a case that says nothing about
  // versions cannot fail on one; 5 is already refused.
  int32_t version = 4;

  world::World world() const {
    world::World w;
    for (const auto& [name, bytes] : files)
      if (std::find(unnamed.begin(), unnamed.end(), name) == unnamed.end()) w.lightmaps.push_back(path(name));
    // Absent names go into the world's list with no bytes behind them, so the reader answers
    // nullopt for them. That is how a case separates a plane that is named but missing from one
    // that was never named.
    for (const auto& name : absent) w.lightmaps.push_back(path(name));
    w.sh_lightmaps = sh;
    w.lightmap_game_version = version;
    return w;
  }
  // The returned reader captures this and looks into files on each call, so the Planes object has
  // to outlive it. Bytes are parsed at lookup, which means a malformed plane fails when it is read
  // and not when the case is built.
  entities::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      for (const auto& [name, bytes] : files)
        if (path(name) == n) return resource::Resource::parse(bytes);
      return std::nullopt;
    };
  }
  // A max_side of 0 leaves the plane at its own size. Failures leave here as exceptions, which is
  // why the failing cases call it inside message_of.
  lighting::Lightmap run(uint32_t max_side = 0) const { return lighting::lightmap(reader(), world(), max_side); }
};

// Warnings under the lighting target while it lives.
struct Warnings {
  // Guards lines, since the sink may be called from whichever thread logs.
  std::mutex m;
  std::vector<std::string> lines;
  tesk::log::Sink old;
  Warnings() {
    // The sink captures this, so it must not outlive the object; the mutex member already makes
    // the struct impossible to copy. Records that do not match the filter are dropped, not passed
    // on to the old sink.
    old = tesk::log::set_sink([this](const tesk::log::Record& r) {
      if (r.level != tesk::log::Level::Warn || r.target != "tesk_bake::source2::lighting") return;
      std::lock_guard l(m);
      lines.emplace_back(r.message);
    });
  }
  // Puts the previous sink back, so nested instances must end in reverse order of creation. Scope
  // lifetimes give that order.
  ~Warnings() { tesk::log::set_sink(old); }
};

// Builds one band-1 texel: the x, y, z bytes of red's direction, then green's, then blue's.
std::array<uint8_t, 9> triples(Rgb8 r, Rgb8 g, Rgb8 b) { return {r[0], r[1], r[2], g[0], g[1], g[2], b[0], b[1], b[2]}; }

TEST(Lightmap, ChoosesTheColourPlaneByTheHarmonicFlagAndFailsWithoutOne) {
  const auto irr = hdr_plane(2, 2, {1, 1, 1}), dc = hdr_plane(2, 2, {2, 2, 2});
  struct Case {
    const char* what;
    Planes p;
    std::string error;  // empty: reads
    float colour = 0;   // red of texel 0
    bool band1 = false;
  } cases[] = {
      // The directional plane doubles nothing ((128, 128, 255) keeps the colour); the
      // harmonic planes would triple the band-0 red.
      {"flag clear, both named: irradiance with the directional plane",
       {.files = {{"irradiance", irr}, {"directional_irradiance_sh2_dc", dc}, {"directional_irradiance", rgb8_plane(2, 2, {128, 128, 255})},
                  {"directional_irradiance_sh2_r", rgb8_plane(2, 2, {255, 128, 128})},
                  {"directional_irradiance_sh2_g", rgb8_plane(2, 2, {128, 128, 128})},
                  {"directional_irradiance_sh2_b", rgb8_plane(2, 2, {128, 128, 128})}}},
       "", 1, true},
      {"flag clear, only the band-0 plane: harmonic",
       {.files = {{"directional_irradiance_sh2_dc", dc}, {"directional_irradiance_sh2_r", rgb8_plane(2, 2, {255, 128, 128})},
                  {"directional_irradiance_sh2_g", rgb8_plane(2, 2, {128, 128, 128})},
                  {"directional_irradiance_sh2_b", rgb8_plane(2, 2, {128, 128, 128})}}},
       "", 4, true},
      {"flag set, only irradiance", {.files = {{"irradiance", irr}}, .sh = true}, "the world has no irradiance lightmap"},
      {"flag clear, no colour plane", {.files = {{"directional_irradiance", rgb8_plane(2, 2, {1, 2, 3})}}},
       "the world has no irradiance lightmap"},
      {"named but absent", {.absent = {"irradiance"}}, path("irradiance") + " is missing"},
      {"undecodable", {.files = {{"irradiance", vtex_file({.format = 99, .levels = {{1, 2, 3}}})}}},
       path("irradiance") + ": vtex format 99 is not supported"},
      {"game version 4", {.files = {{"irradiance", irr}}, .version = 4}, "", 1, false},
      {"game version 5", {.files = {{"irradiance", irr}}, .version = 5},
       "lightmap game version 5 is newer than this build reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.error.empty()) {
      // The whole message is compared, so a case that fails for a different reason than the
      // intended one does not pass.
      EXPECT_EQ(message_of([&] { c.p.run(); }), c.error);
      continue;
    }
    lighting::Lightmap l = c.p.run();
    EXPECT_EQ(l.tile.width, 2u);
    EXPECT_EQ(l.tile.height, 2u);
    // Fatal, because the next check reads texel 0.
    ASSERT_EQ(l.tile.texels.size(), 4u);
    // The harmonic case expects 4: byte 255 decodes to (255 - 128) / 127 = 1, times the DC of 2
    // gives a vector of length 2, and the DC itself adds another 2.
    EXPECT_FLOAT_EQ(l.tile.texels[0][0], c.colour);
    EXPECT_EQ(l.band1, c.band1);
    // The flag and the optional tile data must agree: band1 is set exactly when l1 holds data.
    EXPECT_EQ(l.tile.l1.has_value(), c.band1);
  }
}

TEST(Lightmap, DirectionalTexelsSplitTheColourIntoBaseAndBand1) {
  // DC (1, 2, 4) everywhere; one directional texel per case.
  struct Case {
    Rgb8 texel;
    float scale;  // colour = DC x scale
    // One triple serves all three channels: the directional plane has a single vector, and
    // dividing by each channel's colour cancels its DC.
    Rgb8 direction;
  } cases[] = {
      {{128, 128, 255}, 1, {128, 128, 128}},  // k = 1: all base, no band 1
      {{255, 128, 0}, 20, {255, 128, 128}},   // x = 1, z = 0 → zc = 0.05, k = 0
      {{128, 128, 0}, 1, {128, 128, 255}},    // straight up, no base
      {{1, 128, 0}, 20, {1, 128, 128}},       // x = -1
  };
  for (const Case& c : cases) {
    // The casts make the bytes print as numbers; a uint8_t would stream as a character.
    SCOPED_TRACE(testing::Message() << int(c.texel[0]) << " " << int(c.texel[1]) << " " << int(c.texel[2]));
    Planes p{.files = {{"irradiance", hdr_plane(1, 1, {1, 2, 4})}, {"directional_irradiance", rgb8_plane(1, 1, c.texel)}}};
    lighting::Lightmap l = p.run();
    ASSERT_TRUE(l.band1);
    // 1 << ch gives the DC values 1, 2, 4. The tolerance grows with the scale because the division
    // by 0.05 enlarges rounding error by the same factor.
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(l.tile.texels[0][ch], float(1 << ch) * c.scale, 1e-4f * c.scale);
    EXPECT_EQ((*l.tile.l1)[0], triples(c.direction, c.direction, c.direction));
    // The expected mean is 0.2126 + 1.4304 + 0.2888 = 1.9318 in each case, including those where
    // the texel colour is scaled by 20, so it must be taken before the directional split.
    EXPECT_NEAR(l.mean, 0.2126 + 0.7152 * 2 + 0.0722 * 4, 1e-5) << "the mean is of the decoded colour plane";
  }
}

TEST(Lightmap, HarmonicBand1ScalesEachChannelsVectorByItsDc) {
  Planes p{.files = {{"directional_irradiance_sh2_dc", hdr_plane(1, 1, {1, 2, 0})},
                     {"directional_irradiance_sh2_r", rgb8_plane(1, 1, {255, 128, 128})},
                     {"directional_irradiance_sh2_g", rgb8_plane(1, 1, {128, 1, 128})},
                     {"directional_irradiance_sh2_b", rgb8_plane(1, 1, {128, 128, 255})}},
           .sh = true};
  lighting::Lightmap l = p.run();
  ASSERT_TRUE(l.band1);
  // Red: L = (1, 0, 0), colour 1 + 1, direction 0.5 → 128 + round(63.5) = 192.
  // Green: L = (0, -2, 0), colour 4. Blue: DC 0 gives colour 0 and the neutral triple.
  EXPECT_FLOAT_EQ(l.tile.texels[0][0], 2);
  EXPECT_FLOAT_EQ(l.tile.texels[0][1], 4);
  EXPECT_FLOAT_EQ(l.tile.texels[0][2], 0);
  // Green's y is -2 / 4 = -0.5, and lround takes -63.5 away from zero to -64, giving 128 - 64 =
  // 64. Red's +63.5 becomes 64 in the same way, giving 192.
  EXPECT_EQ((*l.tile.l1)[0], triples({192, 128, 128}, {128, 64, 128}, {128, 128, 128}));
}

// Every byte in every band position, against the formula written out plainly: the
// colour |L| + max(dc, 0) with L the unit vector of the bytes times dc, the triple
// 128 + round(127 clamp(L / colour)); directional texels split by k = b / 255.
TEST(Lightmap, EveryByteMatchesThePlainFormula) {
  // Byte 128 is zero, 1 is -1 and 255 is +1. Byte 0 gives -128 / 127, slightly beyond -1, so later
  // steps must cope with vectors longer than one.
  auto unit = [](uint8_t b) { return (float(b) - 128.0f) / 127.0f; };
  // The clamp bounds the result to 1..255, so byte 0 is never produced and the cast cannot wrap.
  auto byte = [](float v) { return uint8_t(128 + std::lround(127.0f * std::clamp(v, -1.0f, 1.0f))); };
  // Writes the direction triple to d, which must have room for three bytes, and returns the
  // channel's colour. With no light at all it writes the neutral 128s instead of dividing by zero;
  // row 0 reaches this branch because its green and blue DC are 0.
  auto settle = [&](float lx, float ly, float lz, float base, uint8_t* d) {
    const float colour = std::sqrt(lx * lx + ly * ly + lz * lz) + std::max(base, 0.0f);
    if (colour > 1e-9f)
      d[0] = byte(lx / colour), d[1] = byte(ly / colour), d[2] = byte(lz / colour);
    else
      d[0] = d[1] = d[2] = 128;
    return colour;
  };
  // Texel (x, y) of 256 x 16: every byte in each position, colours spread over 0..30;
  // 255 x 15 leaves a texel past the last group of four.
  auto dc = [](int x, int y) { return Rgbf{0.001f + float(x) * 0.117f, float(y) / 7, float((x * y) % 31)}; };
  // At width 256 each component runs through all 256 values in every row, while the pairing of
  // components changes from row to row. For x = 200, y = 3 the bytes are 200, 311 - 256 = 55 and
  // 200 ^ 48 = 248.
  auto bytes = [](int x, int y) { return Rgb8{uint8_t(x), uint8_t(x + 37 * y), uint8_t(x ^ (16 * y))}; };
  // 256 x 16 is 4096 texels, a multiple of four; 255 x 15 is 3825 = 4 * 956 + 1, which leaves the
  // single odd texel.
  for (const auto& [w, h] : {std::pair{256, 16}, std::pair{255, 15}})
  for (bool sh : {true, false}) {
    SCOPED_TRACE(std::string(sh ? "harmonic " : "directional ") + std::to_string(w));
    Planes p{.sh = sh};
    if (sh) {
      p.files["directional_irradiance_sh2_dc"] = hdr_plane(uint16_t(w), uint16_t(h), dc);
      // All three channels share one set of direction bytes, so their results differ through the
      // DC alone.
      for (const char* c : {"r", "g", "b"}) p.files[std::string("directional_irradiance_sh2_") + c] = rgb8_plane(uint16_t(w), uint16_t(h), bytes);
    } else {
      p.files["irradiance"] = hdr_plane(uint16_t(w), uint16_t(h), dc);
      p.files["directional_irradiance"] = rgb8_plane(uint16_t(w), uint16_t(h), bytes);
    }
    const lighting::Lightmap l = p.run();
    ASSERT_TRUE(l.tile.l1);
    ASSERT_EQ(l.tile.texels.size(), size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const Rgb8 b = bytes(x, y);
        const Rgbf d = dc(x, y);
        std::array<uint8_t, 9> want{};
        Rgbf colour;
        for (int c = 0; c < 3; ++c) {
          if (sh) {
            // Each channel scales the vector by its own DC and adds that DC as the base; &want[3 *
            // c] is that channel's slot in the nine bytes.
            colour[c] = settle(unit(b[0]) * d[c], unit(b[1]) * d[c], unit(b[2]) * d[c], d[c], &want[3 * c]);
          } else {
            // The third byte is not a vector component here but the share of colour that goes to
            // the base: 255 sends all of it there, 0 none.
            const float ux = unit(b[0]), uy = unit(b[1]), k = float(b[2]) / 255.0f;
            // z is rebuilt from x and y as for a unit vector. The inner max stops the square root
            // of a negative number when x and y lie outside the unit circle, as with bytes 255 and
            // 255. The 0.05 floor caps the gain at 20.
            const float z = std::sqrt(std::max(0.0f, 1 - ux * ux - uy * uy)), s = d[c] * (1 - k) / std::max(z, 0.05f);
            // The vector uses the true z, not the floored one, so a texel with z = 0 keeps a
            // direction with no z part.
            colour[c] = settle(ux * s, uy * s, z * s, d[c] * k, &want[3 * c]);
          }
        }
        // Fatal, so the test stops at the first wrong texel and does not report thousands of them.
        ASSERT_EQ((*l.tile.l1)[i], want) << x << " " << y;
        // Colours are compared exactly, with no tolerance, so even reordering the arithmetic in
        // the expected formula could change a last bit and fail here.
        ASSERT_EQ(l.tile.texels[i], (tesk::Vec3{colour[0], colour[1], colour[2]})) << x << " " << y;
      }
  }
}

TEST(Lightmap, IncompleteBand1LeavesAFlatTileAndOnlyTheHarmonicMapWarns) {
  const auto colour = hdr_plane(2, 1, [](int x, int) { return Rgbf{float(x) + 0.5f, 1, 2}; });
  const auto grey = rgb8_plane(2, 1, {200, 128, 128});
  struct Case {
    const char* what;
    Planes p;
    bool warns;
  } cases[] = {
      {"harmonic without sh2_b",
       {.files = {{"directional_irradiance_sh2_dc", colour}, {"directional_irradiance_sh2_r", grey},
                  {"directional_irradiance_sh2_g", grey}},
        .sh = true},
       true},
      {"harmonic with an unreadable sh2_g",
       {.files = {{"directional_irradiance_sh2_dc", colour}, {"directional_irradiance_sh2_r", grey},
                  {"directional_irradiance_sh2_g", {1, 2, 3}}, {"directional_irradiance_sh2_b", grey}},
        .sh = true},
       true},
      {"directional without its plane", {.files = {{"irradiance", colour}}}, false},
      {"directional plane named, file absent", {.files = {{"irradiance", colour}}, .absent = {"directional_irradiance"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created before the run and anew for each case, so lines holds just this case's warnings.
    Warnings w;
    lighting::Lightmap l = c.p.run();
    // One missing or unreadable plane drops band 1 as a whole; the harmonic planes that did load
    // are not applied on their own.
    EXPECT_FALSE(l.band1);
    EXPECT_FALSE(l.tile.l1);
    ASSERT_EQ(l.tile.texels.size(), 2u);
    // The colour must come through unchanged. Had the red plane been applied, byte 200 would have
    // raised 0.5 to 0.5 + 0.5 * 72 / 127, about 0.78.
    EXPECT_EQ(l.tile.texels[0], (tesk::Vec3{0.5f, 1, 2}));
    EXPECT_EQ(l.tile.texels[1], (tesk::Vec3{1.5f, 1, 2}));
    const std::string colour_name = path(c.p.sh ? "directional_irradiance_sh2_dc" : "irradiance");
    // Comparing the whole vector also demands that the warning is logged once, not once per failed
    // plane.
    if (c.warns)
      EXPECT_EQ(w.lines, std::vector<std::string>{colour_name + ": no complete band-1 set, the lightmap stays flat"});
    else
      EXPECT_TRUE(w.lines.empty());
  }
}

TEST(Lightmap, SunVisibilityIsTheInvertedShadowRedResampledToTheColourPlane) {
  const auto colour = hdr_plane(4, 2, {1, 1, 1});
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> shadows;  // none: not named
    std::optional<std::vector<uint8_t>> sun;
  } cases[] = {
      {"same size", rgb8_plane(4, 2, [](int x, int y) { return Rgb8{uint8_t(10 * x + 100 * y), 7, 7}; }),
       std::vector<uint8_t>{255, 245, 235, 225, 155, 145, 135, 125}},
      // 2 x 1 to 4 x 2: column x takes x * 2 / 4, every row takes row 0.
      {"nearest upscale", rgb8_plane(2, 1, [](int x, int) { return Rgb8{uint8_t(10 + 10 * x), 0, 0}; }),
       std::vector<uint8_t>{245, 245, 235, 235, 245, 245, 235, 235}},
      // 8 x 4 to 4 x 2: (x, y) takes (2x, 2y).
      {"nearest downscale", rgb8_plane(8, 4, [](int x, int y) { return Rgb8{uint8_t(x + 10 * y), 0, 0}; }),
       std::vector<uint8_t>{255, 253, 251, 249, 235, 233, 231, 229}},
      {"not named", std::nullopt, std::nullopt},
      {"unreadable", std::vector<uint8_t>{0, 1, 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Planes p{.files = {{"irradiance", colour}}};
    // With no entry in files the world does not name the shadow plane at all, which differs from
    // naming one that cannot be read.
    if (c.shadows) p.files["direct_light_shadows"] = *c.shadows;
    // Compares optionals, so an unnamed or unreadable shadow plane must give no sun data while the
    // colour still loads. In the same-size case texel (3, 1) has red 130 and must read 255 - 130 =
    // 125.
    EXPECT_EQ(p.run().tile.sun, c.sun);
  }
}

TEST(Lightmap, SizeLimitScalesTheColourPlaneAndTheShadowsFollowIt) {
  Planes p{.files = {{"irradiance", hdr_plane(1024, 1024, [](int x, int y) { return Rgbf{float(x), float(y), 1}; })},
                     {"direct_light_shadows", rgb8_plane(2048, 2048, [](int x, int) { return Rgb8{uint8_t(x < 1024 ? 5 : 250), 0, 0}; })}}};
  lighting::Lightmap l = p.run(512);
  EXPECT_EQ(l.tile.width, 512u);
  EXPECT_EQ(l.tile.height, 512u);
  ASSERT_EQ(l.tile.texels.size(), 512u * 512u);
  // Texel 0 averages x = 0, 1, 0, 1, which is 0.5; picking the nearest texel would give 0.
  EXPECT_FLOAT_EQ(l.tile.texels[0][0], 0.5f) << "2 x 2 means of the full-size plane";
  ASSERT_TRUE(l.tile.sun);
  ASSERT_EQ(l.tile.sun->size(), 512u * 512u);
  // The 2048 shadow columns are sampled straight to the reduced width, so column x takes 4x.
  // Column 0 reads 5 and inverts to 250.
  EXPECT_EQ((*l.tile.sun)[0], 250);
  // Column 511 takes source column 2044, in the right half, where 250 inverts to 5.
  EXPECT_EQ((*l.tile.sun)[511], 5);
}

TEST(PlaneAt, ReadsResamplesAndFails) {
  Planes p{.files = {{"a", rgb8_plane(3, 1, [](int x, int) { return Rgb8{uint8_t(x), uint8_t(10 + x), uint8_t(20 + x)}; })},
                     {"bad", vtex_file({.format = 99, .levels = {{0}}})}}};
  // read points into p, so p has to stay alive for all the calls below.
  const auto read = p.reader();
  // plane_at is given the path directly and needs no world. At the plane's own size the texels
  // come back unchanged, with alpha dropped.
  EXPECT_EQ(lighting::plane_at(read, path("a"), 0, 3, 1, {9, 9, 9}),
            (std::vector<Rgb8>{{0, 10, 20}, {1, 11, 21}, {2, 12, 22}}));
  // 3 → 5 columns: x * 3 / 5 = 0, 0, 1, 1, 2; 1 → 2 rows, both row 0.
  const std::vector<Rgb8> row = {{0, 10, 20}, {0, 10, 20}, {1, 11, 21}, {1, 11, 21}, {2, 12, 22}};
  std::vector<Rgb8> two_rows = row;
  two_rows.insert(two_rows.end(), row.begin(), row.end());
  EXPECT_EQ(lighting::plane_at(read, path("a"), 0, 5, 2, {9, 9, 9}), two_rows);
  EXPECT_EQ(message_of([&] { lighting::plane_at(read, path("none"), 0, 1, 1, {}); }), path("none") + " is missing");
  EXPECT_EQ(message_of([&] { lighting::plane_at(read, path("bad"), 0, 1, 1, {}); }),
            path("bad") + ": vtex format 99 is not supported");
  // 2^15 * 2^14 is 2^29 = 536870912 texels, twice the limit. The source is a valid 3 x 1 plane, so
  // it is the requested size that gets refused.
  EXPECT_EQ(message_of([&] { lighting::plane_at(read, path("a"), 0, 1u << 15, 1u << 14, {}); }),
            "a 32768x16384 plane is past the 268435456 texel limit");
}

}  // namespace
}  // namespace tesk_bake::source2
