// The installs: opening from each accepted folder, the language and Common folders, the
// .iwd archives and their images, the map-name filters, fastfiles by name, and a whole
// synthetic install of each game read to its map zone over its common zone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/fastfile/fastfile.h"
#include "engines/iw/vfs/vfs.h"
#include "engines/iw/zone/zone.h"
#include "fastfile_writer.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "support/command.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_test::iw;
using tesk_bake::bo1::vfs::Bo1Vfs;
using tesk_bake::bo3::vfs::Bo3Vfs;
using tesk_bake::cod4::vfs::Cod4Vfs;
using tesk_bake::mw2::vfs::Mw2Vfs;
using tesk_test::message_of;
using tesk_test::Scratch;
namespace zip = tesk_test::zip;
namespace L = tesk_bake::iw::layout;

using Names = std::vector<std::string>;

// An install: zone/<folders> with the given .ff files, and main/ archives.
struct InstallWriter {
  // The install sits one level below the scratch root, which leaves the root itself as an existing
  // folder without a zone folder for the error case.
  Scratch s;
  fs::path root() const { return s.root / "game"; }
  void folder(const std::string& rel) { s.dir("game/" + rel); }
  void file(const std::string& rel, const Bytes& b) { s.put("game/" + rel, b); }
  void iwd(const std::string& name, const std::vector<zip::Entry>& entries) { file("main/" + name, zip::build(entries)); }
};

TEST(IwVfs, OpensFromEveryAcceptedFolder) {
  InstallWriter w;
  w.folder("zone/english");
  w.folder("zone/french");
  // "aaa" sorts before "english", so taking the first folder by name would fail the checks below.
  w.folder("zone/aaa");
  // Opening the install, its zone folder or the language folder must lead to the same root and the
  // same zone folder.
  for (const fs::path& p : {w.root(), w.root() / "zone", w.root() / "zone/english"}) {
    SCOPED_TRACE(p.string());
    auto v = Cod4Vfs::open(p);
    EXPECT_EQ(v.zone_dir, w.root() / "zone/english");
    EXPECT_EQ(v.root, w.root());
    EXPECT_EQ(v.archives, 0u);  // no main folder
    EXPECT_FALSE(v.read_image("x"));
    EXPECT_TRUE(v.image_names().empty());
  }
  // A folder inside zone is used whatever its name.
  EXPECT_EQ(Mw2Vfs::open(w.root() / "zone/french").zone_dir, w.root() / "zone/french");
  EXPECT_EQ(message_of([&] { Cod4Vfs::open(w.root() / "nope"); }), (w.root() / "nope").string() + " is not a directory");
  EXPECT_EQ(message_of([&] { Mw2Vfs::open(w.s.root); }),
            w.s.root.string() + " holds no zone/ folder; pass the Modern Warfare 2 install directory");
  // The install built here has only language folders, which Black Ops does not accept in place of
  // Common.
  EXPECT_EQ(message_of([&] { Bo1Vfs::open(w.root()); }),
            (w.root() / "zone").string() + " holds no Common folder; Black Ops keeps its maps there");
}

TEST(IwVfs, LanguageAndCommonFolders) {
  struct Row {
    Names folders;
    std::string want;
  };
  // English wins wherever it stands in the list, without regard to case and with its spelling on
  // disk kept. Without it, french comes before german by name. The last row leaves only a plain
  // file in the zone folder, which must not count as a language.
  const std::vector<Row> rows = {
      {{"english", "french", "aaa"}, "english"},
      {{"german", "french"}, "french"},
      {{"English", "french"}, "English"},
      {{}, "holds no language folder"},
  };
  for (const Row& r : rows) {
    Scratch s;
    s.dir("zone");
    for (const auto& f : r.folders) s.dir("zone/" + f);
    s.put("zone/a.ff", "not a folder");
    // Holds either the folder name or the error message, so one substring check serves both kinds
    // of row.
    std::string got;
    try {
      got = tesk_bake::cod4::vfs::pick_language(s.root / "zone").filename().string();
    } catch (const tesk::Error& e) {
      got = e.message();
    }
    EXPECT_NE(got.find(r.want), std::string::npos) << got;
  }
  Scratch s;
  // The file has the name in another case and must be passed over for the directory. Having both
  // side by side needs a case-sensitive file system.
  s.dir("zone/COMMON");
  s.put("zone/common", "a file");
  EXPECT_EQ(tesk_bake::bo1::vfs::common_dir(s.root / "zone"), s.root / "zone/COMMON");
}

