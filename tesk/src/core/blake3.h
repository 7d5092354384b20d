// BLAKE3 hashing. Inputs of 1 MiB or more are hashed in parallel on the pool; the
// result always equals the plain single-threaded hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tesk::blake3 {

using Hash = std::array<uint8_t, 32>;

inline constexpr size_t PARALLEL_MIN = 1 << 20;

// Plain, single-threaded.
Hash hash_serial(std::span<const uint8_t> data);
// Parallel on the pool for inputs of PARALLEL_MIN bytes or more.
Hash hash(std::span<const uint8_t> data);
// The hash of `prefix` followed by `data`, without joining them first; parallel as
// above when the two together are large.
Hash hash(std::span<const uint8_t> prefix, std::span<const uint8_t> data);

// Incremental hashing of streamed input (one thread).
class Hasher {
 public:
  Hasher();
  void update(std::span<const uint8_t> data);
  Hash finalize() const;

 private:
  alignas(8) unsigned char state_[1912];
};

// Hashing of a stream of known length that arrives in pieces of PIECE bytes (the last
// one shorter or whole): each piece is a whole subtree of the hash tree, hashed in
// parallel on the pool as it comes; equals `hash_serial` of the whole stream. For
// streams of at most one piece it keeps no more than that piece.
class PieceHasher {
 public:
  static constexpr size_t PIECE = size_t{1} << 23;
  explicit PieceHasher(uint64_t total);
  void update(std::span<const uint8_t> piece);
  Hash finalize() const;

 private:
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  std::vector<uint8_t> cvs_;  // one chaining value per piece taken
  Hasher small_;              // a stream of one piece is hashed plainly
};

// Hashing of a stream of known length cut into pieces of PIECE bytes (the last one
// shorter), each handed to `put` once, by any thread and in any order, and hashed there
// on that thread while it is in its cache; equals `hash_serial` of the whole stream.
class PieceSet {
 public:
  static constexpr size_t PIECE = size_t{1} << 20;
  explicit PieceSet(uint64_t total);
  size_t pieces() const { return static_cast<size_t>((total_ + PIECE - 1) / PIECE); }
  void put(size_t k, std::span<const uint8_t> piece);
  Hash finalize() const;

 private:
  uint64_t total_ = 0;
  std::vector<uint8_t> cvs_;  // one chaining value per piece, or the root of a single one
};

std::string hex(std::span<const uint8_t> bytes);

}  // namespace tesk::blake3
