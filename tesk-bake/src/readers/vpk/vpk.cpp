/*
 * Parses a directory file into a map from folded name to entry, then serves file contents through
 * that map. Opening walks the tree once with a bounds-checked cursor and copies out what it needs,
 * so the file's buffer can go afterwards. A read folds the wanted name in the same way, finds its
 * entry, opens the archive it names on first use, and joins the preload held in memory to the
 * bytes on disk. After opening, reads change nothing but the table of open archives, which they
 * touch only under its lock.
 */
#include "readers/vpk/vpk.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"

namespace tesk_bake::source::vpk {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr uint32_t SIGNATURE = 0x55AA1234;
constexpr uint16_t TERMINATOR = 0xFFFF;

// Saturates instead of wrapping: a huge width gives SIZE_MAX, which no buffer size reaches, so the
// callers' `> data.size()` test still refuses it.
size_t end_of(size_t pos, size_t width) { return width > SIZE_MAX - pos ? SIZE_MAX : pos + width; }

std::string shown(std::string_view path) { return tesk::text::lossy_utf8(path); }

}  // namespace

uint16_t Reader::u16() {
  if (end_of(pos, 2) > data.size()) tesk::fail("{}: truncated vpk tree at {}", shown(path), pos);
  uint16_t v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
  pos += 2;
  return v;
}

uint32_t Reader::u32() {
  if (end_of(pos, 4) > data.size()) tesk::fail("{}: truncated vpk tree at {}", shown(path), pos);
  uint32_t v = 0;
  // Runs from the highest byte down, so the first byte ends up lowest: 34 12 AA 55 reads as
  // 0x55AA1234.
  for (int i = 3; i >= 0; --i) v = (v << 8) | data[pos + static_cast<size_t>(i)];
  pos += 4;
  return v;
}

std::span<const uint8_t> Reader::bytes(size_t n) {
  if (end_of(pos, n) > data.size()) tesk::fail("{}: truncated vpk preload at {}", shown(path), pos);
  std::span<const uint8_t> out = data.subspan(pos, n);
  pos += n;
  return out;
}

std::string Reader::string() {
  const size_t start = pos;
  size_t z = start;
  while (z < data.size() && data[z] != 0) ++z;
  if (z >= data.size()) tesk::fail("{}: unterminated string in vpk tree", shown(path));
  // Steps over the zero byte too, so even an empty string moves the cursor on by one. The loops in
  // `from_bytes` rely on that to get past their end markers.
  pos = z + 1;
  return tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data.data() + start), z - start));
}

std::string key_of(std::string_view name) {
  std::string k(name);
  // Works byte by byte and changes only ASCII, so multi-byte UTF-8 characters come through whole.
  for (char& c : k) c = c == '\\' ? '/' : lower(c);
  return k;
}

// Opened data archives by index, each with the size read once at its open, so a range
// the directory claims can be checked before its buffer is made.
struct Vpk::Archives {
  struct Open {
    tesk::fs::File file;
    uint64_t size = 0;
  };
  std::mutex lock;
  // Keyed by archive index, with IN_DIR_FILE standing for the directory file itself. Entries stay
  // until the Vpk goes, so each file is opened once at most.
  std::unordered_map<uint16_t, Open> open;
};

// The mutex cannot be moved, so it lives on the heap behind a pointer and the Vpk stays movable.
// The special members are defined here because the unique_ptr needs the complete Archives type to
// delete it. A moved-from Vpk holds no Archives and must not be read.
Vpk::Vpk() : archives_(std::make_unique<Archives>()) {}
Vpk::Vpk(Vpk&&) noexcept = default;
Vpk& Vpk::operator=(Vpk&&) noexcept = default;
Vpk::~Vpk() = default;

Vpk Vpk::open(const std::string& path) {
  // Opened as a regular file only: a FIFO named like an archive would block the mount.
  std::vector<uint8_t> file = tesk::with_context(fmt::format("read {}", shown(path)), [&] {
    tesk::fs::File f(tesk::fs::open_regular_fd(path));
    std::vector<uint8_t> out(f.size());
    out.resize(f.read_at(0, out));
    return out;
  });
  return from_bytes(path, file);
}

