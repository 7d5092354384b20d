// The sites section: named objective boxes of the map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"

namespace tesk {

enum class SiteKind : uint8_t {
  Other = 0,
  Bombsite = 1,
  Hostage = 2,
  Capture = 3,
  Flag = 4,
  Buyzone = 5,
  Rescue = 6,
  Place = 7,
};

// "other", "bombsite", ...: the bake report's words.
std::string_view site_kind_word(SiteKind k);
// Codes 0 to 7; any other code reads as `Other`.
SiteKind site_kind_from(uint8_t code);

inline constexpr size_t SITE_NAME_CAP = 64;

struct BakedSite {
  std::string name;
  SiteKind kind = SiteKind::Other;
  Vec3 lo{};
  Vec3 hi{};
  std::optional<std::string> team;        // none: the site belongs to no side
  std::optional<uint32_t> gametypes;      // none: every game type
  std::optional<uint32_t> variants;       // none: not limited to variants
  std::optional<uint32_t> variants_not;   // none: absent from no variant
  bool operator==(const BakedSite&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

std::vector<uint8_t> sites_encode(std::span<const BakedSite> sites);
std::vector<BakedSite> sites_decode(std::span<const uint8_t> bytes);

}  // namespace tesk::codec
