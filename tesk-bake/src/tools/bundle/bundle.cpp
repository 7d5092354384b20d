// Building a bundle: refusals first, then the marked staging folder, the levels in
// their form, the index, and one rename onto the target.
#include "tools/bundle/bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace tesk_bake::bundle {

using tesk::Error;
using tesk::fail;

namespace {

constexpr std::string_view LOG = "tesk_bake::bundle";

detail::StepHook& step_hook() {
  static detail::StepHook hook;
  return hook;
}

void step(int n) {
  if (step_hook()) step_hook()(n);
}

std::string lossy(const stdfs::path& p) { return tesk::text::lossy_utf8(p.string()); }

// Whether the folder can be listed and the listing yields an entry; a target that
// cannot be read passes.
bool holds_entries(const stdfs::path& target) {
  DIR* d = ::opendir(target.c_str());
  if (!d) return false;
  bool any = false;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

// A folder we made: a real folder (not a link to one) holding our mark as a regular file.
bool marked(const stdfs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const stdfs::path mark = folder / MARK_NAME;
  return ::lstat(mark.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The staging folder of this run, locked for as long as the descriptor is open: a
// bundle that finds it locked knows another bundle of that target is running.
struct Staging {
  int fd = -1;
  Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void not_ours(const stdfs::path& staging) {
  throw Error("it holds no mark of a bundle; move it away or remove it").context(fmt::format("clear {}", staging.string()));
}

// Something holds the staging name: a folder a running bundle holds locked is refused,
// a marked one nobody holds (left by a run that ended early) is removed, anything else
// is left alone and refused. Returns once the name is free.
void clear_stale(const stdfs::path& staging, const stdfs::path& target) {
  const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;  // gone since
    not_ours(staging);
  }
  const tesk::fs::File held(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) fail("another bundle of {} is running", target.string());
    tesk::fail_errno(fmt::format("clear {}", staging.string()), errno);
  }
  // Under the lock nothing else clears or fills it; it must still be the folder opened.
  struct stat opened{}, named{};
  if (::fstat(fd, &opened) != 0 || ::lstat(staging.c_str(), &named) != 0) return;
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return;
  if (!marked(staging)) not_ours(staging);
  std::error_code ec;
  stdfs::remove_all(staging, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("clear {}", staging.string()));
}

// Step 7: a fresh folder, locked and marked under a name of its own, takes the staging
// name in one rename, so a folder under that name is always either held by its run or
// left by one that ended. Whatever holds the name is dealt with by `clear_stale`.
void make_staging(const stdfs::path& staging, const stdfs::path& target, Staging& out) {
  const std::string what = fmt::format("make {}", staging.string());
  if (staging.has_parent_path()) {
    tesk::with_context(what, [&] { tesk::fs::make_folders(staging.parent_path().string()); });
  }
  // Each round either takes the name or clears what held it; a name that keeps being
  // taken is another bundle's.
  std::random_device random;
  for (int round = 0;; ++round) {
    // Made as the bundle folder will stay: 0777 before the process's file mode mask.
    std::string fresh;
    for (int attempt = 0;; ++attempt) {
      fresh = fmt::format("{}.{:08x}", staging.string(), random());
      if (::mkdir(fresh.c_str(), 0777) == 0) break;
      if (errno != EEXIST || attempt == 100) tesk::fail_errno(what, errno);
    }
    const stdfs::path mark = stdfs::path(fresh) / MARK_NAME;
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) err = errno;
    if (err == 0) {
      const int m = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (m < 0) err = errno;
      if (m >= 0) ::close(m);
    }
    if (err == 0 && ::rename(fresh.c_str(), staging.c_str()) == 0) {
      out.fd = fd;
      return;
    }
    if (err == 0) err = errno;
    ::unlink(mark.c_str());
    ::rmdir(fresh.c_str());
    if (fd >= 0) ::close(fd);
    // A folder holding entries, a file or a link has the name.
    const bool taken = err == EEXIST || err == ENOTEMPTY || err == ENOTDIR || err == EISDIR;
    if (!taken) tesk::fail_errno(what, err);
    if (round == 8) fail("another bundle of {} is running", target.string());
    clear_stale(staging, target);
  }
}

// "index.json" written whole and synced, then the folder; the files it lists were
// synced as they were hashed, so the folder that moves into place holds what its index
// says.
void write_index(const stdfs::path& staging, const BundleIndex& index) {
  tesk::with_context("write index.json", [&] {
    const std::string text = index_json(index);
    const stdfs::path path = staging / INDEX_NAME;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) tesk::fail_text(std::strerror(errno));
    tesk::fs::File file(fd);
    file.write_at(0, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    file.sync_all();
  });
  tesk::with_context(fmt::format("sync {}", staging.string()),
                     [&] { tesk::fs::sync_parent((staging / INDEX_NAME).string()); });
}

// Rows named files inside the staging folder; after the move they are in the target.
void retarget(std::string& path, const std::string& from, const std::string& to) {
  if (path.size() < from.size() || path.compare(0, from.size(), from) != 0) return;
  if (path.size() > from.size() && path[from.size()] != '/') return;
  path = to + path.substr(from.size());
}

void retarget(Report& r, const stdfs::path& staging, const stdfs::path& target) {
  const std::string from = lossy(staging);
  std::string to = lossy(target.lexically_normal());
  while (to.size() > 1 && to.back() == '/') to.pop_back();
  for (auto& e : r.embed) retarget(e.out, from, to);
  for (auto& s : r.strip) retarget(s.first, from, to);
  if (r.share) {
    retarget(r.share->shared.path, from, to);
    for (auto& l : r.share->levels) retarget(l.out, from, to);
  }
}

// The target as an absolute, lexically normal path without a trailing separator, so
// its last component is the folder's own name ("site" for "out/site/", not "").
stdfs::path resolved(const stdfs::path& target) {
  std::error_code ec;
  stdfs::path where = stdfs::absolute(target, ec);
  if (ec) where = target;
  where = where.lexically_normal();
  if (!where.has_filename() && where != where.root_path()) where = where.parent_path();
  return where;
}

}  // namespace

void detail::set_step_hook(StepHook hook) { step_hook() = std::move(hook); }

stdfs::path staging_for(const stdfs::path& target) {
  const stdfs::path where = resolved(target);
  if (!where.has_filename()) return where / ".partial";
  return where.parent_path() / (where.filename().native() + ".partial");
}

share::ShareOptions share_options(const Options& o, const stdfs::path& folder) {
  share::ShareOptions s;
  s.store = folder / "shared.krin";
  s.stores.clear();
  s.fat = o.fat;
  s.out_dir = folder;
  s.report.reset();
  s.min_maps = o.min_maps;
  s.part_bytes = o.part_bytes;
  s.repack = false;
  s.prune = false;
  s.dry_run = o.dry_run;
  return s;
}

Report bundle(const std::vector<stdfs::path>& levels, const Options& o) {
  // 1-3.
  if (levels.empty()) fail("a bundle needs at least one level");
  if (o.out.empty()) fail("a bundle needs a folder to go in");
  if (levels.size() == 1 && o.mode == Mode::Shared) fail("sharing images needs two levels or more");
  // Levels land in one folder by file name, their sidecars by stem: one stem each.
  std::set<std::string> stems;
  for (const stdfs::path& p : levels) {
    std::string stem = share::stem_of(p);
    if (!stems.insert(stem).second) fail("two levels given are called {}", stem);
    // The index and the mark would replace such a level, and the bundle would lack it.
    const std::optional<std::string> name = share::file_name(p);
    if (name && (*name == INDEX_NAME || *name == MARK_NAME))
      fail("a level called {} cannot go into a bundle; rename it first", *name);
  }
  const stdfs::path target(o.out);
  // 4.
  if (holds_entries(target)) fail("{} is not empty; choose a new folder", target.string());
  // 5.
  Report report;
  report.out = lossy(target);
  report.dry_run = o.dry_run;
  // 6.
  if (o.dry_run) {
    if (o.mode == Mode::Shared) report.share = share::share(levels, share_options(o, target));
    return report;
  }
  // 7.
  const stdfs::path staging = staging_for(target);
  Staging held;
  make_staging(staging, target, held);
  try {
    // A bundle of the same target may have ended while this one waited for the name.
    if (holds_entries(target)) fail("{} is not empty; choose a new folder", target.string());
    // 8.
    step(8);
    switch (o.mode) {
      case Mode::Thin:
        for (const auto& [path, id] : share::strip(levels, std::nullopt, staging))
          report.strip.emplace_back(lossy(path), fmt::format("{:016x}", id));
        break;
      case Mode::Fat: {
        share::EmbedOptions e;
        e.out_dir = staging;
        report.embed = share::embed(levels, e);
        break;
      }
      case Mode::Shared:
        report.share = share::share(levels, share_options(o, staging));
        break;
    }
    // 9.
    step(9);
    const stdfs::path mark = staging / MARK_NAME;
    if (::unlink(mark.c_str()) != 0) tesk::fail_errno(fmt::format("remove {}", mark.string()), errno);
    BundleIndex index = detail::index_of(staging, true);
    write_index(staging, index);
    // 10.
    step(10);
    for (const Object& f : index.objects) report.bytes += f.bytes;
    report.files = std::move(index.objects);
    // 11.
    step(11);
    const stdfs::path where = resolved(target);
    struct stat st{};
    if (::lstat(where.c_str(), &st) == 0 && ::rmdir(where.c_str()) != 0)
      tesk::fail_errno(fmt::format("replace {}", target.string()), errno);
    if (::rename(staging.c_str(), where.c_str()) != 0)
      tesk::fail_errno(fmt::format("move {} into place", target.string()), errno);
    try {
      tesk::fs::sync_parent(where.string());
    } catch (const Error& e) {
      // The bundle is complete and in place; only its durability is in doubt.
      tesk::log::warn(LOG, "{}: the folder holding it was not synced: {}", target.string(), e.message());
    }
  } catch (...) {
    std::error_code ec;
    stdfs::remove_all(staging, ec);
    throw;
  }
  retarget(report, staging, target);
  return report;
}

}  // namespace tesk_bake::bundle
