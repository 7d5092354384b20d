// VPK directory files over arbitrary bytes: opening gives a listing or an error, never a
// crash; every key is lower case without backslashes, and every listed file reads (its
// archives are absent) as bytes or an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "readers/vpk/vpk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tesk_bake::source::vpk::Vpk;
  try {
    const Vpk v = Vpk::from_bytes("/nonexistent-fuzz-folder/pak01_dir.vpk", std::span<const uint8_t>(data, size));
    for (const auto& [key, e] : v.entries()) {
      for (char c : key)
        if (c == '\\' || (c >= 'A' && c <= 'Z')) __builtin_trap();
      if (!v.contains(key)) __builtin_trap();
      try {
        auto bytes = v.read(key);
        if (!bytes || bytes->size() < e.preload.size()) __builtin_trap();
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
