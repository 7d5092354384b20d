// The bake form's rows of one engine's own options, as data: the window draws them, the
// engine says which it has.
#pragma once

#include <string_view>

namespace tesk_bake::bake::report {

struct OptionRow {
  enum class Type { U32, U64, F32, Bool, Region, Swbf2Mode };
  enum class Place { Main, Advanced };
  Type type;
  Place place;
  // The options patch's wire key of the option the row sets.
  std::string_view key;
  std::string_view label;
  std::string_view hover;
  // Number rows: the range, and the value shown and set on ticking (Bool: 0 or 1).
  double lo = 0, hi = 0, shown = 0;
};

}  // namespace tesk_bake::bake::report
