// Entity lumps over an in-memory stack from arbitrary bytes: the bytes hold up to four
// resources (u32 length each, the last takes the rest) named "l0.vents" .. "l3.vents",
// whose child lumps may name each other or themselves. Parsing ends, and the
// environment readers answer for whatever entities came out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/entities/entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  std::vector<std::vector<uint8_t>> lumps;
  size_t at = 0;
  while (lumps.size() < 4 && at < size) {
    size_t n = size - at;
    if (lumps.size() < 3 && n >= 4) {
      uint32_t len = 0;
      std::memcpy(&len, data + at, 4);
      at += 4;
      n = std::min<size_t>(len, size - at);
    }
    lumps.emplace_back(data + at, data + at + n);
    at += n;
  }
  auto read = [&](std::string_view name) -> std::optional<resource::Resource> {
    for (size_t i = 0; i < lumps.size(); ++i)
      if (name == "l" + std::to_string(i) + ".vents") return resource::Resource::parse(lumps[i]);
    return std::nullopt;
  };
  std::vector<entities::RawEntity> out;
  try {
    entities::parse(read, "l0.vents", out);
  } catch (const tesk::Error&) {
  }
  for (const auto& e : out) {
    if (e.keys.empty() || !e.repeats.empty()) __builtin_trap();
    (void)entities::sun_env(e);
    (void)entities::color_of(e, "rendercolor");
  }
  (void)entities::sky_material(out);
  (void)entities::sky_tint(out);
  (void)entities::fog_of(out);
  return 0;
}
