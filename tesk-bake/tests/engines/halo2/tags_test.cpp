/*
 * Tests the readers that turn raw tag bytes into typed records, from single elements up to the
 * chain of references from an object to its render model. Tags are written by hand as byte arrays,
 * placed in a small cache by write(), patched with real pointers and parsed, so the readers go
 * through a real cache::Cache. Field offsets in the tests therefore spell out the layout that the
 * readers expect. Empty blocks, empty references and bad pointers are covered beside the normal
 * values.
 */
#include "engines/halo2/tags/tags.h"

#include <gtest/gtest.h>

#include <functional>

#include "cache_writer.h"
#include "core/error.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;

namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

// Copies the bits of the float through memcpy, since reading it through an integer pointer would
// break the aliasing rules.
void putf(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put32(b, at, u);
}
void putv(std::vector<uint8_t>& b, size_t at, float x, float y, float z) {
  putf(b, at, x);
  putf(b, at + 4, y);
  putf(b, at + 8, z);
}
// A reference is eight bytes: the group code, then a handle with the tag index in its low 16 bits.
// Tag 3 gives 0xE0000003; a negative index writes the all-ones handle of an empty reference.
void put_ref(std::vector<uint8_t>& b, size_t at, const char* group, int16_t tag) {
  put32(b, at, group_code(group));
  put32(b, at + 4, tag < 0 ? 0xFFFFFFFF : 0xE0000000u | uint16_t(tag));
}

// One tag's data whose blocks point into the tag itself: (field, count, offset in the
// tag) are patched once the tag's place in the cache is known.
struct Blob {
  std::vector<uint8_t> bytes;
  std::vector<std::tuple<size_t, uint32_t, size_t>> blocks;
  // `field` and `rel` both count from the start of the tag. SIZE_MAX as `rel` asks write() for a
  // pointer that lands outside the cache.
  void block(size_t field, uint32_t count, size_t rel) { blocks.emplace_back(field, count, rel); }
};

// `at` holds the cache offset of each blob in the order given to write(), leaving out tags the
// spec already had.
struct Written {
  CacheSpec spec;
  std::vector<size_t> at;
  cache::Cache cache;
  cache::Ref ref(size_t tag) const { return cache.ref(at[tag]); }
};

// Lays out the cache once to learn where each tag lands, then patches the block fields, and only
// then parses. Pointers depend on the final offsets, so they cannot be filled in earlier. A blob's
// tag index equals its place in the list only when the spec comes without tags, and the references
// in these tests count on that.
Written write(CacheSpec spec, const std::vector<Blob>& blobs) {
  for (size_t i = 0; i < blobs.size(); ++i)
    spec.tags.push_back({"test", "t" + std::to_string(i), blobs[i].bytes, int16_t(spec.tags.size())});
  std::vector<size_t> at;
  auto body = write_cache(spec, &at);
  const size_t first = spec.tags.size() - blobs.size();
  for (size_t i = 0; i < blobs.size(); ++i)
    for (auto [field, count, rel] : blobs[i].blocks) {
      // A block field is its count followed four bytes later by its pointer.
      put32(body, at[first + i] + field, count);
      put32(body, at[first + i] + field + 4, rel == SIZE_MAX ? 0x7FFFFFF0 : pointer_of(spec, at[first + i] + rel));
    }
  std::vector<size_t> tail(at.begin() + long(first), at.end());
  return {spec, tail, cache::Cache::parse("t.map", body)};
}

}  // namespace

