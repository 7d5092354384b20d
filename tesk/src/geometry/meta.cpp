/*
 * Writes a level's name and metadata as one FlatBuffer and reads it back. meta_encode finishes the
 * strings, origin and tags before the root table that refers to them; meta_decode gets a root from
 * the held payload and copies its fields into a LevelInfo.
 */
#include "geometry/meta.h"

#include "codec/fb_read.h"
#include "core/error.h"
#include "meta_bfbs_generated.h"
#include "meta_generated.h"

namespace tesk {

MapKind map_kind_of(const MapMeta& meta) { return meta.origin ? meta.origin->kind : meta.kind; }

}  // namespace tesk

namespace tesk::codec {

namespace {
using detail::text_of;
}  // namespace

std::vector<uint8_t> meta_encode(std::string_view name, const MapMeta& meta) {
  flatbuffers::FlatBufferBuilder fbb(1024);
  auto n = fbb.CreateString(name.data(), name.size());
  auto title = fbb.CreateString(meta.title);
  auto author = fbb.CreateString(meta.author);
  auto description = fbb.CreateString(meta.description);
  auto generator = fbb.CreateString(meta.generator);
  flatbuffers::Offset<fb::Origin> origin = meta.origin ? origin_out(fbb, *meta.origin) : 0;
  std::vector<flatbuffers::Offset<fb::Tag>> tags;
  tags.reserve(meta.tags.size());
  // Tags keep their order and repeated keys, as nothing is sorted or merged.
  for (const KeyValue& t : meta.tags) tags.push_back(tag_out(fbb, t));
  auto tv = fbb.CreateVector(tags);
  fbb.Finish(fb::CreateMeta(fbb, n, title, meta.version, author, description, meta.created_unix, generator,
                            static_cast<fb::MapKind>(meta.kind), origin, tv));
  // The builder frees its buffer on return, so the finished bytes are copied out.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

LevelInfo meta_decode(std::span<const uint8_t> bytes) {
  // The root points into this object's bytes, so it must outlive the reads below.
  const detail::Payload held(bytes);
  const fb::Meta* root = held.root<fb::Meta, fb::MetaBinarySchema>();
  LevelInfo info;
  MapMeta& m = info.meta;
  info.name = text_of(root->name());
  m.title = text_of(root->title());
  m.author = text_of(root->author());
  m.description = text_of(root->description());
  m.generator = text_of(root->generator());
  m.version = root->version();
  m.created_unix = root->created_unix();
  // The raw byte goes through map_kind_from, which turns away unknown kinds, instead of a plain
  // cast.
  m.kind = map_kind_from(static_cast<uint8_t>(root->kind()));
  if (const fb::Origin* o = root->origin()) m.origin = origin_in(*o);
  m.tags = tags_in(root->tags());
  return info;
}

}  // namespace tesk::codec
