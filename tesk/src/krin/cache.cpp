#include "krin/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "krin/sysio.h"

namespace tesk::krin {

namespace {

uint64_t file_size(const fs::File& f, const std::filesystem::path& path) {
  return with_context(fmt::format("stat {}", path.string()), [&] { return f.size(); });
}

bool exists_following_links(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

uint32_t added_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (secs <= static_cast<int64_t>(ADDED_EPOCH)) return 0;
  uint64_t d = static_cast<uint64_t>(secs) - ADDED_EPOCH;
  return d > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d);
}

const State::Totals& committed_totals(State& st) {
  if (st.of_count != st.entries.size() || st.of_index != st.head.index_digest) {
    st.committed_totals = {};
    for (const Entry& e : st.entries) {
      st.committed_totals.raw = sat_add(st.committed_totals.raw, e.raw);
      st.committed_totals.stored = sat_add(st.committed_totals.stored, e.stored);
    }
    st.of_count = st.entries.size();
    st.of_index = st.head.index_digest;
  }
  return st.committed_totals;
}

const State::Totals& pending_totals(State& st) {
  if (st.of_pending != st.pending.size()) {
    st.pending_totals = {};
    for (const auto& [k, e] : st.pending) {
      st.pending_totals.raw = sat_add(st.pending_totals.raw, e.raw);
      st.pending_totals.stored = sat_add(st.pending_totals.stored, e.stored);
    }
    st.of_pending = st.pending.size();
  }
  return st.pending_totals;
}

bool committed(const State& st, const Key& key) {
  auto it = std::lower_bound(st.entries.begin(), st.entries.end(), key,
                             [](const Entry& e, const Key& k) { return e.key < k; });
  return it != st.entries.end() && it->key == key;
}

// Another process may be committing while we read (its head and index not yet both
// written): a commit is short, so a load is tried a few times before the file is
// called broken.
constexpr int OPEN_ATTEMPTS = 5;

// Bytes that neither a payload, the region below the floor nor an index past the floor
// accounts for.
uint64_t dead_bytes(const Stats& s, const KrinHead& head) {
  uint64_t used = sat_add(s.stored, head.floor);
  if (head.index_offset >= head.floor) used = sat_add(used, index_len(s.blobs));
  return s.file_bytes > used ? s.file_bytes - used : 0;
}

// A temporary file that is removed unless it was renamed into place.
struct TempGuard {
  std::filesystem::path path;
  bool armed = true;
  ~TempGuard() {
    if (armed) ::unlink(path.c_str());
  }
};

}  // namespace

std::filesystem::path lock_path(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  p.replace_filename(path.filename().string() + ".lock");
  return p;
}

