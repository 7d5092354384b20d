/*
 * Sets up the record of one bake job, turns app time into that job's worker time, and averages the
 * records into one progress fraction.
 */
#include "panels/panels.h"

#include <algorithm>
#include <cmath>

#include "core/path.h"

namespace tesk_app::ui {

namespace queue {

JobView JobView::fresh(const worker::protocol::BakeJob& job, std::string_view engine, const progress::Memory& memory) {
  JobView v;
  v.map = job.map;
  v.preset = job.preset;
  v.tracker = progress::Tracker::with(memory.weights(engine, job.map, job.preset));
  return v;
}

float JobView::worker_seconds(double now) const {
  if (!started || !offset) return 0;
  // Started at 100 with offset 2.5, a call at 110 gives 7.5; a negative result becomes 0 below.
  double t = now - *started - double(*offset);
  return t > 0 ? float(t) : 0.0f;
}

float overall(std::vector<JobView>& jobs, double now) {
  double sum = 0;
  for (auto& j : jobs) {
    if (j.state.done()) sum += 1;
    else if (j.state.kind == State::Running) sum += double(j.tracker.fraction(j.worker_seconds(now)));
  }
  return float(sum / double(std::max<size_t>(jobs.size(), 1)));
}

}  // namespace queue

}  // namespace tesk_app::ui
