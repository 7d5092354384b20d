// VPK sets from the fixture writer: the directory file's checks in order, the keys, where
// each file's bytes come from, the chain of a failed read, and shared reads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "readers/pk3/scratch.h"
#include "readers/vpk/vpk.h"
#include "readers/vpk/vpk_writer.h"
#include "support/pillow.h"

namespace {

using namespace tesk_test::vpk;
using tesk_bake::source::vpk::Reader;
using tesk_bake::source::vpk::Vpk;
using tesk_test::message_of;
using tesk_test::Scratch;

struct SetOnDisk {
  Scratch t;
  std::string dir;
  SetOnDisk(const Set& s, const std::string& name = "pak01_dir.vpk") {
    dir = t.put(name, s.dir.build());
    // Drops the eight characters of "_dir.vpk", so "pak01_dir.vpk" leaves "pak01". A name passed
    // in must end in a suffix of that length, in whatever case.
    const std::string stem = name.substr(0, name.size() - 8);
    for (const auto& [i, bytes] : s.archives) t.put(fmt::format("{}_{:03}.vpk", stem, i), bytes);
  }
};

// A version 1 header is 12 bytes, without the four extra words Writer adds for version 2. The
// declared tree size goes in unchecked, so it can disagree with rest.
Bytes v1(uint32_t tree, Bytes rest) {
  Bytes b;
  put32(b, 0x55AA1234);
  put32(b, 1);
  put32(b, tree);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Exact messages show which check fires first. Two rows expect success: a lone zero byte as the
// whole tree, and a tree that ends before its declared size.
TEST(Vpk, OpenChecksInOrder) {
  Writer bad_sig;
  bad_sig.signature = 0x11223344;
  Writer v3;
  v3.version = 3;
  Writer long_tree;
  long_tree.tree_size = 1000;
  Writer bad_term;
  bad_term.files = {File{"vtf", "materials/brick", "wall", {}, 0x7FFF, 0, 0, 0, 0x1234}};
  // Strings that run past the declared tree but end inside the file (in the data).
  Writer overrun;
  // "txt" and " " with their zeros take 6 bytes, so the second string already passes a declared
  // size of 5.
  overrun.files = {File{"txt", " ", "readme"}};
  overrun.tree_size = 5;
  overrun.data = Bytes(64, 0);
  Writer early;
  early.files = {File{"txt", " ", "readme"}};
  early.tree_size = static_cast<uint32_t>(early.tree().size() + 10);
  early.data = Bytes(10, 7);
  Writer preload;
  // Claims 50 preload bytes but writes none. They would start at 28 (header) + 4 + 2 + 7 (the
  // three strings) + 18 (fixed fields) = 59, the position in the expected message, and only the
  // tree's 3 closing zeros follow.
  preload.files = {File{"txt", " ", "readme", {}, 0x7FFF, 0, 0, 0, 0xFFFF, 50}};
  // Twenty bytes marked as version 2 stop inside that version's 28 byte header: the words at 12
  // and 16 can be read, the one at 20 can't.
  Bytes v2_20 = v1(0, Bytes(8, 0));
  v2_20[4] = 2;
  Bytes tree_no_end = v1(0, {});

  const std::vector<std::pair<Bytes, std::string>> table = {
      {tree_no_end, "P: unterminated string in vpk tree"},
      {v1(1, {0}), "no error"},
      {v2_20, "P: truncated vpk tree at 20"},
      {Bytes{0x34, 0x12, 0xAA}, "P: truncated vpk tree at 0"},
      {bad_sig.build(), "P: not a vpk (signature 0x11223344)"},
      {v3.build(), "P: vpk version 3 is not supported"},
      {long_tree.build(), fmt::format("P: the 1000 byte tree runs past the {} byte file", long_tree.build().size())},
      {bad_term.build(), "P: bad entry terminator for materials/brick/wall.vtf"},
      {overrun.build(), "P: vpk tree overruns its declared size"},
      {early.build(), "no error"},
      {preload.build(), "P: truncated vpk preload at 59"},
  };
  for (const auto& [bytes, want] : table) {
    Scratch t;
    const std::string p = t.put("pak01_dir.vpk", bytes);
    // Messages carry the scratch path, which the table can't know, so each occurrence becomes P
    // before the comparison.
    std::string got = message_of([&] { Vpk::open(p); });
    size_t at;
    while ((at = got.find(p)) != std::string::npos) got.replace(at, p.size(), "P");
    EXPECT_EQ(got, want);
  }
}

// A failed read throws and leaves pos where it was. One byte is left at position 6, so u16,
// bytes(2) and string fail there in turn and bytes(1) still succeeds.
TEST(Vpk, ReaderSteps) {
  const Bytes b = {0, 'a', 'b', 0, 1, 2, 3};
  Reader r{b, 0, "d.vpk"};
  EXPECT_EQ(r.string(), "");
  EXPECT_EQ(r.pos, 1u);
  EXPECT_EQ(r.string(), "ab");
  EXPECT_EQ(r.u16(), 0x0201);
  EXPECT_EQ(message_of([&] { r.u16(); }), "d.vpk: truncated vpk tree at 6");
  EXPECT_EQ(r.pos, 6u);
  EXPECT_EQ(message_of([&] { r.bytes(2); }), "d.vpk: truncated vpk preload at 6");
  EXPECT_EQ(message_of([&] { r.string(); }), "d.vpk: unterminated string in vpk tree");
  EXPECT_EQ(r.bytes(1).size(), 1u);
  EXPECT_EQ(message_of([&] { r.string(); }), "d.vpk: unterminated string in vpk tree");
  Reader e{{}, 0, "e"};
  EXPECT_EQ(message_of([&] { e.u32(); }), "e: truncated vpk tree at 0");
  const Bytes bad = {'x', 0xFF, 0};
  Reader u{bad, 0, "u"};
  // 0xFF can't occur in UTF-8, so string() turns it into U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(u.string(), "x\xEF\xBF\xBD");
}

// Keys are dir/name.ext in lower case with forward slashes, and the root's " " adds no folder.
// "a/./b" keeps its dot, so both spellings of x.vmt share one key while "a/b/x.vmt" finds nothing.
TEST(Vpk, KeysFoldSlashesAndCaseOnly) {
  Writer w;
  w.files = {File{"txt", " ", "readme", bytes_of("R")},
             File{"VTF", "Materials\\Brick", "Wall", bytes_of("W")},
             File{"vmt", "a/./b", "x", bytes_of("1")},
             File{"vmt", "A/./B", "X", bytes_of("2")}};
  Scratch t;
  const Vpk v = Vpk::open(t.put("pak01_dir.vpk", w.build()));
  std::vector<std::string> keys;
  for (const auto& [k, e] : v.entries()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a/./b/x.vmt", "materials/brick/wall.vtf", "readme.txt"}));
  EXPECT_EQ(v.read("Materials\\Brick\\Wall.VTF"), bytes_of("W"));
  EXPECT_TRUE(v.contains("README.TXT"));
  EXPECT_EQ(v.read("a/./b/x.vmt"), bytes_of("2"));  // the later duplicate
  EXPECT_EQ(v.read("a/b/x.vmt"), std::nullopt);
}

TEST(Vpk, DataComesFromPreloadDirFileAndArchives) {
  // pre is all preload, so its length is 0 and it reads without archive 3. three keeps "in a" in
  // the tree and its other 12 bytes in archive 3, while indir sits behind the tree in the
  // directory file.
  Set s = pack({{"txt", " ", "pre", bytes_of("sixsix"), 6, 3},
                {"bin", " ", "indir", bytes_of("0123456789abcdef"), 0, 0x7FFF},
                {"bin", "d", "three", bytes_of("in archive three"), 4, 3},
                {"bin", "d", "big", bytes_of("in archive 1000"), 0, 1000}});
  {
    // Preload-only and directory-file data read with the archives absent.
    Scratch t;
    const std::string p = t.put("pak01_dir.vpk", s.dir.build());
    const Vpk v = Vpk::open(p);
    EXPECT_EQ(v.read("pre.txt"), bytes_of("sixsix"));
    EXPECT_EQ(v.read("indir.bin"), bytes_of("0123456789abcdef"));
    EXPECT_EQ(v.archive_path(3), t.path("pak01_003.vpk"));
    EXPECT_EQ(v.archive_path(1000), t.path("pak01_1000.vpk"));
    EXPECT_TRUE(v.contains("d/three.bin"));
    const std::string want = fmt::format("{}: d/three.bin: open {}: No such file or directory", p,
                                         t.path("pak01_003.vpk"));
    EXPECT_EQ(message_of([&] { v.read("d/three.bin"); }), want);
    // A failed open is retried once the archive is there.
    t.put("pak01_003.vpk", s.archives[3]);
    EXPECT_EQ(v.read("D/Three.bin"), bytes_of("in archive three"));
  }
  {
    SetOnDisk d(s);
    const Vpk v = Vpk::open(d.dir);
    EXPECT_EQ(v.read("d/big.bin"), bytes_of("in archive 1000"));
    EXPECT_EQ(v.read("d/three.bin"), bytes_of("in archive three"));
  }
  {
    // The archives are on disk as Pak01_003.vpk and so on, yet with this mixed-case name a read
    // that needs one is refused, while preload and directory-file data still work. The
    // all-capitals name in the next block is accepted, and its archives get a lower-case .vpk.
    SetOnDisk d(s, "Pak01_Dir.vpk");
    const Vpk v = Vpk::open(d.dir);
    EXPECT_EQ(v.read("pre.txt"), bytes_of("sixsix"));
    EXPECT_EQ(v.read("indir.bin"), bytes_of("0123456789abcdef"));
    EXPECT_EQ(message_of([&] { v.read("d/three.bin"); }),
              d.dir + ": d/three.bin: " + d.dir + ": entries live in numbered archives, but this is not a *_dir.vpk");
  }
  {
    SetOnDisk d(s, "PAK01_DIR.VPK");
    EXPECT_EQ(Vpk::open(d.dir).archive_path(2), d.t.path("PAK01_002.vpk"));
  }
}

TEST(Vpk, ShortArchiveAndClaimedLengthFailWithTheRange) {
  Set s = pack({{"bin", " ", "a", bytes_of("abcdefgh"), 0, 0}});
  s.archives[0].resize(4);
  SetOnDisk d(s);
  const Vpk v = Vpk::open(d.dir);
  EXPECT_EQ(message_of([&] { v.read("a.bin"); }),
            d.dir + ": a.bin: " + d.dir + ": archive 0 read 8 bytes at 0: past the end of the 4 byte file");

  // A length of 0xFFFFFFFF is refused from the archive's size, before any buffer.
  Writer w;
  // Offset plus length is 16 + 4294967295, which wraps to 15 in 32 bits and would then look as if
  // it fitted the 64 byte archive. The range check has to use a wider sum or a subtraction.
  w.files = {File{"bin", " ", "huge", {}, 0, 16, 0xFFFFFFFF}};
  Scratch t;
  const std::string p = t.put("pak01_dir.vpk", w.build());
  t.put("pak01_000.vpk", Bytes(64, 1));
  // The lambda reports through its return value, 0 for the expected message and 1 otherwise,
  // because rc is what the test looks at afterwards.
  const int rc = tesk_test::in_child(64 << 20, [&] {
    const Vpk h = Vpk::open(p);
    const std::string m = message_of([&] { h.read("huge.bin"); });
    return m == fmt::format("{0}: huge.bin: {0}: archive 0 read 4294967295 bytes at 16: past the end of the 64 byte file", p) ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(Vpk, FifoOrFolderNamedLikeAnArchiveIsRefused) {
  Scratch t;
  const std::string fifo = t.path("x_dir.vpk");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that didn't
  // refuse it could hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(message_of([&] { Vpk::open(fifo); }), "read " + fifo + ": not a regular file");
  const std::string folder = t.dir("y_dir.vpk");
  EXPECT_EQ(message_of([&] { Vpk::open(folder); }), "read " + folder + ": not a regular file");
}

TEST(Vpk, EightThreadsShareOneSet) {
  std::vector<Content> files;
  for (int i = 0; i < 64; ++i) {
    Bytes b(100 + static_cast<size_t>(i) * 7);
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(i * 31 + k);
    files.push_back({"bin", "f", fmt::format("n{}", i), b, static_cast<size_t>(i % 5), static_cast<uint16_t>(i % 3)});
  }
  SetOnDisk d(pack(files));
  const Vpk v = Vpk::open(d.dir);
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < files.size(); ++i) {
          // Thread t starts 7 * t files in, so the threads are spread over different files and
          // archives, and the modulo still takes each round through all 64.
          const size_t k = (i + static_cast<size_t>(t) * 7) % files.size();
          // Each thread counts in its own slot of a vector that is never resized, so no lock is
          // needed, and the slots are compared after the joins.
          if (v.read(fmt::format("f/n{}.bin", k)) != files[k].bytes) ++bad[static_cast<size_t>(t)];
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

// Python's struct and binascii as the independent side: a set it writes reads back
// byte for byte, and a set this writer makes passes its CRC check.
TEST(Vpk, AgreesWithAnIndependentWriter) {
  using tesk_bake::testing::PYTHON;
  using tesk_bake::testing::run_python;
  const std::string script = TESK_VPK_TESTS "/vpk_oracle.py";
  Scratch t;
  ASSERT_EQ(run_python({PYTHON, script, "write", t.root.string(), "7"}), 0);
  const Vpk v = Vpk::open(t.path("pak01_dir.vpk"));
  std::ifstream m(t.path("manifest.bin"), std::ios::binary);
  const Bytes manifest{std::istreambuf_iterator<char>(m), std::istreambuf_iterator<char>()};
  size_t at = 0, files = 0, bad = 0;
  // Reads a little-endian word and moves at past it. A record is a name length, the name, a data
  // length and the data. at() throws if the manifest ends inside a word.
  const auto u32 = [&] {
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i) x |= static_cast<uint32_t>(manifest.at(at++)) << (8 * i);
    return x;
  };
  while (at < manifest.size()) {
    const uint32_t n = u32();
    const std::string name(manifest.begin() + static_cast<std::ptrdiff_t>(at), manifest.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    const uint32_t len = u32();
    const Bytes data(manifest.begin() + static_cast<std::ptrdiff_t>(at), manifest.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    ++files;
    if (v.read(name) != data) ++bad;
  }
  // Without the fixed count an empty manifest would pass. The equal entry count shows that no two
  // names fell together under one key and that the set holds nothing extra.
  EXPECT_EQ(files, 3000u);
  EXPECT_EQ(v.entries().size(), files);
  EXPECT_EQ(bad, 0u);

  // Sizes run from 0 to 147 bytes with 0 to 3 of them preloaded. File 3, for example, has 9 bytes:
  // 3 in the tree and 6 in the directory file's own data, as with every third file; the others use
  // archive 1.
  std::vector<Content> ours;
  for (int i = 0; i < 50; ++i)
    ours.push_back({"bin", i % 2 ? "A\\b" : " ", fmt::format("n{}", i), Bytes(static_cast<size_t>(i * 3), static_cast<uint8_t>(i)),
                    static_cast<size_t>(i % 4), static_cast<uint16_t>(i % 3 ? 1 : 0x7FFF)});
  SetOnDisk d(pack(ours));
  EXPECT_EQ(run_python({PYTHON, script, "check", d.dir}), 0);
}

TEST(Vpk, DirVpkNames) {
  using tesk_bake::source::vfs::is_dir_vpk;
  // The name must end in _dir.vpk in any mix of capitals, so Foo_Dir.Vpk passes here although Vpk
  // won't derive archive names from Pak01_Dir.vpk. The stem may be empty, the underscore is
  // required, and a name that isn't valid UTF-8 is refused.
  const std::vector<std::pair<std::string, bool>> table = {
      {"pak01_dir.vpk", true},  {"a/PAK01_DIR.VPK", true}, {"Foo_Dir.Vpk", true},    {"_dir.vpk", true},
      {"pak01_000.vpk", false}, {"pak01.vpk", false},      {"x_dir.vpk/..", false},  {"dir.vpk", false},
      {"\xFF_dir.vpk", false},  {"a/", false},            {"", false}};
  for (const auto& [name, want] : table) EXPECT_EQ(is_dir_vpk(name), want) << name;
}

}  // namespace
