// Bakes one Quake III Arena or Urban Terror map from a game folder (its .pk3 archives
// and loose files) into a level file and its symbols sidecar, and prints the report.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/text.h"
#include "jobs/q3bake/bake.h"
#include "jobs/run/still.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"
#include "tools/shots/render.h"

namespace {

using tesk_bake::bake::report::Options;

constexpr const char* USAGE =
    "usage: tesk-bake-q3 [options] <game folder> <map> <level.tesk>\n"
    "  <game folder>       a folder of .pk3 archives and loose files (e.g. .../baseoa);\n"
    "                      give it several times with --also to stack more\n"
    "  <map>               the map's name, without maps/ or .bsp\n"
    "options:\n"
    "  --threads N         bake threads (default: TESK_BAKE_THREADS or the machine's)\n"
    "  --fast              the \"fast\" preset: small images, no post passes, no minimap\n"
    "  --no-post           no lights, visibility, acoustics, extra spawns or minimap\n"
    "  --textures-max N    largest texture side (default 1024)\n"
    "  --sky-max N         largest sky face side (default 1024)\n"
    "  --minimap N         minimap side in pixels, 0 for none (default 512)\n"
    "  --game q3|urt       the game, when the map's name and entities should not decide\n"
    "  --also PATH         mount another folder or archive above the game folder\n"
    "  -v, --verbose       print log records to stderr\n";

// Defaults matter here: a field whose flag is absent keeps its initial value, and an empty threads
// makes main leave the pool's thread count alone.
struct Args {
  std::vector<std::string> mounts;
  std::string map, out;
  Options options;
  std::optional<size_t> threads;
  bool verbose = false;
};

// Does not return, so callers may use a parsed value right after the check that calls this.
[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "tesk-bake-q3: %s\n%s", why.c_str(), USAGE);
  std::exit(1);
}

// A value that does not parse ends the program through usage_error, so the dereference below
// always has a number.
uint32_t u32_arg(std::string_view flag, std::string_view v) {
  auto n = tesk::text::parse_u32(v);
  if (!n) usage_error(fmt::format("{} wants a whole number, not {:?}", flag, v));
  return *n;
}

