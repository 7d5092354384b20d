#include "payload/payload.h"

#include <sys/mman.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/unfilled.h"
#include "core/fs.h"
#include "core/pool.h"

namespace tesk::payload {
namespace {

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One compression context per pool thread. ZSTD_compressCCtx ignores any state a
// context carries over, so the output equals a plain ZSTD_compress at the same level.
ZSTD_CCtx* thread_cctx() {
  thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> ctx(ZSTD_createCCtx());
  return ctx.get();
}

ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

using tesk::unfilled_bytes;

// A packed piece: the compressed frame, or nothing when the piece is kept raw (the
// caller copies the raw bytes straight from where they are).
struct Stored {
  std::vector<uint8_t> frame;
  Chunk chunk;
};

Stored pack_piece(std::span<const uint8_t> piece) {
  TESK_ASSERT(piece.size() <= CHUNK_MAX);
  const auto n = static_cast<uint32_t>(piece.size());
  // Compressing into a per-thread buffer keeps the fresh allocation to the frame's size.
  thread_local std::vector<uint8_t> scratch(ZSTD_compressBound(CHUNK_MAX));
  if (ZSTD_CCtx* ctx = thread_cctx()) {
    size_t r = ZSTD_compressCCtx(ctx, scratch.data(), scratch.size(), piece.data(), piece.size(), ZSTD_LEVEL);
    if (!ZSTD_isError(r) && r < piece.size()) {
      return {std::vector<uint8_t>(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(r)),
              Chunk{static_cast<uint32_t>(r), n, CODEC_ZSTD}};
    }
  }
  return {{}, Chunk{n, n, CODEC_RAW}};
}

}  // namespace

PackedChunk pack_chunk(std::vector<uint8_t> piece) {
  Stored s = pack_piece(piece);
  if (s.chunk.codec == CODEC_RAW) s.frame.assign(piece.begin(), piece.end());
  return {std::move(s.frame), s.chunk, std::move(piece)};
}

std::vector<uint8_t> chunk_tail(std::span<const Chunk> records) {
  std::vector<uint8_t> out;
  out.reserve(records.size() * RECORD_SIZE + 4);
  for (const Chunk& c : records) {
    put_le(out, c.stored);
    put_le(out, c.raw);
    out.push_back(c.codec);
    out.insert(out.end(), 3, 0);
  }
  put_le(out, static_cast<uint32_t>(records.size()));
  return out;
}

std::vector<uint8_t> pack_section(std::span<const uint8_t> raw) {
  const size_t pieces = (raw.size() + CHUNK_MAX - 1) / CHUNK_MAX;
  std::vector<Stored> packed = pool::map_ordered<Stored>(pieces, [&](size_t i) {
    size_t begin = i * CHUNK_MAX;
    return pack_piece(raw.subspan(begin, std::min(CHUNK_MAX, raw.size() - begin)));
  });
  std::vector<Chunk> records;
  records.reserve(pieces);
  std::vector<size_t> at(pieces);
  size_t total = 0;
  for (size_t i = 0; i < pieces; ++i) {
    records.push_back(packed[i].chunk);
    at[i] = total;
    total += packed[i].chunk.stored;
  }
  std::vector<uint8_t> tail = chunk_tail(records);
  // The pieces tile [0, total) and the tail follows: every byte gets written.
  std::vector<uint8_t> out = unfilled_bytes(total + tail.size());
  pool::for_each(pieces, [&](size_t i) {
    Stored& s = packed[i];
    const uint8_t* src = s.chunk.codec == CODEC_RAW ? raw.data() + i * CHUNK_MAX : s.frame.data();
    if (s.chunk.stored) std::memcpy(out.data() + at[i], src, s.chunk.stored);
    std::vector<uint8_t>().swap(s.frame);
  });
  std::memcpy(out.data() + total, tail.data(), tail.size());
  return out;
}

namespace {

// The checks of a chunk index whose `n` records (`records`, RECORD_SIZE each) close a
// payload of `len` bytes; the count and its room are checked by the caller.
ChunkIndex index_records(std::span<const uint8_t> records, uint32_t n, uint64_t len, uint64_t expected_raw) {
  ChunkIndex idx;
  idx.data_len = len - RECORD_SIZE * uint64_t{n} - 4;
  if (n == 0) {
    if (expected_raw != 0) fail("chunks hold {} B where the section claims {} B", 0, expected_raw);
    return idx;
  }
  idx.chunks.reserve(std::min<uint32_t>(n, 65536));
  Cursor cur(records);
  uint64_t offset = 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Chunk c;
    c.stored = cur.u32();
    c.raw = cur.u32();
    c.codec = cur.u8();
    cur.skip(3);
    if (c.codec >= 2) fail("unknown section codec {}", c.codec);
    if (c.raw > CHUNK_MAX) fail("a chunk claims {} B where a chunk holds at most {}", c.raw, CHUNK_MAX);
    if (c.codec == CODEC_RAW && c.raw != c.stored) fail("a raw chunk claims {} B of {} B", c.raw, c.stored);
    // offset <= data_len < 2^63 and stored < 2^32: the sum cannot wrap.
    if (offset + c.stored > idx.data_len) fail("chunks run past the section");
    idx.chunks.push_back(c);
    offset += c.stored;
    sum += c.raw;
  }
  if (sum != expected_raw) fail("chunks hold {} B where the section claims {} B", sum, expected_raw);
  return idx;
}

void check_room(uint32_t n, uint64_t len) {
  if (RECORD_SIZE * uint64_t{n} + 4 > len) fail("section claims {} chunks it has no room for", n);
}

// Where each chunk starts in the stored data and in the raw output.
struct Places {
  std::vector<uint64_t> src, dst;
};

Places places_of(const ChunkIndex& idx) {
  const size_t n = idx.chunks.size();
  Places p{std::vector<uint64_t>(n), std::vector<uint64_t>(n)};
  uint64_t s = 0, d = 0;
  for (size_t i = 0; i < n; ++i) {
    p.src[i] = s;
    p.dst[i] = d;
    s += idx.chunks[i].stored;
    d += idx.chunks[i].raw;
  }
  return p;
}

// One zstd chunk into exactly its raw size.
void inflate_one(const Chunk& c, const uint8_t* src, uint8_t* dst) {
  // A context carries nothing from one frame into the next ZSTD_decompressDCtx.
  ZSTD_DCtx* ctx = thread_dctx();
  if (!ctx) zstd_fail("cannot create a decompression context");
  size_t r = ZSTD_decompressDCtx(ctx, dst, c.raw, src, c.stored);
  if (ZSTD_isError(r)) zstd_fail(r);
  if (r != c.raw) fail("{} B where {} were promised", r, c.raw);
}

}  // namespace

