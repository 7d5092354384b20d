// Source maps written as the game's map compiler writes them, baked by the built worker
// from a loose game folder: faces on the back of their planes, displacements lit in
// their base face's lightmap space, blended displacements, leaf ambient light on static
// props, a door moved by its origin, and the smaller prop and water rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bc/bc.h"
#include "engines/source/bake/synthetic_game.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "run_worker.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;
using tesk_test::scene_map::Box;
using tesk_test::scene_map::Builder;
namespace vbsp = tesk_test::vbsp;
using vbsp::Bytes;

constexpr float LUXELS_PER_UNIT = 1.0f / 16.0f;

// A floor box per displacement, 100 units apart along x, each 64 x 64 on top.
constexpr int DISPLACEMENTS = 8;
float disp_x(int k) { return 100.0f * float(k); }

// The map's lighting over a displacement's top, by map position from its low corner: a
// ramp that tells every rotation and mirror of the tile apart.
float pattern(float dx, float dy) { return dx * LUXELS_PER_UNIT + 3 * dy * LUXELS_PER_UNIT; }

// The closed room 256 x 256 x 128: six wall brushes, each drawing its inner face; the
// ceiling and the high x and y walls face down their axes, so the compiler stores them
// on the even plane of their pair with side 1. The ceiling is a flat displacement.
Bytes room_map() {
  Builder b;
  b.compiled = true;
  b.add_dispinfo({0, 0, 128}, 2, 0);
  for (int v = 0; v < 25; ++v) b.add_dispvert({0, 0, -1}, 0, 0);
  b.models = {{Box{{0, 0, -16}, {256, 256, 0}, 1, 0, true, -1, 0x10},
               Box{{0, 0, 128}, {256, 256, 144}, 1, 0, true, 0, 0x20, true},
               Box{{-16, 0, 0}, {0, 256, 128}, 1, 0, true, -1, 0x01}, Box{{256, 0, 0}, {272, 256, 128}, 1, 0, true, -1, 0x02},
               Box{{0, -16, 0}, {256, 0, 128}, 1, 0, true, -1, 0x04}, Box{{0, 256, 0}, {256, 272, 128}, 1, 0, true, -1, 0x08}}};
  b.entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"info_player_terrorist\"\n\"origin\" \"128 128 8\"\n}\n";
  return b.build();
}

// Eight 5 x 5 displacements: displacement k starts at corner k % 4 of its face, and its
// texture info lays the lightmap's s axis along map x (k < 4) or map y. Each face's HDR
// lightmap holds `pattern` at its luxels.
Bytes displacement_map() {
  Builder b;
  b.compiled = true;
  b.light_size = 4;
  b.texinfo_flags.assign(DISPLACEMENTS, 0);
  for (int k = 0; k < DISPLACEMENTS; ++k) {
    const float x0 = disp_x(k);
    b.models[0].push_back(Box{{x0, 0, -16}, {x0 + 64, 64, 0}, 1, k, true, int16_t(k), 0x10});
    const std::array<float, 4> along_x{LUXELS_PER_UNIT, 0, 0, -x0 * LUXELS_PER_UNIT}, along_y{0, LUXELS_PER_UNIT, 0, 0};
    const bool swapped = k >= 4;
    const auto& s = swapped ? along_y : along_x;
    const auto& t = swapped ? along_x : along_y;
    b.lightmap_vecs.push_back({s[0], s[1], s[2], s[3], t[0], t[1], t[2], t[3]});
    const std::array<std::array<float, 2>, 4> corners = {{{0, 0}, {64, 0}, {64, 64}, {0, 64}}};
    const auto& c = corners[size_t(k % 4)];
    b.add_dispinfo({x0 + c[0], c[1], 0}, 2, 25 * k);
    for (int v = 0; v < 25; ++v) b.add_dispvert({0, 0, 1}, 0, 0);
    for (int lt = 0; lt < 5; ++lt)
      for (int ls = 0; ls < 5; ++ls) {
        const float luxel_x = float(swapped ? lt : ls) * 16, luxel_y = float(swapped ? ls : lt) * 16;
        const auto level = uint8_t(15 * pattern(luxel_x, luxel_y));
        b.hdr_lighting.insert(b.hdr_lighting.end(), {level, level, level, 0});
      }
  }
  b.lighting = b.hdr_lighting;
  b.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return b.build();
}

