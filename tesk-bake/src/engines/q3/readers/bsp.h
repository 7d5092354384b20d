// Quake 3 maps (IBSP version 46): the lumps the bake needs, copied out and checked
// against each other. The BSP tree, leaves and visibility are not kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/vec.h"

namespace tesk_bake::q3::bsp {

inline constexpr int32_t VERSION = 46;
inline constexpr size_t HEADER_SIZE = 8 + 17 * 8;
inline constexpr size_t LIGHTMAP_BYTES = 128 * 128 * 3;

struct Texture {
  std::string name;
  int32_t flags = 0;     // surface flags
  int32_t contents = 0;  // content flags
  bool operator==(const Texture&) const = default;
};

struct Plane {
  tesk::Vec3 normal;
  float dist = 0;
  bool operator==(const Plane&) const = default;
};

struct Model {
  tesk::Vec3 mins;
  tesk::Vec3 maxs;
  int32_t first_face = 0;
  int32_t face_count = 0;
  int32_t first_brush = 0;
  int32_t brush_count = 0;
  bool operator==(const Model&) const = default;
};

struct Brush {
  int32_t first_side = 0;
  int32_t side_count = 0;
  int32_t texture = 0;
  bool operator==(const Brush&) const = default;
};

struct BrushSide {
  int32_t plane = 0;
  int32_t texture = 0;
  bool operator==(const BrushSide&) const = default;
};

struct Vertex {
  tesk::Vec3 position;
  std::array<float, 2> st{};
  std::array<float, 2> lightmap_st{};
  tesk::Vec3 normal;
  std::array<uint8_t, 4> color{};
  bool operator==(const Vertex&) const = default;
};

struct Fog {
  std::string name;
  int32_t brush = 0;
  int32_t visible_side = 0;
  bool operator==(const Fog&) const = default;
};

struct Face {
  int32_t texture = 0;
  int32_t fog = -1;
  int32_t surface_type = 0;  // 1 planar, 2 patch, 3 triangle soup, 4 flare
  int32_t first_vertex = 0;
  int32_t vertex_count = 0;
  int32_t first_meshvert = 0;
  int32_t meshvert_count = 0;
  int32_t lightmap = -1;  // below 0: none
  tesk::Vec3 normal;
  std::array<int32_t, 2> patch_size{};
  bool operator==(const Face&) const = default;
};

// A cursor over one lump; every read fails with "lump ran out at byte {}" (where the
// read began) when the lump is too short.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::span<const uint8_t> take(size_t n);
  // A fixed text field: the bytes before the first zero, invalid UTF-8 replaced.
  std::string cstr(size_t n);
  tesk::Vec3 vec3();
  int32_t i32();
  float f32();
  size_t pos() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// The directory check shared by every lump: the lump's reader and its record count.
std::pair<Reader, size_t> lump(std::span<const uint8_t> file, int index, size_t record_size);

struct Bsp {
  std::string entities;
  std::vector<Texture> textures;
  std::vector<Plane> planes;
  std::vector<Model> models;  // the first is the world
  std::vector<Brush> brushes;
  std::vector<BrushSide> brush_sides;
  std::vector<Vertex> vertices;
  std::vector<int32_t> meshverts;  // relative to a face's first vertex
  std::vector<Fog> fogs;
  std::vector<Face> faces;
  std::vector<std::vector<uint8_t>> lightmaps;  // 128 x 128 RGB pages
  std::vector<uint8_t> light_grid;              // 8 bytes a cell; empty when the lump is bad

  // Reads and validates a whole map file.
  static Bsp parse(std::span<const uint8_t> file);
  // The first failed cross-reference between the lumps, as an error.
  void validate() const;
  // The box of a brush bounded on every axis by axial sides, or none.
  std::optional<std::pair<tesk::Vec3, tesk::Vec3>> brush_bounds(int64_t brush) const;
};

// "contents {} surf {}" with the flag words of each value ("-" for none).
std::string describe(int32_t surface_flags, int32_t content_flags);

}  // namespace tesk_bake::q3::bsp
