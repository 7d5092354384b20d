// The built worker over synthetic Call of Duty installs: per game the map listing (no
// common, patch or load fastfiles) and a bake of a map without surfaces, refused alike at
// any thread count; a CoD4 install found through a stand-in Steam home; a Black Ops III
// install that lists its maps and refuses to bake one, writing nothing; a whole map of
// each game (geometry, materials, lightmaps, props, collision, gameplay, lights and post
// settings) that reads back strictly with its sidecar, the same at one and four threads;
// a yard of each game open to the sky, with its intermission view and its objective
// zones; and damaged fastfiles.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file/level_file.h"
#include "install_writer.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "readers/steam/steam_home.h"
#include "rich_map.h"
#include "damaged.h"
#include "run_worker.h"
#include "symbols/sidecar.h"
#include "worker/protocol.h"
#include "yard_map.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;
using tesk_test::iw::InstallGame;

const char* const ENTITIES =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"mp_tdm_spawn\"\n\"origin\" \"0 0 16\"\n\"angles\" \"0 90 0\"\n}\n";

worker_test::WorkerRun list(const Source& s) {
  Request::List l;
  l.source = s;
  return worker_test::run_worker(Request{l}.serialize() + "\n");
}

// `quick` leaves out the stills and draws a small minimap, the passes of the built worker
// that take longest on a software GPU.
worker_test::WorkerRun bake(const Source& s, const std::string& map, const std::string& out, int threads = 2,
                            bool quick = false) {
  Request::Bake b;
  b.source = s;
  BakeJob j;
  j.map = map;
  j.out = out;
  j.symbols = true;
  if (quick) {
    j.options.shots = std::vector<std::string>{};
    j.options.minimap = 128;
  }
  b.jobs.push_back(j);
  worker_test::RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", fmt::format("TESK_BAKE_THREADS={}", threads),
           "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  return worker_test::run_worker(Request{b}.serialize() + "\n", o);
}

std::vector<std::string> report_of(const worker_test::WorkerRun& r) {
  for (const auto& w : r.events())
    if (const auto* e = std::get_if<Wire::Bake>(&w.v))
      if (const auto* rep = std::get_if<tesk_bake::job::Event::Report>(&e->event.v)) return rep->lines;
  return {};
}

std::vector<std::optional<Failure>> job_failures(const worker_test::WorkerRun& r) {
  std::vector<std::optional<Failure>> out;
  for (const auto& w : r.events())
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) out.push_back(d->failure);
  return out;
}

