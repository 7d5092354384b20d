/*
 * Builds the status bar's strings from plain values, with no drawing and no state kept.
 */
#include "shell/status_text.h"

#include <fmt/format.h>

namespace tesk_app::ui::status {

std::string tris(uint64_t n) {
  if (n < 1000) return fmt::format("{} tris", n);
  // The unit is picked before rounding: 1500 gives "1.5k tris", and 999999 still gives "1000.0k
  // tris".
  if (n < 1000000) return fmt::format("{:.1f}k tris", double(n) / 1000);
  return fmt::format("{:.2f}M tris", double(n) / 1000000);
}

std::string figures(const Figures& f) {
  std::string fps;
  // A frame time of 0.02 gives "  50 fps 20.0 ms"; the test above also keeps 0 out of the
  // division.
  if (f.frame_time > 0) fps = fmt::format("  {:.0f} fps {:.1f} ms", 1.0 / double(f.frame_time), double(f.frame_time) * 1000);
  std::string hover = f.under_pointer ? "   under the pointer: " + *f.under_pointer : std::string();
  return fmt::format("{:.0f} {:.0f} {:.0f}  yaw {:.1f} pitch {:.1f}  ×{:.2f}{}  {} draws {}{}", f.x, f.y, f.z, f.yaw,
                     f.pitch, f.speed, fps, f.draws, tris(f.triangles), hover);
}

std::string_view map_leaf(std::string_view map) {
  size_t cut = map.find_last_of("/\\");
  // The result views the caller's text, so it must not outlive it; "a/b" gives "b" and "a/" gives
  // an empty view.
  return cut == std::string_view::npos ? map : map.substr(cut + 1);
}

std::string run_summary(bool worker_alive, bool failed, std::string_view running_map, uint64_t done,
                        uint64_t total) {
  if (worker_alive) return fmt::format("baking {} · {}/{}", map_leaf(running_map), done, total);
  if (failed) return "bake failed";
  return fmt::format("baked {}/{}", done, total);
}

}  // namespace tesk_app::ui::status
