#include "payload/payload.h"

#include <sys/mman.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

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

// Compression contexts with their output buffers, kept for the life of the process and
// lent to whichever thread packs next: the writer's own threads come and go with each
// write, and a fresh context or buffer costs a first touch of every page it uses.
// ZSTD_compressCCtx ignores any state a context carries over, so the output equals a
// plain ZSTD_compress at the same level.
struct Packer {
  std::unique_ptr<ZSTD_CCtx, CctxFree> ctx;
  std::vector<uint8_t> out;
};

class Packers {
 public:
  std::unique_ptr<Packer> take() {
    {
      std::lock_guard<std::mutex> g(m_);
      if (!idle_.empty()) {
        std::unique_ptr<Packer> p = std::move(idle_.back());
        idle_.pop_back();
        return p;
      }
    }
    auto p = std::make_unique<Packer>();
    p->ctx.reset(ZSTD_createCCtx());
    p->out = unfilled_bytes(ZSTD_compressBound(CHUNK_MAX));
    return p;
  }
  void give(std::unique_ptr<Packer> p) {
    std::lock_guard<std::mutex> g(m_);
    // As many as ever packed at once, which the pool's size bounds.
    idle_.push_back(std::move(p));
  }

 private:
  std::mutex m_;
  std::vector<std::unique_ptr<Packer>> idle_;
};

Packers& packers() {
  static Packers* all = new Packers;  // outlives threads still packing at exit
  return *all;
}

struct Lease {
  std::unique_ptr<Packer> p = packers().take();
  ~Lease() { packers().give(std::move(p)); }
  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
};

ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

using tesk::resize_unfilled;
using tesk::prefault;
using tesk::sparse_bytes;
using tesk::unfilled_bytes;

// A packed piece: the compressed frame, or nothing when the piece is kept raw (the
// caller copies the raw bytes straight from where they are).
struct Stored {
  std::vector<uint8_t> frame;
  Chunk chunk;
};

// Compresses `piece` into `out` (of ZSTD_compressBound(CHUNK_MAX) bytes at least);
// gives the chunk, whose codec is raw when the frame would not be shorter.
Chunk compress_into(const Packer& k, std::span<const uint8_t> piece, uint8_t* out, size_t room) {
  TESK_ASSERT(piece.size() <= CHUNK_MAX);
  const auto n = static_cast<uint32_t>(piece.size());
  if (k.ctx) {
    size_t r = ZSTD_compressCCtx(k.ctx.get(), out, room, piece.data(), piece.size(), ZSTD_LEVEL);
    if (!ZSTD_isError(r) && r < piece.size()) return Chunk{static_cast<uint32_t>(r), n, CODEC_ZSTD};
  }
  return Chunk{n, n, CODEC_RAW};
}

Stored pack_piece(std::span<const uint8_t> piece) {
  Lease l;
  const Chunk c = compress_into(*l.p, piece, l.p->out.data(), l.p->out.size());
  if (c.codec == CODEC_RAW) return {{}, c};
  // The frame gets a buffer of its own size only; the lent one goes back.
  return {std::vector<uint8_t>(l.p->out.begin(), l.p->out.begin() + static_cast<ptrdiff_t>(c.stored)), c};
}

// Only the stored size of a piece.
uint32_t stored_size(std::span<const uint8_t> piece) {
  Lease l;
  return compress_into(*l.p, piece, l.p->out.data(), l.p->out.size()).stored;
}

}  // namespace

PackedChunk pack_chunk(std::vector<uint8_t> piece) {
  Stored s = pack_piece(piece);
  if (s.chunk.codec == CODEC_RAW) s.frame.assign(piece.begin(), piece.end());
  return {std::move(s.frame), s.chunk, std::move(piece)};
}

Chunk pack_into(std::span<const uint8_t> piece, std::vector<uint8_t>& into) {
  const size_t room = ZSTD_compressBound(CHUNK_MAX);
  // The frame is written straight into `into`; no byte past it is ever read.
  into.clear();
  resize_unfilled(into, room);
  Lease l;
  const Chunk c = compress_into(*l.p, piece, into.data(), room);
  into.resize(c.codec == CODEC_RAW ? 0 : c.stored);
  return c;
}

PackedChunk pack_chunk(std::vector<uint8_t> piece, std::vector<uint8_t> into) {
  const Chunk c = pack_into(piece, into);
  // A piece kept raw is the stored form itself: no copy, and `into` goes back as the piece.
  if (c.codec == CODEC_RAW) return {std::move(piece), c, std::move(into)};
  return {std::move(into), c, std::move(piece)};
}

namespace {

// Chunk buffers handed back by finished writes: their pages stay resident, so the next
// write skips the first touch of every one.
struct SpareBuffers {
  std::mutex m;
  std::vector<std::vector<uint8_t>> idle;
};

SpareBuffers& spare_buffers() {
  static SpareBuffers* all = new SpareBuffers;  // outlives threads still writing at exit
  return *all;
}

}  // namespace

