/*
 * Reads zip archives and layers them with loose folders into one file system whose names ignore
 * case. `Pk3::index` reads an archive's central directory into a map of entries, and `Pk3::read`
 * later fetches and unpacks a single entry through `Data::at`. `Vfs::add_path` stacks archives and
 * folders, and `Vfs::read` searches that stack from the last added to the first. Both sides meet
 * in `normalize`: archive names, walked paths and requested names all pass through it, so a change
 * there changes every key. A folder is walked at most once for lookups, when a name is first not
 * found under its direct path, and the result is shared through its `Listing`.
 */
#include "readers/pk3/pk3.h"

#include <dirent.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/sat.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "readers/lzma/lzma.h"

namespace tesk_bake::q3::pk3 {

namespace {

constexpr std::string_view LOG = "tesk_bake::q3";

constexpr uint32_t END_SIG = 0x06054b50;
constexpr uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;
constexpr uint32_t CENTRAL_SIG = 0x02014b50;
constexpr uint32_t LOCAL_SIG = 0x04034b50;
constexpr uint64_t END_SIZE = 22;
constexpr uint64_t TAIL = 66022;  // the end record with the longest comment
constexpr uint64_t CENTRAL_SIZE = 46;
constexpr uint64_t LOCAL_SIZE = 30;
// Deflate turns one input byte into at most 1032 output bytes (two one-bit codes per
// 258-byte match), so no valid entry needs more room than that.
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;
// The first buffer of an inflate: a few times the input, as most entries compress, so a
// false declared size costs nothing before the output is real.
constexpr uint64_t INFLATE_FIRST_RATIO = 4;
constexpr uint64_t INFLATE_FIRST_MIN = 64 << 10;

using tesk::sat_add;
using tesk::sat_mul;

// Folds ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

uint64_t archive_size(const std::string& path, const Data& data) {
  if (auto* b = std::get_if<Data::Bytes>(&data.where)) return b->bytes.size();
  struct stat st;
  if (::stat(std::get<Data::File>(data.where).path.c_str(), &st) != 0) tesk::fail_errno(fmt::format("stat {}", path), errno);
  return static_cast<uint64_t>(st.st_size);
}

struct Inflater {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Inflater() { libdeflate_free_decompressor(d); }
};

// Inflates a raw deflate stream of at most `size` bytes (the entry's declared size) and
// `limit` bytes; the output may be shorter. The first buffer is a few times the input
// and each retry doubles it, the last buffer freed before the next is made, so memory
// follows the bytes the stream really gives (at most twice them) whatever it declares.
std::vector<uint8_t> inflate(std::span<const uint8_t> in, uint64_t size, uint64_t limit) {
  // Each thread keeps its own decompressor for all its calls, since one cannot serve two streams
  // at once.
  thread_local Inflater inf;
  if (!inf.d) tesk::fail_text("cannot allocate an inflater");
  // Three bounds meet here: the declared size, the caller's limit and the most that deflate can
  // produce. For 1000 input bytes declared as 500000, `most` is 500000 and the buffers tried are
  // 65536, 131072, 262144 and 500000 bytes.
  const uint64_t most = std::min({size, limit, sat_mul(in.size(), DEFLATE_MAX_RATIO)});
  uint64_t room = std::min(most, std::max(sat_mul(in.size(), INFLATE_FIRST_RATIO), INFLATE_FIRST_MIN));
  while (true) {
    std::vector<uint8_t> out = tesk::unfilled_bytes(room);
    size_t got = 0;
    switch (libdeflate_deflate_decompress(inf.d, in.data(), in.size(), out.data(), out.size(), &got)) {
      case LIBDEFLATE_SUCCESS:
        out.resize(got);
        return out;
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        if (room < most) {
          out = {};
          room = std::min(most, sat_mul(room, 2));
          continue;
        }
        // The largest buffer was too small, so the message names the bound that set it. When the
        // declared size and the limit are equal, the declared size is the one reported.
        if (most == size) tesk::fail("the stream inflates past the {} bytes the entry declares", size);
        if (most == limit) tesk::fail("the stream inflates past the {} byte limit", limit);
        tesk::fail_text("invalid deflate data");  // more than its own length can give
      default:
        tesk::fail_text("invalid deflate data");
    }
  }
}

}  // namespace

// Makes slashes uniform, drops leading ones, and resolves "." and ".." purely as text. A ".." with
// nothing before it is dropped, so the result never climbs above its root: "../a/./b//c" gives
// "a/b/c".
std::string clean(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  bool plain = s.find("//") == std::string::npos;
  // A path without empty inner, "." or ".." parts needs no rebuilding. The `<=` lets `i` reach the
  // end of the string, and the step to `j + 1` after the last part then ends the loop.
  for (size_t i = 0; plain && i <= s.size();) {
    size_t j = std::min(s.find('/', i), s.size());
    std::string_view part(s.data() + i, j - i);
    if (part == "." || part == "..") plain = false;
    i = j + 1;
  }
  if (plain) {
    size_t k = s.find_first_not_of('/');
    return k == std::string::npos ? std::string() : s.substr(k);
  }
  std::vector<std::string_view> kept;
  for (size_t i = 0; i <= s.size();) {
    size_t j = std::min(s.find('/', i), s.size());
    std::string_view part(s.data() + i, j - i);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

std::string normalize(std::string_view path) {
  std::string s = clean(path);
  for (char& c : s) c = lower(c);
  return s;
}

uint16_t u16_at(std::span<const uint8_t> bytes, uint64_t offset) {
  // Subtracting after the first test keeps the check right for huge offsets, where `offset + 2`
  // could wrap round to a small number.
  if (offset > bytes.size() || bytes.size() - offset < 2) tesk::fail("truncated zip at {}", offset);
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t u32_at(std::span<const uint8_t> bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) tesk::fail("truncated zip at {}", offset);
  const uint8_t* p = bytes.data() + offset;
  // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24 would
  // not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// Copies out a range, from memory or from the file, and throws if it does not lie wholly inside.
// The file is opened anew for each call, so no handle or file position is shared between readers.
std::vector<uint8_t> Data::at(uint64_t offset, uint64_t length) const {
  if (auto* b = std::get_if<Bytes>(&where)) {
    if (sat_add(offset, length) > b->bytes.size()) tesk::fail("truncated zip at {}+{}", offset, length);
    return {b->bytes.begin() + static_cast<ptrdiff_t>(offset), b->bytes.begin() + static_cast<ptrdiff_t>(offset + length)};
  }
  const std::string& path = std::get<File>(where).path;
  if (length == 0) return {};
  tesk::fs::File f = tesk::fs::File::open_read(path);
  // The length comes from the archive: check it against the file before allocating.
  uint64_t size = tesk::with_context(fmt::format("stat {}", path), [&] { return f.size(); });
  if (sat_add(offset, length) > size) tesk::fail("truncated zip at {}+{}", offset, length);
  std::vector<uint8_t> out = tesk::unfilled_bytes(length);
  tesk::with_context(fmt::format("{}: read {} bytes at {}", path, length, offset), [&] { f.read_exact_at(offset, out); });
  return out;
}

Pk3 Pk3::open(const std::string& path) { return index(path, Data::of_file(path)); }

Pk3 Pk3::index(std::string path, Data data) {
  uint64_t size = archive_size(path, data);
  if (size < END_SIZE) tesk::fail("{}: {} bytes is too short to be a zip", path, size);
  uint64_t tail_len = std::min(size, TAIL);
  std::vector<uint8_t> tail = data.at(size - tail_len, tail_len);
  std::optional<uint64_t> end;
  // Searches backwards, so the signature nearest the end of the file wins. The first position is
  // the last one where a whole 22-byte record fits: a 100-byte file is tried from 78 down to 0.
  // The size check above keeps the subtraction from wrapping, and the decrement inside the
  // condition lets the unsigned counter stop after 0.
  for (uint64_t pos = tail_len - END_SIZE + 1; pos-- > 0;) {
    if (u32_at(tail, pos) == END_SIG) {
      end = pos;
      break;
    }
  }
  if (!end) tesk::fail("{}: no zip end-of-central-directory", path);
  uint16_t count = u16_at(tail, *end + 10);
  uint32_t dir_size = u32_at(tail, *end + 12);
  uint32_t dir_offset = u32_at(tail, *end + 16);
  // A field filled with ones means the real value is in a zip64 record. The locator of such a
  // record is 20 bytes long and stands directly before the end record, hence the look back.
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFF || (*end >= 20 && u32_at(tail, *end - 20) == ZIP64_LOCATOR_SIG))
    tesk::fail("{}: zip64 is not supported", path);
  // The sum is made in 64 bits, as two 32-bit fields added in their own width could wrap and pass
  // the test.
  if (uint64_t{dir_offset} + dir_size > size)
    tesk::fail("{}: the central directory at {}+{} runs past the {} byte file", path, dir_offset, dir_size, size);
  std::vector<uint8_t> dir = data.at(dir_offset, dir_size);

  // `path` and `data` are moved from here, so the code below must use `p.path` and `p.data`.
  Pk3 p{std::move(data), std::move(path), {}};
  p.entries.reserve(count);
  uint64_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // `count` is only a claim. The field reads are bounds-checked, so a directory with fewer
    // records than it states ends in a "truncated zip" error instead of a read past the buffer.
    if (u32_at(dir, pos) != CENTRAL_SIG) tesk::fail("{}: bad central directory entry", p.path);
    uint16_t flags = u16_at(dir, pos + 8);
    uint16_t method = u16_at(dir, pos + 10);
    uint32_t csize = u32_at(dir, pos + 20);
    uint32_t usize = u32_at(dir, pos + 24);
    uint16_t name_len = u16_at(dir, pos + 28);
    uint16_t extra_len = u16_at(dir, pos + 30);
    uint16_t comment_len = u16_at(dir, pos + 32);
    uint32_t local = u32_at(dir, pos + 42);
    if (pos + CENTRAL_SIZE + name_len > dir.size()) tesk::fail("{}: truncated entry name", p.path);
    std::string name = tesk::text::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(dir.data() + pos + CENTRAL_SIZE), name_len));
    // The step to the next record comes before the tests that skip an entry; after a `continue`
    // the loop would otherwise read the same record again.
    pos += CENTRAL_SIZE + name_len + extra_len + comment_len;
    if (flags & 1) {
      tesk::log::warn(LOG, "{}: {} is encrypted; skipped", p.path, name);
      continue;
    }
    // Names that end in a slash are folders and hold no data.
    if (!name.empty() && name.back() == '/') continue;
    // Names that differ only in case or slashes share a key, and the later record replaces the
    // earlier one.
    p.entries.insert_or_assign(normalize(name), Entry{csize, usize, local, method});
  }
  return p;
}

