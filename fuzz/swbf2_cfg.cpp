// A Battlefront II configuration chunk over arbitrary payload bytes: the tree must stay
// within the SCOP depth limit.
#include <cstddef>
#include <cstdint>

#include "engines/swbf2/cfg/cfg.h"

using namespace tesk_bake::swbf2;

namespace {

unsigned depth(const cfg::Node& n) {
  unsigned d = 0;
  for (const auto& c : n.children) {
    unsigned k = depth(c) + 1;
    if (k > d) d = k;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cfg::Node root = cfg::parse({data, size});
  if (depth(root) > cfg::MAX_DEPTH + 1) __builtin_trap();
  return 0;
}
