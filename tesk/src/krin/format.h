// The `.krin` lead: the 64-byte header and the index (fanout and sorted entries), how
// they are built and every check a reader makes on them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/cursor.h"
#include "core/pool.h"
#include "core/sat.h"
#include "krin/mod.h"

namespace tesk::krin {

inline constexpr uint64_t HEADER_SIZE = 64;
inline constexpr uint64_t FANOUT_SIZE = 1024;
inline constexpr uint64_t ENTRY_SIZE = 64;
inline constexpr uint64_t PAGE = 4096;
inline constexpr uint64_t MAX_FLOOR = 134221824;        // 128 MiB + one page
inline constexpr uint64_t MAX_INDEX_READ = 201327616;   // 192 MiB + 1 KiB
inline constexpr uint64_t MAX_CATALOG_PACKED = 67108864;
inline constexpr uint64_t MAX_CATALOG = 134217728;
inline constexpr uint32_t FLAG_APPENDABLE = 1;

// Most raw bytes a store may claim against `a` bytes of floor, payloads and index.
inline uint64_t ratio_cap(uint64_t a) { return sat_add(sat_mul(16, a), 268435456); }
inline uint64_t round_up_page(uint64_t v) { return (v + PAGE - 1) / PAGE * PAGE; }
inline uint64_t index_len(uint64_t n) { return FANOUT_SIZE + ENTRY_SIZE * n; }
// Floor of a sealed store of n blobs: header and index rounded up to a page.
inline uint64_t sealed_floor(uint64_t n) { return round_up_page(HEADER_SIZE + index_len(n)); }

struct KrinHead {
  uint64_t content_id = 0;
  uint64_t index_digest = 0;
  uint64_t count = 0;
  uint64_t index_offset = 0;
  uint64_t floor = 0;
  uint64_t stamp = 0;
  uint64_t catalog = 0;  // version 0 only
  uint32_t version = 1;
  uint32_t flags = 0;

  bool appendable() const { return (flags & FLAG_APPENDABLE) != 0; }
  // The byte range of the index: from index_offset (version 1) or 64 (version 0).
  uint64_t index_start() const { return version == 0 ? HEADER_SIZE : index_offset; }
  uint64_t index_end() const {
    return version == 0 ? floor : sat_add(index_offset, index_len(count));
  }

  static KrinHead parse(std::span<const uint8_t> bytes);
  std::array<uint8_t, 64> encode() const;
};

// The stored and raw sizes of an index's entries, each added up saturating.
struct IndexSums {
  uint64_t stored = 0;
  uint64_t raw = 0;
};

// A class only so that forward declarations elsewhere match; all data members are plain.
class KrinIndex {
 public:
  KrinHead head;
  std::array<uint32_t, 256> fanout{};
  std::vector<Entry> entries;

  static KrinIndex parse(std::span<const uint8_t> header, std::span<const uint8_t> index,
                         uint64_t file_size);
  // Every check of `parse` but the two digests, for a lead just built with `head_for`,
  // whose digests come from these very bytes.
  static KrinIndex check_built(std::span<const uint8_t> header, std::span<const uint8_t> index,
                               uint64_t file_size);
  // Fills `out` with the index bytes at `at` from the index's start, or throws; called
  // from several threads at once.
  using ReadIndex = pool::FnRef<void(uint64_t at, std::span<uint8_t> out)>;
  // `parse` of a version-1 index that `read` fills straight into the entry table, piece
  // by piece on the pool, each piece checked while it is in cache: the same checks, in
  // the same order, and the same messages. A read failure passes through.
  static KrinIndex parse_reading(std::span<const uint8_t> header, uint64_t file_size, ReadIndex read);
  // Every check of `parse`, leaving the entries in their stored form in `index`
  // (`entry_at` reads them); returns the header values, and the entries' sums in
  // `sums` when given.
  static KrinHead check(std::span<const uint8_t> header, std::span<const uint8_t> index, uint64_t file_size,
                        IndexSums* sums = nullptr);
  // `check` of a version-1 index that `read` fills into `into`, read and checked piece
  // by piece on the pool as `parse_reading` does it. `into` is resized to hold the
  // index from READ_AT on (the fanout, then the records in their stored form) behind
  // the digest's prefix, so that a buffer kept between checks is reused.
  static constexpr size_t READ_AT = 16;
  static KrinHead check_reading(std::span<const uint8_t> header, uint64_t file_size, ReadIndex read,
                                std::vector<uint8_t>& into, IndexSums* sums = nullptr);
  std::optional<size_t> position(const Key& key) const;
};

// Entry `i` of index entries in their stored form (as `KrinIndex::check` leaves them).
inline Entry entry_at(std::span<const uint8_t> stored, size_t i, uint32_t version) {
  const uint8_t* p = stored.data() + ENTRY_SIZE * i;
  Entry e;
  e.key = Key::from(p);
  e.kind = static_cast<Kind>(load_le<uint16_t>(p + 16));
  e.reserved = load_le<uint16_t>(p + 18);
  e.added = version == 0 ? 0 : load_le<uint32_t>(p + 20);
  e.offset = load_le<uint64_t>(p + 24);
  e.stored = load_le<uint64_t>(p + 32);
  e.raw = load_le<uint64_t>(p + 40);
  std::memcpy(e.descriptor.bytes.data(), p + 48, 16);
  return e;
}

struct ContentItem {
  Key key;
  uint64_t raw = 0;
};

// Digest of the set of (key, raw size) pairs, given in key order.
uint64_t content_id(std::span<const ContentItem> items);
uint64_t content_id(std::span<const Entry> entries);
// Digest of the index bytes (for version 0: the whole region from 64 to the floor).
uint64_t index_digest(uint32_t version, uint64_t count, std::span<const uint8_t> index);

std::vector<uint8_t> encode_index(std::span<const Entry> entries);
KrinHead head_for(std::span<const Entry> entries, std::span<const uint8_t> index, uint32_t flags,
                  uint64_t index_offset, uint64_t floor, uint64_t stamp);
// Header, index and zero padding of a sealed store: exactly `floor` bytes.
std::vector<uint8_t> lead_for(std::span<const Entry> entries);

}  // namespace tesk::krin
