// LZMA lumps over arbitrary bytes: an error or exactly the claimed size, never a crash;
// a lump without the id comes back as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/error.h"
#include "readers/lzma/lzma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  try {
    auto lump = tesk_bake::lzma::decode_lump(in);
    if (!lump.decoded()) {
      if (lump.bytes().data() != data || lump.bytes().size() != size) __builtin_trap();
    } else {
      uint32_t actual;
      std::memcpy(&actual, data + 4, 4);
      if (lump.bytes().size() != actual) __builtin_trap();
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
