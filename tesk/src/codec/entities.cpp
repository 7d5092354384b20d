/*
 * Stores entities as a classname plus key/value tags and reads them back, leaving the tags to
 * tag_out and tags_in. Neither direction sorts, merges or checks anything, so order, repeated keys
 * and empty texts survive a round trip.
 */
#include "codec/entities.h"

#include "codec/fb_read.h"
#include "entities_bfbs_generated.h"
#include "entities_generated.h"

namespace tesk::codec {

std::vector<uint8_t> entities_encode(std::span<const Entity> entities) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Entity>> items;
  items.reserve(entities.size());
  std::vector<flatbuffers::Offset<fb::Tag>> tags;
  for (const Entity& e : entities) {
    auto classname = b.CreateString(e.classname);
    // The vector is shared by all entities; without the clear, an entity would also carry the tags
    // of those before it.
    tags.clear();
    for (const KeyValue& kv : e.keys) tags.push_back(tag_out(b, kv));
    auto keys = b.CreateVector(tags);
    items.push_back(fb::CreateEntity(b, classname, keys));
  }
  b.Finish(fb::CreateEntities(b, b.CreateVector(items)));
  return detail::finished(b);
}

std::vector<Entity> entities_decode(std::span<const uint8_t> bytes) {
  detail::Payload p(bytes);
  const auto* list = p.root<fb::Entities, fb::EntitiesBinarySchema>()->items();
  std::vector<Entity> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const fb::Entity* t : *list) {
    Entity e;
    e.classname = detail::text_of(t->classname());
    e.keys = tags_in(t->keys());
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tesk::codec
