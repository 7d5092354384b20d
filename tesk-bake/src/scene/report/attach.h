// Stamps a finished bake: the bake information and the report's summary go into the
// level's symbols, which the report then holds. Every engine's bake function ends here.
#pragma once

#include <cstdint>

#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake {

namespace report {
struct Options;
}

// The bake information (generator, options text and its hash, creation time, map kind)
// and the report summary into `symbols`, which `report` then holds. Never fails.
void attach(report::Report& report, const report::Options& options, uint8_t kind, tesk::symbols::Symbols symbols);

}  // namespace tesk_bake::bake
