#include "tools/blobs/blobs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/cursor.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "core/text.h"
#include "file/level_file.h"
#include "krin/read.h"
#include "level/blobs.h"

namespace tesk_bake::blobs {

namespace krin = tesk::krin;

namespace {

// "x.tesk": the text after the last dot, that dot not the name's first character.
bool level_name(const std::string& s) {
  size_t slash = s.rfind('/');
  std::string_view name = std::string_view(s).substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "tesk";
}

// A folder on the way down; `up` is its parent's slot, -1 at a given path.
struct Folder {
  dev_t dev;
  ino_t ino;
  ptrdiff_t up;
};

std::string shown(const stdfs::path& p) { return tesk::text::lossy_utf8(p.string()); }

bool regular_file(const stdfs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace {

bool path_less_text(std::string_view x, std::string_view y) {
  // Component by component without splitting: at the first differing byte, a "/" (the
  // end of a component) sorts before any other byte, and so does a path's end.
  // Paths under one folder share a long lead, so the first difference is looked for
  // eight bytes at a time.
  const size_t n = std::min(x.size(), y.size());
  size_t i = 0;
  for (uint64_t a, b; i + 8 <= n; i += 8) {
    std::memcpy(&a, x.data() + i, 8);
    std::memcpy(&b, y.data() + i, 8);
    if (a != b) {
      static_assert(std::endian::native == std::endian::little);
      i += static_cast<size_t>(std::countr_zero(a ^ b)) / 8;  // the lowest address first
      break;
    }
  }
  while (i < n && x[i] == y[i]) ++i;
  if (i == y.size()) return false;
  if (i == x.size()) return true;
  if (x[i] == '/') return true;
  if (y[i] == '/') return false;
  return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
}

}  // namespace

bool path_less(const stdfs::path& a, const stdfs::path& b) { return path_less_text(a.native(), b.native()); }

namespace {

// The walk of `levels_under`, on path texts: building a path splits it into its
// components, which for a large library costs more than the walk itself. With
// `unlisted`, a given path that is not there and a folder that cannot be listed end the
// walk with "cannot list {}: {}" there: a collection must not take a folder it could
// not read for one that names no blobs.
std::vector<std::string> level_texts(std::span<const stdfs::path> paths, std::optional<std::string>* unlisted = nullptr) {
  std::vector<std::string> found;
  std::vector<Folder> folders;
  // A listed entry that the listing already shows to be a regular file (not a link)
  // cannot be a folder, so its metadata is not read again.
  struct Next {
    std::string path;
    ptrdiff_t up;
    bool file;
  };
  std::vector<Next> stack;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) stack.push_back({it->native(), -1, false});
  auto refuse = [&](const std::string& path, int err) {
    *unlisted = fmt::format("cannot list {}: {}", tesk::text::lossy_utf8(path), std::strerror(err));
    return std::vector<std::string>{};
  };
  while (!stack.empty()) {
    auto [path, up, file] = std::move(stack.back());
    stack.pop_back();
    struct stat st;
    const bool there = !file && ::stat(path.c_str(), &st) == 0;
    if (unlisted && !file && !there && up < 0) return refuse(path, errno);
    if (there && S_ISDIR(st.st_mode)) {
      // A link back to this folder or one above it would make the walk endless.
      bool again = false;
      for (ptrdiff_t f = up; f >= 0 && !again; f = folders[static_cast<size_t>(f)].up) {
        again = folders[static_cast<size_t>(f)].dev == st.st_dev && folders[static_cast<size_t>(f)].ino == st.st_ino;
      }
      if (again) continue;
      DIR* d = ::opendir(path.c_str());
      if (!d) {
        if (unlisted) return refuse(path, errno);
        continue;
      }
      folders.push_back({st.st_dev, st.st_ino, up});
      const ptrdiff_t me = static_cast<ptrdiff_t>(folders.size()) - 1;
      // As `path / name`: a separator unless the path is empty or already ends in one.
      const bool sep = !path.empty() && path.back() != '/';
      for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child;
        child.reserve(path.size() + 1 + std::strlen(e->d_name));
        child.append(path);
        if (sep) child.push_back('/');
        child.append(e->d_name);
        stack.push_back({std::move(child), me, e->d_type == DT_REG});
      }
      const int err = errno;
      ::closedir(d);
      if (unlisted && err != 0) return refuse(path, err);
      continue;
    }
    if (level_name(path)) found.push_back(std::move(path));
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return path_less_text(a, b);
  });
  return found;
}

// `level_texts` as a collection takes it, on the pool: each given path is walked by a
// task of its own (a walk only looks up its own ancestors for links back), and the
// sorted lists are merged in the order of the paths, which keeps equal paths as the
// one walk would. The same list: ties are the same text.
// The first of the paths that could not be listed, in their order, ends it in
// `unlisted`.
std::vector<std::string> gc_level_texts(std::span<const stdfs::path> paths, std::optional<std::string>& unlisted) {
  if (paths.size() < 2) return level_texts(paths, &unlisted);
  std::vector<std::optional<std::string>> refused(paths.size());
  std::vector<std::vector<std::string>> each = tesk::pool::map_ordered<std::vector<std::string>>(
      paths.size(), [&](size_t i) { return level_texts(paths.subspan(i, 1), &refused[i]); });
  for (auto& r : refused) {
    if (r) {
      unlisted = std::move(r);
      return {};
    }
  }
  std::vector<std::string> out;
  size_t total = 0;
  for (const auto& e : each) total += e.size();
  out.reserve(total);
  for (auto& e : each) {
    const auto middle = static_cast<std::ptrdiff_t>(out.size());
    out.insert(out.end(), std::make_move_iterator(e.begin()), std::make_move_iterator(e.end()));
    std::inplace_merge(out.begin(), out.begin() + middle, out.end(),
                       [](const std::string& a, const std::string& b) { return path_less_text(a, b); });
  }
  return out;
}

}  // namespace

