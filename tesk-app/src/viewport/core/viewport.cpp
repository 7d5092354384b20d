/*
 * Holds the state behind the viewport and runs the slow work that fills it on detached threads.
 * Opening a path starts a load that sends the scene first and the debug data second, each through
 * its own channel; a check sends its findings through a third. The threads touch no viewport
 * member: they own what they captured, and drain polls the receivers on the frame's side.
 * Resetting a receiver is therefore how a result that is no longer wanted gets dropped. The rest
 * places the camera and edits the selection.
 */
#include "viewport/core/viewport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "checks/analyse.h"
#include "core/error.h"
#include "core/path.h"
#include "file/explain.h"
#include "file/level_file.h"
#include "krin/mod.h"
#include "level/blobs.h"
#include "logfile/logfile.h"

namespace tesk_app::view {

namespace fs = std::filesystem;

// Without a GPU the error set here is lasting: open returns before clearing it and close leaves it
// alone.
Viewport Viewport::create(std::optional<tesk_render::gpu::Gpu> gpu, const debug::DebugView& view, double now) {
  Viewport v;
  if (gpu) {
    v.adapter = gpu->adapter_name;
    v.gpu = std::move(gpu);
  } else {
    v.error = NO_LEVEL_GPU;
  }
  v.view = view;
  v.last_frame = now;
  return v;
}

// Counts the attempt even if it fails. On false the body never reports, so callers must drop the
// receiver they made for it or they would wait for ever.
bool Viewport::start(std::function<void()> body) {
  ++threads;
  if (spawn) return spawn(std::move(body));
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    logfile::line(fmt::format("ERROR tesk_app::view: failed to spawn thread: {}", e.what()));
    return false;
  }
  return true;
}

void Viewport::open(const fs::path& p, std::function<void()> wake) {
  // 1. The path shown (or loading, or failed) stays as it is.
  if (path && tesk::same_path(*path, p)) return;
  // 2-4.
  path = p;
  loaded.reset();
  forget();
  // 5. Without a level GPU only the path is recorded.
  if (!gpu) return;
  // 6. New channels; the old receivers close, so an earlier load sends into nothing.
  error.reset();
  auto scene = std::make_shared<tesk::Unbounded<SceneMsg>>();
  auto data = std::make_shared<tesk::Unbounded<DataMsg>>();
  scene_rx.emplace(scene);
  data_rx.emplace(data);
  // A copy for the thread to own, because it is detached and may outlive this viewport.
  const tesk_render::gpu::Gpu g = *gpu;
  if (!start([p, scene, data, g, wake] { load(p, *scene, *data, g, wake ? wake : [] {}); })) {
    scene_rx.reset();
    data_rx.reset();
    error = "failed to spawn thread";
  }
}

// Old findings go before the null test, so a null d simply clears them. The thread's own share of
// d keeps the data alive even if forget runs meanwhile.
void Viewport::check(SharedData d, std::function<void()> wake) {
  findings.reset();
  check_rx.reset();
  if (!d) return;
  auto ch = std::make_shared<tesk::Unbounded<tesk_diag::Findings>>();
  check_rx.emplace(ch);
  if (!start([ch, d, wake] {
        ch->send(run_checks(*d));
        if (wake) wake();
      }))
    check_rx.reset();
}

void Viewport::close() {
  path.reset();
  loaded.reset();
  scene_rx.reset();
  forget();
  // With a GPU the error can only concern the closed level; without one it is the message from
  // create and has to stay.
  if (gpu) error.reset();
}

void Viewport::forget() {
  data.reset();
  data_rx.reset();
  data_error.reset();
  findings.reset();
  check_rx.reset();
  selection.clear();
  picked.reset();
  hover.reset();
  colliders = colliders::ColliderCache{};  // a running build sends into a closed channel
  grid = KeptGrid{};
}

// ---- The load thread ----

namespace {

std::string chain_of(const tesk::Error& e) { return e.what(); }

// What a thread reports of an internal fault, logged as the program's panic hook would.
std::string panic_text(const tesk::Fault& e) {
  logfile::line(fmt::format("PANIC {}:{}:0\n{}", e.file(), e.line(), e.message()));
  return e.message();
}

}  // namespace

