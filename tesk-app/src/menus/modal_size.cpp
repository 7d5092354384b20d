/*
 * Gives each dialog kind its title and a body size that follows the window between a minimum and
 * the window's edge.
 */
#include "menus/modal_size.h"

#include <algorithm>

namespace tesk_app::ui::modal {

namespace {
constexpr std::array<std::string_view, KIND_COUNT> TITLES = {
    "New bake", "Settings", "Bundles", "Blob files", "Edit metadata", "Diagnostics",
    "Keyboard shortcuts", "About tesk", "A bake is running", "Cancel the bake?"};
}

std::string_view title(uint8_t kind) { return kind < KIND_COUNT ? TITLES[kind] : std::string_view(); }

Size body_size(uint8_t kind, float w, float h) {
  float fw = 0, fh = 0;
  switch (kind) {
    case NEW_BAKE: fw = fh = 0.86f; break;
    case SETTINGS: case BUNDLES: case BLOB_FILES: fw = 0.6f, fh = 0.8f; break;
    case DIAGNOSTICS: fw = 0.6f, fh = 0.7f; break;
    default: return {520, std::nullopt};
  }
  Size s;
  // The outer limits win over the 560 minimum: at fw 0.6, w 800 gives 560, w 500 gives 476, and w
  // 10 gives 0 instead of -14.
  s.width = std::max(0.0f, std::min(w - 24, std::max(fw * w, 560.0f)));
  s.height = std::max(0.0f, std::min(h - 24, std::max(fh * h, 360.0f)));
  return s;
}

}  // namespace tesk_app::ui::modal
