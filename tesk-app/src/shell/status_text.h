// The texts of the status bar: the viewport's figures line and the run's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_app::ui::status {

// "{} tris" below 1000, "{:.1}k tris" below a million, else "{:.2}M tris".
std::string tris(uint64_t n);

struct Figures {
  double x = 0, y = 0, z = 0;  // camera position, level units
  double yaw = 0, pitch = 0;   // degrees
  double speed = 1;            // the camera's speed factor
  float frame_time = 0;        // smoothed seconds, 0 until measured
  uint64_t draws = 0, triangles = 0;
  std::optional<std::string> under_pointer;  // the title of the item under the pointer
};

// "{:.0} {:.0} {:.0}  yaw {:.1} pitch {:.1}  ×{:.2}{}  {} draws {}{}", with "  {:.0} fps
// {:.1} ms" only for a frame time above 0 and "   under the pointer: {}" with an item.
std::string figures(const Figures& f);

// The map of a job for the summary: the part after its last "/" or "\".
std::string_view map_leaf(std::string_view map);

// "baking {} · {}/{}" while the worker lives, else "bake failed" for a run that carries a
// failure, else "baked {}/{}".
std::string run_summary(bool worker_alive, bool failed, std::string_view running_map, uint64_t done,
                        uint64_t total);

}  // namespace tesk_app::ui::status
