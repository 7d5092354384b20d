#include "engines/source/vfs/vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "readers/pk3/pk3.h"
#include "readers/vpk/vpk.h"

namespace tesk_bake::source::vfs {

namespace {

constexpr std::string_view LOG = "tesk_bake::source::vfs";

using q3::pk3::is_regular;
using q3::pk3::names_in;
using q3::pk3::normalize;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_nocase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  s = s.substr(s.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i)
    if (lower(s[i]) != tail[i]) return false;
  return true;
}

bool equal_nocase(std::string_view a, std::string_view b) { return a.size() == b.size() && ends_with_nocase(a, b); }

std::string shown(std::string_view path) { return tesk::text::lossy_utf8(path); }

using Visit = std::function<void(std::string key, const std::string& path)>;

// Depth first in listing order; the visited set of (device, inode) ends link cycles and
// walks a folder reached twice only once.
struct Walker {
  const Visit& visit;
  std::set<std::pair<dev_t, ino_t>> seen;

  void folder(const std::string& path, const std::string& rel) {
    auto names = names_in(path);
    if (!names) return;
    for (const std::string& n : *names) {
      std::string full = path + "/" + n;
      std::string sub = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (seen.insert({st.st_dev, st.st_ino}).second) folder(full, sub);
        continue;
      }
      visit(normalize(tesk::text::lossy_utf8(sub)), full);
    }
  }
};

void walk_paths(const std::string& root, const std::string& folder, const Visit& visit) {
  std::string rel;
  if (folder != root) {
    const std::filesystem::path r = std::filesystem::path(folder).lexically_relative(root);
    if (r.empty() || *r.begin() == "..") return;  // the root is not a prefix of the folder
    if (r != ".") rel = r.generic_string();
  }
  Walker w{visit, {}};
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) w.seen.insert({st.st_dev, st.st_ino});
  w.folder(folder, rel);
}

// A loose file whole, or none after a warning: only regular files are opened (a FIFO
// would block the bake), and one past the archive entry cap is refused before its
// buffer is made.
std::optional<std::vector<uint8_t>> read_loose(const std::string& path) {
  try {
    tesk::fs::File f = tesk::fs::File::open_regular(path);
    const uint64_t size = f.size();
    if (size > q3::pk3::MAX_FILE_BYTES) {
      tesk::log::warn(LOG, "read {}: {} bytes is past the {} byte limit", shown(path), size, q3::pk3::MAX_FILE_BYTES);
      return std::nullopt;
    }
    std::vector<uint8_t> out = tesk::unfilled_bytes(size);
    out.resize(f.read_at(0, out));
    return out;
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "read {}: {}", shown(path), e.root());
    return std::nullopt;
  }
}

}  // namespace

struct Listing {
  std::string root;
  // The root held open, so that the look at its times every query starts with costs no
  // path walk; -1 when it could not be opened (then the path is looked at). A folder
  // later put in the root's place is listed by path but judged by the one mounted.
  int root_fd = -1;