bool Pk3::contains(std::string_view name) const { return entries.count(normalize(name)) != 0; }

std::vector<uint8_t> Pk3::read(std::string_view name, uint64_t limit) const {
  auto it = entries.find(normalize(name));
  if (it == entries.end()) tesk::fail("{}: no entry {}", path, name);
  const Entry& e = it->second;
  std::vector<uint8_t> local = data.at(e.offset, LOCAL_SIZE);
  if (u32_at(local, 0) != LOCAL_SIG) tesk::fail("{}: bad local header for {}", path, name);
  // The data follows the local header's own name and extra field, whose lengths may differ from
  // those in the central directory, so they are read again here. A name of 8 bytes and an extra
  // field of 4 put the data at `e.offset` + 42.
  uint64_t start = e.offset + LOCAL_SIZE + u16_at(local, 26) + u16_at(local, 28);
  // Checked before anything is loaded. For stored entries this is the whole limit check; method 8
  // is limited again while inflating, and method 14 by its declared size on the next line.
  if (e.compressed_size > limit)
    tesk::fail("{}: {} holds {} bytes, past the {} byte limit", path, name, e.compressed_size, limit);
  if (e.method == 14 && e.size > limit) tesk::fail("{}: {}: lzma: {} bytes is past the {} byte limit", path, name, e.size, limit);
  std::vector<uint8_t> raw = tesk::with_context(fmt::format("{}: {} runs past the file", path, name),
                                                [&] { return data.at(start, e.compressed_size); });
  switch (e.method) {
    case 0:
      return raw;
    case 8:
      return tesk::with_context(fmt::format("{}: inflate {}", path, name), [&] { return inflate(raw, e.size, limit); });
    case 14: {
      // Zip puts a 2-byte version and a 2-byte properties size before the 5 property bytes, which
      // therefore lie at 4 to 8, with the stream from 9 on. Unlike `inflate`, `decode_raw` fails
      // unless the output is exactly `e.size` bytes.
      if (raw.size() <= 8) tesk::fail("{}: {} has a truncated lzma header", path, name);
      std::span<const uint8_t> all(raw);
      return tesk::with_context(fmt::format("{}: {}", path, name), [&] {
        return tesk_bake::lzma::decode_raw(all.subspan<4, 5>(), e.size, all.subspan(9));
      });
    }
    default:
      tesk::fail("{}: {} uses zip method {}", path, name, e.method);
  }
}

