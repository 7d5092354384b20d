// The level identities of the bakes a restructure must leave alone: each bake runs
// through the built `tesk --worker`, as the program runs it, and prints one line
// "identity NAME HEX" per level, so two runs compare with diff.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jobs/job/job.h"
#include "worker/protocol.h"

namespace identities {

using tesk_app::worker::protocol::BakeJob;
using tesk_bake::job::Source;

// A job of `map` written to `out` with small images and probes, a small minimap (the post
// passes stay on) and no stills: quick under the sanitizers, yet every pass but the
// stills runs.
BakeJob quick_job(const std::string& map, const std::string& out);

// Bakes the named jobs over `source` in one worker run (`env` adds to its environment)
// and prints each job's line; a job that fails prints "identity NAME failed: MESSAGE",
// which a comparison shows like any other change.
void bake_and_print(const Source& source, const std::vector<std::pair<std::string, BakeJob>>& jobs,
                    const std::vector<std::string>& env = {});

}  // namespace identities
