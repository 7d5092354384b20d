// Parses arbitrary bytes as JSON. Whatever parses must write back to text that parses
// to the same tree, and read through the record helpers without anything but tesk::Error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Value v;
  try {
    v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Error&) {
    return 0;
  }
  std::string text = json::dump(v);
  json::Value back = json::parse(text);
  if (!(back == v)) std::abort();
  static constexpr std::string_view FIELDS[] = {"name", "at", "f"};
  static const json::Record R{"struct Probe", FIELDS, 0b100};
  try {
    json::read_record(v, R, [](size_t f, const json::Value& x) {
      if (f == 0) json::read_string(x);
      else json::read_f32(x);
    });
  } catch (const Error&) {
  }
  return 0;
}
