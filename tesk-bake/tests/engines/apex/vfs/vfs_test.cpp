/*
 * Checks how the file view finds a paks directory, lists maps, looks assets up across paks and
 * returns the bytes of wrap assets. The tests write paks into the fixture's directory, or hand
 * parsed ones straight to ApexVfs, and compare what wraps, wrap_bytes, find and read_streamed give
 * back. Error texts are compared too, many of them in full, so rewording a message in the reader
 * means changing it here. Streamed data is looked up in the directory given to the view, even when
 * its paks came from memory.
 */
#include "engines/apex/vfs/vfs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "engines/apex/support/error_of.h"
#include "engines/apex/support/rpak_writer.h"
#include "engines/apex/support/wrap_pak.h"
#include "readers/steam/steam_home.h"
#include "support/bounded.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::PakSpec;

using apex_test::error_of;

// The seed changes the slope, so blocks made with different seeds differ and a wrap that returns
// its neighbour's bytes fails the comparison.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * seed) / 13 + (i % 11));
  return b;
}

// Creates the parent directories first. The temporary stream closes at the end of the statement,
// so the file is complete on return. Tests that look at file names alone pass empty contents.
void write_file(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

using apex_test::WrapPak;

class ApexVfsTest : public SteamHome {};

TEST_F(ApexVfsTest, PaksDirCandidatesAndSteam) {
  fs::path lib = library("lib");
  fs::path win64 = lib / "steamapps/common/Apex Legends/paks/Win64";
  write_file(win64 / "common.rpak", {});
  write(root / "home/.local/share/Steam/steamapps/libraryfolders.vdf", folders_vdf({{lib, ""}}));
  // A lone mp_*.rpak is enough for a directory to be accepted, but its map is not listed below,
  // because mp_a.rpak itself is absent.
  fs::path only_perm = root / "perm";
  write_file(only_perm / "mp_a_client_perm.rpak", {});
  fs::path install = root / "install";
  write_file(install / "paks/Win64/common.rpak", {});
  fs::path bare = root / "bare";
  write_file(bare / "Win64/mp_x_client_perm.rpak", {});
  // Has the suffix but neither the mp_ prefix nor the name common.rpak, so it does not qualify.
  fs::path short_name = root / "short";
  write_file(short_name / "client_perm.rpak", {});

  EXPECT_EQ(vfs::paks_dir("steam"), win64.string());
  EXPECT_EQ(vfs::paks_dir("steam/"), win64.string());
  EXPECT_EQ(vfs::paks_dir(only_perm.string()), only_perm.string());
  EXPECT_EQ(vfs::paks_dir(install.string()), (install / "paks/Win64").string());
  EXPECT_EQ(vfs::paks_dir(bare.string()), (bare / "Win64").string());
  EXPECT_TRUE(vfs::map_names(only_perm.string()).empty());
  for (std::string bad : {(root / "steam/x").string(), short_name.string()})
    EXPECT_EQ(error_of([&] { vfs::paks_dir(bad); }),
              bad + " is not an Apex Legends paks directory (no common.rpak, no mp_*.rpak)");
  // The library folder stays in place without its pak, so "steam" now fails with a message of its
  // own and not with the one for a bad path.
  fs::remove(win64 / "common.rpak");
  EXPECT_EQ(error_of([&] { vfs::paks_dir("steam"); }), "Apex Legends is not in the local Steam install");
}

// A map is listed when both mp_*.rpak and its _client_perm twin exist and the name starts with
// mp_. That drops mp_c, which has no main pak, and x, which has no prefix. "mp__client_perm.rpak"
// less its suffix leaves "mp_", a valid name here. The result is sorted, whatever order the
// directory gives.
TEST_F(ApexVfsTest, MapNames) {
  fs::path d = root / "paks";
  for (const char* n : {"mp_b_client_perm.rpak", "mp_b.rpak", "mp_a_client_perm.rpak", "mp_a.rpak",
                        "x_client_perm.rpak", "x.rpak", "mp__client_perm.rpak", "mp_.rpak", "mp_c_client_perm.rpak"})
    write_file(d / n, {});
  EXPECT_EQ(vfs::map_names(d.string()), (std::vector<std::string>{"mp_", "mp_a", "mp_b"}));
  std::string gone = (root / "gone").string();
  EXPECT_TRUE(error_of([&] { vfs::map_names(gone); }).starts_with("read " + gone + ": ")) << error_of([&] {
    vfs::map_names(gone);
  });
}

TEST_F(ApexVfsTest, FindPrefersMapPaksAndOpensCommonOnce) {
  fs::path d = root / "paks";
  auto pak_with = [](std::vector<uint64_t> guids) {
    PakSpec s;
    s.pages = {Bytes(16, 1)};
    for (uint64_t g : guids) {
      apex_test::Entry e;
      e.guid = g;
      s.entries.push_back(e);
    }
    return apex_test::write_pak(s);
  };
  write_file(d / "mp_x.rpak", pak_with({5, 1, 9}));  // not sorted: the scan finds 1
  write_file(d / "mp_x_client_temp.rpak", pak_with({20}));
  // Guid 5 is in the map pak as well, so finding it there shows that map paks come first. Guid 30
  // is here alone and forces common open.
  write_file(d / "common.rpak", pak_with({5, 30}));
  // Too short to hold a header, so opening it fails with a warning while lookups carry on.
  write_file(d / "common_mp.rpak", Bytes(50, 0));
  std::vector<std::string> warnings;
  std::mutex m;
  // The sink can be called from the threads started below, so the mutex guards the list. It
  // captures locals by reference, which is why the old sink goes back before the test ends.
  auto old = tesk::log::set_sink([&](const tesk::log::Record& r) {
    std::lock_guard<std::mutex> g(m);
    if (r.level == tesk::log::Level::Warn) warnings.push_back(std::string(r.target) + " " + std::string(r.message));
  });
  {
    vfs::ApexVfs v(d.string(), "mp_x");
    ASSERT_EQ(v.paks.size(), 2u);
    auto five = v.find(5);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->pak, &v.paks[0]);
    EXPECT_EQ(v.find(1)->entry->guid, 1u);
    EXPECT_EQ(v.find(20)->pak, &v.paks[1]);
    // The hits so far came from map paks, and none of them opened common.
    EXPECT_FALSE(v.common_opened(0));
    std::vector<std::thread> ts;
    std::vector<const rpak::Rpak*> got(4);
    // Four threads ask for the first common asset at once. Each writes its own slot, with t
    // captured by value, and all must get the same pak pointer, which shows a single open.
    for (size_t t = 0; t < got.size(); ++t) ts.emplace_back([&, t] { got[t] = v.find(30)->pak; });
    for (auto& t : ts) t.join();
    for (auto* p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(got[0]->name, "common");
    // Two lookups miss everywhere and meet the broken common_mp, yet one warning is expected in
    // total: the failed open is remembered and not tried again.
    EXPECT_FALSE(v.find(77));
    EXPECT_FALSE(v.find(78));
  }
  tesk::log::set_sink(old);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "tesk_bake::apex::vfs common_mp.rpak: read " + (d / "common_mp.rpak").string() +
                             ": not an rpak: 50 bytes");
  EXPECT_TRUE(error_of([&] { vfs::ApexVfs(d.string(), "mp_none"); }).starts_with("read " + (d / "mp_none.rpak").string()));
}