// ---- the layered file system ----

namespace {

// Walks a folder tree depth first, in the order the system lists names. `seen` holds the device
// and inode of every folder entered during the whole walk, so a folder reachable by two links is
// visited only under the first one.
struct Walker {
  const std::function<bool(std::string_view key, const std::string& path)>& visit;
  std::set<std::pair<dev_t, ino_t>> seen;

  // Returns false once `visit` asks to stop.
  bool folder(const std::string& path, const std::string& rel) {
    const std::optional<std::vector<std::string>> names = names_in(path);
    // A folder that cannot be opened is passed over and does not stop the walk.
    if (!names) return true;
    for (const std::string& n : *names) {
      std::string full = path + "/" + n;
      std::string sub = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      // `stat` follows links, so this skips a link whose target is gone.
      if (::stat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // A link back into a folder being walked would recurse without end.
        if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
        if (!folder(full, sub)) return false;
        continue;
      }
      // Everything that is not a folder gets here, FIFOs and devices included, so a visitor that
      // means to open the path must check it with `is_regular` first.
      if (!visit(normalize(tesk::text::lossy_utf8(sub)), full)) return false;
    }
    return true;
  }
};

}  // namespace

void walk_paths(const std::string& root, const std::string& folder,
                const std::function<bool(std::string_view, const std::string&)>& visit) {
  // Keys are relative to `root` even when the walk starts lower: with root "/g" and folder
  // "/g/maps", the file "A.bsp" gets the key "maps/a.bsp". The prefix is worked out from the text
  // of the two paths, without resolving links.
  std::string rel;
  if (folder != root) {
    std::string r = std::filesystem::path(folder).lexically_relative(root).generic_string();
    if (r != ".") rel = r;
  }
  Walker w{visit, {}};
  struct stat st;
  // The starting folder is marked as seen too, or a link back to it would walk the whole tree a
  // second time.
  if (::stat(folder.c_str(), &st) == 0) w.seen.insert({st.st_dev, st.st_ino});
  w.folder(folder, rel);
}

