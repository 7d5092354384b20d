// Reflex Arena .material files and the resolver that turns material paths into level
// materials, their images and provenance, once per path per bake. Nothing it cannot
// find ends a bake: it is listed in the report, counted, and drawn grey or untextured.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engines/reflex/assets/textureset.h"
#include "engines/reflex/vfs/vfs.h"
#include "geometry/material.h"
#include "images/atlas/atlas.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::reflex::material {

inline constexpr size_t HEADER_BYTES = 144, PARAM_BYTES = 260;
inline constexpr std::string_view GREY = "structural/dev/dev_grey128";

struct Unknown {
  uint32_t type = 0;
  bool operator==(const Unknown&) const = default;
};
// Variant order: Float, Vec2, Vec3, Vec4, Text, Unknown.
using Param = std::variant<float, std::array<float, 2>, std::array<float, 3>, std::array<float, 4>, std::string, Unknown>;

struct MaterialFile {
  std::string shader;
  std::vector<std::pair<std::string, Param>> params;  // file order, duplicates kept
  uint32_t flags = 0;

  // Whether a "_"-separated word of the shader's last path component equals `word`
  // ignoring ASCII case.
  bool shader_has(std::string_view word) const;
  // The first parameter named `name` ignoring ASCII case, whatever its type.
  const Param* get(std::string_view name) const;
};

// Fails with "{} bytes is too short for a material", "magic {:#06x} is not a material"
// and "{} params need {} bytes, file has {}".
MaterialFile parse_material(std::span<const uint8_t> bytes);

struct Resolved {
  uint32_t drawn = 0;
  uint32_t material = 0;
  uint32_t flags = 0;
  uint32_t colour = 0xffffffffu;  // bytes r, g, b, a from the low one up
  float texel_size = 128;
  uint8_t white = 0;
  uint8_t editor_volume = 0;
  uint8_t hazard = 255;  // 0 water, 1 slime, 2 lava, 255 none
  bool operator==(const Resolved&) const = default;
};

struct Materials {
  std::vector<bake::atlas::Loaded> images;
  std::vector<std::string> image_names;
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> material_bytes;
  std::vector<tesk::symbols::MaterialSym> syms;
  const vfs::ReflexVfs* vfs = nullptr;
  std::unordered_map<std::string, Resolved> resolved;
  std::unordered_map<std::string, std::optional<MaterialFile>> files;
  std::unordered_map<std::string, std::optional<uint32_t>> textures;
  std::unordered_map<std::string, std::optional<std::pair<std::vector<uint8_t>, textureset::TextureSet>>> sets;
  uint64_t misses = 0;
  // What resolving a path ahead of use missed (its report lines and misses), by
  // lowercased path, until something draws it.
  struct Held {
    std::vector<std::string> lines;
    uint64_t misses = 0;
  };
  std::unordered_map<std::string, Held> held;

  // An empty resolver over the install.
  explicit Materials(const vfs::ReflexVfs& install) : vfs(&install) {}

  // Never fails: misses go to the report's unresolved textures and the miss count,
  // with those held for the path, if any.
  Resolved resolve(std::string_view path, bake::report::Report& report);
  // `resolve` for a path resolved before anything asks for it (the grey fallback): its
  // misses are held until `release` or a later `resolve` of the path.
  Resolved resolve_held(std::string_view path, bake::report::Report& report);
  // Hands the misses held for `path` to the report and the miss count.
  void release(std::string_view path, bake::report::Report& report);
  const std::optional<MaterialFile>& file(std::string_view path, bake::report::Report& report);
  // `dir`: the material path's folder, possibly empty.
  std::optional<uint32_t> texture(std::string_view path, std::string_view dir, bake::report::Report& report);
  uint32_t push_image(std::string_view name, bake::atlas::Loaded loaded);
};

// A linear value to an sRGB byte: clamped, encoded, rounded half away from zero.
uint8_t srgb_byte(float v);

}  // namespace tesk_bake::reflex::material