ChunkIndex chunk_index(std::span<const uint8_t> payload, uint64_t expected_raw) {
  const uint64_t len = payload.size();
  if (len < 4) fail("section is too short to hold a chunk count");
  const uint32_t n = load_le<uint32_t>(payload.data() + len - 4);
  check_room(n, len);
  const uint64_t at = len - RECORD_SIZE * uint64_t{n} - 4;
  return index_records(payload.subspan(static_cast<size_t>(at), RECORD_SIZE * size_t{n}), n, len, expected_raw);
}

std::vector<uint8_t> inflate_chunks(std::span<const uint8_t> payload, uint64_t expected_raw) {
  ChunkIndex idx = chunk_index(payload, expected_raw);
  // The index passed: the raw sizes sum to expected_raw, so this is the final size.
  // Every byte is written below before the vector leaves: each chunk fills exactly its
  // raw size, and the raw sizes tile the output.
  std::vector<uint8_t> out = unfilled_bytes(static_cast<size_t>(expected_raw));
  const Places at = places_of(idx);
  pool::each_ordered(idx.chunks.size(), [&](size_t i) {
    const Chunk& c = idx.chunks[i];
    const uint8_t* src = payload.data() + at.src[i];
    uint8_t* dst = out.data() + at.dst[i];
    if (c.codec == CODEC_RAW) {
      if (c.raw) std::memcpy(dst, src, c.raw);
      return;
    }
    inflate_one(c, src, dst);
  });
  return out;
}