TEST(WorkerIw, ListsAndBakesEachGame) {
  struct Game {
    const char* what;
    InstallGame game;
    Source source;
    tesk::MapKind kind;
  };
  tesk_test::Scratch t;
  const std::string root = t.path("game");
  const Game games[] = {
      {"cod4", InstallGame::Cod4, Source{Source::Cod4{root}}, tesk::MapKind::Cod4},
      {"mw2", InstallGame::Mw2, Source{Source::Mw2{root}}, tesk::MapKind::Mw2},
      {"bo1", InstallGame::Bo1, Source{Source::Bo1{root}}, tesk::MapKind::Bo1},
  };
  for (const Game& g : games) {
    SCOPED_TRACE(g.what);
    fs::remove_all(root);
    const fs::path zone = tesk_test::iw::write_install(root, g.game, "mp_yard", ENTITIES);

    const auto l = list(g.source);
    EXPECT_EQ(l.status, 0) << l.err();
    EXPECT_EQ(worker_test::list_answer(l), "mp_yard") << l.err();
    // The mount's line names the zone folder and the archives of main/.
    const std::string mounted = fmt::format("1 maps under {}, 1 archives under {}/main", zone.string(), root);
    EXPECT_NE(l.err().find(mounted), std::string::npos) << l.err();

    // The map has no surfaces: the game's own scene builder runs (its notes come to the
    // refusal) and the job is refused alike at any thread count, writing nothing.
    for (int threads : {2, 1, 8}) {
      const std::string out = t.path(fmt::format("{}_{}.tesk", g.what, threads));
      const auto r = bake(g.source, "mp_yard", out, threads);
      EXPECT_EQ(r.status, 0) << r.err();
      const std::vector<std::string> names = r.names();
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "hello");
      EXPECT_EQ(names.back(), "bye");
      const auto failures = job_failures(r);
      ASSERT_EQ(failures.size(), 1u) << r.err();
      ASSERT_TRUE(failures[0]) << r.err();
      EXPECT_EQ(failures[0]->kind, FailureKind::Refused);
      // Its first note, the lighting, and one more: the game's summary.
      EXPECT_TRUE(failures[0]->message.starts_with("mp_yard gave no geometry: sun ")) << failures[0]->message;
      EXPECT_TRUE(failures[0]->message.ends_with("; 1 more")) << failures[0]->message;
      EXPECT_FALSE(fs::exists(out)) << threads << " threads";
    }
  }
}

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// A game box (x0, y0, z0, x1, y1, z1) in level axes (x, z, -y).
struct LevelBox {
  tesk::Vec3 lo, hi;
};
LevelBox level_box(std::array<float, 6> g) { return {{g[0], g[2], -g[4]}, {g[3], g[5], -g[1]}}; }
bool near(float a, float b) { return std::fabs(a - b) < 0.01f; }
// The first collider of `kind` whose box is `want` on the axes `axes` lists; npos for none.
size_t collider_at(const tesk::BakedLevel& level, tesk::ColliderKind kind, const LevelBox& want,
                   std::initializer_list<int> axes = {0, 1, 2}) {
  for (size_t i = 0; i < level.colliders.size(); ++i) {
    const tesk::BakedCollider& c = level.colliders[i];
    bool same = c.kind == kind;
    for (int k : axes) same = same && near(c.lo[k], want.lo[k]) && near(c.hi[k], want.hi[k]);
    if (same) return i;
  }
  return std::string::npos;
}
// The provenance row of collider `i`.
const tesk::symbols::Source& row_of(const tesk::symbols::Symbols& s, size_t i) {
  return s.sources.at(s.colliders.at(i).source);
}
std::string name_of(const tesk::symbols::Symbols& s, const tesk::symbols::Source& row) {
  return row.name < s.strings.size() ? s.strings[row.name] : std::string("<none>");
}