// A packed wrap that fits the 1 GiB cap but not the bake's memory budget gets no buffer.
// The budget is fixed on first use, so the check runs in a process of its own whose
// budget is 0.0001 GiB (107,374 bytes).
TEST_F(ApexVfsTest, WrapPastTheMemoryBudgetIsRefused) {
  // The parent runs its own executable again with the variable set and checks the exit status; the
  // child skips this branch and does the real work. The filter must match this test's name,
  // because a run that selects no test can also exit with 0.
  if (!std::getenv("TESK_APEX_BUDGET_CHILD")) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string cmd = "TESK_APEX_BUDGET_CHILD=1 TESK_BAKE_MEMORY=0.0001 '" + self +
                      "' --gtest_filter=ApexVfsTest.WrapPastTheMemoryBudgetIsRefused >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return;
  }
  // 200000 bytes are over the budget of 107,374 and 100000 are under it. The refusal therefore
  // hangs on the unpacked size, and the smaller wrap shows that the budget still lets others
  // through.
  Bytes big = pattern(200000, 5), small = pattern(100000, 3);
  Bytes packed = apex_test::kestrune_stream(big), fits = apex_test::kestrune_stream(small);
  WrapPak w;
  w.add("big.bin", packed, uint32_t(packed.size()), uint32_t(big.size()), 0, 1);
  w.add("small.bin", fits, uint32_t(fits.size()), uint32_t(small.size()), 0, 1);
  std::vector<rpak::Rpak> paks;
  paks.push_back(rpak::Rpak::from_bytes(w.file(), "mp_b.rpak"));
  vfs::ApexVfs v(root.string(), "mp_b", std::move(paks));
  auto ws = v.wraps();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(error_of([&] { v.wrap_bytes(ws[0]); }), "big.bin: unpacks to 200000 B");
  EXPECT_EQ(v.wrap_bytes(ws[1]), small);
}

