// The `.quib` reader over arbitrary bytes: it must fail with an error, never crash.
// Each input goes through the whole reader and, since a mutated zstd frame rarely
// inflates to anything, also straight into the FlatBuffer decoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "symbols/quib.h"

namespace {

void exercise(const tesk::symbols::Symbols& s) {
  for (size_t i = 0; i < s.colliders.size() && i < 64; ++i) (void)s.describe_collider(i);
  for (uint32_t t = 0; t < 64; ++t) (void)s.describe_triangle(t);
  // What was read passed the checks, so it must write back.
  (void)tesk::symbols::to_bytes(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  try {
    exercise(tesk::symbols::from_bytes(in));
  } catch (const tesk::Error&) {
  }
  try {
    exercise(tesk::symbols::decode(in));
  } catch (const tesk::Error&) {
  }
  return 0;
}
