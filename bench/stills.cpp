// Posed stills of the largest OpenArena map (baked here with small images, or the level
// TESK_BENCH_LEVEL names) on the headless device, one run on Mesa's CPU driver:
// - one lit frame at 1920x1080 with its readback against a trivial full-screen frame
//   (an empty level without sky: the clear and the post pass) with the same readback
//   ("vs_post_only", time ratio, goal at most 8);
// - the same frame at 960x540, 1920x1080 and 3840x2160 ("step_1080", "step_2160": time
//   of a size over the one before, each 4x the pixels; goal at most 4.4);
// - a worker "shots" request at thumb, wide and uhd, spawn to "bye", against the same
//   stills in this process: render, encode and store on the same level
//   ("vs_in_process", time ratio, goal at most 1.25).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/log.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "gpu/vk.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/run/still.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/level.h"
#include "lighting/lighting.h"
#include "readers/pk3/pk3.h"
#include "renderer/renderer.h"
#include "scene/report/options.h"
#include "scene/scene.h"
#include "stills/stills.h"
#include "worker/protocol.h"
#include "worker/stills.h"

#include "bench_util.h"
#include "gpu_device.h"
#include "support/openarena.h"
#include "worker_pipe.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_render;

using bench_util::seconds_since;

fs::path folder() { return bench_util::scratch_folder("stills"); }

// The level file to draw: TESK_BENCH_LEVEL, else the largest OpenArena map by .bsp size
// baked with small images and no post passes; empty without either.
const std::string& level_path() {
  static const std::string path = []() -> std::string {
    if (const char* p = std::getenv("TESK_BENCH_LEVEL")) return p;
    if (!tesk_bake::testing::have_baseoa()) return "";
    tesk::log::Capture quiet(tesk::log::Level::Error);
    tesk_bake::q3::pk3::Vfs vfs;
    vfs.add_path(tesk_bake::testing::BASEOA);
    const std::string map = tesk_bake::testing::largest_map(vfs);
    if (map.empty()) return "";
    tesk_bake::bake::report::Options o;
    o.map = map;
    o.shots.presets.clear();
    o.textures_max = 256;
    o.sky_max = 64;
    o.normal_max = 32;
    o.orm_max = 32;
    o.emissive_max = 32;
    o.lightmap_max = 512;
    o.probe_size = 8;
    o.probe_samples = 4;
    o.no_post = true;
    const auto level = tesk_bake::q3::bake_with(vfs, o, {}).level;
    const std::string out = (folder() / (map + ".tesk")).string();
    tesk::file::write(out, level);
    std::printf("%s: %zu batches, %zu indices\n", map.c_str(), level.batches.size(), level.indices.size());
    return out;
  }();
  return path;
}

// A pose inside the level: where the bake's still would be taken from.
tesk_bake::shots::Pose still_pose(const tesk::BakedLevel& level) {
  return tesk_bake::shots::pose_for(level, tesk_bake::shots::Options{}, 56);
}

// One level uploaded and calibrated on the bench device, drawn from its still pose.
struct Drawn {
  renderer::Renderer r;
  scene::Scene s;
  scene::Scene empty;  // no surfaces, no sky: the world pass only clears
  camera::Camera cam;
  static Drawn& get() {
    static Drawn* d = [] {
      const gpu::Gpu& g = bench_gpu::device();
      auto file = tesk::file::read_resolved(level_path());
      auto* out = new Drawn{renderer::Renderer::create(g), {}, {}, {}};
      out->s = scene::Scene::load(out->r, file);
      out->empty = scene::Scene::upload(out->r, tesk::BakedLevel{}, tesk::file::Lighting{});
      out->empty.calibrated = true;
      const auto pose = still_pose(tesk::file::level_at_hand(file));
      out->cam = camera::Camera::from_pose({pose.pos.x, pose.pos.y, pose.pos.z, pose.yaw, pose.pitch, pose.roll, pose.fov_x});
      // The measuring frame, as a still has it.
      auto t = stills::Target::create(g, {640, 360});
      gpu::Encoder enc(g.device, "measure");
      if (out->r.encode(enc, &out->s, out->cam, {}, t.view, t.size)) {
        gpu::submit(g.device, enc);
        out->r.calibrate(out->s);
      }
      gpu::wait_idle(g.device);
      return out;
    }();
    return *d;
  }
};

