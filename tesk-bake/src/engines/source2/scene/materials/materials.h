// The Source 2 scene's material table: each (material name, overlay flag) classified
// once into a level material (or nothing drawn), identical level materials merged, one
// symbols row per classification, and report lines for what does not resolve.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/source2/resources/material/material.h"
#include "engines/source2/scene/textures/textures.h"
#include "geometry/material.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::source2::scene {

struct Classified {
  uint32_t material = 0;
  uint32_t surface = 0;  // footstep class: 0 plain, 2 metal, 4 wood
  std::array<float, 3> color{1, 1, 1};
  float tint_strength = 1;
  uint32_t symbol = 0;
  bool glass = false;
  bool water = false;
};

// The name lower-cased in ASCII with "\" turned into "/".
std::string material_key(std::string_view name);

class Materials {
 public:
  explicit Materials(ResourceReader read);
  explicit Materials(const vfs::Source2Vfs& vfs);

  // None when the material draws nothing; memoised by (key, overlay).
  std::optional<Classified> classify(std::string_view name, bool overlay, Textures& textures,
                                     bake::report::Report& report);
  // A new level material, or the one already made with the same texture, maps, kind and
  // water presence.
  uint32_t insert(const std::string& key, uint32_t texture, const tesk::MaterialKind& kind, const tesk::MaterialPbr& pbr,
                  bool unlit, const tesk::MaterialMaps& maps, const tesk::MaterialFactors& factors,
                  const std::optional<tesk::MaterialWater>& water);
  uint32_t sym_row(const std::string& key, const material::MaterialDef* def, std::optional<uint32_t> baked,
                   std::string skipped);

  // Whether a level material carries a water record.
  bool is_water(uint32_t material) const { return material < materials.size() && materials[material].water.has_value(); }

  std::vector<tesk::Material> materials;
  std::vector<bool> unlit;
  std::vector<tesk::symbols::MaterialSym> symbols;

 private:
  std::optional<material::MaterialDef> load(const std::string& key);
  std::optional<Classified> build(const std::string& key, bool overlay, Textures& textures,
                                  bake::report::Report& report);

  ResourceReader read_;
  std::unordered_multimap<size_t, uint32_t> merge_;
  std::map<std::string, std::optional<Classified>, std::less<>> memo_[2];  // without and with overlay
  std::string scratch_;  // the key `classify` looks up
};

}  // namespace tesk_bake::source2::scene
