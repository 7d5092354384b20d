// Game folders that must not hang or exhaust a mount: a FIFO and a folder named like VPK
// directory files, a link cycle, and a directory file claiming more than it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engines/source/vfs/vfs.h"
#include "readers/pk3/scratch.h"
#include "readers/vpk/vpk.h"
#include "readers/vpk/vpk_writer.h"

namespace {

using tesk_bake::source::vfs::SourceVfs;
using tesk_test::in_child;
using tesk_test::message_of;
using tesk_test::Scratch;

TEST(SourceHostile, FifoOrFolderNamedLikeASetFailsTheMapMount) {
  Scratch t;
  t.put("G/maps/x.bsp", "x");
  const std::string fifo = t.path("G/a_dir.vpk");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(in_child(256 << 20, [&] {
              SourceVfs v;
              return message_of([&] { v.add_path(t.path("G/maps/x.bsp")); }) == "read " + fifo + ": not a regular file" ? 0 : 1;
            }),
            0);
  // The folder scan passes over both.
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  ASSERT_EQ(::mkfifo(t.path("G/z_dir.vpk").c_str(), 0600), 0);
  t.dir("G/b_dir.vpk");
  SourceVfs folder;
  folder.add_path(t.path("G"));
  EXPECT_EQ(folder.sources().size(), 1u);
  SourceVfs map;
  EXPECT_EQ(message_of([&] { map.add_path(t.path("G/maps/x.bsp")); }),
            "read " + t.path("G/b_dir.vpk") + ": not a regular file");
}

TEST(SourceHostile, LinkCycleIsListedOnceAndMissesEnd) {
  Scratch t;
  t.put("G/a/f.txt", "f");
  t.put("G/top.txt", "t");
  ASSERT_EQ(::symlink(t.path("G").c_str(), t.path("G/a/loop").c_str()), 0);
  ASSERT_EQ(::symlink(t.path("G/a").c_str(), t.path("G/again").c_str()), 0);
  EXPECT_EQ(in_child(256 << 20, [&] {
              SourceVfs v;
              v.add_path(t.path("G"));
              const auto all = v.list("");
              if (v.read("no/such/file.txt")) return 1;
              // The folder and f.txt once, under whichever of a/ and again/ the listing
              // gives first.
              if (all.size() != 3 || all[2] != "top.txt") return 3;
              if ((all[0] != "a" || all[1] != "a/f.txt") && (all[0] != "again" || all[1] != "again/f.txt")) return 4;
              return v.read(all[1]) == std::vector<uint8_t>{'f'} ? 0 : 2;
            }),
            0);
}

TEST(SourceHostile, TreeClaimsAreBoundedByTheFile) {
  Scratch t;
  // Every entry claims 64 KiB of preload and 4 GiB of data: only what the file holds is
  // ever allocated.
  tesk_test::vpk::Writer w;
  for (int i = 0; i < 2000; ++i)
    w.files.push_back({"bin", "d", "n" + std::to_string(i), {}, 0x7FFF, 0, 0xFFFFFFFF, 0, 0xFFFF, 0xFFFF});
  const std::string claims = t.put("claims_dir.vpk", w.build());
  tesk_test::vpk::Writer big;
  big.files.push_back({"bin", "d", "huge", {}, 0x7FFF, 0xFFFFFFF0, 0xFFFFFFFF});
  const std::string huge = t.put("huge_dir.vpk", big.build());
  EXPECT_EQ(in_child(128 << 20, [&] {
              const std::string m = message_of([&] { tesk_bake::source::vpk::Vpk::open(claims); });
              if (m.find("truncated vpk preload") == std::string::npos) return 1;
              const auto v = tesk_bake::source::vpk::Vpk::open(huge);
              const std::string r = message_of([&] { v.read("d/huge.bin"); });
              return r.find("past the end of the") != std::string::npos ? 0 : 2;
            }),
            0);
}

}  // namespace
