/*
 * Turns level paths into names, destinations and temporary files, and opens levels together with
 * the stores their blobs are read from. Names are taken from the path text, ignoring trailing
 * separators, and whether two paths are the same file is decided by comparing their canonical
 * text. A rewritten level goes to the temp_for path, then through move_into, then restamp. Stores
 * named by the user must all open, while those merely found beside a level may fail with a
 * warning.
 */
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "tools/share/log_channel.h"
#include "core/text.h"
#include "krin/read.h"
#include "level/blobs.h"
#include "symbols/sidecar.h"
#include "tools/share/share.h"

namespace tesk_bake::share {

using tesk::Error;

namespace {

// The path text without trailing separators and trailing "." components, and where
// its last component starts.
std::pair<std::string, size_t> last_component(const stdfs::path& path) {
  std::string s = path.native();
  // Each cut can expose another, hence the loop: "a/b/./" becomes "a/b/.", then "a/b/", then
  // "a/b", whose last component starts at 2. A lone "/" is kept.
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
      s.resize(s.size() - 1);
      continue;
    }
    break;
  }
  size_t slash = s.rfind('/');
  return {s, slash == std::string::npos ? 0 : slash + 1};
}

}  // namespace

std::optional<std::string> file_name(const stdfs::path& path) {
  auto [s, at] = last_component(path);
  std::string name = s.substr(at);
  // Paths such as "/", "." and ".." name a folder, not a file.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string stem_of(const stdfs::path& path) {
  std::optional<std::string> name = file_name(path);
  if (!name) return {};
  size_t dot = name->rfind('.');
  // Only the last extension goes, and a leading dot does not start one: "a.b.c" gives "a.b",
  // ".one" stays ".one".
  std::string stem = dot == std::string::npos || dot == 0 ? *name : name->substr(0, dot);
  return tesk::text::lossy_utf8(stem);
}

stdfs::path destination(const stdfs::path& level, const std::optional<stdfs::path>& out_dir) {
  // With no folder the level is its own destination, which makes the rewrite in place.
  if (!out_dir) return level;
  return *out_dir / file_name(level).value_or("");
}

// Stays in the destination's folder so that the rename does not cross file systems; the process id
// keeps two runs apart. For "out/one" and process 42 this gives "out/one.42.share.tmp".
stdfs::path temp_for(const stdfs::path& dest) {
  std::optional<std::string> name = file_name(dest);
  std::string tail = fmt::format("{}.{}.share.tmp", name.value_or(""), static_cast<long>(::getpid()));
  if (!name) return dest / tail;
  auto [s, at] = last_component(dest);
  return stdfs::path(s.substr(0, at) + tail);
}

// Falls back to the text as given when the path cannot be resolved, so "./a" and "a" compare equal
// only once the file exists.
std::string canonical(const stdfs::path& path) {
  const std::string& s = path.native();
  if (s.empty() || s.find('\0') != std::string::npos) return s;
  std::error_code ec;
  stdfs::path c = stdfs::canonical(path, ec);
  if (ec) return s;
  return c.native();
}

void restamp(const stdfs::path& old_level, const stdfs::path& new_level) {
  try {
    tesk::symbols::restamp(old_level, new_level);
  } catch (const Error& e) {
    // By now the level itself is in place, so a sidecar that cannot follow is only warned about.
    tesk::log::warn(LOG, "{}: symbols not carried over: {}", new_level.string(), e.message());
  }
}

void move_into(const stdfs::path& temp, const stdfs::path& dest) {
  if (::rename(temp.c_str(), dest.c_str()) != 0) {
    // Saved at once, since removing the temporary file may overwrite errno.
    int e = errno;
    std::error_code ec;
    stdfs::remove(temp, ec);
    tesk::fail_errno(fmt::format("rename {}", temp.string()), e);
  }
  tesk::fs::sync_parent(dest.string());
}

// All or nothing: one path that fails to open throws, and only the first failure is reported.
StoreList open_stores(const std::vector<stdfs::path>& paths) {
  tesk::krin::Stores stores;
  std::vector<tesk::krin::Stores::Failure> failed = stores.open_paths(paths);
  if (!failed.empty()) {
    Error e = failed.front().error;
    throw std::move(e.context(failed.front().path.string()));
  }
  return stores.stores;
}

// Lookup order is the given stores, then shared.krin beside the level, then the other .krin files
// by name. `skip` holds canonical paths that must not be picked up from the folder.
tesk::file::LevelFile open_level(const stdfs::path& path, const StoreList& stores, Beside& beside,
                                 const std::set<std::string>& skip) {
  tesk::file::LevelFile lf =
      tesk::with_context(path.string(), [&] { return tesk::file::LevelFile::read(path.string()); });
  auto source = std::make_shared<tesk::krin::Stores>();
  // A copy for each level, so files found beside one level are not offered to a level in another
  // folder.
  source->stores = stores;
  // Only the files beside the level: the environment's folders are not this run's.
  std::vector<stdfs::path> candidates;
  stdfs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  {
    stdfs::path lone = folder / "shared.krin";
    std::error_code ec;
    if (stdfs::is_regular_file(lone, ec)) candidates.push_back(lone);
    std::vector<stdfs::path> others;
    // A folder that cannot be listed ends the loop quietly, and the level opens with whatever was
    // found.
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const stdfs::path& p = it->path();
      std::error_code ec2;
      if (p.extension() == ".krin" && p.filename() != "shared.krin" && stdfs::is_regular_file(p, ec2)) {
        others.push_back(p);
      }
    }
    // Directory order is unspecified; sorting makes the same store answer first on each run.
    std::sort(others.begin(), others.end());
    candidates.insert(candidates.end(), others.begin(), others.end());
  }
  for (const stdfs::path& c : candidates) {
    std::string key = share::canonical(c);
    if (skip.count(key)) continue;
    auto known = beside.find(key);
    if (known == beside.end()) {
      std::shared_ptr<tesk::krin::BlobStore> opened;
      try {
        opened = std::make_shared<tesk::krin::Krin>(tesk::krin::Krin::open(c));
      } catch (const Error& e) {
        tesk::log::warn(LOG, "{}: {}", c.string(), e.message());
      }
      // A failed open is remembered as null, so a broken file is tried and warned about once, not
      // again for each level.
      known = beside.emplace(key, std::move(opened)).first;
    }
    if (known->second) source->stores.push_back(known->second);
  }
  lf.stores = std::move(source);
  return lf;
}

}  // namespace tesk_bake::share
