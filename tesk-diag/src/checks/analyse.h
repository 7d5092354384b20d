// One run of every check on a decoded level: four groups joined on the pool, their
// sinks merged A, B, C, D, the findings sorted and the time stamped.
#pragma once

#include "checks/checks.h"

namespace tesk_diag {

// Never fails; the result is the same at every thread count.
Findings analyse_with(const index::Index& index, const view::LevelView& level, const view::MeshView& mesh,
                      const tesk::symbols::Symbols* symbols, const CheckOptions& options);

}  // namespace tesk_diag

namespace tesk_diag::checks {

// The merged sink of the four groups, findings unsorted.
Sink run_all(const Context& cx);

// Test seam: called with 'A' to 'D' as each group starts, on its worker.
inline void (*group_started)(char group) = nullptr;

// Whole milliseconds of a duration in nanoseconds, saturated to u32; 0 when negative.
uint32_t elapsed_ms_of(int64_t nanoseconds);

}  // namespace tesk_diag::checks
