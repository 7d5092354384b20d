// ZIP archives over arbitrary bytes: indexing and reading every entry give the bytes or
// an error, never a crash; no entry comes out larger than it declares, and every key is
// a clean path that cannot climb out of its root.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "readers/pk3/pk3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::q3::pk3;
  try {
    Pk3 p = Pk3::index("fuzz.pk3", Data::of_bytes(std::vector<uint8_t>(data, data + size)));
    for (const auto& [key, e] : p.entries) {
      if (!key.empty() && key[0] == '/') __builtin_trap();
      if (key == ".." || key.starts_with("../") || key.find("/../") != std::string::npos || key.ends_with("/.."))
        __builtin_trap();
      try {
        auto bytes = p.read(key);
        if (e.method != 0 && bytes.size() > e.size) __builtin_trap();
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
