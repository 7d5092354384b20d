#include "engines/halo2/vfs/vfs.h"

#include <gtest/gtest.h>

#include <functional>

#include "cache_writer.h"
#include "core/error.h"
#include "readers/steam/steam_home.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;

namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

struct TempDir {
  fs::path p = tesk_bake::testing::temp_path("tesk-h2-vfs-");
  TempDir() {
    fs::remove_all(p);
    fs::create_directories(p);
  }
  ~TempDir() { fs::remove_all(p); }
  void touch(const fs::path& rel) { save(p / rel, {}); }
};

std::vector<uint8_t> data_of(uint8_t v) { return std::vector<uint8_t>(16, v); }

// A map whose tag 1 is a shader kept in a shared cache.
CacheSpec map_with_shared(std::string name = "shaders\\wall") {
  CacheSpec s;
  s.tags = {{"scnr", "scenarios\\multi\\m\\m", data_of(1)}, {"shad", name, {}, 1, true}};
  return s;
}

}  // namespace

TEST(Halo2Vfs, FolderLayouts) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string open;    // relative to the root
    std::string folder;  // expected maps folder, relative; empty: refused
    std::vector<std::string> names;
  };
  const std::string M = "h2_maps_win64_dx11";
  const std::vector<Case> cases = {
      {"only map caches", {"b.map", "a.map", "notes.txt"}, "", "", {"a", "b"}},
      {"only shared.map", {"shared.map"}, "", "", {}},
      {"the halo2 folder", {M + "/shared.map", M + "/m.map"}, "", M, {"m"}},
      {"the install folder", {"halo2/" + M + "/x.map"}, "", "halo2/" + M, {"x"}},
      {"upper-case extension", {"Zanzibar.MAP", "lockout.Map"}, "", "", {"Zanzibar", "lockout"}},
      {"shared names in exact case only",
       {"Shared.map", "shared.map", "mainmenu.map", "single_player_shared.map", "b.map"}, "", "", {"Shared", "b"}},
  };
  for (const Case& c : cases) {
    TempDir d;
    for (const auto& f : c.files) d.touch(f);
    const vfs::Halo2Vfs v = vfs::Halo2Vfs::open(d.p / c.open);
    EXPECT_EQ(fs::canonical(v.folder), fs::canonical(d.p / c.folder)) << c.what;
    EXPECT_EQ(v.map_names(), c.names) << c.what;
  }

  TempDir d;
  d.touch(".map");
  d.touch("readme");
  EXPECT_EQ(error_of([&] { vfs::Halo2Vfs::open(d.p); }),
            d.p.string() + " holds no h2_maps_win64_dx11 with a shared.map; pass the Halo 2 maps directory");
  EXPECT_FALSE(vfs::has_any_map(d.p));
  EXPECT_EQ(error_of([&] { vfs::Halo2Vfs::open(d.p / "readme"); }), (d.p / "readme").string() + " is not a directory");
  EXPECT_TRUE(vfs::Halo2Vfs{d.p / "missing"}.map_names().empty());
}

