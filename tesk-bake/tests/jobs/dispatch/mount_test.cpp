/*
 * Checks open_frontend for the job source kinds: what gets mounted and in which order, which maps
 * the frontend then lists, how the options are changed on the way, and which message a source that
 * cannot open gives. The tests build small installs in a scratch folder, with bodies just large
 * enough for the step under test, open them and read the frontend back through its variant or
 * map_names. Messages and log lines are compared as text, many of them whole, so their wording and
 * their flag and path prefix are part of the contract. One test compares the map list with a
 * Python script over installed OpenArena data and is skipped without it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/job/mount.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "readers/vpk/vpk_writer.h"
#include "scene/report/options.h"

namespace tesk_bake::job {
namespace {

using tesk_test::message_of;
using tesk_test::Scratch;
namespace zip = tesk_test::zip;

// The Vfs sources in their stored order, as "zip name" or "dir name". Only the last path component
// is kept, so expectations do not depend on the scratch folder. std::get throws if the frontend is
// not the q3 one.
std::vector<std::string> mounted(const bake::Frontend& f) {
  std::vector<std::string> out;
  for (const auto& s : std::get<q3::Mounted>(f.v).vfs.sources) {
    if (const auto* a = std::get_if<q3::pk3::Archive>(&s))
      out.push_back("zip " + std::filesystem::path(a->pk3->path).filename().string());
    else
      out.push_back("dir " + std::filesystem::path(std::get<q3::pk3::Dir>(s).path).filename().string());
  }
  return out;
}

Source pk3_of(std::vector<std::string> paths) { return Source{Source::Pk3{std::move(paths)}}; }

// open_frontend may write to the options it is given. They are dropped here, so tests that look at
// those changes call it directly.
bake::Frontend open(const Source& s) {
  bake::report::Options o;
  return open_frontend(s, o, Explicit{});
}

TEST(Mount, Pk3Sources) {
  Scratch t;
  const zip::Bytes one = zip::build({zip::stored("maps/a.bsp", "x")});
  t.put("game/B.PK3", one);
  t.put("game/a.pk3", one);
  t.put("game/c.txt", "not an archive");
  t.put("game/.pk3", one);  // no stem
  // A folder and a fifo whose names end in .pk3: both match by name but are not regular files, so
  // they are left out with a warning, and the rest of the folder still mounts.
  t.dir("game/x.pk3");
  ASSERT_EQ(::mkfifo(t.path("game/y.pk3").c_str(), 0600), 0);
  t.put("single.zip", one);
  t.dir("empty");

  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> sources;
  } cases[] = {
      {"no paths", {}, {}},
      {"folder: upper case first, then the folder", {t.path("game")}, {"zip B.PK3", "zip a.pk3", "dir game"}},
      {"a file of any name", {t.path("single.zip")}, {"zip single.zip"}},
      {"in the given order", {t.path("empty"), t.path("single.zip")}, {"dir empty", "zip single.zip"}},
  };
  for (const Case& c : cases) {
    tesk::log::Capture logs(tesk::log::Level::Warn);
    const bake::Frontend f = open(pk3_of(c.paths));
    EXPECT_EQ(mounted(f), c.sources) << c.what;
  }

  tesk::log::Capture logs(tesk::log::Level::Warn);
  open(pk3_of({t.path("game")}));
  const std::vector<std::string> want = {
      "WARN tesk_bake::job: " + t.path("game/x.pk3") + " is not a regular file; not mounted",
      "WARN tesk_bake::job: " + t.path("game/y.pk3") + " is not a regular file; not mounted"};
  std::vector<std::string> got = logs.lines();
  // Sorted first, so the test does not depend on the order in which the folder is walked.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST(Mount, Pk3Failures) {
  Scratch t;
  t.put("bad.pk3", "not a zip at all, not a zip at all");
  // The same broken archive is tried as a path of its own and inside a folder. Unlike a
  // non-regular file, it fails the whole mount in both cases.
  t.put("dir/bad.pk3", "not a zip at all, not a zip at all");
  const std::string missing = t.path("missing");
  EXPECT_EQ(message_of([&] { open(pk3_of({missing})); }),
            "--pk3 " + missing + ": no such file or directory: " + missing);
  for (const std::string& p : {t.path("bad.pk3"), t.path("dir")}) {
    const std::string m = message_of([&] { open(pk3_of({p})); });
    EXPECT_EQ(m.rfind("--pk3 " + p + ": ", 0), 0u) << m;
    // For the folder the prefix names only the folder, so the message must also say which archive
    // was bad.
    EXPECT_NE(m.find("bad.pk3"), std::string::npos) << m;
  }
  const std::string fifo = t.path("f.pk3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A fifo named directly is an error; only one found while listing a folder is passed over with a
  // warning.
  EXPECT_EQ(message_of([&] { open(pk3_of({fifo})); }), "--pk3 " + fifo + ": no such file or directory: " + fifo);
}

// Opens each kind on /x, which must not exist, so that the mount fails early with the kind's own
// message. The chain below goes by kind(), the position in the variant: 0 is the empty pk3 list,
// which opens, and 3 and 4, valorant and ow2, fall through to the message for a kind without an
// importer.
TEST(Mount, EveryKindGivesAFrontendOrItsMessage) {
  const std::vector<Source> all = {
      Source{Source::Pk3{}},       Source{Source::Source1{{"/x"}}}, Source{Source::Source2{{"/x"}, false}},
      Source{Source::Valorant{"/x", {}}}, Source{Source::Ow2{"/x"}}, Source{Source::Apex{"/x"}},
      Source{Source::Cod4{"/x"}},  Source{Source::Bo1{"/x"}},      Source{Source::Bo3{"/x"}},
      Source{Source::Halo2{"/x"}}, Source{Source::Mw2{"/x"}},      Source{Source::Reflex{{"/x"}}},
      Source{Source::Swbf2{"/x"}}};
  ASSERT_EQ(all.size(), Source::KINDS);
  const std::string region = "--region only works with --valorant and --source2; this frontend would silently bake the whole map";
  for (const Source& s : all) {
    const std::string none = fmt::format("this build has no {} importer, so it cannot read {}", s.engine(), s.flag());
    const std::string plain = s.kind() == 0   ? "no error"
                              : s.kind() == 1 ? "--source /x: no such file or directory: /x"
                              : s.kind() == 2 ? "--source2 /x: /x: does not exist"
                              : s.kind() == 5 ? "--apex /x: /x is not an Apex Legends paks directory (no common.rpak, no mp_*.rpak)"
                              : s.kind() == 6 || s.kind() == 7 || s.kind() == 8 || s.kind() == 10
                                  ? fmt::format("{} /x: /x is not a directory", s.flag())
                              : s.kind() == 9 ? "--halo2 /x: /x is not a directory"
                              : s.kind() == 11 ? "--reflex /x: /x is not a directory or a .map file"
                              : s.kind() == 12 ? "--swbf2 /x: /x: no `common.lvl` here, under `GameData/data/_lvl_pc` "
                                                 "or under `data/_lvl_pc`. Point the swbf2 source at the install or at "
                                                 "the `_lvl_pc` folder"
                                               : none;
    EXPECT_EQ(message_of([&] { open(s); }), plain) << s.wire_name();
    bake::report::Options with_region;
    with_region.region = std::array<double, 3>{1, 2, 3};
    // Kinds 2 and 3 accept a region and so go on to their usual failure. The others are refused
    // for the region, even ow2, whose missing importer would otherwise be reported.
    const std::string cut = s.kind() == 2 ? plain : s.kind() == 3 ? none : region;
    EXPECT_EQ(message_of([&] { open_frontend(s, with_region, Explicit{}); }), cut) << s.wire_name();
  }
  // The region is refused before anything is mounted.
  bake::report::Options with_region;
  with_region.region = std::array<double, 3>{1, 2, 3};
  // The path does not exist either, yet the message is about the region, which proves the order of
  // the two checks.
  EXPECT_EQ(message_of([&] { open_frontend(pk3_of({"/no/such/path"}), with_region, Explicit{}); }), region);
  // valorant and ow2 are absent, the same two kinds that gave the no-importer message above.
  EXPECT_EQ(engines(), (std::vector<std::string_view>{"q3", "source", "source2", "apex", "cod4", "bo1", "bo3", "halo2",
                                                      "mw2", "reflex", "swbf2"}));
}

TEST(Mount, ApexPaksListMapsAndSetTheirDefaults) {
  Scratch t;
  // Empty files are enough, since mounting and listing go by name. The _client_perm paks must not
  // appear as maps.
  for (const char* n : {"paks/Win64/common.rpak", "paks/Win64/mp_b.rpak", "paks/Win64/mp_b_client_perm.rpak",
                        "paks/Win64/mp_a.rpak", "paks/Win64/mp_a_client_perm.rpak"})
    t.put(n, "");
  const std::string install = t.root.string();
  const std::string dir = t.path("paks/Win64");
  // The install root and the paks folder itself must both resolve to the same folder.
  for (const std::string& given : {install, dir}) {
    bake::report::Options o;
    bake::Frontend f = open_frontend(Source{Source::Apex{given}}, o, Explicit{});
    ASSERT_TRUE(std::holds_alternative<apex::Mounted>(f.v));
    EXPECT_EQ(std::get<apex::Mounted>(f.v).dir, dir);
    EXPECT_EQ(f.map_names(), (std::vector<std::string>{"mp_a", "mp_b"}));
    // The options started from their defaults and nothing was marked explicit, so these are the
    // values the Apex mount fills in.
    EXPECT_EQ(o.textures_max, 2048u);
    EXPECT_EQ(o.normal_max, 1024u);
    EXPECT_EQ(o.orm_max, 1024u);
    EXPECT_EQ(o.emissive_max, 1024u);
    EXPECT_FALSE(o.ground_cover);
    o.map = "mp_a";
    // The bake reaches the Apex importer, which opens the (empty) main pak.
    EXPECT_EQ(message_of([&] { f.bake_with(o, tesk::Progress{}); }),
              "read " + dir + "/mp_a.rpak: not an rpak: 0 bytes");
  }
  // A patch that sets a limit or ground cover keeps it.
  bake::report::Options o;
  o.textures_max = 300;
  o.emissive_max = 77;
  o.ground_cover = true;
  // Explicit names what the caller set: textures is listed, so 300 stays; emissive is not, so 77
  // gives way to 1024. The second member keeps ground cover on in the same way.
  open_frontend(Source{Source::Apex{dir}}, o, Explicit{{"textures"}, true});
  EXPECT_EQ(o.textures_max, 300u);
  EXPECT_EQ(o.emissive_max, 1024u);
  EXPECT_TRUE(o.ground_cover);
  // A folder that can no longer be listed offers no maps.
  bake::Frontend gone{apex::Mounted{t.path("gone")}};
  EXPECT_TRUE(gone.map_names().empty());
}

// A Source game: pak01_dir.vpk + pak01_000.vpk holding maps/a.bsp, and loose maps.
struct SourceGame {
  Scratch t;
  SourceGame() {
    namespace vw = tesk_test::vpk;
    // One map goes into the VPK set, giving an index and a numbered archive that must sit side by
    // side. The loose b.bsp beside it shows that packed and loose maps are listed together, while
    // sub/c.bsp lies too deep to be listed.
    vw::Set set = vw::pack({{"bsp", "maps", "a", vw::bytes_of("A"), 0, 0}});
    t.put("G/pak01_dir.vpk", set.dir.build());
    t.put("G/pak01_000.vpk", set.archives[0]);
    t.put("G/maps/b.bsp", "B");
    t.put("G/maps/graphs/x.ain", "ain");
    t.put("G/maps/sub/c.bsp", "C");
    t.put("loose/De_Dust2.BSP", "D");
    t.put("elsewhere/maps/Cs_Office.bsp", "O");
  }
};

TEST(Mount, SourceGameListsItsMapsAndBakesTheMountedOne) {
  SourceGame g;
  const Source s{Source::Source1{{g.t.path("G")}}};
  EXPECT_EQ(open(s).map_names(), (std::vector<std::string>{"a", "b"}));
  // A map file can also be given as a source of its own. It is listed by its stem in lower case:
  // De_Dust2.BSP becomes de_dust2.
  const Source with_map{Source::Source1{{g.t.path("G"), g.t.path("loose/De_Dust2.BSP")}}};
  EXPECT_EQ(open(with_map).map_names(), (std::vector<std::string>{"a", "b", "de_dust2"}));

  // A map option naming a .bsp file is mounted and becomes its stem; other text stays
  // (".BSP" is not ".bsp").
  bake::report::Options o;
  o.map = g.t.path("elsewhere/maps/Cs_Office.bsp");
  const bake::Frontend f = open_frontend(s, o, Explicit{});
  // The option keeps the file's spelling, Cs_Office, although the listing shows cs_office.
  EXPECT_EQ(o.map, "Cs_Office");
  EXPECT_EQ(f.map_names(), (std::vector<std::string>{"a", "b", "cs_office"}));
  bake::report::Options upper;
  upper.map = g.t.path("loose/De_Dust2.BSP");
  EXPECT_EQ(open_frontend(s, upper, Explicit{}).map_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(upper.map, g.t.path("loose/De_Dust2.BSP"));
  bake::report::Options plain;
  // The ending alone is not enough: this bare name mounts nothing and stays as it was typed.
  plain.map = "de_dust2.bsp";
  open_frontend(s, plain, Explicit{});
  EXPECT_EQ(plain.map, "de_dust2.bsp");
  // The mounted map file is what the Source baker reads.
  EXPECT_EQ(message_of([&] { f.bake_with(o, tesk::Progress{}); }), "maps/Cs_Office.bsp: too short to be a VBSP file");

  // Opening a numbered archive in place of its index is refused, and the message names the file to
  // pass.
  const std::string numbered = g.t.path("G/pak01_000.vpk");
  EXPECT_EQ(message_of([&] { open(Source{Source::Source1{{g.t.path("G"), numbered}}}); }),
            "--source " + numbered + ": " + numbered + ": pass the index, pak01_dir.vpk, not a numbered archive");
}

TEST(Mount, FlagsAndEngines) {
  // The sources are default-built, without paths, so flag and engine key can depend on the kind
  // alone.
  const std::vector<std::pair<Source, std::pair<std::string_view, std::string_view>>> table = {
      {Source{Source::Pk3{}}, {"--pk3", "q3"}},           {Source{Source::Source1{}}, {"--source", "source"}},
      {Source{Source::Source2{}}, {"--source2", "source2"}}, {Source{Source::Valorant{}}, {"--valorant", "valorant"}},
      {Source{Source::Ow2{}}, {"--ow2", "ow2"}},          {Source{Source::Apex{}}, {"--apex", "apex"}},
      {Source{Source::Cod4{}}, {"--cod4", "cod4"}},       {Source{Source::Bo1{}}, {"--bo1", "bo1"}},
      {Source{Source::Bo3{}}, {"--bo3", "bo3"}},          {Source{Source::Halo2{}}, {"--halo2", "halo2"}},
      {Source{Source::Mw2{}}, {"--mw2", "mw2"}},          {Source{Source::Reflex{}}, {"--reflex", "reflex"}},
      {Source{Source::Swbf2{}}, {"--swbf2", "swbf2"}}};
  for (const auto& [s, want] : table) {
    EXPECT_EQ(s.flag(), want.first);
    EXPECT_EQ(s.engine(), want.second);
  }
}

TEST(BspNames, MapsFolderOnlyWithWarnings) {
  Scratch t;
  // Only q3dm1 should be offered from here: the others lie too deep, lie outside maps/, have no
  // stem or are not a .bsp. The text file is ignored without a warning.
  t.put("a.pk3", zip::build({zip::stored("maps/q3dm1.bsp", "x"), zip::stored("maps/sub/x.bsp", "x"),
                             zip::stored("levels/y.bsp", "x"), zip::stored("maps/.bsp", "x"),
                             zip::stored("maps/readme.txt", "x")}));
  // The same map in other case must merge with the first, giving one q3dm1 and not two.
  t.put("b.pk3", zip::build({zip::stored("MAPS/Q3DM1.BSP", "x")}));
  t.put("loose/maps/zz.bsp", "x");
  tesk::log::Capture logs(tesk::log::Level::Warn);
  const bake::Frontend f = open(pk3_of({t.path("a.pk3"), t.path("b.pk3"), t.path("loose")}));
  EXPECT_EQ(f.map_names(), (std::vector<std::string>{"q3dm1", "zz"}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "WARN tesk_bake::bake: levels/y.bsp is a .bsp outside maps/; not offered as a map",
                              "WARN tesk_bake::bake: maps/.bsp is a .bsp outside maps/; not offered as a map",
                              "WARN tesk_bake::bake: maps/sub/x.bsp is a .bsp outside maps/; not offered as a map"}));
  EXPECT_TRUE(open(pk3_of({})).map_names().empty());
}

// Python's zipfile, reading the same archives and folder, as an independent oracle.
TEST(BspNames, RealBaseoaAgreesWithZipfile) {
  const std::string baseoa = "/usr/share/games/openarena/baseoa";
  if (!std::filesystem::is_directory(baseoa)) GTEST_SKIP() << "OpenArena data is not installed";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string cmd = std::string("/usr/bin/python3 ") + TESK_DISPATCH_TESTS + "/bsp_names.py " + baseoa;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> want;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    want.push_back(line);
  }
  // The exit status is checked before the list is used, since a script that died halfway would
  // leave a short but plausible one.
  ASSERT_EQ(::pclose(p), 0);
  ASSERT_FALSE(want.empty());
  tesk::log::Capture logs(tesk::log::Level::Warn);
  // Compared as whole lists, so the script must print the names in the order map_names gives them.
  EXPECT_EQ(open(pk3_of({baseoa})).map_names(), want);
}

TEST(StemOf, Cases) {
  // Only the last extension goes, so c.tar.bsp gives c.tar, and a leading dot starts no extension.
  // Trailing slashes and a final "." are skipped, while ".." and "/" have no stem. The byte 0xff
  // is not valid UTF-8 and comes back as the replacement character U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b/c.tar.bsp", "c.tar"}, {"a/b/", "b"},     {"", ""},           {".maprc", ".maprc"},
      {"x/..", ""},               {"/", ""},         {"/x/de_dust2.bsp", "de_dust2"},
      {"plain", "plain"},         {"a/b/.", "b"},    {"q3dm1.bsp", "q3dm1"}, {"a\xff.bsp", "a\xef\xbf\xbd"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stem_of(in), want) << in;
}

}  // namespace
}  // namespace tesk_bake::job