fs::File take_lock(const std::filesystem::path& path) {
  std::filesystem::path lp = lock_path(path);
  int fd;
  do {
    fd = ::open(lp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail_errno(fmt::format("open {}", lp.string()), errno);
  fs::File f(fd);
  with_context(fmt::format("lock {}", lp.string()), [&] { f.lock_exclusive(); });
  return f;
}

uint64_t new_stamp(const std::filesystem::path& path) {
  static std::atomic<uint64_t> counter{0};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  uint8_t buf[28] = {};
  store_le<uint64_t>(buf, ns > 0 ? static_cast<uint64_t>(ns) : 0);  // high half of the u128 stays 0
  store_le<uint32_t>(buf + 16, static_cast<uint32_t>(::getpid()));
  store_le<uint64_t>(buf + 20, counter.fetch_add(1));
  blake3::Hasher h;
  h.update(buf);
  const std::string& s = path.native();
  h.update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  uint64_t v = load_le<uint64_t>(h.finalize().data());
  return v == 0 ? 1 : v;
}

void create_empty(const std::filesystem::path& path, uint64_t capacity) {
  std::vector<uint8_t> index = encode_index({});
  uint64_t stamp = new_stamp(path);
  KrinHead head = head_for({}, index, FLAG_APPENDABLE, HEADER_SIZE, cache_floor(capacity), stamp);
  sysio::Temp t = sysio::create_temp(path);
  TempGuard guard{t.path};
  auto hb = head.encode();
  sysio::write_all(t.file, 0, hb);
  sysio::write_all(t.file, HEADER_SIZE, index);
  sysio::set_len(t.file, head.floor);
  sysio::sync_all(t.file);
  t.file.close();
  sysio::rename_over(t.path, path);
  guard.armed = false;
  fs::sync_parent(path.string());
}

namespace {

// One index buffer kept between loads, so that loading a large index again reads into
// pages already mapped; a second load at the same time gets a fresh one.
std::mutex spare_mu;
std::vector<uint8_t> spare;

struct IndexBytes {
  std::vector<uint8_t> buf;
  IndexBytes() {
    std::lock_guard g(spare_mu);
    buf.swap(spare);
  }
  ~IndexBytes() {
    if (buf.capacity() > (size_t{64} << 20)) return;  // a rare huge index is not kept
    std::lock_guard g(spare_mu);
    if (buf.capacity() > spare.capacity()) buf.swap(spare);
  }
  IndexBytes(const IndexBytes&) = delete;
  IndexBytes& operator=(const IndexBytes&) = delete;
};

// The lead of the cache file at `path`, read and checked as `load` does: the open file,
// its size, the 64 header bytes and the index bytes (in `bytes`). `entries` chooses
// between a parsed index and the header alone.
struct Lead {
  std::shared_ptr<fs::File> file;
  uint64_t size = 0;
  KrinIndex index;
  std::span<const uint8_t> stored;  // the index bytes, in `bytes` or `head`
  std::array<uint8_t, PAGE> head;
  IndexSums sums;  // of the checked entries, when no table is built
};

void read_lead(const std::filesystem::path& path, Lead& l, IndexBytes& bytes, bool entries) {
  // A view only reads, so it needs no write access to the file.
  l.file = std::make_shared<fs::File>(entries ? fs::File::open_rw(path.string()) : fs::File::open_read(path.string()));
  l.size = file_size(*l.file, path);
  auto read = [&](uint64_t off, std::span<uint8_t> out) {
    if (sat_add(off, out.size()) > l.size) fail("`.krin` ends early");
    sysio::read_exact(*l.file, off, out);
  };
  with_context(path.string(), [&] {
    const std::span<uint8_t> lead = std::span<uint8_t>(l.head).first(std::min<uint64_t>(l.size, PAGE));
    read(0, lead);
    KrinHead h = KrinHead::parse(lead);
    uint64_t start = h.index_start(), end = h.index_end();
    if (end > l.size) fail("`.krin` index does not fit in the file");
    if (end - start > MAX_INDEX_READ) fail("`.krin` index of {} B", end - start);
    const auto header = std::span<const uint8_t>(lead).first(HEADER_SIZE);
    if (end <= lead.size()) {
      l.stored = lead.subspan(start, end - start);
    } else if (h.version == 1) {
      // Read by several threads (into the entry table, or into the kept buffer for a
      // view) and checked piece by piece as it arrives, while each piece is in cache.
      auto piece = [&](uint64_t at, std::span<uint8_t> out) { read(sat_add(start, at), out); };
      if (entries) {
        l.index = KrinIndex::parse_reading(header, l.size, piece);
      } else {
        l.index.head = KrinIndex::check_reading(header, l.size, piece, bytes.buf, &l.sums);
        l.stored = std::span<const uint8_t>(bytes.buf).subspan(KrinIndex::READ_AT, end - start);
      }
      return;
    } else {
      resize_unfilled(bytes.buf, end - start);  // read whole or the load fails
      read(start, bytes.buf);
      l.stored = bytes.buf;
    }
    if (entries) {
      l.index = KrinIndex::parse(header, l.stored, l.size);
    } else {
      l.index.head = KrinIndex::check(header, l.stored, l.size, &l.sums);
    }
  });
  if (!l.index.head.appendable()) fail("{} is a sealed blob file, not a cache", path.string());
}

}  // namespace

State load(const std::filesystem::path& path) {
  IndexBytes bytes;
  Lead l;
  read_lead(path, l, bytes, true);
  State st;
  st.entries = std::move(l.index.entries);
  st.head = l.index.head;
  st.file = std::move(l.file);
  st.end = l.size;
  return st;
}

struct CacheView::Held {
  IndexBytes bytes;
  Lead lead;
};

CacheView::CacheView(std::unique_ptr<Held> held) : held_(std::move(held)) {}
CacheView::CacheView(CacheView&&) noexcept = default;
CacheView::~CacheView() = default;

CacheView CacheView::open(const std::filesystem::path& path) {
  for (int attempt = 1;; ++attempt) {
    try {
      auto held = std::make_unique<Held>();
      read_lead(path, held->lead, held->bytes, false);
      return CacheView(std::move(held));
    } catch (const Error&) {
      if (attempt == OPEN_ATTEMPTS) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    }
  }
}

const KrinHead& CacheView::head() const { return held_->lead.index.head; }

std::span<const uint8_t> CacheView::stored() const { return held_->lead.stored.subspan(FANOUT_SIZE); }

Stats CacheView::stats(const std::filesystem::path& path) const {
  Stats s;
  s.blobs = stored().size() / ENTRY_SIZE;
  s.stored = held_->lead.sums.stored;
  s.raw = held_->lead.sums.raw;
  s.file_bytes = file_size(*held_->lead.file, path);
  s.dead = dead_bytes(s, head());
  return s;
}

std::unique_ptr<Cache> Cache::open(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw Error(ec.message()).context(fmt::format("create {}", parent.string()));
  }
  if (!exists_following_links(path)) {
    fs::File lock = take_lock(path);
    if (!exists_following_links(path)) create_empty(path, CACHE_CAPACITY);
  }
  return open_existing(path);
}

std::unique_ptr<Cache> Cache::open_existing(const std::filesystem::path& path) {
  // Another process may be committing while we read (its head and index not yet both
  // written): a commit is short, so read again a few times before calling it broken.
  // No lock here: this process may hold the writers' lock itself.
  for (int attempt = 1;; ++attempt) {
    try {
      return std::unique_ptr<Cache>(new Cache(path, load(path)));
    } catch (const Error&) {
      if (attempt == OPEN_ATTEMPTS) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    }
  }
}

std::vector<Entry> Cache::entries() const {
  std::shared_lock g(mutex_);
  return state_.entries;
}

Stats Cache::stats() const {
  std::shared_lock g(mutex_);
  Stats s;
  s.blobs = state_.entries.size();
  for (const Entry& e : state_.entries) {
    s.stored = sat_add(s.stored, e.stored);
    s.raw = sat_add(s.raw, e.raw);
  }
  s.file_bytes = file_size(*state_.file, path_);
  s.dead = dead_bytes(s, state_.head);
  return s;
}

bool Cache::refresh() {
  fs::File f = fs::File::open_read(path_.string());
  std::vector<uint8_t> head(HEADER_SIZE);
  with_context(fmt::format("read {}", path_.string()), [&] { sysio::read_exact(f, 0, head); });
  KrinHead h = with_context(path_.string(), [&] { return KrinHead::parse(head); });
  {
    std::shared_lock g(mutex_);
    const KrinHead& m = state_.head;
    if (!state_.broken && h.stamp == m.stamp && h.index_digest == m.index_digest && h.count == m.count &&
        h.index_offset == m.index_offset) {
      return false;
    }
  }
  State fresh = load(path_);
  std::unique_lock g(mutex_);
  if (fresh.head.stamp == state_.head.stamp) {
    fresh.pending = std::move(state_.pending);
    // Same generation: what this process appended past the size seen at load (pending
    // payloads, an index at the end) must not be written over by the next add.
    fresh.end = std::max(fresh.end, state_.end);
  }
  state_ = std::move(fresh);
  return true;
}

CacheWriter Cache::writer() {
  fs::File lock = take_lock(path_);
  refresh();
  {
    std::unique_lock g(mutex_);
    state_.end = std::max(state_.end, file_size(*state_.file, path_));
  }
  return CacheWriter(*this, std::move(lock));
}

bool CacheWriter::add(const Key& key, const Descriptor& descriptor, Kind kind, uint64_t raw,
                      std::span<const uint8_t> stored) {
  if (stored.size() < MIN_STORED) fail("blob {} has a payload of {} B", key, stored.size());
  if (raw > MAX_RAW) fail("blob {} of {} B is past what a file carries", key, raw);
  std::unique_lock g(cache_->mutex_);
  State& st = cache_->state_;
  if (st.broken) fail("the cache file changed under a failed commit: open it again");
  auto slot = st.pending.lower_bound(key);
  if ((slot != st.pending.end() && slot->first == key) || committed(st, key)) return false;
  // The store-wide ratio rule of every reader: a blob that breaks it would make the
  // whole cache unreadable once committed.
  const State::Totals& done = committed_totals(st);
  const State::Totals& waiting = pending_totals(st);
  const uint64_t raw_sum = sat_add(sat_add(raw, done.raw), waiting.raw);
  const uint64_t stored_sum = sat_add(sat_add(sat_add(st.head.floor, stored.size()), done.stored), waiting.stored);
  if (raw_sum > ratio_cap(stored_sum)) {
    fail("blob {} would make the cache claim {} B unpacked from a {} B file", key, raw_sum, stored_sum);
  }
  Entry e;
  e.key = key;
  e.descriptor = descriptor;
  e.offset = std::max(st.end, st.head.floor);
  e.stored = stored.size();
  e.raw = raw;
  e.added = added_now();
  e.kind = kind;
  sysio::write_all(*st.file, e.offset, stored);
  st.end = e.offset + e.stored;
  st.pending.emplace_hint(slot, key, e);
  st.pending_totals.raw = sat_add(st.pending_totals.raw, e.raw);
  st.pending_totals.stored = sat_add(st.pending_totals.stored, e.stored);
  st.of_pending = st.pending.size();
  return true;
}

void CacheWriter::commit() {
  std::unique_lock g(cache_->mutex_);
  State& st = cache_->state_;
  if (st.pending.empty()) return;
  std::vector<Entry> all;
  all.reserve(st.entries.size() + st.pending.size());
  all.insert(all.end(), st.entries.begin(), st.entries.end());
  for (const auto& [k, e] : st.pending) all.push_back(e);
  std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  const uint64_t digest = st.head.index_digest;
  try {
    with_context(fmt::format("commit {}", cache_->path_.string()), [&] { commit_entries(st, std::move(all)); });
  } catch (const Error&) {
    // A commit that failed past its commit point may still have made them live.
    if (st.head.index_digest != digest)
      for (auto it = st.pending.begin(); it != st.pending.end();) {
      it = committed(st, it->first) ? st.pending.erase(it) : std::next(it);
    }
    throw;
  }
  st.pending.clear();
}

CacheWriter::~CacheWriter() {
  if (!cache_) return;
  try {
    commit();
  } catch (...) {
    try {
      std::unique_lock g(cache_->mutex_);
      cache_->state_.pending.clear();
    } catch (...) {
    }
  }
}

namespace {

bool intersects(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) {
  return a < sat_add(b, b_len) && b < sat_add(a, a_len);
}

// After a failure at or past the header write nobody knows which index the header
// names: read it back, so a retried commit never writes over the live index.
void resync_head(State& st, const KrinHead& fresh, std::vector<Entry>& entries) {
  std::array<uint8_t, HEADER_SIZE> b{};
  KrinHead disk;
  try {
    sysio::read_exact(*st.file, 0, b);
    disk = KrinHead::parse(b);
  } catch (const Error&) {
    st.broken = true;
    return;
  }
  auto same = [&](const KrinHead& h) {
    return disk.index_digest == h.index_digest && disk.count == h.count && disk.index_offset == h.index_offset &&
           disk.content_id == h.content_id;
  };
  if (same(fresh)) {
    st.head = fresh;
    st.entries = std::move(entries);
  } else if (!same(st.head)) {
    st.broken = true;
  }
}

}  // namespace

void commit_entries(State& st, std::vector<Entry> entries) {
  if (st.broken) fail("the cache file changed under a failed commit: open it again");
  if (entries.size() > MAX_BLOBS) fail("{} blobs where a cache holds at most {}", entries.size(), MAX_BLOBS);
  const fs::File& f = *st.file;
  std::vector<uint8_t> index = encode_index(entries);
  const uint64_t half = (st.head.floor - HEADER_SIZE) / 2;
  const uint64_t end_pos = std::max(st.end, st.head.floor);
  // Never where the index the header names lies, so it stays whole until the switch;
  // a live index below the floor outside both slots rules out the slots it touches.
  const uint64_t live = st.head.index_offset, live_len = index_len(st.head.count);
  uint64_t at = end_pos;
  if (index.size() <= half) {
    const uint64_t a = HEADER_SIZE, b = HEADER_SIZE + half;
    const uint64_t first = live == a ? b : a, second = first == a ? b : a;
    if (!intersects(first, index.size(), live, live_len)) {
      at = first;
    } else if (!intersects(second, index.size(), live, live_len)) {
      at = second;
    }
  }
  KrinHead head = head_for(entries, index, st.head.flags | FLAG_APPENDABLE, at, st.head.floor, st.head.stamp);
  auto hb = head.encode();
  // What every reader will check, checked before the file is touched: a commit that
  // broke the store-wide rules would make every blob of the cache unreadable.
  KrinIndex::check_built(hb, index, std::max(st.end, sat_add(at, index.size())));

  // Payloads reach the disk before any index that names them.
  sysio::sync_data(f);
  sysio::write_all(f, at, index);
  if (at >= st.head.floor) st.end = std::max(st.end, at + index.size());
  sysio::sync_data(f);
  // The commit point: one write of bytes 16 to 47 switches the header to the new index.
  try {
    sysio::write_all(f, 16, std::span<const uint8_t>(hb).subspan(16, 32));
    sysio::sync_data(f);
  } catch (const Error&) {
    resync_head(st, head, entries);
    throw;
  }
  st.head = head;
  st.entries = std::move(entries);
}

namespace {

// "<name>.<digits>.<digits>.tmp": the temporary files `create_temp` makes beside `name`.
bool temp_of(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || !entry.ends_with(".tmp")) return false;
  std::string_view mid = entry.substr(name.size(), entry.size() - name.size() - 4);  // ".<pid>.<n>"
  for (int part = 0; part < 2; ++part) {
    if (mid.empty() || mid[0] != '.') return false;
    mid.remove_prefix(1);
    size_t digits = 0;
    while (digits < mid.size() && mid[digits] >= '0' && mid[digits] <= '9') ++digits;
    if (digits == 0) return false;
    mid.remove_prefix(digits);
  }
  return mid.empty();
}

// File times tick coarsely: a file written just before another may carry its time.
bool not_newer(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec <= b.st_mtim.tv_nsec;
}

// Removes what killed compactions (or creations) of the cache at `path` left beside it:
// regular files of the temporary pattern not newer than the live file. Only a holder of the
// cache's lock writes such files, so under that lock none is being written. Best effort.
void sweep_temps(const std::filesystem::path& path) {
  struct stat live{};
  if (::stat(path.c_str(), &live) != 0) return;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    if (!temp_of(e->d_name, name)) continue;
    struct stat st{};
    const std::filesystem::path p = folder / e->d_name;
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && not_newer(st, live)) stale.push_back(p.string());
  }
  ::closedir(d);
  for (const std::string& p : stale) ::unlink(p.c_str());
}

}  // namespace

