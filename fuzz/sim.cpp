// The sim section decoder over arbitrary bytes: it must fail with an error, never
// crash. Whatever it accepts must write and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::file::Sim view;
  try {
    view = tesk::codec::sim_decode(std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
    return 0;
  }
  std::vector<uint8_t> once = tesk::codec::sim_encode(view);
  std::vector<uint8_t> twice = tesk::codec::sim_encode(tesk::codec::sim_decode(once));
  if (once != twice) __builtin_trap();
  return 0;
}