// One frame with its readback; `level` false draws the trivial frame.
double frame_seconds(Drawn& d, stills::Size size, bool level, std::vector<uint8_t>& px) {
  const gpu::Gpu& g = d.r.gpu;
  auto t0 = std::chrono::steady_clock::now();
  auto target = stills::Target::create(g, size);
  gpu::Encoder enc(g.device, "still");
  renderer::RenderView view;
  if (!level) view.sky = false;
  d.r.encode(enc, level ? &d.s : &d.empty, d.cam, view, target.view, size);
  stills::read_back(g, enc, target, px);
  return seconds_since(t0);
}

bool have_level(benchmark::State& state) {
  if (!level_path().empty()) return true;
  state.SkipWithError("no OpenArena data; set TESK_BENCH_LEVEL to a baked level");
  return false;
}

void BM_StillFrame(benchmark::State& state) {
  if (!have_level(state)) return;
  Drawn& d = Drawn::get();
  std::vector<uint8_t> px;
  const stills::Size size{1920, 1080};
  frame_seconds(d, size, true, px);  // targets and spare readback memory warm for both
  frame_seconds(d, size, false, px);
  double ours = 0, base = 0;
  for (auto _ : state) {
    ours += frame_seconds(d, size, true, px);
    base += frame_seconds(d, size, false, px);
  }
  const double n = double(state.iterations());
  state.counters["frame_ms"] = ours / n * 1e3;
  state.counters["post_only_ms"] = base / n * 1e3;
  state.counters["post_only_Mpix_s"] = 1920.0 * 1080 * n / base / 1e6;
  state.counters["vs_post_only"] = ours / base;  // time ratio: at most 8 is the goal
}
BENCHMARK(BM_StillFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StillSizes(benchmark::State& state) {
  if (!have_level(state)) return;
  Drawn& d = Drawn::get();
  std::vector<uint8_t> px;
  const stills::Size sizes[] = {{960, 540}, {1920, 1080}, {3840, 2160}};
  for (auto s : sizes) frame_seconds(d, s, true, px);
  double t[3] = {};
  for (auto _ : state)
    for (int i = 0; i < 3; ++i) t[i] += frame_seconds(d, sizes[i], true, px);
  const double n = double(state.iterations());
  state.counters["t540_ms"] = t[0] / n * 1e3;
  state.counters["t1080_ms"] = t[1] / n * 1e3;
  state.counters["t2160_ms"] = t[2] / n * 1e3;
  state.counters["step_1080"] = t[1] / t[0];  // 4x the pixels: at most 4.4 is the goal
  state.counters["step_2160"] = t[2] / t[1];
}
BENCHMARK(BM_StillSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A "shots" request through `tesk --worker`, spawn to exit; false unless it answered.
bool through_worker(const std::string& level) {
  using namespace tesk_app::worker::protocol;
  const std::string line = Request{Request::Shots{level, {"thumb", "wide", "uhd"}, std::nullopt}}.serialize();
  const auto run = bench_worker_pipe::through_worker(TESK_EXE, line);
  return bench_worker_pipe::any_starts_with(run, R"({"ev":"rendered")") && run.status == 0;
}

void in_process(const std::string& level) {
  const tesk::BakedLevel l = tesk::file::level_at_hand(tesk::file::read_resolved(level));
  const auto pose = still_pose(l);
  auto [shots, rows] = tesk_app::worker::stills::render(level, {}, l.name, pose, tesk_bake::shots::Options{});
  tesk_bake::shots::store(level, shots);
}

void BM_ShotsRequest(benchmark::State& state) {
  if (!have_level(state)) return;
  const std::string level = level_path();
  in_process(level);  // the process's device is made once, as the worker's is on its first request
  double worker = 0, own = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!through_worker(level)) {
      state.SkipWithError("the worker did not render");
      return;
    }
    worker += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    in_process(level);
    own += seconds_since(t1);
  }
  const double n = double(state.iterations());
  state.counters["worker_s"] = worker / n;
  state.counters["in_process_s"] = own / n;
  state.counters["vs_in_process"] = worker / own;  // time ratio: at most 1.25 is the goal
}
BENCHMARK(BM_ShotsRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The worker children draw on the same driver as this process.
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  setenv("TESK_GPU_ADAPTER", "llvmpipe", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
  return 0;
}