Compaction Cache::compact() {
  CacheWriter w = writer();
  sweep_temps(path_);
  Compaction out;
  std::vector<Entry> entries;
  std::shared_ptr<fs::File> old;
  {
    std::shared_lock g(mutex_);
    out.before = file_size(*state_.file, path_);
    entries = state_.entries;
    old = state_.file;
  }
  uint64_t cap = std::clamp<uint64_t>(2 * entries.size(), CACHE_CAPACITY, MAX_BLOBS);
  uint64_t floor = cache_floor(cap);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].offset < entries[b].offset; });

  sysio::Temp t = sysio::create_temp(path_);
  TempGuard guard{t.path};
  {
    sysio::BufWriter out_buf(t.file, floor);
    std::vector<uint8_t> buf;
    uint64_t at = floor;
    const std::string read_context = fmt::format("read {}", path_.string());  // once, not per blob
    for (size_t i : order) {
      Entry& e = entries[i];
      buf.resize(e.stored);
      with_context(read_context, [&] { sysio::read_exact(*old, e.offset, buf); });
      out_buf.write(buf);
      e.offset = at;
      at += e.stored;
    }
    std::vector<uint8_t> index = encode_index(entries);
    KrinHead head = head_for(entries, index, FLAG_APPENDABLE, HEADER_SIZE, floor, new_stamp(path_));
    out_buf.flush();
    out_buf.seek(0);
    auto hb = head.encode();
    out_buf.write(hb);
    out_buf.write(index);
    try {
      out_buf.flush();
    } catch (Error& e) {
      fail("flush {}: {}", t.path.string(), e.message());
    }
    sysio::set_len(t.file, at);
    sysio::sync_all(t.file);
    t.file.close();
    out.after = at;
  }
  sysio::rename_over(t.path, path_);
  guard.armed = false;
  // A temporary file left since the live file was last written is older than the new one.
  sweep_temps(path_);
  fs::sync_parent(path_.string());
  State fresh = load(path_);
  {
    std::unique_lock g(mutex_);
    state_ = std::move(fresh);
  }
  out.blobs = entries.size();
  return out;
}

}  // namespace tesk::krin
