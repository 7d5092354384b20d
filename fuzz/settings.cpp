// Settings text over arbitrary bytes: reading either fails with an error or gives a
// record whose written text reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_app::settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Settings s;
  try {
    s = read(text);
  } catch (const tesk::Error&) {
    return 0;
  }
  const std::string once = write(s);
  try {
    if (write(read(once)) != once) __builtin_trap();
  } catch (const tesk::Error&) {
    __builtin_trap();  // what the writer wrote must read
  }
  return 0;
}
