// Prop-data text over arbitrary bytes: the scanner never fails and a result always
// holds something it found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/source2/resources/propdata/propdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = tesk_bake::source2::propdata::parse_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)p;
  return 0;
}