// Sends one scene message, either the level or an error text. After an error it returns without
// any debug data message; after a level exactly one follows, again data or text, and a failure
// there leaves the scene shown.
void load(const fs::path& path, tesk::Unbounded<SceneMsg>& scene_tx, tesk::Unbounded<DataMsg>& data_tx,
          const tesk_render::gpu::Gpu& gpu, const std::function<void()>& wake) {
  // Sends into a closed channel are refused and the value is released here.
  auto send_scene = [&](SceneMsg m) {
    // Send first, then wake, so that the frame woken finds the message in the channel.
    scene_tx.send(std::move(m));
    wake();
  };
  // Declared outside the try because the debug data is loaded from the same file after the scene
  // has been sent.
  std::optional<tesk::file::LevelFile> file;
  try {
    file.emplace(tesk::file::LevelFile::read(path.string()));
    // Outside stores only when the file's own lack a blob it names.
    try {
      auto missing = tesk::file::missing_of(*file, tesk::file::blob_refs(*file));
      if (!missing.empty()) {
        auto stores = std::make_shared<tesk::krin::Stores>();
        const auto paths = tesk::file::krin_paths(path);
        stores->open_paths(paths);  // per-path failures are not reported
        if (stores_opened) stores_opened(stores->stores.size());
        if (!stores->stores.empty()) file->stores = std::move(stores);
      }
    } catch (const tesk::Error&) {
      // The blobs stay as the file has them.
    }
    // The renderer has to exist first: the scene is loaded through it, and both travel in one
    // Loaded.
    auto l = std::make_unique<Loaded>(Loaded{{}, tesk_render::renderer::Renderer::create(gpu)});
    l->scene = tesk_render::scene::Scene::load(l->renderer, *file);
    send_scene(std::move(l));
  } catch (const tesk::Error& e) {
    send_scene(tesk::file::explain_read_failure(path.string(), e));
    return;
  } catch (const tesk::Fault& e) {
    send_scene(panic_text(e));
    return;
  } catch (const std::exception& e) {
    send_scene(std::string(e.what()));
    return;
  }
  DataMsg m;
  try {
    m = std::make_unique<DebugData>(DebugData::load(path, *file));
  } catch (const tesk::Error& e) {
    m = chain_of(e);
  } catch (const tesk::Fault& e) {
    m = panic_text(e);
  } catch (const std::exception& e) {
    m = std::string(e.what());
  }
  data_tx.send(std::move(m));
  wake();
}

