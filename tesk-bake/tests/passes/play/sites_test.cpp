/*
 * Follows sites from map entities to the lines of the bake report. Key and value pairs become a
 * raw entity, from which cod_objective reads a name, team and kind, while point_site makes a box
 * from a centre and half sizes. Lists of finished sites then go through autoname, which fills in
 * empty names, and note, which writes the summary. That order matters, since the summary lists the
 * names given by autoname.
 */
#include "passes/play/sites.h"

#include "scene/report/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tesk_bake::bake::sites;
using tesk::SiteKind;
using tesk_bake::q3::entities::RawEntity;
using KV = std::vector<std::pair<std::string, std::string>>;

// A key given twice keeps its last value, because each pair is assigned into the map.
RawEntity entity(KV kv) {
  RawEntity r;
  for (auto& [k, v] : kv) r.keys[k] = v;
  return r;
}

TEST(Sites, PointSite) {
  // The negative half size is deliberate: -8 on x must still give a box from -8 to 8, with lo
  // below hi.
  auto s = point_site("a", SiteKind::Capture, std::string("red"), {0, 0, 0}, {-8, 8, 8});
  EXPECT_EQ(s.lo, (tesk::Vec3{-8, -8, -8}));
  EXPECT_EQ(s.hi, (tesk::Vec3{8, 8, 8}));
  EXPECT_EQ(s.name, "a");
  EXPECT_EQ(s.team, "red");
  EXPECT_EQ(s.kind, SiteKind::Capture);
  EXPECT_FALSE(s.gametypes || s.variants || s.variants_not);
  // Uneven half sizes show that each axis uses its own: 10 - 1, 20 - 2 and 30 - 3 give the low
  // corner.
  auto t = point_site("b", SiteKind::Place, std::nullopt, {10, 20, 30}, {1, 2, 3});
  EXPECT_EQ(t.lo, (tesk::Vec3{9, 18, 27}));
  EXPECT_EQ(t.hi, (tesk::Vec3{11, 22, 33}));
}

// The object name is split into words, matched whole and by case, and the first word that yields
// an objective wins. A ctf word needs one of two exact target names, after trimming; axis gives
// blue and allies red. A bombzone word needs a label, which loses its leading underscores and is
// upper-cased, so "_a" becomes "A". If nothing is left of the label, the target name is used as it
// stands, or an empty name without one.
TEST(Sites, CodObjective) {
  struct Case {
    const char* name;
    KV kv;
    std::optional<CodObjective> want;
  };
  const std::vector<Case> cases = {
      {"no object name", {{"targetname", "ctf_zone_axis"}}, std::nullopt},
      {"axis flag", {{"script_gameobjectname", "ctf"}, {"targetname", "ctf_zone_axis"}}, CodObjective{"blue", "blue", SiteKind::Flag}},
      {"allies flag, trimmed", {{"script_gameobjectname", " ctf "}, {"targetname", "ctf_zone_allies\n"}},
       CodObjective{"red", "red", SiteKind::Flag}},
      {"case matters", {{"script_gameobjectname", "ctf"}, {"targetname", "CTF_ZONE_AXIS"}}, std::nullopt},
      {"other ctf target", {{"script_gameobjectname", "ctf"}, {"targetname", "x"}}, std::nullopt},
      {"bombzone without label", {{"script_gameobjectname", "bombzone"}, {"targetname", "t"}}, std::nullopt},
      {"label _a", {{"script_gameobjectname", "bombzone"}, {"script_label", "_a"}}, CodObjective{"A", std::nullopt, SiteKind::Bombsite}},
      {"label bomb_b", {{"script_gameobjectname", "bombzone"}, {"script_label", "bomb_b"}}, CodObjective{"BOMB_B", std::nullopt, SiteKind::Bombsite}},
      {"label ___ takes the target", {{"script_gameobjectname", "bombzone"}, {"script_label", "___"}, {"targetname", "zone"}},
       CodObjective{"zone", std::nullopt, SiteKind::Bombsite}},
      {"label ___ without target", {{"script_gameobjectname", "bombzone"}, {"script_label", "___"}},
       CodObjective{"", std::nullopt, SiteKind::Bombsite}},
      {"object name case", {{"script_gameobjectname", "BombZone"}, {"script_label", "_a"}}, std::nullopt},
      {"other object", {{"script_gameobjectname", "hq"}}, std::nullopt},
      // The value is a list of game modes' object names, one word each.
      {"bombzone first in a list", {{"script_gameobjectname", "bombzone hq"}, {"script_label", "_a"}},
       CodObjective{"A", std::nullopt, SiteKind::Bombsite}},
      {"bombzone last, spaces around", {{"script_gameobjectname", " sab  dd bombzone "}, {"script_label", "_b"}},
       CodObjective{"B", std::nullopt, SiteKind::Bombsite}},
      {"ctf in a list", {{"script_gameobjectname", "koth ctf twar"}, {"targetname", "ctf_zone_allies"}},
       CodObjective{"red", "red", SiteKind::Flag}},
      {"ctf gives no site, bombzone does", {{"script_gameobjectname", "ctf bombzone"}, {"script_label", "_c"}},
       CodObjective{"C", std::nullopt, SiteKind::Bombsite}},
      {"both make one: the first word's", {{"script_gameobjectname", "ctf bombzone"}, {"targetname", "ctf_zone_axis"},
                                           {"script_label", "_a"}},
       CodObjective{"blue", "blue", SiteKind::Flag}},
      {"a word that only holds one", {{"script_gameobjectname", "bombzones ctf_x"}, {"script_label", "_a"}},
       std::nullopt},
      {"words still need their keys", {{"script_gameobjectname", "bombzone ctf bombzone"}}, std::nullopt},
  };
  // The case name is printed on failure, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(cod_objective(entity(c.kv)), c.want) << c.name;
}

