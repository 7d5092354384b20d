// The texture and material lists of one Halo 2 bake: bitmap tags become textures, shader
// tags become level materials with their symbol records. Each bitmap and shader tag is
// read once per bake; the lists only grow, so every index handed out stays valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/halo2/material/shader.h"
#include "engines/halo2/vfs/vfs.h"
#include "geometry/material.h"
#include "images/atlas/atlas.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::halo2::material {

// What one shader tag classifies to.
struct Classified {
  uint32_t material = 0;  // index into `Materials::materials`
  bool sky = false;       // the shared sky material
  bool occludes = true;   // opaque, or blended with an alpha test
  bool operator==(const Classified&) const = default;
};

class Textures {
 public:
  std::vector<bake::atlas::Loaded> images;
  std::vector<std::string> names;  // in step with `images`
  uint32_t missing = 0;            // bitmap tags that gave no texture, each counted once

  // `maps` must outlive the list.
  explicit Textures(const vfs::Maps& maps) : maps_(&maps) {}

  // Appends without looking for duplicates; the new index.
  uint32_t push(std::string name, bake::atlas::Loaded texture);
  // "$placeholder", a 64 x 64 checker of 8 x 8 squares, made on first use.
  uint32_t placeholder();
  // "$white", 4 x 4 white, made on first use.
  uint32_t white();
  // (found, index) of bitmap tag `tag`; the index means something only when found. A tag
  // whose data or pixels fail leaves "{name}: {error}" in the unresolved textures; a
  // missing, empty or unreadable bitmap data block leaves nothing. Never fails.
  std::pair<bool, uint32_t> bitmap(uint32_t tag, bake::report::Report& report);
  // The index of the texture made under `name`; `image` is pushed only the first time.
  uint32_t derived(const std::string& name, bake::atlas::RgbaImage image);

 private:
  const vfs::Maps* maps_;
  std::optional<uint32_t> placeholder_, white_;
  std::unordered_map<uint32_t, std::pair<bool, uint32_t>> bitmaps_;
  std::unordered_map<std::string, uint32_t> derived_;
};

// The 64 x 64 "$placeholder" image: (16, 16, 16) where x / 8 + y / 8 is odd, else
// (255, 0, 255).
bake::atlas::RgbaImage placeholder_image();
// (a, a, a, 255) for each pixel's alpha a.
bake::atlas::RgbaImage envmask_image(const bake::atlas::RgbaImage& source);

class Materials {
 public:
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> material_bytes;               // in step with `materials`, 0 each
  std::vector<tesk::symbols::MaterialSym> symbols;   // in step with `materials`
  uint32_t unreadable = 0;                           // shader tags that could not be read, each once

  // Appends; the new index.
  uint32_t insert(tesk::Material material, tesk::symbols::MaterialSym symbol);
  // The shared "sky" material, made on the first call.
  Classified sky(Textures& textures);
  // The material of shader tag `tag`, memoised (absences too). None when the shader
  // cannot be read; a shader whose base map is missing still gets a material (on
  // "$white" when blended, else "$placeholder") and a "no base map" entry among the
  // report's skipped shaders. Never fails.
  std::optional<Classified> classify(const vfs::Maps& maps, Textures& textures, uint32_t tag,
                                     bake::report::Report& report);

 private:
  std::optional<Classified> sky_;
  std::unordered_map<uint32_t, std::optional<Classified>> memo_;
};

}  // namespace tesk_bake::halo2::material
