// The fastfile containers: header checks in order, the signed IW4 gathering, the zone
// check, the inflation cap, and Python-written files as an independent oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/error.h"
#include "engines/iw/fastfile/fastfile.h"
#include "fastfile_writer.h"
#include "readers/pk3/scratch.h"
#include "support/command.h"

namespace {

using namespace tesk_test::iw;
namespace ff = tesk_bake::iw::fastfile;

// Returns the message of the tesk::Error that `f` throws, or "no error" when it returns normally,
// so a call that should have failed shows up as a plain string mismatch. An exception of another
// type passes through and fails the test.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

// An IW4 zone that passes the size check: a 40-byte header whose first four bytes hold,
// little-endian, the number of bytes after the header. iw4_zone(3) is 43 bytes: 3, 0, 0, 0, then
// 39 sevens.
Bytes iw4_zone(size_t body) {
  Bytes z(40 + body, 7);
  put_le(z, 0, body, 4);
  return z;
}

TEST(IwFastfile, HeaderChecks) {
  using Fn = std::function<Bytes(const Bytes&)>;
  Fn iw3 = [](const Bytes& b) { return tesk_bake::cod4::vfs::inflate_fastfile(b); };
  Fn t5 = [](const Bytes& b) { return tesk_bake::bo1::vfs::inflate_fastfile(b); };
  Fn iw4 = [](const Bytes& b) { return tesk_bake::mw2::ff::inflate(b); };
  Bytes zone = bytes_of("zone bytes");
  // Magic and version only, 8 + 4 = 12 bytes, with no stream behind them. It is one byte past the
  // longest input refused as too short, so the error must come from inflating.
  Bytes header12 = fastfile("IWffu100", 5, {});
  Bytes trailing = iw3_fastfile(zone);
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes small = iw4_zone(3);
  // Built from iterators because the zone contains zero bytes, at which a C string would end.
  std::string small_text(small.begin(), small.end());
  // The last argument adds bytes between the version and the stream: 8 + 4 + 9 = 21, the shortest
  // input that gets past the IW4 length check. In the signed rows, 8201 and 8202 give 8213 and
  // 8214 bytes in the same way.
  Bytes iw4_20(20, 0), iw4_21 = fastfile("IWffu100", 276, {}, 9);
  struct Row {
    const char* what;
    Fn f;
    Bytes in;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"11 bytes", iw3, Bytes(11, 'I'), "11 bytes is too short for a fastfile"},
      {"t5 11 bytes", t5, Bytes(11, 'I'), "11 bytes is too short for a fastfile"},
      {"empty stream", iw3, header12, "inflate: the stream ends before its end marker"},
      {"trailing bytes unread", iw3, trailing, "zone bytes"},
      {"t5", t5, t5_fastfile(zone), "zone bytes"},
      {"lower case", iw3, fastfile("iwffu100", 5, {}), "not an unsigned IW3 fastfile (magic \"iwffu100\")"},
      {"signed for iw3", iw3, fastfile("IWff0100", 5, {}), "not an unsigned IW3 fastfile (magic \"IWff0100\")"},
      {"t5 magic", t5, fastfile("IW\xff\x01\"\\00", 473, {}),
       "not an unsigned T5 fastfile (magic \"IW\xef\xbf\xbd\\u{1}\\\"\\\\00\")"},
      {"version", iw3, fastfile("IWffu100", 0xFFFFFFFF, {}), "fastfile version 4294967295, expected 5"},
      {"iw4 to iw3", iw3, iw4_fastfile(iw4_zone(4)), "fastfile version 276, expected 5"},
      {"t5 version", t5, iw3_fastfile(zone), "fastfile version 5, expected 473"},
      {"iw4 20 bytes", iw4, iw4_20, "20 bytes is too short for a fastfile"},
      {"iw4 21 bytes", iw4, iw4_21, "inflate: the stream ends before its end marker"},
      {"iw4 magic", iw4, fastfile("IWffx100", 276, {}, 9), "not an IW4 fastfile (magic \"IWffx100\")"},
      {"iw4 version before form", iw4, fastfile("IWff0100", 5, {}, 9), "fastfile version 5, expected 276"},
      {"signed 8213", iw4, fastfile("IWff0100", 276, {}, 8201), "a signed fastfile of 8213 bytes holds no zone"},
      {"signed 8214", iw4, fastfile("IWff0100", 276, {}, 8202), "inflate: the stream ends before its end marker"},
      {"zone too short", iw4, iw4_fastfile(Bytes(39, 0)), "the zone inflated to 39 bytes, too short for its header"},
      {"zone size", iw4, iw4_fastfile(Bytes(44, 0)),
       "the zone says it holds 0 bytes after its header but 4 inflated; the stream was not put back together "
       "right"},
      {"iw4 unsigned", iw4, iw4_fastfile(iw4_zone(3)), small_text},
      {"corrupt", iw3, fastfile("IWffu100", 5, Bytes{0x78, 0x9c, 0xff, 0xff, 0xff}), "inflate: corrupt zlib stream"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string got;
    // Inflated bytes and error messages land in the same string, so one table covers both
    // outcomes. `want` is matched as a prefix, which leaves room for further detail after an error
    // message.
    try {
      Bytes out = r.f(r.in);
      got.assign(out.begin(), out.end());
    } catch (const tesk::Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got.substr(0, r.want.size()), r.want);
  }
}

TEST(IwFastfile, SignedGathering) {
  // The region ends inside the second group's skipped block: only the first run is read.
  Bytes stream(256 * 8192 + 5);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7);
  Bytes file = iw4_signed(stream);
  ASSERT_EQ(file.size(), 8213 + 8192 + 256 * 8192 + 8192 + 5);
  // Drops the 5 data bytes of the second group and 100 bytes of the block skipped before them.
  Bytes cut(file.begin(), file.end() - 5 - 100);
  EXPECT_EQ(tesk_bake::mw2::ff::gather(cut), Bytes(stream.begin(), stream.begin() + 256 * 8192));
  // 8192 + 256 x 8192 + 8192 + 1 bytes gather exactly 2,097,153.
  Bytes one(file.begin(), file.end() - 4);
  EXPECT_EQ(tesk_bake::mw2::ff::gather(one).size(), 2097153u);
  // A region of one byte falls in the first block: nothing is gathered.
  EXPECT_TRUE(tesk_bake::mw2::ff::gather(Bytes(8214, 0)).empty());
  // And the signed form inflates like the unsigned one.
  Bytes zone = iw4_zone(3 << 20);
  EXPECT_EQ(tesk_bake::mw2::ff::inflate(iw4_signed(zlib_compress(zone, 0))), zone);
  EXPECT_EQ(tesk_bake::mw2::ff::inflate(iw4_signed(zlib_compress(zone, 9))), zone);
  // One stream in pieces of any size, empty ones among them, inflates as the whole.
  Bytes packed = zlib_compress(zone, 6);
  std::vector<std::span<const uint8_t>> pieces;
  // Piece lengths run 1, 4, 13, 40 and so on, starting at offsets 0, 1, 5, 18; `at` advances by
  // the old step before the step grows. The last piece is clamped to what remains. The pieces are
  // views into `packed`, which must outlive them.
  for (size_t at = 0, step = 1; at < packed.size(); at += step, step = step * 3 + 1) {
    pieces.emplace_back();
    pieces.push_back(std::span<const uint8_t>(packed).subspan(at, std::min(step, packed.size() - at)));
  }
  pieces.emplace_back();
  ASSERT_GT(pieces.size(), 10u);
  EXPECT_EQ(ff::inflate_pieces(pieces, 0, ff::MAX_ZONE_BYTES), zone);
  // Called directly, the error lacks the "inflate: " prefix seen through the per-game functions.
  EXPECT_EQ(error_of([&] { ff::inflate_pieces(std::span(pieces).first(pieces.size() / 2), 0, ff::MAX_ZONE_BYTES); }),
            "the stream ends before its end marker");
}