TEST(Halo2Vfs, LoadingWithAndWithoutSharedTags) {
  TempDir d;
  const vfs::Halo2Vfs v{d.p};
  // All tags local: no shared cache, even though shared.map is broken.
  CacheSpec local;
  local.tags = {{"scnr", "s", data_of(5)}};
  save(d.p / "local.map", write_cache(local));
  save(d.p / "shared.map", std::vector<uint8_t>(10, 0));
  fs::create_directories(d.p / "textures.dat");  // a folder is no textures file
  vfs::Maps m = v.load("local");
  EXPECT_TRUE(m.shared.empty());
  EXPECT_FALSE(m.textures);
  EXPECT_EQ(m.meta(0).u8(0), 5);

  // A cache that failed to open on first use fails again at once: a map's every bitmap
  // would otherwise read the whole file again. The file mended since is not read.
  const std::string broken = error_of([&] { m.cache_file("shared.map"); });
  EXPECT_NE(broken, "");
  CacheSpec whole;
  whole.tags = {{"scnr", "s", data_of(1)}};
  save(d.p / "shared.map", write_cache(whole));
  EXPECT_EQ(error_of([&] { m.cache_file("shared.map"); }), broken);
  save(d.p / "shared.map", std::vector<uint8_t>(10, 0));

  // Shared tags with a broken shared.map: its error under the shared context.
  save(d.p / "m.map", write_cache(map_with_shared()));
  EXPECT_EQ(error_of([&] { v.load("m"); }),
            "shared.map (shared tags): " + (d.p / "shared.map").string() +
                ": a cache file is at least 896 bytes, this one is 10");

  fs::remove(d.p / "shared.map");
  EXPECT_EQ(error_of([&] { v.load("m"); }),
            "m refers to tags in shared.map, which is not in " + d.p.string());

  // Only single_player_shared.map, holding the tag under the same number.
  CacheSpec sp;
  sp.tags = {{"scnr", "other", data_of(2)}, {"shad", "shaders\\wall", data_of(3), 1}};
  save(d.p / "single_player_shared.map", write_cache(sp));
  fs::remove(d.p / "textures.dat");
  d.touch("textures.dat");
  m = v.load("m");
  ASSERT_EQ(m.shared.size(), 1u);
  EXPECT_EQ(m.textures, d.p / "textures.dat");
  const cache::Ref r = m.meta(1);
  EXPECT_EQ(r.cache, m.shared[0].get());
  EXPECT_EQ(r.u8(0), 3);
  EXPECT_EQ(m.meta(0).cache, m.map.get());

  EXPECT_EQ(error_of([&] { m.meta(2); }), "tag 2 is not in m");
  EXPECT_EQ(error_of([&] { v.load("gone"); }), "gone: no such map in " + d.p.string());
  // A name that would leave the folder is refused before any file is looked at.
  save(d.p.parent_path() / "x.map", write_cache(local));
  EXPECT_EQ(error_of([&] { v.load("../x"); }), "../x: no such map in " + d.p.string());
  EXPECT_EQ(error_of([&] { v.load(std::string("x\0y", 3)); }),
            std::string("x\0y", 3) + ": no such map in " + d.p.string());
  fs::remove(d.p.parent_path() / "x.map");
}

TEST(Halo2Vfs, SharedTagLookupOrder) {
  TempDir d;
  const vfs::Halo2Vfs v{d.p};
  save(d.p / "m.map", write_cache(map_with_shared("Shaders\\Wall")));
  // shared.map lists the tag without data; single_player_shared.map holds it under
  // another number and another case; mainmenu.map is never needed.
  CacheSpec s1;
  s1.tags = {{"scnr", "a", data_of(1)}, {"shad", "Shaders\\Wall", {}, 1, true}};
  CacheSpec s2;
  s2.tags = {{"shad", "other", data_of(4)}, {"bitm", "shaders\\wall", data_of(5), 1},
             {"shad", "SHADERS\\WALL", data_of(6), 2}};
  CacheSpec s3;
  s3.tags = {{"scnr", "a", data_of(1)}, {"shad", "Shaders\\Wall", data_of(7), 1}};
  save(d.p / "shared.map", write_cache(s1));
  save(d.p / "single_player_shared.map", write_cache(s2));
  save(d.p / "mainmenu.map", write_cache(s3));
  vfs::Maps m = v.load("m");
  ASSERT_EQ(m.shared.size(), 3u);
  const cache::Ref r = m.meta(1);
  EXPECT_EQ(r.cache, m.shared[1].get());
  EXPECT_EQ(r.u8(0), 6);

  // Found nowhere.
  save(d.p / "m.map", write_cache(map_with_shared("shaders\\floor")));
  vfs::Maps m2 = v.load("m");
  EXPECT_EQ(error_of([&] { m2.meta(1); }), "[shad] shaders\\floor is shared and no shared cache holds it");
  // Moving the map keeps its refs' caches in place.
  vfs::Maps moved = std::move(m);
  EXPECT_EQ(moved.meta(1).u8(0), 6);
}

TEST_F(SteamHome, Halo2MapsFolderInASteamLibrary) {
  const fs::path client = root / "home/.local/share/Steam";
  fs::create_directories(client / "steamapps");
  const fs::path first = library("first"), second = library("second");
  write(client / "steamapps/libraryfolders.vdf", folders_vdf({{first, ""}, {second, ""}}));
  EXPECT_FALSE(vfs::Halo2Vfs::steam());
  const fs::path maps = "steamapps/common/Halo The Master Chief Collection/halo2/h2_maps_win64_dx11";
  // The first library has the folder but no map cache; the second has one, no shared.map.
  fs::create_directories(first / maps);
  write(first / maps / "textures.dat", "");
  write(second / maps / "lockout.map", "");
  const auto v = vfs::Halo2Vfs::steam();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->folder, second / maps);
}
