// Linked into the benchmarks of the bake side: a bake runs in a worker process, which sets
// its heap up before anything else, so these set it up the same way before main.
#include "core/heap.h"

namespace {
const bool prepared = (tesk::heap::prepare(), true);
}  // namespace
