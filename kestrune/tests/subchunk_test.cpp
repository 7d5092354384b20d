// The Skua-family sub-chunk loop: sub-chunk sizes, raw copies, entropy-only sub-chunks,
// LZ sub-chunks reaching the codec, and the header checks.
#include <gtest/gtest.h>

#include <mutex>

#include "stream/mod.h"
#include "support/core_fixture.h"
#include "support/encoder.h"
#include "support/entropy_encoder.h"

namespace ka = kestrune::algorithm;
namespace kd = kestrune::decoder;
namespace ks = kestrune::stream;
namespace kt = kestrune_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Holds positions as buffer indices rather than pointers. The defaulted equality compares every
// field, so a test can check a whole vector of calls, order included, with one EXPECT_EQ.
struct Call {
  uint32_t mode;
  size_t src, src_len, dst_start, dst, dst_size;
  bool operator==(const Call&) const = default;
};

// Records each call and writes its sub-chunk as the byte 'L'.
class Recorder final : public ka::Algorithm {
 public:
  // Mutable because process is const yet has to append to this list.
  mutable std::vector<Call> calls;
  const char* name() const override { return "Recorder"; }
  ks::Result<> process(kd::Core& core, uint32_t mode, kd::InPtr src, size_t src_len, kd::OutPtr dst_start,
                       kd::OutPtr dst, size_t dst_size) const override {
    // Recorded before the output slice is taken, so a call whose slice fails still shows up in the
    // list.
    calls.push_back({mode, src.index, src_len, dst_start.index, dst.index, dst_size});
    auto out = KTRY(core.at(ks::stamp(core.get_slice_mut(dst, dst_size))));
    std::fill(out.begin(), out.end(), 'L');
    return ks::Unit{};
  }
};

// Builds a sub-chunk with a 3-byte big-endian header: bit 23 set, mode from bit 19, used in the
// low 19 bits. lz(2, 1) gives 0x800000 + 0x100000 + 1 = 9437185. Keep mode at 15 or less and used
// below 1 << 19, or the fields run into each other. The 0x11 body is filler, since Recorder never
// reads it.
Bytes lz(uint32_t mode, uint32_t used) {
  const uint32_t h = 0x800000u | mode << 19 | used;
  Bytes b{static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
  b.resize(3 + used, 0x11);
  return b;
}

// The list holds copies of its parts, so a caller may assign the result back to a vector it passed
// in.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Run {
  ks::Result<size_t> r;
  Bytes out;
};

// Decodes q bytes at offset p of a fresh output. The 0xEE fill makes bytes the decoder leaves
// alone stand out from Recorder's 'L'. The two work buffers are static, so their contents carry
// over from one call to the next.
Run quantum(const ka::Algorithm& codec, const Bytes& payload, size_t p, size_t q, size_t dst_start = 0) {
  static Bytes scratch(0x40000), temp(0x40000);
  Bytes out(p + q, 0xEE);
  auto r = ks::decode_skua_quantum(codec, scratch, temp, payload, out, p, q, dst_start);
  return {std::move(r), std::move(out)};
}

}  // namespace

