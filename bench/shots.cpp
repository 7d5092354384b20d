// The outside still renderer's own cost.
//
// BM_render: `render` of the three default stills with a renderer program that only
// copies ready frames into the scratch folder (a small compiled program, so the
// figure is what `render` adds, not an interpreter's start), against `from_rgba` of
// the same frames in process with the frames already in memory (goal: "ratio" =
// render time / baseline time, at most 1.5). The difference is the process start,
// the scratch folder, the frame files and the waiting. BM_render_python is the same
// with a Python copier, as the tests' renderers are written.
//
// "base_stills_per_s" is the baseline's own rate; "base_MPix_per_s" the pixels it
// encodes per second. "renderer_ms" is the same renderer started and waited for on
// its own, and "ratio_less_renderer" the ratio once that time is taken off: what this
// side adds besides the program it runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "jobs/run/still.h"
#include "level/level.h"
#include "tools/shots/render.h"

namespace {

using namespace tesk_bake::shots;
namespace fsys = std::filesystem;

const char* COPY_PY = R"PY(import os, shutil, sys
src, args = sys.argv[1], sys.argv[2:]
opt = {args[i]: args[i + 1] for i in range(len(args) - 1) if args[i].startswith("--")}
for piece in filter(None, opt["--sizes"].split(",")):
    name = piece.split(":")[0]
    shutil.copyfile(os.path.join(src, name + ".rgba"), os.path.join(opt["--out"], name + ".rgba"))
)PY";

// A smooth picture, as a renderer would give.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = uint8_t((x + y) & 0xff);
      p[3] = 255;
    }
  return px;
}

extern "C" char** environ;

// Runs the program to its end; false when it could not start or failed.
bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using bench_util::seconds_since;

void bench_render(benchmark::State& st, bool python) {
  std::string dir_text = (fsys::temp_directory_path() / "tesk-bench-shots-XXXXXX").string();
  if (!::mkdtemp(dir_text.data())) {
    st.SkipWithError("no temporary folder");
    return;
  }
  const fsys::path dir = dir_text;
  const Options options;
  std::vector<Frame> frames;
  uint64_t pixels = 0;
  for (tesk::ShotPreset p : options.presets) {
    const auto [w, h] = *preset_size(p);
    frames.push_back(Frame{p, picture(w, h)});
    pixels += uint64_t{w} * h;
    std::ofstream(dir / (std::string(tesk::preset_word(p)) + ".rgba"), std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.back().rgba.data()), std::streamsize(frames.back().rgba.size()));
  }
  std::ofstream(dir / "copy.py") << COPY_PY;
  std::vector<std::string> renderer_words = {TESK_SHOTS_RENDERER_EXE};
  if (python) renderer_words = {"/usr/bin/python3", "-S", "-I", (dir / "copy.py").string()};
  renderer_words.push_back(dir.string());
  std::string cmd;
  for (const auto& w : renderer_words) cmd += (cmd.empty() ? "" : " ") + w;
  ::setenv("TESK_SHOTS_CMD", cmd.c_str(), 1);
  tesk::BakedLevel level;
  level.name = "bench";
  const std::string level_path = (dir / "none.tesk").string();

  const fsys::path alone = dir / "alone";
  fsys::create_directories(alone);
  std::vector<std::string> alone_args = renderer_words;
  for (const char* w : {"--out", "", "--sizes", "thumb:512x288,wide:1920x816,uhd:3840x2160"}) alone_args.emplace_back(w);
  alone_args[alone_args.size() - 3] = alone.string();
  double ours = 0, base = 0, renderer = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    if (!run_program(alone_args)) {
      st.SkipWithError("the renderer failed on its own");
      break;
    }
    renderer += seconds_since(t0);
    for (const auto& e : fsys::directory_iterator(alone)) fsys::remove(e.path());

    t0 = std::chrono::steady_clock::now();
    auto b = from_rgba(level.name, Pose{}, frames, options);
    base += seconds_since(t0);
    benchmark::DoNotOptimize(b);

    t0 = std::chrono::steady_clock::now();
    auto r = render_with(level_path, level, Pose{}, options, Places{});
    const double t = seconds_since(t0);
    ours += t;
    benchmark::DoNotOptimize(r);
    st.SetIterationTime(t);
  }
  ::unsetenv("TESK_SHOTS_CMD");
  std::error_code ec;
  fsys::remove_all(dir, ec);
  st.counters["ratio"] = ours / base;
  st.counters["renderer_ms"] = renderer / double(st.iterations()) * 1e3;
  st.counters["ratio_less_renderer"] = (ours - renderer) / base;
  st.counters["base_stills_per_s"] = double(st.iterations() * options.presets.size()) / base;
  st.counters["base_MPix_per_s"] = double(st.iterations() * pixels) / base / 1e6;
}
void BM_render(benchmark::State& st) { bench_render(st, false); }
void BM_render_python(benchmark::State& st) { bench_render(st, true); }
BENCHMARK(BM_render)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_render_python)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
