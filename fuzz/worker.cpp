// Arbitrary lines read as a worker request and as a worker event: a reader refuses or
// gives a value whose line reads back to an equal value (unless the first read held a
// float that narrowed to an infinity, written as null and then refused).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "worker/protocol.h"

using namespace tesk_app::worker::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  try {
    const Request r = Request::deserialize(line);
    std::string again;
    try {
      again = r.serialize();
    } catch (const tesk::Error&) {
      return 0;  // a bundle folder that is not UTF-8
    }
    try {
      if (!(Request::deserialize(again) == r)) std::abort();
    } catch (const tesk::Error&) {
      if (again.find("null") == std::string::npos) std::abort();
    }
  } catch (const tesk::Error&) {
  }
  if (auto w = Wire::deserialize(line)) {
    const std::string again = w->to_line();
    auto back = Wire::deserialize(again);
    if (back ? !(*back == *w) : again.find("null") == std::string::npos) std::abort();
  }
  return 0;
}