std::span<const uint8_t> inflate_chunks_reusing(std::span<const uint8_t> payload, uint64_t expected_raw,
                                                std::vector<uint8_t>& scratch) {
  ChunkIndex idx = chunk_index(payload, expected_raw);
  // Raw chunks lie back to back from the start, so when all are raw the data region is
  // the raw bytes themselves.
  if (std::all_of(idx.chunks.begin(), idx.chunks.end(), [](const Chunk& c) { return c.codec == CODEC_RAW; })) {
    return payload.first(static_cast<size_t>(expected_raw));
  }
  if (scratch.size() < expected_raw) scratch = unfilled_bytes(static_cast<size_t>(expected_raw));
  uint8_t* out = scratch.data();
  auto one = [&](const Chunk& c, uint64_t src, uint64_t dst) {
    if (c.codec == CODEC_RAW) {
      if (c.raw) std::memcpy(out + dst, payload.data() + src, c.raw);
    } else {
      inflate_one(c, payload.data() + src, out + dst);
    }
  };
  if (idx.chunks.size() == 1) {
    one(idx.chunks[0], 0, 0);
  } else {
    const Places at = places_of(idx);
    pool::each_ordered(idx.chunks.size(), [&](size_t i) { one(idx.chunks[i], at.src[i], at.dst[i]); });
  }
  return std::span<const uint8_t>(out, static_cast<size_t>(expected_raw));
}

std::vector<uint8_t> inflate_read(uint64_t stored, uint64_t expected_raw, ReadAt read) {
  if (stored < 4) fail("section is too short to hold a chunk count");
  uint8_t count[4];
  read(stored - 4, count);
  const uint32_t n = load_le<uint32_t>(count);
  check_room(n, stored);
  std::vector<uint8_t> records(RECORD_SIZE * size_t{n});
  read(stored - 4 - records.size(), records);
  ChunkIndex idx = index_records(records, n, stored, expected_raw);
  // As in inflate_chunks, the chunks tile the output.
  std::vector<uint8_t> out = unfilled_bytes(static_cast<size_t>(expected_raw));
  const Places at = places_of(idx);
  pool::each_ordered(idx.chunks.size(), [&](size_t i) {
    const Chunk& c = idx.chunks[i];
    uint8_t* dst = out.data() + at.dst[i];
    if (c.codec == CODEC_RAW) {
      read(at.src[i], std::span(dst, c.raw));
      return;
    }
    // Each task reads its frame into its thread's buffer: the stored bytes are never
    // held whole, and a chunk's read overlaps the other tasks' inflating.
    thread_local std::vector<uint8_t> frame;
    if (frame.size() < c.stored) frame = unfilled_bytes(c.stored);
    read(at.src[i], std::span(frame.data(), c.stored));
    inflate_one(c, frame.data(), dst);
    // A hostile index may name one huge frame: keep no more than a usual one after it.
    if (frame.size() > 2 * CHUNK_MAX) std::vector<uint8_t>().swap(frame);
  });
  return out;
}

void zstd_fail(size_t code) { fail("zstd: {}", ZSTD_getErrorName(code)); }
void zstd_fail(std::string_view what) { fail("zstd: {}", what); }

Digest section_digest(std::span<const uint8_t> stored) {
  blake3::Hash h = blake3::hash(stored);
  Digest d;
  std::memcpy(d.data(), h.data(), d.size());
  return d;
}

void write_at(const fs::File& file, std::span<const uint8_t> bytes, uint64_t offset) {
  file.write_at(offset, bytes);
}

}  // namespace tesk::payload

namespace tesk {

uint64_t content_hash(std::span<const uint8_t> bytes) {
  blake3::Hash h = blake3::hash(bytes);
  return load_le<uint64_t>(h.data());
}

}  // namespace tesk
