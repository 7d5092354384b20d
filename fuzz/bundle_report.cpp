// A bundle report from any bytes: whatever JSON the worker sent, the Bundles window's
// model reads it without failing, and its lines format.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/json.h"
#include "panels/bundles/bundles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::json::Value v;
  try {
    v = tesk::json::parse(std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
    return 0;
  }
  namespace b = tesk_app::ui::bundles;
  const b::Report r = b::read_report(v);
  // Every row comes from one element of the input, so none is made up.
  if (r.levels.size() + r.embed.size() + r.strip.size() > size) __builtin_trap();
  (void)b::heading(r), (void)b::shared_line(r), (void)b::files_line(r);
  for (const auto& l : r.levels) (void)b::notes(l);
  return 0;
}
