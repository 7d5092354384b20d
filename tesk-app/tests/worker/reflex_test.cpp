// The built worker over synthetic Reflex installs: the map listing and a bake with the
// default preset that reads back strictly with its sidecar, a map as the editor saves it
// (its light file, spawns saved with only the switches that are off, a misplaced prefab,
// the editor's small habits) read back from the level and report, and bakes of a
// damaged map.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engines/reflex/duel.h"
#include "engines/reflex/editor.h"
#include "file/level_file.h"
#include "gametypes/gametypes.h"
#include "images/atlas/atlas.h"
#include "level/build.h"
#include "damaged.h"
#include "run_worker.h"
#include "symbols/sidecar.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;

TEST(WorkerReflex, ListsAndBakesTheDuelMap) {
  tesk_test::Scratch t;
  ASSERT_TRUE(tesk_bake::reflex::testing::write_duel(t.root));
  const std::string folder = t.path("reflex");

  Request::List l;
  l.source.v = Source::Reflex{{folder}};
  const auto listed = worker_test::run_worker(Request{l}.serialize() + "\n");
  EXPECT_EQ(listed.status, 0) << listed.err();
  std::vector<std::string> maps;
  for (const auto& w : listed.events())
    if (const auto* a = std::get_if<Wire::List>(&w.v)) maps = a->maps;
  EXPECT_EQ(maps, std::vector<std::string>{"duel"}) << listed.err();

  Request::Bake b;
  b.source.v = Source::Reflex{{folder}};
  BakeJob j;
  j.map = "duel";
  j.out = t.path("duel.tesk");
  j.symbols = true;
  b.jobs.push_back(j);
  worker_test::RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
  EXPECT_EQ(r.status, 0) << r.err();
  ASSERT_FALSE(r.names().empty());
  EXPECT_EQ(r.names().front(), "hello");
  EXPECT_EQ(r.names().back(), "bye");
  for (const auto& w : r.events())
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) EXPECT_FALSE(d->failure) << d->failure->message;

  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(j.out));
  EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Reflex);
  EXPECT_EQ(back.probes.size(), 1u);
  EXPECT_TRUE(back.light_grid.has_value());
  const auto loaded = tesk::symbols::load_for(j.out);
  EXPECT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
}

namespace editor = tesk_bake::reflex::testing::editor;
using tesk_bake::reflex::testing::LightSpec;

// The light file's pattern: the constant term of cell (x, z) is (1 + x + 2z) / 16 in
// every channel (exact in half floats), so a cell one step off along either axis reads
// another value.
constexpr uint32_t LIGHT_NX = 2, LIGHT_NZ = 4;
constexpr float LIGHT_SPACING = 64;
constexpr editor::Point LIGHT_ORIGIN = {-64, 32, -160};
float light_value(uint32_t x, uint32_t z) { return float(1 + x + 2 * z) / 16; }

uint16_t half_of(float v) {  // v = m / 16, m in 1 .. 16
  int e;
  const float f = std::frexp(v, &e);  // v = f·2^e, f in [0.5, 1)
  return uint16_t(((e + 14) << 10) | (uint16_t(std::lround((f * 2 - 1) * 1024)) & 1023));
}

std::vector<uint8_t> arena_light() {
  LightSpec s;
  s.dims = {LIGHT_NX, 1, LIGHT_NZ};
  s.spacing = LIGHT_SPACING;
  s.origin = LIGHT_ORIGIN;
  s.cells.resize(LIGHT_NX * LIGHT_NZ);
  for (uint32_t z = 0; z < LIGHT_NZ; ++z)
    for (uint32_t x = 0; x < LIGHT_NX; ++x) {
      auto& c = s.cells[x + LIGHT_NX * z];
      for (size_t ch = 0; ch < 3; ++ch) c[4 * ch + 3] = half_of(light_value(x, z));
      c[27] = 0x3c00;  // lit
    }
  return tesk_bake::reflex::testing::write_light(s);
}

// Lines of the map text, counted as the parser counts them, for the notes that name one.
size_t line_of(const std::string& text, const std::string& line) {
  const size_t at = text.find("\n" + line + "\n");
  return at == std::string::npos ? 0 : size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + 2;
}

