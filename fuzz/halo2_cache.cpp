// Halo 2 map caches over arbitrary bytes: inflating, parsing the tag index and walking
// each tag's first blocks give values or errors, never a crash, and never more memory
// than the file's chunks can produce.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engines/halo2/cache/cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2::cache;
  try {
    std::vector<uint8_t> in = decompress({data, size});
    const Cache c = Cache::parse("fuzz.map", std::move(in));
    for (uint32_t i = 0; i < c.tags.size() && i < 64; ++i) {
      const TagItem& t = c.tags[i];
      if (auto found = c.find(t.code(), t.name)) {
        if (*found >= c.tags.size() || c.tags[*found].index < 0) __builtin_trap();
      }
      try {
        const Ref r = c.address(t.address);
        if (r.pos >= c.data.size()) __builtin_trap();
        (void)r.tag(0);
        (void)r.short_(2);
        for (uint64_t off : {0u, 8u, 12u, 20u}) {
          const Block b = r.block(off, 16);
          for (Ref e : b)
            if (e.pos + 16 > c.data.size()) __builtin_trap();
        }
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
