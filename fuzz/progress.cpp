// "progress.toml" text over arbitrary bytes: reading either fails with an error or
// gives a memory whose written text reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "shell/progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tesk_app::progress::Memory;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Memory m;
  try {
    m = Memory::read(text);
  } catch (const tesk::Error&) {
    return 0;
  }
  const std::string once = m.text();
  try {
    if (Memory::read(once).text() != once) __builtin_trap();
  } catch (const tesk::Error&) {
    __builtin_trap();
  }
  return 0;
}