TEST(SubChunkTest, SizesOfTheSubChunksAndTheCodecsArguments) {
  struct Case {
    size_t p, q;
    std::vector<size_t> sizes;
  };
  // Sub-chunks take 131072 bytes until less is left: 200000 splits into 131072 and 68928. The
  // nonzero p shows that splitting counts from the quantum's start.
  const Case cases[] = {{0, 262144, {131072, 131072}}, {5000, 200000, {131072, 68928}}, {7, 1, {1}}};
  for (const auto& c : cases) {
    Recorder rec;
    Bytes payload;
    std::vector<Call> want;
    size_t dst = c.p;
    uint32_t mode = 3;
    for (size_t n : c.sizes) {
      // Stays below n, because used equal to n marks a raw copy that never reaches the codec.
      // Modes 3 and 8 give 13 and 18 bytes.
      const uint32_t used = static_cast<uint32_t>(std::min<size_t>(n - 1, 10 + mode));
      // Must come before the append below: payload.size() is still this sub-chunk's header
      // position, and its data starts 3 bytes later. The first two sources are 3 and 19.
      want.push_back({mode, payload.size() + 3, used, 777, dst, n});
      payload = cat({payload, lz(mode, used)});
      dst += n;
      mode = (mode + 5) & 15;
    }
    auto run = quantum(rec, payload, c.p, c.q, 777);
    // The run above had just the 3 header bytes, fewer than the 4 the header check wants. The
    // payload is rebuilt with one spare byte and run again; a result of 3 shows the spare byte is
    // not consumed.
    if (c.q == 1) {
      // A one-byte sub-chunk has no room for an LZ sub-chunk: used 0 < 1.
      want[0].src_len = 0;
      payload = lz(3, 0);
      payload.push_back(0);
      rec.calls.clear();
      run = quantum(rec, payload, c.p, c.q, 777);
      ASSERT_TRUE(run.r.ok()) << run.r.error().text();
      EXPECT_EQ(run.r.value(), 3u);
      EXPECT_EQ(rec.calls, want);
      continue;
    }
    ASSERT_TRUE(run.r.ok()) << run.r.error().text();
    EXPECT_EQ(run.r.value(), payload.size());
    EXPECT_EQ(rec.calls, want);
    // Exactly q bytes are 'L', so the p bytes in front keep their fill.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), 'L'), static_cast<ptrdiff_t>(c.q));
  }
}

