// The dialog kinds of the modal host, their titles and the body size each kind gets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk_app::ui::modal {

enum Kind : uint8_t {
  NEW_BAKE = 0, SETTINGS = 1, BUNDLES = 2, BLOB_FILES = 3, EDIT_METADATA = 4, DIAGNOSTICS = 5,
  SHORTCUTS = 6, ABOUT = 7, BAKE_RUNNING = 8, CANCEL_BAKE = 9,
};
constexpr uint8_t KIND_COUNT = 10;

// "New bake", "Settings", … "Cancel the bake?"; empty past the kinds.
std::string_view title(uint8_t kind);

// The body of a kind in a window content area of w x h points: for the sized kinds
// (new bake, settings, bundles, blob files, diagnostics) min(w - 24, max(fw x w, 560)) by
// min(h - 24, max(fh x h, 360)); the others are 520 wide with no height (their content
// decides). Sides never go below 0.
struct Size {
  float width = 0;
  std::optional<float> height;
};
Size body_size(uint8_t kind, float w, float h);

}  // namespace tesk_app::ui::modal
