// The Bundles dialog's body: the chosen levels, how they carry images, the target
// folder, the buttons and the worker's report.
#pragma once

#include "core/json.h"

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::bundles {

// One frame of the body; `close` is set when the dialog should close.
void show(app::App& a, shell::Frame& f, bool& close);
// Sends the bundle request for the Library's chosen levels: report and status cleared,
// the flag remembered; a start failure leaves the chain in `status`.
void start(app::App& a, bool dry_run);
// Draws the report block; any shape of value draws, missing parts as zeros and blanks.
void report(app::App& a, const tesk::json::Value& value);

}  // namespace tesk_app::ui::bundles
