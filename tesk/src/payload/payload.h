// The stored form of every section and blob payload: raw bytes cut into chunks of at
// most 4 MiB, each zstd-compressed on its own (or kept raw when that does not pay),
// then a chunk index and a count. Chunks are independent, so both directions run on
// the pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/pool.h"

namespace tesk::fs {
class File;
}

namespace tesk::payload {

inline constexpr size_t CHUNK_MAX = 4194304;
inline constexpr int ZSTD_LEVEL = 3;
inline constexpr uint8_t CODEC_RAW = 0;
inline constexpr uint8_t CODEC_ZSTD = 1;
// One chunk-index record on disk.
inline constexpr size_t RECORD_SIZE = 12;

struct Chunk {
  uint32_t stored = 0;
  uint32_t raw = 0;
  uint8_t codec = CODEC_RAW;
  bool operator==(const Chunk&) const = default;
};

using Digest = std::array<uint8_t, 16>;

// Every zstd failure reads "zstd: {}": the library's name for a result code, or what
// could not be done.
[[noreturn]] void zstd_fail(size_t code);
[[noreturn]] void zstd_fail(std::string_view what);

struct PackedChunk {
  std::vector<uint8_t> stored;
  Chunk chunk;
  // The piece handed in, returned so that streaming callers can reuse its buffer.
  std::vector<uint8_t> piece;
};

// Packs one piece of at most CHUNK_MAX bytes. Never fails: a compressor failure or an
// output that is not shorter than the piece stores the piece raw.
PackedChunk pack_chunk(std::vector<uint8_t> piece);

// The same into `into`, a buffer kept by the caller (chunk_buffer() gives one): the
// frame is compressed straight into it, and a piece kept raw becomes the stored form
// itself while `into` comes back as `piece`. The same stored bytes as above.
PackedChunk pack_chunk(std::vector<uint8_t> piece, std::vector<uint8_t> into);
// Packs one piece into `into` (reused, resized): the frame, or nothing when the piece
// is kept raw. The same chunk as pack_chunk.
Chunk pack_into(std::span<const uint8_t> piece, std::vector<uint8_t>& into);
// An empty buffer with room for any frame of one chunk, one handed back when there is.
std::vector<uint8_t> chunk_buffer();
// Hands a buffer of chunk_buffer() back for later writes; a bounded number are kept.
void give_chunk_buffer(std::vector<uint8_t> b);

// The size pack_section(raw) would have, without building it.
uint64_t packed_size(std::span<const uint8_t> raw);

// The whole chunked payload of `raw`; the same bytes at any thread count.
std::vector<uint8_t> pack_section(std::span<const uint8_t> raw);
// The same bytes into `out`, a buffer the caller keeps from payload to payload: each
// piece is compressed straight into it, so once its capacity has grown nothing is
// allocated or copied but the raw pieces. Its capacity may stay well above its size.
void pack_section_into(std::span<const uint8_t> raw, std::vector<uint8_t>& out);

// The chunk index of `records` followed by the u32 count.
std::vector<uint8_t> chunk_tail(std::span<const Chunk> records);

struct ChunkIndex {
  std::vector<Chunk> chunks;
  // Where the chunk data region ends (the index starts here).
  uint64_t data_len = 0;
};

// Reads and checks the index of a stored payload against the raw size the caller expects.
ChunkIndex chunk_index(std::span<const uint8_t> payload, uint64_t expected_raw);

// Unpacks a stored payload into exactly `expected_raw` bytes.
std::vector<uint8_t> inflate_chunks(std::span<const uint8_t> payload, uint64_t expected_raw);
// The same bytes with the same checks and failures, for walks over many payloads: taken
// straight from `payload` when every chunk is stored raw, else unpacked into `scratch`,
// which the caller keeps for the next payload. Valid while both are.
std::span<const uint8_t> inflate_chunks_reusing(std::span<const uint8_t> payload, uint64_t expected_raw,
                                                std::vector<uint8_t>& scratch);

// Fills `out` with the stored bytes at `offset` of a payload, or throws.
using ReadAt = pool::FnRef<void(uint64_t offset, std::span<uint8_t> out)>;

// The same for a payload of `stored` bytes read through `read` (called from several
// threads at once): the index first, then each chunk read and inflated by its own
// task, so that the stored bytes are never held whole. Same checks and messages.
std::vector<uint8_t> inflate_read(uint64_t stored, uint64_t expected_raw, ReadAt read);

// A payload unpacked in two steps, for decoders that place large arrays of it in
// buffers of their own: first the few bytes that tell where those arrays lie (`need`),
// then everything else on the pool (`finish`), with the arrays' ranges going straight
// to their buffers instead of through the whole raw buffer. Same checks and messages
// as inflate_read; a failure is the one of the lowest failing chunk.
class Scatter {
 public:
  // A range of the raw bytes and the buffer that takes it.
  struct Target {
    uint64_t at = 0;
    uint64_t n = 0;
    uint8_t* dst = nullptr;
  };

  // Reads and checks the index; `read` must outlive the Scatter.
  Scatter(uint64_t stored, uint64_t expected_raw, ReadAt read);
  uint64_t size() const { return raw_.size(); }
  // The raw bytes [at, at + n), in place from now on: raw chunks read for these bytes
  // alone, compressed ones inflated whole. Empty when the range leaves the payload.
  std::span<const uint8_t> need(uint64_t at, uint64_t n);
  // Every compressed chunk inflated into the raw buffer now, on the pool.
  void inflate_compressed();
  // Every byte not yet in place: those inside `targets` (sorted by `at`, disjoint,
  // inside the payload) to their buffers, all others to the raw buffer. Bytes of the
  // targets are then not necessarily in the raw buffer.
  void finish(std::span<const Target> targets);
  // The raw buffer, valid after `finish`.
  std::vector<uint8_t> take() { return std::move(raw_); }

 private:
  void inflate_chunk(size_t i, uint8_t* dst);
  void inflate_head(size_t i, uint64_t n);
  void put_chunk(size_t i, std::span<const Target> targets);
  [[noreturn]] void fail_lowest(std::exception_ptr first);

  ReadAt read_;
  std::vector<Chunk> chunks_;
  std::vector<uint64_t> src_, dst_;
  std::vector<uint8_t> inflated_;  // per chunk: whole in the raw buffer
  std::vector<uint64_t> head_;     // compressed chunks: raw bytes in place from their start
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> read_parts_;  // raw chunks: ranges read so far
  std::vector<uint8_t> raw_;
};

// First 16 bytes of the BLAKE3 hash of a stored payload.
Digest section_digest(std::span<const uint8_t> stored);

// Writes the whole buffer at `offset` without moving the file position.
void write_at(const fs::File& file, std::span<const uint8_t> bytes, uint64_t offset);

}  // namespace tesk::payload

namespace tesk {

// First 8 bytes of the BLAKE3 hash of `bytes`, little-endian.
uint64_t content_hash(std::span<const uint8_t> bytes);

}  // namespace tesk