// The arena as the editor saves it: a closed room, a prefab whose body starts with a
// brush and one saved after the global section, spawns with only their off switches,
// a spawn turned by a Vector3 angle, a light with a 0x colour, a floor whose colour has
// no 0x, and a brush face naming a vertex the brush does not have.
std::string arena_map() {
  std::string m = "reflex map version 8\nprefab crate\n";
  m += editor::box({0, 0, 0}, {8, 8, 8}, "env/wall");  // before any entity
  m += editor::entity("WorldSpawn") + editor::box({0, 0, 0}, {32, 32, 32}, "env/wall");
  m += "global\n" + editor::entity("WorldSpawn", {"String32 title Editor Arena"});
  editor::Face green;
  green.colour = 0xff00ff00;
  green.bare_colour = true;
  m += editor::box({-512, -16, -512}, {512, 0, 512}, "env/floor", 5, green);
  m += editor::box({-512, 256, -512}, {512, 272, 512}, "env/wall");
  m += editor::box({-528, -16, -512}, {-512, 272, 512}, "env/wall");
  m += editor::box({512, -16, -512}, {528, 272, 512}, "env/wall");
  m += editor::box({-528, -16, -528}, {528, 272, -512}, "env/wall");
  m += editor::box({-528, -16, 512}, {528, 272, 528}, "env/wall");
  m += editor::brush({{400, 0, 400}, {464, 0, 400}, {400, 64, 400}, {400, 0, 464}},
                     {{{0, 2, 1}, "env/wall"}, {{0, 1, 3}, "env/wall"}, {{0, 3, 2}, "env/wall"}, {{1, 9, 3}, "env/wall"}});
  m += editor::entity("Prefab", {"Vector3 position " + editor::vec({100, 0, -100}), "String32 prefabName crate"});
  m += editor::entity("Prefab", {"Vector3 position " + editor::vec({-100, 0, 100}), "String32 prefabName late"});
  m += editor::entity("PlayerSpawn", {"Vector3 position " + editor::vec({-256, 0, 0}), "Bool8 teamB 0"});
  m += editor::entity("PlayerSpawn", {"Vector3 position " + editor::vec({256, 0, 0}),
                                      "Vector3 angles " + editor::vec({180, 0, 0}), "Bool8 teamA 0"});
  m += editor::entity("PlayerSpawn", {"Vector3 position " + editor::vec({0, 0, 256}), "Bool8 modeCTF 0"});
  m += editor::entity("PlayerSpawn", {"Vector3 position " + editor::vec({0, 0, -256}),
                                      "Vector3 angle " + editor::vec({0, 90, 0})});
  m += editor::entity("PointLight", {"Vector3 position " + editor::vec({0, 128, 0}), "ColourXRGB32 color 0xff0000ff"});
  m += "prefab late\n" + editor::entity("WorldSpawn") + editor::box({0, 0, 0}, {16, 16, 16}, "env/wall");
  return m;
}

struct Arena {
  tesk_test::Scratch scratch;
  std::string map = arena_map();
  int status = -1;
  std::optional<std::string> failure;
  std::vector<std::string> report;
  std::optional<tesk::BakedLevel> level;
};

