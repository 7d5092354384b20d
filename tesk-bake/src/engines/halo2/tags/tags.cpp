#include "engines/halo2/tags/tags.h"

#include "core/error.h"

namespace tesk_bake::halo2::tags {

StructureBsp sbsp(Ref tag) {
  StructureBsp s;
  s.tag = tag;
  s.bounds_min.x = tag.f32(52);
  s.bounds_max.x = tag.f32(56);
  s.bounds_min.y = tag.f32(60);
  s.bounds_max.y = tag.f32(64);
  s.bounds_min.z = tag.f32(68);
  s.bounds_max.z = tag.f32(72);
  const Block collision = tag.block(20, 64);
  if (!collision.empty()) s.collision = collision.at(0);
  s.clusters = tag.block(156, 176);
  s.materials = tag.block(164, 32);
  s.instance_definitions = tag.block(312, 200);
  s.instances = tag.block(320, 88);
  s.collision_materials = tag.block(12, 20);
  return s;
}

GeometryInstance instance(Ref e) {
  return {e.f32(0), e.vec3(4), e.vec3(16), e.vec3(28), e.vec3(40), e.i16(52)};
}

LightmapGroup lightmap(Ref tag) {
  const Block groups = tag.block(128, 104);
  if (groups.empty()) tesk::fail("the lightmap tag holds no groups");
  const Ref g = groups.at(0);
  LightmapGroup l;
  l.bitmap = g.tag(24);
  (void)g.block(32, 84);
  l.cluster_render_info = g.block(40, 4);
  (void)g.block(48, 84);
  l.buckets = g.block(64, 48);
  l.instance_render_info = g.block(72, 4);
  l.bucket_refs = g.block(80, 12);
  (void)g.block(56, 220);
  return l;
}

int16_t render_info(Ref e) { return e.i16(0); }

Placement placement(Ref e) { return {e.i16(0), e.i16(2), e.vec3(8), e.vec3(20), e.f32(32)}; }

BitmapData bitmap_data(Ref e) {
  BitmapData b;
  b.width = e.u16(4);
  b.height = e.u16(6);
  b.type = e.i16(10);
  b.format = e.i16(12);
  b.mip_count = e.u16(20);
  const uint32_t word = e.u32(56);
  b.pixel_offset = word & 0x3FFFFFFF;
  b.location = uint8_t(word >> 30);
  b.pixel_size = e.u32(80);
  return b;
}

std::optional<Compression> compression(Ref model) {
  try {
    const Block b = model.block(20, 56);
    if (b.empty()) return std::nullopt;
    const Ref e = b.at(0);
    Compression c;
    c.position_min = {e.f32(0), e.f32(8), e.f32(16)};
    c.position_max = {e.f32(4), e.f32(12), e.f32(20)};
    c.texcoord_min = {e.f32(24), e.f32(32)};
    c.texcoord_max = {e.f32(28), e.f32(36)};
    return c;
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

NetgameFlag netgame_flag(Ref e) { return {e.vec3(0), e.f32(12), e.u16(16), e.i16(18)}; }

PlayerStart player_start(Ref e) { return {e.vec3(0), e.f32(12), e.i16(16), e.u16(18)}; }

TriggerVolume trigger_volume(Ref e) {
  TriggerVolume t;
  try {
    const uint32_t id = e.u32(0) & 0xFFFF;
    if (id < e.cache->strings.size()) t.name = e.cache->strings[id];
  } catch (const tesk::Error&) {
  }
  t.forward = e.vec3(12);
  t.up = e.vec3(24);
  t.position = e.vec3(36);
  t.extents = e.vec3(48);
  t.kill_index = e.i16(64);
  return t;
}

NetgameEquipment netgame_equipment(Ref e) {
  NetgameEquipment q;
  q.team = e.i16(12);
  q.spawn_time = e.i16(14);
  q.classification = e.u8(20);
  q.position = e.vec3(64);
  q.orientation = e.f32(76);
  q.item = e.tag(80);
  return q;
}

std::optional<uint32_t> render_model_of(const vfs::Maps& maps, uint32_t object) {
  try {
    const auto model = maps.meta(object).tag(52);
    if (!model) return std::nullopt;
    return maps.meta(*model).tag(0);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

uint16_t section_compression(Ref e) {
  try {
    return e.u16(26);
  } catch (const tesk::Error&) {
    return 0;
  }
}

}  // namespace tesk_bake::halo2::tags