TEST(Halo2Tags, StructureBspAndLightmap) {
  Blob bsp{std::vector<uint8_t>(2000, 0)};
  // Six floats from -2.5 to 2.5, stored as a minimum and maximum per axis: x takes -2.5 and -1.5,
  // y -0.5 and 0.5, z 1.5 and 2.5. Reading them as two whole vectors would fail the checks below.
  for (int k = 0; k < 6; ++k) putf(bsp.bytes, 52 + 4 * k, float(k) - 2.5f);
  bsp.block(20, 2, 1000);   // two collision BSPs: the first is kept
  bsp.block(156, 1, 400);
  bsp.block(164, 3, 600);
  bsp.block(12, 1, 1900);
  Blob empty_collision = bsp;
  // Entry 0 is the collision block because it was added first; keep that order when adding blocks
  // to bsp.
  std::get<1>(empty_collision.blocks[0]) = 0;

  Blob lm{std::vector<uint8_t>(1000, 0)};
  // The single group lies at 200, so the fields below are written as 200 plus their offset in the
  // group.
  lm.block(128, 1, 200);
  put_ref(lm.bytes, 200 + 24, "bitm", 3);
  lm.block(200 + 40, 5, 400);
  lm.block(200 + 64, 2, 500);
  Blob lm_wild = lm;
  lm_wild.block(200 + 56, 1, SIZE_MAX);  // the otherwise unused 220-byte block
  Blob lm_none{std::vector<uint8_t>(200, 0)};

  const Written w = write({}, {bsp, empty_collision, lm, lm_wild, lm_none});
  const tags::StructureBsp s = tags::sbsp(w.ref(0));
  EXPECT_EQ(s.bounds_min, (tesk::Vec3{-2.5f, -0.5f, 1.5f}));
  EXPECT_EQ(s.bounds_max, (tesk::Vec3{-1.5f, 0.5f, 2.5f}));
  ASSERT_TRUE(s.collision);
  // Positions are offsets in the whole cache, hence the tag's start plus the offset inside it.
  EXPECT_EQ(s.collision->pos, w.at[0] + 1000);
  EXPECT_EQ(s.clusters.count, 1u);
  EXPECT_EQ(s.clusters.stride, 176u);
  EXPECT_EQ(s.materials.count, 3u);
  EXPECT_EQ(s.materials.pos, w.at[0] + 600);
  // This block was never patched; its zero count reads as empty and is no error.
  EXPECT_TRUE(s.instances.empty());
  EXPECT_EQ(s.collision_materials.count, 1u);
  EXPECT_FALSE(tags::sbsp(w.ref(1)).collision);

  const tags::LightmapGroup g = tags::lightmap(w.ref(2));
  EXPECT_EQ(g.bitmap, 3u);
  EXPECT_EQ(g.cluster_render_info.count, 5u);
  EXPECT_EQ(g.buckets.pos, w.at[2] + 500);
  EXPECT_EQ(g.buckets.stride, 48u);
  EXPECT_TRUE(g.bucket_refs.empty());
  // The pointer is checked even though nothing of that block is returned.
  EXPECT_EQ(error_of([&] { tags::lightmap(w.ref(3)); }), "pointer 0x7ffffff0 lands outside the cache");
  EXPECT_EQ(error_of([&] { tags::lightmap(w.ref(4)); }), "the lightmap tag holds no groups");
}

TEST(Halo2Tags, ElementRecords) {
  Blob b{std::vector<uint8_t>(1200, 0)};
  // The records share one buffer at round offsets, so a field's offset in its record is the rest:
  // 210 is byte 10 of the bitmap data at 200.
  auto& d = b.bytes;
  // 0: instance; 100: placement; 200: bitmap data; 400: netgame flag; 500: player
  // start; 600: trigger volume; 700: a trigger volume naming no string; 800: equipment.
  putf(d, 0, 2.0f);
  putv(d, 4, 1, 0, 0);
  putv(d, 16, 0, 1, 0);
  putv(d, 28, 0, 0, 1);
  putv(d, 40, 10, 20, 30);
  put16(d, 52, 7);
  put16(d, 100, 3);
  put16(d, 102, uint16_t(-1));
  putv(d, 108, 1, 2, 3);
  putv(d, 120, 0.5f, 0.25f, 0.125f);
  putf(d, 132, 1.5f);
  put16(d, 204, 256);
  put16(d, 206, 128);
  put16(d, 210, 2);
  put16(d, 212, 14);
  put16(d, 220, 8);
  put32(d, 256, 0xC0001234);  // the top two bits are not part of the offset
  put32(d, 280, 4096);
  putv(d, 400, 4, 5, 6);
  putf(d, 412, 3.0f);
  put16(d, 416, 2);
  put16(d, 418, 1);
  putv(d, 500, 7, 8, 9);
  putf(d, 512, -1.0f);
  put16(d, 516, uint16_t(-1));
  // The same two bytes, 0xFFFF, are read as -1 for the team but as 65535 for the BSP index.
  put16(d, 518, 0xFFFF);
  put32(d, 600, 0xABCD0002);  // string id 2
  putv(d, 612, 1, 0, 0);
  putv(d, 624, 0, 0, 1);
  putv(d, 636, 5, 5, 5);
  putv(d, 648, 2, 3, 4);
  put16(d, 664, 0);
  put32(d, 700, 0x00000009);  // past the string ids
  put16(d, 764, uint16_t(-1));
  put16(d, 812, 1);
  put16(d, 814, 30);
  d[820] = 4;
  putv(d, 864, 1, 1, 2);
  putf(d, 876, 0.75f);
  put_ref(d, 880, "weap", 2);
  put16(d, 1000 + 26, 3);

  CacheSpec spec;
  // Only the low part of a string id is an index: 0xABCD0002 names entry 2, "kill_zone". Id 9 is
  // past the three entries and gives an empty name instead of an error.
  spec.strings = {"", "a", "kill_zone"};
  const Written w = write(spec, {b});
  const cache::Ref r = w.ref(0);

  const auto i = tags::instance(r);
  EXPECT_EQ(i.scale, 2.0f);
  EXPECT_EQ(i.left, (tesk::Vec3{0, 1, 0}));
  EXPECT_EQ(i.position, (tesk::Vec3{10, 20, 30}));
  EXPECT_EQ(i.definition, 7);
  const auto p = tags::placement(r.at(100));
  EXPECT_EQ(p.type_index, 3);
  EXPECT_EQ(p.name_index, -1);
  EXPECT_EQ(p.position, (tesk::Vec3{1, 2, 3}));
  EXPECT_EQ(p.rotation, (tesk::Vec3{0.5f, 0.25f, 0.125f}));
  EXPECT_EQ(p.scale, 1.5f);
  const auto m = tags::bitmap_data(r.at(200));
  EXPECT_EQ(m.width, 256);
  EXPECT_EQ(m.height, 128);
  EXPECT_EQ(m.type, 2);
  EXPECT_EQ(m.format, 14);
  EXPECT_EQ(m.mip_count, 8);
  EXPECT_EQ(m.pixel_offset, 0x1234u);
  EXPECT_EQ(m.pixel_size, 4096u);
  const auto f = tags::netgame_flag(r.at(400));
  EXPECT_EQ(f.position, (tesk::Vec3{4, 5, 6}));
  EXPECT_EQ(f.facing, 3.0f);
  EXPECT_EQ(f.flag_type, 2);
  EXPECT_EQ(f.team, 1);
  const auto s = tags::player_start(r.at(500));
  EXPECT_EQ(s.position, (tesk::Vec3{7, 8, 9}));
  EXPECT_EQ(s.team, -1);
  EXPECT_EQ(s.bsp, 0xFFFF);
  const auto t = tags::trigger_volume(r.at(600));
  EXPECT_EQ(t.name, "kill_zone");
  EXPECT_EQ(t.up, (tesk::Vec3{0, 0, 1}));
  EXPECT_EQ(t.position, (tesk::Vec3{5, 5, 5}));
  EXPECT_EQ(t.extents, (tesk::Vec3{2, 3, 4}));
  EXPECT_EQ(t.kill_index, 0);
  const auto t2 = tags::trigger_volume(r.at(700));
  EXPECT_EQ(t2.name, "");
  EXPECT_EQ(t2.kill_index, -1);
  const auto q = tags::netgame_equipment(r.at(800));
  EXPECT_EQ(q.team, 1);
  EXPECT_EQ(q.spawn_time, 30);
  EXPECT_EQ(q.classification, 4);
  EXPECT_EQ(q.position, (tesk::Vec3{1, 1, 2}));
  EXPECT_EQ(q.orientation, 0.75f);
  EXPECT_EQ(q.item, 2u);
  // Reads the -1 that was written at 102 as the placement's name index.
  EXPECT_EQ(tags::render_info(r.at(102)), -1);
  EXPECT_EQ(tags::section_compression(r.at(1000)), 3);
  // With 27 bytes left, offset 26 is the last byte of the cache, and the call still answers 0.
  EXPECT_EQ(tags::section_compression(w.cache.ref(w.cache.data.size() - 27)), 0);
  // A Ref that was not made from a block fails with the reader's truncation error.
  EXPECT_EQ(error_of([&] { tags::instance(w.cache.ref(w.cache.data.size() - 4)); }),
            fmt::format("truncated: 4 bytes wanted at {} of {}", w.cache.data.size(), w.cache.data.size()));
}

