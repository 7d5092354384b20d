// Objective sites and the briefing of Source-family maps, from entity records alone, so
// every Source-family baker reads them alike: point sites, brush sites from a box, team words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/sites.h"
#include "readers/entities/entities.h"

namespace tesk_bake::bake::sourceents {

// "TeamNum" trimmed: "3" blue, "2" red, else none.
std::optional<std::string> team_num(const q3::entities::RawEntity& e);

// Hostage (kind 2) and flag (kind 4) boxes standing on the origin; none for other
// classes or without an origin.
std::optional<tesk::BakedSite> site_of(const q3::entities::RawEntity& e);

// Bomb targets, buy zones, capture zones, rescue zones and named places over the box of
// corners `a` and `b` (level axes, any order).
std::optional<tesk::BakedSite> brush_site_of(const q3::entities::RawEntity& e, const tesk::Vec3& a, const tesk::Vec3& b);

// The title (the first line before " - ") and the paragraphs of a briefing text.
std::pair<std::optional<std::string>, std::optional<std::string>> map_briefing(std::string_view text);

}  // namespace tesk_bake::bake::sourceents
