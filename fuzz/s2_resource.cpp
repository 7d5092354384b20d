// Resource containers over arbitrary bytes: every block lies inside the file, and each
// block decodes as KV3 or fails with an Error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/source2/resources/resource/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  try {
    resource::Resource r = resource::Resource::parse(std::vector<uint8_t>(data, data + size));
    for (const resource::Block& b : r.table()) {
      if (b.offset > size || b.size > size - b.offset) __builtin_trap();
      std::string kind(reinterpret_cast<const char*>(&b.kind), 4);
      if (r.blocks(kind).empty()) __builtin_trap();
      try {
        (void)kv3::parse(r.blocks(kind).front());
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
