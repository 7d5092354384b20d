// Battlefront II materials: a request of material flags, diffuse colour, specular power
// and up to four texture names becomes a level material, each texture loaded once from
// the map's files; equal requests share one material.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/material.h"
#include "images/atlas/atlas.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"
#include "engines/swbf2/vfs/vfs.h"

namespace tesk_bake::swbf2::material {

struct Request {
  uint32_t material_flags = 1;
  std::array<uint8_t, 4> diffuse{255, 255, 255, 255};  // red, green, blue, alpha
  std::array<uint8_t, 4> specular{0, 0, 0, 255};
  float specular_power = 50.0f;
  std::array<std::optional<std::string>, 4> textures;
};

struct Resolved {
  uint32_t material = 0;
  bool vertex_colours = false;  // flag 0x200
};

struct Materials {
  std::vector<bake::atlas::Loaded> textures;
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> material_bytes;
  std::vector<tesk::symbols::MaterialSym> symbols;
  std::vector<std::string> side_pack_textures;
  const vfs::Level& level;
  std::optional<uint32_t> mode_layer;
  std::unordered_map<std::string, Resolved> resolved;  // name as passed, a NUL, the flags
  std::unordered_map<std::string, std::optional<uint32_t>> texture_cache;
  uint64_t extra_slot_names = 0;

  Materials(const vfs::Level& l, std::optional<uint32_t> mode) : level(l), mode_layer(mode) {}

  Resolved resolve(const Request& request, bake::report::Report& report);
  uint32_t terrain_layer(const std::string& layer, bake::report::Report& report);
  // (found, texture index); the index means something only when found.
  std::pair<bool, uint32_t> texture(const std::string& name, bake::report::Report& report);
};

}  // namespace tesk_bake::swbf2::material
