/*
 * Looks up a surface-property name in a fixed table and returns its footstep class and surface
 * kind packed in one integer. The name is normalised first, since the table holds lower-case names
 * and is compared exactly.
 */
#include "images/surfaceprops/surfaceprops.h"

#include <array>
#include <string>
#include <utility>

#include "core/text.h"

namespace tesk_bake::bake::surfaceprops {

namespace {

// The array's length must equal its number of rows. A larger length would leave rows with an empty
// name and 0 bits, and a blank input would then match them.
struct Named {
  std::string_view name;
  uint32_t bits;
};

// Kinds 13 and 14 also carry the metal footstep class: kind(13) is 13 * 512 + 2 = 6658, while
// kind(3) is plain 1536.
constexpr uint32_t kind(uint32_t k) { return k * 512 + (k == 13 || k == 14 ? 2 : 0); }

// The surface kinds first, then the known names of kind 0, as one table.
constexpr std::array<Named, 77> SURFACES = {{
    {"dirt", kind(1)},
    {"sand", kind(2)}, {"wet_sand", kind(2)}, {"quicksand", kind(2)},
    {"grass", kind(3)}, {"slowgrass", kind(3)}, {"sugarcane", kind(3)},
    {"gravel", kind(4)},
    {"mud", kind(5)}, {"wet_mud", kind(5)}, {"slipperyslime", kind(5)},
    {"snow", kind(6)}, {"ice", kind(6)},
    {"water", kind(7)}, {"wet", kind(7)}, {"puddle", kind(7)}, {"wade", kind(7)}, {"slime", kind(7)},
    {"glass", kind(8)}, {"glassfloor", kind(8)}, {"glassbottle", kind(8)},
    {"tile", kind(9)}, {"ceramic", kind(9)}, {"porcelain", kind(9)}, {"pottery", kind(9)},
    {"potterylarge", kind(9)}, {"ceiling_tile", kind(9)},
    {"carpet", kind(10)}, {"upholstery", kind(10)}, {"cloth", kind(10)},
    {"plastic", kind(11)}, {"plastic_barrel", kind(11)}, {"plastic_box", kind(11)}, {"plastic_solid", kind(11)},
    {"plasticbottle", kind(11)}, {"plastic_dumpster", kind(11)}, {"plastic_milkcrate", kind(11)},
    {"rubber", kind(12)}, {"rubbertire", kind(12)}, {"jeeptire", kind(12)},
    {"metalgrate", kind(13)}, {"grate", kind(13)},
    {"chainlink", kind(14)}, {"chain", kind(14)},
    {"metal", 2}, {"weapon", 2}, {"roller", 2}, {"popcan", 2}, {"canister", 2}, {"computer", 2},
    {"paintcan", 2}, {"metalvent", 2}, {"metal_box", 2}, {"metalpanel", 2}, {"solidmetal", 2},
    {"metalvehicle", 2}, {"metal_barrel", 2}, {"slipperymetal", 2}, {"floating_metal_barrel", 2},
    {"wood", 4}, {"paper", 4}, {"wood_box", 4}, {"cardboard", 4}, {"wood_crate", 4}, {"wood_plank", 4},
    {"wood_panel", 4}, {"wood_solid", 4}, {"wood_furniture", 4}, {"wood_lowdensity", 4},
    {"rock", 0}, {"brick", 0}, {"stone", 0}, {"asphalt", 0}, {"plaster", 0}, {"default", 0},
    {"boulder", 0}, {"concrete", 0},
}};

}  // namespace

std::optional<uint32_t> surface_of_prop(std::string_view name) {
  while (!name.empty() && tesk::text::is_ascii_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && tesk::text::is_ascii_space(name.back())) name.remove_suffix(1);
  std::string n(name);
  // Only A to Z change, whatever the locale; other bytes stay as they are.
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Named& s : SURFACES)
    if (s.name == n) return s.bits;
  // None differs from 0: "default" and "concrete" are known names whose bits are 0, so callers
  // must test for a value, not for nonzero.
  return std::nullopt;
}

}  // namespace tesk_bake::bake::surfaceprops
