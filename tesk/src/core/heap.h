// The allocator set-up of a process that bakes: the worker sets it first thing, and the
// benchmarks of the bake side do too, so they see the heap a bake sees.
#pragma once

namespace tesk::heap {

// Large blocks come from the heap and stay there when freed, as they would in a process
// that has run for a while, and so does up to 1 GiB freed at the heap's top; the first
// stretch of heap is taken at once and marked for huge pages, so a request's working set
// does not fault in one small page at a time.
// Leaves the allocator as it was where the heap cannot grow; never fails.
void prepare();

}  // namespace tesk::heap