TEST(IwVfs, ArchivesAndImages) {
  InstallWriter w;
  w.folder("zone/english");
  w.iwd("iw_00.IWD", {zip::stored("images/Shared.iwi", "first"), zip::stored("images/only_a.iwi", "a")});
  // This archive comes later by name, so its copy of the shared image replaces the one in iw_00
  // despite the different case. The entry with nothing before its extension is listed under an
  // empty name.
  w.iwd("iw_01.Iwd", {zip::deflated("images/shared.iwi", "second"), zip::stored("images/.iwi", "")});
  // A name that is only the extension is not an archive. If it were opened, its contents would
  // make the whole open fail.
  w.file("main/.iwd", bytes_of("not an archive and not an .iwd"));
  w.file("main/readme.txt", bytes_of("x"));
  // One archive from Python's zipfile, an independent writer.
  std::string py = "/usr/bin/python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED); "
                   "z.writestr(\"IMAGES/Py.iwi\", b\"py\"*50); z.writestr(\"images/skip.dds\", b\"\"); z.close()' " +
                   tesk_bake::testing::shell_quoted((w.root() / "main/iw_02.iwd").string()) + " && echo ok";
  // The shell prints ok only if Python succeeded, so a missing interpreter stops the test here and
  // not at a puzzling archive count later.
  ASSERT_EQ(tesk_bake::testing::capture(py), "ok\n");
  auto v = Cod4Vfs::open(w.root());
  EXPECT_EQ(v.archives, 3u);
  // The checks go through the base type, the view of the images that does not depend on the game.
  // Names come back lowercased, sorted and without folder or extension, and the .dds entry is left
  // out.
  const tesk_bake::iw::ImageFiles& files = v;
  EXPECT_EQ(files.image_names(), (Names{"", "only_a", "py", "shared"}));
  auto img = files.read_image("SHARED");
  ASSERT_TRUE(img);
  EXPECT_EQ(std::string(img->begin(), img->end()), "second");
  // "py" written 50 times is 100 bytes, so the size shows that the deflated entry was unpacked.
  EXPECT_EQ(files.read_image("py")->size(), 100u);
  EXPECT_FALSE(files.read_image("missing"));
  EXPECT_FALSE(files.read_dds("shared", 0));

  // A broken archive fails the open with its path.
  w.file("main/iw_03.iwd", bytes_of("PK but not a zip at all, long enough"));
  std::string m = message_of([&] { Cod4Vfs::open(w.root()); });
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the archive's path.
  EXPECT_EQ(m.rfind((w.root() / "main/iw_03.iwd").string() + ": ", 0), 0u) << m;
}

