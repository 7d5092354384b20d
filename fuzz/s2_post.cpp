// Post-processing over arbitrary bytes: a resource whose DATA block goes through the
// settings reader, and the bytes after a size word as a colour-correction volume. A
// strip is always n·n by n with the volume's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/post/post.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  if (size >= 4) {
    uint32_t n;
    std::memcpy(&n, data, 4);
    n &= 0x803fffff;  // small sizes and huge ones
    const std::span<const uint8_t> rest(data + 4, size - 4);
    if (auto s = post::lut_strip(rest, n)) {
      if (s->pixels.size() != rest.size() || uint64_t(s->width) * s->height * 4 != rest.size()) __builtin_trap();
      (void)post::lut_strength(s->pixels, n);
    }
    (void)post::lut_strength(rest, n);
  }
  const std::vector<uint8_t> bytes(data, data + size);
  entities::RawEntity v;
  v.keys = {{"classname", "post_processing_volume"}, {"postprocessing", "p.vpost"}};
  auto read = [&](std::string_view) -> std::optional<resource::Resource> { return resource::Resource::parse(bytes); };
  post::PostReading p = post::read(read, {v});
  if (p.notes.empty() || (p.strip && uint64_t(p.strip->width) * p.strip->height * 4 != p.strip->pixels.size()))
    __builtin_trap();
  return 0;
}
