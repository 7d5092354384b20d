/*
 * Walks given folders for level files, collects the blob keys those levels name, and drops from a
 * cache the entries that are neither named nor recent. gc drives this: levels_under lists the
 * files, a pool reads them, classify splits the cache's entries, and the surviving list is
 * committed. Dropped bytes are then reported as unreferenced, and compact is a separate call. The
 * rest checks stores against their keys and formats the result lines.
 */
#include "blobs/blobs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "core/text.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "krin/read.h"

namespace tesk_bake::blobs {

namespace krin = tesk::krin;

namespace {

// The views point into s, so s must outlive the result. Empty parts are kept: "/a//b" gives "",
// "a", "", "b", and an empty string gives one empty part.
std::vector<std::string_view> components(const std::string& s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    out.emplace_back(std::string_view(s).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// "x.tesk": the text after the last dot, that dot not the name's first character.
bool level_name(const stdfs::path& p) {
  const std::string& s = p.native();
  size_t slash = s.rfind('/');
  std::string_view name = std::string_view(s).substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "tesk";
}

// A folder on the way down; `up` is its parent's slot, -1 at a given path.
struct Folder {
  // Device and inode together identify a folder whichever path or link led to it.
  dev_t dev;
  ino_t ino;
  ptrdiff_t up;
};

std::string shown(const stdfs::path& p) { return tesk::text::lossy_utf8(p.string()); }

// stat follows links, so a link to a regular file passes; a failed stat counts as no.
bool regular_file(const stdfs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Comparing part by part keeps a folder's contents together: "a/b" sorts before "a-b/x", since "a"
// is a prefix of "a-b", while comparing whole strings would put '-' ahead of '/'.
bool path_less(const stdfs::path& a, const stdfs::path& b) {
  const auto ca = components(a.native()), cb = components(b.native());
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

// Nothing is deduplicated: a file reached through two given paths is listed twice, and gc counts
// it twice in its levels figure.
std::vector<stdfs::path> levels_under(std::span<const stdfs::path> paths) {
  std::vector<stdfs::path> found;
  std::vector<Folder> folders;
  std::vector<std::pair<stdfs::path, ptrdiff_t>> stack;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) stack.emplace_back(*it, -1);
  while (!stack.empty()) {
    auto [path, up] = std::move(stack.back());
    stack.pop_back();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A link back to this folder or one above it would make the walk endless.
      bool again = false;
      // Just the chain of parents is searched, not every folder seen, so a folder linked from two
      // siblings is walked under both. With a/loop linking to a, the link's stat matches a's slot
      // and it is skipped.
      for (ptrdiff_t f = up; f >= 0 && !again; f = folders[static_cast<size_t>(f)].up) {
        again = folders[static_cast<size_t>(f)].dev == st.st_dev && folders[static_cast<size_t>(f)].ino == st.st_ino;
      }
      if (again) continue;
      DIR* d = ::opendir(path.c_str());
      if (!d) continue;
      // Slots are never removed, because paths still on the stack refer to their parents by index;
      // an index also stays valid when the vector grows.
      folders.push_back({st.st_dev, st.st_ino, up});
      const ptrdiff_t me = static_cast<ptrdiff_t>(folders.size()) - 1;
      while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        stack.emplace_back(path / e->d_name, me);
      }
      ::closedir(d);
      continue;
    }
    // Whatever is not a folder gets here, including a path whose stat failed. A missing "x.tesk"
    // is therefore still listed, and its reader has to deal with it.
    if (level_name(path)) found.push_back(std::move(path));
  }
  // readdir gives names in no set order, so sorting is what makes the result repeatable.
  std::stable_sort(found.begin(), found.end(), path_less);
  return found;
}

// Judges by content, not name: the first eight bytes must be "KRIN" and four zeros. A shorter
// file, or a tesk::Error while opening or reading, gives false.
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

// Works in seconds since ADDED_EPOCH, clamped to 32 bits. At 1000 seconds past it, a window of 300
// gives 700, and a window of 2000 gives 0 instead of wrapping. A clock before the epoch also gives
// 0.
uint32_t threshold(int64_t now_unix, Window recent) {
  const uint64_t now = now_unix > 0 ? static_cast<uint64_t>(now_unix) : 0;
  uint64_t since = now > krin::ADDED_EPOCH ? now - krin::ADDED_EPOCH : 0;
  since = std::min<uint64_t>(since, UINT32_MAX);
  const uint64_t window = std::min<uint64_t>(recent.secs, UINT32_MAX);
  return static_cast<uint32_t>(since > window ? since - window : 0);
}

Classified classify(std::span<const krin::Entry> entries, const KeySet& named, Window recent, int64_t now_unix) {
  const uint32_t t = threshold(now_unix, recent);
  Classified c;
  c.live.reserve(entries.size());
  for (const krin::Entry& e : entries) {
    // Being named wins over age, so this test comes first.
    if (named.count(e.key)) {
      ++c.kept;
      // With a threshold of 700, an entry added at 699 goes and one at 700 stays. An added value
      // of 0 never counts as recent. The zero-window test is needed because an entry stamped in
      // the current second equals the threshold and would otherwise be spared.
      c.live.push_back(e);
    } else if (recent.zero() || e.added == 0 || e.added < t) {
      ++c.dropped;
      c.dropped_bytes = krin::sat_add(c.dropped_bytes, e.stored);
    } else {
      ++c.spared;
      c.live.push_back(e);
    }
  }
  return c;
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
  const std::vector<stdfs::path> levels = levels_under(folders);
  // The levels are read on the pool (most of a collection's time goes to opening
  // them); keys and problem lines are then taken in the walk's order.
  struct Read {
    std::vector<krin::BlobRef> refs;
    std::optional<std::string> problem;
  };
  // Errors are caught inside each task, so one bad level does not hide the others and all problems
  // are reported together. Slot i of the result belongs to levels[i].
  std::vector<Read> read = tesk::pool::map_ordered<Read>(levels.size(), [&](size_t i) {
    Read r;
    try {
      const tesk::file::LevelFile lf = tesk::file::LevelFile::read(levels[i].native());
      r.refs = tesk::file::blob_refs(lf);
    } catch (const tesk::Error& e) {
      r.problem = fmt::format("{}: {}", shown(levels[i]), e.message());
    }
    return r;
  });
  KeySet named;
  std::vector<std::string> problems;
  for (Read& r : read) {
    if (r.problem) problems.push_back(std::move(*r.problem));
    for (const krin::BlobRef& ref : r.refs) named.insert(ref.key);
  }
  // One unreadable level stops the run, before the cache is even opened, since its keys would look
  // unused.
  if (!problems.empty()) {
    std::string joined;
    for (const std::string& p : problems) joined += (joined.empty() ? "" : "\n  ") + p;
    tesk::fail("{} levels could not be read, so which images are in use is not known and nothing was dropped:\n  {}",
               problems.size(), joined);
  }
  std::unique_ptr<krin::Cache> c = krin::Cache::open(cache);
  GcReport r;
  r.levels = levels.size();
  // Counts distinct keys named by levels, whether or not the cache holds them, so it can exceed
  // kept.
  r.images = named.size();
  auto fill = [&](const Classified& k) {
    r.kept = k.kept;
    r.spared = k.spared;
    r.dropped = k.dropped;
    r.dropped_bytes = k.dropped_bytes;
  };
  if (dry_run) {
    fill(classify(c->entries(), named, recent, now_unix));
    // Nothing has been committed here, so the bytes that would go are added to those already dead.
    r.unreferenced_bytes = krin::sat_add(c->stats().dead, r.dropped_bytes);
    return r;
  }
  {
    // Entries are read after this commit, and w lives until the new list has been committed. The
    // block ends it before the final stats are read.
    krin::CacheWriter w = c->writer();
    w.commit();
    Classified k = classify(c->entries(), named, recent, now_unix);
    fill(k);
    // With nothing to drop, the entry list is left as it is. Otherwise the cache's mutex is held
    // exclusively while the list is replaced.
    if (k.dropped > 0) {
      std::unique_lock g(c->mutex());
      tesk::with_context(fmt::format("commit {}", c->path().string()),
                         [&] { krin::commit_entries(c->state(), std::move(k.live)); });
    }
  }
  r.unreferenced_bytes = c->stats().dead;
  return r;
}

// Multiplying by 2^-20 makes an MB 1048576 bytes: 1572864 prints as "1.5", and 50000 as "0.0".
std::string mb1(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) * 0x1p-20); }

std::string gc_line(const stdfs::path& cache, const GcReport& r, bool dry_run) {
  return fmt::format("{}: {} levels name {} images; {} kept, {} spared as recent, {} {} ({} MB); {} MB unreferenced",
                     shown(cache), r.levels, r.images, r.kept, r.spared, r.dropped, dry_run ? "would go" : "dropped",
                     mb1(r.dropped_bytes), mb1(r.unreferenced_bytes));
}

// A store's line comes after its check returns, so an exception ends the run with the earlier
// stores already reported.
void verify(std::span<const stdfs::path> paths, const std::function<void(std::string_view)>& line) {
  for (const stdfs::path& p : paths) {
    const krin::Krin store = krin::Krin::open(p);
    store.verify();
    line(fmt::format("{}: {} blobs match their keys", shown(p), store.index().entries.size()));
  }
}

void verify(std::span<const stdfs::path> paths) {
  verify(paths, [](std::string_view l) {
    // Written by length because a string_view need not end in a null; the flush shows each line
    // before the next store is checked.
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
}

// Reads no levels, so it makes no decision about which images are in use; that is gc's part.
krin::Compaction compact(const stdfs::path& cache) {
  if (!regular_file(cache)) tesk::fail("{} is not there", shown(cache));
  std::unique_ptr<krin::Cache> c = krin::Cache::open(cache);
  return c->compact();
}

std::string compact_line(const stdfs::path& cache, const krin::Compaction& r) {
  return fmt::format("{}: {} blobs, {} MB down to {} MB", shown(cache), r.blobs, mb1(r.before), mb1(r.after));
}

}  // namespace tesk_bake::blobs
