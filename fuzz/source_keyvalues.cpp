// KeyValues text over arbitrary bytes: pairs or one error, never a crash or a deep stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "readers/keyvalues/keyvalues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tesk_bake::source::keyvalues::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const tesk::Error&) {
  }
  return 0;
}
