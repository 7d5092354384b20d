/*
 * Renders the minimap settings as one line, which the bake options text nests whole.
 */
#include "scene/report/minimap_options.h"

#include <fmt/core.h>

namespace tesk_bake::minimap {

std::string debug_text(const Options& o) {
  return fmt::format("Options {{ resolution: {}, supersample: {} }}", o.resolution, o.supersample);
}

}  // namespace tesk_bake::minimap