TEST(SubChunkTest, RawAndEntropyOnlySubChunks) {
  Recorder rec;
  Bytes data(131072 + 300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  // 131,072 bytes as a long stored entropy chunk, then a raw copy of the last 300.
  const Bytes ent = *kt::stored(std::span(data).subspan(0, 131072));
  // 0x80012C is mode 0 with used 0x12C = 300, equal to the bytes left, which selects the raw copy.
  const Bytes raw = cat({{0x80, 0x01, 0x2C}, Bytes(data.begin() + 131072, data.end())});
  auto run = quantum(rec, cat({ent, raw}), 0, data.size());
  ASSERT_TRUE(run.r.ok()) << run.r.error().text();
  EXPECT_EQ(run.out, data);
  EXPECT_TRUE(rec.calls.empty());
}

TEST(SubChunkTest, HeaderChecks) {
  struct Case {
    const char* name;
    Bytes payload;
    size_t q;
    const char* message;
    const char* context;  // of the error that carries it
  };
  // Each failure happens before the codec is called. In the last case the first sub-chunk is a
  // valid raw copy, so the error's indices have moved on: 3 + 131072 = 131075 in the source,
  // 131072 in the output.
  const Case cases[] = {
      {"3-byte payload", {0x80, 0x00, 0x00}, 10, "Expected 4 <= 3", "Source index: 0, destination index: 0"},
      {"raw copy with mode 1", lz(1, 131072), 131072, "Bad data. src_used: 131072, dst_count: 131072, mode: 1",
       "Source index: 3, destination index: 0"},
      {"used above n", lz(0, 11), 10, "Bad data. src_used: 11, dst_count: 10, mode: 0",
       "Source index: 3, destination index: 0"},
      {"used past the payload", cat({lz(0, 5), Bytes(0)}), 10, nullptr, nullptr},
      {"short entropy sub-chunk", *kt::stored(Bytes(99, 1)), 100, "Expected 99 == 100",
       "Source index: 0, destination index: 0"},
      {"second sub-chunk short", cat({lz(0, 131072), {0x00, 0x00}}), 131073, "Expected 4 <= 2",
       "Source index: 131075, destination index: 131072"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Bytes payload = c.payload;
    const char* message = c.message;
    std::string ctx = c.context ? c.context : "";
    // A null message marks the case patched here. The claimed 50 exceeds both the 5 bytes left and
    // the 10 bytes of output, so the expected text also pins the order: the payload bound is
    // checked before used against the output size.
    if (!message) {
      payload.resize(8);  // 5 bytes after the header claimed, 5 there: fine; claim 50
      payload[2] = 50;
      message = "Expected 50 <= 5";
      ctx = "Source index: 3, destination index: 0";
    }
    auto run = quantum(rec, payload, 0, c.q);
    ASSERT_FALSE(run.r.ok()) << c.name;
    EXPECT_EQ(kt::root_message(run.r.error()), message) << c.name;
    const ks::DecodeError* e = &run.r.error();
    while (e->source()) e = e->source();
    const ks::DecodeError* with = &run.r.error();
    // The core's context stands on the check itself or on the wrapper just above it.
    bool found = false;
    // Searches the whole error chain, since the context may sit on a wrapper and not on the root
    // error.
    for (const ks::DecodeError* p = with; p; p = p->source())
      if (p->context() == ctx) found = true;
    EXPECT_TRUE(found) << c.name << "\n" << run.r.error().text();
    EXPECT_TRUE(rec.calls.empty()) << c.name;
  }
}

TEST(SubChunkTest, DebugLines) {
  // Static so that the captureless hook lambda can use them; the list therefore outlives a run and
  // is cleared first.
  static std::mutex m;
  static std::vector<std::string> lines;
  lines.clear();
  ks::set_log_hook({[] { return true; },
                    [](const char* target, const std::string& l) {
                      std::lock_guard<std::mutex> g(m);
                      if (std::string(target) == "kestrune::decoder") lines.push_back(l);
                    }});
  // Wraps the payload in a block and goes through Extractor, so the logged indices count from the
  // payload's start, not the stream's.
  auto run = [](const Bytes& payload, size_t size) {
    Bytes s;
    kt::put_block_header(s, kt::ALBATROSS);
    kt::put_skua_compressed(s, static_cast<uint32_t>(payload.size()));
    s.insert(s.end(), payload.begin(), payload.end());
    ks::Extractor ex;
    Bytes out(size);
    auto r = ex.read_from_slice(s, out);
    return std::pair(std::move(r), std::move(out));
  };
  auto [ok, out] = run(cat({lz(0, 131072), *kt::stored(Bytes(6, 9))}), 131078);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(Bytes(out.begin() + 131072, out.end()), Bytes(6, 9));
  // Used 1 is below 20, so this sub-chunk gets as far as the real codec, which fails after its
  // "processing" line is logged.
  auto [lzr, lzout] = run(lz(2, 1), 20);
  // Reset ahead of the ASSERT below, which leaves the test at once when it fails.
  ks::set_log_hook({});
  ASSERT_FALSE(lzr.ok());
  EXPECT_EQ(kt::root_message(lzr.error()), "Expected 13 <= 1");
  // 8519680 is 0x800000 + 131072, a raw copy. Header 6 has its top bit clear, which selects the
  // entropy-only path.
  const std::vector<std::string> want = {"index: 0, chunk header: 8519680",
                                         "copying 131072 bytes",
                                         "index: 131075, chunk header: 6",
                                         "Stored as entropy without any match copying",
                                         "index: 0, chunk header: 9437185",
                                         "processing with Albatross"};
  EXPECT_EQ(lines, want);
}

TEST(SubChunkTest, MatchFloorIsTheLatestRestartBlock) {
  for (uint8_t code : {kt::SKUA, kt::PETREL, kt::ALBATROSS}) {
    Bytes s;
    for (int b = 0; b < 3; ++b) {
      // Blocks 0 and 2 restart and block 1 does not, so the expected floor is the start of block
      // 2.
      kt::put_block_header(s, code, b != 1);
      kt::put_skua_memset(s, static_cast<uint8_t>(b));
    }
    // A Gannet block with the restart flag does not move it.
    kt::put_block_header(s, kt::GANNET, true);
    kt::put_small_memset(s, 3);
    ks::Extractor ex;
    // The 10 extra bytes make the read go on into the Gannet block.
    Bytes out(3 * kt::BLOCK + 10);
    ASSERT_TRUE(ex.read_from_slice(s, out).ok());
    EXPECT_EQ(ex.lz_floor(), 2 * kt::BLOCK) << int(code);
  }
}