// The rich map's clip map as the level holds it: every brush with its flags and the
// material its row is named after, the collision triangles hulled per material, and
// the clip map's static models that carry collision.
void check_clip_map(const tesk::BakedLevel& level, const tesk::symbols::Symbols& sym) {
  using K = tesk::ColliderKind;
  constexpr uint32_t SCRIPT_BRUSHMODEL = 15;  // its entity's place in the entity text
  struct Brush {
    const char* what;
    std::array<float, 6> box;
    K kind;
    uint32_t flags;
    const char* name;
    uint32_t entity = tesk::symbols::NONE;
  };
  const Brush brushes[] = {
      {"world", {0, 100, -16, 64, 164, 0}, K::Brush, 0x4, "wood_floor"},
      {"script brush model, at its origin", {0, 0, 0, 16, 16, 16}, K::Brush, 0x4, "wood_floor", SCRIPT_BRUSHMODEL},
      {"ladder: metal, ladder, shoot- and projectile-through", {200, 100, 0, 204, 132, 96}, K::Brush, 0x123,
       "ladder_metal"},
      {"player clip only: nodraw, shoot- and projectile-through", {300, 100, 0, 364, 164, 128}, K::Volume, 0x130,
       "clip_player"},
      {"caulk only: nodraw", {400, 100, 0, 464, 164, 64}, K::Brush, 0x10, "caulk"},
      {"mostly caulk: named after its one wood face", {500, 100, 0, 564, 164, 64}, K::Brush, 0x4, "wood_floor"},
      {"water", {100, -64, -32, 164, 0, 0}, K::Volume, 0x1e0, "pond"},
  };
  for (const Brush& b : brushes) {
    SCOPED_TRACE(b.what);
    const size_t i = collider_at(level, b.kind, level_box(b.box));
    ASSERT_NE(i, std::string::npos);
    const tesk::BakedCollider& c = level.colliders[i];
    EXPECT_EQ(c.flags, b.flags);
    const tesk::symbols::Source& row = row_of(sym, i);
    EXPECT_EQ(row.kind, uint8_t(tesk::symbols::SourceKind::Brush));
    EXPECT_EQ(name_of(sym, row), b.name);
    EXPECT_EQ(row.entity, b.entity);
    // Only the water brush takes a drawn material: the world's "pond".
    ASSERT_EQ(c.material.has_value(), b.flags == 0x1e0);
    if (c.material) {
      EXPECT_EQ(level.materials.at(*c.material).name, "pond");
    }
  }

  // Collision triangles, hulled per material in ascending material order: the wood
  // quad alone (the triangle it shares with the grate's partition went to the grate),
  // the grate quad, and the anonymous triangle (MW2: read from segment 1).
  struct Soup {
    const char* what;
    float x0, x1;
    uint32_t flags, material;
    const char* name;
  };
  const Soup soups[] = {
      {"wood", 64, 128, 0x4, 0, "wood_floor"},
      {"grate", 0, 64, 0x2, 5, "metal_grate"},
      {"no leaf", 200, 264, 0x0, 0xFFFF, ""},
  };
  size_t last = 0;
  for (const Soup& p : soups) {
    SCOPED_TRACE(p.what);
    const size_t i = collider_at(level, K::Patch, {{p.x0, 0, 136}, {p.x1, 0, 200}}, {0, 2});
    ASSERT_NE(i, std::string::npos);
    EXPECT_GT(i, last);
    last = i;
    EXPECT_EQ(level.colliders[i].flags, p.flags);
    const tesk::symbols::Source& row = row_of(sym, i);
    EXPECT_EQ(row.kind, uint8_t(tesk::symbols::SourceKind::Patch));
    EXPECT_EQ(row.index, p.material);
    EXPECT_EQ(name_of(sym, row), p.name);
  }
  size_t soup_hulls = 0;
  for (size_t i = 0; i < level.colliders.size(); ++i)
    soup_hulls += level.colliders[i].kind == K::Patch &&
                  row_of(sym, i).kind == uint8_t(tesk::symbols::SourceKind::Patch);
  EXPECT_EQ(soup_hulls, 3u);

  // Clip-map static models: the crate at its bounds, at scale 2 and landing away from
  // its bounds collide; the one without a usable axis and another zone's model do not.
  struct Static {
    uint32_t index;
    std::array<float, 6> box;
    bool solid;
  };
  const Static statics[] = {{0, {50, 200, 0, 66, 216, 16}, true},
                            {1, {150, 200, 0, 182, 232, 32}, true},
                            {2, {250, 200, 0, 266, 216, 16}, false},
                            {3, {350, 200, 0, 366, 216, 16}, true},
                            {4, {450, 200, 0, 466, 216, 16}, false}};
  for (const Static& st : statics) {
    SCOPED_TRACE(st.index);
    const size_t i = collider_at(level, K::Prop, level_box(st.box));
    ASSERT_EQ(i != std::string::npos, st.solid);
    if (!st.solid) continue;
    const tesk::symbols::Source& row = row_of(sym, i);
    EXPECT_EQ(row.kind, uint8_t(tesk::symbols::SourceKind::MeshHull));
    EXPECT_EQ(row.index, st.index);
    EXPECT_EQ(row.entity, tesk::symbols::NONE);
    EXPECT_EQ(name_of(sym, row), "prop_crate collision");
  }
}

