// An Apex map's rBSP put back together from the wrap assets of its paks: the header's
// version and lump directory, and every lump by index. The lump walkers several readers
// share live here too.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/apex/vfs/vfs.h"

namespace tesk_bake::apex::bsp {

inline constexpr size_t HEADER_SIZE = 2064;

struct Mesh {
  uint32_t first_index = 0;
  uint16_t triangle_count = 0;
  uint16_t sort = 0;
  uint32_t flags = 0;  // bits 9-10: vertex kind (0 flat-lit, 1 lit-bump, 2 unlit, 3 unlit-ts)
};

struct Corner {
  float uv[2] = {0, 0};
  float lightmap_uv[2] = {0, 0};
  uint32_t position = 0;
  uint32_t normal = 0;
  uint32_t colour = 0xFFFFFFFF;
  uint32_t record = 0;  // the vertex record read, by its index in the kind's lump
};

struct PackedVertex {
  int16_t x = 0, y = 0, z = 0;
};

class Rbsp {
 public:
  // Checks the header (at least 2064 bytes; bytes past them are not read).
  static Rbsp from_header(std::string name, std::span<const uint8_t> header);

  void put(uint8_t lump, std::vector<uint8_t> bytes) { lumps[lump] = std::move(bytes); }
  std::optional<std::span<const uint8_t>> bytes(uint8_t lump) const;
  // "{name} has no lump 0x23" for a lump the reader cannot do without.
  std::span<const uint8_t> need(uint8_t lump) const;
  // The material name of texture-data entry `i`, "" when anything is missing.
  std::string surface_name(size_t i) const;
  // Three corners per triangle, in index order.
  std::vector<Corner> mesh_corners(const Mesh& mesh) const;

  std::string name;
  std::array<std::array<uint32_t, 4>, 128> directory{};
  std::map<uint8_t, std::vector<uint8_t>> lumps;
  uint32_t revision = 0;
  uint16_t version = 0, minor = 0;
};

// The meshes of lump 80: at most `count` from record `first`, clipped to the lump.
std::vector<Mesh> meshes(const Rbsp& bsp, uint64_t first = 0, uint64_t count = UINT64_MAX);

// The file part of an asset name, less one ".client", ".server" or ".ui".
std::string_view file_name_of(std::string_view name);

// The lump index an asset named `file` carries for header `header` ("x.bsp"), if any.
std::optional<uint8_t> lump_of(std::string_view file, std::string_view header);

using EntityFiles = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The map's rBSP and its entity files, sorted stably by name.
std::pair<Rbsp, EntityFiles> load(const vfs::ApexVfs& vfs);

}  // namespace tesk_bake::apex::bsp