namespace {

// A loose file whole; a failed read, or a file past `limit` bytes, is logged and counts
// as absent.
std::optional<std::vector<uint8_t>> read_loose(const std::string& path, uint64_t limit) {
  try {
    tesk::fs::File f = tesk::fs::File::open_read(path);
    const uint64_t size = f.size();
    // The size is checked before the buffer is made: a sparse file may claim a terabyte.
    if (size > limit) {
      tesk::log::warn(LOG, "read {}: {} bytes is past the {} byte limit", path, size, limit);
      return std::nullopt;
    }
    std::vector<uint8_t> out = tesk::unfilled_bytes(size);
    // Cuts the buffer to the count read, so that a file that shrank after the size was taken
    // leaves no unfilled bytes at the end.
    out.resize(f.read_at(0, out));
    return out;
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "read {}: {}", path, e.root());
    return std::nullopt;
  }
}

bool pk3_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A bare ".pk3" has no name before the dot and is not taken as an archive.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  return ext.size() == 3 && lower(ext[0]) == 'p' && lower(ext[1]) == 'k' && ext[2] == '3';
}


}  // namespace

// The keys of `first` are views into the strings of `files`, so `files` must not change once
// `first` is built.
struct Listing {
  std::once_flag once;
  std::vector<std::pair<std::string, std::string>> files;  // key and path, in walk order
  std::unordered_map<std::string_view, size_t> first;       // key to its first file
};

namespace {

// The first caller walks the folder while others wait, and later calls reuse the result. Files
// added to the folder after that do not appear in it.
const Listing& listed(const Dir& dir) {
  TESK_ASSERT(dir.listing);
  Listing& l = *dir.listing;
  std::call_once(l.once, [&] {
    walk_paths(dir.path, dir.path, [&](std::string_view key, const std::string& path) {
      l.files.emplace_back(std::string(key), path);
      return true;
    });
    // This runs only after the walk is complete: while `files` still grows, its strings may move
    // and leave the views dangling.
    l.first.reserve(l.files.size());
    // `try_emplace` keeps the entry already there, so of several files with the same key the first
    // in walk order wins.
    for (size_t i = 0; i < l.files.size(); ++i) l.first.try_emplace(l.files[i].first, i);
  });
  return l;
}

}  // namespace

std::shared_ptr<Listing> new_listing() { return std::make_shared<Listing>(); }

// Walks the disk anew on each call, unlike `list`, which filters the stored listing. Both append
// to `out` without clearing it, and a key comes up twice when two files differ only in case.
void walk(const std::string& root, const std::string& folder,
          const std::function<bool(std::string_view)>& visitor, std::vector<std::string>& out) {
  walk_paths(root, folder, [&](std::string_view key, const std::string&) {
    if (visitor(key)) out.emplace_back(key);
    return true;
  });
}