TEST(IwFastfile, InflationStopsAtTheCap) {
  Bytes zeros(4 << 20, 0);
  Bytes file = iw3_fastfile(zeros);
  // The packed file is under 8 KiB, so its size gives no hint of the 4 MiB inside; the cap has to
  // act on the inflated output.
  EXPECT_LT(file.size(), 8u << 10);
  EXPECT_EQ(error_of([&] { tesk_bake::cod4::vfs::inflate_fastfile(file, 1 << 20); }),
            "inflate: the zone inflates past 1048576 bytes");
  EXPECT_EQ(tesk_bake::cod4::vfs::inflate_fastfile(file, 4 << 20).size(), zeros.size());  // exactly at the cap
  // Leaves room for a 40-byte header plus any body length a 32-bit size field can state.
  EXPECT_EQ(ff::MAX_ZONE_BYTES, (uint64_t{1} << 32) + 40);
}

TEST(IwFastfile, PythonWrittenFiles) {
  tesk_test::Scratch dir;
  std::string cmd = "/usr/bin/python3 " + tesk_bake::testing::shell_quoted(std::string(IW_TESTS) + "/make_fastfiles.py") +
                    " " + tesk_bake::testing::shell_quoted(dir.root.string()) + " && echo done";
  // "done" is echoed only if the script exits with success, and the exact match also fails if the
  // script prints anything to the captured output.
  ASSERT_EQ(tesk_bake::testing::capture(cmd), "done\n");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.root)) {
    if (e.path().extension() != ".ff") continue;
    ++files;
    std::string name = e.path().stem().string();
    SCOPED_TRACE(name);
    Bytes in = read(e.path());
    auto zone_path = std::filesystem::path(e.path()).replace_extension(".zone");
    // The file name's prefix picks the reader: "iw4", "t5", or IW3 for the rest.
    auto run = [&] {
      if (name.rfind("iw4", 0) == 0) return tesk_bake::mw2::ff::inflate(in);
      if (name.rfind("t5", 0) == 0) return tesk_bake::bo1::vfs::inflate_fastfile(in);
      return tesk_bake::cod4::vfs::inflate_fastfile(in);
    };
    // A .zone file beside the fastfile holds the exact bytes expected; without one, the fastfile
    // must fail while inflating, not at a header check.
    if (std::filesystem::exists(zone_path)) {
      EXPECT_EQ(run(), read(zone_path));
    } else {
      EXPECT_EQ(error_of(run).substr(0, 9), "inflate: ");
    }
  }
  // Without this count, a script that wrote nothing would let the loop pass unnoticed.
  EXPECT_EQ(files, 18u);
}

}  // namespace