// Runs on the check thread, where an escaping exception would end the program, so failures come
// back as a note among the findings.
tesk_diag::Findings run_checks(const DebugData& d) {
  try {
    if (checks_override) return checks_override(d);
    const tesk_diag::CheckOptions o{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
    return tesk_diag::analyse_with(d.index, d.retained.level(), d.retained.mesh(), d.symbols ? &*d.symbols : nullptr,
                                   o);
  } catch (const tesk::Fault& e) {
    // A diagnosis that broke must not read as a level without problems.
    tesk_diag::Findings f;
    f.notes.emplace_back("checks", fmt::format("the checks stopped: {}", panic_text(e)));
    return f;
  } catch (const std::exception& e) {
    logfile::line(fmt::format("PANIC {}", e.what()));
    tesk_diag::Findings f;
    f.notes.emplace_back("checks", fmt::format("the checks stopped: {}", e.what()));
    return f;
  }
}

// ---- Camera poses and selection ----

void Viewport::reset_camera() {
  if (!loaded) return;
  const auto& s = loaded->scene;
  pose = 0;
  camera.position = {0, 0, 0};
  camera.yaw = camera.pitch = camera.roll = 0;
  camera.fov = 100;
  camera.speed = 1;
  if (!s.views.empty()) {
    const auto& c = s.views.front();
    camera.position = {c.x, c.y, c.z};
    camera.yaw = c.yaw, camera.pitch = c.pitch, camera.roll = c.roll, camera.fov = c.fov;
  } else if (!s.spawns.empty()) {
    const auto& sp = s.spawns.front();
    camera.position = {sp.x, double(sp.y) + 50, sp.z};
    camera.yaw = sp.yaw;
  } else {
    const auto& b = s.bounds;  // min x, y, z, max x, y, z
    double c[3], half = 0;
    for (int i = 0; i < 3; ++i) {
      c[i] = (double(b[size_t(i)]) + b[size_t(i) + 3]) / 2;
      const double d = double(b[size_t(i) + 3]) - b[size_t(i)];
      half += d * d;
    }
    // Half the box's diagonal, at least 64 so that a tiny box does not put the camera inside it. A
    // 300 by 400 by 0 box has diagonal 500, so r is 250 and the camera stands 550 along +z from
    // the centre, and yaw 0 looks back along -z.
    const double r = std::max(std::sqrt(half) / 2, 64.0);
    camera.position = {c[0], c[1], c[2] + 2.2 * r};
  }
  // Otherwise the smoothing in fly would carry the old motion into the new pose.
  camera.velocity = {0, 0, 0};
}

void Viewport::frame() {
  if (!data || selection.empty()) return;
  std::array<float, 3> lo{}, hi{};
  bool any = false;
  for (const Item& it : selection) {
    // Items without bounds are passed over; if none has any, the camera stays put.
    const auto b = data->bounds(it, findings.get());
    if (!b) continue;
    const float bmin[3] = {b->lo.x, b->lo.y, b->lo.z}, bmax[3] = {b->hi.x, b->hi.y, b->hi.z};
    for (size_t i = 0; i < 3; ++i) {
      if (!any) {
        lo[i] = bmin[i], hi[i] = bmax[i];
      } else {
        // A NaN leaves the running value as it is.
        if (bmin[i] < lo[i]) lo[i] = bmin[i];
        if (bmax[i] > hi[i]) hi[i] = bmax[i];
      }
    }
    any = true;
  }
  if (!any) return;
  camera.focus(lo, hi);
  camera.velocity = {0, 0, 0};
}

// Views come before spawns, so entry 0 is the pose reset_camera takes whenever the level has
// either. Spawns get the same raise of 50 and field of view of 100 as there.
std::vector<NamedPose> Viewport::poses() const {
  std::vector<NamedPose> out;
  if (!loaded) return out;
  const auto& s = loaded->scene;
  for (size_t i = 0; i < s.views.size(); ++i) {
    const auto& c = s.views[i];
    out.push_back({fmt::format("camera {}", i), Pose{c.x, c.y, c.z, c.yaw, c.pitch, c.roll, c.fov}});
  }
  for (size_t i = 0; i < s.spawns.size(); ++i) {
    const auto& sp = s.spawns[i];
    out.push_back({fmt::format("spawn {}", i), Pose{sp.x, float(double(sp.y) + 50), sp.z, sp.yaw, 0, 0, 100}});
  }
  return out;
}

// Roll is left out. Position 1, 2, 3 with yaw 90, pitch 0 and fov 100 reads
// "1.0,2.0,3.0,90.00,0.00,100".
std::string Viewport::pose_text() const {
  return fmt::format("{:.1f},{:.1f},{:.1f},{:.2f},{:.2f},{:.0f}", float(camera.position[0]), float(camera.position[1]),
                     float(camera.position[2]), float(camera.yaw), float(camera.pitch), float(camera.fov));
}

// Keeps the selection free of duplicates and in the order of choosing. With A and B selected, Add
// A changes nothing, while Toggle A leaves B and a second Toggle A gives B, A.
void Viewport::choose(const Item& item, SelectMode mode) {
  auto it = std::find(selection.begin(), selection.end(), item);
  switch (mode) {
    case SelectMode::Replace:
      selection = {item};
      break;
    case SelectMode::Add:
      if (it == selection.end()) selection.push_back(item);
      break;
    case SelectMode::Toggle:
      if (it != selection.end()) selection.erase(it);
      else selection.push_back(item);
      break;
  }
}

std::vector<uint32_t> Viewport::selected_colliders() const {
  // The set makes the numbers ascending whatever the order of clicks: 7 then 2 returns 2, 7.
  std::set<uint32_t> s;
  for (const Item& it : selection)
    if (it.kind() == data::ItemKind::Collider) s.insert(it.number());
  return {s.begin(), s.end()};
}

// Unlike reset_camera this keeps the fly speed set with the wheel.
void Viewport::go_to(uint64_t i, const Pose& p) {
  pose = i;
  camera.position = {p.x, p.y, p.z};
  camera.yaw = p.yaw, camera.pitch = p.pitch, camera.roll = p.roll, camera.fov = p.fov;
  camera.velocity = {0, 0, 0};
}

}  // namespace tesk_app::view