void list(const Dir& dir, const std::function<bool(std::string_view)>& visitor, std::vector<std::string>& out) {
  for (const auto& [key, path] : listed(dir).files)
    if (visitor(key)) out.push_back(key);
}

// The order of `sources` is the priority, with later ones winning. A folder adds its archives in
// name order and then itself, so "pak1.pk3" overrides "pak0.pk3" and loose files override both.
void Vfs::add_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) tesk::fail("no such file or directory: {}", path);
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) tesk::fail_errno(fmt::format("read {}", path), errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
      if (pk3_extension(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    // Archives are gathered here first, so if one fails to open, the exception leaves `sources` as
    // it was.
    std::vector<Source> found;
    for (const std::string& n : names) {
      std::string full = path + "/" + n;
      // A folder or FIFO named like an archive is not one; opening a FIFO would block.
      if (!is_regular(full)) continue;
      found.push_back(Archive{std::make_shared<const Pk3>(Pk3::open(full))});
    }
    for (auto& s : found) sources.push_back(std::move(s));
    sources.push_back(Dir{path});
    return;
  }
  // A file named directly is opened as an archive whatever its extension.
  if (S_ISREG(st.st_mode)) {
    sources.push_back(Archive{std::make_shared<const Pk3>(Pk3::index(path, Data::of_file(path)))});
    return;
  }
  tesk::fail("no such file or directory: {}", path);
}

std::optional<std::vector<uint8_t>> Vfs::read(std::string_view name, uint64_t limit) const {
  std::string key = normalize(name);
  for (auto s = sources.rbegin(); s != sources.rend(); ++s) {
    if (auto* a = std::get_if<Archive>(&*s)) {
      if (!a->pk3->entries.count(key)) continue;
      // A damaged or oversized entry is logged and the search goes on, so a copy in a lower layer
      // can still be used.
      try {
        return a->pk3->read(key, limit);
      } catch (const tesk::Error& e) {
        tesk::log::warn(LOG, "{}", e.message());
      }
      continue;
    }
    const Dir& dir = std::get<Dir>(*s);
    if (key.empty()) continue;
    // The key is in lower case, so this finds a file stored under that very spelling without
    // walking the folder. One stored as "Textures/Wall.tga" is found through the listing, which
    // maps the key to the real path.
    std::string direct = dir.path + "/" + key;
    const std::string* found = nullptr;
    if (is_regular(direct)) {
      found = &direct;
    } else {
      // The first file of that key in walk order, as a walk that stops there finds it.
      const Listing& l = listed(dir);
      if (auto it = l.first.find(key); it != l.first.end()) found = &l.files[it->second].second;
    }
    // Only regular files are read: a FIFO under the wanted name would block the bake.
    if (!found || !is_regular(*found)) continue;
    if (auto bytes = read_loose(*found, limit)) return bytes;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::vector<uint8_t>>> Vfs::find_image(std::string_view name) const {
  std::string key = normalize(name);
  std::string stem = key;
  // Only a known image extension is cut off; a name such as "wall.v2" keeps its dot and is tried
  // as "wall.v2.tga".
  if (size_t dot = key.rfind('.'); dot != std::string::npos) {
    std::string_view ext = std::string_view(key).substr(dot + 1);
    if (ext == "tga" || ext == "jpg" || ext == "jpeg" || ext == "png") stem = key.substr(0, dot);
  }
  if (auto b = read(key)) return std::pair{key, std::move(*b)};
  // The exact name has already failed in every layer. Each extension is now tried through all
  // layers before the next, so a tga in the lowest layer is chosen over a jpg in the highest.
  for (const char* ext : {"tga", "jpg", "jpeg", "png"}) {
    std::string tryname = stem + "." + ext;
    if (tryname == key) continue;
    if (auto b = read(tryname)) return std::pair{tryname, std::move(*b)};
  }
  return std::nullopt;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// No value means the folder could not be opened, while an empty list means it has no entries. The
// names come unsorted.
std::optional<std::vector<std::string>> names_in(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Gives the file name without its last extension: "maps/a.b.bsp" gives "a.b", and "maps/x/./"
// gives "x".
std::string stem_of(std::string_view path) {
  // Trailing separators and "." components name no file of their own.
  while (!path.empty()) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".." || name == "." || name == "/") return {};
  const size_t dot = name.find_last_of('.');
  // A dot in first place starts a hidden file's name and not an extension, so ".cfg" stays whole.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return tesk::text::lossy_utf8(name);
}

}  // namespace tesk_bake::q3::pk3