TEST(IwVfs, MapNameFilters) {
  Names stems = {"mp_x", "mp_x_load", "ui", "ui_mp", "uid_x", "Common", "common_mp", "mp_x_patch", "so",
                 "so_x", "mp_common", "mp_common_x", "zm_zod", "zm_x", "mod", "localized_x", "code_post_gfx_mp",
                 "frontend", "x_all", "patch_x", "simplecredits", "mp_y_all"};
  Scratch s;
  // Empty files are enough, because listing maps looks at names and never opens a fastfile.
  for (const auto& st : stems) s.put("zone/english/" + st + ".ff", "");
  s.put("zone/english/upper.FF", "");
  s.put("zone/english/.ff", "");
  s.dir("zone/english/folder.ff");
  s.dir("zone/Common");
  for (const auto& st : stems) s.put("zone/Common/" + st + ".ff", "");
  fs::path z = s.root / "zone";
  // An uppercase extension is accepted, and a file with nothing before the extension is not
  // listed. This filter drops the _load zones and the ui names, even uid_x, but keeps patch names.
  EXPECT_EQ(Cod4Vfs::open(z / "english").map_names(),
            (Names{"Common", "folder", "frontend", "mp_common", "mp_common_x", "mp_x", "mp_x_patch", "mp_y_all",
                   "patch_x", "so", "so_x", "upper", "x_all", "zm_x", "zm_zod"}));
  // Here a name must start with mp_, so zm_ and so_ names disappear, and _load zones are dropped
  // as well.
  EXPECT_EQ(Mw2Vfs::open(z / "english").map_names(),
            (Names{"mp_common", "mp_common_x", "mp_x", "mp_x_patch", "mp_y_all"}));
  // This filter differs from the first in both directions: ui, uid_x, mod and localized_x stay,
  // while frontend and the patch names go.
  EXPECT_EQ(Bo1Vfs::open(s.root).map_names(),
            (Names{"Common", "localized_x", "mod", "mp_common", "mp_common_x", "mp_x", "mp_y_all", "simplecredits", "so", "ui",
                   "uid_x", "x_all", "zm_x", "zm_zod"}));
  auto bo3 = Bo3Vfs::open(s.root);
  EXPECT_EQ(bo3.zone_dir, z);
  EXPECT_EQ(Bo3Vfs::open(z).root, s.root);
  EXPECT_EQ(bo3.map_names(), (Names{}));  // the .ff files sit in folders below zone
  for (const auto& st : stems) s.put("zone/" + st + ".ff", "");
  // The object was opened before these files existed, so the folder is read again on each call.
  // The filter keeps mp_x_load, which the other games drop, and lets zm_zod through but not zm_x.
  EXPECT_EQ(bo3.map_names(), (Names{"mp_common_x", "mp_x", "mp_x_load", "zm_zod"}));
  EXPECT_EQ(message_of([&] { Bo3Vfs::open(z / "english"); }),
            (z / "english").string() + " holds no zone/ folder; pass the Call of Duty: Black Ops III install directory");
}