// Alpha of grid point i of the blended displacement: 0 to 255 over its 25 points.
float ramp(int i) { return 255.0f * float(i) / 24.0f; }

// One displacement drawn with a two-layer WorldVertexTransition material.
Bytes blend_map() {
  Builder b;
  b.compiled = true;
  b.textures = {"nature/blend"};
  b.models = {{Box{{0, 0, -16}, {64, 64, 0}, 1, 0, true, 0, 0x10}}};
  b.add_dispinfo({0, 0, 0}, 2, 0);
  for (int i = 0; i < 25; ++i) b.add_dispvert({0, 0, 1}, 0, ramp(i));
  b.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return b.build();
}

// The ambient sample bytes of the props map: r, g, b and the signed exponent.
constexpr std::array<uint8_t, 4> AMBIENT = {40, 80, 160, uint8_t(-1)};

// A version 11 "sprp" lump (80-byte records, as current games write it) of the crate:
// one prop per (origin, solid, scale), angles zero.
struct PropSpec {
  std::array<float, 3> origin;
  uint8_t solid;
  float scale;
};
Bytes static_props_v11(const std::vector<PropSpec>& props) {
  Bytes b;
  vbsp::put_i32(b, 1);
  const Bytes n = tesk_test::source_game::name_field("models/props/crate.mdl");
  b.insert(b.end(), n.begin(), n.end());
  vbsp::put_i32(b, 0);
  vbsp::put_i32(b, int32_t(props.size()));
  for (const PropSpec& p : props) {
    const size_t at = b.size();
    for (float v : p.origin) vbsp::put_f32(b, v);
    for (int k = 0; k < 3; ++k) vbsp::put_f32(b, 0);
    vbsp::put_u16(b, 0);  // model
    vbsp::put_u16(b, 0);  // first leaf
    vbsp::put_u16(b, 0);  // leaf count
    b.push_back(p.solid);
    b.push_back(0);             // flags
    vbsp::put_i32(b, 0);        // skin
    vbsp::put_f32(b, 0);        // fade min
    vbsp::put_f32(b, 0);        // fade max
    for (float v : p.origin) vbsp::put_f32(b, v);  // lighting origin
    vbsp::put_f32(b, 1);        // forced fade scale
    b.insert(b.end(), {0, 0, 0, 0});          // cpu and gpu levels
    b.insert(b.end(), {255, 255, 255, 255});  // diffuse modulation
    vbsp::put_u32(b, 0);                      // disable on X360
    vbsp::put_u32(b, 0);                      // extra flags
    vbsp::put_f32(b, p.scale);
    EXPECT_EQ(b.size() - at, 80u);
  }
  return b;
}

// A floor in one leaf with one ambient sample of `AMBIENT` on every side, and two
// crates: an unscaled one of solid 6 (the model has no .phy) and a solid-2 one at scale 2.
constexpr std::array<float, 3> PHYS_ONLY = {-200, 0, 0}, SCALED = {200, 0, 0};
Bytes props_map() {
  Builder b;
  b.compiled = true;
  b.models = {{Box{{-512, -512, -16}, {512, 512, 0}, 1, 0, true, -1, 0x10}}};
  b.leaves = {{{-512, -512, -16}, {512, 512, 256}, 0, {0}, {0}},
              {{2000, -512, -16}, {2100, 512, 256}, 0, {}, {}}};
  b.splits = {1000};
  Bytes index, samples;
  for (uint16_t l = 0; l < 2; ++l) {
    vbsp::put_u16(index, 1);
    vbsp::put_u16(index, l);
    for (int f = 0; f < 6; ++f) samples.insert(samples.end(), AMBIENT.begin(), AMBIENT.end());
    samples.insert(samples.end(), {128, 128, 128, 0});
  }
  b.lumps[52] = index;
  b.lumps[56] = samples;
  b.game_lumps = {{"sprp", 0, 11, static_props_v11({{PHYS_ONLY, 6, 1.0f}, {SCALED, 2, 2.0f}})}};
  b.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return b.build();
}

