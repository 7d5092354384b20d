// Parallel BLAKE3: the input is cut into subtrees of LEAF_CHUNKS chunks (a power of
// two, so each subtree sits whole inside the hash tree); the pool computes their
// chaining values, then the parents are merged pairwise from the left, which builds
// the same tree as the reference (left subtree = largest power-of-two chunk count).
#include <cstring>
#include <vector>

#include "core/blake3.h"
#include "core/pool.h"

extern "C" {
#include <blake3_impl.h>
}

namespace tesk::blake3 {
namespace {

constexpr size_t CHUNK = BLAKE3_CHUNK_LEN;
constexpr size_t BLOCK = BLAKE3_BLOCK_LEN;
constexpr size_t CV = BLAKE3_OUT_LEN;
constexpr size_t LEAF_CHUNKS = 64;

// Chaining value of a chunk shorter than a full chunk (the last one of the input).
void partial_chunk_cv(const uint8_t* in, size_t len, uint64_t counter, uint8_t out[CV]) {
  uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  size_t blocks = len == 0 ? 1 : (len + BLOCK - 1) / BLOCK;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t block[BLOCK] = {};
    size_t n = b + 1 < blocks ? BLOCK : len - b * BLOCK;
    std::memcpy(block, in + b * BLOCK, n);
    uint8_t flags = (b == 0 ? CHUNK_START : 0) | (b + 1 == blocks ? CHUNK_END : 0);
    blake3_compress_in_place(cv, block, static_cast<uint8_t>(n), counter, flags);
  }
  store_cv_words(out, cv);
}

// Merges adjacent pairs of chaining values (an odd last one moves up as it is) until
// `stop` remain; returns how many remain.
size_t merge_parents(std::vector<uint8_t>& cvs, size_t n, size_t stop) {
  std::vector<const uint8_t*> inputs;
  std::vector<uint8_t> next;
  while (n > stop) {
    size_t pairs = n / 2;
    inputs.resize(pairs);
    for (size_t i = 0; i < pairs; ++i) inputs[i] = cvs.data() + 2 * i * CV;
    next.resize((pairs + n % 2) * CV);
    blake3_hash_many(inputs.data(), pairs, 1, IV, 0, false, PARENT, 0, 0, next.data());
    if (n % 2) std::memcpy(next.data() + pairs * CV, cvs.data() + (n - 1) * CV, CV);
    n = pairs + n % 2;
    cvs.swap(next);
  }
  return n;
}

// Chaining value of the subtree of `len` bytes starting at chunk `first`; the subtree
// is never the root (the input has more chunks than one leaf).
void leaf_cv(const uint8_t* in, size_t len, uint64_t first, uint8_t out[CV]) {
  size_t full = len / CHUNK;
  size_t tail = len % CHUNK;
  size_t n = full + (tail ? 1 : 0);
  std::vector<uint8_t> cvs(n * CV);
  std::vector<const uint8_t*> inputs(full);
  for (size_t i = 0; i < full; ++i) inputs[i] = in + i * CHUNK;
  blake3_hash_many(inputs.data(), full, CHUNK / BLOCK, IV, first, true, 0, CHUNK_START, CHUNK_END, cvs.data());
  if (tail) partial_chunk_cv(in + full * CHUNK, tail, first + full, cvs.data() + full * CV);
  merge_parents(cvs, n, 1);
  std::memcpy(out, cvs.data(), CV);
}

}  // namespace

Hash hash(std::span<const uint8_t> data) {
  constexpr size_t leaf = LEAF_CHUNKS * CHUNK;
  if (data.size() < PARALLEL_MIN || data.size() <= leaf) return hash_serial(data);
  const size_t leaves = (data.size() + leaf - 1) / leaf;
  std::vector<uint8_t> cvs(leaves * CV);
  pool::for_each(leaves, [&](size_t i) {
    size_t begin = i * leaf;
    size_t len = std::min(leaf, data.size() - begin);
    leaf_cv(data.data() + begin, len, static_cast<uint64_t>(i) * LEAF_CHUNKS, cvs.data() + i * CV);
  });
  merge_parents(cvs, leaves, 2);
  uint8_t wide[64];
  blake3_compress_xof(IV, cvs.data(), BLOCK, 0, PARENT | ROOT, wide);
  Hash h;
  std::memcpy(h.data(), wide, h.size());
  return h;
}

}  // namespace tesk::blake3
