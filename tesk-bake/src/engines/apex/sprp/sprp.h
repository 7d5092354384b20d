// The static-prop lump of an Apex map: the game lump's directory (rBSP lump 0x23), and
// in its "sprp" child the prop model names and the 64-byte placement records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"

namespace tesk_bake::apex::sprp {

struct Child {
  uint32_t id = 0;
  int32_t offset = 0;  // a position in the whole rBSP file
  int32_t length = 0;
  uint16_t flags = 0, version = 0;
  // The identifier's bytes from the most significant down, one character each.
  std::string id_str() const;
};

// One 64-byte placement record as stored, with the fields prop placement reads.
struct Record {
  std::array<uint8_t, 64> bytes{};
  tesk::Vec3 origin() const;
  tesk::Vec3 angles() const;  // degrees: pitch, yaw, roll
  float scale() const;
  uint16_t model() const;  // index into `StaticPropLump::names`
  bool solid() const;
};

struct StaticPropLump {
  std::vector<std::string> names;
  std::vector<Record> props;
  int32_t first = 0, second = 0;  // kept as read, unused
  uint32_t trailer = 0;           // 0 when the lump ends at the records
};

// The game lump's children. Fails with the missing-lump error, "the game lump is
// empty", "the game lump claims {} children" or "the game lump's directory ends early".
std::vector<Child> children(const bsp::Rbsp& bsp);

// The static props; none without a game lump or an "sprp" child. Fails with the
// directory errors and "the static prop lump runs past the game lump", "... ends early
// at {}", "... claims {} models", "... model names end early", "{} props of v{} run
// past the lump".
std::optional<StaticPropLump> read(const bsp::Rbsp& bsp);

}  // namespace tesk_bake::apex::sprp