// One bake of the arena, shared by the tests below.
class WorkerReflexEditor : public ::testing::Test {
 protected:
  static Arena* arena;
  static void SetUpTestSuite() {
    arena = new Arena;
    Arena& a = *arena;
    editor::Install install;
    // The archive has the two materials the faces name, and not the editor's default
    // grey, which no face draws.
    install.archive = {
        {"env/floor.material", tesk_bake::reflex::testing::write_material(
                                   "shaders/base", {tesk_bake::reflex::testing::mat_f("albedo", {0.5f, 0.5f, 0.5f})})},
        {"env/wall.material", tesk_bake::reflex::testing::write_material(
                                  "shaders/base", {tesk_bake::reflex::testing::mat_f("albedo", {0.7f, 0.7f, 0.7f})})}};
    install.maps = {{"arena", a.map}};
    install.lights = {{"arena", arena_light()}};
    if (!editor::write_install(a.scratch.root, install)) return;
    Request::Bake b;
    b.source.v = Source::Reflex{{a.scratch.path("reflex")}};
    BakeJob j;
    j.map = "arena";
    j.out = a.scratch.path("arena.tesk");
    j.preset = tesk_bake::job::Preset::Fast;
    b.jobs.push_back(j);
    worker_test::RunOptions o;
    o.env = {"TESK_GPU_ADAPTER=llvmpipe", "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
    const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
    a.status = r.status;
    for (const auto& w : r.events()) {
      if (const auto* e = std::get_if<Wire::Bake>(&w.v))
        if (const auto* rep = std::get_if<tesk_bake::job::Event::Report>(&e->event.v)) a.report = rep->lines;
      if (const auto* d = std::get_if<Wire::JobDone>(&w.v))
        if (d->failure) a.failure = d->failure->message;
    }
    if (!a.failure && std::filesystem::exists(j.out)) a.level = tesk::file::level(tesk::file::LevelFile::read(j.out));
  }
  static void TearDownTestSuite() {
    delete arena;
    arena = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(arena->status, 0);
    ASSERT_EQ(arena->failure, std::nullopt);
    ASSERT_TRUE(arena->level);
  }
  const tesk::BakedLevel& level() const { return *arena->level; }
  bool reported(const std::string& line) const {
    return std::find(arena->report.begin(), arena->report.end(), line) != arena->report.end();
  }
  std::string report_text() const {
    std::string s;
    for (const auto& l : arena->report) s += l + "\n";
    return s;
  }
  // The spawn nearest the level point (x, z) on the floor.
  const tesk::Spawn* spawn_at(float x, float z) const {
    const tesk::Spawn* best = nullptr;
    float d = 64;
    for (const auto& s : level().spawns) {
      const float e = std::hypot(s.pos.x - x, s.pos.z - z);
      if (e < d) d = e, best = &s;
    }
    return best;
  }
};
Arena* WorkerReflexEditor::arena = nullptr;

// Every file sample lands in the level's grid at the level point of its map point, and
// the light there is the file's.
TEST_F(WorkerReflexEditor, TheLightGridSitsWhereTheFileSampled) {
  ASSERT_TRUE(level().light_grid);
  const tesk::BakedLightGrid& g = *level().light_grid;
  ASSERT_EQ(g.dims, (std::array<uint32_t, 3>{LIGHT_NX, 1, LIGHT_NZ}));
  ASSERT_TRUE(g.faces);
  const auto px = tesk_bake::bake::atlas::decode_baked((*g.faces)[0]);  // +x
  ASSERT_EQ(px.width, LIGHT_NX);
  for (uint32_t z = 0; z < LIGHT_NZ; ++z)
    for (uint32_t x = 0; x < LIGHT_NX; ++x) {
      SCOPED_TRACE(testing::Message() << "file cell " << x << ", " << z);
      // The map point of the sample, in level axes (x, y, -z).
      const float at[3] = {LIGHT_ORIGIN[0] + float(x) * LIGHT_SPACING, LIGHT_ORIGIN[1],
                           -(LIGHT_ORIGIN[2] + float(z) * LIGHT_SPACING)};
      const float origin[3] = {g.origin.x, g.origin.y, g.origin.z}, step[3] = {g.step.x, g.step.y, g.step.z};
      int64_t cell[3];
      for (int k = 0; k < 3; ++k) {
        const float f = (at[k] - origin[k]) / step[k];
        cell[k] = std::llround(f);
        ASSERT_NEAR(f, float(cell[k]), 1e-4) << k;
        ASSERT_GE(cell[k], 0) << k;
        ASSERT_LT(cell[k], int64_t(g.dims[k])) << k;
      }
      const size_t i = size_t(cell[0] + int64_t(g.dims[0]) * (cell[1] + int64_t(g.dims[1]) * cell[2]));
      const float c = float(px.pixels[i * 4]) / 255.0f;
      const float linear = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
      EXPECT_NEAR(linear * g.gain, light_value(x, z), 0.01f);
    }
}

// The editor saves a spawn's switches only when they are off.
TEST_F(WorkerReflexEditor, SpawnsKeepTheirTeamsAndGameTypes) {
  struct Case {
    std::string what;
    float x, z;  // level axes
    std::optional<std::string> team;
    tesk::SpawnKind kind;
    std::optional<uint32_t> gametypes;
  } cases[] = {
      {"teamB 0: team A only", -256, 0, "red", tesk::SpawnKind::Team, std::nullopt},
      {"teamA 0: team B only", 256, 0, "blue", tesk::SpawnKind::Team, std::nullopt},
      {"modeCTF 0: every game type but CTF", 0, -256, std::nullopt, tesk::SpawnKind::Deathmatch,
       tesk::gametypes::ALL & ~tesk::gametypes::CAPTURE_THE_FLAG},
      {"no switch: both teams, every game type", 0, 256, std::nullopt, tesk::SpawnKind::Deathmatch, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tesk::Spawn* s = spawn_at(c.x, c.z);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->team, c.team);
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->gametypes, c.gametypes);
  }
}

