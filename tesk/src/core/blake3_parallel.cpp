// Parallel BLAKE3: the input is cut into subtrees of a power-of-two number of chunks
// (so each subtree sits whole inside the hash tree, whatever the size chosen); the pool computes their
// chaining values, then the parents are merged pairwise from the left, which builds
// the same tree as the reference (left subtree = largest power-of-two chunk count).
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/blake3.h"
#include "core/error.h"
#include "core/pool.h"

extern "C" {
#include <blake3_impl.h>
}

namespace tesk::blake3 {
namespace {

constexpr size_t CHUNK = BLAKE3_CHUNK_LEN;
constexpr size_t BLOCK = BLAKE3_BLOCK_LEN;
constexpr size_t CV = BLAKE3_OUT_LEN;
// Subtree sizes, in chunks: at least a full batch for the widest SIMD kernel several
// times over, at most what keeps the per-task buffers small.
constexpr size_t MIN_LEAF_CHUNKS = 64;
constexpr size_t MAX_LEAF_CHUNKS = 256;
// Subtrees wanted per input: enough for every thread to steal several.
constexpr size_t LEAVES_WANTED = 64;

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

// Merges adjacent pairs of the `n` chaining values at `cvs` (an odd last one moves up
// as it is) until `stop` remain, using `spare` (room for n / 2 + 1 values) and `inputs`
// (room for n / 2 pointers). Returns where the remaining values are.
uint8_t* merge_parents(uint8_t* cvs, uint8_t* spare, const uint8_t** inputs, size_t& n, size_t stop) {
  while (n > stop) {
    size_t pairs = n / 2;
    for (size_t i = 0; i < pairs; ++i) inputs[i] = cvs + 2 * i * CV;
    blake3_hash_many(inputs, pairs, 1, IV, 0, false, PARENT, 0, 0, spare);
    if (n % 2) std::memcpy(spare + pairs * CV, cvs + (n - 1) * CV, CV);
    n = pairs + n % 2;
    std::swap(cvs, spare);
  }
  return cvs;
}

// Chaining value of the subtree of `len` bytes starting at chunk `first`; the subtree
// is never the root (the input has more than one subtree).
void leaf_cv(const uint8_t* in, size_t len, uint64_t first, uint8_t out[CV]) {
  uint8_t cvs[MAX_LEAF_CHUNKS * CV];
  uint8_t spare[(MAX_LEAF_CHUNKS / 2 + 1) * CV];
  const uint8_t* inputs[MAX_LEAF_CHUNKS];
  size_t full = len / CHUNK;
  size_t tail = len % CHUNK;
  size_t n = full + (tail ? 1 : 0);
  for (size_t i = 0; i < full; ++i) inputs[i] = in + i * CHUNK;
  blake3_hash_many(inputs, full, CHUNK / BLOCK, IV, first, true, 0, CHUNK_START, CHUNK_END, cvs);
  if (tail) partial_chunk_cv(in + full * CHUNK, tail, first + full, cvs + full * CV);
  std::memcpy(out, merge_parents(cvs, spare, inputs, n, 1), CV);
}

// The subtree size for an input of `len` bytes: a power of two, so each subtree is
// whole in the hash tree and the result does not depend on the choice.
size_t leaf_chunks(size_t len) {
  size_t leaf = MIN_LEAF_CHUNKS;
  while (leaf < MAX_LEAF_CHUNKS && len / (2 * leaf * CHUNK) >= LEAVES_WANTED) leaf *= 2;
  return leaf;
}

// Chaining value of the non-root subtree of `len` bytes starting at chunk `first`:
// leaves on the pool, then their parents merged from the left.
void subtree_cv(const uint8_t* in, size_t len, uint64_t first, uint8_t out[CV]) {
  const size_t leaf = MAX_LEAF_CHUNKS * CHUNK;
  const size_t leaves = (len + leaf - 1) / leaf;
  if (leaves <= 1) {
    leaf_cv(in, len, first, out);
    return;
  }
  std::vector<uint8_t> cvs(leaves * CV);
  pool::for_each(leaves, [&](size_t i) {
    const size_t begin = i * leaf;
    leaf_cv(in + begin, std::min(leaf, len - begin), first + i * MAX_LEAF_CHUNKS, cvs.data() + i * CV);
  });
  std::vector<uint8_t> spare((leaves / 2 + 1) * CV);
  std::vector<const uint8_t*> inputs(leaves / 2 + 1);
  size_t n = leaves;
  std::memcpy(out, merge_parents(cvs.data(), spare.data(), inputs.data(), n, 1), CV);
}

static_assert(PieceHasher::PIECE % (MAX_LEAF_CHUNKS * CHUNK) == 0, "a piece is whole leaves");
static_assert(PieceSet::PIECE % (MAX_LEAF_CHUNKS * CHUNK) == 0, "a piece is whole leaves");

// The chaining value of a non-root subtree, on this thread: its leaves one after the
// other, then their parents merged from the left.
void serial_subtree_cv(const uint8_t* in, size_t len, uint64_t first, uint8_t out[CV]) {
  constexpr size_t LEAF = MAX_LEAF_CHUNKS * CHUNK;
  constexpr size_t MOST = PieceSet::PIECE / LEAF;
  const size_t leaves = (len + LEAF - 1) / LEAF;
  TESK_ASSERT(leaves <= MOST);
  if (leaves <= 1) return leaf_cv(in, len, first, out);
  uint8_t cvs[MOST * CV], spare[(MOST / 2 + 1) * CV];
  const uint8_t* inputs[MOST / 2 + 1];
  for (size_t i = 0; i < leaves; ++i) {
    const size_t begin = i * LEAF;
    leaf_cv(in + begin, std::min(LEAF, len - begin), first + i * MAX_LEAF_CHUNKS, cvs + i * CV);
  }
  size_t n = leaves;
  std::memcpy(out, merge_parents(cvs, spare, inputs, n, 1), CV);
}

// The root hash over the chaining values of whole subtrees (at least two), merged from
// the left as the reference tree is built, down to the two children of the root.
Hash root_of(std::vector<uint8_t> cvs) {
  size_t n = cvs.size() / CV;
  std::vector<uint8_t> spare((n / 2 + 1) * CV);
  std::vector<const uint8_t*> inputs(n / 2 + 1);
  const uint8_t* top = merge_parents(cvs.data(), spare.data(), inputs.data(), n, 2);
  uint8_t wide[64];
  blake3_compress_xof(IV, top, BLOCK, 0, PARENT | ROOT, wide);
  Hash h;
  std::memcpy(h.data(), wide, h.size());
  return h;
}

}  // namespace

PieceHasher::PieceHasher(uint64_t total) : total_(total) {}

void PieceHasher::update(std::span<const uint8_t> piece) {
  if (piece.empty()) return;
  if (total_ <= PIECE) {
    small_.update(piece);
    done_ += piece.size();
    return;
  }
  // Every piece but the last is whole: a power-of-two subtree in its place in the tree.
  TESK_ASSERT(done_ % PIECE == 0 && piece.size() <= PIECE && done_ + piece.size() <= total_ &&
              (piece.size() == PIECE || done_ + piece.size() == total_));
  const size_t at = cvs_.size();
  cvs_.resize(at + CV);
  subtree_cv(piece.data(), piece.size(), done_ / CHUNK, cvs_.data() + at);
  done_ += piece.size();
}

Hash PieceHasher::finalize() const {
  TESK_ASSERT(done_ == total_);
  if (total_ <= PIECE) return small_.finalize();
  // Pieces are subtrees of equal size but the last.
  return root_of(cvs_);
}

PieceSet::PieceSet(uint64_t total) : total_(total), cvs_(std::max<size_t>(pieces(), 1) * CV) {}

void PieceSet::put(size_t k, std::span<const uint8_t> piece) {
  TESK_ASSERT(k < std::max<size_t>(pieces(), 1) &&
              piece.size() == std::min<uint64_t>(PIECE, total_ - std::min<uint64_t>(total_, uint64_t{k} * PIECE)));
  if (total_ <= PIECE) {
    const Hash h = hash_serial(piece);
    std::memcpy(cvs_.data(), h.data(), CV);
    return;
  }
  serial_subtree_cv(piece.data(), piece.size(), uint64_t{k} * (PIECE / CHUNK), cvs_.data() + k * CV);
}

Hash PieceSet::finalize() const {
  Hash h;
  if (total_ <= PIECE) {
    std::memcpy(h.data(), cvs_.data(), h.size());
    return h;
  }
  return root_of(cvs_);
}

namespace {

// The hash of `prefix` followed by `data`, the prefix shorter than a subtree: only the
// first subtree straddles the two and is copied together; the others are read in place.
Hash hash_joined(std::span<const uint8_t> prefix, std::span<const uint8_t> data) {
  const size_t total = prefix.size() + data.size();
  const size_t chunks_per_leaf = leaf_chunks(total);
  const size_t leaf = chunks_per_leaf * CHUNK;
  if (total < PARALLEL_MIN || total <= leaf || prefix.size() >= leaf) {
    Hasher h;
    h.update(prefix);
    h.update(data);
    return h.finalize();
  }
  const size_t leaves = (total + leaf - 1) / leaf;
  std::vector<uint8_t> first;
  if (!prefix.empty()) {
    first.resize(leaf);
    std::memcpy(first.data(), prefix.data(), prefix.size());
    std::memcpy(first.data() + prefix.size(), data.data(), leaf - prefix.size());
  }
  std::vector<uint8_t> cvs(leaves * CV);
  pool::for_each(leaves, [&](size_t i) {
    size_t begin = i * leaf;
    size_t len = std::min(leaf, total - begin);
    const uint8_t* in = i == 0 && !first.empty() ? first.data() : data.data() + (begin - prefix.size());
    leaf_cv(in, len, static_cast<uint64_t>(i) * chunks_per_leaf, cvs.data() + i * CV);
  });
  return root_of(std::move(cvs));
}

}  // namespace

Hash hash(std::span<const uint8_t> data) { return hash_joined({}, data); }

Hash hash(std::span<const uint8_t> prefix, std::span<const uint8_t> data) { return hash_joined(prefix, data); }

}  // namespace tesk::blake3
