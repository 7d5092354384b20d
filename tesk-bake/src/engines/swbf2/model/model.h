// Battlefront II model chunks ("modl"): segments of a vertex buffer, a triangle strip,
// a material record and up to four texture names. Unusable segments are skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/swbf2/material/material.h"
#include "engines/swbf2/ucfb/ucfb.h"
#include "engines/swbf2/vfs/vfs.h"
#include "scene/ir/scene.h"
#include "scene/report/report.h"

namespace tesk_bake::swbf2::model {

using Rgba8 = std::array<uint8_t, 4>;  // red, green, blue, alpha in memory order

struct SegmentVertex {
  std::array<float, 2> uv{};
  std::array<float, 3> position{};
  std::array<float, 3> normal{0, 1, 0};
  Rgba8 colour{255, 255, 255, 255};
};

struct Segment {
  std::vector<SegmentVertex> vertices;
  std::vector<uint32_t> triangles;  // three per triangle
  std::array<std::optional<std::string>, 4> textures;
  uint32_t material_flags = 1;
  Rgba8 diffuse{255, 255, 255, 255};
  Rgba8 specular{0, 0, 0, 255};
  float specular_power = 50.0f;
  bool keeps_colours = false;  // the vertex buffer's flags have 0x100
};

struct Model {
  std::string name;
  std::vector<Segment> segments;
  uint32_t skipped = 0;  // segments without a readable vertex buffer
  bool cut = false;      // a chunk overran the model and ended its walk (noted by the caller)
};

// Fails with "{name}: no segment with a readable vertex buffer".
Model read(const ucfb::Chunk& modl);

// Triangles of a strip; out-of-range and degenerate ones are skipped (how strips restart).
std::vector<uint32_t> strip_to_list(std::span<const uint16_t> strip, size_t vertex_count);

// The prop model of a class (its lower-case name): the "modl" asset read, one face per
// segment in scene axes at scale s, appended to `models`. None without the asset; a
// model that does not read adds "{class}: {error}" to the unresolved models.
std::optional<uint32_t> prop_model(const vfs::Level& level, std::optional<uint32_t> mode_layer,
                                   const std::string& class_name, material::Materials& materials,
                                   std::vector<ir::PropModel>& models, float scale, bake::report::Report& report);

}  // namespace tesk_bake::swbf2::model