// Stored wraps of megabytes are copied in pieces on the pool, and so is a stored body of
// megabytes on its first read or prefetch: the same bytes at every thread count, for
// lengths at the piece threshold and ending inside a piece, over either body.
TEST_F(ApexVfsTest, LargeStoredWrapsReadTheSameAtEveryThreadCount) {
  fs::path d = root / "paks";
  // The middle length is exactly 2 MiB, and the extra 123 bytes make the last one end inside a
  // piece.
  const Bytes small = pattern(5000, 3), edge = pattern(size_t(2) << 20, 11), large = pattern((size_t(5) << 20) + 123, 7);
  for (auto kind : {apex_test::BodyKind::Stored, apex_test::BodyKind::Kestrune}) {
    WrapPak w;
    w.spec.body = kind;
    w.add("maps/mp_x.bsp", small, uint32_t(small.size()), uint32_t(small.size()), 0, 0);
    w.add("maps/mp_x.bsp.0003.bsp_lump", edge, uint32_t(edge.size()), uint32_t(edge.size()), 0, 0);
    w.add("maps/mp_x.bsp.0049.bsp_lump", large, uint32_t(large.size()), uint32_t(large.size()), 0, 0);
    write_file(d / "mp_x.rpak", w.file());
    for (size_t threads : {1, 8})
      for (bool prefetch : {false, true}) {
        SCOPED_TRACE(testing::Message() << "kestrune " << (kind == apex_test::BodyKind::Kestrune) << ", threads "
                                        << threads << ", prefetch " << prefetch);
        tesk::pool::set_threads(threads);
        // Built anew for every combination, so no body read in an earlier pass is reused. The view
        // is gone again before the file is rewritten for the other body kind.
        vfs::ApexVfs v(d.string(), "mp_x");
        if (prefetch) v.prefetch();
        const auto ws = v.wraps();
        ASSERT_EQ(ws.size(), 3u);
        EXPECT_EQ(v.wrap_bytes(ws[0]), small);
        EXPECT_EQ(v.wrap_bytes(ws[1]), edge);
        EXPECT_EQ(v.wrap_bytes(ws[2]), large);
      }
  }
  tesk::pool::set_threads(0);
}

