// Halo 2 geometry sections over arbitrary caches: every tag read as a section of both
// layouts yields parts, indices, streams and triangles within the cache, or errors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engines/halo2/section/section.h"

// A thrown tesk::Error counts as a refusal and ends quietly, while a span outside the cache, a
// short stream or a triangle with a repeated corner traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2;
  try {
    const cache::Cache c = cache::Cache::parse("fuzz.map", cache::decompress({data, size}));
    const uint8_t* begin = c.data.data();
    const uint8_t* end = begin + c.data.size();
    // Bounds are those of the cache's own bytes, not the fuzzer's input; an empty span passes
    // first, since its pointer may be null.
    auto inside = [&](std::span<const uint8_t> s) {
      if (!s.empty() && (s.data() < begin || s.data() + s.size() > end)) __builtin_trap();
    };
    for (uint32_t i = 0; i < c.tags.size() && i < 16; ++i) {
      for (bool model : {false, true}) {
        // Caught per tag and layout, so one refused read still leaves the other layout and later
        // tags to run.
        try {
          const cache::Ref r = c.address(c.tags[i].address);
          const section::Section s = model ? section::read_model(r) : section::read(r);
          inside(s.data);
          const auto idx = s.indices();
          for (const section::Part& p : s.parts())
            for (const auto& t : section::triangles(idx, p.strip_start, p.strip_length, p.part_type & 1))
              if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) __builtin_trap();
          for (const section::Stream& st : s.streams()) {
            inside(st.data);
            // A stride of 12 with 10 vertices needs at least 120 bytes; longer streams pass.
            if (st.data.size() < st.stride * s.vertex_count) __builtin_trap();
          }
        } catch (const tesk::Error&) {
        }
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