// A func_door whose brush model is built round its origin (300, 100, 0).
constexpr std::array<float, 3> DOOR_AT = {300, 100, 0};
Bytes door_map() {
  Builder b;
  b.compiled = true;
  b.models = {{Box{{-512, -512, -16}, {512, 512, 0}}}, {Box{{-4, -32, 0}, {4, 32, 96}}}};
  b.entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n\"origin\" \"300 100 0\"\n\"movedir\" \"0 90 0\"\n}\n";
  return b.build();
}

// A pool of water whose material scrolls by three-number vectors.
Bytes water_map() {
  Builder b;
  b.compiled = true;
  b.textures = {"dev/floor", "nature/water"};
  b.texinfo_flags = {0, 0};
  b.models = {{Box{{-512, -512, -16}, {512, 512, 0}}, Box{{0, 0, 0}, {128, 128, 32}, 0x20, 1}}};
  b.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return b.build();
}

struct Baked {
  tesk::BakedLevel level;
  std::vector<std::string> report;
};

// Every map baked once, in one worker run, from a loose "cstrike" folder.
class WorkerSourceCompiled : public ::testing::Test {
 protected:
  static inline std::map<std::string, Baked>* baked = nullptr;
  static inline std::string failure;

  static void SetUpTestSuite() {
    static tesk_test::Scratch t;
    const std::vector<std::pair<std::string, Bytes>> maps = {{"room", room_map()},   {"disp", displacement_map()},
                                                             {"blend", blend_map()}, {"props", props_map()},
                                                             {"door", door_map()},   {"water", water_map()}};
    for (const auto& [name, bytes] : maps) t.put("cstrike/maps/" + name + ".bsp", bytes);
    tesk_test::source_game::put_model(t, "cstrike/models/props/crate", tesk_test::source_game::quad_model());
    t.put("cstrike/materials/nature/blend.vmt",
          std::string("\"WorldVertexTransition\"\n{\n\t\"$basetexture\" \"nature/grass\"\n\t\"$basetexture2\" "
                      "\"nature/rock\"\n}\n"));
    t.put("cstrike/materials/nature/grass.vtf", tesk_test::source_game::texture(8, {40, 160, 40}));
    t.put("cstrike/materials/nature/rock.vtf", tesk_test::source_game::texture(8, {120, 120, 120}));
    t.put("cstrike/materials/nature/water.vmt",
          std::string("\"Water\"\n{\n\t\"$normalmap\" \"nature/water_normal\"\n\t\"$scroll1\" \"[.01 .02 .03]\"\n\t"
                      "\"$scroll2\" \"[.04 .05 .06]\"\n\t\"$fogenable\" \"1\"\n\t\"$fogcolor\" \"{20 60 80}\"\n}\n"));
    t.put("cstrike/materials/nature/water_normal.vtf", tesk_test::source_game::texture(8, {128, 128, 255}));

    Request::Bake req;
    req.source.v = Source::Source1{{t.path("cstrike")}};
    for (const auto& [name, bytes] : maps) {
      BakeJob j;
      j.map = name;
      j.out = t.path(name + ".tesk");
      j.preset = tesk_bake::job::Preset::Fast;
      req.jobs.push_back(j);
    }
    worker_test::RunOptions o;
    o.env = {"TESK_BAKE_THREADS=2", "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
    const auto r = worker_test::run_worker(Request{req}.serialize() + "\n", o);
    if (r.status != 0) failure = "worker exit " + std::to_string(r.status) + "\n" + r.err();
    baked = new std::map<std::string, Baked>;
    std::vector<std::vector<std::string>> reports(maps.size());
    for (const auto& w : r.events()) {
      if (const auto* d = std::get_if<Wire::JobDone>(&w.v); d && d->failure)
        failure += maps[d->index].first + ": " + d->failure->message + "\n";
      if (const auto* bk = std::get_if<Wire::Bake>(&w.v))
        if (const auto* x = std::get_if<tesk_bake::job::Event::Report>(&bk->event.v); x && bk->index < maps.size())
          reports[bk->index] = x->lines;
    }
    if (!failure.empty()) return;
    for (size_t i = 0; i < maps.size(); ++i)
      (*baked)[maps[i].first] = {tesk::file::level(tesk::file::read_resolved(t.path(maps[i].first + ".tesk"))),
                                 reports[i]};
  }
  static void TearDownTestSuite() {
    delete baked;
    baked = nullptr;
  }

  const Baked& map(const std::string& name) {
    EXPECT_EQ(failure, "");
    static const Baked none;
    const auto it = baked->find(name);
    return it == baked->end() ? none : it->second;
  }
};

bool has_line(const Baked& b, std::string_view line) {
  return std::find(b.report.begin(), b.report.end(), line) != b.report.end();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Map position to level position: (x, y, z) becomes (x, z, -y).
tesk::Vec3f level_of(std::array<float, 3> p) { return {p[0], p[2], -p[1]}; }

TEST_F(WorkerSourceCompiled, FacesOnTheBackOfTheirPlanesFaceIntoTheRoom) {
  const Baked& b = map("room");
  EXPECT_TRUE(has_line(b, "  winding    100.00% agree with the face normals")) << joined(b.report);
  const tesk::Vec3f centre = level_of({128, 128, 64});
  size_t checked = 0;
  for (const tesk::Vertex& v : b.level.vertices) {
    const tesk::Vec3f in{centre.x - v.pos.x, centre.y - v.pos.y, centre.z - v.pos.z};
    EXPECT_GT(in.x * v.normal.x + in.y * v.normal.y + in.z * v.normal.z, 0.0f)
        << "a normal at (" << v.pos.x << ", " << v.pos.y << ", " << v.pos.z << ") points out of the room";
    ++checked;
  }
  EXPECT_EQ(checked, 5 * 4 + 25u) << "five quads and the ceiling's grid";
}

// The linear light of a baked lightmap page, three floats per texel.
std::vector<float> page_of(const tesk::BakedLightmap& lm) {
  const tesk::BakedImage& img = lm.color;
  EXPECT_EQ(img.encoding, tesk::ImageEncoding::Bc6h);
  if (img.encoding != tesk::ImageEncoding::Bc6h) return {};
  return tesk::bc::decode_hdr(img.width, img.height, img.bytes);
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = double(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// Each grid point reads the baked tile where the compiler lit its flat base point: over
// the eight start corners and lightmap axes the tile follows the map's lighting.
TEST_F(WorkerSourceCompiled, DisplacementsReadTheirTileThroughTheLightmapAxes) {
  const Baked& b = map("disp");
  ASSERT_EQ(b.level.lightmaps.size(), 1u);
  const tesk::BakedImage& img = b.level.lightmaps[0].color;
  const std::vector<float> page = page_of(b.level.lightmaps[0]);
  ASSERT_EQ(page.size(), size_t(img.width) * img.height * 3);
  for (int k = 0; k < DISPLACEMENTS; ++k) {
    std::vector<double> baked, wanted;
    for (const tesk::Vertex& v : b.level.vertices) {
      const float dx = v.pos.x - disp_x(k), dy = -v.pos.z;
      if (dx < -0.01f || dx > 64.01f || std::abs(v.pos.y) > 0.01f) continue;
      const long tx = std::lround(v.lm_uv[0] * float(img.width) - 0.5f), ty = std::lround(v.lm_uv[1] * float(img.height) - 0.5f);
      ASSERT_TRUE(tx >= 0 && ty >= 0 && tx < long(img.width) && ty < long(img.height));
      baked.push_back(page[(size_t(ty) * img.width + size_t(tx)) * 3]);
      wanted.push_back(pattern(dx, dy));
    }
    ASSERT_EQ(baked.size(), 25u) << "displacement " << k;
    EXPECT_GT(correlation(baked, wanted), 0.99) << "displacement " << k << " (start corner " << k % 4
                                                << (k >= 4 ? ", lightmap s along y)" : ", lightmap s along x)");
  }
}

TEST_F(WorkerSourceCompiled, BlendedDisplacementsKeepTheirAlphas) {
  const Baked& b = map("blend");
  std::vector<int> alphas, wanted;
  for (const tesk::Vertex& v : b.level.vertices) alphas.push_back(v.color[3]);
  for (int i = 0; i < 25; ++i) wanted.push_back(int(ramp(i)));
  std::sort(alphas.begin(), alphas.end());
  EXPECT_EQ(alphas, wanted);
}

// The sRGB byte of a linear value.
int srgb(double c) { return int(std::lround(255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055))); }

TEST_F(WorkerSourceCompiled, LeafAmbientLightsAStaticPropAtItsValue) {
  const Baked& b = map("props");
  const double scale = std::ldexp(1.0, int8_t(AMBIENT[3])) / 255.0;
  const tesk::Vec3f at = level_of(PHYS_ONLY);
  size_t seen = 0;
  for (const tesk::Vertex& v : b.level.vertices) {
    if (std::abs(v.pos.x - at.x - 24) > 24.01f || v.pos.y < -0.01f || v.pos.y > 96.01f || std::abs(v.pos.z - at.z) > 0.01f)
      continue;
    ++seen;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v.color[size_t(c)], srgb(AMBIENT[size_t(c)] * scale), 1) << "channel " << c;
  }
  EXPECT_EQ(seen, 4u) << "the crate's quad";
}

// The three smaller rules, each as the level shows it.
TEST_F(WorkerSourceCompiled, SmallerPropAndWaterRules) {
  struct Row {
    const char* what;
    const char* map;
    std::function<void(const Baked&)> check;
  };
  const tesk::Vec3f phys = level_of(PHYS_ONLY), scaled = level_of(SCALED);
  const std::vector<Row> rows = {
      {"a solid-6 prop whose model has no .phy is not solid", "props",
       [&](const Baked& b) {
         for (const tesk::BakedCollider& c : b.level.colliders)
           EXPECT_FALSE(c.lo.x >= phys.x - 1 && c.hi.x <= phys.x + 49 && c.hi.y > 1) << "a collider on the crate";
         EXPECT_NE(std::find(b.report.begin(), b.report.end(),
                             "  note: 1 static props of solid 6 not solid: their models have no .phy"),
                   b.report.end())
             << joined(b.report);
       }},
      {"a version 11 prop draws and collides at its scale", "props",
       [&](const Baked& b) {
         float top = 0, right = -1e9f;
         for (const tesk::Vertex& v : b.level.vertices)
           if (v.pos.x > scaled.x - 1 && v.pos.x < scaled.x + 200) top = std::max(top, v.pos.y), right = std::max(right, v.pos.x);
         EXPECT_NEAR(top, 192, 0.01);
         EXPECT_NEAR(right, scaled.x + 96, 0.01);
         bool collides = false;
         for (const tesk::BakedCollider& c : b.level.colliders)
           collides |= c.lo.x >= scaled.x - 1 && std::abs(c.hi.y - 192) < 0.5f && std::abs(c.hi.x - (scaled.x + 96)) < 0.5f;
         EXPECT_TRUE(collides) << "no collider spans the scaled crate";
       }},
      {"water scroll vectors of three numbers take the first two", "water",
       [&](const Baked& b) {
         const auto m = std::find_if(b.level.materials.begin(), b.level.materials.end(),
                                     [](const tesk::Material& m) { return m.water.has_value(); });
         ASSERT_NE(m, b.level.materials.end());
         EXPECT_EQ(m->water->scroll_a, (tesk::Vec2f{0.01f, 0.02f}));
         EXPECT_EQ(m->water->scroll_b, (tesk::Vec2f{0.04f, 0.05f}));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.check(map(r.map));
  }
}

TEST_F(WorkerSourceCompiled, ADoorBoxMovesWithItsOrigin) {
  const Baked& b = map("door");
  ASSERT_EQ(b.level.doors.size(), 1u);
  const tesk::BakedDoor& d = b.level.doors[0];
  for (const std::array<float, 3>& corner : {std::array<float, 3>{-4, -32, 0}, std::array<float, 3>{4, 32, 96}}) {
    const tesk::Vec3f p = level_of({corner[0] + DOOR_AT[0], corner[1] + DOOR_AT[1], corner[2] + DOOR_AT[2]});
    EXPECT_TRUE(p.x >= d.lo.x - 0.01f && p.x <= d.hi.x + 0.01f && p.y >= d.lo.y - 0.01f && p.y <= d.hi.y + 0.01f &&
                p.z >= d.lo.z - 0.01f && p.z <= d.hi.z + 0.01f)
        << "the brush corner (" << p.x << ", " << p.y << ", " << p.z << ") lies outside the door box";
  }
}

}  // namespace