  explicit Listing(std::string path) : root(std::move(path)) {
    root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~Listing() {
    if (root_fd >= 0) ::close(root_fd);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  struct Entry {
    std::string name;  // as on disk
    std::string key;   // normalised path relative to the root
  };
  struct Folder {
    struct stat st;
    bool settled = false;  // changed long enough before it was listed to trust its times
    std::vector<Entry> entries;
  };

  // The entries of the folder at `path` (`rel` below the root, as on disk), whose status
  // the caller just read as `st`: listed again when its identity or times moved since;
  // none when it cannot be listed. A folder that changed within a tenth of a second
  // before its listing is listed at every call, since a change in the same clock tick
  // leaves its times as they were.
  std::shared_ptr<const Folder> folder(const std::string& path, const std::string& rel, const struct stat& st) const {
    {
      std::lock_guard lock(m);
      const std::shared_ptr<const Folder>* slot = &root_folder;
      if (!rel.empty()) {
        auto it = folders.find(path);
        slot = it == folders.end() ? nullptr : &it->second;
      }
      if (slot && *slot && (*slot)->settled && same((*slot)->st, st)) return *slot;
    }
    auto names = names_in(path);
    if (!names) return nullptr;
    auto f = std::make_shared<Folder>();
    f->st = st;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = [](const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    f->settled = ns(now) - std::max(ns(st.st_mtim), ns(st.st_ctim)) > SETTLE_NS;
    f->entries.reserve(names->size());
    for (std::string& n : *names) {
      std::string key = normalize(tesk::text::lossy_utf8(rel.empty() ? n : rel + "/" + n));
      f->entries.push_back({std::move(n), std::move(key)});
    }
    std::lock_guard lock(m);
    (rel.empty() ? root_folder : folders[path]) = f;
    return f;
  }

  // The path of the first non-folder whose key is `key`, depth first in listing order,
  // entering only the sub-folders whose key begins it.
  std::optional<std::string> find(std::string_view key) const {
    Walk w;
    if (!root_status(w.root)) return std::nullopt;
    return find_in(root, "", w.root, key, w);
  }

  // Appends the keys of every file and entered sub-folder below the root that begin
  // with `prefix`, entering only the sub-folders that can hold such keys.
  void list(std::string_view prefix, std::vector<std::string>& out) const {
    Walk w;
    if (!root_status(w.root)) return;
    list_in(root, "", w.root, prefix, w, out);
  }

 private:
  // Well past the coarse clock's tick that stamps folder times.
  static constexpr int64_t SETTLE_NS = 100'000'000;
  mutable std::mutex m;
  mutable std::shared_ptr<const Folder> root_folder;
  mutable std::unordered_map<std::string, std::shared_ptr<const Folder>> folders;  // below the root, by path

  // The folders one query entered, so that a link back up the tree ends.
  struct Walk {
    struct stat root;
    std::set<std::pair<dev_t, ino_t>> seen;
    bool enter(const struct stat& st) {
      return !(st.st_dev == root.st_dev && st.st_ino == root.st_ino) && seen.insert({st.st_dev, st.st_ino}).second;
    }
  };

  bool root_status(struct stat& st) const {
    const int r = root_fd >= 0 ? ::fstat(root_fd, &st) : ::stat(root.c_str(), &st);
    return r == 0 && S_ISDIR(st.st_mode);
  }

  static bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
  static bool below(std::string_view key, std::string_view folder) {
    return key.size() > folder.size() && key[folder.size()] == '/' && key.starts_with(folder);
  }

  std::optional<std::string> find_in(const std::string& path, const std::string& rel, const struct stat& here_st,
                                     std::string_view key, Walk& w) const {
    const auto f = folder(path, rel, here_st);
    if (!f) return std::nullopt;
    for (const Entry& e : f->entries) {
      const bool here = e.key == key;
      if (!here && !below(key, e.key)) continue;
      std::string full = path + "/" + e.name;
      struct stat st;
      if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (here || !w.enter(st)) continue;
        if (auto found = find_in(full, rel.empty() ? e.name : rel + "/" + e.name, st, key, w)) return found;
        continue;
      }
      if (here) return full;  // a file, or an entry that cannot be read (the read says why)
    }
    return std::nullopt;
  }

  void list_in(const std::string& path, const std::string& rel, const struct stat& here_st, std::string_view prefix,
               Walk& w, std::vector<std::string>& out) const {
    const auto f = folder(path, rel, here_st);
    if (!f) return;
    for (const Entry& e : f->entries) {
      const bool wanted = e.key.starts_with(prefix);
      const bool holds = wanted || below(prefix, e.key) || prefix == e.key;
      if (!holds) continue;
      std::string full = path + "/" + e.name;
      struct stat st;
      if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!w.enter(st)) continue;
        if (wanted && !e.key.empty()) out.push_back(e.key);
        list_in(full, rel.empty() ? e.name : rel + "/" + e.name, st, prefix, w, out);
        continue;
      }
      if (wanted && !e.key.empty()) out.push_back(e.key);
    }
  }
};

void walk(const std::string& root, const std::string& folder, const std::function<bool(std::string_view)>& keep,
          std::vector<std::string>& out) {
  walk_paths(root, folder, [&](std::string key, const std::string&) {
    if (keep(key)) out.push_back(std::move(key));
  });
}

