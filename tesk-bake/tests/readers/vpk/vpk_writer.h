// A VPK directory-file writer for fixtures: every field goes in as given (signature,
// version, declared tree size, terminators, counts), so tests can write sets no real
// tool would. Files are grouped by extension, then path, in order of first appearance.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_test::vpk {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline uint32_t crc32(const Bytes& b) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t x : b) c = table[(c ^ x) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_str(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

struct File {
  std::string ext, dir, name;  // dir " " for the root
  Bytes preload;
  uint16_t archive = 0x7FFF;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t crc = 0;
  uint16_t terminator = 0xFFFF;
  std::optional<uint16_t> preload_count;  // as written; defaults to preload.size()
};

struct Writer {
  uint32_t signature = 0x55AA1234;
  uint32_t version = 2;
  std::optional<uint32_t> tree_size;  // as written; defaults to the tree's length
  std::vector<File> files;
  Bytes data;  // after the tree: the directory file's own data (archive 0x7FFF)

  Bytes tree() const {
    Bytes t;
    std::vector<std::string> exts;
    for (const File& f : files)
      if (std::find(exts.begin(), exts.end(), f.ext) == exts.end()) exts.push_back(f.ext);
    for (const std::string& e : exts) {
      put_str(t, e);
      std::vector<std::string> dirs;
      for (const File& f : files)
        if (f.ext == e && std::find(dirs.begin(), dirs.end(), f.dir) == dirs.end()) dirs.push_back(f.dir);
      for (const std::string& d : dirs) {
        put_str(t, d);
        for (const File& f : files) {
          if (f.ext != e || f.dir != d) continue;
          put_str(t, f.name);
          put32(t, f.crc);
          put16(t, f.preload_count.value_or(static_cast<uint16_t>(f.preload.size())));
          put16(t, f.archive);
          put32(t, f.offset);
          put32(t, f.length);
          put16(t, f.terminator);
          t.insert(t.end(), f.preload.begin(), f.preload.end());
        }
        t.push_back(0);
      }
      t.push_back(0);
    }
    t.push_back(0);
    return t;
  }

  Bytes build() const {
    Bytes t = tree();
    Bytes b;
    put32(b, signature);
    put32(b, version);
    put32(b, tree_size.value_or(static_cast<uint32_t>(t.size())));
    if (version == 2)
      for (int i = 0; i < 4; ++i) put32(b, 0);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// A whole set from file contents: each file's first `preload` bytes in the tree, the
// rest packed in order into its archive (0x7FFF: the directory file's own data).
struct Content {
  std::string ext, dir, name;
  Bytes bytes;
  size_t preload = 0;
  uint16_t archive = 0x7FFF;
};

struct Set {
  Writer dir;
  std::map<uint16_t, Bytes> archives;  // numbered archives by index
};

inline Set pack(const std::vector<Content>& files, uint32_t version = 2) {
  Set s;
  s.dir.version = version;
  for (const Content& c : files) {
    File f{c.ext, c.dir, c.name};
    const size_t pre = std::min(c.preload, c.bytes.size());
    f.preload.assign(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(pre));
    f.archive = c.archive;
    f.crc = crc32(c.bytes);
    Bytes& into = c.archive == 0x7FFF ? s.dir.data : s.archives[c.archive];
    f.offset = static_cast<uint32_t>(into.size());
    f.length = static_cast<uint32_t>(c.bytes.size() - pre);
    into.insert(into.end(), c.bytes.begin() + static_cast<std::ptrdiff_t>(pre), c.bytes.end());
    s.dir.files.push_back(std::move(f));
  }
  return s;
}

}  // namespace tesk_test::vpk