TEST_F(ApexVfsTest, WrapsAndTheirBytes) {
  fs::path d = root / "paks";
  Bytes plain = pattern(3000, 3), big = pattern(600000, 5);
  Bytes packed = apex_test::kestrune_stream(big);
  Bytes skip2 = {0xEE, 0xEE};
  skip2.insert(skip2.end(), plain.begin(), plain.end());
  Bytes star = pattern(0x3000, 7), opt = pattern(0x1000, 9);
  write_file(d / "x.starpak", star);
  write_file(d / "x.opt.starpak", opt);

  WrapPak w;
  w.spec.starpak_names = apex_test::name_block({"paks\\Win64\\x.starpak", "b.starpak", "c.starpak", "d.starpak"});
  w.spec.opt_starpak_names = apex_test::name_block({"paks\\Win64\\x.opt.starpak"});
  // The skip of 5 has no effect with flags 0: all 3000 bytes are expected back.
  w.add("maps/mp_x.bsp", plain, 3000, 3000, 5, 0);
  w.add("maps/mp_x.bsp.0002.bsp_lump", packed, uint32_t(packed.size()), uint32_t(big.size()), 0, 1);
  // With flags 5 the bytes to drop come from the sizes, 3002 - 3000 = 2, and not from the skip
  // field's 100. That removes the two 0xEE bytes.
  w.add("x.ent", skip2, 3002, 3000, 100, 5);
  // Flag 0x10 sends the read to a streaming file: 100 bytes from 0x2000, ending at 0x2064.
  w.add("s.bin", {}, 100, 100, 0, 0x10, 0x2000);
  // Read from the optional list, since streamed is -1. The 104 stored bytes for a size of 100 move
  // the start by 4, to 0x804.
  w.add("o.bin", {}, 104, 100, 0, 0x10, -1, 0x800);
  w.add("\xC3\xA9t\xC3\xA9", {}, 0, 0, 1, 0);
  write_file(d / "mp_x.rpak", w.file());

  vfs::ApexVfs v(d.string(), "mp_x");
  v.prefetch();
  auto ws = v.wraps();
  ASSERT_EQ(ws.size(), 6u);
  std::vector<std::string> names;
  for (const auto& x : ws) names.push_back(x.name);
  // The map's own bsp loses its maps/ prefix, while the lump files beside it keep theirs.
  EXPECT_EQ(names, (std::vector<std::string>{"mp_x.bsp", "maps/mp_x.bsp.0002.bsp_lump", "x.ent", "s.bin", "o.bin",
                                             "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(v.wrap_bytes(ws[0]), plain);
  EXPECT_EQ(v.wrap_bytes(ws[1]), big);
  EXPECT_EQ(v.wrap_bytes(ws[2]), plain);
  EXPECT_EQ(v.wrap_bytes(ws[3]), Bytes(star.begin() + 0x2000, star.begin() + 0x2064));
  EXPECT_EQ(v.wrap_bytes(ws[4]), Bytes(opt.begin() + 0x804, opt.begin() + 0x868));
  EXPECT_TRUE(v.wrap_bytes(ws[5]).empty());

  // Index 3 of the streaming-file list at byte 0x2000 of it.
  EXPECT_EQ(error_of([&] { v.read_streamed(v.paks[0], 0x2003, 4); }),
            "the map streams data this install does not have: open " + (d / "d.starpak").string() +
                ": No such file or directory");
  // The same call now succeeds, so a missing streaming file is noticed at the read and the failure
  // is not remembered.
  write_file(d / "d.starpak", star);
  EXPECT_EQ(v.read_streamed(v.paks[0], 0x2003, 4), Bytes(star.begin() + 0x2000, star.begin() + 0x2004));
  // The index in 0x1004 is 4, and a list of four names ends at 3.
  EXPECT_EQ(error_of([&] { v.read_streamed(v.paks[0], 0x1004, 4); }), "mp_x names streaming file 4 of 4");
  EXPECT_EQ(error_of([&] { v.read_streamed(v.paks[0], -1, 4); }),
            "an asset with no streamed data was asked for 4 B of it");

  vfs::Wrap bad = ws[3];
  bad.streamed = -1;
  EXPECT_EQ(error_of([&] { v.wrap_bytes(bad); }), "s.bin is streamed and names no streaming file");
  bad = ws[0];
  bad.pak = 1;
  EXPECT_EQ(error_of([&] { v.wrap_bytes(bad); }), "mp_x.bsp: no pak 1");
  bad = ws[0];
  // Offset and length have to be added in more than 32 bits: 4294967280 + 3000 would wrap to 2984
  // and look like a valid place in the page.
  bad.data.offset = 0xFFFFFFF0;
  EXPECT_TRUE(error_of([&] { v.wrap_bytes(bad); }).starts_with("mp_x.bsp at page 1 + 4294967280: page pointer reaches"));
  // A packed wrap claiming more than its chunks decode, or past the cap, gets no buffer.
  bad = ws[1];
  // 600000 bytes fill three 256 KiB blocks, at most 786432 decoded, so a claim of 900000 is more
  // than the chunks can give.
  bad.size = uint32_t(big.size() + 300000);
  EXPECT_TRUE(error_of([&] { v.wrap_bytes(bad); }).starts_with("decompress " + bad.name + ": "))
      << error_of([&] { v.wrap_bytes(bad); });
  bad.size = 0xFFFFFFF0;
  EXPECT_EQ(error_of([&] { v.wrap_bytes(bad); }), fmt::format("{}: unpacks to {} B", bad.name, bad.size));
  // Just under the cap, the chunk walk refuses it before any buffer of that size exists.
  bad.size = uint32_t(vfs::MAX_WRAP_BYTES - 16);
  // The lambda reports whether the error was the expected one. Its bound of 64 MiB is far below
  // the size the wrap claims, so allocating that size first would not fit.
  int status = kestrune_test::run_bounded(
      [&] { return error_of([&] { v.wrap_bytes(bad); }).starts_with("decompress " + bad.name + ": "); }, 20,
      uint64_t(64) << 20);
  EXPECT_EQ(status, 0);
}

// The Python writer and the C++ writer's twin of its pak give the same wraps and bytes.
TEST_F(ApexVfsTest, IndependentWriterAgrees) {
  std::string cmd = std::string("python3 ") + TESK_APEX_PAK_PY;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  Bytes py;
  // c is an int so that a 0xFF byte in the pak stays distinct from EOF.
  for (int c; (c = std::fgetc(p)) != EOF;) py.push_back(uint8_t(c));
  ASSERT_EQ(::pclose(p), 0);

  Bytes plain(700);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t((i * 7 + 3) % 256);
  std::string ent = "{\n\"classname\" \"worldspawn\"\n}\n";
  Bytes skipped = {0xEE, 0xEE};
  skipped.insert(skipped.end(), ent.begin(), ent.end());
  WrapPak w;
  w.spec.starpak_names = apex_test::name_block({"paks\\Win64\\py.starpak"});
  w.add("maps/mp_py.bsp", plain, 700, 700, 5, 0);
  // The text has 29 bytes and two filler bytes in front, hence 31 stored.
  w.add("mp_py.ent", skipped, 31, 29, 0, 5);

  // Holds name and bytes in turn for each wrap, so two wraps make four items. The paks are
  // compared through what the reader returns, not byte for byte, which leaves the two writers free
  // to differ in fields that do not affect it.
  std::vector<std::vector<Bytes>> seen;
  for (Bytes file : {py, w.file()}) {
    std::vector<rpak::Rpak> paks;
    paks.push_back(rpak::Rpak::from_bytes(file, "mp_py.rpak"));
    vfs::ApexVfs v(root.string(), "mp_py", std::move(paks));
    EXPECT_EQ(v.paks[0].starpaks, (std::vector<std::string>{"py.starpak"}));
    std::vector<Bytes> got;
    for (const auto& x : v.wraps()) {
      got.push_back(Bytes(x.name.begin(), x.name.end()));
      got.push_back(v.wrap_bytes(x));
    }
    seen.push_back(got);
  }
  ASSERT_EQ(seen[0].size(), 4u);
  EXPECT_EQ(seen[0][0], Bytes({'m', 'p', '_', 'p', 'y', '.', 'b', 's', 'p'}));
  EXPECT_EQ(seen[0][1], plain);
  EXPECT_EQ(seen[0][3], Bytes(ent.begin(), ent.end()));
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(ApexVfsTest, WrapVersionIsChecked) {
  fs::path d = root / "paks";
  WrapPak w;
  // Version 6 replaces the default of 7. The view opens without complaint, and the version is
  // checked once wraps lists the assets.
  w.add("a", {}, 0, 0, 0, 0, -1, -1, 6);
  write_file(d / "mp_x.rpak", w.file());
  vfs::ApexVfs v(d.string(), "mp_x");
  EXPECT_EQ(error_of([&] { v.wraps(); }), "wrap asset v6, this build reads v7");
}

}  // namespace
