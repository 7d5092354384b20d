// Quake 3 map textures to level materials, images, material symbols, the sky name and
// the sun. Runs on the caller's thread; the texture encoding at its end runs on the pool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bc/image.h"
#include "core/progress.h"
#include "engines/q3/readers/bsp.h"
#include "engines/q3/readers/shader.h"
#include "geometry/material.h"
#include "images/atlas/atlas.h"
#include "readers/pk3/pk3.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::q3::scene {

struct SkyName {
  std::string name;  // the farbox
  float cloud_height = 0.0f;
  bool operator==(const SkyName&) const = default;
};

struct Classified {
  std::vector<std::optional<uint32_t>> texture_materials;  // per map texture; none when not drawn
  std::vector<uint32_t> texture_symbols;                   // per map texture
  std::vector<tesk::symbols::MaterialSym> material_symbols;
  std::vector<tesk::BakedImage> images;
  std::vector<bake::atlas::RgbaImage> texture_sources;
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> white_vertex;
  std::optional<SkyName> sky;
  std::optional<std::array<float, 6>> sun;  // r, g, b, intensity, azimuth, elevation (degrees)
};

// Throws the error of the texture encoding; everything else degrades into the report.
Classified classify(std::span<const bsp::Texture> textures, const shader::ShaderSet& shaders, const pk3::Vfs& vfs,
                    const bake::report::Options& options, bake::report::Report& report,
                    const tesk::Progress& progress);

// Image list and the resolved path to its index; every file loads once per map, and a
// file that does not decode is tried once.
struct Images {
  std::vector<bake::atlas::Loaded> list;
  std::unordered_map<std::string, uint32_t> by_path;
  std::unordered_map<std::string, std::string> failed;  // paths that did not decode, with why
  std::unordered_map<std::string, std::optional<std::string>> by_name;  // `intern_image`'s names to their paths
};

// The image `name` resolves to, loaded at most `limit` a side; none when missing or
// undecodable (nothing is reported). A name is looked up and a file decoded once: the
// answer is remembered, a failure too.
std::optional<uint32_t> intern_image(const pk3::Vfs& vfs, uint32_t limit, Images& images, std::string_view name);

}  // namespace tesk_bake::q3::scene