std::vector<stdfs::path> levels_under(std::span<const stdfs::path> paths) {
  std::vector<std::string> texts = level_texts(paths);
  std::vector<stdfs::path> out;
  out.reserve(texts.size());
  for (std::string& t : texts) out.emplace_back(std::move(t));
  return out;
}

bool is_krin(const stdfs::path& path) {
  try {
    tesk::fs::File f(tesk::fs::open_regular_fd(path.native()));
    std::array<uint8_t, 8> head{};
    if (f.read_at(0, head) != head.size()) return false;
    static constexpr std::array<uint8_t, 8> LEAD = {'K', 'R', 'I', 'N', 0, 0, 0, 0};
    return head == LEAD;
  } catch (const tesk::Error&) {
    return false;
  }
}

size_t KeySet::mixed_slot(const Slot& s) const {
  // Keys come from level files, so once they crowd they are mixed with a seed of this
  // process rather than trusted to be spread: a file of keys made to collide stays
  // linear.
  static const uint64_t seed = [] {
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return x ^ reinterpret_cast<uintptr_t>(&x);
  }();
  uint64_t h = (s.lo ^ seed) * 0x9e3779b97f4a7c15ull;
  h ^= (s.hi + (h >> 29)) * 0xbf58476d1ce4e5b9ull;
  h ^= h >> 31;
  return static_cast<size_t>(h) & (slots_ - 1);
}

void KeySet::place(const Slot& k) {
  const size_t mask = slots_ - 1;
  size_t i = slot_of(k);
  while (!table_[i].empty()) i = (i + 1) & mask;
  table_[i] = k;
}

void KeySet::grow(size_t slots) {
  std::unique_ptr<Slot[]> old = std::move(table_);
  const size_t old_slots = slots_;
  table_.reset(new Slot[slots]);
  std::memset(table_.get(), 0, sizeof(Slot) * slots);
  slots_ = slots;
  slot_bits_ = static_cast<unsigned>(std::bit_width(slots) - 1);
  for (size_t i = 0; i < old_slots; ++i) {
    if (!old[i].empty()) place(old[i]);
  }
}

namespace {

size_t slots_for(size_t n) {
  size_t slots = 16;
  while (slots / 2 < n) slots *= 2;
  return slots;
}

}  // namespace

void KeySet::reserve(size_t n) {
  const size_t slots = slots_for(n);
  if (slots > slots_) grow(slots);
}

bool KeySet::insert(const krin::Key& key) {
  const Slot k = slot(key);
  if (k.empty()) {
    if (zero_) return false;
    zero_ = true;
    ++size_;
    return true;
  }
  if (2 * (size_ + 1) > slots_) grow(std::max<size_t>(16, 2 * slots_));
  const size_t mask = slots_ - 1;
  size_t steps = 0;
  for (size_t i = slot_of(k);; i = (i + 1) & mask, ++steps) {
    if (table_[i] == k) return false;
    if (table_[i].empty()) {
      if (steps > MAX_PROBE && !mixed_) {
        mixed_ = true;
        grow(slots_);
        place(k);
      } else {
        table_[i] = k;
      }
      ++size_;
      return true;
    }
  }
}

