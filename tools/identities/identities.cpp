/*
 * Builds small bake jobs, sends them to a worker process as one serialized request line, and turns
 * the events that come back into one printed line per job. Jobs and events are matched by index,
 * so the order of the request is the order of the output. A job counts as failed until an event
 * says otherwise.
 */
#include "identities.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "run_worker.h"

namespace identities {

using namespace tesk_app::worker::protocol;

BakeJob quick_job(const std::string& map, const std::string& out) {
  BakeJob j;
  j.map = map;
  j.out = out;
  j.symbols = true;
  auto& o = j.options;
  // Set to an empty list, not left unset, so that the job itself asks for no stills.
  o.shots = std::vector<std::string>{};
  o.textures_max = 64;
  o.normal_max = 32;
  o.orm_max = 32;
  o.emissive_max = 32;
  o.sky_max = 32;
  o.lightmap_max = 512;
  o.probe_size = 8;
  o.probe_samples = 4;
  o.minimap = 128;
  return j;
}

void bake_and_print(const Source& source, const std::vector<std::pair<std::string, BakeJob>>& jobs,
                    const std::vector<std::string>& env) {
  Request::Bake b;
  b.source = source;
  for (const auto& [name, job] : jobs) b.jobs.push_back(job);
  worker_test::RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  // The caller's entries come after the fixed ones.
  o.env.insert(o.env.end(), env.begin(), env.end());
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
  EXPECT_EQ(r.status, 0) << r.err();
  // Each job's outcome by its index: the identity it wrote, else its failure.
  std::vector<std::string> line(jobs.size(), "failed: no answer");
  for (const auto& w : r.events()) {
    if (const auto* e = std::get_if<Wire::Bake>(&w.v))
    {
      if (const auto* wr = std::get_if<tesk_bake::job::Event::Wrote>(&e->event.v); wr && e->index < jobs.size())
        line[e->index] = fmt::format("{:016x}", wr->identity);
      // The report's minimap line goes to the log: a level without one says less.
      if (const auto* rep = std::get_if<tesk_bake::job::Event::Report>(&e->event.v); rep && e->index < jobs.size())
        for (const auto& l : rep->lines)
          if (l.find("minimap") != std::string::npos)
            std::fprintf(stderr, "%s:%s\n", jobs[e->index].first.c_str(), l.c_str());
    }
    // A failure replaces an identity stored earlier for the same job. The index is checked first,
    // since it comes from the worker and is used to address line.
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v); d && d->failure && d->index < jobs.size())
      line[d->index] = "failed: " + d->failure->message;
  }
  // Static, so that calls from several threads share it and each call's lines stay together on
  // stdout. It is taken after the worker has finished, so bakes still run side by side.
  static std::mutex mu;
  std::lock_guard lock(mu);
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_FALSE(line[i].starts_with("failed")) << jobs[i].first << ": " << line[i];
    std::printf("identity %s %s\n", jobs[i].first.c_str(), line[i].c_str());
  }
  std::fflush(stdout);
}

}  // namespace identities
