// The material record the IW material classifier reads: what the zone says about how a
// surface is drawn (technique set, textures, shader constants, render states), one shape
// for the three games.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk_bake::iw::material {

struct TexDef {
  std::optional<uint32_t> image;  // asset index; none for 0 or an entry not followed
  uint32_t id = 0;
  std::array<uint8_t, 3> aux{};
  uint8_t usage = 0;  // 11: the entry names a water record, whose image this is
};

struct Constant {
  std::string name;  // up to the first NUL of 12 bytes, invalid UTF-8 as U+FFFD
  std::array<float, 4> value{};
};

struct Material {
  std::string name;  // leading "," removed
  std::optional<uint32_t> techset;
  std::optional<std::string> techset_name;  // of whatever asset sits at `techset`
  std::vector<TexDef> textures;
  std::vector<Constant> constants;
  std::vector<std::array<uint32_t, 2>> states;
  std::vector<uint8_t> technique_states;  // per technique slot an index into `states`, 255 none
  size_t lit_technique = 0;               // the slot lit surfaces take: 7 / 9 / 10
  uint32_t surface_bits = 0;
  uint8_t game_flags = 0, sort = 0, aux1 = 0, aux2 = 0;
};

}  // namespace tesk_bake::iw::material
