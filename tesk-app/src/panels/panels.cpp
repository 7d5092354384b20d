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

}  // namespace tesk_app::ui
