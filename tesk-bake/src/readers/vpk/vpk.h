// VPK archive sets: a *_dir.vpk directory file listing every file of the set, and the
// numbered data archives beside it (pak01_000.vpk, ...), opened on first use. Shared by
// the Source and Source 2 file systems.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tesk_bake::source::vpk {

// A little-endian cursor over a directory file's bytes, which the caller owns. A read
// that does not fit leaves the position where it was and fails naming the file.
struct Reader {
  std::span<const uint8_t> data;
  size_t pos = 0;
  std::string_view path;  // the _dir.vpk file, for messages

  // "{path}: truncated vpk tree at {pos}"
  uint16_t u16();
  uint32_t u32();
  // The next n bytes, a view into the data; "{path}: truncated vpk preload at {pos}".
  std::span<const uint8_t> bytes(size_t n);
  // Up to the next zero byte, which is consumed; invalid UTF-8 becomes U+FFFD.
  // "{path}: unterminated string in vpk tree" when no zero byte is left.
  std::string string();
};

// Archive index of the data stored in the directory file itself, after the tree.
inline constexpr uint16_t IN_DIR_FILE = 0x7FFF;

struct Entry {
  std::vector<uint8_t> preload;  // the file's first bytes, held from `open` on
  uint32_t offset = 0;           // in its archive (for IN_DIR_FILE, after the tree)
  uint32_t length = 0;           // bytes in the archive, after the preload
  uint16_t archive = 0;
};

// An opened set. Its listing is fixed at `open`; reads open data archives as needed
// and keep them, behind one lock, so one `Vpk` may be read from several threads.
class Vpk {
 public:
  // Reads and checks the whole directory file; no data archive is touched. Errors name
  // the path: "read {}", "{}: not a vpk (signature {:#x})", "{}: vpk version {} is not
  // supported", "{}: the {} byte tree runs past the {} byte file", the cursor's
  // messages, "{}: bad entry terminator for {}/{}.{}", "{}: vpk tree overruns its
  // declared size". A FIFO or folder under the name is "not a regular file".
  static Vpk open(const std::string& path);
  // The same checks over a directory file already in memory, named `path`.
  static Vpk from_bytes(const std::string& path, std::span<const uint8_t> file);

  // The named file's bytes (backslashes and letter case folded), or none when the set
  // does not list it (no file is touched then). Errors come inside "{dir}: {name}":
  // "open {}", "{}: archive {} read {} bytes at {}" (a range past the archive's end is
  // refused before anything is allocated), and those of `archive_path`.
  std::optional<std::vector<uint8_t>> read(std::string_view name) const;
  // Whether the set lists the name; from memory, never fails.
  bool contains(std::string_view name) const;
  // "{stem}_{:03}.vpk" beside the directory file; fails with "{}: not a file name" or
  // "{}: entries live in numbered archives, but this is not a *_dir.vpk".
  std::string archive_path(uint16_t index) const;

  const std::string& path() const { return path_; }
  // By key: "{path}/{name}.{ext}" ("{name}.{ext}" at the root), "/" for "\", A-Z lower.
  const std::unordered_map<std::string, Entry>& entries() const { return entries_; }
  uint64_t data_start() const { return data_start_; }

  Vpk(Vpk&&) noexcept;
  Vpk& operator=(Vpk&&) noexcept;
  ~Vpk();

 private:
  Vpk();
  struct Archives;
  std::string path_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t data_start_ = 0;
  std::unique_ptr<Archives> archives_;
};

// A name as the listing keys it: backslashes to "/", ASCII letters lower-cased.
std::string key_of(std::string_view name);

}  // namespace tesk_bake::source::vpk

namespace tesk_bake::source::vfs {

// Whether the path's last component is a plain, valid UTF-8 name ending in "_dir.vpk"
// in any ASCII case ("_dir.vpk" alone counts). Only the name is looked at.
bool is_dir_vpk(std::string_view path);

}  // namespace tesk_bake::source::vfs
