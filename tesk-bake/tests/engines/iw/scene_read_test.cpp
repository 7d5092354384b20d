// The read stage of the IW scene builds over written zones: which fastfiles are asked
// for, the common zone's notes (absent, unreadable, a lenient stop), the Black Ops common
// stems, the first of two worlds, a zone without a world or without entities, and the
// unresolved models of both zones.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/scene/scene.h"
#include "engines/iw/scene/traits.h"
#include "map_assets.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "fastfile_writer.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "zone_writer.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace Z = tesk_bake::iw::zone;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;
using tesk_test::iw::Bytes;
using tesk_test::iw::bytes_of;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
using Strings = std::vector<std::string>;

// Finds no image at all. Cases that expect no error still have to reach the "textures" stage, so a
// build must get through without any image file.
struct NoImages : tesk_bake::iw::ImageFiles {
  std::optional<Bytes> read_image(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> image_names() const override { return {}; }
};

// Fastfiles by stem; every stem asked for is listed.
struct Install {
  std::map<std::string, Bytes> zones;
  // Kept in request order with repeats, so comparing it also proves that the common zone is asked
  // for before the map and that each stem is fetched once.
  Strings asked;
  NoImages images;
  // The returned source points at `images` and its callback captures `this`, so the Install must
  // stay in place until the build has finished.
  S::Source source() {
    return S::Source{&images, [this](std::string_view stem) {
                       // Recorded before the lookup, so a stem that has no fastfile is listed too;
                       // the "common absent" case relies on this.
                       asked.emplace_back(stem);
                       auto it = zones.find(std::string(stem));
                       if (it == zones.end()) throw tesk::Error(std::string(stem) + ".ff: no such file");
                       return it->second;
                     }};
  }
};

// Looks the asset type number up by name in the game's own table, so the fixtures carry no
// per-game numbers. A name the table lacks throws instead of writing a wrong type.
template <typename Game>
uint32_t type_of(std::string_view name) {
  for (const auto& t : Game::G.types)
    if (t.name == name) return t.number;
  throw std::logic_error("no type");
}

// A world of no surfaces whose recorded maximum corner is (m, m, m).
template <typename Game>
void world(ZoneWriter& w, const std::string& name, float m) {
  Rec h(w.rec("GfxWorld"));
  h.set("name", w.inl()).set("baseName", w.inl());
  // The IW4 record holds a half size where the others hold a maximum corner. Either way the built
  // bounds must end at m, which `run` checks through `bounds[1].x`.
  tesk_test::iw::put_f32s(h, Game::IW4 ? "boundsHalfSize" : "maxs", {m, m, m});
  w.header(h);
  w.str(name);
  w.str("base");
  w.end_asset();
}
// A reference to another zone's model.
void model_ref(ZoneWriter& w, std::string_view name) {
  Rec m(w.rec("XModel"));
  m.set("name", w.inl());
  w.header(m);
  // The leading comma in the stored name makes this a reference rather than a definition. Reports
  // give the name without it: ",mdl" is expected as "mdl".
  w.str(std::string(",") + std::string(name));
  w.end_asset();
}

// Cases fill this positionally, so field order matters. An empty `{}` is a plain map zone: one
// world, entities, no models.
struct ZoneParts {
  int worlds = 1;
  bool ents = true;
  Strings models;  // referenced, not defined
  bool stop = false;  // an asset type without a loader after the models
};

// Writes the asset list first and the asset bodies after it. The bodies must follow in the same
// order as the entries: with {1, true, {"mdl", "m2"}} both are two models, one world, then the
// entities.
template <typename Game>
Bytes zone_of(const ZoneParts& z) {
  ZoneWriter w(Game::G);
  std::vector<std::pair<uint32_t, uint64_t>> entries;
  for (size_t i = 0; i < z.models.size(); ++i) entries.push_back({type_of<Game>("xmodel"), w.inl()});
  // Comes right after the models, so its index equals their count. With the single model "cmdl" it
  // is asset 1, the number quoted in the expected notes.
  if (z.stop) entries.push_back({type_of<Game>("ui_map"), w.inl()});
  for (int i = 0; i < z.worlds; ++i) entries.push_back({type_of<Game>(Game::IW4 ? "gfx_map" : "gfxworld"), w.inl()});
  if (z.ents) entries.push_back({type_of<Game>(Game::IW4 ? "map_ents" : "mapents"), w.inl()});
  w.begin({}, entries);
  for (const auto& m : z.models) model_ref(w, m);
  if (z.stop) return w.done();  // a lenient walk stops before reading it
  // World i gets the corner i + 1, so of two worlds the first ends at 1 and the second at 2; the
  // bounds then tell which one was used.
  for (int i = 0; i < z.worlds; ++i) world<Game>(w, "maps/mp/w" + std::to_string(i) + ".d3dbsp", float(i + 1));
  // The text holds two entities, hence the default of 2 in `Case`. Neither is a spawn, which is
  // why the build adds its synthetic spawn note.
  if (z.ents)
    w.mapents("maps/mp/x.d3dbsp", bytes_of("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_null\"\n}\n"));
  return w.done();
}

// None and Absent both leave the install without a common zone. What stops the build from asking
// for one is `Case::no_common`, not this value; the first case sets that flag while a readable
// common zone is present.
enum class Common { None, Absent, Garbage, Models, Stops };

struct Case {
  const char* what;
  const char* map;
  bool no_common;
  Common common;
  ZoneParts map_zone;
  Strings asked;
  Strings notes;  // those of the read stage
  // Empty means the build must succeed. Any other text is the exact message expected, and the
  // checks on the finished scene are then skipped.
  std::string error;
  Strings unresolved;
  size_t entities = 2;
  float max_corner = 1;
};

// Builds one case from an in-memory install and checks it. The map zone is stored under `c.map`
// whatever the case says, so a missing map cannot be tested through here.
template <typename Game>
void run(const Case& c, std::string_view common_stem) {
  SCOPED_TRACE(c.what);
  Install inst;
  const std::string stem(common_stem);
  switch (c.common) {
    case Common::None:
    case Common::Absent: break;
    case Common::Garbage: inst.zones[stem] = Bytes{1, 2, 3}; break;
    case Common::Models: inst.zones[stem] = zone_of<Game>({0, false, {"cmdl", "mdl"}}); break;
    case Common::Stops: inst.zones[stem] = zone_of<Game>({0, false, {"cmdl"}, true}); break;
  }
  inst.zones[c.map] = zone_of<Game>(c.map_zone);
  Options o;
  o.map = c.map;
  o.no_common = c.no_common;
  Report report;
  std::vector<std::string> stages;
  auto progress = [&](std::string_view s, float) {
    // Joins successive reports of one stage, since a stage may report several fractions:
    // "textures" does so at its start and at its end. A stage that came back later would still
    // show up as a new entry.
    if (stages.empty() || stages.back() != s) stages.emplace_back(s);
  };
  std::string error;
  tesk_bake::ir::Scene scene;
  try {
    scene = S::build<Game>(inst.source(), o, report, progress);
  } catch (const tesk::Error& e) {
    error = e.message();
  }
  // These three checks come before the early return because they hold for failed builds as well.
  EXPECT_EQ(inst.asked, c.asked);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(report.unresolved_models, c.unresolved);
  if (!c.error.empty()) {
    EXPECT_EQ(stages, Strings{"read"}) << "no stage after read";
    EXPECT_EQ(report.notes, c.notes);
    return;
  }
  EXPECT_EQ(stages, (Strings{"read", "world", "lightmaps", "models", "collision", "entities", "textures"}));
  // After the read stage's: the synthetic spawn's (no spawn entity) and the closing's two.
  ASSERT_GE(report.notes.size(), 3u);
  // Drops the three trailing notes and compares the rest. With exactly three notes the range is
  // empty, matching a case that expects none; the size assertion keeps `end() - 3` inside the
  // vector.
  EXPECT_EQ(Strings(report.notes.begin(), report.notes.end() - 3), c.notes);
  EXPECT_EQ(scene.entities.size(), c.entities);
  ASSERT_EQ(scene.models.size(), 1u);
  EXPECT_EQ(scene.models[0].bounds[1].x, c.max_corner) << "the first world is the one used";
}

TEST(IwSceneRead, Cases) {
  // The same wording is expected of all three games, including IW4, whose own type name for the
  // world is gfx_map.
  const std::string no_world = "mp_x: the zone holds no gfxworld; is it a map?";
  // Per game: the common stem of "mp_x", the unreadable and stopped notes.
  struct Game {
    int id;
    std::string not_read, stopped;
    // For 3 and 5 both zones' references are reported, common first, with the shared "mdl" listed
    // once. For 4 only "m2" is left: neither the common zone's references nor a map reference that
    // the common zone also names are reported.
    Strings unresolved_over_common;  // common refs "cmdl", "mdl"; the map refs "mdl", "m2"
  };
  const Game games[] = {
      {3, "common_mp.ff not read, its assets stay placeholders: zone is 3 bytes, too short for a header", "",
       {"cmdl", "mdl", "m2"}},
      {4, "common_mp.ff not read, its assets stay placeholders: zone is 3 bytes, too short for a header",
       "common_mp.ff read up to asset #1 (ui_map), which this reader has no loader for", {"m2"}},
      {5, "common_mp.ff not read, its assets stay placeholders: zone is 3 bytes, too short for a header",
       "common_mp.ff walked to asset 1, stopping at the first ui_map", {"cmdl", "mdl", "m2"}},
  };
  for (const Game& g : games) {
    SCOPED_TRACE(g.id);
    std::vector<Case> cases = {
        {"no_common", "mp_x", true, Common::Models, {}, {"mp_x"}, {}, "", {}},
        {"common absent", "mp_x", false, Common::Absent, {}, {"common_mp", "mp_x"}, {}, "", {}},
        {"common unreadable", "mp_x", false, Common::Garbage, {}, {"common_mp", "mp_x"}, {g.not_read}, "", {}},
        {"models of both zones", "mp_x", false, Common::Models, {1, true, {"mdl", "m2"}}, {"common_mp", "mp_x"}, {},
         "", g.unresolved_over_common},
        {"one model referenced twice", "mp_x", true, Common::None, {1, true, {"mdl", "mdl"}}, {"mp_x"}, {}, "",
         {"mdl"}},
        {"two worlds", "mp_x", true, Common::None, {2, true, {}}, {"mp_x"}, {}, "", {}},
        {"no world", "mp_x", true, Common::None, {0, true, {}}, {"mp_x"}, {}, no_world, {}},
        {"no entities", "mp_x", true, Common::None, {1, false, {}}, {"mp_x"}, {}, "", {}, 0},
        {"map fastfile missing", "mp_y", true, Common::None, {}, {"mp_y"}, {}, "mp_y.ff: no such file", {}},
    };
    if (g.id == 3) {
      // A strict read refuses the type without a loader: the zone is not read at all.
      cases.push_back({"common of an unread type", "mp_x", false, Common::Stops, {}, {"common_mp", "mp_x"},
                       {"common_mp.ff not read, its assets stay placeholders: asset type ui_map is not supported by "
                        "this reader (only multiplayer map zones are) at 0x12e in block 0 (#1 ui_map)"},
                       "", {}});
    } else {
      // The model before the stop has already been read, so 5 still reports "cmdl". For 4 it stays
      // out, as references of the common zone do there.
      cases.push_back({"common stops leniently", "mp_x", false, Common::Stops, {}, {"common_mp", "mp_x"},
                       {g.stopped}, "", g.id == 4 ? Strings{} : Strings{"cmdl"}});
    }
    for (Case c : cases) {
      if (std::string_view(c.what) == "map fastfile missing") {
        // The map is asked for by name; the install has no such fastfile.
        Install inst;
        Options o;
        o.map = "mp_y";
        o.no_common = true;
        Report report;
        std::string error;
        try {
          // The id selects the game's traits, so exactly one of these builds runs. They also show
          // that an empty progress callback is accepted.
          if (g.id == 3) S::build<Z::Iw3>(inst.source(), o, report, {});
          if (g.id == 4) S::build<Z::Iw4>(inst.source(), o, report, {});
          if (g.id == 5) S::build<Z::T5>(inst.source(), o, report, {});
        } catch (const tesk::Error& e) {
          error = e.message();
        }
        EXPECT_EQ(error, c.error) << "returned unchanged";
        continue;
      }
      if (c.map_zone.worlds == 2) c.max_corner = 1;
      if (g.id == 3) run<Z::Iw3>(c, "common_mp");
      if (g.id == 4) run<Z::Iw4>(c, "common_mp");
      if (g.id == 5) run<Z::T5>(c, "common_mp");
    }
  }
}

TEST(IwSceneRead, BlackOpsCommonStems) {
  // The pairs mark the edges of the prefix match: "mp" fails for want of the underscore while
  // "zombie" needs none, "Mp_x" fails on case, and "zombi" is one letter short.
  const std::pair<const char*, const char*> cases[] = {
      {"mp_x", "common_mp"}, {"zombie_x", "common_zombie"}, {"mp", "common"}, {"x", "common"},
      {"zombie", "common_zombie"}, {"Mp_x", "common"}, {"zombi", "common"}};
  for (const auto& [map, stem] : cases) {
    EXPECT_EQ(S::common_stem(S::BO1, map), stem) << map;
    EXPECT_EQ(S::common_stem(S::MW2, map), "common_mp") << map;
    EXPECT_EQ(S::common_stem(S::COD4, map), "common_mp") << map;
  }
  // The build asks for that stem, and names it in the note of an unreadable zone.
  Install inst;
  // Three bytes cannot hold a zone header, so the common zone is refused and noted, and the build
  // carries on with the map.
  inst.zones["common_zombie"] = Bytes{1, 2, 3};
  inst.zones["zombie_x"] = zone_of<Z::T5>({});
  Options o;
  o.map = "zombie_x";
  Report report;
  S::build<Z::T5>(inst.source(), o, report, {});
  EXPECT_EQ(inst.asked, (Strings{"common_zombie", "zombie_x"}));
  ASSERT_FALSE(report.notes.empty());
  EXPECT_EQ(report.notes[0],
            "common_zombie.ff not read, its assets stay placeholders: zone is 3 bytes, too short for a header");
}

// The entry points over installs on disk: the fastfiles come from the zone folder, the
// map's over its common zone's.
template <typename Vfs>
void install_build(const char* folder, Bytes (*pack)(const Bytes&), const Bytes& common, const Bytes& map,
                   tesk_bake::ir::Scene (*build)(const Vfs&, const Options&, Report&, const tesk::Progress&),
                   const Strings& unresolved) {
  SCOPED_TRACE(folder);
  tesk_test::Scratch s;
  s.put(std::string("game/zone/") + folder + "/common_mp.ff", pack(common));
  s.put(std::string("game/zone/") + folder + "/mp_x.ff", pack(map));
  s.put("game/main/iw_00.iwd", tesk_test::zip::build({tesk_test::zip::stored("images/x.iwi", "iwi")}));
  const Vfs v = Vfs::open(s.root / "game");
  Options o;
  // `no_common` keeps its default, so the common zone is read as well. Where "cmdl" is expected
  // among the unresolved models, it can only have come from there.
  o.map = "mp_x";
  Report report;
  const tesk_bake::ir::Scene scene = build(v, o, report, {});
  EXPECT_EQ(report.unresolved_models, unresolved);
  EXPECT_EQ(scene.entities.size(), 2u);
  EXPECT_EQ(scene.models.at(0).bounds[1].x, 1.0f);
}

TEST(IwSceneRead, EntryPointsOverInstalls) {
  install_build<tesk_bake::cod4::vfs::Cod4Vfs>("english", tesk_test::iw::iw3_fastfile,
                                               zone_of<Z::Iw3>({0, false, {"cmdl"}}), zone_of<Z::Iw3>({1, true, {"m2"}}),
                                               tesk_bake::cod4::scene::build, {"cmdl", "m2"});
  // IW4 packing takes two steps, compressing and then signing. The lambda captures nothing, so it
  // converts to the plain function pointer that `install_build` takes.
  install_build<tesk_bake::mw2::vfs::Mw2Vfs>(
      "english", [](const Bytes& z) { return tesk_test::iw::iw4_signed(tesk_test::iw::zlib_compress(z)); },
      zone_of<Z::Iw4>({0, false, {"cmdl"}}), zone_of<Z::Iw4>({1, true, {"m2"}}), tesk_bake::mw2::scene::build, {"m2"});
  // The zone folder here is "Common" rather than a language folder, so this call also covers
  // finding fastfiles there.
  install_build<tesk_bake::bo1::vfs::Bo1Vfs>("Common", tesk_test::iw::t5_fastfile,
                                             zone_of<Z::T5>({0, false, {"cmdl"}}), zone_of<Z::T5>({1, true, {"m2"}}),
                                             tesk_bake::bo1::scene::build, {"cmdl", "m2"});
}

}  // namespace
