// The three fastfile containers over arbitrary bytes, with the zone capped at 16 MiB:
// each either fails with an error or gives a zone within the cap (an IW4 zone with a
// matching size field).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/error.h"
#include "engines/iw/fastfile/fastfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t CAP = 16 << 20;
  std::span<const uint8_t> in(data, size);
  try {
    if (tesk_bake::cod4::vfs::inflate_fastfile(in, CAP).size() > CAP) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  try {
    if (tesk_bake::bo1::vfs::inflate_fastfile(in, CAP).size() > CAP) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  try {
    auto zone = tesk_bake::mw2::ff::inflate(in, CAP);
    uint32_t said;
    std::memcpy(&said, zone.data(), 4);
    if (zone.size() > CAP || said != zone.size() - 40) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
