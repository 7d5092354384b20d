/*
 * Names and checks map kinds, and converts the origin and tag tables that sit inside larger
 * payloads. The converters work on a caller's table or builder, so verifying and finishing the
 * buffer stay with the caller.
 */
#include "codec/origin.h"

#include <array>

#include "codec/fb_read.h"
#include "common_generated.h"
#include "core/error.h"
#include "origin_generated.h"

namespace tesk {

namespace {
// Indexed by the stored code, so the order must match MapKind. A kind added without a name here
// would still compile and get an empty name.
constexpr std::array<std::string_view, MAP_KIND_MAX + 1> MAP_KIND_NAMES = {
    "native", "q3",  "urt",      "source", "source2", "valorant", "ow2",
    "cod4",   "css", "csgo",     "tf2",    "hl2",     "deadlock", "halo2",
    "mw2",    "reflex", "bo1",   "swbf2",  "apex",    "bo3",
};

using codec::detail::text_of;
}  // namespace

std::string_view map_kind_name(MapKind k) {
  auto i = static_cast<uint8_t>(k);
  // Unlike map_kind_from, this does not throw on an unknown value, but gives "?".
  return i <= MAP_KIND_MAX ? MAP_KIND_NAMES[i] : std::string_view("?");
}

MapKind map_kind_from(uint8_t code) {
  if (code > MAP_KIND_MAX) fail("unknown map kind {}", code);
  return static_cast<MapKind>(code);
}

}  // namespace tesk

namespace tesk::codec {

Origin origin_in(const fb::Origin& table) {
  Origin o;
  o.name = text_of(table.name());
  o.hash = table.hash();
  o.kind = map_kind_from(static_cast<uint8_t>(table.kind()));
  return o;
}

flatbuffers::Offset<fb::Origin> origin_out(flatbuffers::FlatBufferBuilder& b, const Origin& origin) {
  auto name = b.CreateString(origin.name);
  return fb::CreateOrigin(b, name, origin.hash, static_cast<fb::MapKind>(origin.kind));
}

KeyValue tag_in(const fb::Tag& table) { return {text_of(table.key()), text_of(table.value())}; }

std::vector<KeyValue> tags_in(const flatbuffers::Vector<flatbuffers::Offset<fb::Tag>>* tags) {
  std::vector<KeyValue> out;
  if (!tags) return out;
  out.reserve(tags->size());
  for (const fb::Tag* t : *tags) out.push_back(tag_in(*t));
  return out;
}

flatbuffers::Offset<fb::Tag> tag_out(flatbuffers::FlatBufferBuilder& b, const KeyValue& tag) {
  // Separate statements fix the write order; as arguments of one call, the two strings could be
  // created in either order.
  auto key = b.CreateString(tag.first);
  auto value = b.CreateString(tag.second);
  return fb::CreateTag(b, key, value);
}

}  // namespace tesk::codec
