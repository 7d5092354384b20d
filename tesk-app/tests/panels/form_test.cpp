// The New bake form's rules without a window: offered games, tags, output names, the
// jobs a bake sends, the bake button, the option rows' shown defaults.
#include <gtest/gtest.h>

#include "core/error.h"
#include "jobs/dispatch/frontend.h"
#include "panels/bake/form.h"
#include "scene/report/options.h"

namespace {

using namespace tesk_app::ui::bake;
namespace games = tesk_bake::games;
using Detections = std::map<std::string, games::Detection>;
using tesk_bake::job::Preset;

// Starts from a Missing entry for every catalogue row, then overwrites the named ids with Found.
// An id the catalogue lacks would be added as an extra key instead of being rejected, so spell ids
// as the catalogue does.
Detections found(std::initializer_list<const char*> ids) {
  Detections d;
  for (const auto& g : games::catalogue()) d[std::string(g.id)] = games::Missing{};
  for (const char* id : ids) d[id] = games::Found{"/games/" + std::string(id), {"/games/" + std::string(id) + "/x"}, {}};
  return d;
}

// Keeps the order of the pointers, so comparing the result checks the order of the offer as well
// as its members. The pointers are dereferenced without a check and must not be null.
std::vector<std::string> ids(const std::vector<const games::Game*>& g) {
  std::vector<std::string> out;
  for (const auto* x : g) out.emplace_back(x->id);
  return out;
}

TEST(BakeForm, OfferedGamesFollowTheEnginesAndTheCatalogueOrder) {
  struct Case {
    const char* name;
    Detections d;
    std::vector<std::string_view> engines;
    std::vector<std::string> want;
  };
  // Ids are wanted in catalogue order, which differs from the key order of the map: by key the
  // third case would give cs2, css, q3, urt. In the second case css is found but dropped, because
  // its engine is not in the list. The last case shows that detection is not enough for some rows,
  // even with "bo3" listed as an engine.
  const std::vector<Case> cases = {
      {"nothing detected", {}, {"q3", "source", "source2"}, {}},
      {"q3 urt css, q3 alone built", found({"css", "urt", "q3"}), {"q3"}, {"q3", "urt"}},
      {"q3 urt css cs2, three engines", found({"cs2", "css", "urt", "q3"}), {"q3", "source", "source2"},
       {"q3", "urt", "css", "cs2"}},
      {"a never row found", found({"bo3", "quakelive"}), {"q3", "bo3"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(offered_among(c.d, c.engines)), c.want);
  }
  // The program's own list decides for `offered`.
  const auto d = found({"q3", "urt", "css"});
  // Both sides use the same detections, so this holds whichever engines the build has. A fixed
  // list of ids here would tie the test to one build.
  EXPECT_EQ(ids(offered(d)), ids(offered_among(d, tesk_bake::job::engines())));
}

TEST(BakeForm, SourceIsGoneWhenTheDetectionIs) {
  const auto* q3 = games::game("q3");
  ASSERT_NE(q3, nullptr);
  auto d = found({"q3"});
  auto s = source_of(*q3, d, {"/more"});
  ASSERT_TRUE(s);
  // std::get throws if the variant holds another alternative, so this also checks that q3 yields a
  // Pk3 source. The caller's extra paths must come after the detected ones, hence the look at the
  // last element.
  const auto& pk3 = std::get<tesk_bake::job::Source::Pk3>(s->v);
  EXPECT_EQ(pk3.paths.back(), "/more");
  // A game can be gone in two ways: its entry says Missing, or it has no entry at all. Both must
  // give an empty result, so the lookup may not assume the key exists.
  d["q3"] = games::Missing{};
  EXPECT_FALSE(source_of(*q3, d, {}));
  d.erase("q3");
  EXPECT_FALSE(source_of(*q3, d, {}));
}

TEST(BakeForm, TagsTextToPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    std::optional<Pairs> want;
  };
  // A line splits at its first equals sign and both halves are trimmed: "c = 3 = 4" gives c and "3
  // = 4". A line with no equals sign or no key is dropped, while an empty value is kept. Repeated
  // keys stay as separate pairs in their order. When no pair is left the result is nullopt, not an
  // empty list.
  const std::vector<Case> cases = {
      {"a = 1\r\n= x\nb=\nno equals here\nc = 3 = 4", Pairs{{"a", "1"}, {"b", ""}, {"c", "3 = 4"}}},
      {"", std::nullopt},
      {"\n\n  \n= only a value", std::nullopt},
      {"k=v\nk=v", Pairs{{"k", "v"}, {"k", "v"}}},
      {"\tk\t=\t v \r", Pairs{{"k", "v"}}},
      {"x=\r\r\n", Pairs{{"x", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Form::meta(c.text), c.want);
  }
}

// The maps go into a set, so duplicates collapse and jobs come out in byte order, whatever order
// the caller passed. Tests that index the jobs depend on this.
Form form_with(std::vector<std::string> maps, std::string out = "/levels") {
  Form f;
  f.output = std::move(out);
  for (auto& m : maps) f.chosen.insert(std::move(m));
  f.stills = {"thumb", "wide", "uhd"};
  return f;
}

TEST(BakeForm, OutputNamesAndRefusals) {
  const auto* q3 = games::game("q3");
  struct Case {
    std::vector<std::string> maps;
    std::vector<std::string> outs;  // empty: refused with `error`
    std::string error;
  };
  // The name is what follows the last slash of either kind, less a lower-case ".bsp", plus
  // ".tesk"; "x.BSP" therefore keeps its ending. Refusal covers names that end up empty and two
  // maps that reach the same file, as "x" and "x.bsp" both do.
  const std::vector<Case> cases = {
      {{"maps/de_dust2.bsp"}, {"/levels/de_dust2.tesk"}, ""},
      {{"maps\\de_dust2.bsp"}, {"/levels/de_dust2.tesk"}, ""},
      {{"q3dm17"}, {"/levels/q3dm17.tesk"}, ""},
      {{"x.BSP"}, {"/levels/x.BSP.tesk"}, ""},
      {{".bsp"}, {}, "the map name \".bsp\" leaves no file name"},
      {{"maps/"}, {}, "the map name \"maps/\" leaves no file name"},
      {{"maps/a/x.bsp", "maps/b/x.bsp"}, {},
       "Two chosen maps would both be written to /levels/x.tesk: maps/a/x.bsp and maps/b/x.bsp."},
      {{"x", "x.bsp"}, {}, "Two chosen maps would both be written to /levels/x.tesk: x and x.bsp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maps[0]);
    const Form f = form_with(c.maps);
    if (c.outs.empty()) {
      try {
        // One bad map refuses the whole form by throwing, so no partial list of jobs is returned.
        // The failure line after the call is reached only if nothing was thrown.
        jobs(f, *q3, true);
        ADD_FAILURE() << "not refused";
      } catch (const tesk::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    const auto js = jobs(f, *q3, true);
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(js.size(), c.outs.size());
    for (size_t i = 0; i < js.size(); ++i) EXPECT_EQ(js[i].out, c.outs[i]);
  }
}

TEST(BakeForm, MetadataSentByTheNumberOfMaps) {
  const auto* q3 = games::game("q3");
  // A title would be shared by both maps, so with two chosen it is not sent even though the form
  // still holds one. The author goes to each job, trimmed, and a description of spaces counts as
  // unset.
  Form two = form_with({"a", "b"});
  two.title = "Shown but disabled";
  two.author = "  me ";
  two.description = "   ";
  two.version = 0;
  // The last argument of jobs() arrives as the symbols flag of each job: false here, true in the
  // calls below.
  for (const auto& j : jobs(two, *q3, false)) {
    EXPECT_FALSE(j.meta.title);
    EXPECT_EQ(j.meta.author, std::optional<std::string>("me"));
    EXPECT_FALSE(j.meta.description);
    EXPECT_FALSE(j.meta.version);
    EXPECT_FALSE(j.meta.name);
    EXPECT_FALSE(j.meta.tags);
    EXPECT_FALSE(j.symbols);
  }
  // With a single map the title and version are sent. A title of spaces is still left unset, and "
  // Arena " arrives as "Arena".
  Form one = form_with({"a"});
  one.title = "   ";
  one.version = 1;
  one.tags = "k = v";
  auto j = jobs(one, *q3, true).at(0);
  EXPECT_FALSE(j.meta.title);
  EXPECT_EQ(j.meta.version, std::optional<uint32_t>(1));
  EXPECT_TRUE(j.meta.tags);
  EXPECT_TRUE(j.symbols);
  one.title = " Arena ";
  EXPECT_EQ(jobs(one, *q3, true).at(0).meta.title, std::optional<std::string>("Arena"));
}

TEST(BakeForm, RunOptionsShotsGameAndSkyStrip) {
  // `chosen` is in byte order: "a" comes before "maps/b.bsp".
  Form f = form_with({"maps/b.bsp", "a"});
  // A toggled size goes last; unticking removes every copy.
  f.stills = {"wide", "thumb", "wide"};
  // The list starts as wide, thumb, wide. Unticking wide leaves thumb, ticking uhd gives thumb,
  // uhd, and ticking wide again puts it at the end. The jobs must carry the sizes in that order.
  toggle_still(f.stills, "wide", false);
  toggle_still(f.stills, "uhd", true);
  EXPECT_EQ(f.stills, (std::vector<std::string>{"thumb", "uhd"}));
  toggle_still(f.stills, "wide", true);
  f.preset = Preset::Default;
  const auto* urt = games::game("urt");
  const auto* cs2 = games::game("cs2");
  // These jobs are copies of the form's state at this moment. The preset is checked on them again
  // after the form has moved to Fast, to show that later edits don't reach them.
  auto js = jobs(f, *urt, true);
  EXPECT_EQ(js[0].options.shots, (std::optional<std::vector<std::string>>{{"thumb", "uhd", "wide"}}));
  EXPECT_EQ(js[0].options.game, std::optional<std::string>("urt"));
  // The game id is filled in for urt but left unset for cs2, so it isn't sent for every game.
  EXPECT_FALSE(jobs(f, *cs2, true)[0].options.game);
  // A game the user set is kept.
  f.options.game = "q3";
  EXPECT_EQ(jobs(f, *urt, true)[0].options.game, std::optional<std::string>("q3"));
  f.preset = Preset::Fast;
  // Fast sends a list that is present but empty, which differs from unset, and ignores the three
  // sizes still ticked in the form.
  EXPECT_EQ(jobs(f, *urt, true)[0].options.shots, (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
  EXPECT_EQ(js[0].preset, Preset::Default);
  EXPECT_FALSE(js[0].options.sky_out);
  // Once sky_out is set on the form, jobs() gives each map its own strip path beside its level:
  // maps/b.bsp becomes /levels/b.sky.png. One shared path would make the maps overwrite each
  // other.
  f.options.sky_out = "";
  js = jobs(f, *urt, true);
  EXPECT_EQ(js[0].map, "a");
  EXPECT_EQ(js[0].options.sky_out, std::optional<std::string>("/levels/a.sky.png"));
  EXPECT_EQ(js[1].options.sky_out, std::optional<std::string>("/levels/b.sky.png"));
  // The form's own mark stays for the next bake.
  EXPECT_EQ(f.options.sky_out, std::optional<std::string>(""));
}

TEST(BakeForm, CamerasTravelUnderTheMapsKey) {
  const auto* q3 = games::game("q3");
  EXPECT_EQ(camera_key("maps/oa_dm1.bsp"), "oa_dm1");
  EXPECT_EQ(camera_key("maps\\oa_dm1"), "oa_dm1");
  EXPECT_EQ(camera_key("x.bsp"), "x");
  // Here the ending is the whole name, so it stays; removing it would leave an empty key.
  EXPECT_EQ(camera_key("dir/.bsp"), ".bsp");
  // The cameras are stored under the stripped key while the maps are chosen by full name, so
  // maps/oa_dm2.bsp has to find the entry "oa_dm2". The three maps cover a filled list, an emptied
  // list and no entry.
  Form f = form_with({"oa_dm1", "maps/oa_dm2.bsp", "oa_dm3"});
  tesk::BakedCamera cam;
  cam.name = "camera 0";
  f.cameras["oa_dm1"] = {cam};
  f.cameras["oa_dm2"] = {};  // emptied by "Remove"
  const auto js = jobs(f, *q3, true);
  // In byte order: maps/oa_dm2.bsp, oa_dm1, oa_dm3.
  ASSERT_EQ(js.size(), 3u);
  EXPECT_EQ(js[0].map, "maps/oa_dm2.bsp");
  // An emptied list must travel as an empty list, not as unset. Otherwise a job could not tell
  // "all removed" from "never touched", which is the third map's case.
  EXPECT_EQ(js[0].cameras, (std::optional<std::vector<tesk::BakedCamera>>{std::vector<tesk::BakedCamera>{}}));
  EXPECT_EQ(js[1].cameras, (std::optional<std::vector<tesk::BakedCamera>>{{cam}}));
  EXPECT_FALSE(js[2].cameras);
}

TEST(BakeForm, BakeButtonTextAndEnabling) {
  struct Case {
    size_t maps;
    std::string out;
    bool running;
    const char* label;
    bool enabled;
  };
  // Each disabled row breaks a single condition: no map, no output folder, or a bake already
  // running. The label depends only on the count, so it stays the same while the button is
  // disabled.
  const std::vector<Case> cases = {
      {0, "/o", false, "Choose a map", false}, {1, "/o", false, "Bake 1 map", true},
      {3, "/o", false, "Bake 3 maps", true},   {1, "", false, "Bake 1 map", false},
      {3, "/o", true, "Bake 3 maps", false},
  };
  for (const auto& c : cases) {
    Form f;
    f.output = c.out;
    // The names must differ, or the set would merge them and the count would be wrong.
    for (size_t i = 0; i < c.maps; ++i) f.chosen.insert("m" + std::to_string(i));
    EXPECT_EQ(bake_label(f.chosen.size()), c.label);
    EXPECT_EQ(can_bake(f, c.running), c.enabled) << c.label << " out '" << c.out << "'";
  }
}

TEST(BakeForm, FilterIsLowerCaseContains) {
  const std::vector<std::string> names = {"oa_DM1", "oa_ctf2", "q3dm17", "Dust"};
  // The result holds indexes into the names, not the names. Case is ignored on both sides: "dM"
  // matches oa_DM1 at 0 and q3dm17 at 2.
  EXPECT_EQ(shown(names, ""), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(shown(names, "dM"), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(shown(names, "DUST"), (std::vector<size_t>{3}));
  EXPECT_TRUE(shown(names, "zz").empty());
}

// Ticked maps the filter hides are said beside the filter: the button bakes them too.
TEST(BakeForm, HiddenTickedMapsAreCounted) {
  const std::vector<std::string> names = {"oa_DM1", "oa_ctf2", "q3dm17", "Dust"};
  const std::set<std::string> chosen = {"oa_DM1", "oa_ctf2", "q3dm17", "Dust"};
  EXPECT_EQ(hidden_note(names, shown(names, ""), chosen), std::nullopt);
  // "oa" shows indexes 0 and 1, so the ticked q3dm17 and Dust are counted. Unticked hidden maps
  // don't count, and a count of zero gives no note.
  EXPECT_EQ(hidden_note(names, shown(names, "oa"), chosen), "2 ticked maps hidden by the filter");
  EXPECT_EQ(hidden_note(names, shown(names, "oa"), {"oa_ctf2"}), std::nullopt);
  EXPECT_EQ(hidden_note(names, shown(names, "dm"), {"oa_ctf2"}), "1 ticked map hidden by the filter");
  EXPECT_EQ(hidden_note(names, shown(names, "zz"), {}), std::nullopt);
}

TEST(BakeForm, ShownDefaultsAreTheBakersDefaults) {
  // A default-built Options is the reference. Changing a default there fails this test until the
  // constant the form shows is changed too.
  const tesk_bake::bake::report::Options o{};
  EXPECT_EQ(Shown::TEXTURES_MAX, o.textures_max);
  EXPECT_EQ(Shown::MINIMAP, o.minimap.resolution);
  EXPECT_EQ(Shown::NO_COMMON, o.no_common);
  EXPECT_EQ(Shown::HALO2_SCALE, o.halo2_scale);
  EXPECT_EQ(Shown::SWBF2_SCALE, o.swbf2_scale);
  // The first entry of the list must be the default mode. Converting to std::string compares the
  // text, not pointers.
  EXPECT_EQ(std::string(SWBF2_MODES[0]), o.swbf2_mode);
  EXPECT_EQ(Shown::SOURCE_EXPOSURE, o.source_exposure);
  EXPECT_EQ(Shown::REFLEX_PROPS, o.reflex_props);
  EXPECT_EQ(Shown::REFLEX_PROP_TRIS, o.reflex_prop_tris);
  EXPECT_EQ(Shown::NORMAL_MAX, o.normal_max);
  EXPECT_EQ(Shown::SKY_MAX, o.sky_max);
  EXPECT_EQ(Shown::LIGHTMAP_MAX, o.lightmap_max);
  EXPECT_EQ(Shown::PROBE_SIZE, o.probe_size);
  EXPECT_EQ(Shown::PROBE_SAMPLES, o.probe_samples);
  EXPECT_EQ(Shown::GRAVITY, o.gravity);
  EXPECT_EQ(Shown::PLAYER_EYE, o.player_eye);
  EXPECT_EQ(Shown::NO_POST, o.no_post);
  EXPECT_EQ(Shown::ORM_MAX, o.orm_max);
  EXPECT_EQ(Shown::EMISSIVE_MAX, o.emissive_max);
  EXPECT_EQ(Shown::LIGHTMAP_ATLAS, o.lightmap_atlas);
  EXPECT_EQ(Shown::TEXTURES_LEGACY, o.textures_legacy);
  EXPECT_EQ(Shown::PROP_BUDGET, o.prop_budget);
  EXPECT_EQ(Shown::HALF[0], o.player_half.x);
  EXPECT_EQ(Shown::HALF[1], o.player_half.y);
  EXPECT_EQ(Shown::HALF[2], o.player_half.z);
  EXPECT_EQ(Shown::SKIN, o.skin);
  // Ground cover shows off: the one engine with the row turns it off at mount unless
  // the patch sets it.
  EXPECT_NE(Shown::GROUND_COVER, o.ground_cover);
  // The nearest f32 of the decimals.
  EXPECT_EQ(Shown::MERGE_ANGLE, 0.11f);
  // EXPECT_EQ compares floats exactly, so the f suffix matters: 97.536 as a double is not equal to
  // its nearest float.
  EXPECT_EQ(Shown::HALO2_SCALE, 97.536f);
}

TEST(BakeForm, BattlefrontModeIsSetOnceAndKept) {
  tesk_bake::job::OptionsPatch o;
  // Only an unset mode is filled in; the second call below must leave "ctf" alone.
  default_mode(o);
  EXPECT_EQ(o.swbf2_mode, std::optional<std::string>("conquest"));
  o.swbf2_mode = "ctf";
  default_mode(o);
  EXPECT_EQ(o.swbf2_mode, std::optional<std::string>("ctf"));
}

}  // namespace
