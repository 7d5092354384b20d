/*
 * Settles one face size from all requests, bakes each request as a separate job, then folds the
 * results into the level in request order. A job writes only its own result slot, so the jobs
 * share no growing container and their finishing order does not show in the output. A failed
 * request travels as a value in its slot and turns into a report note at the end.
 */
#include "assembly/probes/probes.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

#include "core/pool.h"
#include "images/cubemap/cubemap.h"
#include "level/level.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {

uint32_t probe_target_size(std::span<const ir::SceneProbe> requests, uint32_t probe_size) {
  uint32_t largest = 0;
  // Requests of 64 and 256 with probe_size 128 give 128; no requests, or a probe_size of 0, give
  // 1.
  for (const auto& r : requests) largest = std::max(largest, r.size);
  // A face past the cube limit could not be built, let alone stored.
  uint32_t cap = std::min(probe_size, cubemap::MAX_SIZE);
  return std::max<uint32_t>(1, std::min(largest, cap));
}

std::vector<ProbeResult> bake_probes(std::vector<ir::SceneProbe>& requests, const bake::report::Options& options,
                                     const tesk::Progress& progress, const ProbeBaker& baker) {
  std::vector<ir::SceneProbe> jobs = std::move(requests);
  // A moved-from vector has no promised contents, so the clear is what makes it empty for the
  // caller.
  requests.clear();
  const float total = float(std::max<size_t>(1, jobs.size()));
  const uint32_t target = probe_target_size(jobs, options.probe_size);
  const uint32_t samples = options.probe_samples;

  std::vector<std::optional<ProbeResult>> results(jobs.size());
  auto bake_one = [&](size_t k) {
    ir::SceneProbe req = std::move(jobs[k]);
    ProbeResult out{req.placement, tesk::BakedImage{}};
    out.probe.cubemap = 0;
    try {
      cubemap::Cube cube = cubemap::Cube::from_faces(req.size, std::move(req.faces));
      if (cube.size != target) cube = cube.resize(target);
      out.image = baker ? baker(cube, samples) : cubemap::bake(cube, samples);
    } catch (tesk::Error& e) {
      out.image = std::move(e);
    }
    // Filled only when the job gets this far: an exception other than tesk::Error leaves the slot
    // empty, which the assert below relies on never meeting.
    results[k].emplace(std::move(out));
  };
  tesk::pool::for_each_watched(
      jobs.size(), bake_one,
      [&](size_t finished) { tesk::report(progress, "probes", float(finished) / total); }, 100,
      "probe worker");

  std::vector<ProbeResult> out;
  out.reserve(results.size());
  for (auto& r : results) {
    TESK_ASSERT(r);
    out.push_back(std::move(*r));
  }
  return out;
}

void probes(std::vector<ir::SceneProbe>& requests, tesk::BakedLevel& level, const bake::report::Options& options,
            bake::report::Report& report, const tesk::Progress& progress, const ProbeBaker& baker) {
  auto results = bake_probes(requests, options, progress, baker);
  uint64_t kept = 0, bytes = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    auto& r = results[i];
    if (auto* e = std::get_if<tesk::Error>(&r.image)) {
      // i counts requests, failures included, so it can differ from the probe's index in the
      // level.
      report.note(fmt::format("probe {}: {}", i, e->message()));
      continue;
    }
    auto& image = std::get<tesk::BakedImage>(r.image);
    // Read before the push below, so it is the index the image is about to get. With 2 cubemaps
    // present and request 1 of 3 failing, requests 0 and 2 get 2 and 3.
    r.probe.cubemap = uint32_t(level.cubemaps.size());
    bytes += image.bytes.size();
    ++kept;
    level.probes.push_back(r.probe);
    level.cubemaps.push_back(std::move(image));
  }
  report.reflection_probes = kept;
  report.probe_bytes = bytes;
  tesk::report(progress, "probes", 1.0f);
}

std::function<void(float)> minimap_progress(tesk::Progress progress) {
  return [p = std::move(progress)](float f) { tesk::report(p, "minimap", f); };
}

}  // namespace tesk_bake::assemble
