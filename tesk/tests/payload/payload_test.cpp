#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "payload/payload.h"

using namespace tesk;
using namespace tesk::payload;

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Half text-like (compressible), half random, like a level's sections.
std::vector<uint8_t> level_like(size_t n, uint32_t seed) {
  std::vector<uint8_t> v = random_bytes(n, seed);
  for (size_t i = 0; i < n / 2; ++i) v[i] = static_cast<uint8_t>("vertex index material "[i % 22]);
  return v;
}

// The same payload unpacked through positioned reads, one read per request, failing
// when a read leaves the payload.
std::vector<uint8_t> read_through(std::span<const uint8_t> payload, uint64_t expected) {
  return inflate_read(payload.size(), expected, [&](uint64_t at, std::span<uint8_t> out) {
    if (at > payload.size() || out.size() > payload.size() - at) fail_text("failed to fill whole buffer");
    if (!out.empty()) std::memcpy(out.data(), payload.data() + at, out.size());
  });
}

// Unpacking into a scratch buffer kept across calls, as a walk over a store does; it
// starts out full of stale bytes.
std::vector<uint8_t> reusing(std::span<const uint8_t> payload, uint64_t expected) {
  static std::vector<uint8_t> scratch(3 * CHUNK_MAX, 0xcd);
  std::span<const uint8_t> got = inflate_chunks_reusing(payload, expected, scratch);
  return std::vector<uint8_t>(got.begin(), got.end());
}

// The same payload unpacked in two steps through positioned reads: a few bytes asked
// for first (the start, the end, the middle and a little past it), then `targets` ranges of the raw bytes (given as
// fractions of the whole) sent to a buffer of their own, put back together after.
std::vector<uint8_t> scattered(std::span<const uint8_t> payload, uint64_t expected,
                               std::vector<std::pair<double, double>> targets = {{0.3, 0.7}},
                               bool compressed_first = false) {
  auto read = [&](uint64_t at, std::span<uint8_t> out) {
    if (at > payload.size() || out.size() > payload.size() - at) fail_text("failed to fill whole buffer");
    if (!out.empty()) std::memcpy(out.data(), payload.data() + at, out.size());
  };
  Scatter sc(payload.size(), expected, read);
  const uint64_t n = sc.size();
  if (compressed_first) sc.inflate_compressed();
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> early;
  for (uint64_t at : {uint64_t{0}, n > 8 ? n - 8 : uint64_t{0}, n / 2, n / 2 + 100000}) {
    if (at > n) continue;
    std::span<const uint8_t> got = sc.need(at, std::min<uint64_t>(8, n - at));
    early.emplace_back(at, std::vector<uint8_t>(got.begin(), got.end()));
  }
  EXPECT_TRUE(sc.need(n, 1).empty());
  std::vector<std::vector<uint8_t>> bufs;
  std::vector<Scatter::Target> ts;
  for (auto [lo, hi] : targets) {
    const auto a = static_cast<uint64_t>(double(n) * lo), b = static_cast<uint64_t>(double(n) * hi);
    if (b <= a) continue;
    bufs.emplace_back(b - a, 0xab);
    ts.push_back({a, b - a, bufs.back().data()});
  }
  sc.finish(ts);
  std::vector<uint8_t> all = sc.take();
  for (size_t i = 0; i < ts.size(); ++i) std::memcpy(all.data() + ts[i].at, bufs[i].data(), ts[i].n);
  // What `need` gave stays what the payload holds there.
  for (const auto& [at, bytes] : early) {
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + static_cast<ptrdiff_t>(at))) << at;
  }
  return all;
}

