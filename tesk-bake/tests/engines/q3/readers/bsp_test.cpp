/*
 * Exercises the IBSP 46 reader on maps built in memory, so no map file is needed. Most tests start
 * from `bw::quad()`, a small valid map, change one thing in the record or in the written bytes,
 * and compare the parsed result or the exact error text. Byte damage covers the header and lump
 * directory, and record edits cover the index checks between lumps. The rest covers brush boxes,
 * flag names and the low-level byte reader.
 */
#include "engines/q3/readers/bsp.h"

#include <gtest/gtest.h>

#include <functional>

#include "engines/q3/readers/bsp_writer.h"
#include "readers/pk3/scratch.h"

namespace {

using namespace tesk_bake::q3::bsp;
using tesk_test::message_of;
namespace bw = tesk_test::bsp;
using Bytes = std::vector<uint8_t>;

TEST(Bsp, WrittenMapReadsBack) {
  Bsp m = bw::quad();
  m.fogs = {{"textures/fog/red", 0, 5}};
  // Four different bytes, and two different patch sizes below, so a swapped or shifted field can't
  // compare equal.
  m.vertices[2].color = {1, 2, 3, 4};
  m.faces[0].patch_size = {3, 5};
  Bsp got = Bsp::parse(bw::write(m));
  // The writer puts a zero after the entity text, and the parsed text must come back without it.
  m.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  EXPECT_EQ(got.entities, m.entities);
  EXPECT_EQ(got.textures, m.textures);
  EXPECT_EQ(got.planes, m.planes);
  EXPECT_EQ(got.models, m.models);
  EXPECT_EQ(got.brushes, m.brushes);
  EXPECT_EQ(got.brush_sides, m.brush_sides);
  EXPECT_EQ(got.vertices, m.vertices);
  EXPECT_EQ(got.meshverts, m.meshverts);
  EXPECT_EQ(got.fogs, m.fogs);
  EXPECT_EQ(got.faces, m.faces);
  EXPECT_EQ(got.lightmaps, m.lightmaps);
  EXPECT_EQ(got.light_grid, m.light_grid);

  // An empty map: the header alone.
  Bsp empty = Bsp::parse(bw::write_lumps(std::vector<Bytes>(17)));
  // Each of the 17 entries is offset 144, length 0 in a file of 8 + 17 * 8 = 144 bytes, so a range
  // that ends exactly at the end of the file has to pass.
  EXPECT_TRUE(empty.entities.empty() && empty.faces.empty() && empty.lightmaps.empty() && empty.light_grid.empty());
}

TEST(Bsp, TextFields) {
  Bsp m;
  std::string full(64, 'x');
  m.textures = {{full, 1, 2}, {"short", 0, 0}, {std::string("a\xff", 2), 0, 0}};
  // Going through `lumps_of` lets lump 0 be replaced with raw bytes before the directory is
  // computed, so offsets and lengths still match.
  auto lumps = bw::lumps_of(m);
  lumps[0] = {'{', '}', 0, 'j', 'u', 'n', 'k'};  // the entity text ends at its first zero
  Bsp got = Bsp::parse(bw::write_lumps(lumps));
  EXPECT_EQ(got.textures[0].name, full);  // no zero byte: all 64 characters
  EXPECT_EQ(got.textures[1].name, "short");
  // 0xff is not valid UTF-8, so it reads back as the replacement character U+FFFD, which is the
  // bytes ef bf bd.
  EXPECT_EQ(got.textures[2].name, "a\xef\xbf\xbd");
  EXPECT_EQ(got.entities, "{}");
}

TEST(Bsp, HeaderAndLumpChecks) {
  Bytes good = bw::write(bw::quad());
  // Damages a fresh copy each time, so cases stay independent and `good` keeps its size for the
  // overflow message.
  auto with = [&](const std::function<void(Bytes&)>& f) {
    Bytes b = good;
    f(b);
    return b;
  };
  // 200 bytes is more than the 144 byte header, so the magic gets reported and not the length.
  Bytes zip = {'P', 'K', 3, 4};
  zip.resize(200, 0);
  // A header-only map padded to a fixed 250 bytes, which keeps the file size in the expected
  // message constant: 100 + 200 = 300 runs past it.
  Bytes tiny = bw::write_lumps(std::vector<Bytes>(17));
  tiny.resize(250, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // Sizes sit just across each limit: 143 is one byte short of the header, and 105 is one more
  // than a 104 byte face. The overflow case adds 0x7fffffff twice; in 32 signed bits that wraps to
  // -2 and would look in range, so the sum has to be made wider.
  const std::vector<Case> cases = {
      {"143 bytes", Bytes(143, 'I'), "too short to be a BSP"},
      {"zip", zip, "not an IBSP file (magic [80, 75, 3, 4])"},
      {"version 47", bw::write_lumps(std::vector<Bytes>(17), 47), "IBSP version 47, only 46 (Quake 3) is supported"},
      {"negative length", with([](Bytes& b) { bw::set_lump(b, 13, 144, -1); }), "lump 13: negative offset/length"},
      {"negative offset", with([](Bytes& b) { bw::set_lump(b, 1, -5, 0); }), "lump 1: negative offset/length"},
      {"past the file", with([&](Bytes& b) { b = tiny, bw::set_lump(b, 13, 100, 200); }), "lump 13: 100+200 runs past the 250 byte file"},
      {"overflowing sum", with([](Bytes& b) { bw::set_lump(b, 2, 0x7fffffff, 0x7fffffff); }),
       "lump 2: 2147483647+2147483647 runs past the " + std::to_string(good.size()) + " byte file"},
      {"not a multiple", with([](Bytes& b) { bw::set_lump(b, 13, 144, 105); }), "lump 13: 105 bytes is not a multiple of 104"},
      // Lumps are read in order 0, 1, 2, 7, ...: the earlier bad lump is reported.
      {"first bad lump wins", with([](Bytes& b) { bw::set_lump(b, 7, 144, 3), bw::set_lump(b, 2, 144, 3); }),
       "lump 2: 3 bytes is not a multiple of 16"},
      {"nodes are not read", with([](Bytes& b) { bw::set_lump(b, 3, -1, -1), bw::set_lump(b, 16, 0, 1 << 30); }), "no error"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { Bsp::parse(c.bytes); }), c.error) << c.name;

  // A bad light grid degrades to none; the map still reads.
  for (auto [offset, length] : {std::pair{144, 7}, std::pair{144, 1 << 30}, std::pair{-1, 8}}) {
    // The three ranges fail differently: 7 bytes is not a whole 8 byte grid cell, 1 << 30 runs
    // past the file, and -1 is a negative offset.
    Bytes b = good;
    bw::set_lump(b, 15, offset, length);
    Bsp m = Bsp::parse(b);
    EXPECT_TRUE(m.light_grid.empty()) << length;
    EXPECT_EQ(m.faces.size(), 1u);
  }
}

TEST(Bsp, CrossReferences) {
  struct Case {
    const char* name;
    std::function<void(Bsp&)> edit;
    std::string error;  // "no error" when it passes
  };
  // Ranges may end exactly at the array's size: vertices 10 + 5 pass with 15 and fail with 14. A
  // lightmap of -1 means none, while a texture of -1 is an error. Patch sizes are checked even
  // though the quad's face is not a patch.
  const std::vector<Case> cases = {
      {"the quad", [](Bsp&) {}, "no error"},
      {"no lightmap", [](Bsp& m) { m.faces[0].lightmap = -1; }, "no error"},
      {"lightmap past the pages", [](Bsp& m) { m.lightmaps.resize(3, m.lightmaps[0]), m.faces[0].lightmap = 3; }, "face 0: lightmap 3 of 3"},
      {"face texture", [](Bsp& m) { m.faces[0].texture = 1; }, "face 0: texture 1 of 1"},
      {"negative face texture", [](Bsp& m) { m.faces[0].texture = -1; }, "face 0: texture -1 of 1"},
      {"vertices past the end",
       [](Bsp& m) { m.vertices.resize(14), m.faces.push_back(m.faces[0]), m.faces[1].first_vertex = 10, m.faces[1].vertex_count = 5; },
       "face 1: vertices 10..+5 of 14"},
      {"vertices to the end",
       [](Bsp& m) { m.vertices.resize(15), m.faces[0].first_vertex = 10, m.faces[0].vertex_count = 5; }, "no error"},
      {"vertex sum overflows",
       [](Bsp& m) { m.faces[0].first_vertex = 0x7fffffff, m.faces[0].vertex_count = 0x7fffffff; },
       "face 0: vertices 2147483647..+2147483647 of 4"},
      {"negative vertex count", [](Bsp& m) { m.faces[0].vertex_count = -1; }, "face 0: vertices 0..+-1 of 4"},
      {"meshverts", [](Bsp& m) { m.faces[0].first_meshvert = 1; }, "face 0: meshverts 1..+6 of 6"},
      {"patch size", [](Bsp& m) { m.faces[0].patch_size = {3, -1}; }, "face 0: patch size [3, -1]"},
      {"face checks come first",
       [](Bsp& m) { m.faces[0].patch_size = {-1, 0}, m.brushes[0].texture = 9; }, "face 0: patch size [-1, 0]"},
      {"brush texture", [](Bsp& m) { m.brushes[0].texture = 9; }, "brush 0: texture 9 of 1"},
      {"brush sides", [](Bsp& m) { m.brushes[0].side_count = 7; }, "brush 0: sides 0..+7 of 6"},
      {"side plane", [](Bsp& m) { m.brush_sides[5].plane = 6; }, "brush side 5: plane 6 of 6"},
      {"model faces", [](Bsp& m) { m.models.push_back(m.models[0]), m.models[1].face_count = 2; }, "model 1: faces 0..+2 of 1"},
      {"model brushes", [](Bsp& m) { m.models[0].first_brush = -1; }, "model 0: brushes -1..+1 of 1"},
      // Fog, surface type, a side's texture and meshvert values are taken as they are.
      {"unchecked fields",
       [](Bsp& m) { m.faces[0].fog = 99, m.faces[0].surface_type = 42, m.brush_sides[0].texture = -7, m.meshverts[0] = -100; },
       "no error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bsp m = bw::quad();
    c.edit(m);
    // The same message is expected from the record in memory and from its written bytes, so the
    // edit must also survive the writer and the lump reads.
    EXPECT_EQ(message_of([&] { m.validate(); }), c.error);
    EXPECT_EQ(message_of([&] { Bsp::parse(bw::write(m)); }), c.error);  // parse validates
  }
}

TEST(Bsp, BrushBounds) {
  using Box = std::optional<std::pair<tesk::Vec3, tesk::Vec3>>;
  // Planes come in +/- pairs per axis: a + side gives the upper bound as dist / n (64 / 1), a -
  // side gives the lower one (0 / -1 = 0).
  Bsp cube = bw::quad();
  EXPECT_EQ(cube.brush_bounds(0), (Box{{{0, 0, 0}, {64, 64, 64}}}));
  struct Case {
    const char* name;
    std::function<void(Bsp&)> edit;
    Box want;
  };
  const Box none;
  // The box is the tightest one the axial sides allow, and all six bounds must be present. Normals
  // need not be unit length: (0, 0, 2) with dist 64 puts the top at 64 / 2 = 32, which beats the
  // existing 64. Plane and side 6 are the first entries after the quad's own 0 to 5.
  const std::vector<Case> cases = {
      {"slanted side is skipped",
       [](Bsp& m) { m.planes.push_back({{0.6f, 0.8f, 0}, 10}), m.brush_sides.push_back({6, 0}), m.brushes[0].side_count = 7; },
       Box{{{0, 0, 0}, {64, 64, 64}}}},
      {"no +x side", [](Bsp& m) { m.planes[0] = {{0.6f, 0.8f, 0}, 10}; }, none},
      {"tighter duplicate", [](Bsp& m) { m.planes.push_back({{0, 0, 2}, 64}), m.brush_sides.push_back({6, 0}), m.brushes[0].side_count = 7; },
       Box{{{0, 0, 0}, {64, 64, 32}}}},
      {"inverted", [](Bsp& m) { m.planes[1].dist = -100; }, none},  // lower bound 100 above 64
      {"no sides", [](Bsp& m) { m.brushes[0].side_count = 0; }, none},
      {"side range past the sides", [](Bsp& m) { m.brushes[0].first_side = 3; }, none},
      {"plane past the planes", [](Bsp& m) { m.brush_sides[2].plane = 40; }, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bsp m = bw::quad();
    c.edit(m);
    // `validate` is not called here, so `brush_bounds` has to handle bad side and plane indices
    // itself by giving no box.
    EXPECT_EQ(m.brush_bounds(0), c.want);
  }
  EXPECT_EQ(cube.brush_bounds(1), none);
  EXPECT_EQ(cube.brush_bounds(-1), none);
}

TEST(Bsp, Describe) {
  struct Case {
    int32_t surface, contents;
    const char* text;
  };
  // Names run from the lowest bit up, and bits without a name are gathered into one hex value at
  // the end. For surface -1 the 19 named bits cover 0x7ffff, which leaves 0xfff80000. Contents
  // print first although surface is the first argument.
  const Case cases[] = {
      {0, 0, "contents - surf -"},
      {0x84, 0x1, "contents solid surf sky|nodraw"},
      {0, 0x40000001, "contents solid|trigger surf -"},
      {0x80000, 0, "contents - surf 0x80000"},
      {0, 0x5, "contents solid|0x4 surf -"},
      {0, static_cast<int32_t>(0x80000000u), "contents nodrop surf -"},
      {-1, 0, "contents - surf nodamage|slick|sky|ladder|noimpact|nomarks|flesh|nodraw|hint|skip|nolightmap|pointlight|"
              "metalsteps|nosteps|nonsolid|lightfilter|alphashadow|nodlight|dust|0xfff80000"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.surface, c.contents), c.text);
}

TEST(Bsp, ReaderRunsOut) {
  Bytes three = {1, 2, 3};
  Reader r(three);
  // Leaves one byte, too few for any of the three reads below. A failed read must not move the
  // position: each reports byte 2, and the last byte can still be taken afterwards.
  r.take(2);
  EXPECT_EQ(message_of([&] { r.i32(); }), "lump ran out at byte 2");
  EXPECT_EQ(message_of([&] { r.vec3(); }), "lump ran out at byte 2");
  EXPECT_EQ(message_of([&] { r.cstr(64); }), "lump ran out at byte 2");
  EXPECT_EQ(r.take(1)[0], 3);
  // `lump` checks the file length itself, since 10 bytes can't hold the directory entry it would
  // look up.
  EXPECT_EQ(message_of([&] { lump(Bytes(10), 0, 1); }), "too short to be a BSP");
}

}  // namespace
