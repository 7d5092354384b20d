// The view settings over untrusted settings text: whatever `[ui.view]` reads as a
// record must write back to text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/view/debug_toml.h"

namespace {

using namespace tesk_app::view::debug;

const toml::node* view_of(const toml::table& doc) {
  const toml::node* ui = doc.get("ui");
  return ui && ui->as_table() ? ui->as_table()->get("view") : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DebugView first;
  try {
    const toml::table doc = toml::parse(text);
    first = read_view(view_of(doc));
  } catch (const toml::parse_error&) {
    return 0;
  } catch (const tesk::Error&) {
    return 0;
  }
  std::string out = "[ui]\n";
  append_view_table(out, first);
  DebugView second;
  try {
    second = read_view(view_of(toml::parse(out)));
  } catch (...) {
    std::abort();  // our own output must read
  }
  // A NaN exposure may come back with another payload; every other field is exact.
  if (first.exposure != first.exposure && second.exposure != second.exposure) second.exposure = first.exposure;
  if (!(first == second)) std::abort();
  return 0;
}