// The error of unpacking a payload from memory; unpacking it through reads, into a
// reused buffer or in two steps must give the same error, or the same bytes.
std::string error_of(std::span<const uint8_t> payload, uint64_t expected) {
  std::string from_memory, from_reads, from_scratch, from_steps;
  std::vector<uint8_t> a, b, c, d;
  try {
    d = scattered(payload, expected);
  } catch (const Error& e) {
    from_steps = e.message();
  }
  try {
    a = inflate_chunks(payload, expected);
  } catch (const Error& e) {
    from_memory = e.message();
  }
  try {
    b = read_through(payload, expected);
  } catch (const Error& e) {
    from_reads = e.message();
  }
  try {
    c = reusing(payload, expected);
  } catch (const Error& e) {
    from_scratch = e.message();
  }
  EXPECT_EQ(from_memory, from_reads);
  EXPECT_EQ(from_memory, from_scratch);
  EXPECT_EQ(from_memory, from_steps);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, d);
  return from_memory;
}

std::vector<uint8_t> zstd_frame(std::span<const uint8_t> raw) {
  std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
  return out;
}

std::vector<uint8_t> payload_of(std::vector<uint8_t> data, std::vector<Chunk> records) {
  std::vector<uint8_t> tail = chunk_tail(records);
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

class Threads : public ::testing::Test {
 protected:
  void TearDown() override { pool::set_threads(0); }
};

}  // namespace

TEST(Payload, EmptyInputIsAZeroCount) {
  std::vector<uint8_t> p = pack_section({});
  EXPECT_EQ(p, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(inflate_chunks(p, 0).empty());
  EXPECT_EQ(error_of(p, 5), "chunks hold 0 B where the section claims 5 B");
}

TEST(Payload, CutsAtFourMebibytes) {
  for (size_t n : {CHUNK_MAX, CHUNK_MAX + 1}) {
    std::vector<uint8_t> raw = level_like(n, 7);
    std::vector<uint8_t> p = pack_section(raw);
    ChunkIndex idx = chunk_index(p, n);
    ASSERT_EQ(idx.chunks.size(), n == CHUNK_MAX ? 1u : 2u) << n;
    EXPECT_EQ(idx.chunks[0].raw, CHUNK_MAX);
    EXPECT_EQ(idx.chunks[0].codec, CODEC_ZSTD);
    if (n > CHUNK_MAX) {
      EXPECT_EQ(idx.chunks[1].raw, 1u);
      EXPECT_EQ(idx.chunks[1].codec, CODEC_RAW);
    }
    EXPECT_EQ(idx.data_len, p.size() - 12 * idx.chunks.size() - 4);
    EXPECT_EQ(inflate_chunks(p, n), raw);
  }
}

TEST(Payload, IncompressibleAndTinyPiecesStayRaw) {
  std::vector<uint8_t> noise = random_bytes(100000, 3);
  PackedChunk pc = pack_chunk(noise);
  EXPECT_EQ(pc.chunk, (Chunk{100000, 100000, CODEC_RAW}));
  EXPECT_EQ(pc.stored, noise);
  EXPECT_EQ(pc.piece, noise);  // handed back for reuse

  PackedChunk one = pack_chunk({42});
  EXPECT_EQ(one.chunk, (Chunk{1, 1, CODEC_RAW}));
  EXPECT_EQ(one.stored, (std::vector<uint8_t>{42}));

  std::vector<uint8_t> zeros(5000, 0);
  PackedChunk z = pack_chunk(zeros);
  EXPECT_EQ(z.chunk.codec, CODEC_ZSTD);
  EXPECT_EQ(z.stored, zstd_frame(zeros));  // one plain level-3 frame
  EXPECT_EQ(z.chunk.stored, z.stored.size());
}

// Packing into a buffer the caller keeps, full of an earlier frame and stale bytes, and
// measuring without packing give what the plain forms give.
TEST(Payload, ReusedBuffersAndMeasuringMatchThePlainPack) {
  std::vector<uint8_t> into = chunk_buffer();
  into.assign(ZSTD_compressBound(CHUNK_MAX), 0xcd);
  for (const std::vector<uint8_t>& raw :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{42}, random_bytes(100000, 3), std::vector<uint8_t>(5000, 0),
        level_like(CHUNK_MAX, 4), level_like(2 * CHUNK_MAX + 777, 6)}) {
    EXPECT_EQ(packed_size(raw), pack_section(raw).size()) << raw.size();
    if (raw.size() > CHUNK_MAX) continue;
    const PackedChunk plain = pack_chunk(raw);
    PackedChunk reused = pack_chunk(raw, std::move(into));
    EXPECT_EQ(reused.chunk, plain.chunk) << raw.size();
    EXPECT_EQ(reused.stored, plain.stored) << raw.size();
    // The buffer not holding the stored form comes back as the piece, either way round.
    if (plain.chunk.codec == CODEC_RAW) {
      EXPECT_TRUE(reused.piece.empty());
    } else {
      EXPECT_EQ(reused.piece, raw);
    }
    std::vector<uint8_t> frame;
    EXPECT_EQ(pack_into(raw, frame), plain.chunk) << raw.size();
    if (plain.chunk.codec == CODEC_ZSTD) {
      EXPECT_EQ(frame, plain.stored);
    } else {
      EXPECT_TRUE(frame.empty());
    }
    into = plain.chunk.codec == CODEC_RAW ? std::move(reused.piece) : std::move(reused.stored);
  }
}

