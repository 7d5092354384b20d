// The Properties panel: the frame around whatever file is open (its states, the tab bar
// of a level, the facts of its GPU scene), the Selection tab over the viewport's
// selection and the Problems tab over the findings of its checks.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "panels/inspect/inspect.h"
#include "panels/outliner/outliner.h"
#include "viewport/core/viewport.h"

namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::properties {

// The Problems tab's state; lives for the run, never saved.
struct ProblemsState {
  std::string problem_filter;
  std::array<bool, 3> shown_severities{true, true, false};  // by severity: errors, warnings, notes
  bool selected_only = false;
};

// The facts of the viewport's GPU scene, in order; empty without a scene, the last three
// only with debug data.
inspect::Facts facts(const view::Viewport& v);

// The findings passing the filter, by number in the findings list, ascending: severity
// shown; an empty needle, or the check id as stored holding `needle` (already
// lower-cased), or the lower-cased message holding it; with `selected_only`, some
// element reference of the finding among the selected ones.
std::vector<size_t> shown(const tesk_diag::Findings& found, const ProblemsState& s, const std::string& needle,
                          const std::vector<view::Item>& selection);

// What the panel draws with.
struct Context {
  inspect::Inspect& inspect;
  view::Viewport& viewport;
  ProblemsState& problems;
  outliner::Outliner& outliner;
  inspect::Starter start;
  Wake wake;
};

// The waiting line of a tab that needs the debug data, or what keeps it from coming (the
// level's or the debug data's failure, in the error colour, without a spinner); true when
// one was drawn (the tab then draws nothing else).
bool waiting(const view::Viewport& v, shell::Frame& f);
void selection(view::Viewport& v, shell::Frame& f);
void problems(view::Viewport& v, ProblemsState& s, const Wake& wake, shell::Frame& f);

// The whole panel for one frame; true when its close control was clicked (nothing else
// is drawn then, the caller turns the panel off and saves).
bool show(Context& c, shell::Frame& f);

}  // namespace tesk_app::ui::properties
