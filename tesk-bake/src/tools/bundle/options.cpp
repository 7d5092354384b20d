/*
 * Reads an Options from JSON and writes one back, leaving the parsing and the error wording to the
 * shared JSON readers. Both directions rest on two tables used by number, so the order of MODES
 * has to follow the Mode enumerators, and the order of KEYS the case labels in read_options.
 */
#include "tools/bundle/options.h"

#include <array>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"

namespace tesk_bake::bundle {

namespace json = tesk::json;
using json::Value;

namespace {
constexpr std::array<std::string_view, 3> MODES{"shared", "fat", "thin"};
constexpr std::array<std::string_view, 6> KEYS{"mode", "out", "min_maps", "part_bytes", "fat", "dry_run"};
}  // namespace

// The index is not checked, so a Mode made by a cast has to stay below 3.
std::string_view mode_name(Mode m) { return MODES[static_cast<size_t>(m)]; }

Mode read_mode(const Value& v) {
  switch (v.kind) {
    case json::Kind::String:
    case json::Kind::Uint:
    case json::Kind::Int:
      return static_cast<Mode>(json::read_variant(v, MODES));
    case json::Kind::Object:
      // A unit variant in the externally tagged form: {"fat": null}.
      if (v.members.size() == 1 && v.members[0].value.is_null())
        return static_cast<Mode>(json::variant_named(v.members[0].key, MODES));
      // One member with a value other than null is refused for that value; an empty object, or one
      // with several members, is refused as a whole.
      if (v.members.size() == 1) json::invalid_type(v.members[0].value, "unit variant");
      json::invalid_value(v, "map with a single key");
    default:
      json::invalid_type(v, "enum Mode");
  }
}

Options read_options(const Value& v) {
  Options o;
  // A new key needs its name in KEYS, a case below and a larger count here; 0x3f has six bits set,
  // one for each key.
  const json::Record record{"struct Options", KEYS, 0x3f, true, "struct Options with 6 elements"};
  json::read_record(v, record, [&](size_t f, const Value& x) {
    switch (f) {
      case 0: o.mode = read_mode(x); break;
      case 1: o.out = json::read_string(x); break;
      case 2: o.min_maps = json::read_u64(x, "usize"); break;
      case 3: o.part_bytes = json::read_u64(x, "u64"); break;
      case 4: {
        std::vector<std::string> fat;
        for (const Value& s : json::read_array(x)) fat.push_back(json::read_string(s));
        o.fat = std::move(fat);
        break;
      }
      case 5: o.dry_run = json::read_bool(x); break;
    }
  });
  return o;
}

void write_options(json::Writer& w, const Options& o) {
  // Checked before the first write, so this failure leaves no half-written object in the writer.
  if (!tesk::text::valid_utf8(o.out)) tesk::fail("path contains invalid UTF-8 characters");
  w.begin_object();
  w.key("mode").string(mode_name(o.mode));
  w.key("out").string(o.out);
  w.key("min_maps").u64(o.min_maps);
  w.key("part_bytes").u64(o.part_bytes);
  w.key("fat").begin_array();
  for (const auto& s : o.fat) w.string(s);
  w.end_array();
  w.key("dry_run").boolean(o.dry_run);
  w.end_object();
}

}  // namespace tesk_bake::bundle