// Every 4 MiB piece is one plain level-3 frame, or the piece itself when the frame is
// not shorter; then the records and the count. Packing into a buffer kept across
// payloads (grown, shrunk, full of stale bytes) gives the same bytes as packing afresh.
TEST_F(Threads, PayloadsArePlainFramesOrRawPiecesIntoAnyBuffer) {
  auto joined = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  auto expected = [](std::span<const uint8_t> raw) {
    std::vector<uint8_t> data;
    std::vector<Chunk> records;
    for (size_t at = 0; at < raw.size(); at += CHUNK_MAX) {
      std::span<const uint8_t> piece = raw.subspan(at, std::min(CHUNK_MAX, raw.size() - at));
      std::vector<uint8_t> frame = zstd_frame(piece);
      const auto n = static_cast<uint32_t>(piece.size());
      if (frame.size() < piece.size()) {
        records.push_back({static_cast<uint32_t>(frame.size()), n, CODEC_ZSTD});
        data.insert(data.end(), frame.begin(), frame.end());
      } else {
        records.push_back({n, n, CODEC_RAW});
        data.insert(data.end(), piece.begin(), piece.end());
      }
    }
    return payload_of(std::move(data), records);
  };
  const std::vector<std::vector<uint8_t>> inputs = {
      level_like(2 * CHUNK_MAX + 777, 6),
      {},
      {42},
      random_bytes(100000, 3),
      // A raw piece between packed ones, and a packed one after it that moves down.
      joined({level_like(CHUNK_MAX, 1), random_bytes(CHUNK_MAX, 2), std::vector<uint8_t>(CHUNK_MAX / 2, 0),
              random_bytes(100, 4)}),
      std::vector<uint8_t>(CHUNK_MAX, 0),
      joined({random_bytes(CHUNK_MAX, 5), level_like(CHUNK_MAX + 1, 8)}),
  };
  std::vector<uint8_t> kept(3 * CHUNK_MAX, 0xcd);
  for (size_t threads : {1, 4}) {
    pool::set_threads(threads);
    for (const std::vector<uint8_t>& raw : inputs) {
      const std::vector<uint8_t> want = expected(raw);
      EXPECT_EQ(pack_section(raw), want) << raw.size() << ", " << threads << " threads";
      pack_section_into(raw, kept);
      EXPECT_EQ(kept, want) << raw.size() << ", " << threads << " threads, kept buffer";
    }
  }
}

TEST(Payload, RoundTripsAnyLength) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{100}, size_t{65537}, size_t{3 * CHUNK_MAX / 2}}) {
    std::vector<uint8_t> raw = level_like(n, static_cast<uint32_t>(n));
    EXPECT_EQ(inflate_chunks(pack_section(raw), n), raw) << n;
    EXPECT_EQ(read_through(pack_section(raw), n), raw) << n;
    EXPECT_EQ(reusing(pack_section(raw), n), raw) << n;
  }
}