tesk::BakedSite site(std::string name, SiteKind k, std::optional<std::string> team = std::nullopt) {
  tesk::BakedSite s;
  s.name = std::move(name);
  s.kind = k;
  s.team = std::move(team);
  return s;
}

// An empty name is filled from the site's place among those of its own kind, and named sites count
// too: after "front" the next hostage is "hostage2", and after "X" the next bombsite is "B". The
// summary has one line per kind present, in a fixed kind order rather than list order, with the
// team in brackets after the name. Sites of kind Other get names but no line.
TEST(Sites, AutonameAndNote) {
  using S = std::vector<tesk::BakedSite>;
  struct Case {
    const char* name;
    S sites;
    std::vector<std::string> names;
    std::vector<std::string> notes;
  };
  // One more bombsite than there are letters, to reach the wrap.
  S many_bombs;
  for (int i = 0; i < 27; ++i) many_bombs.push_back(site("", SiteKind::Bombsite));
  std::vector<std::string> bomb_names;
  // Index 26 gives 'A' again, so the first and last bombsites share a name; automatic names need
  // not be unique.
  for (int i = 0; i < 27; ++i) bomb_names.push_back(std::string(1, static_cast<char>('A' + i % 26)));
  std::string bomb_list;
  for (size_t i = 0; i < bomb_names.size(); ++i) bomb_list += (i ? ", " : "") + bomb_names[i];
  // In the last row the limit is 64 bytes, but a cut never splits a character. 63 letters and a
  // two-byte one make 65 bytes, and cutting at 64 would leave half of it, so 63 remain. The name
  // of exactly 64 bytes is kept whole.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}},
      {"three hostages", {site("", SiteKind::Hostage), site("", SiteKind::Hostage), site("", SiteKind::Hostage)},
       {"hostage1", "hostage2", "hostage3"}, {"3 hostage boxes: hostage1, hostage2, hostage3"}},
      {"named first counts", {site("front", SiteKind::Hostage), site("", SiteKind::Hostage)}, {"front", "hostage2"},
       {"2 hostage boxes: front, hostage2"}},
      {"bombsite after a named one", {site("X", SiteKind::Bombsite), site("", SiteKind::Bombsite)}, {"X", "B"},
       {"2 bombsite boxes: X, B"}},
      {"27 bombsites wrap", many_bombs, bomb_names, {"27 bombsite boxes: " + bomb_list}},
      {"only other sites", {site("", SiteKind::Other), site("", SiteKind::Other)}, {"other1", "other2"}, {}},
      {"kind order and teams",
       {site("", SiteKind::Place), site("blue", SiteKind::Flag, "blue"), site("", SiteKind::Buyzone),
        site("", SiteKind::Bombsite), site("", SiteKind::Capture), site("", SiteKind::Rescue), site("", SiteKind::Buyzone)},
       {"place1", "blue", "buyzone1", "A", "capture1", "rescue1", "buyzone2"},
       {"1 bombsite boxes: A", "1 flag boxes: blue (blue)", "1 capture boxes: capture1", "1 rescue boxes: rescue1",
        "2 buyzone boxes: buyzone1, buyzone2", "1 place boxes: place1"}},
      {"long names are cut",
       {site(std::string(63, 'n') + "\xc3\xa9", SiteKind::Capture), site(std::string(64, 'k'), SiteKind::Capture)},
       {std::string(63, 'n'), std::string(64, 'k')},
       {"site name \"" + std::string(63, 'n') + "\xc3\xa9\" cut to 63 bytes",
        "2 capture boxes: " + std::string(63, 'n') + ", " + std::string(64, 'k')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const and autoname edits its argument in place, so each case works on a copy.
    S sites = c.sites;
    autoname(sites);
    tesk_bake::bake::report::Report report;
    note(report, sites);
    const auto& notes = report.notes;
    std::vector<std::string> names;
    // Names are gathered only after note has run, because it also shortens long names: its message
    // quotes the full name, while the list and the sites hold the cut one.
    for (const auto& s : sites) names.push_back(s.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(notes, c.notes);
  }
}

}  // namespace