// The rich map of each game through the built worker: a strict read back with every kind
// of record the map holds (the clip map's brushes, triangles and static models among
// them), its report lines and notes, and the same bytes at one and eight threads.
// The Call of Duty 4 map's fastfile cut short (its zlib stream has no size to patch), and
// one whose zone claims 0xFFFFFFF0 bytes after its header.
TEST(WorkerIw, DamagedZonesFailOrNameWhatWasSkipped) {
  namespace Z = tesk_bake::iw::zone;
  tesk_test::Scratch t;
  const std::string root = t.path("game");
  const fs::path ff = tesk_test::iw::write_rich_install(root, InstallGame::Cod4, "mp_yard") / "mp_yard.ff";
  std::vector<worker_test::Damage> cases =
      worker_test::damages(worker_test::file_bytes(ff), [](std::vector<uint8_t>&) {}, {});
  std::vector<uint8_t> zone = tesk_test::iw::rich_map_zone<Z::Iw3>("mp_yard");
  std::memcpy(zone.data(), &worker_test::OVERCLAIM, 4);
  cases.back().bytes = tesk_test::iw::iw3_fastfile(zone);
  int i = 0;
  for (const auto& d : cases) {
    worker_test::put_bytes(ff, d.bytes);
    worker_test::expect_told(Source{Source::Cod4{root}}, "mp_yard", t.path("damaged" + std::to_string(i++) + ".tesk"),
                             "mp_yard.ff", d.label);
  }
}