void KeySet::insert_all(std::span<const krin::Key> keys) {
  constexpr size_t GRAIN = 8192;
  const size_t want = slots_for(size_ + keys.size());
  if (size_ != 0 || want <= slots_ || keys.size() < GRAIN) {
    reserve(size_ + keys.size());
    for (const krin::Key& k : keys) insert(k);
    return;
  }
  // A fresh table: each range task clears its own slots before filling them.
  table_.reset(new Slot[want]);
  slots_ = want;
  slot_bits_ = static_cast<unsigned>(std::bit_width(want) - 1);
  // The table is cut into ranges of slots, one task each. The keys are taken in chunks
  // of GRAIN: each chunk finds its keys' home slots and lists its keys by range, in
  // their order, so that a range task visits only its own keys.
  const size_t ranges = std::clamp<size_t>(keys.size() / GRAIN, 1, 64);
  const size_t width = (slots_ + ranges - 1) / ranges;
  const size_t chunks = (keys.size() + GRAIN - 1) / GRAIN;
  struct Chunk {
    std::vector<uint32_t> index;  // of the chunk's keys, by range then in order
    std::vector<uint32_t> home;   // each listed key's home slot
    std::vector<uint32_t> start;  // where each range's keys begin in `index`
  };
  std::vector<Chunk> chunk(chunks);
  std::atomic<bool> zero{false};
  tesk::pool::for_each(chunks, [&](size_t c) {
    const size_t begin = c * GRAIN, end = std::min(keys.size(), begin + GRAIN);
    Chunk& ch = chunk[c];
    std::vector<uint32_t> home(end - begin), count(ranges + 1, 0);
    bool z = false;
    for (size_t i = begin; i < end; ++i) {
      const Slot k = slot(keys[i]);
      z = z || k.empty();
      home[i - begin] = static_cast<uint32_t>(slot_of(k));
      ++count[home[i - begin] / width + 1];
    }
    for (size_t r = 0; r < ranges; ++r) count[r + 1] += count[r];
    ch.start = count;
    ch.index.resize(end - begin);
    ch.home.resize(end - begin);
    for (size_t i = begin; i < end; ++i) {
      const uint32_t h = home[i - begin];
      const uint32_t at = count[h / width]++;
      ch.index[at] = static_cast<uint32_t>(i);
      ch.home[at] = h;
    }
    if (z) zero.store(true);
  });
  // A probe that would run past its range's end is left for a plain insert after the
  // tasks: a range holds no slot another task writes, so none is written twice.
  std::vector<std::vector<size_t>> left(ranges);
  std::vector<size_t> added(ranges, 0);
  std::atomic<bool> crowded{false};
  tesk::pool::for_each(ranges, [&](size_t r) {
    const size_t lo = std::min(slots_, r * width), hi = std::min(slots_, lo + width);
    Slot* const table = table_.get();
    std::memset(table + lo, 0, sizeof(Slot) * (hi - lo));
    size_t mine = 0;
    for (const Chunk& ch : chunk) {
      for (uint32_t at = ch.start[r]; at < ch.start[r + 1]; ++at) {
        const size_t i = ch.index[at], h = ch.home[at];
        const Slot k = slot(keys[i]);
        if (k.empty()) continue;
        size_t j = h;
        while (j < hi && !table[j].empty() && !(table[j] == k)) ++j;
        if (j - h > MAX_PROBE && !mixed_) {
          crowded.store(true);
          return;
        }
        if (j == hi) {
          left[r].push_back(i);
        } else if (table[j].empty()) {
          table[j] = k;
          ++mine;
        }
      }
    }
    added[r] = mine;  // one write per task: neighbouring counters share a cache line
  });
  if (crowded.load()) {
    // Keys made to crowd: start again with mixed slots.
    mixed_ = true;
    table_.reset();
    slots_ = 0;
    slot_bits_ = 0;
    insert_all(keys);
    return;
  }
  for (size_t r = 0; r < ranges; ++r) size_ += added[r];
  if (zero.load()) insert(krin::Key{});
  for (const std::vector<size_t>& l : left) {
    for (size_t i : l) insert(keys[i]);
  }
}

uint32_t threshold(int64_t now_unix, Window recent) {
  const uint64_t now = now_unix > 0 ? static_cast<uint64_t>(now_unix) : 0;
  uint64_t since = now > krin::ADDED_EPOCH ? now - krin::ADDED_EPOCH : 0;
  since = std::min<uint64_t>(since, UINT32_MAX);
  const uint64_t window = std::min<uint64_t>(recent.secs, UINT32_MAX);
  return static_cast<uint32_t>(since > window ? since - window : 0);
}

