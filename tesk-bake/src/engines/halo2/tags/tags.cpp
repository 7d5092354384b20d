/*
 * Copies fields out of single tags and block elements into plain structs, using the offsets kept
 * in the cache layouts. Most readers let a failed read pass to the caller as an error. Those for
 * optional facts, such as compression bounds, section flags and an object's render model, turn it
 * into an empty or zero result instead, so callers need no handler of their own. Blocks and Refs
 * are handed on for the caller to walk.
 */
#include "engines/halo2/tags/tags.h"

#include "core/error.h"

namespace tesk_bake::halo2::tags {

StructureBsp sbsp(Ref tag) {
  StructureBsp s;
  s.tag = tag;
  constexpr auto L = cache::STRUCTURE_BSP;
  s.bounds_min.x = tag.f32(L.x_min);
  s.bounds_max.x = tag.f32(L.x_max);
  s.bounds_min.y = tag.f32(L.y_min);
  s.bounds_max.y = tag.f32(L.y_max);
  s.bounds_min.z = tag.f32(L.z_min);
  s.bounds_max.z = tag.f32(L.z_max);
  const Block collision = tag.block(L.collision_bsps);
  // The check for an empty block keeps a level without collision readable: `collision` then stays
  // unset instead of element 0 being asked for.
  if (!collision.empty()) s.collision = collision.at(0);
  s.clusters = tag.block(L.clusters);
  s.materials = tag.block(L.materials);
  s.instance_definitions = tag.block(L.instance_definitions);
  s.instances = tag.block(L.instances);
  s.collision_materials = tag.block(L.collision_materials);
  return s;
}

GeometryInstance instance(Ref e) {
  constexpr auto L = cache::GEOMETRY_INSTANCE;
  // The values are matched to the struct's fields by position alone. Four of them are vectors, so
  // reordering the fields or this list would still compile and quietly swap the axes.
  return {e.f32(L.scale), e.vec3(L.forward), e.vec3(L.left), e.vec3(L.up), e.vec3(L.position), e.i16(L.definition)};
}

LightmapGroup lightmap(Ref tag) {
  const Block groups = tag.block(cache::LIGHTMAP.groups);
  if (groups.empty()) tesk::fail("the lightmap tag holds no groups");
  const Ref g = groups.at(0);
  constexpr auto L = cache::LIGHTMAP_GROUP;
  LightmapGroup l;
  // Only the first group is used. The unused blocks are also read and their results dropped, but
  // an error raised while reading one still ends this function.
  l.bitmap = g.tag(L.bitmap);
  (void)g.block(L.unused_32);
  l.cluster_render_info = g.block(L.cluster_render_info);
  (void)g.block(L.unused_48);
  l.buckets = g.block(L.buckets);
  l.instance_render_info = g.block(L.instance_render_info);
  l.bucket_refs = g.block(L.bucket_refs);
  (void)g.block(L.unused_56);
  return l;
}

int16_t render_info(Ref e) { return e.i16(cache::RENDER_INFO.page); }

Placement placement(Ref e) {
  constexpr auto L = cache::PLACEMENT;
  return {e.i16(L.type_index), e.i16(L.name_index), e.vec3(L.position), e.vec3(L.rotation), e.f32(L.scale)};
}

BitmapData bitmap_data(Ref e) {
  BitmapData b;
  constexpr auto L = cache::BITMAP_DATA;
  b.width = e.u16(L.width);
  b.height = e.u16(L.height);
  b.type = e.i16(L.type);
  b.format = e.i16(L.format);
  b.mip_count = e.u16(L.mip_count);
  const uint32_t word = e.u32(L.pixel_offset);
  // One word carries two values: 0x80001000 splits into offset 0x1000 and location 2.
  b.pixel_offset = word & 0x3FFFFFFF;
  b.location = uint8_t(word >> 30);
  b.pixel_size = e.u32(L.pixel_size);
  return b;
}

// The bounds are filled in a local and returned whole, so a failure halfway gives none rather than
// a half-filled set.
std::optional<Compression> compression(Ref model) {
  try {
    const Block b = model.block(cache::RENDER_MODEL.compression);
    if (b.empty()) return std::nullopt;
    const Ref e = b.at(0);
    constexpr auto L = cache::COMPRESSION;
    Compression c;
    c.position_min = {e.f32(L.x_min), e.f32(L.y_min), e.f32(L.z_min)};
    c.position_max = {e.f32(L.x_max), e.f32(L.y_max), e.f32(L.z_max)};
    c.texcoord_min = {e.f32(L.u_min), e.f32(L.v_min)};
    c.texcoord_max = {e.f32(L.u_max), e.f32(L.v_max)};
    return c;
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

NetgameFlag netgame_flag(Ref e) {
  constexpr auto L = cache::NETGAME_FLAG;
  return {e.vec3(L.position), e.f32(L.facing), e.u16(L.type), e.i16(L.team)};
}

PlayerStart player_start(Ref e) {
  constexpr auto L = cache::PLAYER_START;
  return {e.vec3(L.position), e.f32(L.facing), e.i16(L.team), e.u16(L.bsp)};
}

TriggerVolume trigger_volume(Ref e) {
  constexpr auto L = cache::TRIGGER_VOLUME;
  TriggerVolume t;
  try {
    // The low 16 bits of the stored word index the cache's string list, so 0x00050012 names string
    // 18. An index beyond the list or an unreadable word leaves the name empty, while failures in
    // the fields below still reach the caller.
    const uint32_t id = e.u32(L.name) & 0xFFFF;
    if (id < e.cache->strings.size()) t.name = e.cache->strings[id];
  } catch (const tesk::Error&) {
  }
  t.forward = e.vec3(L.forward);
  t.up = e.vec3(L.up);
  t.position = e.vec3(L.position);
  t.extents = e.vec3(L.extents);
  t.kill_index = e.i16(L.kill_index);
  return t;
}

NetgameEquipment netgame_equipment(Ref e) {
  constexpr auto L = cache::NETGAME_EQUIPMENT;
  NetgameEquipment q;
  q.team = e.i16(L.team);
  q.spawn_time = e.i16(L.spawn_time);
  q.classification = e.u8(L.classification);
  q.position = e.vec3(L.position);
  q.orientation = e.f32(L.orientation);
  q.item = e.tag(L.item);
  return q;
}

// Two tag steps, object to model to render model. An object without a model, a model without a
// render model and a failed read all look the same to the caller.
std::optional<uint32_t> render_model_of(const vfs::Maps& maps, uint32_t object) {
  try {
    const auto model = maps.meta(object).tag(cache::OBJECT.model);
    if (!model) return std::nullopt;
    return maps.meta(*model).tag(cache::MODEL.render_model);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

// With 0 no flag is set, so the sky's vertices are then used as stored, without expansion.
uint16_t section_compression(Ref e) {
  try {
    return e.u16(cache::MODEL_SECTION_FLAGS.compression);
  } catch (const tesk::Error&) {
    return 0;
  }
}

}  // namespace tesk_bake::halo2::tags
