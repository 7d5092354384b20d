// The "probes" stage of assembly: every reflection-probe request of the scene becomes a
// level probe with a prefiltered BC6H cube image, all at one face size. The cubes are
// baked on the pool from one thread of their own while the calling thread reports
// progress.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "bc/image.h"
#include "core/error.h"
#include "core/progress.h"
#include "lighting/lighting.h"
#include "scene/ir/capture.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_bake::cubemap {
struct Cube;
}
namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::assemble {

struct ProbeResult {
  tesk::ReflectionProbe probe;  // cubemap index 0 until the probe is kept
  std::variant<tesk::BakedImage, tesk::Error> image;
};

// Turns a cube into its stored image; `cubemap::bake` unless a test puts in another.
using ProbeBaker = std::function<tesk::BakedImage(const cubemap::Cube& cube, uint32_t samples)>;

// The face size every probe is baked at: the largest request, capped by `probe_size`
// and by the largest cube face, at least 1.
uint32_t probe_target_size(std::span<const ir::SceneProbe> requests, uint32_t probe_size);

// Bakes the requests (taken and emptied) in request order. A request that fails keeps
// its error; anything else escaping a job ends the stage with the fault "probe worker".
std::vector<ProbeResult> bake_probes(std::vector<ir::SceneProbe>& requests, const bake::report::Options& options,
                                     const tesk::Progress& progress, const ProbeBaker& baker = {});

// The whole stage: bakes the scene's requests, keeps the successes with dense cubemap
// indices in the level, notes each failure as "probe {i}: {message}" and reports the
// count and bytes kept.
void probes(std::vector<ir::SceneProbe>& requests, tesk::BakedLevel& level, const bake::report::Options& options,
            bake::report::Report& report, const tesk::Progress& progress, const ProbeBaker& baker = {});

// What assembly hands the minimap raster: fractions reported under stage "minimap".
std::function<void(float)> minimap_progress(tesk::Progress progress);

}  // namespace tesk_bake::assemble
