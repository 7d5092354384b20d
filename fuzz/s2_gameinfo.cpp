// gameinfo.gi text over arbitrary bytes: the search paths come out once each, or an
// Error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "engines/source2/resources/vfs/vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto paths = tesk_bake::source2::vfs::game_search_paths(std::string_view(reinterpret_cast<const char*>(data), size));
    if (paths.empty()) __builtin_trap();
    for (size_t i = 0; i < paths.size(); ++i)
      if (std::count(paths.begin(), paths.end(), paths[i]) != 1) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