TEST(WorkerIw, BakesAWholeMapOfEachGame) {
  struct Game {
    const char* what;
    InstallGame game;
    Source source;
    tesk::MapKind kind;
  };
  tesk_test::Scratch t;
  const std::string root = t.path("game");
  const Game games[] = {
      {"cod4", InstallGame::Cod4, Source{Source::Cod4{root}}, tesk::MapKind::Cod4},
      {"mw2", InstallGame::Mw2, Source{Source::Mw2{root}}, tesk::MapKind::Mw2},
      {"bo1", InstallGame::Bo1, Source{Source::Bo1{root}}, tesk::MapKind::Bo1},
  };
  for (const Game& g : games) {
    SCOPED_TRACE(g.what);
    fs::remove_all(root);
    tesk_test::iw::write_rich_install(root, g.game, "mp_yard");
    EXPECT_EQ(worker_test::list_answer(list(g.source)), "mp_yard");

    const std::string out = t.path(std::string(g.what) + ".tesk");
    const auto r = bake(g.source, "mp_yard", out, 1, true);
    EXPECT_EQ(r.status, 0) << r.err();
    ASSERT_FALSE(r.names().empty());
    EXPECT_EQ(r.names().front(), "hello");
    EXPECT_EQ(r.names().back(), "bye");
    const auto failures = job_failures(r);
    ASSERT_EQ(failures.size(), 1u) << r.err();
    ASSERT_FALSE(failures[0]) << failures[0]->message << r.err();
    const std::vector<std::string> report = report_of(r);
    std::string all;
    for (const std::string& l : report) all += l + "\n";
    const bool mw2 = g.game == InstallGame::Mw2;
    const std::string lines[] = {
        "  source     6 faces, 7 brushes, 0 shaders, 1 lightmaps",
        "  probes     1 reflection probes (0.0 MB), 2 punctual lights (0 baked)",
        "  collision  7 brush colliders + 10 patch colliders, 1 ladder, 3 water, 0 breakable",
        // The intermission view is a camera, not a spawn.
        "  entities   18 kept (61 key/values), 4 spawn points",
        "  sites      4 boxes",
        "  props      5 props from 2 models, 0 displacements",
        "  solid      3 of 5 clipmap static models carry collision",
        "  breakables 1 (0 glass)",
        "  unresolved models (2):",
        "    prop_far",
        "    prop_missing",
        "  sky        yard_sky, 4px cube, 0 KiB, mean 0.196",
        mw2 ? "  hurt       1 kill volumes, 2 damage volumes" : "  hurt       1 kill volumes, 1 damage volumes",
        "         1  script_model (ctf flag)",
        // Only MW2 names trigger models by "?N"; elsewhere the value names no model.
        mw2 ? "         1  trigger_hurt (no brush model)" : "         2  trigger_hurt (no brush model)",
        "  note: trigger_hurt *1: no brushes, cmodel bounds used",
        "  note: 1 script brush models keep their collision",
        "  note: 2 bombsite boxes: A, B",
        "  note: static model collision: 1 models from another zone, 1 with no usable axis, 1 landing away from the "
        "bounds the clipmap gives them",
        "  note: 2 flag boxes: red (red), blue (blue)",
        "  note: model collision: 12 triangles rebuilt, 0 rejected, 1 grass and foliage surfaces left non-solid",
        fmt::format("  note: game: {}, overbright: 0, 12 world triangles, 1 lightmap pages, 5 models placed", g.what),
        "  note: 1 dynamic entities placed as props",
        "  note: vision vision/mp_yard_dusk.vision",
        "  note: fog from maps/mp/createart/mp_yard_art.gsc",
        "  note: 2 runtime spot/omni lights",
    };
    for (const std::string& line : lines) EXPECT_TRUE(has_line(report, line)) << line << "\n" << all;
    // MW2 alone reads a trigger model's hulls and triangle vertices by segment.
    for (const std::string line : {"  note: trigger_hurt ?0: trigger bounds used",
                                   "  note: 1 collision triangles index past the 1027 clip vertices"})
      EXPECT_EQ(has_line(report, line), mw2) << line << "\n" << all;

    const auto file = tesk::file::LevelFile::read(out);
    const tesk::BakedLevel back = tesk::file::level(file);
    EXPECT_EQ(tesk::map_kind_of(back.meta), g.kind);
    const auto loaded = tesk::symbols::load_for(out);
    EXPECT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
    // The same level at four threads.
    const std::string four = t.path(std::string(g.what) + "_4.tesk");
    EXPECT_EQ(bake(g.source, "mp_yard", four, 4, true).status, 0);
    EXPECT_EQ(tesk::file::LevelFile::read(four).identity(), file.identity());
    EXPECT_FALSE(back.vertices.empty());
    EXPECT_FALSE(back.batches.empty());
    EXPECT_EQ(back.materials.size(), 6u);
    EXPECT_FALSE(back.textures.empty());
    EXPECT_FALSE(back.lightmaps.empty());
    EXPECT_FALSE(back.colliders.empty());
    EXPECT_EQ(back.spawns.size(), 4u);
    ASSERT_EQ(back.cameras.size(), 1u);
    EXPECT_EQ(back.cameras[0].purpose, tesk::CameraPurpose::Overview);
    EXPECT_EQ(back.cameras[0].pos, (tesk::Vec3{256, 128, 0}));
    ASSERT_EQ(back.sites.size(), 4u);
    // Bombsite B: MW2's trigger model 1 at its origin; elsewhere the default box.
    const tesk::BakedSite& b = back.sites[3];
    EXPECT_EQ(b.name, "B");
    const LevelBox site_b = mw2 ? LevelBox{{652, 0, -248}, {748, 80, -152}} : LevelBox{{636, 0, -264}, {764, 72, -136}};
    EXPECT_EQ(b.lo, site_b.lo);
    EXPECT_EQ(b.hi, site_b.hi);
    EXPECT_EQ(back.probes.size(), 1u);  // the one-colour probe is dropped
    EXPECT_FALSE(back.skies.empty());
    ASSERT_EQ(back.breakables.size(), 1u);  // the clip map's dynamic entity with health
    EXPECT_EQ(back.breakables[0].health, g.game == InstallGame::Mw2 ? 7u : 5u);
    // dmg 20 damages, dmg 100 kills, both in submodel 1's box; the third has no model;
    // MW2's "?0" damages in the box around trigger model 0's two hulls.
    ASSERT_EQ(back.hurt_volumes.size(), mw2 ? 3u : 2u);
    if (mw2) {
      const tesk::BakedHurtVolume& v = back.hurt_volumes[2];
      const auto* fifty = std::get_if<tesk::HurtDamage>(&v.kind);
      ASSERT_TRUE(fifty);
      EXPECT_EQ(fifty->amount, 50);
      EXPECT_EQ(v.lo, (tesk::Vec3{584, 0, -16}));
      EXPECT_EQ(v.hi, (tesk::Vec3{656, 64, 16}));
    }
    const auto* damage = std::get_if<tesk::HurtDamage>(&back.hurt_volumes[0].kind);
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->amount, 20);
    EXPECT_EQ(damage->interval, 0.05f);
    EXPECT_TRUE(std::holds_alternative<tesk::HurtKill>(back.hurt_volumes[1].kind));
    EXPECT_EQ(back.hurt_volumes[0].lo, back.hurt_volumes[1].lo);
    ASSERT_EQ(back.punctual_lights.size(), 2u);
    const tesk::PunctualLight& spot = back.punctual_lights[0];
    EXPECT_EQ(spot.color, (tesk::Float3{1, 0.5f, 0}));
    EXPECT_EQ(spot.intensity, 2);
    EXPECT_EQ(spot.radius, 400);
    ASSERT_FALSE(back.profiles.empty());
    const tesk::LightingProfile& map = back.profiles[0];
    EXPECT_TRUE(map.post);
    EXPECT_EQ(map.fog_mode, tesk::FogMode::ExpStart);
    EXPECT_EQ(map.fog_start, 300);
    EXPECT_FLOAT_EQ(map.fog_density, static_cast<float>(std::log(2.0) / 1400));
    const tesk::symbols::Loaded sym = tesk::symbols::load_for(out);
    ASSERT_TRUE(sym.status.is<tesk::symbols::Status::Matches>()) << sym.status.text();
    check_clip_map(back, *sym.symbols);
    // The world's static models: the crates, solid in the clip map, before the sign,
    // though the sign's size per vertex is the larger.
    std::vector<std::pair<uint32_t, std::string>> placed;
    for (const tesk::symbols::Source& row : sym.symbols->sources)
      if (row.kind == uint8_t(tesk::symbols::SourceKind::Prop) && placed.size() < 3)
        placed.emplace_back(row.index, name_of(*sym.symbols, row));
    EXPECT_EQ(placed,
              (std::vector<std::pair<uint32_t, std::string>>{{1, "prop_crate"}, {2, "prop_crate"}, {0, "prop_sign"}}));

    for (int threads : {8, 1}) {
      const std::string again = t.path(fmt::format("{}_{}.tesk", g.what, threads));
      const auto ra = bake(g.source, "mp_yard", again, threads, true);
      EXPECT_EQ(ra.status, 0) << ra.err();
      EXPECT_EQ(tesk::file::LevelFile::read(again).identity(), file.identity()) << threads << " threads";
    }
  }
}

