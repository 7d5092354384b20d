/*
 * Runs the probe, then emits its result. The event comes last, so a probe that throws leaves no
 * "probed" event behind.
 */
#include "worker/probe.h"

#include "tools/probe/probe.h"
#include "worker/server.h"

namespace tesk_app::worker::probe {

void handle(const protocol::Request::Probe& request) {
  tesk_bake::probe::Options options = tesk_bake::probe::Options::defaults();
  options.problems = request.problems;
  const bool failed = tesk_bake::probe::run(request.path, options);
  server::emit(protocol::Wire{protocol::Wire::Probed{failed}});
}

}  // namespace tesk_app::worker::probe
