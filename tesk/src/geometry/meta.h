// The meta section: the level's name and its descriptive metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/origin.h"

namespace tesk {

struct MapMeta {
  std::string title;
  uint32_t version = 0;  // 0 when never set
  std::string author;
  std::string description;
  uint64_t created_unix = 0;  // seconds since 1970-01-01 UTC; 0 when not recorded
  std::string generator;
  MapKind kind = MapKind::Native;
  std::optional<Origin> origin;
  std::vector<KeyValue> tags;  // stored order; keys may repeat
  bool operator==(const MapMeta&) const = default;
};

// The kind of map a level was baked from: its origin's kind, which the bake records,
// else the record's own field (a level without an origin). Every reader that means the
// level's map kind (frame style, reports, the bake information) asks this.
MapKind map_kind_of(const MapMeta& meta);

// A level's name and metadata.
struct LevelInfo {
  std::string name;
  MapMeta meta;
  bool operator==(const LevelInfo&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

// The bytes of the meta section (schema version 0). Cannot fail.
std::vector<uint8_t> meta_encode(std::string_view name, const MapMeta& meta);

// Fails on a buffer that does not verify and with "unknown map kind {}".
LevelInfo meta_decode(std::span<const uint8_t> payload);

}  // namespace tesk::codec
