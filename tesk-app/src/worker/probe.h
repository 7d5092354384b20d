// The worker's "probe" request: the probe's default options with the request's
// "problems", its text on standard output, and its verdict in a "probed" event.
#pragma once

#include "worker/protocol.h"

namespace tesk_app::worker::probe {

// Runs the probe and emits "probed"; an error escapes to refuse the request.
void handle(const protocol::Request::Probe& request);

}  // namespace tesk_app::worker::probe
