// Halo 2 geometry sections: the byte range of the cache a cluster, an instanced
// geometry definition, a render model section or a lighting bucket names, with its
// resources (parts, indices, stream descriptors and vertex streams). Everything here
// refers into the cache's bytes; only the part and index lists are copied.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engines/halo2/cache/cache.h"

namespace tesk_bake::halo2::section {

inline constexpr uint32_t RSRC = 0x72737263;  // "rsrc", stored little-endian

struct Resource {
  uint64_t size = 0;
  uint64_t offset = 0;
  int16_t primary = 0;
  int16_t secondary = 0;
  uint8_t type = 0;  // 0 a tag block's data, 2 a vertex stream
};

struct Part {
  uint64_t strip_start = 0;
  uint64_t strip_length = 0;
  uint16_t part_type = 0;
  uint16_t flags = 0;
  uint16_t shader = 0;
};

struct Stream {
  std::span<const uint8_t> data;
  uint64_t stride = 0;
  uint8_t format = 0;
};

struct Section {
  std::vector<Resource> resources;
  std::span<const uint8_t> data;  // empty without a geometry block
  uint32_t vertex_count = 0;
  uint32_t triangle_count = 0;

  std::span<const uint8_t> data_of(const Resource& r) const;
  std::vector<Part> parts() const;
  std::vector<uint16_t> indices() const;
  // The bytes `indices` decodes, two to an index, little-endian; empty without an index list.
  std::span<const uint8_t> index_bytes() const;
  std::vector<Stream> streams() const;
};

// A cluster or instanced geometry definition.
Section read(cache::Ref element);
// A render model section.
Section read_model(cache::Ref element);
Section read_at(cache::Ref element, uint32_t vertex_count, uint32_t triangle_count, uint64_t offset_field,
                uint64_t size_field, uint64_t header_field, uint64_t resources_field);

// The triangles of the index run [start, start + count), cut at the list's end: complete
// triples in list mode, else a strip whose odd positions swap their last two corners.
// Triangles with two equal corners are dropped.
std::vector<std::array<uint32_t, 3>> triangles(std::span<const uint16_t> indices, uint64_t start, uint64_t count,
                                               bool list);

}  // namespace tesk_bake::halo2::section