TEST(Halo2Tags, CompressionAndRenderModelChain) {
  Blob model{std::vector<uint8_t>(200, 0)};
  model.block(20, 1, 100);
  // The floats 0 to 9 are again minimum and maximum pairs: three for the position, then two for
  // the texture coordinates, so each expected value shows which float was read.
  for (int k = 0; k < 10; ++k) putf(model.bytes, 100 + 4 * k, float(k));
  Blob bare{std::vector<uint8_t>(64, 0)};
  // Tags: 0 object -> 1 model -> render model 2; 3 an object whose model ref is empty;
  // 4 an object naming a missing model.
  Blob object{std::vector<uint8_t>(64, 0)};
  put_ref(object.bytes, 52, "hlmt", 1);
  Blob hlmt{std::vector<uint8_t>(16, 0)};
  put_ref(hlmt.bytes, 0, "mode", 2);
  Blob no_model{std::vector<uint8_t>(64, 0)};
  put_ref(no_model.bytes, 52, "hlmt", -1);
  Blob wrong{std::vector<uint8_t>(64, 0)};
  put_ref(wrong.bytes, 52, "hlmt", 40);
  // The order here sets the tag numbers used by put_ref above: object 0, hlmt 1, model 2, no_model
  // 3, wrong 4 and bare 5.
  const Written w = write({}, {object, hlmt, model, no_model, wrong, bare});

  const auto c = tags::compression(w.ref(2));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->position_min, (tesk::Vec3{0, 2, 4}));
  EXPECT_EQ(c->position_max, (tesk::Vec3{1, 3, 5}));
  EXPECT_EQ(c->texcoord_min, (std::array<float, 2>{6, 8}));
  EXPECT_EQ(c->texcoord_max, (std::array<float, 2>{7, 9}));
  EXPECT_FALSE(tags::compression(w.ref(5)));

  vfs::Maps maps;
  maps.map = std::make_unique<cache::Cache>(w.cache);
  EXPECT_EQ(tags::render_model_of(maps, 0), 2u);
  // A chain that breaks at any of these points, including a start tag that does not exist, gives
  // no model and does not throw.
  EXPECT_EQ(tags::render_model_of(maps, 3), std::nullopt);
  EXPECT_EQ(tags::render_model_of(maps, 4), std::nullopt);
  EXPECT_EQ(tags::render_model_of(maps, 99), std::nullopt);
}
