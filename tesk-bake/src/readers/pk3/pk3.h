// ZIP archives (Quake 3 .pk3 files and the ZIP archives of other games), the path keys
// by which every archive and loose-folder file system looks files up, and the layered
// file system of archives and loose folders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tesk_bake::q3::pk3 {

// The most bytes one file may hand out, archive entry or loose file (the LZMA cap): a
// larger one is refused before its buffer is made, and an entry that inflates past it
// stops there, so a small file never costs more memory than this.
inline constexpr uint64_t MAX_FILE_BYTES = uint64_t{1} << 30;

// Backslashes become slashes; "." and empty parts are dropped and ".." removes the part
// before it (a leading ".." is dropped), so the result never climbs out of its root and
// has no leading slash. A path that needs none of that keeps a trailing slash.
std::string clean(std::string_view path);
// `clean` with A to Z lower-cased: the key of every archive entry and file lookup.
std::string normalize(std::string_view path);

// Little-endian fields of a buffer; "truncated zip at {offset}" when they do not fit.
uint16_t u16_at(std::span<const uint8_t> bytes, uint64_t offset);
uint32_t u32_at(std::span<const uint8_t> bytes, uint64_t offset);

// Where an archive's bytes are: in memory, or in a file opened anew for every read.
struct Data {
  struct Bytes {
    std::vector<uint8_t> bytes;
  };
  struct File {
    std::string path;
  };
  std::variant<Bytes, File> where;

  static Data of_bytes(std::vector<uint8_t> bytes) { return Data{Bytes{std::move(bytes)}}; }
  static Data of_file(std::string path) { return Data{File{std::move(path)}}; }

  // Exactly `length` bytes from `offset`. A range past the end fails with "truncated zip
  // at {offset}+{length}" before anything is allocated.
  std::vector<uint8_t> at(uint64_t offset, uint64_t length) const;
};

struct Entry {
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // of the local header
  uint16_t method = 0;
};

struct Pk3 {
  Data data;
  std::string path;  // or the caller's label for bytes in memory; opens every message
  std::unordered_map<std::string, Entry> entries;  // by `normalize` of the stored name

  static Pk3 open(const std::string& path);
  // Indexes the central directory. Zip64 archives are refused; encrypted entries are
  // logged and skipped; folder records are not kept.
  static Pk3 index(std::string path, Data data);

  // The uncompressed bytes of an entry (stored, deflate or LZMA), at most `limit` of
  // them. No checksum is checked. A deflate stream's buffer grows with its output up to
  // the declared size and `limit`; passing either fails ("the stream inflates past the
  // {} bytes the entry declares", "... past the {} byte limit"). Stored data or an LZMA
  // size over `limit` fails before anything is read.
  std::vector<uint8_t> read(std::string_view name, uint64_t limit = MAX_FILE_BYTES) const;
  bool contains(std::string_view name) const;
};

// One source of the layered file system.
struct Archive {
  std::shared_ptr<const Pk3> pk3;
};
// The files of a loose folder by key, listed by one walk on first use.
struct Listing;
std::shared_ptr<Listing> new_listing();

struct Dir {
  std::string path;
  // Walked once, by the first lookup that needs it, and shared by copies of this source;
  // files added to the folder later are found under their exact key only.
  std::shared_ptr<Listing> listing = new_listing();
};
using Source = std::variant<Archive, Dir>;

// Archives and loose folders stacked in mount order; a later source overrides the ones
// before it. Read-only once mounted, and safe to read from several threads.
struct Vfs {
  std::vector<Source> sources;

  // A folder mounts its .pk3 files (regular files only, in byte order of their names)
  // and then itself above them; a regular file mounts as an archive.
  void add_path(const std::string& path);
  // The bytes of the file whose key is `normalize(name)`, from the last source down. A
  // damaged copy, or one past `limit` bytes, is logged and the next source is tried. A
  // loose folder answers from its path joined with the key, else from its listing.
  std::optional<std::vector<uint8_t>> read(std::string_view name, uint64_t limit = MAX_FILE_BYTES) const;
  // The name as given, then its stem with .tga, .jpg, .jpeg and .png: the key that was
  // found and its bytes.
  std::optional<std::pair<std::string, std::vector<uint8_t>>> find_image(std::string_view name) const;
};

// Appends to `out` the keys (paths relative to `root`, normalized) of the files under
// `folder` that `visitor` accepts. Links are followed; a folder already being walked is
// not entered again. Reports no errors; keys come in listing order.
void walk(const std::string& root, const std::string& folder,
          const std::function<bool(std::string_view)>& visitor, std::vector<std::string>& out);

// `walk` with each file's path on disk beside its key; the walk stops once `visit`
// returns false.
void walk_paths(const std::string& root, const std::string& folder,
                const std::function<bool(std::string_view key, const std::string& path)>& visit);

// What `walk(dir.path, dir.path, visitor, out)` appends, taken from the folder's one
// listing: a folder is walked once per mount however often it is listed or missed.
void list(const Dir& dir, const std::function<bool(std::string_view)>& visitor, std::vector<std::string>& out);

// Whether `path` is a regular file, links followed: a folder or FIFO named like a file
// the walk wants is not one. False when it cannot be looked at.
bool is_regular(const std::string& path);

// The entry names of one folder in listing order, "." and ".." left out; none when it
// cannot be opened (errno tells why).
std::optional<std::vector<std::string>> names_in(const std::string& folder);

// The last component's file name without its last extension ("a/b/c.tar.bsp" gives
// "c.tar", "a/b/" gives "b", ".maprc" stays); empty when there is no file name.
std::string stem_of(std::string_view path);

}  // namespace tesk_bake::q3::pk3