TEST(Payload, IndexChecksInOrder) {
  const std::vector<uint8_t> four = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint64_t expected;
    std::string message;
  };
  std::vector<uint8_t> twenty(20, 0);
  twenty[16] = 2;
  std::vector<Case> cases = {
      {"three bytes", {0, 0, 0}, 0, "section is too short to hold a chunk count"},
      {"count without room", twenty, 0, "section claims 2 chunks it has no room for"},
      {"codec 2", payload_of(four, {{4, 4, 2}}), 4, "unknown section codec 2"},
      {"codec 255 before size", payload_of(four, {{4, 4194305, 255}}), 4, "unknown section codec 255"},
      {"oversized chunk", payload_of(four, {{4, 4194305, 1}}), 4194305,
       "a chunk claims 4194305 B where a chunk holds at most 4194304"},
      {"raw chunk sizes differ", payload_of(four, {{4, 5, 0}}), 5, "a raw chunk claims 5 B of 4 B"},
      {"past the data", payload_of(four, {{2, 2, 0}, {3, 3, 0}}), 5, "chunks run past the section"},
      {"sum too small", payload_of(four, {{4, 4, 0}}), 5, "chunks hold 4 B where the section claims 5 B"},
      {"sum too large", payload_of(four, {{4, 4, 0}}), 3, "chunks hold 4 B where the section claims 3 B"},
      {"empty index, raw claimed", payload_of(four, {}), 1, "chunks hold 0 B where the section claims 1 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.payload, c.expected), c.message) << c.what;
}

TEST(Payload, BadRecordFailsBeforeAnyByteIsUnpacked) {
  // A valid zstd chunk followed by a bad raw record: the index check ends it first.
  std::vector<uint8_t> raw(1000, 'a');
  std::vector<uint8_t> data = zstd_frame(raw);
  std::vector<Chunk> recs = {{static_cast<uint32_t>(data.size()), 1000, 1}, {2, 3, 0}};
  data.insert(data.end(), {9, 9});
  EXPECT_EQ(error_of(payload_of(data, recs), 1003), "a raw chunk claims 3 B of 2 B");
}

TEST(Payload, BytesBetweenChunksAndIndexAreIgnored) {
  std::vector<uint8_t> p = payload_of({5, 6, 7, 0xee, 0xee}, {{3, 3, 0}});
  ChunkIndex idx = chunk_index(p, 3);
  EXPECT_EQ(idx.data_len, 5u);
  EXPECT_EQ(inflate_chunks(p, 3), (std::vector<uint8_t>{5, 6, 7}));
}

TEST(Payload, ZstdChunkMustGiveItsRawSize) {
  std::vector<uint8_t> raw(1000, 'q');
  std::vector<uint8_t> frame = zstd_frame(raw);
  auto f = static_cast<uint32_t>(frame.size());
  EXPECT_EQ(error_of(payload_of(frame, {{f, 1200, 1}}), 1200), "1000 B where 1200 were promised");
  EXPECT_EQ(error_of(payload_of(frame, {{f, 999, 1}}), 999),
            std::string("zstd: ") + ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall));
  std::vector<uint8_t> junk(f, 0x5a);
  EXPECT_EQ(error_of(payload_of(junk, {{f, 1000, 1}}), 1000).rfind("zstd: ", 0), 0u);
  // A bad chunk among good ones fails the whole unpack.
  std::vector<uint8_t> raw2 = level_like(3 * CHUNK_MAX / 2, 11);
  std::vector<uint8_t> p = pack_section(raw2);
  p[10] ^= 0xff;
  EXPECT_EQ(error_of(p, raw2.size()).rfind("zstd: ", 0), 0u);
}

