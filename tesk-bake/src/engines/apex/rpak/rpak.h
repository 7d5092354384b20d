// One opened Apex RPak archive (version 8): the checked header, its tables, and the
// bytes of its pages through page pointers. A Kestrune body is cut into seek chunks that
// decode on first use, each kept once decoded, so views handed out stay valid for the
// archive's life.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream/mod.h"

namespace tesk_bake::apex::rpak {

// Bytes owned by a view or a copy: `bytes()` points into a decoded chunk when the range
// lay within one, else into `copy`.
struct Slice {
  std::span<const uint8_t> view;
  std::vector<uint8_t> copy;
  std::span<const uint8_t> bytes() const { return view; }
  size_t size() const { return view.size(); }
};

struct PagePtr {
  uint32_t page = 0;
  uint32_t offset = 0;
};

struct Header {
  uint16_t version = 0, flags = 0;
  uint64_t unused_8 = 0, compressed_size = 0, decompressed_size = 0;
  uint16_t starpak_names_size = 0, opt_starpak_names_size = 0, segment_count = 0, page_count = 0;
  uint16_t patch_count = 0;
  uint32_t pointer_count = 0, asset_count = 0, guid_ref_count = 0, relation_count = 0, extra_count = 0,
           extra_size = 0, tail_a_size = 0, tail_b_size = 0;
};

struct Segment {
  uint64_t size = 0;
  uint32_t flags = 0, type = 0;
};

struct Page {
  uint64_t start = 0;  // body offset of its first byte
  uint32_t segment = 0;
  uint32_t size = 0;
};

struct AssetEntry {
  uint64_t guid = 0;
  PagePtr head, data;
  int64_t streamed = -1, opt_streamed = -1;
  uint32_t kind = 0;  // four ASCII characters in file order
  uint8_t version = 0;
  // The tag as text, "????" when it is not UTF-8.
  std::string kind_str() const;
};

// The whole file read-only: a memory map, or bytes handed in (tests and fuzzers).
class Mapping {
 public:
  Mapping() = default;
  static Mapping map_file(const std::string& path);
  static Mapping hold(std::vector<uint8_t> bytes);
  Mapping(Mapping&& o) noexcept;
  Mapping& operator=(Mapping&& o) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;     // the file's length (the map may be one byte longer for an empty file)
  size_t mapped_ = 0;   // 0 when not mapped
  std::vector<uint8_t> owned_;
};

// The most one Kestrune chunk may decode to.
inline constexpr uint64_t MAX_CHUNK_BYTES = uint64_t(1) << 30;

class Body {
 public:
  Body() = default;
  // Fails with the stored or Kestrune body messages of `Rpak::open_at`.
  Body(Mapping map, uint64_t base, uint64_t size, bool kestrune, uint64_t compressed_size);

  // The decoded bytes of chunk `i`, decoded on first use; several threads may ask at once
  // and all get the first buffer stored. A failure leaves the cell empty.
  std::span<const uint8_t> chunk(size_t i) const;
  // `length` bytes at body offset `offset`: a view inside one chunk or across chunks that
  // lie side by side in memory (a whole-body decode's region), else a copy.
  Slice read(uint64_t offset, uint64_t length) const;
  // Decodes every chunk not yet decoded on the pool, as `chunk` would (the same checks and
  // messages), into one region of the body's size (a stored body's chunks stay views of
  // the file); the lowest failing chunk's error.
  void fill_all() const;

  uint64_t size() const { return size_; }
  const std::vector<::kestrune::stream::SeekChunk>& chunks() const { return chunks_; }
  // How many chunks hold decoded bytes (tests check each is stored once).
  size_t filled() const;

 private:
  // A decoded chunk's bytes: in `own`, in the region of a `fill_all`, or (a stored body)
  // in the mapping.
  struct Cell {
    std::span<const uint8_t> bytes;
    std::vector<uint8_t> own;
  };
  struct Region;
  size_t chunk_of(uint64_t offset) const;
  // The bytes of a read from chunk `i` past its end, when the chunks it spans are decoded
  // side by side in memory; nothing otherwise. Decodes them as `chunk` does.
  std::optional<std::span<const uint8_t>> in_place(size_t i, uint64_t offset, uint64_t length) const;
  std::span<const uint8_t> raw_of(size_t i) const;
  void decode_into(size_t i, std::span<const uint8_t> raw, std::span<uint8_t> out) const;
  std::span<const uint8_t> publish(size_t i, std::unique_ptr<Cell> cell) const;
  std::vector<::kestrune::stream::SeekChunk> chunks_;
  std::unique_ptr<std::atomic<Cell*>[]> slots_;
  std::unique_ptr<Region> region_;
  Mapping map_;
  uint64_t base_ = 0;
  uint64_t raw_len_ = 0;
  uint64_t size_ = 0;
  bool stored_ = false;  // raw bytes are the decoded bytes: viewed, not decoded

 public:
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;
  ~Body();
};

class Rpak {
 public:
  // Opens and checks the file (a FIFO or device under the name fails, never blocks).
  // I/O failures come back bare; callers add the path.
  static Rpak open_at(const std::string& path);
  // The same over bytes in memory, with `path` for names and messages.
  static Rpak from_bytes(std::vector<uint8_t> bytes, const std::string& path = "memory.rpak");

  // `length` bytes at a page pointer; they may run into later pages.
  Slice at(uint32_t page, uint32_t offset, uint64_t length) const;
  Slice at(PagePtr p, uint64_t length) const { return at(p.page, p.offset, length); }
  // At most 1024 bytes of the page from the pointer, cut at the first NUL, lossy UTF-8.
  std::string string(uint32_t page, uint32_t offset) const;
  std::string string(PagePtr p) const { return string(p.page, p.offset); }
  // Decodes every chunk on the pool; the lowest failing chunk's error, context "decode {path}".
  void prefetch_all() const;

  std::string path;
  std::string name;  // the file stem; empty when there is none or it is not UTF-8
  Body body;
  std::vector<Segment> segments;
  std::vector<Page> pages;
  std::vector<AssetEntry> assets;
  std::vector<uint64_t> guid_refs;
  std::vector<std::string> starpaks;
  std::vector<std::string> opt_starpaks;
  Header header;

 private:
  static Rpak open_mapped(Mapping map, const std::string& path);
  uint64_t resolve(uint32_t page, uint32_t offset) const;
};

// The 64-bit GUID of an asset path: case-blind, "\" equal to "/", ending at a NUL.
uint64_t string_to_guid(std::span<const uint8_t> name);
inline uint64_t string_to_guid(std::string_view name) {
  return string_to_guid(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

// The file names of a NUL-separated name block: empty pieces skipped, each cut after its
// last "/" or "\".
std::vector<std::string> split_names(std::span<const uint8_t> block);

}  // namespace tesk_bake::apex::rpak
