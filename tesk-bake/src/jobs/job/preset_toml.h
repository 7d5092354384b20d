// The preset as the settings file stores it. Only the settings code includes this, so
// toml++ stays out of every other header.
#pragma once

#include "readers/tomlkit/toml.h"

#include "jobs/job/job.h"

namespace tesk_bake::job {

// "fast" or "default" as a TOML string.
toml::value<std::string> preset_to_toml(Preset p);
// A TOML string naming the preset exactly, or a table whose one key names it with an
// empty table or empty array as value. Anything else fails with a tesk::Error.
Preset preset_from_toml(const toml::node& n);

}  // namespace tesk_bake::job
