// A zone of one of the three games (chosen by the first byte) over the rest of the
// input: walked strictly and leniently, and once more over the lenient result as the
// earlier zone. Every walk fails with an error or gives assets whose indices hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.h"
#include "engines/iw/zone/zone.h"

namespace {

template <typename Zone>
void check(const Zone& z) {
  for (const auto& [type, index] : z.entries)
    if (index >= z.assets.size()) __builtin_trap();
  for (const auto& [key, index] : z.names)
    if (index >= z.assets.size()) __builtin_trap();
}

template <typename Zone>
void run(std::span<const uint8_t> in) {
  std::optional<Zone> lenient;
  try {
    check(Zone::walk(in, std::nullopt, false));
  } catch (const tesk::Error&) {
  }
  try {
    lenient = Zone::walk(in, std::nullopt, true);
    check(*lenient);
  } catch (const tesk::Error&) {
  }
  if (!lenient) return;
  try {
    check(Zone::walk(in, std::move(lenient), false));
  } catch (const tesk::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      run<tesk_bake::cod4::zone::Zone>(in);
      break;
    case 1:
      run<tesk_bake::mw2::zone::Zone>(in);
      break;
    default:
      run<tesk_bake::bo1::zone::Zone>(in);
  }
  return 0;
}