namespace {

// The classification of `n` entries, `at(i)` giving entry i (at least its key, time
// added and stored size); the kept and spared entries are collected only when `Live`
// (a dry run needs the counts alone).
template <bool Live, typename At, typename Ahead>
Classified tally(size_t n, At&& at, Ahead&& ahead, const KeySet& named, Window recent, int64_t now_unix) {
  const uint32_t t = threshold(now_unix, recent);
  const bool zero = recent.zero();
  // Ranges of the index are classified on the pool and joined in index order.
  constexpr size_t GRAIN = 16384;
  const size_t parts = (n + GRAIN - 1) / GRAIN;
  std::vector<Classified> part(parts);
  tesk::pool::for_each(parts, [&](size_t p) {
    // Counted here and stored once: neighbouring parts share cache lines.
    Classified c;
    const size_t first = p * GRAIN, last = std::min(n, first + GRAIN);
    if constexpr (Live) c.live.reserve(last - first);
    // The entries and their keys' slots are fetched ahead: the walk is bound by memory.
    constexpr size_t RECORDS_AHEAD = 48, SLOTS_AHEAD = 16;
    for (size_t i = first; i < last; ++i) {
      if (i + RECORDS_AHEAD < last) ahead(i + RECORDS_AHEAD);
      if (i + SLOTS_AHEAD < last) named.prefetch(at(i + SLOTS_AHEAD).key);
      const auto e = at(i);
      if (named.count(e.key)) {
        ++c.kept;
        if constexpr (Live) c.live.push_back(e);
      } else if (zero || e.added == 0 || e.added < t) {
        ++c.dropped;
        c.dropped_bytes = tesk::sat_add(c.dropped_bytes, e.stored);
      } else {
        ++c.spared;
        if constexpr (Live) c.live.push_back(e);
      }
    }
    part[p] = std::move(c);
  });
  Classified c;
  size_t kept_live = 0;
  for (const Classified& p : part) kept_live += p.live.size();
  c.live.reserve(kept_live);
  for (Classified& p : part) {
    c.kept += p.kept;
    c.spared += p.spared;
    c.dropped += p.dropped;
    c.dropped_bytes = tesk::sat_add(c.dropped_bytes, p.dropped_bytes);
    c.live.insert(c.live.end(), p.live.begin(), p.live.end());
  }
  return c;
}

// What the classification reads of an index entry in its stored form.
struct Brief {
  krin::Key key;
  uint32_t added;
  uint64_t stored;
};

}  // namespace

Classified classify(std::span<const krin::Entry> entries, const KeySet& named, Window recent, int64_t now_unix) {
  return tally<true>(
      entries.size(), [&](size_t i) -> const krin::Entry& { return entries[i]; },
      [&](size_t i) { __builtin_prefetch(&entries[i]); }, named, recent, now_unix);
}

int64_t wall_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<int64_t>(s) : 0;
}

GcReport gc(const stdfs::path& cache, std::span<const stdfs::path> folders, Window recent, bool dry_run) {
  return gc(cache, folders, recent, dry_run, wall_now());
}

