// The panels' text readers and filters over untrusted text: the "key = value" lines of
// the metadata form, the Library filter over fixed cards and the problems filter over
// fixed findings, the Outliner's filter over fixed rows. Nothing may crash; the readers' promises are checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "panels/inspect/inspect.h"
#include "panels/library/library.h"
#include "panels/outliner/outliner.h"
#include "panels/properties/properties.h"
#include "text/unicode.h"

// The input plays three parts: form text, a lowered needle for the card and problem filters, and
// the raw query of the row filter. Nothing here catches, so an exception that escapes any of them
// ends the run just as an abort does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [k, v] : tesk_app::ui::inspect::key_values(text)) {
    if (k.empty() || k.find('=') != std::string::npos || k.find('\n') != std::string::npos) std::abort();
    // A value may hold '=', unlike a key, so only a line feed is refused here.
    if (v.find('\n') != std::string::npos) std::abort();
  }
  const std::string needle = tesk_app::text::lower(text);
  static const std::vector<tesk_app::ui::library::Card> cards = [] {
    std::vector<tesk_app::ui::library::Card> c(3);
    c[0].name = "dm1", c[0].title = "Arena", c[0].kind = "q3";
    // Upper-case letters outside ASCII, a byte that is not valid UTF-8, and a capital whose lower
    // case has another length in UTF-8.
    c[1].name = "ÉTÉ", c[1].kind = "native";
    c[2].name = "x\xff", c[2].title = "İstanbul";
    return c;
  }();
  for (const auto& c : cards) (void)tesk_app::ui::library::passes(c, needle);
  static const tesk_diag::Findings found = [] {
    tesk_diag::Findings f;
    f.findings.push_back(tesk_diag::Finding("spawn.no_floor", tesk_diag::Severity::Error, "Spawn 3 has no floor")
                             .item(tesk_diag::Ref::of(tesk_diag::RefKind::Spawn, 3)));
    f.findings.push_back(tesk_diag::Finding("collider.tiny", tesk_diag::Severity::Warn, "Tiny ÉTÉ collider"));
    f.findings.push_back(tesk_diag::Finding("light.dark", tesk_diag::Severity::Info, "Dark\xff corner"));
    return f;
  }();
  tesk_app::ui::properties::ProblemsState s;
  s.shown_severities = {true, true, true};
  // The input's length picks the mode, so a 5-byte text turns this on and a 6-byte one leaves it
  // off.
  s.selected_only = size % 2 == 1;
  const auto list = tesk_app::ui::properties::shown(found, s, needle, {});
  if (list.size() > found.findings.size()) std::abort();
  using tesk_app::ui::outliner::TaggedRow;
  using tesk_app::view::data::ItemKind;
  // Built anew on each run because the filter takes the rows by move. Numbers 12 and 120 share a
  // prefix, and the second row's text also says C12.
  std::vector<TaggedRow> rows = {
      {{tesk_app::view::Item::of(ItemKind::Collider, 12), "brush ladder concrete", "brushes"}, {"ladder", "clip"}},
      {{tesk_app::view::Item::of(ItemKind::Collider, 120), "mesh concrete", "C12 x\xff"}, {"mesh", "problem"}},
      {{tesk_app::view::Item::of(ItemKind::Site, 0), "bombsite A", ""}, {}},
  };
  // The bound is a literal since `rows` has been moved from by then.
  if (tesk_app::ui::outliner::filter(std::move(rows), text).size() > 3) std::abort();
  return 0;
}
