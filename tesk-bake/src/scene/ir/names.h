// Classes of surfaces, materials and breakables read from the words of their names,
// and the display names of damage volumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/material.h"
#include "readers/entities/entities.h"
#include "sim/types.h"

namespace tesk_bake::ir {

// Lower-case ASCII words: a capital after a digit or lower-case letter starts a word,
// any other character ends one and is dropped ("WoodPlank2" gives wood, plank2).
std::vector<std::string> name_words(std::string_view name);

// The footstep bits of a collider's flags: 4 wood, 2 metal, 0 concrete.
uint8_t surface_from_name(std::string_view name);

// Roughness and metalness (factors 5 and 6) from the name, blend, alpha test and the
// slick surface bit; the other factors are 1 and the twelfth 0.
tesk::MaterialFactors factors_from_evidence(std::string_view name, const tesk::MaterialKind& kind,
                                            const tesk::MaterialPbr& pbr);

std::optional<tesk::BreakableKind> breakable_kind_from_name(std::string_view name);

// "classname targetname", trimmed.
std::string hurt_name(const q3::entities::RawEntity& entity);

// Cuts `name` to at most `cap` bytes at the last whole UTF-8 character; true when it cut.
bool cut_name(std::string& name, size_t cap);

}  // namespace tesk_bake::ir
