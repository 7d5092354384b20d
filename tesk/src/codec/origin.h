// Where a level came from, and the key/value pairs of the meta and entities sections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/fb_fwd.h"

namespace tesk {

// The kind of map a level was baked from. Codes 20 to 255 are invalid.
enum class MapKind : uint8_t {
  Native = 0,
  Q3 = 1,
  Urt = 2,
  Source = 3,
  Source2 = 4,
  Valorant = 5,
  Ow2 = 6,
  Cod4 = 7,
  Css = 8,
  Csgo = 9,
  Tf2 = 10,
  Hl2 = 11,
  Deadlock = 12,
  Halo2 = 13,
  Mw2 = 14,
  Reflex = 15,
  Bo1 = 16,
  Swbf2 = 17,
  Apex = 18,
  Bo3 = 19,
};

inline constexpr uint8_t MAP_KIND_MAX = 19;

// "native", "q3", "urt", ...
std::string_view map_kind_name(MapKind k);

// The map kind of a stored byte; throws tesk::Error "unknown map kind {}" above 19.
MapKind map_kind_from(uint8_t code);

struct Origin {
  std::string name;
  uint64_t hash = 0;
  MapKind kind = MapKind::Native;

  bool operator==(const Origin&) const = default;
};

// A key/value pair of texts; lists keep their order and may repeat a key.
using KeyValue = std::pair<std::string, std::string>;

}  // namespace tesk

namespace tesk::codec {

// Reads an `Origin` table of a verified buffer; throws "unknown map kind {}".
Origin origin_in(const fb::Origin& table);

// Writes the name string, then the table: hash (left out when 0), name, kind (left
// out when 0).
flatbuffers::Offset<fb::Origin> origin_out(flatbuffers::FlatBufferBuilder& b, const Origin& origin);

// One `Tag` table to (key, value); absent texts read as empty. Cannot fail.
KeyValue tag_in(const fb::Tag& table);

// The tags of a vector (absent: empty), in order.
std::vector<KeyValue> tags_in(const flatbuffers::Vector<flatbuffers::Offset<fb::Tag>>* tags);

// Creates the key string, then the value string, then the table (value, then key);
// both fields always present.
flatbuffers::Offset<fb::Tag> tag_out(flatbuffers::FlatBufferBuilder& b, const KeyValue& tag);

}  // namespace tesk::codec
