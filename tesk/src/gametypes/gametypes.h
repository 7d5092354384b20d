// Game types: the optional u32 set on level records (bit i for game type i; absent
// means every game type) and the spawn kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk::gametypes {

inline constexpr uint32_t FREE_FOR_ALL = 1u << 0;
inline constexpr uint32_t LAST_MAN_STANDING = 1u << 1;
inline constexpr uint32_t TEAM_DEATHMATCH = 1u << 2;
inline constexpr uint32_t TEAM_SURVIVOR = 1u << 3;
inline constexpr uint32_t FOLLOW_THE_LEADER = 1u << 4;
inline constexpr uint32_t CAPTURE_AND_HOLD = 1u << 5;
inline constexpr uint32_t CAPTURE_THE_FLAG = 1u << 6;
inline constexpr uint32_t BOMB = 1u << 7;
inline constexpr uint32_t JUMP = 1u << 8;
inline constexpr uint32_t FREEZE_TAG = 1u << 9;
inline constexpr uint32_t GUN_GAME = 1u << 10;

inline constexpr uint32_t COUNT = 11;
inline constexpr uint32_t ALL = (1u << COUNT) - 1;  // 0x7FF

// The name of game type `bit` (0 to 10); empty for bits without a name.
std::string_view name(uint32_t bit);

// The names of the set bits 0 to 10, from bit 0 up, joined by ", "; "none" when none is set.
std::string describe(uint32_t mask);

}  // namespace tesk::gametypes

namespace tesk {

// Absent means every game type.
using GameTypes = std::optional<uint32_t>;

enum class SpawnKind : uint8_t {
  Deathmatch = 0,
  Start = 1,
  UrbanTerror = 2,
  Team = 3,
};

inline constexpr uint8_t SPAWN_KIND_MAX = 3;

// "Deathmatch", "Start", "UrbanTerror", "Team".
std::string_view spawn_kind_name(SpawnKind k);

}  // namespace tesk