TEST(IwVfs, FastfilesByName) {
  Scratch s;
  s.dir("zone/english");
  s.put("secret.ff", "outside");
  auto v = Cod4Vfs::open(s.root);
  // The explicit length keeps the embedded zero byte, which a plain C string would cut off,
  // leaving the acceptable name "a". The message speaks of the name and not of a path for each of
  // these.
  for (const std::string& bad : Names{"../secret", "a/b", "", ".", "..", "a\\b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    std::string m = message_of([&] { v.fastfile(bad); });
    EXPECT_EQ(m.rfind("map name \"", 0), 0u) << m;
    EXPECT_NE(m.find("\" cannot name a fastfile"), std::string::npos) << m;
  }
  std::string missing = message_of([&] { v.fastfile("mp_none"); });
  EXPECT_EQ(missing.rfind((s.root / "zone/english/mp_none.ff").string() + ": ", 0), 0u) << missing;
  // A small fastfile whose zone passes the cap fails, naming its path.
  s.put("zone/english/bomb.ff", iw3_fastfile(Bytes(2 << 20, 0)));
  // Two mebibytes of zeros pack into a tiny file, so the size on disk says nothing about the
  // result. The cap of 1 << 20 is 1048576 bytes and has to stop the inflation itself.
  EXPECT_EQ(message_of([&] { v.fastfile("bomb", 1 << 20); }),
            (s.root / "zone/english/bomb.ff").string() + ": inflate: the zone inflates past 1048576 bytes");
  EXPECT_LE(v.zone_limit(), tesk_bake::iw::fastfile::MAX_ZONE_BYTES);
  // The same file reads in full under the default limit, which shows that the earlier failure came
  // from the cap and not from the data.
  EXPECT_EQ(v.fastfile("bomb").size(), 2u << 20);
  s.put("zone/english/bad.ff", "IWffu100");
  EXPECT_EQ(message_of([&] { v.fastfile("bad"); }),
            (s.root / "zone/english/bad.ff").string() + ": 8 bytes is too short for a fastfile");
}

// A common zone and a map zone of one game through its install.
template <typename Vfs, typename Zone>
void read_install(const L::Game& g, const std::string& zone_folder, Bytes (*pack)(const Bytes&)) {
  // The game is recognised by the address of its description, so `g` must be one of the shared
  // `GAME` objects and not a copy.
  const bool t5 = &g == &L::t5::GAME, iw4 = &g == &L::iw4::GAME;
  uint32_t rawfile = &g == &L::iw3::GAME ? 31 : 36, mapents = t5 ? 16 : iw4 ? 19 : 15;
  ZoneWriter c(g);
  c.begin({"common_string"}, {{rawfile, c.inl()}, {rawfile, c.inl()}});
  c.rawfile("common.gsc", "shared script");
  // The common zone holds just a reference under the name that the map zone defines for real. The
  // lookup further down must give the map's own text and not this entry.
  c.rawfile(",vision/mp_x.vision", "");
  ZoneWriter m(g);
  // The bodies below must be written in the order of this list, since the reader pairs them by
  // position. The fourth entry, a string table, is added only for IW4 and T5.
  std::vector<std::pair<uint32_t, uint64_t>> list = {
      {rawfile, m.inl()}, {mapents, m.inl()}, {rawfile, m.inl()}};
  if (!(&g == &L::iw3::GAME)) list.push_back({37, m.inl()});
  m.begin({"map_string", "second"}, list);
  m.rawfile("vision/mp_x.vision", "r_fog 1");
  m.mapents("maps/mp/mp_x.d3dbsp", bytes_of("{\n\"classname\" \"worldspawn\"\n}\n"));
  m.rawfile(",common.gsc", "");
  if (!(&g == &L::iw3::GAME)) m.stringtable("mp/table.csv", 1, 2, {"a", "b"});
  InstallWriter w;
  w.file("zone/" + zone_folder + "/common_mp.ff", pack(c.done()));
  w.file("zone/" + zone_folder + "/mp_x.ff", pack(m.done()));
  w.iwd("iw_00.iwd", {zip::stored("images/x.iwi", "iwi")});
  auto v = Vfs::open(w.root());
  // common_mp.ff lies in the same folder but is filtered out of the map names, although `fastfile`
  // still opens it by name.
  EXPECT_EQ(v.map_names(), (Names{"mp_x"}));
  EXPECT_EQ(v.archives, 1u);
  Bytes common_bytes = v.fastfile("common_mp");
  Bytes map_bytes = v.fastfile("mp_x");
  // The common zone has to be walked first, because it is moved into the map's walk so that
  // references can be resolved while the map is read. It must not be used after the move.
  auto common = Zone::walk(common_bytes, std::nullopt, true);
  auto map = Zone::walk(map_bytes, std::move(common), false);
  // Only the map's own strings are expected; "common_string" must not leak in from the other zone.
  EXPECT_EQ(map.stream.strings, (Names{"map_string", "second"}));
  EXPECT_TRUE(map.missing.empty());
  using AT = typename Zone::AssetType;
  auto vision = map.find(AT::RawFile, "vision/mp_x.vision");
  ASSERT_TRUE(vision);
  EXPECT_EQ(std::get<tesk_bake::iw::zone::RawFile>(map.assets[*vision]).text().substr(0, 7), "r_fog 1");
  auto ents = map.find(AT::MapEnts, "maps/mp/mp_x.d3dbsp");
  ASSERT_TRUE(ents);
  EXPECT_EQ(std::get<tesk_bake::iw::zone::MapEnts>(map.assets[*ents]).entity_text.substr(0, 1), "{");
  // The "," reference resolves to the common zone's asset.
  EXPECT_EQ(map.entries[2].second, *map.find(AT::RawFile, "common.gsc"));
  // Ending at the last byte shows that no body was read too short or too long.
  EXPECT_EQ(map.stream.pos, map_bytes.size());
}

TEST(IwVfs, WholeInstallsReadTheMapOverTheCommonZone) {
  {
    SCOPED_TRACE("Call of Duty 4");
    read_install<Cod4Vfs, tesk_bake::cod4::zone::Zone>(L::iw3::GAME, "english", iw3_fastfile);
  }
  {
    SCOPED_TRACE("Modern Warfare 2, signed");
    // `iw4_signed` takes data that is already compressed, so the lambda compresses first. It
    // captures nothing, which is what lets it convert to the plain function pointer that
    // `read_install` expects.
    read_install<Mw2Vfs, tesk_bake::mw2::zone::Zone>(L::iw4::GAME, "english",
                                                     [](const Bytes& z) { return iw4_signed(zlib_compress(z)); });
  }
  {
    SCOPED_TRACE("Black Ops");
    // The Black Ops zones go into Common, because `Bo1Vfs` looks for its maps there and not in a
    // language folder.
    read_install<Bo1Vfs, tesk_bake::bo1::zone::Zone>(L::t5::GAME, "Common", t5_fastfile);
  }
}

}  // namespace