Args parse(int argc, char** argv) {
  Args a;
  std::vector<std::string> extra, positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view s = argv[i];
    // Takes the next argument and moves i onto it, so the loop does not read it again as a flag or
    // a path. s was bound before the move and still names the flag in messages.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage_error(fmt::format("{} wants a value", s));
      return argv[++i];
    };
    if (s == "-h" || s == "--help") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (s == "--threads") {
      auto v = value();
      a.threads = tesk::pool::parse_threads(v);
      if (!a.threads) usage_error(fmt::format("--threads wants a count of at least 1, not {:?}", v));
    } else if (s == "--fast") {
      // The preset is applied where the flag stands, so a size flag placed after --fast has the
      // last word, while one placed before it may be overwritten.
      tesk_bake::bake::report::make_fast(a.options);
    } else if (s == "--no-post") {
      a.options.no_post = true;
    } else if (s == "--textures-max") {
      a.options.textures_max = u32_arg(s, value());
    } else if (s == "--sky-max") {
      a.options.sky_max = u32_arg(s, value());
    } else if (s == "--minimap") {
      a.options.minimap.resolution = u32_arg(s, value());
    } else if (s == "--game") {
      auto v = value();
      a.options.game = tesk_bake::bake::report::Game::parse(v);
      if (!a.options.game) usage_error(fmt::format("unknown game {:?}", v));
    } else if (s == "--also") {
      extra.emplace_back(value());
    } else if (s == "-v" || s == "--verbose") {
      // A lone "-" fails the size test in the next branch and so counts as a positional argument.
      a.verbose = true;
    } else if (s.starts_with("-") && s.size() > 1) {
      usage_error(fmt::format("unknown option {}", s));
    } else {
      positional.emplace_back(s);
    }
  }
  if (positional.size() != 3) usage_error("want a game folder, a map name and an output path");
  // The game folder goes first wherever --also stood on the command line: "--also b a map out"
  // gives the mounts a, b. Several --also paths keep their order.
  a.mounts.push_back(positional[0]);
  a.mounts.insert(a.mounts.end(), extra.begin(), extra.end());
  a.map = positional[1];
  a.out = positional[2];
  // The name must be bare: "q3dm1" passes, while "maps/q3dm1" and "..\q3dm1" end with a usage
  // error.
  if (a.map.empty() || a.map.find('/') != std::string::npos || a.map.find('\\') != std::string::npos ||
      a.map.find("..") != std::string::npos)
    usage_error(fmt::format("a map name has no folder: {:?}", a.map));
  a.options.map = a.map;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  // Shared by the log sink and the progress callback, so their stderr lines do not mix. It is not
  // recursive: code that holds it must not log, since the sink would lock it again.
  std::mutex log_mu;
  if (args.verbose) {
    tesk::log::set_max_level(tesk::log::Level::Debug);
    tesk::log::set_sink([&](const tesk::log::Record& r) {
      std::lock_guard lock(log_mu);
      // The lengths are passed along because target and message are printed through data(), which
      // need not end in a null character.
      std::fprintf(stderr, "%s %.*s: %.*s\n", std::string(tesk::log::level_name(r.level)).c_str(),
                   int(r.target.size()), r.target.data(), int(r.message.size()), r.message.data());
    });
  }
  if (args.threads) tesk::pool::set_threads(*args.threads);

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  std::string stage;
  auto stage_start = start;
  // A stage's time is known only when the next name arrives: if "write" comes 2 s after the
  // current stage began, that stage prints 2.00 s. Repeated calls with the same name change
  // nothing. The lock also guards stage and stage_start.
  auto progress = [&](std::string_view name, float) {
    std::lock_guard lock(log_mu);
    if (name == stage) return;
    const auto now = clock::now();
    if (!stage.empty())
      std::fprintf(stderr, "  %s: %.2f s\n", stage.c_str(), std::chrono::duration<double>(now - stage_start).count());
    // Copied into a string, since the view may not outlive the call.
    stage = name;
    stage_start = now;
  };

  try {
    tesk_bake::q3::pk3::Vfs vfs;
    for (const auto& m : args.mounts) tesk::with_context(fmt::format("mount {}", m), [&] { vfs.add_path(m); });
    if (vfs.sources.empty()) throw tesk::Error(fmt::format("{} holds nothing to mount", args.mounts[0]));
    std::fprintf(stderr, "baking %s on %zu threads\n", args.map.c_str(), tesk::pool::threads());
    auto baked = tesk_bake::q3bake::bake(vfs, args.options, progress);
    progress("write", 0);
    const auto sidecar = tesk_bake::q3bake::write(args.out, baked.level, baked.report.symbols);
    if (!args.options.shots.presets.empty()) {
      // This program brings no renderer of its own: stills come from the outside one,
      // and a renderer that fails costs the stills, not the bake.
      progress("shots", 0);
      const auto pose = tesk_bake::shots::pose_for(baked.level, args.options.shots, args.options.player_eye);
      std::optional<std::pair<std::vector<tesk::BakedShot>, std::vector<tesk_bake::shots::Stats>>> made;
      try {
        // Runs after write, because the renderer is given the path of the level.
        made = tesk_bake::shots::render(args.out, baked.level, pose, args.options.shots);
      } catch (const tesk::Error& e) {
        // Only tesk::Error is turned into a note; any other exception reaches the outer handler
        // and makes the program return 1, though the level has been written by then.
        baked.report.note(fmt::format("no shots: {}", e.message()));
      }
      if (made && !made->first.empty()) {
        tesk_bake::shots::store(args.out, made->first);
        // Must happen before lines() is called below, or the report would print without these
        // figures.
        baked.report.shots = std::move(made->second);
      }
    }
    // An empty name closes the last stage: its time is printed and no stage is left open.
    progress("", 1);
    // The report goes to stdout while timings and errors go to stderr, so the report can be
    // redirected alone.
    for (const auto& line : baked.report.lines()) std::printf("%s\n", line.c_str());
    std::printf("wrote %s and %s in %.2f s\n", args.out.c_str(), sidecar.string().c_str(),
                std::chrono::duration<double>(clock::now() - start).count());
  } catch (...) {
    std::fprintf(stderr, "tesk-bake-q3: %s\n", tesk::describe_exception(std::current_exception()).c_str());
    return 1;
  }
  return 0;
}
