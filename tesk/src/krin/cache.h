// Appendable blob caches: a `.krin` file whose index lives in one of two slots below
// the payload floor (or past the payloads once it outgrows a slot), so blobs can be
// added and the index replaced in place. Writers hold an exclusive lock on a lock file
// beside the cache; readers need no lock, since a commit keeps a complete index named
// by the header at every moment.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core/fs.h"
#include "krin/format.h"
#include "krin/mod.h"

namespace tesk::krin {

inline constexpr uint64_t CACHE_CAPACITY = 16384;

// Payload floor for two index slots of `capacity` entries each.
inline uint64_t cache_floor(uint64_t capacity) { return (128 * capacity + 2112) / PAGE * PAGE + PAGE; }

struct State {
  std::vector<Entry> entries;
  std::shared_ptr<fs::File> file;
  KrinHead head;
  std::map<Key, Entry> pending;
  uint64_t end = 0;
  // Set when a failed commit left a header that matches neither the old nor the new
  // index: the state no longer knows the file and refuses further changes.
  bool broken = false;

  // Raw and stored totals behind `CacheWriter::add`'s ratio check, so that an add does
  // not walk every entry: of `entries` as of the index with digest `of_index` and
  // `of_count` entries, and of the first `of_pending` pending entries as `add` made them.
  // A mismatch (the index replaced, pending entries dropped or put in by other means)
  // makes them be summed afresh.
  struct Totals {
    uint64_t raw = 0;
    uint64_t stored = 0;
  };
  Totals committed_totals, pending_totals;
  uint64_t of_index = 0;
  size_t of_count = SIZE_MAX, of_pending = SIZE_MAX;
};

struct Stats {
  uint64_t blobs = 0;
  uint64_t stored = 0;
  uint64_t raw = 0;
  uint64_t file_bytes = 0;
  uint64_t dead = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};

struct Compaction {
  uint64_t blobs = 0;
  uint64_t before = 0;
  uint64_t after = 0;
};

class CacheWriter;

class Cache {
 public:
  // Creates the folder and an empty cache when the file is absent.
  static std::unique_ptr<Cache> open(const std::filesystem::path& path);
  // The same for a cache that is there; a missing file fails as `load` does, and
  // nothing is created.
  static std::unique_ptr<Cache> open_existing(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  Stats stats() const;
  std::vector<Entry> entries() const;
  // Takes the lock file (waiting for it) and catches up with the file.
  CacheWriter writer();
  // Reloads when the file on disk changed; true when it did.
  bool refresh();
  // Rewrites the file with the live blobs only, under the lock file. Temporary files an
  // interrupted compaction or creation of this cache left beside it (its name, then
  // ".<pid>.<n>.tmp", not newer than the live file) are removed on the way.
  Compaction compact();

  // The state and its lock, for callers that replace the index with `commit_entries`.
  std::shared_mutex& mutex() const { return mutex_; }
  State& state() { return state_; }

 private:
  explicit Cache(std::filesystem::path path, State state) : path_(std::move(path)), state_(std::move(state)) {}
  friend class CacheWriter;

  std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  State state_;
};

class CacheWriter {
 public:
  CacheWriter(CacheWriter&& o) noexcept : cache_(o.cache_), lock_(std::move(o.lock_)) { o.cache_ = nullptr; }
  CacheWriter& operator=(CacheWriter&&) = delete;
  // Commits what is pending; a failure is swallowed and the pending entries dropped.
  ~CacheWriter();

  // Appends a stored payload at the end of the file as a pending entry. Returns false,
  // writing nothing, when the key is already committed or pending.
  bool add(const Key& key, const Descriptor& descriptor, Kind kind, uint64_t raw, std::span<const uint8_t> stored);
  void commit();

 private:
  friend class Cache;
  CacheWriter(Cache& cache, fs::File lock) : cache_(&cache), lock_(std::move(lock)) {}
  Cache* cache_;
  fs::File lock_;
};

// The committed index of a cache, read and checked as `Cache::open` reads it but left in
// its stored form: for a look that changes nothing, without building its entries.
class CacheView {
 public:
  // As `Cache::open_existing`, tried as often: nothing is created.
  static CacheView open(const std::filesystem::path& path);
  CacheView(CacheView&&) noexcept;
  ~CacheView();

  const KrinHead& head() const;
  // The entries in key order, ENTRY_SIZE bytes each in their stored form.
  std::span<const uint8_t> stored() const;
  // As `Cache::stats` of a cache opened at the same moment; `path` names it in errors.
  Stats stats(const std::filesystem::path& path) const;

 private:
  struct Held;
  explicit CacheView(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Writes `entries` (strictly ascending keys) as the cache's new index and installs it.
// The caller holds a writer and the state's exclusive lock.
void commit_entries(State& state, std::vector<Entry> entries);

// Building blocks, exposed for tests and tools.
std::filesystem::path lock_path(const std::filesystem::path& path);
fs::File take_lock(const std::filesystem::path& path);
void create_empty(const std::filesystem::path& path, uint64_t capacity);
State load(const std::filesystem::path& path);
uint64_t new_stamp(const std::filesystem::path& path);

}  // namespace tesk::krin
