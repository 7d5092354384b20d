// The Blob files dialog's body: verify blob files, and preview, let go of or compact
// the unused images of a cache; the worker's lines below.
#pragma once

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::tools {

// One frame of the body; a picker asked for starts after it.
void show(app::App& a, shell::Frame& f);

}  // namespace tesk_app::ui::tools