Vpk Vpk::from_bytes(const std::string& path, std::span<const uint8_t> file) {
  Reader r{file, 0, path};
  const uint32_t signature = r.u32();
  if (signature != SIGNATURE) tesk::fail("{}: not a vpk (signature {:#x})", shown(path), signature);
  const uint32_t version = r.u32();
  const uint32_t tree_size = r.u32();
  // Three u32 fields make 12 bytes; version 2 adds four more, giving 28. The 64-bit type keeps the
  // sum with `tree_size` from wrapping.
  uint64_t header = 12;
  if (version == 2) {
    for (int i = 0; i < 4; ++i) r.u32();
    header = 28;
  } else if (version != 1) {
    tesk::fail("{}: vpk version {} is not supported", shown(path), version);
  }
  if (header + tree_size > file.size())
    tesk::fail("{}: the {} byte tree runs past the {} byte file", shown(path), tree_size, file.size());

  Vpk v;
  v.path_ = path;
  v.data_start_ = header + tree_size;
  // The tree nests three levels, extension, folder and name, and an empty string closes each one.
  // "txt", "scripts", "a" followed by an entry lists "scripts/a.txt".
  for (;;) {
    const std::string ext = r.string();
    if (ext.empty()) break;
    for (;;) {
      const std::string dir = r.string();
      if (dir.empty()) break;
      for (;;) {
        const std::string name = r.string();
        if (name.empty()) break;
        Entry e;
        r.u32();  // CRC, not checked
        const uint16_t preload = r.u16();
        e.archive = r.u16();
        e.offset = r.u32();
        e.length = r.u32();
        if (r.u16() != TERMINATOR) tesk::fail("{}: bad entry terminator for {}/{}.{}", shown(path), dir, name, ext);
        // The preload bytes sit right after the terminator and must be consumed even when
        // unwanted, or the next name would be read from the middle of them. They are copied
        // because `file` belongs to the caller.
        auto bytes = r.bytes(preload);
        e.preload.assign(bytes.begin(), bytes.end());
        // A folder of one space stands for the root, so the key gets no folder part.
        std::string key = dir == " " ? fmt::format("{}.{}", name, ext) : fmt::format("{}/{}.{}", dir, name, ext);
        // Names that fold to the same key share one slot, and the later entry wins.
        v.entries_.insert_or_assign(key_of(key), std::move(e));
      }
    }
  }
  // The cursor is bounded by the whole file, not by the tree, so a tree that runs on into the data
  // is noticed only here. One that ends early is accepted.
  if (r.pos > v.data_start_) tesk::fail("{}: vpk tree overruns its declared size", shown(path));
  return v;
}

bool Vpk::contains(std::string_view name) const { return entries_.count(key_of(name)) != 0; }

std::string Vpk::archive_path(uint16_t index) const {
  namespace fs = std::filesystem;
  const fs::path p(path_);
  // "pak01_dir.vpk" with index 3 gives "pak01_003.vpk": the 8 characters of the tail are cut off
  // and the index is padded to at least three digits.
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || name == ".." || !tesk::text::valid_utf8(name))
    tesk::fail("{}: not a file name", shown(path_));
  constexpr std::string_view lower_tail = "_dir.vpk", upper_tail = "_DIR.VPK";
  const std::string_view n = name;
  if (n.size() < lower_tail.size() ||
      (n.substr(n.size() - 8) != lower_tail && n.substr(n.size() - 8) != upper_tail))
    tesk::fail("{}: entries live in numbered archives, but this is not a *_dir.vpk", shown(path_));
  return (p.parent_path() / fmt::format("{}_{:03}.vpk", n.substr(0, n.size() - 8), index)).native();
}

std::optional<std::vector<uint8_t>> Vpk::read(std::string_view name) const {
  auto it = entries_.find(key_of(name));
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  // The whole file is in the preload, so neither the lock nor an archive is needed, and the
  // archive index is not even looked at.
  if (e.length == 0) return e.preload;
  std::vector<uint8_t> out;
  // Contexts are made only on failure: reads are the hot path.
  const uint64_t at = e.archive == IN_DIR_FILE ? data_start_ + e.offset : e.offset;
  try {
    // Held through the disk read as well as the lookup, so reads that need an archive run one at a
    // time.
    std::lock_guard<std::mutex> hold(archives_->lock);
    auto found = archives_->open.find(e.archive);
    if (found == archives_->open.end()) {
      // Data inside the directory file is read through `path_` directly. A set with no numbered
      // archives therefore works under a name that `archive_path` would refuse.
      const std::string file = e.archive == IN_DIR_FILE ? path_ : archive_path(e.archive);
      Archives::Open o;
      o.file = tesk::fs::File::open_regular(file);
      o.size = tesk::with_context(fmt::format("stat {}", shown(file)), [&] { return o.file.size(); });
      // Stored only after both the open and the size query succeed, so a failure is not remembered
      // and the next read tries again.
      found = archives_->open.emplace(e.archive, std::move(o)).first;
    }
    const Archives::Open& a = found->second;
    // This inner handler adds the archive and range to read errors; the outer one adds the set and
    // file name, also to failures in opening. The range test subtracts instead of adding: in a 100
    // byte file, 20 bytes at 90 fail because only 10 are left.
    try {
      // The length comes from the directory file; a damaged one must not cost gigabytes
      // before the short read shows it.
      if (at > a.size || e.length > a.size - at) tesk::fail("past the end of the {} byte file", a.size);
      // One buffer for preload and data, filled by one positioned read.
      out.resize(e.preload.size() + e.length);
      std::copy(e.preload.begin(), e.preload.end(), out.begin());
      a.file.read_exact_at(at, std::span<uint8_t>(out).subspan(e.preload.size()));
    } catch (tesk::Error& err) {
      err.context(fmt::format("{}: archive {} read {} bytes at {}", shown(path_), e.archive, e.length, at));
      throw;
    }
  } catch (tesk::Error& err) {
    err.context(fmt::format("{}: {}", shown(path_), shown(name)));
    throw;
  }
  return out;
}

}  // namespace tesk_bake::source::vpk

namespace tesk_bake::source::vfs {

bool is_dir_vpk(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  if (!tesk::text::valid_utf8(name)) return false;
  constexpr std::string_view tail = "_dir.vpk";
  // Must come before the subtraction below, which would wrap for a shorter name and make `substr`
  // throw.
  if (name.size() < tail.size()) return false;
  const std::string_view end = name.substr(name.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i)
    if ((end[i] >= 'A' && end[i] <= 'Z' ? end[i] - 'A' + 'a' : end[i]) != tail[i]) return false;
  return true;
}

}  // namespace tesk_bake::source::vfs
