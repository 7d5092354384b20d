// Entity text over arbitrary bytes: parsing never fails, every kept entity has a key,
// and every repeated key is also one of its keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "readers/entities/entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto es = tesk_bake::q3::entities::parse(text);
  for (const auto& e : es) {
    if (e.keys.empty()) __builtin_trap();
    for (const auto& [k, v] : e.repeats)
      if (!e.keys.count(k)) __builtin_trap();
    (void)e.vec3("origin");
    (void)e.f32("angle");
    (void)e.all("on");
  }
  return 0;
}
