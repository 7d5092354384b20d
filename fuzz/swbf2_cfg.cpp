// A Battlefront II configuration chunk over arbitrary payload bytes: the tree must stay
// within the SCOP depth limit, and every node's values and text must be readable.
#include <cstddef>
#include <cstdint>

#include "engines/swbf2/cfg/cfg.h"

using namespace tesk_bake::swbf2;

namespace {

volatile uint32_t sink;

unsigned depth(cfg::Node n) {
  const auto values = n.values();
  for (size_t i = 0; i < values.size(); ++i) sink = values[i];
  if (auto t = n.text())
    for (char ch : *t) sink = static_cast<uint8_t>(ch);
  unsigned d = 0;
  for (cfg::Node c : n.children()) {
    unsigned k = depth(c) + 1;
    if (k > d) d = k;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const cfg::Tree tree = cfg::parse({data, size});
  if (depth(tree.root()) > cfg::MAX_DEPTH + 1) __builtin_trap();
  return 0;
}
