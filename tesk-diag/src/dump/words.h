// Small routines the report's source files share; not part of the module's interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/view.h"

namespace tesk_diag::dump {

// "Png", "Jpeg", ... as the encoding is named; "?" past the last.
std::string_view encoding_word(tesk::ImageEncoding e);
// "x,y,z" with four decimals.
std::string triple(tesk::Vec3 v);
// "x,y,z" rounded to whole units.
std::string point(tesk::Vec3 p);
// ASCII letters in lower case, other bytes unchanged.
std::string lower(std::string_view s);
// Triangles and batches per material, from every batch naming one that exists.
std::vector<std::pair<uint64_t, uint64_t>> material_counts(const view::LevelView& lv);

}  // namespace tesk_diag::dump