GcReport gc(const stdfs::path& cache, std::span<const stdfs::path> folders, Window recent, bool dry_run,
            int64_t now_unix) {
  if (!regular_file(cache)) tesk::fail("{} is not there", shown(cache));
  // The levels are found and read on the pool (most of a collection's time goes to
  // opening them); keys and problem lines are then taken in the walk's order.
  std::vector<std::string> levels;
  struct Read {
    std::vector<krin::BlobRef> refs;
    std::optional<std::string> problem;
  };
  // The cache is loaded while the levels are found and read, its index checks taking
  // about as long as the reads. Loading changes nothing on disk, and the cache is used
  // (or its failure reported) only once every level has been read. A dry run reads the
  // index in its stored form, building no entries.
  KeySet named;
  std::vector<std::string> problems;
  std::unique_ptr<krin::Cache> c;
  std::optional<krin::CacheView> view;
  std::exception_ptr open_error;
  std::optional<std::string> unlisted;
  tesk::pool::join(
      [&] {
        levels = gc_level_texts(folders, unlisted);
        if (unlisted) return;
        std::vector<Read> read = tesk::pool::map_ordered<Read>(levels.size(), [&](size_t i) {
          Read r;
          thread_local tesk::file::RefsScratch scratch;
          try {
            r.refs = tesk::file::blob_refs_of(levels[i], scratch);
          } catch (const tesk::Error& e) {
            r.problem = fmt::format("{}: {}", tesk::text::lossy_utf8(levels[i]), e.message());
          }
          return r;
        });
        size_t refs = 0;
        for (const Read& r : read) refs += r.refs.size();
        std::vector<size_t> first(read.size() + 1, 0);
        for (size_t i = 0; i < read.size(); ++i) {
          if (read[i].problem) problems.push_back(std::move(*read[i].problem));
          first[i + 1] = first[i] + read[i].refs.size();
        }
        if (!problems.empty()) return;
        std::vector<krin::Key> keys(refs);
        tesk::pool::for_each(read.size(), [&](size_t i) {
          for (size_t k = 0; k < read[i].refs.size(); ++k) keys[first[i] + k] = read[i].refs[k].key;
        });
        named.insert_all(keys);
      },
      [&] {
        try {
          if (dry_run) {
            view.emplace(krin::CacheView::open(cache));
          } else {
            c = krin::Cache::open_existing(cache);
          }
        } catch (...) {
          open_error = std::current_exception();
        }
      });
  if (unlisted) tesk::fail_text(std::move(*unlisted));
  if (!problems.empty()) {
    std::string joined;
    for (const std::string& p : problems) joined += (joined.empty() ? "" : "\n  ") + p;
    tesk::fail("{} levels could not be read, so which images are in use is not known and nothing was dropped:\n  {}",
               problems.size(), joined);
  }
  if (open_error) std::rethrow_exception(open_error);
  GcReport r;
  r.levels = levels.size();
  r.images = named.size();
  auto fill = [&](const Classified& k) {
    r.kept = k.kept;
    r.spared = k.spared;
    r.dropped = k.dropped;
    r.dropped_bytes = k.dropped_bytes;
  };
  if (dry_run) {
    const std::span<const uint8_t> stored = view->stored();
    const uint32_t version = view->head().version;
    fill(tally<false>(
        stored.size() / krin::ENTRY_SIZE,
        [&](size_t i) {
          const uint8_t* p = stored.data() + krin::ENTRY_SIZE * i;
          return Brief{krin::Key::from(p), version == 0 ? 0 : tesk::load_le<uint32_t>(p + 20),
                       tesk::load_le<uint64_t>(p + 32)};
        },
        [&](size_t i) { __builtin_prefetch(stored.data() + krin::ENTRY_SIZE * i); },
        named, recent, now_unix));
    r.unreferenced_bytes = tesk::sat_add(view->stats(cache).dead, r.dropped_bytes);
    return r;
  }
  {
    krin::CacheWriter w = c->writer();
    w.commit();
    Classified k;
    {
      std::shared_lock g(c->mutex());
      k = classify(c->state().entries, named, recent, now_unix);
    }
    fill(k);
    if (k.dropped > 0) {
      std::unique_lock g(c->mutex());
      tesk::with_context(fmt::format("commit {}", c->path().string()),
                         [&] { krin::commit_entries(c->state(), std::move(k.live)); });
    }
  }
  r.unreferenced_bytes = c->stats().dead;
  return r;
}

std::string mb1(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) * 0x1p-20); }

std::string gc_line(const stdfs::path& cache, const GcReport& r, bool dry_run) {
  return fmt::format("{}: {} levels name {} images; {} kept, {} spared as recent, {} {} ({} MB); {} MB unreferenced",
                     shown(cache), r.levels, r.images, r.kept, r.spared, r.dropped, dry_run ? "would go" : "dropped",
                     mb1(r.dropped_bytes), mb1(r.unreferenced_bytes));
}

void verify(std::span<const stdfs::path> paths, const std::function<void(std::string_view)>& line) {
  for (const stdfs::path& p : paths) {
    const krin::Krin store = krin::Krin::open(p);
    store.verify();
    line(fmt::format("{}: {} blobs match their keys", shown(p), store.index().entries.size()));
  }
}

void verify(std::span<const stdfs::path> paths) {
  verify(paths, [](std::string_view l) {
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
}

krin::Compaction compact(const stdfs::path& cache) {
  if (!regular_file(cache)) tesk::fail("{} is not there", shown(cache));
  std::unique_ptr<krin::Cache> c = krin::Cache::open(cache);
  return c->compact();
}

std::string compact_line(const stdfs::path& cache, const krin::Compaction& r) {
  return fmt::format("{}: {} blobs, {} MB down to {} MB", shown(cache), r.blobs, mb1(r.before), mb1(r.after));
}

}  // namespace tesk_bake::blobs
