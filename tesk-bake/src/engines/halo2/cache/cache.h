// Halo 2 map caches (the Master Chief Collection's PC edition): the header, the chunked
// body, the tag index and the typed reads every tag reader is written on. Tag data refer
// to each other by 32-bit stored pointers; a pointer becomes a byte position by adding
// the cache's `delta`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/vec.h"
#include "engines/halo2/cache/layout.h"

namespace tesk_bake::halo2::cache {

inline constexpr size_t HEADER_SIZE = 896;
inline constexpr uint32_t MAGIC = 0x68656164;  // "head", stored little-endian
inline constexpr uint32_t VERSION = 13;
inline constexpr uint32_t MAX_TAGS = 0x100000;
inline constexpr uint32_t MAX_STRINGS = 0x100000;

struct TagItem {
  std::string name;
  std::array<uint8_t, 4> group{};  // the group code's characters in reading order
  int32_t index = -1;              // negative: an empty slot
  uint32_t address = 0;
  uint32_t size = 0;

  // The group code as text, trailing white space cut ("sky " gives "sky").
  std::string code() const;
  // The map names the tag but keeps its data in a shared cache.
  bool shared() const { return index >= 0 && address == 0 && size == 0; }
  bool has_data() const { return address != 0 || size != 0; }
};

class Cache;
class Block;

// A position in a cache's bytes; positions past the end are allowed, reads through
// them fail with the byte reader's truncation error. Does not own the cache.
struct Ref {
  const Cache* cache = nullptr;
  uint64_t pos = 0;

  uint8_t u8(uint64_t off) const;
  uint16_t u16(uint64_t off) const;
  int16_t i16(uint64_t off) const;
  uint32_t u32(uint64_t off) const;
  int32_t i32(uint64_t off) const;
  float f32(uint64_t off) const;
  tesk::Vec3 vec3(uint64_t off) const;
  // The i16 at `off` as an index: absent when unreadable or negative.
  std::optional<uint32_t> short_(uint64_t off) const;
  // The tag number of the tag reference at `off` (the i16 at off + 4), absent when
  // unreadable or negative.
  std::optional<uint32_t> tag(uint64_t off) const;
  Block block(uint64_t off, uint32_t stride) const;
  Block block(BlockField field) const;
  // The Ref `off` bytes further on (saturating).
  Ref at(uint64_t off) const;
};

// A counted array of fixed-size elements; the stride is the reader's, not the file's.
class Block {
 public:
  const Cache* cache = nullptr;
  uint64_t pos = 0;  // 0 for an empty block
  uint32_t count = 0;
  uint32_t stride = 0;

  Ref at(uint32_t i) const { return Ref{cache, pos + uint64_t(i) * stride}; }
  bool empty() const { return count == 0; }

  struct Iter {
    const Block* b;
    uint32_t i;
    Ref operator*() const { return b->at(i); }
    Iter& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const Iter& o) const { return i != o.i; }
  };
  Iter begin() const { return {this, 0}; }
  Iter end() const { return {this, count}; }
};

inline Block Ref::block(BlockField field) const { return block(field.offset, field.stride); }

// Text from `offset` to the first zero byte, at most `max` bytes and never past the
// end; invalid UTF-8 replaced; empty when `offset` is past the end.
std::string cstr_at(std::span<const uint8_t> bytes, uint64_t offset, size_t max);

// The inflated bytes of a cache file. Memory is bounded by what the chunks can produce
// and by the size the header declares, whatever the header claims.
std::vector<uint8_t> decompress(std::span<const uint8_t> file);

class Cache {
 public:
  std::filesystem::path path;
  std::string name;  // the file stem
  std::vector<uint8_t> data;
  std::string scenario;
  std::string build;
  std::vector<TagItem> tags;
  std::vector<std::string> strings;  // string id texts in id order, up to the last readable one
  int64_t delta = 0;                 // tag index offset minus the tag data base address

  // Reads, inflates and parses; every error carries the displayed path outermost.
  static Cache open(const std::filesystem::path& path);
  // Parses inflated bytes.
  static Cache parse(const std::filesystem::path& path, std::vector<uint8_t> bytes);

  // The tag number of the item with this group text (padded to four characters with
  // spaces) and name, compared without ASCII case; the first such item wins.
  std::optional<uint32_t> find(std::string_view group, std::string_view name) const;
  // The Ref at pointer + delta; "pointer {:#x} lands outside the cache" otherwise.
  Ref address(uint32_t pointer) const;
  // The text of string id `id`; empty for ids the cache does not hold.
  const std::string& string_at(uint32_t id) const;
  Ref ref(uint64_t pos) const { return Ref{this, pos}; }

 private:
  std::unordered_map<std::string, uint32_t> lookup_;  // group bytes + lower-case name
};

}  // namespace tesk_bake::halo2::cache