// A yard open to the sky as each game's map zone holds it: concrete walls closed by a
// lid of the sky material (a brush and two collision triangles), an intermission view
// high above it, and bomb and flag zones whose game-object value lists several game
// modes. The lid's colliders carry the sky bit, so the spawns count as outdoors; the
// intermission is an Overview camera and no spawn; each zone gives its site.
TEST(WorkerIw, BakesAYardOpenToTheSkyOfEachGame) {
  namespace Y = tesk_test::iw::yard;
  struct Game {
    const char* what;
    InstallGame game;
    Source source;
  };
  tesk_test::Scratch t;
  const std::string root = t.path("game");
  const Game games[] = {
      {"cod4", InstallGame::Cod4, Source{Source::Cod4{root}}},
      {"mw2", InstallGame::Mw2, Source{Source::Mw2{root}}},
      {"bo1", InstallGame::Bo1, Source{Source::Bo1{root}}},
  };
  const std::string entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"mp_sd_spawn_attacker\"\n\"origin\" \"128 256 0\"\n\"angles\" \"0 90 0\"\n}\n"
      "{\n\"classname\" \"mp_sd_spawn_attacker\"\n\"origin\" \"384 256 0\"\n\"angles\" \"0 90 0\"\n}\n"
      "{\n\"classname\" \"mp_sd_spawn_defender\"\n\"origin\" \"640 256 0\"\n\"angles\" \"0 90 0\"\n}\n"
      "{\n\"classname\" \"mp_global_intermission\"\n\"origin\" \"384 256 600\"\n\"angles\" \"30 45 0\"\n}\n"
      "{\n\"classname\" \"trigger_use_touch\"\n\"script_gameobjectname\" \"bombzone hq\"\n"
      "\"script_label\" \"_a\"\n\"origin\" \"128 128 0\"\n}\n"
      "{\n\"classname\" \"trigger_use_touch\"\n\"script_gameobjectname\" \"sab bombzone\"\n"
      "\"script_label\" \"_b\"\n\"origin\" \"640 128 0\"\n}\n"
      "{\n\"classname\" \"trigger_radius\"\n\"script_gameobjectname\" \"koth ctf\"\n"
      "\"targetname\" \"ctf_zone_allies\"\n\"radius\" \"64\"\n\"origin\" \"128 384 0\"\n}\n"
      "{\n\"classname\" \"trigger_radius\"\n\"script_gameobjectname\" \"ctf twar\"\n"
      "\"targetname\" \"ctf_zone_axis\"\n\"radius\" \"64\"\n\"origin\" \"640 384 0\"\n}\n";
  for (const Game& g : games) {
    SCOPED_TRACE(g.what);
    fs::remove_all(root);
    Y::write_install(root, g.game, "mp_yard", entities);
    const std::string out = t.path(std::string(g.what) + "_yard.tesk");
    const auto r = bake(g.source, "mp_yard", out, 2, true);
    EXPECT_EQ(r.status, 0) << r.err();
    const auto failures = job_failures(r);
    ASSERT_EQ(failures.size(), 1u) << r.err();
    ASSERT_FALSE(failures[0]) << failures[0]->message << r.err();
    const std::vector<std::string> report = report_of(r);
    std::string all;
    for (const std::string& l : report) all += l + "\n";
    const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(out));

    // The lid: its brush and its triangles' hulls carry the sky bit, the walls do not.
    using K = tesk::ColliderKind;
    const size_t lid = collider_at(back, K::Brush, level_box(Y::BRUSHES[Y::LID_BRUSH].box));
    ASSERT_NE(lid, std::string::npos);
    EXPECT_EQ(back.colliders[lid].flags, tesk::COLLIDER_SKY);
    size_t patches = 0;
    for (const tesk::BakedCollider& c : back.colliders) {
      if (c.kind == K::Patch) {
        ++patches;
        EXPECT_EQ(c.flags, tesk::COLLIDER_SKY) << "a hull of the lid's triangles";
      } else if (&c != &back.colliders[lid]) {
        EXPECT_EQ(c.flags & tesk::COLLIDER_SKY, 0u) << "a wall or the floor";
      }
    }
    EXPECT_GE(patches, 1u);
    // Sky visibility sees through the lid: every spawn is outdoors.
    EXPECT_FALSE(has_line(report, "  note: no sky or clip brushes: sky visibility is what escapes the map")) << all;
    EXPECT_TRUE(std::any_of(report.begin(), report.end(), [](const std::string& l) {
      return l.starts_with("  sky vis ") && l.find("; 100% of spawns outdoors") != std::string::npos;
    })) << all;

    // The intermission view: a camera, not a start spawn (the free-for-all spawns the
    // bake adds stand on the floor beside the three team spawns).
    size_t team = 0;
    for (const tesk::Spawn& sp : back.spawns) {
      EXPECT_NE(sp.kind, tesk::SpawnKind::Start);
      EXPECT_LT(sp.pos.y, Y::LID);
      team += sp.kind == tesk::SpawnKind::Team;
    }
    EXPECT_EQ(team, 3u);
    ASSERT_EQ(back.cameras.size(), 1u);
    EXPECT_EQ(back.cameras[0], (tesk::BakedCamera{"intermission", tesk::CameraPurpose::Overview, {384, 600, -256},
                                                  -45, -30, 0, 65}));

    // Each zone gives its site, by one word of its list.
    ASSERT_EQ(back.sites.size(), 4u) << all;
    const std::pair<const char*, tesk::SiteKind> sites[] = {{"A", tesk::SiteKind::Bombsite},
                                                            {"B", tesk::SiteKind::Bombsite},
                                                            {"red", tesk::SiteKind::Flag},
                                                            {"blue", tesk::SiteKind::Flag}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(back.sites[i].name, sites[i].first);
      EXPECT_EQ(back.sites[i].kind, sites[i].second);
    }
    for (const std::string line : {"  note: 2 bombsite boxes: A, B", "  note: 2 flag boxes: red (red), blue (blue)"})
      EXPECT_TRUE(has_line(report, line)) << line << "\n" << all;
  }
}