void SourceVfs::mount_vpk(const std::string& path) {
  sources_.push_back(Src{Src::Vpk{std::make_shared<const vpk::Vpk>(vpk::Vpk::open(path))}});
}

void SourceVfs::mount_dir(const std::string& path) {
  auto l = std::make_shared<Listing>(path);
  sources_.push_back(Src{Src::Dir{path, std::move(l)}});
}

void SourceVfs::add_path(const std::string& path) {
  namespace fs = std::filesystem;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) tesk::fail("no such file or directory: {}", shown(path));
  if (S_ISDIR(st.st_mode)) {
    auto names = names_in(path);
    if (!names) tesk::fail_errno(fmt::format("read {}", shown(path)), errno);
    std::vector<std::string> found;
    for (const std::string& n : *names) {
      if (!is_dir_vpk(n)) continue;
      std::string full = path + "/" + n;
      if (is_regular(full)) found.push_back(std::move(full));
    }
    std::sort(found.begin(), found.end());
    for (const std::string& f : found) mount_vpk(f);
    mount_dir(path);
    return;
  }
  if (!S_ISREG(st.st_mode)) tesk::fail("no such file or directory: {}", shown(path));

  const fs::path p(path);
  const std::string name = p.filename().native();
  const size_t dot = name.rfind('.');
  const std::string_view ext =
      dot == std::string::npos || dot == 0 ? std::string_view() : std::string_view(name).substr(dot + 1);
  if (equal_nocase(ext, "vpk")) {
    if (ends_with_nocase(name, "_dir.vpk")) return mount_vpk(path);
    const std::string stem = name.substr(0, dot);
    const size_t under = stem.rfind('_');
    const std::string base = tesk::text::valid_utf8(stem) ? stem.substr(0, under == std::string::npos ? stem.size() : under) : "";
    tesk::fail("{}: pass the index, {}_dir.vpk, not a numbered archive", shown(path), base);
  }
  if (!equal_nocase(ext, "bsp")) tesk::fail("{}: expected a .vpk, a .bsp or a directory", shown(path));

  std::string map_dir = p.parent_path().native();
  if (map_dir.empty()) map_dir = ".";
  const fs::path md(map_dir);
  const std::string game = md.parent_path().native();
  if (equal_nocase(md.filename().native(), "maps") && !game.empty()) {
    // Any entry named like a directory file is offered here, whatever its type: one
    // that is not a regular file fails to open instead of being passed over.
    if (auto names = names_in(game)) {
      std::vector<std::string> found;
      for (const std::string& n : *names)
        if (ends_with_nocase(tesk::text::lossy_utf8(n), "_dir.vpk")) found.push_back(game + "/" + n);
      std::sort(found.begin(), found.end());
      for (const std::string& f : found) mount_vpk(f);
    }
    mount_dir(game);
  }
  mount_dir(map_dir);
  std::string stem = tesk::text::lossy_utf8(name.substr(0, dot));
  for (char& c : stem) c = lower(c);
  sources_.push_back(Src{Src::File{fmt::format("maps/{}.bsp", stem), path}});
}

void SourceVfs::add_pakfile(std::vector<uint8_t> bytes) {
  auto pk3 = tesk::with_context("bsp pakfile lump", [&] {
    return std::make_shared<const q3::pk3::Pk3>(q3::pk3::Pk3::index("pakfile", q3::pk3::Data::of_bytes(std::move(bytes))));
  });
  sources_.push_back(Src{Src::Pak{std::move(pk3)}});
}

