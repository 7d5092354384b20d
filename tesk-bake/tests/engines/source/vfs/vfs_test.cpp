// The Source file system over synthetic game folders: which source answers a name, the
// mount order of a map file, the mount messages, the lookups of materials and models,
// listings, and folders no walk or mount may hang on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <thread>

#include "engines/source/vfs/vfs.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "readers/vpk/vpk_writer.h"

namespace {

using tesk_bake::source::vfs::bsp_names;
using tesk_bake::source::vfs::SourceVfs;
using tesk_bake::source::vfs::walk;
using tesk_test::message_of;
using tesk_test::Scratch;
namespace vw = tesk_test::vpk;

std::string text(const std::optional<std::vector<uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

// A VPK set in `folder` named `stem`_dir.vpk: each (key, text) split into path, name and
// extension, alternately kept in the directory file and in archive 0.
void put_set(const Scratch& t, const std::string& folder, const std::string& stem,
             const std::vector<std::pair<std::string, std::string>>& files) {
  // Bodies go into the set by their place in the list: even entries carry 0x7FFF and stay in the
  // directory file, odd ones go to archive 0. Adding or reordering entries in a caller therefore
  // moves the later bodies between the two.
  std::vector<vw::Content> c;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [key, body] = files[i];
    // "maps/a.bsp" has its slash at 4 and its dot at 6, giving folder "maps", name "a" and
    // extension "bsp". A key needs a dot after its last slash. Backslashes do not split:
    // "Materials\Brick\Vpk.VMT" is stored whole as the name under the root, and the lookups still
    // have to find it as materials/brick/vpk.vmt.
    const size_t slash = key.rfind('/'), dot = key.rfind('.');
    // A VPK tree writes its root folder as a single space, so a key without a slash gets " "
    // rather than an empty string.
    const std::string dir = slash == std::string::npos ? " " : key.substr(0, slash);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    c.push_back({key.substr(dot + 1), dir, key.substr(start, dot - start), vw::bytes_of(body), i % 3,
                 static_cast<uint16_t>(i % 2 ? 0 : 0x7FFF)});
  }
  vw::Set s = vw::pack(c);
  t.put(folder + "/" + stem + "_dir.vpk", s.dir.build());
  // The number is padded to three digits, so archive 0 of pak01 lands beside its index as
  // pak01_000.vpk.
  for (const auto& [i, bytes] : s.archives) t.put(fmt::format("{}/{}_{:03}.vpk", folder, stem, i), bytes);
}

// G: two VPK sets and loose files; E: a folder mounted before G.
struct Game {
  Scratch t;
  // Both paths are made through `t`, so `t` has to stay declared above them: members are
  // initialised in declaration order.
  std::string g = t.dir("G"), e = t.dir("E");
  Game() {
    // The k files form a ladder, each missing from one more source than the one before. k1 is in
    // G/maps, G, pak02, pak01 and E; k2 is not in G/maps; k3 is in the two sets and E; k4 in pak01
    // and E; k5 in E alone. Reading all five therefore shows the whole search order, so a file
    // added here must keep the steps apart.
    put_set(t, "G", "pak01", {{"k1.txt", "pak01"}, {"k2.txt", "pak01"}, {"k3.txt", "pak01"}, {"k4.txt", "pak01"},
                              {"Materials\\Brick\\Vpk.VMT", "vpk material"}, {"maps/a.bsp", "A"},
                              {"models/props/box01.mdl", "mdl"}, {"models/props/box01.vvd", "vvd"}});
    put_set(t, "G", "pak02", {{"k1.txt", "pak02"}, {"k2.txt", "pak02"}, {"k3.txt", "pak02"}});
    t.put("G/k1.txt", "G");
    t.put("G/k2.txt", "G");
    t.put("G/maps/k1.txt", "G/maps");
    t.put("G/maps/De_Dust2.BSP", "dust");
    t.put("G/maps/b.bsp", "B");
    t.put("G/maps/graphs/x.ain", "ain");
    t.put("G/maps/sub/c.bsp", "C");
    t.put("G/Materials/Brick/Wall.VMT", "loose material");
    // The loose game starts with just a dx80 mesh file; MaterialsAndModels adds the dx90 one later
    // to see the answer change.
    t.put("G/models/props/box01.dx80.vtx", "dx80");
    for (int i = 1; i <= 5; ++i) t.put(fmt::format("E/k{}.txt", i), "E");
  }
};

TEST(SourceVfs, MapFileMountsGameArchivesGameAndMapFolders) {
  Game w;
  SourceVfs v;
  v.add_path(w.e);
  // One map path mounts four sources: pak01, pak02, G and G/maps, in that order. Later mounts win,
  // so G/maps answers k1.txt, and E, mounted before them all, is left with k5.txt.
  v.add_path(w.g + "/maps/De_Dust2.BSP");
  const std::vector<std::pair<std::string, std::string>> table = {
      {"maps/de_dust2.bsp", "dust"}, {"k1.txt", "G/maps"}, {"K2.TXT", "G"}, {"k3.txt", "pak02"},
      {"k4.txt", "pak01"},          {"k5.txt", "E"},      {"maps\\B.bsp", "B"}, {"maps/a.bsp", "A"},
      {"nothing.txt", "<none>"}};
  for (const auto& [name, want] : table) EXPECT_EQ(text(v.read(name)), want) << name;
  // `dirs` gives the mounted folders in mount order and leaves the VPK sets out.
  EXPECT_EQ(v.dirs(), (std::vector<std::string>{w.e, w.g, w.g + "/maps"}));
  // The names lose folder and extension, come in lower case and sorted. De_Dust2 is reachable both
  // through G as maps/de_dust2.bsp and through G/maps as de_dust2.bsp, yet is named once. c.bsp is
  // missing because it lies one folder deeper, in maps/sub.
  EXPECT_EQ(bsp_names(v), (std::vector<std::string>{"a", "b", "de_dust2"}));
}

TEST(SourceVfs, FolderMountsItsSetsThenItself) {
  Game w;
  SourceVfs v;
  // Here G is mounted as a folder, so G/maps is no source of its own: k1.txt now comes from G,
  // where the map mount above took it from G/maps.
  v.add_path(w.g);
  const std::vector<std::pair<std::string, std::string>> table = {
      {"k1.txt", "G"},
      {"k3.txt", "pak02"},  // the later-sorted set wins
      {"k4.txt", "pak01"},
      {"materials/brick/wall.vmt", "loose material"},
      {"Materials\\Brick\\WALL.vmt", "loose material"},
      {"MATERIALS/brick/vpk.vmt", "vpk material"},
      {"maps/sub/c.bsp", "C"}};
  for (const auto& [name, want] : table) EXPECT_EQ(text(v.read(name)), want) << name;
  ASSERT_EQ(v.sources().size(), 3u);  // two sets and the folder; numbered parts not mounted
  // A listing merges the sets with the loose files: a.bsp comes from pak01, the rest from disk.
  // Sub-folders on disk appear as entries of their own, such as maps/graphs, next to what they
  // hold.
  const auto l = v.list("maps/");
  EXPECT_EQ(l, (std::vector<std::string>{"maps/a.bsp", "maps/b.bsp", "maps/de_dust2.bsp", "maps/graphs",
                                         "maps/graphs/x.ain", "maps/k1.txt", "maps/sub", "maps/sub/c.bsp"}));
  // The argument is a plain string prefix and need not end at a folder. k1.txt exists in both sets
  // and in G but is listed once; k5.txt is absent because E is not mounted.
  EXPECT_EQ(v.list("k"), (std::vector<std::string>{"k1.txt", "k2.txt", "k3.txt", "k4.txt"}));
  EXPECT_EQ(bsp_names(v), (std::vector<std::string>{"a", "b", "de_dust2"}));
  EXPECT_EQ(SourceVfs{}.list(""), std::vector<std::string>{});
  EXPECT_EQ(SourceVfs{}.read("k1.txt"), std::nullopt);
}

TEST(SourceVfs, SetsSortBytewise) {
  Scratch t;
  const std::string g = t.dir("g");
  put_set(t, "g", "pak01", {{"x.txt", "lower"}});
  put_set(t, "g", "PAK02", {{"x.txt", "upper"}});
  // 'P' (0x50) is less than 'p' (0x70), so PAK02 is mounted first and pak01 overrides it. A sort
  // blind to letter case would mount pak02 last and make "upper" the answer.
  SourceVfs v;
  v.add_path(g);
  EXPECT_EQ(text(v.read("x.txt")), "lower");  // PAK02_DIR.VPK sorts before pak01_dir.vpk
}

TEST(SourceVfs, PakfileWinsOverEverything) {
  Game w;
  SourceVfs v;
  v.add_path(w.g + "/maps/b.bsp");
  const auto zip = tesk_test::zip::build({tesk_test::zip::stored("K1.txt", "pak"),
                                          tesk_test::zip::deflated("materials/brick/wall.vmt", "pak material")});
  // The pakfile goes into a copy so that `v` can show that copies do not share later mounts:
  // k1.txt must read "pak" in one and still "G/maps" in the other.
  SourceVfs copy = v;
  copy.add_pakfile(zip);
  EXPECT_EQ(text(copy.read("k1.txt")), "pak");
  EXPECT_EQ(text(copy.read("Materials/Brick/Wall.vmt")), "pak material");
  EXPECT_EQ(text(v.read("k1.txt")), "G/maps");  // the original has no pakfile
  // `rfind(prefix, 0)` gives 0 just when the message starts with the prefix, so the rest of the
  // zip reader's text may change without failing this test.
  EXPECT_EQ(message_of([&] { copy.add_pakfile({1, 2, 3}); }).rfind("bsp pakfile lump: pakfile: ", 0), 0u);
  // Two pakfiles were offered but the count grew by one: the broken one threw and left no source
  // behind.
  EXPECT_EQ(copy.sources().size(), v.sources().size() + 1);
}

TEST(SourceVfs, MountMessagesAndEarlierSourcesStay) {
  Game w;
  w.t.put("G/pak01_012.vpk", "x");
  w.t.put("G/readme.txt", "x");
  // The signature in the expected text is the file's first four bytes read as little-endian: 'n'
  // 'o' 't' ' ' are 6e 6f 74 20, hence 0x20746f6e. Mounting G as a folder gives the same message,
  // because its sets are opened on the way.
  w.t.put("G/bad_dir.vpk", "not a vpk");
  SourceVfs v;
  v.add_path(w.e);
  const std::vector<std::pair<std::string, std::string>> table = {
      {w.g + "/pak01_012.vpk", w.g + "/pak01_012.vpk: pass the index, pak01_dir.vpk, not a numbered archive"},
      {w.g + "/readme.txt", w.g + "/readme.txt: expected a .vpk, a .bsp or a directory"},
      {"/no/such", "no such file or directory: /no/such"},
      {w.g + "/bad_dir.vpk", w.g + "/bad_dir.vpk: not a vpk (signature 0x20746f6e)"},
      {w.g, w.g + "/bad_dir.vpk: not a vpk (signature 0x20746f6e)"},
  };
  // The init-capture `&p = p` gives the lambda an ordinary reference, since C++17 does not let a
  // lambda capture a structured binding itself.
  for (const auto& [p, want] : table) EXPECT_EQ(message_of([&, &p = p] { v.add_path(p); }), want) << p;
  EXPECT_EQ(text(v.read("k5.txt")), "E");
  // G was tried last and failed on a set, so it must not show up here as a half-finished mount.
  EXPECT_EQ(v.dirs(), std::vector<std::string>{w.e});
}

TEST(SourceVfs, MapsFolderInAnyCaseAndMapsElsewhere) {
  Scratch t;
  t.put("G1/MAPS/x.bsp", "x");
  t.put("G1/top.txt", "top");
  t.put("G2/Maps/y.bsp", "y");
  t.put("G3/levels/z.bsp", "z");
  t.put("G3/top.txt", "top");
  SourceVfs v;
  // A map whose folder is called maps, in whatever letter case, also mounts the folder above it,
  // and that one goes first so the maps folder wins. The paths keep their spelling on disk: MAPS
  // and Maps are not folded.
  v.add_path(t.path("G1/MAPS/x.bsp"));
  v.add_path(t.path("G2/Maps/y.bsp"));
  EXPECT_EQ(v.dirs(), (std::vector<std::string>{t.path("G1"), t.path("G1/MAPS"), t.path("G2"), t.path("G2/Maps")}));
  SourceVfs o;
  // "levels" is not a maps folder, so it is mounted alone and top.txt, one folder up, cannot be
  // reached. z.bsp then sits at the root of the mount, where `bsp_names` counts it too.
  o.add_path(t.path("G3/levels/z.bsp"));
  EXPECT_EQ(o.dirs(), std::vector<std::string>{t.path("G3/levels")});
  EXPECT_EQ(text(o.read("top.txt")), "<none>");
  EXPECT_EQ(bsp_names(o), std::vector<std::string>{"z"});
}

TEST(SourceVfs, MaterialsAndModels) {
  Game w;
  SourceVfs v;
  v.add_path(w.g);
  // The wanted extension replaces the one given, so "brick/wall.vtf" asked for as "vmt" finds
  // wall.vmt, and "materials/" is put in front where it is missing. The four spellings must end in
  // one normalised path, which is returned beside the bytes.
  for (const char* name : {"materials/Brick/Wall.VMT", "brick/wall", "brick/wall.vtf", "Brick\\Wall.vmt"}) {
    const auto f = v.find_under(name, "vmt");
    ASSERT_TRUE(f) << name;
    EXPECT_EQ(f->first, "materials/brick/wall.vmt");
    EXPECT_EQ(text(f->second), "loose material");
  }
  EXPECT_FALSE(v.find_under("brick/wall", "vtf"));
  // The parts come from different sources: .mdl and .vvd out of pak01, the .vtx from the loose
  // folder. A missing .phy leaves that field empty and does not fail the lookup.
  const auto m = v.find_model("models/props/box01.mdl");
  ASSERT_TRUE(m);
  EXPECT_EQ(text(m->mdl), "mdl");
  EXPECT_EQ(text(m->vvd), "vvd");
  EXPECT_EQ(text(m->vtx), "dx80");
  EXPECT_FALSE(m->phy);
  // Files added after the mount count at once, in the mount and in a new one alike.
  w.t.put("G/models/props/box01.dx90.vtx", "dx90");
  w.t.put("G/models/props/box01.phy", "phy");
  // The short name "props/box01" stands for models/props/box01.mdl. With both mesh files present,
  // dx90 is taken before dx80.
  const auto seen = v.find_model("props/box01");
  ASSERT_TRUE(seen);
  EXPECT_EQ(text(seen->vtx), "dx90");
  EXPECT_EQ(text(seen->phy), "phy");
  SourceVfs again;
  again.add_path(w.g);
  const auto m2 = again.find_model("props/box01");
  ASSERT_TRUE(m2);
  EXPECT_EQ(text(m2->vtx), "dx90");
  EXPECT_EQ(text(m2->phy), "phy");
  // With both .vtx files gone the .mdl, .vvd and .phy are still there, but the lookup must return
  // nothing: a model needs its mesh file. The old mount `v` has to notice the removal as well as
  // the new one.
  std::filesystem::remove(w.t.path("G/models/props/box01.dx90.vtx"));
  std::filesystem::remove(w.t.path("G/models/props/box01.dx80.vtx"));
  SourceVfs none;
  none.add_path(w.g);
  EXPECT_FALSE(none.find_model("props/box01"));
  EXPECT_FALSE(v.find_model("props/box01"));
}

TEST(SourceVfs, EightThreadsReadThroughCopies) {
  Scratch t;
  std::vector<std::pair<std::string, std::string>> files;
  // Lengths run from 50 to 89 bytes, so no two bodies are equal even where letters repeat: f0 and
  // f26 are both made of 'a', but have 50 and 76 bytes. A read that lands in the wrong file thus
  // shows up.
  for (int i = 0; i < 40; ++i) files.emplace_back(fmt::format("d/f{}.bin", i), std::string(50 + i, static_cast<char>('a' + i % 26)));
  put_set(t, "g", "pak01", files);
  t.put("g/d/loose.bin", "loose");
  SourceVfs v;
  v.add_path(t.path("g"));
  // Each thread counts into its own slot, so no lock is needed, and the main thread reads the
  // slots only after joining them all.
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k, copy = v] {
      // Each thread works on its own copy, made when its lambda is built. `k` is captured by value
      // because the loop goes on changing it.
      for (int round = 0; round < 3; ++round) {
        for (const auto& [name, body] : files)
          if (text(copy.read(name)) != body) ++bad[static_cast<size_t>(k)];
        if (text(copy.read("d/loose.bin")) != "loose") ++bad[static_cast<size_t>(k)];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

TEST(SourceVfs, WalkOffersFilesAndDanglingLinksUnderNormalisedNames) {
  Scratch t;
  t.put("r/Materials/Brick/Wall.VMT", "x");
  t.dir("r/empty");
  ASSERT_EQ(::symlink("/no/such/target", t.path("r/Dangling").c_str()), 0);
  // This link leads back to the root, so a walk that followed linked folders would go round
  // without end. It must be neither entered nor offered as a file.
  ASSERT_EQ(::symlink(t.path("r").c_str(), t.path("r/Materials/up").c_str()), 0);
  std::vector<std::string> out;
  walk(t.path("r"), t.path("r"), [](std::string_view) { return true; }, out);
  // The walk promises no order here, so the result is sorted before the comparison.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"dangling", "materials/brick/wall.vmt"}));
  std::vector<std::string> none;
  // A root that does not exist yields no names and no exception.
  walk(t.path("missing"), t.path("missing"), [](std::string_view) { return true; }, none);
  EXPECT_TRUE(none.empty());
  SourceVfs v;
  v.add_path(t.path("r"));
  // Unlike `walk`, `list` names folders as well, so "empty" and "materials" appear. The dangling
  // link is listed, yet reading it below gives nothing: a listed name is no promise of content.
  EXPECT_EQ(v.list(""),
            (std::vector<std::string>{"dangling", "empty", "materials", "materials/brick", "materials/brick/wall.vmt"}));
  EXPECT_EQ(v.read("no/such/name"), std::nullopt);
  EXPECT_EQ(v.read("dangling"), std::nullopt);
}

}  // namespace

namespace {

// Settled folders (unchanged for a moment) keep their listings between queries:
// an added file, a removed one, a new sub-folder and a file in another letter case are
// all seen by the same mount, in read and list alike.
TEST(SourceVfs, SettledListingsFollowTheFolders) {
  Scratch t;
  t.put("G/Materials/Brick/Wall.VMT", "wall");
  t.put("G/maps/a.bsp", "A");
  // The pause lets the folders count as settled before the first query. Without it the listings
  // might not be kept, and the changes below would prove nothing about refreshing them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SourceVfs v;
  v.add_path(t.path("G"));
  EXPECT_EQ(text(v.read("materials/brick/wall.vmt")), "wall");
  EXPECT_EQ(v.list("maps/"), std::vector<std::string>{"maps/a.bsp"});
  // This miss is asked for on purpose: the same name must be found once FLOOR.vmt exists, so a
  // remembered "not there" may not outlive the change.
  EXPECT_EQ(text(v.read("materials/brick/floor.vmt")), "<none>");
  t.put("G/Materials/Brick/FLOOR.vmt", "floor");
  t.put("G/maps/graphs/a.ain", "ain");
  std::filesystem::remove(t.path("G/maps/a.bsp"));
  EXPECT_EQ(text(v.read("materials/brick/floor.vmt")), "floor");
  EXPECT_EQ(text(v.read("maps/a.bsp")), "<none>");
  EXPECT_EQ(v.list("maps/"), (std::vector<std::string>{"maps/graphs", "maps/graphs/a.ain"}));
  // The prefix stops in the middle of a name and so matches the folder materials/brick itself as
  // well as the files inside it.
  EXPECT_EQ(v.list("materials/b"), (std::vector<std::string>{"materials/brick", "materials/brick/floor.vmt",
                                                             "materials/brick/wall.vmt"}));
}

}  // namespace
