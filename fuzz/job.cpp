// Arbitrary bytes as JSON read as each job payload and as a bake event: a reader fails
// with an error or gives a value whose text reads back to the same text. Floats beyond
// the 32-bit range narrow to infinities, which are written as null; such a text may
// then be refused, but only when it holds a null.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "jobs/job/event.h"
#include "jobs/job/wire.h"

namespace {

namespace json = tesk::json;
using namespace tesk_bake::job;

template <typename Read>
void check(const json::Value& v, Read read) {
  std::string first;
  try {
    first = to_json(read(v));
  } catch (const tesk::Error&) {
    return;
  }
  std::string second;
  try {
    second = to_json(read(json::parse(first)));
  } catch (const tesk::Error&) {
    if (first.find("null") == std::string::npos) std::abort();
    return;
  }
  if (second != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Value v;
  try {
    v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const tesk::Error&) {
    return 0;
  }
  check(v, read_source);
  check(v, read_preset);
  check(v, read_options_patch);
  check(v, read_meta_patch);
  check(v, read_event);
  return 0;
}