std::optional<std::vector<uint8_t>> SourceVfs::read(std::string_view name) const {
  const std::string key = normalize(name);
  if (key.empty()) return std::nullopt;
  for (auto s = sources_.rbegin(); s != sources_.rend(); ++s) {
    if (const auto* d = std::get_if<Src::Dir>(&s->v)) {
      // A miss costs a look at the times of the folders on the key's way; listings are
      // read again only where those moved.
      auto found = d->listing->find(key);
      if (!found) continue;
      if (std::string exact = d->path + "/" + key; *found != exact && is_regular(exact)) found = std::move(exact);
      if (auto bytes = read_loose(*found)) return bytes;
    } else if (const auto* f = std::get_if<Src::File>(&s->v)) {
      if (f->name != key) continue;
      if (auto bytes = read_loose(f->path)) return bytes;
    } else if (const auto* k = std::get_if<Src::Pak>(&s->v)) {
      if (!k->pk3->contains(key)) continue;
      try {
        return k->pk3->read(key);
      } catch (const tesk::Error& e) {
        tesk::log::warn(LOG, "{}", e.message());
      }
    } else {
      const vpk::Vpk& v = *std::get<Src::Vpk>(s->v).vpk;
      // The key is already in the listing's form: a miss is one hash lookup.
      if (!v.entries().count(key)) continue;
      try {
        if (auto bytes = v.read(key)) return bytes;
      } catch (const tesk::Error& e) {
        tesk::log::warn(LOG, "{}", e.message());
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> SourceVfs::list(std::string_view prefix) const {
  const std::string p = normalize(prefix);
  std::vector<std::string> out;
  for (const Src& s : sources_) {
    if (const auto* d = std::get_if<Src::Dir>(&s.v)) {
      d->listing->list(p, out);
    } else if (const auto* f = std::get_if<Src::File>(&s.v)) {
      if (f->name.starts_with(p)) out.push_back(f->name);
    } else if (const auto* k = std::get_if<Src::Pak>(&s.v)) {
      for (const auto& [key, e] : k->pk3->entries)
        if (key.starts_with(p)) out.push_back(key);
    } else {
      for (const auto& [key, e] : std::get<Src::Vpk>(s.v).vpk->entries())
        if (key.starts_with(p)) out.push_back(key);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::pair<std::string, std::vector<uint8_t>>> SourceVfs::find_under(std::string_view name,
                                                                                  std::string_view ext) const {
  std::string n = normalize(name);
  if (n.starts_with("materials/")) n.erase(0, 10);
  if (size_t dot = n.rfind('.'); dot != std::string::npos) {
    const std::string_view e = std::string_view(n).substr(dot + 1);
    if (e == "vmt" || e == "vtf") n.resize(dot);
  }
  std::string path = fmt::format("materials/{}.{}", n, ext);
  if (auto bytes = read(path)) return std::pair{std::move(path), std::move(*bytes)};
  return std::nullopt;
}

std::optional<ModelFiles> SourceVfs::find_model(std::string_view name) const {
  std::string n = normalize(name);
  if (n.starts_with("models/")) n.erase(0, 7);
  if (n.ends_with(".mdl")) n.resize(n.size() - 4);
  ModelFiles m;
  auto mdl = read(fmt::format("models/{}.mdl", n));
  if (!mdl) return std::nullopt;
  auto vvd = read(fmt::format("models/{}.vvd", n));
  if (!vvd) return std::nullopt;
  std::optional<std::vector<uint8_t>> vtx;
  for (const char* variant : {"dx90", "dx80", "sw"})
    if ((vtx = read(fmt::format("models/{}.{}.vtx", n, variant)))) break;
  if (!vtx) return std::nullopt;
  m.mdl = std::move(*mdl);
  m.vvd = std::move(*vvd);
  m.vtx = std::move(*vtx);
  m.phy = read(fmt::format("models/{}.phy", n));
  return m;
}

std::vector<std::string> SourceVfs::dirs() const {
  std::vector<std::string> out;
  for (const Src& s : sources_)
    if (const auto* d = std::get_if<Src::Dir>(&s.v)) out.push_back(d->path);
  return out;
}

std::vector<std::string> bsp_names(const SourceVfs& vfs) {
  std::vector<std::string> names;
  for (const std::string& k : vfs.list("maps/")) {
    if (k.size() <= 8 || !k.starts_with("maps/") || !k.ends_with(".bsp")) continue;
    const std::string_view mid = std::string_view(k).substr(5, k.size() - 9);
    if (mid.find('/') != std::string_view::npos) continue;
    names.emplace_back(mid);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace tesk_bake::source::vfs