std::vector<uint8_t> chunk_buffer() {
  SpareBuffers& s = spare_buffers();
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.idle.empty()) {
      std::vector<uint8_t> b = std::move(s.idle.back());
      s.idle.pop_back();
      return b;
    }
  }
  std::vector<uint8_t> b = unfilled_bytes(ZSTD_compressBound(CHUNK_MAX));
  b.clear();
  return b;
}

void give_chunk_buffer(std::vector<uint8_t> b) {
  if (b.capacity() < ZSTD_compressBound(CHUNK_MAX)) return;
  b.clear();
  SpareBuffers& s = spare_buffers();
  // As many as one write at the pool's size uses: pieces and stored forms, 2 x W each.
  const size_t keep = 4 * std::max<size_t>(1, pool::threads());
  std::lock_guard<std::mutex> g(s.m);
  if (s.idle.size() < keep) s.idle.push_back(std::move(b));
}

uint64_t packed_size(std::span<const uint8_t> raw) {
  const size_t pieces = (raw.size() + CHUNK_MAX - 1) / CHUNK_MAX;
  std::vector<uint32_t> sizes = pool::map_ordered<uint32_t>(pieces, [&](size_t i) {
    size_t begin = i * CHUNK_MAX;
    return stored_size(raw.subspan(begin, std::min(CHUNK_MAX, raw.size() - begin)));
  });
  uint64_t total = RECORD_SIZE * uint64_t{pieces} + 4;
  for (uint32_t n : sizes) total += n;
  return total;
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

void pack_section_into(std::span<const uint8_t> raw, std::vector<uint8_t>& out) {
  const size_t pieces = (raw.size() + CHUNK_MAX - 1) / CHUNK_MAX;
  const size_t room = ZSTD_compressBound(CHUNK_MAX);
  // Piece i is compressed into slot i (room bytes at i * room), then the slots are
  // closed up from the left: a piece never lands past the start of its own slot, so
  // the slots after it are still whole when their turn comes.
  out.clear();
  resize_unfilled(out, pieces * room + RECORD_SIZE * pieces + 4);
  std::vector<Chunk> records(pieces);
  auto one = [&](size_t i) {
    const size_t begin = i * CHUNK_MAX;
    Lease l;
    records[i] = compress_into(*l.p, raw.subspan(begin, std::min(CHUNK_MAX, raw.size() - begin)),
                               out.data() + i * room, room);
  };
  if (pieces == 1) {
    one(0);
  } else {
    pool::each_ordered(pieces, one);
  }
  size_t at = 0;
  for (size_t i = 0; i < pieces; ++i) {
    const Chunk& c = records[i];
    if (c.codec == CODEC_RAW) {
      if (c.stored) std::memcpy(out.data() + at, raw.data() + i * CHUNK_MAX, c.stored);
    } else if (at != i * room) {
      std::memmove(out.data() + at, out.data() + i * room, c.stored);
    }
    at += c.stored;
  }
  uint8_t* p = out.data() + at;
  for (const Chunk& c : records) {
    store_le<uint32_t>(p, c.stored);
    store_le<uint32_t>(p + 4, c.raw);
    p[8] = c.codec;
    std::memset(p + 9, 0, 3);
    p += RECORD_SIZE;
  }
  store_le<uint32_t>(p, static_cast<uint32_t>(pieces));
  out.resize(at + RECORD_SIZE * pieces + 4);
}

std::vector<uint8_t> pack_section(std::span<const uint8_t> raw) {
  const size_t pieces = (raw.size() + CHUNK_MAX - 1) / CHUNK_MAX;
  if (pieces == 1) {
    // One piece: compressed into a lent buffer and copied once, into a payload of its
    // own size.
    Lease l;
    const Chunk c = compress_into(*l.p, raw, l.p->out.data(), l.p->out.size());
    std::vector<uint8_t> out = unfilled_bytes(c.stored + RECORD_SIZE + 4);
    std::memcpy(out.data(), c.codec == CODEC_RAW ? raw.data() : l.p->out.data(), c.stored);
    const std::vector<uint8_t> tail = chunk_tail(std::span(&c, 1));
    std::memcpy(out.data() + c.stored, tail.data(), tail.size());
    return out;
  }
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
  auto one = [&](const Chunk& c, const uint8_t* src, uint8_t* dst) {
    if (c.codec == CODEC_RAW) {
      if (c.raw) std::memcpy(dst, src, c.raw);
      return;
    }
    inflate_one(c, src, dst);
  };
  // Most blobs are one chunk: unpacked here, without the pool's bookkeeping.
  if (idx.chunks.size() == 1) {
    one(idx.chunks[0], payload.data(), out.data());
    return out;
  }
  const Places at = places_of(idx);
  pool::each_ordered(idx.chunks.size(),
                     [&](size_t i) { one(idx.chunks[i], payload.data() + at.src[i], out.data() + at.dst[i]); });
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

namespace {

ChunkIndex read_index(uint64_t stored, uint64_t expected_raw, ReadAt read) {
  if (stored < 4) fail("section is too short to hold a chunk count");
  uint8_t count[4];
  read(stored - 4, count);
  const uint32_t n = load_le<uint32_t>(count);
  check_room(n, stored);
  std::vector<uint8_t> records(RECORD_SIZE * size_t{n});
  read(stored - 4 - records.size(), records);
  return index_records(records, n, stored, expected_raw);
}

}  // namespace

std::vector<uint8_t> inflate_read(uint64_t stored, uint64_t expected_raw, ReadAt read) {
  ChunkIndex idx = read_index(stored, expected_raw, read);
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

namespace {

// The calling thread's buffer for a stored frame or an inflated chunk, reused from task
// to task.
struct Scratch {
  std::vector<uint8_t> bytes;
  uint8_t* of(size_t n) {
    if (bytes.size() < n) bytes = unfilled_bytes(n);
    return bytes.data();
  }
  // A hostile index may name one huge frame: keep no more than a usual one after it.
  void trim() {
    if (bytes.size() > 2 * CHUNK_MAX) std::vector<uint8_t>().swap(bytes);
  }
};

Scratch& frame_scratch() {
  thread_local Scratch s;
  return s;
}

Scratch& chunk_scratch() {
  thread_local Scratch s;
  return s;
}

}  // namespace

Scatter::Scatter(uint64_t stored, uint64_t expected_raw, ReadAt read) : read_(read) {
  ChunkIndex idx = read_index(stored, expected_raw, read);
  Places at = places_of(idx);
  chunks_ = std::move(idx.chunks);
  src_ = std::move(at.src);
  dst_ = std::move(at.dst);
  inflated_.assign(chunks_.size(), 0);
  head_.assign(chunks_.size(), 0);
  read_parts_.resize(chunks_.size());
  // The index passed, so this is the final size. Only what the steps below write is
  // ever touched: the targets' ranges stay unfaulted here.
  raw_ = sparse_bytes(static_cast<size_t>(expected_raw));
}

void Scatter::inflate_chunk(size_t i, uint8_t* dst) {
  const Chunk& c = chunks_[i];
  if (c.codec == CODEC_RAW) {
    read_(src_[i], std::span(dst, c.raw));
    return;
  }
  Scratch& f = frame_scratch();
  read_(src_[i], std::span(f.of(c.stored), c.stored));
  inflate_one(c, f.bytes.data(), dst);
  f.trim();
}

void Scatter::inflate_head(size_t i, uint64_t n) {
  const Chunk& c = chunks_[i];
  Scratch& f = frame_scratch();
  read_(src_[i], std::span(f.of(c.stored), c.stored));
  ZSTD_DCtx* ctx = thread_dctx();
  if (!ctx) zstd_fail("cannot create a decompression context");
  ZSTD_outBuffer out{raw_.data() + dst_[i], static_cast<size_t>(n), 0};
  ZSTD_inBuffer in{f.bytes.data(), c.stored, 0};
  size_t r = 1;
  while (out.pos < out.size && r != 0) {
    const size_t before = out.pos + in.pos;
    r = ZSTD_decompressStream(ctx, &out, &in);
    if (ZSTD_isError(r)) break;
    if (out.pos + in.pos == before) break;
  }
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  f.trim();
  if (out.pos < n) {
    // The frame is bad or ends early: the whole chunk gives its own error.
    inflate_chunk(i, raw_.data() + dst_[i]);
    inflated_[i] = 1;
    n = c.raw;
  }
  head_[i] = n;
}

void Scatter::fail_lowest(std::exception_ptr first) {
  // The error of the lowest failing chunk, as a whole unpack would report it: those
  // already in place did not fail.
  std::vector<size_t> left;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (!inflated_[i]) left.push_back(i);
  }
  pool::each_ordered(left.size(), [&](size_t k) { inflate_chunk(left[k], raw_.data() + dst_[left[k]]); });
  std::rethrow_exception(first);
}

std::span<const uint8_t> Scatter::need(uint64_t at, uint64_t n) {
  const uint64_t len = raw_.size();
  if (at > len || n > len - at) return {};
  if (n == 0) return std::span<const uint8_t>(raw_.data() + at, 0);
  // The chunk holding `at`: the last one starting at or before it.
  size_t i = static_cast<size_t>(std::upper_bound(dst_.begin(), dst_.end(), at) - dst_.begin()) - 1;
  try {
    for (uint64_t end = at + n; i < chunks_.size() && dst_[i] < end; ++i) {
      if (inflated_[i] || chunks_[i].raw == 0) continue;
      const Chunk& c = chunks_[i];
      if (c.codec != CODEC_RAW) {
        // Only as much of the chunk as these bytes need, in steps that at least double,
        // so that a field near its start costs a few kilobytes of inflating; past half
        // the chunk, all of it.
        const uint64_t want = std::min<uint64_t>(c.raw, end - dst_[i]);
        if (head_[i] >= want) continue;
        const uint64_t step = std::max<uint64_t>({want, 2 * head_[i], 65536});
        if (2 * step >= c.raw) {
          inflate_chunk(i, raw_.data() + dst_[i]);
          inflated_[i] = 1;
          head_[i] = c.raw;
        } else {
          inflate_head(i, step);
        }
        continue;
      }
      // Raw chunks: these bytes alone, widened to whole 4 KiB pages of the chunk, since
      // neighbouring fields are usually asked for next.
      constexpr uint64_t PAGE = 4096;
      const uint64_t lo = std::max(dst_[i], at & ~(PAGE - 1));
      const uint64_t hi = std::min(dst_[i] + c.raw, (end + PAGE - 1) & ~(PAGE - 1));
      auto& parts = read_parts_[i];
      bool have = false;
      for (const auto& [a, b] : parts) {
        if (a <= std::max(lo, at) && std::min(hi, end) <= b) have = true;
      }
      if (have) continue;
      read_(src_[i] + (lo - dst_[i]), std::span(raw_.data() + lo, static_cast<size_t>(hi - lo)));
      parts.emplace_back(lo, hi);
    }
  } catch (...) {
    fail_lowest(std::current_exception());
  }
  return std::span<const uint8_t>(raw_.data() + at, static_cast<size_t>(n));
}

void Scatter::inflate_compressed() {
  std::vector<size_t> todo;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (!inflated_[i] && chunks_[i].codec != CODEC_RAW) todo.push_back(i);
  }
  try {
    pool::each_ordered(todo.size(), [&](size_t k) {
      inflate_chunk(todo[k], raw_.data() + dst_[todo[k]]);
      inflated_[todo[k]] = 1;  // one byte per chunk, each written by its own task
    });
  } catch (...) {
    fail_lowest(std::current_exception());
  }
}

void Scatter::put_chunk(size_t i, std::span<const Target> targets) {
  const Chunk& c = chunks_[i];
  const uint64_t lo = dst_[i], hi = lo + c.raw;
  // The targets meeting [lo, hi): from the last one starting at or before lo.
  auto t = std::upper_bound(targets.begin(), targets.end(), lo, [](uint64_t v, const Target& x) { return v < x.at; });
  if (t != targets.begin()) --t;
  // Cut [lo, hi) into pieces, each going to one buffer.
  struct Piece {
    uint64_t at, n;
    uint8_t* dst;
  };
  std::vector<Piece> pieces;
  uint64_t pos = lo;
  for (; t != targets.end() && t->at < hi && pos < hi; ++t) {
    const uint64_t a = std::max(t->at, pos), b = std::min(t->at + t->n, hi);
    if (b <= a) continue;
    if (a > pos) pieces.push_back({pos, a - pos, raw_.data() + pos});
    pieces.push_back({a, b - a, t->dst + (a - t->at)});
    pos = b;
  }
  if (pos < hi) pieces.push_back({pos, hi - pos, raw_.data() + pos});

  if (inflated_[i]) {
    // Already whole in the raw buffer: only the targets' pieces are left to copy.
    for (const Piece& p : pieces) {
      if (p.dst != raw_.data() + p.at) std::memcpy(p.dst, raw_.data() + p.at, p.n);
    }
    return;
  }
  // The targets are fresh memory the caller has just allocated: their pages are
  // faulted in per piece in one call rather than one fault per page under the writes.
  for (const Piece& p : pieces) {
    if (p.dst != raw_.data() + p.at) prefault(p.dst, p.n);
  }
  if (c.codec == CODEC_RAW) {
    for (const Piece& p : pieces) read_(src_[i] + (p.at - lo), std::span(p.dst, static_cast<size_t>(p.n)));
    return;
  }
  if (pieces.size() == 1) {
    inflate_chunk(i, pieces[0].dst);
    return;
  }
  // A chunk split between buffers inflates once into this thread's scratch.
  Scratch& s = chunk_scratch();
  uint8_t* tmp = s.of(c.raw);
  inflate_chunk(i, tmp);
  for (const Piece& p : pieces) std::memcpy(p.dst, tmp + (p.at - lo), p.n);
}

void Scatter::finish(std::span<const Target> targets) {
  pool::each_ordered(chunks_.size(), [&](size_t i) {
    if (chunks_[i].raw) put_chunk(i, targets);
  });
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