// A prefab saved after the global section, and a brush that opens a prefab's body, are
// left out with notes naming their lines; everything else bakes.
TEST_F(WorkerReflexEditor, AMisplacedPrefabLeavesOutOnlyItself) {
  const size_t late = line_of(arena->map, "prefab late"), brush = line_of(arena->map, "prefab crate") + 1;
  ASSERT_NE(late, 0u);
  EXPECT_TRUE(reported(fmt::format("  note: arena.map: line {}: a prefab after the global section: the section is "
                                   "left out",
                                   late)))
      << report_text();
  EXPECT_TRUE(reported(fmt::format("  note: arena.map: line {}: a brush before any entity: the brush is left out", brush)))
      << report_text();
  EXPECT_EQ(level().name, "Editor Arena");
  EXPECT_EQ(level().spawns.size(), 4u);
  EXPECT_EQ(level().punctual_lights.size(), 1u);
  ASSERT_TRUE(level().light_grid);
  // The crate's body after its stray brush is placed: the room's six boxes, the
  // tetrahedron and the crate are the source's brushes.
  EXPECT_TRUE(reported("  source     46 faces, 8 brushes, 2 shaders, 0 lightmaps")) << report_text();
}

// The editor's smaller habits, each read as it means.
TEST_F(WorkerReflexEditor, SmallPointsOfTheEditorsMaps) {
  struct Row {
    std::string what;
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {"an entity colour behind 0x",
       [&] {
         ASSERT_EQ(level().punctual_lights.size(), 1u);
         const auto& c = level().punctual_lights[0].color;
         EXPECT_EQ(c.x, 0);
         EXPECT_EQ(c.y, 0);
         EXPECT_EQ(c.z, 1);
       }},
      {"a face colour without 0x",
       [&] {
         EXPECT_TRUE(std::any_of(level().vertices.begin(), level().vertices.end(), [](const tesk::Vertex& v) {
           return v.color[0] == 0 && v.color[1] == 255 && v.color[2] == 0;
         }));
       }},
      {"a Vector3 angle gives the yaw by its second component",
       [&] {
         const tesk::Spawn* s = spawn_at(0, 256);
         ASSERT_NE(s, nullptr);
         EXPECT_NEAR(s->yaw, -90, 1e-3);  // as angles 90 0 0 would turn it
         EXPECT_TRUE(reported("  note: 1 placed entities give their yaw as a Vector3 angle: its second component is read"))
             << report_text();
       }},
      {"a face lost to a vertex index past its brush is counted",
       [&] { EXPECT_TRUE(reported("         1  vertex index past the brush's vertices")) << report_text(); }},
      {"the source counts",
       [&] { EXPECT_TRUE(reported("  source     46 faces, 8 brushes, 2 shaders, 0 lightmaps")) << report_text(); }},
      {"the grey no face draws is not unresolved",
       [&] {
         const std::string text = report_text();
         EXPECT_EQ(text.find("dev_grey128"), std::string::npos) << text;
         EXPECT_EQ(text.find("did not resolve"), std::string::npos) << text;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.check();
  }
}

// duel.map cut short (a text map has no size to patch), and duel.light with its grid
// claiming 0xFFFFFFF0 cells in its first row.
TEST(WorkerReflex, DamagedMapsFailOrNameWhatWasSkipped) {
  tesk_test::Scratch t;
  ASSERT_TRUE(tesk_bake::reflex::testing::write_duel(t.root));
  const std::filesystem::path maps = t.root / "reflex/maps";
  const std::vector<uint8_t> map = worker_test::file_bytes(maps / "duel.map");
  const std::vector<uint8_t> light = worker_test::file_bytes(maps / "duel.light");
  std::vector<worker_test::Damage> cases = worker_test::damages(map, [](std::vector<uint8_t>&) {}, {});
  cases.back().bytes = light;
  std::memcpy(cases.back().bytes.data() + 8, &worker_test::OVERCLAIM, 4);
  int i = 0;
  for (const auto& d : cases) {
    const bool lit = &d == &cases.back();
    worker_test::put_bytes(maps / "duel.map", lit ? map : d.bytes);
    worker_test::put_bytes(maps / "duel.light", lit ? d.bytes : light);
    Source s;
    s.v = Source::Reflex{{t.path("reflex")}};
    worker_test::expect_told(s, "duel", t.path("damaged" + std::to_string(i++) + ".tesk"),
                             lit ? "duel.light" : "duel.map", d.label);
  }
}

}  // namespace
