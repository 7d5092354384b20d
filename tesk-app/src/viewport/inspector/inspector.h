// The inspector: an item's one-line title, and the block the Properties panel shows for
// each selected item (a collapsing header, a "Frame" button, a grid of labelled rows
// that say what the item is, and the problems that name it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "root/finding.h"
#include "viewport/data.h"
#include "viewport/pick/pick.h"

namespace tesk_app::view::inspector {

using data::DebugData;
using data::Item;

inline constexpr const char* COPY_TIP = "Click to copy";
inline constexpr size_t ART_LINKS = 8;
// The most other names of one merged material a block shows.
inline constexpr size_t ALSO_NAMED = 8;
inline constexpr size_t PROBLEM_LINES = 40;

// What a block asks of the panel after a frame; the last writer of a frame wins.
struct InspectorAction {
  enum Kind : uint8_t { Select = 0, Frame = 1 };
  Kind kind = Select;
  Item item;
  bool operator==(const InspectorAction&) const = default;
};

// `Item::tag`, two spaces and what the item is ("collider · brush solid"); only the tag
// and the spaces for a number past its list.
std::string title(const DebugData& d, const tesk_diag::Findings* findings, const Item& item);

// One rows grid: a weak label in the first column, the value in the second.
class Rows {
 public:
  // The value senses clicks ("Click to copy") and copies exactly its text.
  void row(std::string_view label, std::string_view value);
  // The text as a link that asks for `Select(target)`.
  void link(std::optional<InspectorAction>& action, std::string_view label, std::string_view text, const Item& target);
};

// The rows of one item (nothing for a number past its list); `triangle` is the last
// click's triangle on this very item.
void rows_of(Rows& rows, std::optional<InspectorAction>& action, const DebugData& d,
             const tesk_diag::Findings* findings, const Item& item, std::optional<uint32_t> triangle);

// One inspector block, under the caller's ID scope; open at first for positions 0-2.
void show(const DebugData& d, const tesk_diag::Findings* findings, const Item& item, size_t position,
          std::optional<InspectorAction>& action, const std::optional<pick::Hit>& hit);

}  // namespace tesk_app::view::inspector
