// The status bar: the note (with its close cross), or the viewport's figures, or a hint;
// on the right, while a run exists, its summary button with a bar and a spinner.
#pragma once

#include <string>

#include "panels/panels.h"
#include "shell/status_text.h"

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}
namespace tesk_app::view {
struct Viewport;
}

namespace tesk_app::ui::status {

void show(app::App& app, shell::Frame& f);

// The figures line's values for a viewport with a level on the GPU, the title of the
// item under the pointer among them.
Figures figures_of(const view::Viewport& v);

// The run's summary text: written, failed and skipped views count as done; the running
// map is the first running view's.
std::string summary(const queue::Run& run);

}  // namespace tesk_app::ui::status
