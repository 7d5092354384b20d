/*
 * Turns game type bits, whole masks and spawn kinds into display text by table or switch.
 */
#include "gametypes/gametypes.h"

#include <array>

namespace tesk::gametypes {

namespace {
// Indexed by bit number, so the order must follow the header's constants.
constexpr std::array<std::string_view, COUNT> NAMES = {
    "free for all",     "last man standing", "team deathmatch", "team survivor",
    "follow the leader", "capture and hold", "capture the flag", "bomb",
    "jump",             "freeze tag",        "gun game",
};
}  // namespace

std::string_view name(uint32_t bit) { return bit < COUNT ? NAMES[bit] : std::string_view{}; }

std::string describe(uint32_t mask) {
  std::string out;
  // Bits above 10 are ignored: 0x41 gives "free for all, capture the flag", and 0x800 gives
  // "none".
  for (uint32_t i = 0; i < COUNT; ++i) {
    if (!(mask & (1u << i))) continue;
    if (!out.empty()) out += ", ";
    out += NAMES[i];
  }
  return out.empty() ? std::string("none") : out;
}

}  // namespace tesk::gametypes

namespace tesk {

std::string_view spawn_kind_name(SpawnKind k) {
  switch (k) {
    case SpawnKind::Deathmatch: return "Deathmatch";
    case SpawnKind::Start: return "Start";
    case SpawnKind::UrbanTerror: return "UrbanTerror";
    case SpawnKind::Team: return "Team";
  }
  // Reached only by a value outside the enumerators, such as one cast from a raw byte.
  return "?";
}

}  // namespace tesk