TEST_F(Threads, TwoStepUnpackPlacesEveryByte) {
  // Raw and zstd chunks; targets inside one chunk, across chunk borders, whole chunks,
  // back to back, at both ends.
  std::vector<uint8_t> raw = level_like(5 * CHUNK_MAX + 777, 9);
  for (size_t i = 3 * CHUNK_MAX; i < 4 * CHUNK_MAX; ++i) raw[i] = static_cast<uint8_t>(i / 4096);
  const std::vector<uint8_t> p = pack_section(raw);
  ASSERT_GT(chunk_index(p, raw.size()).chunks.size(), 5u);
  const std::vector<std::vector<std::pair<double, double>>> layouts = {
      {},
      {{0.0, 1.0}},
      {{0.01, 0.02}},
      {{0.1, 0.35}, {0.35, 0.5}, {0.9, 1.0}},
      {{0.0, 0.2}, {0.4, 0.61}, {0.62, 0.99}},
  };
  for (size_t t : {1, 8}) {
    pool::set_threads(t);
    for (size_t i = 0; i < layouts.size(); ++i) {
      for (bool first : {false, true}) EXPECT_EQ(scattered(p, raw.size(), layouts[i], first), raw) << t << " " << i;
    }
  }
}

TEST(Payload, TwoStepUnpackReportsTheLowestBadChunk) {
  // Chunk 0 promises more than it holds, chunk 2 is junk; asking for chunk 2's bytes
  // first still ends with chunk 0's error, as a whole unpack reports it.
  std::vector<uint8_t> raw(1000, 'q');
  std::vector<uint8_t> frame = zstd_frame(raw);
  const auto f = static_cast<uint32_t>(frame.size());
  std::vector<uint8_t> data = frame;
  data.insert(data.end(), 16, 7);
  data.insert(data.end(), f, 0x5a);
  const std::vector<uint8_t> p = payload_of(data, {{f, 1200, 1}, {16, 16, 0}, {f, 1000, 1}});
  auto read = [&](uint64_t at, std::span<uint8_t> out) { std::memcpy(out.data(), p.data() + at, out.size()); };
  Scatter sc(p.size(), 2216, read);
  EXPECT_EQ(sc.need(1200, 16).size(), 16u);
  std::string msg;
  try {
    sc.need(1300, 4);
  } catch (const Error& e) {
    msg = e.message();
  }
  EXPECT_EQ(msg, "1000 B where 1200 were promised");
  EXPECT_EQ(error_of(p, 2216), msg);
}

TEST_F(Threads, SameBytesAtAnyThreadCount) {
  std::vector<uint8_t> raw = level_like(2 * CHUNK_MAX + 12345, 5);
  pool::set_threads(1);
  std::vector<uint8_t> ref = pack_section(raw);
  Digest ref_digest = section_digest(ref);
  EXPECT_EQ(ref_digest, section_digest(ref));
  for (size_t t : {2, 8}) {
    pool::set_threads(t);
    std::vector<uint8_t> p = pack_section(raw);
    EXPECT_EQ(p, ref) << t;
    EXPECT_EQ(section_digest(p), ref_digest) << t;
    EXPECT_EQ(inflate_chunks(p, raw.size()), raw) << t;
  }
}

TEST(Payload, DigestAndContentHashAreBlake3Prefixes) {
  std::vector<uint8_t> big = level_like(3 << 20, 9);
  blake3::Hash h = blake3::hash_serial(big);
  Digest d = section_digest(big);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), h.begin()));
  EXPECT_EQ(content_hash(big), load_le<uint64_t>(h.data()));
  const uint8_t abc[] = {'a', 'b', 'c'};
  // First 8 bytes of BLAKE3("abc") = 6437b3ac38465133..., read little-endian.
  EXPECT_EQ(content_hash(abc), 0x33514638acb33764ull);
}

TEST(Payload, WriteAtLeavesThePositionAlone) {
  char tmpl[] = "/tmp/tesk-payload-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  fs::File f(fd);
  write_at(f, {}, 100);
  EXPECT_EQ(f.size(), 0u);
  const uint8_t b[] = {1, 2, 3};
  write_at(f, b, 10);
  write_at(f, b, 0);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  std::vector<uint8_t> back(13);
  f.read_exact_at(0, back);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
  ::unlink(tmpl);
}
