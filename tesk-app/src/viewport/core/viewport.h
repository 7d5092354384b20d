// The 3-D viewport as the shell sees it: made with the level GPU or, without one, a note
// it shows in place of a level; its view settings, fly camera and the figures the status
// bar reads. Loading and drawing levels come with the viewport itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "camera/camera.h"
#include "gpu/gpu.h"
#include "viewport/debug.h"

namespace tesk_app::view {

// A level on the GPU with its renderer; the viewport fills it in.
struct Loaded {
  uint64_t draws = 0, triangles = 0;  // of the last frame
};

struct Viewport {
  std::optional<std::filesystem::path> path;  // the level shown or loading
  std::optional<Loaded> loaded;
  bool loading_data = false, loading_scene = false;  // a load channel is pending
  std::optional<std::string> failure;                // or the note without a level GPU
  std::optional<tesk_render::gpu::Gpu> gpu;          // only when levels can be drawn
  std::optional<std::string> adapter;                // the level GPU's adapter name
  debug::DebugView view;
  tesk_render::camera::Camera camera;
  double speed = 1;
  float frame_time = 0;
  std::optional<uint64_t> under_pointer;
  uint64_t selection = 0;  // items selected
  uint32_t area_id = 0;    // the widget identity of its drawing area
  double created = 0;      // its clock's start

  // Made with the level GPU, or without one and the note.
  static Viewport create(std::optional<tesk_render::gpu::Gpu> gpu, const debug::DebugView& view, double now);
  bool loading() const { return loading_data || loading_scene; }
};

inline constexpr const char* NO_LEVEL_GPU = "This window's GPU cannot draw a level.";

}  // namespace tesk_app::view
