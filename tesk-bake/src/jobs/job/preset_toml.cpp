/*
 * Converts the preset to and from TOML; both shapes it reads, string and one-key table, end in the
 * same name lookup.
 */
#include "jobs/job/preset_toml.h"

#include <array>

#include "core/error.h"
#include "core/json.h"

namespace tesk_bake::job {
namespace {

// The index here is cast to the enum, so the order must follow Preset: "default" is 1,
// Preset::Default.
constexpr std::array<std::string_view, 2> NAMES{"fast", "default"};

Preset named(std::string_view s) { return static_cast<Preset>(tesk::json::variant_named(s, NAMES)); }

using tomlkit::kind_of;

}  // namespace

toml::value<std::string> preset_to_toml(Preset p) { return toml::value<std::string>(std::string(preset_name(p))); }

Preset preset_from_toml(const toml::node& n) {
  if (const auto* s = n.as_string()) return named(s->get());
  if (const auto* t = n.as_table()) {
    if (t->size() != 1) tesk::fail("invalid value: table, expected a table with a single key");
    auto it = t->begin();  // its entries are proxies that live as long as the iterator
    const toml::node& value = it->second;
    Preset p = named(it->first.str());
    // The value must be empty: fast = {} and fast = [] read as Fast, while fast = 1 fails.
    bool unit = (value.is_table() && value.as_table()->empty()) || (value.is_array() && value.as_array()->empty());
    if (!unit) tesk::fail("invalid type: {}, expected unit value", kind_of(value));
    return p;
  }
  tesk::fail("invalid type: {}, expected string or table", kind_of(n));
}

}  // namespace tesk_bake::job
