// What a bundle is asked to be: its mode and options, as the worker's request carries
// them. Kept apart from the bundle itself so the protocol can read and write them
// without pulling in the level tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::json {
struct Value;
class Writer;
}  // namespace tesk::json

namespace tesk_bake::bundle {

// How the levels of a bundle carry their images.
enum class Mode : uint8_t { Shared, Fat, Thin };

// "shared", "fat", "thin".
std::string_view mode_name(Mode m);

struct Options {
  Mode mode = Mode::Shared;
  std::string out;
  uint64_t min_maps = 2;
  uint64_t part_bytes = 268435456;
  std::vector<std::string> fat;
  bool dry_run = false;
  bool operator==(const Options&) const = default;
};

// The mode from its name, its position, or an object holding only its name with a null
// value; throws tesk::Error in the JSON readers' words.
Mode read_mode(const tesk::json::Value& v);
// The options from an object (every key optional, unknown keys skipped) or an array of
// the values in key order, missing trailing values taking their defaults.
Options read_options(const tesk::json::Value& v);
// As an object with every key, in key order. Fails with "path contains invalid UTF-8
// characters" when `out` is not UTF-8.
void write_options(tesk::json::Writer& w, const Options& o);

}  // namespace tesk_bake::bundle
