// A user-dirs.dirs file over arbitrary bytes: the documents folder it names, if any,
// is absolute.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto docs = tesk_app::settings::documents_in(text, "/home/u"))
    if (!docs->is_absolute()) __builtin_trap();
  return 0;
}
