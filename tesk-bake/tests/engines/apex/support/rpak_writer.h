// Writes synthetic RPak archives for the tests, fuzz seeds and benchmarks: the header,
// the ten table items, pages and entries, with a stored body or a Kestrune body of
// restart blocks (one seek chunk per 256 KiB block) across the LZ codecs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace apex_test {

using Bytes = std::vector<uint8_t>;

struct PagePtr {
  uint32_t page = 0, offset = 0;
};

struct Entry {
  uint64_t guid = 0;
  PagePtr head{0xFFFFFFFF, 0xFFFFFFFF}, data{0xFFFFFFFF, 0xFFFFFFFF};
  int64_t streamed = -1, opt_streamed = -1;
  uint8_t version = 0;
  char kind[4] = {'w', 'r', 'a', 'p'};
};

enum class BodyKind { Stored, Kestrune };

struct PakSpec {
  uint16_t version = 8, flags = 0, patch_count = 0;
  Bytes starpak_names, opt_starpak_names;  // NUL-separated blocks as written
  uint16_t segment_count = 1;
  std::vector<Bytes> pages;
  uint32_t pointer_count = 0, relation_count = 0, extra_count = 0, extra_size = 0, tail_a = 0, tail_b = 0;
  std::vector<Entry> entries;
  std::vector<uint64_t> guid_refs;
  BodyKind body = BodyKind::Stored;
  // Header overrides for hostile cases (applied after the body is laid out).
  std::optional<uint32_t> asset_count, page_count;
  std::optional<uint64_t> decompressed_size, compressed_size;
};

// A NUL-separated name block of `names`, each followed by one NUL.
Bytes name_block(const std::vector<std::string>& names);

// The decoded body (table area then pages) of `spec`.
Bytes body_of(const PakSpec& spec);

// The whole file. A Kestrune body cycles Skua, Petrel and Albatross blocks, each a
// restart block, compressed where the test encoder can.
Bytes write_pak(const PakSpec& spec);

// Appends little-endian values.
void put_u16(Bytes& b, uint16_t v);
void put_u32(Bytes& b, uint32_t v);
void put_u64(Bytes& b, uint64_t v);

}  // namespace apex_test

namespace apex_test {

// The 40-byte header of a wrap asset.
Bytes wrap_header(PagePtr path, PagePtr data, uint32_t stored, uint32_t size, uint16_t skip, uint16_t flags);

// `data` as a Kestrune stream of restart blocks cycling Skua, Petrel and Albatross.
Bytes kestrune_stream(const Bytes& data);

}  // namespace apex_test
