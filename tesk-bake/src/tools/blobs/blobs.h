// Blob-store upkeep: finding levels, telling stores by their first bytes, dropping the
// cached blobs no level names, re-checking stores against their keys and rewriting a
// cache without its dead space.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "krin/cache.h"
#include "krin/mod.h"

namespace tesk_bake::blobs {

namespace stdfs = std::filesystem;

// Every level file under the paths (folders walked, links followed, a folder never
// entered again below itself), in path order; duplicates stay. Never fails.
std::vector<stdfs::path> levels_under(std::span<const stdfs::path> paths);
// Path order: component by component, each compared byte for byte.
bool path_less(const stdfs::path& a, const stdfs::path& b);
// Whether the file begins with a store's eight lead bytes. Never fails or blocks.
bool is_krin(const stdfs::path& path);

struct Window {
  uint64_t secs = 0;
  uint32_t nanos = 0;
  bool zero() const { return secs == 0 && nanos == 0; }
};

struct GcReport {
  uint64_t levels = 0;
  uint64_t images = 0;
  uint64_t kept = 0;
  uint64_t spared = 0;
  uint64_t dropped = 0;
  uint64_t dropped_bytes = 0;
  uint64_t unreferenced_bytes = 0;
  bool operator==(const GcReport&) const = default;
};

// The keys levels name: an open-addressing table with linear probing, a few times
// faster than a node-based set for the ~100,000 keys of a large library. Keys are
// digests, so a key's slot is first taken from its leading bits: a walk over a store's
// index, which is in key order, then visits the table in order too. Should a probe grow
// long (keys made to crowd together), the table switches for good to slots from a mix
// of the whole key with a seed of this process.
class KeySet {
 public:
  void reserve(size_t n);
  // True when the key was not there yet.
  bool insert(const tesk::krin::Key& key);
  // Inserts every key, on the pool: the table is cut into ranges of slots, each filled
  // by one task with the keys whose probe starts there.
  void insert_all(std::span<const tesk::krin::Key> keys);
  // Inline: a collection asks once per cache entry.
  size_t count(const tesk::krin::Key& key) const {
    const Slot k = slot(key);
    if (k.empty()) return zero_ ? 1 : 0;
    if (slots_ == 0) return 0;
    const size_t mask = slots_ - 1;
    for (size_t i = slot_of(k);; i = (i + 1) & mask) {
      if (table_[i] == k) return 1;
      if (table_[i].empty()) return 0;
    }
  }
  // Starts fetching the slot where a lookup of the key begins.
  void prefetch(const tesk::krin::Key& key) const {
    if (slots_ != 0) __builtin_prefetch(&table_[slot_of(slot(key))]);
  }
  size_t size() const { return size_; }

 private:
  // A key's 16 bytes as two words; all zero marks an empty slot. Trivial, so a table is
  // allocated without a fill and each range of it is first written by the task that
  // fills it.
  struct Slot {
    uint64_t lo, hi;
    bool empty() const { return (lo | hi) == 0; }
    bool operator==(const Slot&) const = default;
  };
  static Slot slot(const tesk::krin::Key& key) {
    Slot s;
    std::memcpy(&s.lo, key.bytes.data(), 8);
    std::memcpy(&s.hi, key.bytes.data() + 8, 8);
    return s;
  }
  size_t slot_of(const Slot& s) const {
    // The leading bits: the key's first bytes, most significant first.
    if (!mixed_) return slot_bits_ == 0 ? 0 : static_cast<size_t>(__builtin_bswap64(s.lo) >> (64 - slot_bits_));
    return mixed_slot(s);
  }
  size_t mixed_slot(const Slot& s) const;
  void grow(size_t slots);
  // Puts a key known to be absent, with no limit on its probe.
  void place(const Slot& k);
  // A probe longer than this switches the table to mixed slots.
  static constexpr size_t MAX_PROBE = 64;

  std::unique_ptr<Slot[]> table_;
  size_t slots_ = 0;  // a power of two, or 0
  unsigned slot_bits_ = 0;
  bool mixed_ = false;
  // The all-zero key itself is kept aside.
  bool zero_ = false;
  size_t size_ = 0;
};

// Entries added before this (seconds since 2020-01-01) are old, given the wall clock
// in seconds since 1970.
uint32_t threshold(int64_t now_unix, Window recent);

struct Classified {
  std::vector<tesk::krin::Entry> live;  // kept and spared, in index order
  uint64_t kept = 0;
  uint64_t spared = 0;
  uint64_t dropped = 0;
  uint64_t dropped_bytes = 0;
};
Classified classify(std::span<const tesk::krin::Entry> entries, const KeySet& named, Window recent, int64_t now_unix);

// Seconds since 1970 on the wall clock, 0 before it.
int64_t wall_now();

// Drops the cache's blobs that no level under `folders` names and that are older than
// `recent`. Refuses before anything is dropped: a cache that is not there ("{} is not
// there"), a folder given that is not there or a folder under them that cannot be listed
// ("cannot list {}: {}", the first met), and levels that cannot be read (one line each).
GcReport gc(const stdfs::path& cache, std::span<const stdfs::path> folders, Window recent, bool dry_run);
// The same at a given clock reading.
GcReport gc(const stdfs::path& cache, std::span<const stdfs::path> folders, Window recent, bool dry_run,
            int64_t now_unix);
std::string gc_line(const stdfs::path& cache, const GcReport& report, bool dry_run);

// Checks every blob of each store in turn; `line` gets one line per store that passed
// (without its line break). The plain form prints them on standard output.
void verify(std::span<const stdfs::path> paths, const std::function<void(std::string_view)>& line);
void verify(std::span<const stdfs::path> paths);

tesk::krin::Compaction compact(const stdfs::path& cache);
std::string compact_line(const stdfs::path& cache, const tesk::krin::Compaction& result);

// Bytes in MB of 2^20 with one decimal.
std::string mb1(uint64_t bytes);

}  // namespace tesk_bake::blobs
