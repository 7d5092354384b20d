/*
 * Draws stills of a level on one headless GPU device that the whole process shares. A bake calls
 * render through the callback that server.cpp hands to its run, with the level still in the
 * scratch folder; the "shots" request comes in through answer, which picks the pose, calls the
 * same render, stores the result in the level file and emits the reply. Failures leave as
 * exceptions, which the server turns into a failure event.
 */
#include "worker/stills.h"

#include <atomic>
#include <optional>

#include "codec/shots.h"
#include "core/error.h"
#include "file/level_file.h"
#include "gpu/gpu.h"
#include "jobs/run/still.h"
#include "level/blobs.h"
#include "level/build.h"
#include "scene/report/options.h"
#include "stills/stills.h"
#include "worker/server.h"

namespace tesk_app::worker::stills {

namespace {

std::atomic<uint64_t> g_attempts{0};

// The process's device, or why there is none; made once and never retried.
struct Slot {
  std::optional<tesk_render::gpu::Gpu> gpu;
  std::string error;
};

// The static's initialiser runs under the language's own guard, so threads that arrive together on
// the first call wait for one device.
const Slot& slot() {
  // Never destroyed: the device lives until the process ends.
  static const Slot* s = [] {
    auto* out = new Slot;
    g_attempts.fetch_add(1);
    try {
      out->gpu = tesk_render::gpu::Gpu::headless();
    } catch (const tesk::Error& e) {
      out->error = e.message();
    } catch (const std::exception& e) {
      out->error = e.what();
    }
    // Covers a headless call that gives no device without throwing, so render has a text to fail
    // with.
    if (!out->gpu && out->error.empty()) out->error = "no GPU device";
    return out;
  }();
  return *s;
}

}  // namespace

Shots render(const std::string& level_path, const std::vector<std::filesystem::path>& extra,
             const std::string& level_name, const tesk_bake::shots::Pose& pose,
             const tesk_bake::shots::Options& options) {
  const Slot& gpu = slot();
  if (!gpu.gpu) tesk::fail_text(gpu.error);

  const tesk::file::LevelFile file = tesk::file::read_resolved(level_path, extra);

  // Both lists grow together, so frame i belongs to presets[i]: thumb, other, wide gives two
  // entries, and frames[1] is wide.
  std::vector<tesk_render::stills::Size> sizes;
  std::vector<tesk::ShotPreset> presets;
  for (tesk::ShotPreset p : options.presets)
    if (auto size = tesk_bake::shots::preset_size(p)) {
      sizes.push_back({size->first, size->second});
      presets.push_back(p);
    }

  const tesk_render::camera::Pose camera{pose.pos.x, pose.pos.y, pose.pos.z, pose.yaw, pose.pitch, pose.roll,
                                         pose.fov_x};
  std::vector<std::vector<uint8_t>> frames;
  try {
    frames = tesk_render::stills::render(*gpu.gpu, file, camera, sizes);
  } catch (const tesk::Error&) {
    throw;
  } catch (...) {
    tesk::fail("the renderer broke on this level");
  }

  std::vector<tesk_bake::shots::Frame> pairs;
  // Should fewer frames than presets come back, the presets at the end are dropped and no index
  // runs past either list.
  const size_t n = std::min(frames.size(), presets.size());
  pairs.reserve(n);
  for (size_t i = 0; i < n; ++i) pairs.push_back({presets[i], std::move(frames[i])});
  return tesk_bake::shots::from_rgba(level_name, pose, pairs, options);
}

void answer(const std::string& path, const tesk_bake::bake::report::Options& o) {
  // The lambda lets go of this LevelFile before render reads the same path again.
  const tesk::BakedLevel level = [&] {
    const tesk::file::LevelFile lf = tesk::file::read_resolved(path);
    return tesk::file::level_at_hand(lf);
  }();
  const tesk_bake::shots::Pose pose = tesk_bake::shots::pose_for(level, o.shots, o.player_eye);
  auto [shots, rows] = render(path, {}, level.name, pose, o.shots);
  // Thrown before store, so the level file is not written.
  if (shots.empty()) tesk::fail("the renderer produced nothing");
  tesk_bake::shots::store(path, shots);
  protocol::Wire::Rendered done;
  for (const auto& row : rows) done.shots.push_back(tesk_bake::job::ShotRow::from(row));
  done.camera = pose.camera;
  // Read after store, so the reply carries the identity of the file as it now stands.
  done.identity = tesk::file::LevelFile::read_header(path).identity;
  server::emit(protocol::Wire{std::move(done)});
}

namespace detail {
uint64_t device_attempts() { return g_attempts.load(); }
}  // namespace detail

}  // namespace tesk_app::worker::stills
