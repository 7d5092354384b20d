// The Queue panel's body: the run's bar and buttons, the job list, the chosen map's
// details and the worker's log.
#pragma once

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::queue {

// Draws the run (the App holds one) inside the Queue frame with the overall fraction
// the frame worked out; "Bake again", "Skip", "Cancel" and "Inspect" are carried out
// after the panel.
void show(app::App& a, shell::Frame& f, float overall_fraction);

}  // namespace tesk_app::ui::queue
