#include "panels/panels.h"

#include <algorithm>
#include <cmath>

#include "core/path.h"

namespace tesk_app::ui {

namespace inspect {

void Inspect::open(const std::filesystem::path& p) {
  // Field by field: the worker clients are dropped (their children stopped), the tab kept.
  reader.reset();
  opened.reset();
  error.reset();
  probe.reset();
  stills.reset();
  edit.reset();
  probe_lines.clear();
  probe_failed.reset();
  edit_form.reset();
  edit_note.reset();
  stills_note.reset();
  reopen = false;
  path = p;
}

}  // namespace inspect

namespace library {

void Library::refresh() {
  scanned = true;
  ++refreshes;
}

void Library::hear() {
  if (!scan) return;
  auto got = scan->try_recv();
  if (!got) return;
  scan.reset();
  std::set<std::filesystem::path> keep;
  for (const auto& p : bundle)
    for (const auto& c : *got)
      if (tesk::same_path(p, c.path)) {
        keep.insert(p);
        break;
      }
  bundle = std::move(keep);
  cards = std::move(*got);
}

}  // namespace library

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
