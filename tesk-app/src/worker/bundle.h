// The worker's "bundle" request: the bundle tool run on the request's levels, its
// report sent in a "bundled" event.
#pragma once

#include "core/json.h"
#include "worker/protocol.h"

namespace tesk_bake::bundle {
struct Report;
}

namespace tesk_app::worker::bundle {

// The report as the "bundled" event carries it: every object's keys in ascending byte
// order.
tesk::json::Value report_value(const tesk_bake::bundle::Report& r);

// Builds the bundle and emits "bundled"; an error refuses the request.
void serve(const protocol::Request::Bundle& request);

}  // namespace tesk_app::worker::bundle
