// The entities section: the source map's entities as key/value records, uninterpreted.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "codec/origin.h"

namespace tesk {

struct Entity {
  std::string classname;
  std::vector<KeyValue> keys;  // in the bake's order; keys may repeat or be empty
  bool operator==(const Entity&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

std::vector<uint8_t> entities_encode(std::span<const Entity> entities);
std::vector<Entity> entities_decode(std::span<const uint8_t> bytes);

}  // namespace tesk::codec