TEST_F(SteamHome, WorkerIwCod4FromSteam) {
  const Source steam{Source::Cod4{"steam"}};
  EXPECT_EQ(worker_test::list_answer(list(steam)),
            "failed: --cod4 steam: no Call of Duty 4 folder in the local Steam libraries");
  const fs::path lib = library("lib");
  write(root / "home/.local/share/Steam/steamapps/libraryfolders.vdf", folders_vdf({{lib, ""}}));
  const fs::path install = lib / "steamapps/common/Call of Duty 4";
  const fs::path zone = tesk_test::iw::write_install(install, InstallGame::Cod4, "mp_yard", ENTITIES);
  const auto r = list(steam);
  EXPECT_EQ(r.status, 0) << r.err();
  EXPECT_EQ(worker_test::list_answer(r), "mp_yard") << r.err();
  EXPECT_NE(r.err().find(fmt::format("1 maps under {}, 1 archives under {}/main", zone.string(), install.string())),
            std::string::npos)
      << r.err();
}

TEST(WorkerIw, BlackOpsThreeListsButRefusesToBake) {
  tesk_test::Scratch t;
  for (const char* stem : {"zm_zod", "mp_x", "mp_common", "mp_x_patch", "en_mp_x"})
    t.put(std::string("game/zone/") + stem + ".ff", "");
  const Source s{Source::Bo3{t.path("game")}};
  const auto l = list(s);
  EXPECT_EQ(l.status, 0) << l.err();
  EXPECT_EQ(worker_test::list_answer(l), "mp_x,zm_zod") << l.err();

  t.dir("out");
  const auto r = bake(s, "zm_zod", t.path("out/zm_zod.tesk"));
  ASSERT_FALSE(r.names().empty());
  EXPECT_EQ(r.names().back(), "bye");
  const auto failures = job_failures(r);
  ASSERT_EQ(failures.size(), 1u) << r.err();
  ASSERT_TRUE(failures[0]) << r.err();
  EXPECT_EQ(failures[0]->kind, FailureKind::Refused);
  EXPECT_EQ(failures[0]->message,
            "the Black Ops III reader cannot bake zm_zod yet; it reads a zone's asset index but no asset bodies.");
  EXPECT_TRUE(fs::is_empty(t.path("out"))) << "nothing written";
}

}  // namespace
