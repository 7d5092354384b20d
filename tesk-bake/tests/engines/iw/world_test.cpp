// The graphics worlds of the three games and the IW4 effects world: a world zone with every array
// present, read to its exact end; the light-grid rows, offset and negative-count rules;
// truncation at every byte; the runtime reservations of the effects world.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "map_assets.h"
#include "walker_assets.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::bytes_of;
using tesk_test::iw::put_le;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;
using W3 = tesk_bake::cod4::zone::world::GfxWorld;
using Fx4 = tesk_bake::mw2::zone::world::FxWorld;

// Turns the outcome of a read into a string, so that a test can compare messages and success
// alike. Only tesk::Error is caught: any other exception escapes and fails the test by itself. The
// text "no error" is the mark of a read that went through, and the truncation tests compare
// against exactly that text.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.what();
  }
  return "no error";
}

// Copies the floats one after another, 4 bytes each, starting at byte `at`. Nothing here grows the
// buffer or checks its end, so the caller must size it first: six floats at 24 need at least 48
// bytes.
void put_f32(Bytes& b, size_t at, std::initializer_list<float> v) {
  for (float f : v) {
    std::memcpy(b.data() + at, &f, 4);
    at += 4;
  }
}

// A name-only image with an inline name (no load definition).
void image(ZoneWriter& w, std::string_view name) {
  // The record is left without an inline texture pointer, and the load-definition head and the
  // empty pixel list only fill the parameters of the writer's call. The image with real pixels in
  // the map zone test sets "texture" before the same call.
  Rec r(w.rec("GfxImage"));
  w.image(r, name, Rec(w.rec("GfxImageLoadDefHead")), {});
}

// The row count follows from the axis and its bounds as maxs - mins + 1. With axis 1, mins {0, 2,
// 0} and maxs {0, 4, 0} that is 4 - 2 + 1 = 3 rows. The writers below don't work it out
// themselves: the row count is passed separately and must agree, except where a test is about the
// special cases.
struct Grid {
  uint32_t row_axis;
  std::array<uint16_t, 3> mins, maxs;
};

// An IW3 world with every array of the record: the sun light named by an offset pointer
// into the index array (so it is read without its definition), negative plane, group,
// material-memory and cell-group counts, three images read inline (sky, probe,
// lightmap), three primary lights with the sun at 1 (one shadowed light).
void iw3_world_asset(ZoneWriter& w, const Grid& g, uint64_t rows, int32_t lightmaps = 1) {
  // `I` is the inline marker: a pointer field holding it says that the data follows in the stream.
  // The order of the puts after the header must therefore be the order in which the reader follows
  // the fields, and a put that is moved, left out or resized shifts everything behind it.
  const uint64_t I = w.inl();
  Rec h(w.rec("GfxWorld"));
  h.set("name", I).set("baseName", I).set("indexCount", 32).set("indices", I);
  h.set("skySurfaceCount", 2).set("skyStartSurfaces", I).set("skyImage", I);
  h.set("probeCount", 1).set("reflectionProbes", I).set("probeTextures", I);
  // The plane pointer is set although the count is -3. The reader has to take the negative count
  // as no elements and still align for the array, which is why an empty put stands in its place
  // below.
  h.set("cellCount", 1).set("planeCount", static_cast<uint32_t>(-3)).set("planes", I);
  h.set("nodeCount", 2).set("nodes", I).set("cellEntityBits", I).set("cells", I);
  // A count of 0 goes with a null pointer, but a negative count keeps the inline pointer, so the
  // reader has to decide on the count and not on the pointer that there is nothing to read.
  h.set("lightmapCount", static_cast<uint32_t>(lightmaps)).set("lightmaps", lightmaps != 0 ? I : 0);
  h.set("rowDataStart", I).set("rawRowDataSize", 5).set("rawRowData", I);
  h.set("entryCount", 2).set("entries", I).set("colorCount", 1).set("colors", I);
  // Packs three 16-bit values into one integer and writes exactly 6 bytes. For mins {0, 2, 0} the
  // integer is 0x20000, stored as 00 00 02 00 00 00. The length matters: the maxs begin at 286,
  // right after these 6 bytes.
  put_le(h.b, 280, g.mins[0] | uint64_t{g.mins[1]} << 16 | uint64_t{g.mins[2]} << 32, 6);
  put_le(h.b, 286, g.maxs[0] | uint64_t{g.maxs[1]} << 16 | uint64_t{g.maxs[2]} << 32, 6);
  h.set("rowAxis", g.row_axis).set("colAxis", 2);
  h.set("lightmapPrimaryTextures", I).set("lightmapSecondaryTextures", I);
  h.set("brushModelCount", 1).set("brushModels", I);
  h.set("materialMemoryCount", static_cast<uint32_t>(-2)).set("materialMemory", I);
  h.set("vertexCount", 2).set("vertices", I).set("layerByteCount", 3).set("layerBytes", I);
  // These pointers are marked inline, yet no bytes are written for them after the header. They
  // stand for runtime reservations, which move a position in the runtime block without taking
  // anything from the file.
  for (const char* f : {"cellCasterBits", "dynModels", "dynBrushes", "lightShadowBits", "lightModelBits",
                        "lightBrushBits", "modelLights", "surfaceSunBits", "surfaceMaterials", "surfaceSunBits2",
                        "dynCellBitsA", "dynCellBitsB"})
    h.set(f, I);
  // Four runs of three pointers that are set by offset: the run at 624 covers 624, 628 and 632. As
  // with the named fields above, nothing follows for them in the stream.
  for (size_t k = 0; k < 3; ++k)
    for (size_t at : {624, 636, 708, 720}) put_le(h.b, at + 4 * k, I, 4);
  h.set("sunPrimaryLight", 1).set("primaryLightCount", 3).set("shadowGeom", I).set("lightRegion", I);
  // One static surface plus two extra ones make three sorted surfaces, so the put for that array
  // is 3 x 2 = 6 bytes.
  h.set("smodelCount", 1).set("staticSurfaceCount", 1).set("sunBitCount", 4).set("sortedExtraCount", 2);
  h.set("sortedSurfaces", I).set("modelInstances", I).set("surfaceCount", 2).set("surfaces", I);
  h.set("groupCount", static_cast<uint32_t>(-1)).set("groups", I).set("smodelDrawInsts", I);
  h.set("sunBitCount2", 7).set("dynEntityCountA", 2).set("dynEntityCountB", 1).set("dynModelCount", 3);
  h.set("dynBrushCount", 4);
  // Byte k of this block holds the value k, so a copy that starts too early or ends too soon shows
  // up in the check that byte 127 is 127.
  for (size_t k = 0; k < 128; ++k) h.b[72 + k] = static_cast<uint8_t>(k);
  // The 8-byte value is two words in one write: stored little-endian it gives 1 at 204 and 2 at
  // 208, and the second write adds 3 at 212. The test reads them back as {1, 2, 3}.
  put_le(h.b, 204, 0x0000000200000001ull, 8), put_le(h.b, 212, 3, 4);
  put_f32(h.b, 344, {-1, -2, -3, 4, 5, 6});
  for (size_t k = 0; k < 6; ++k) put_le(h.b, 592 + 4 * k, 10 + k, 4);

  const std::string name = "maps/mp/w.d3dbsp";
  // The place of the index array has to be known before the header is written, because the header
  // carries it. The name takes 16 + 1 bytes and "base" 4 + 1, and adding 1 before dividing and
  // multiplying by 2 rounds the sum up to the array's 2-byte alignment: a position of 22 stays 22,
  // 23 becomes 24.
  const uint64_t sun_at = (w.pos[4] + name.size() + 1 + 5 + 1) / 2 * 2;  // after the two strings
  h.set("sunLight", w.offset_ptr(4, sun_at));
  w.header(h);
  w.str(name);
  w.str("base");
  // 64 bytes are the 32 indices of 2 bytes promised in the header. The colour sits at 4 and the
  // direction at 16, which is where the six floats land when written in one run from 4.
  Bytes sun(64, 0);  // the index array doubles as the sun light's record
  put_f32(sun, 4, {0.5f, 0.25f, 1, 0, 0, -1});
  put_le(sun, 60, I, 4);  // not followed: the record was not read now
  // Holds the prediction above to the place where the array really lands. If a string before it
  // changes and sun_at is not adapted, this fails here instead of as a wrong sun colour later.
  EXPECT_EQ(w.put(sun, 2), sun_at);
  Bytes sky(8, 0);
  // The second value is -1, to show that the start surfaces are kept as signed numbers: the test
  // expects {5, -1}.
  put_le(sky, 0, 5, 4), put_le(sky, 4, static_cast<uint32_t>(-1), 4);
  w.put(sky, 4);
  image(w, "sky");
  // One 16-byte probe: the origin in the first 12 bytes, then the image pointer. The image body
  // follows directly after the probe array, before the next field of the world.
  Bytes probe(16, 0);
  put_f32(probe, 0, {1, 2, 3});
  put_le(probe, 12, I, 4);
  w.put(probe, 4);
  image(w, "probe");
  w.put({}, 4);  // planes: a negative count, nothing but the alignment
  // Two nodes of 2 bytes. The cell that follows is 4-aligned, so the puts must name the right
  // alignment for the writer's positions to stay in step with the reader's.
  w.put(Bytes(4, 0), 2);
  Bytes cell(56, 0);
  // Three count and pointer pairs and a byte count: one tree (24, 28), one portal (32, 36), a
  // count of -1 with a live pointer (40, 44), and two single bytes (48, 52). Their data follows in
  // that order, with the nested data of the tree and the portal directly after its own record.
  put_le(cell, 24, 1, 4), put_le(cell, 28, I, 4), put_le(cell, 32, 1, 4), put_le(cell, 36, I, 4);
  put_le(cell, 40, static_cast<uint32_t>(-1), 4), put_le(cell, 44, I, 4), cell[48] = 2, put_le(cell, 52, I, 4);
  w.put(cell, 4);
  Bytes tree(44, 0);
  // The tree's count is the 2-byte field at 34 and its pointer is at 36. A count of 2 gives the 4
  // bytes put after the tree record.
  put_le(tree, 34, 2, 2), put_le(tree, 36, I, 4);
  w.put(tree, 4);
  w.put(Bytes(4, 0), 2);
  Bytes portal(68, 0);
  // The portal carries two inline pointers: the one at 32 leads to a 56-byte record, the size of a
  // cell, and the one at 36 to 2 points of 12 bytes, counted by byte 40. The two puts after it are
  // in this order.
  put_le(portal, 32, I, 4), put_le(portal, 36, I, 4), portal[40] = 2;
  w.put(portal, 4);
  w.put(Bytes(56, 0), 4);
  w.put(Bytes(24, 0), 4);
  // Stands for the cell's array with the count -1: no bytes, only the alignment.
  w.put({}, 4);
  w.put(Bytes(2, 0), 1);
  // For 0 and for a negative count nothing is written, neither records nor an image. Only the
  // first pointer of the first record is set, so a lightmap here has a primary image and no
  // secondary one.
  if (lightmaps > 0) {
    Bytes lm(8 * static_cast<size_t>(lightmaps), 0);
    put_le(lm, 0, I, 4);
    w.put(lm, 4);
    image(w, "lm");
  }
  // The rows are filled with 0xAB, so any row reads back as 0xABAB. Together with the different
  // fill values of the next three arrays this shows when one array takes bytes that belong to its
  // neighbour.
  w.put(Bytes(2 * rows, 0xAB), 2);
  w.put(Bytes(5, 1), 1);
  w.put(Bytes(8, 2), 4);
  w.put(Bytes(168, 3), 4);
  Bytes bm(56, 0);
  // Six floats from 24 put the mins at 24 and the maxs at 36. The word at 48 is the surface word
  // that the test expects as 77.
  put_f32(bm, 24, {-8, -8, -8, 8, 8, 8});
  put_le(bm, 48, 77, 4);
  w.put(bm, 4);
  w.put({}, 4);  // material memory: a negative count
  Bytes verts(88, 0);
  put_f32(verts, 0, {1, 2, 3});
  // The packed normal of the first vertex, three bytes of 127 and one of 255. The test unpacks it
  // to {0, 0, 0}, so 127 is the middle of the range and not a small positive number.
  put_le(verts, 36, 0xFF7F7F7Fu, 4);
  w.put(verts, 4);
  w.put(Bytes(3, 0), 1);
  // One 12-byte record for each of the three primary lights. Only the first has a count and a
  // pointer, which lead to the single 2-byte index put after the array.
  Bytes shadow(36, 0);
  put_le(shadow, 0, 1, 2), put_le(shadow, 4, I, 4);
  w.put(shadow, 4);
  w.put(Bytes(2, 0), 2);
  // One 8-byte record per primary light again, with data nested two levels deep: the first region
  // has one 80-byte hull, and the hull's own count at 72 and pointer at 76 lead to one 20-byte
  // record.
  Bytes region(24, 0);
  put_le(region, 0, 1, 4), put_le(region, 4, I, 4);
  w.put(region, 4);
  Bytes hull(80, 0);
  put_le(hull, 72, 1, 4), put_le(hull, 76, I, 4);
  w.put(hull, 4);
  w.put(Bytes(20, 0), 4);
  w.put(Bytes(6, 0), 2);
  Bytes inst(28, 0);
  inst[24] = 10, inst[25] = 20, inst[26] = 30;
  w.put(inst, 4);
  Bytes surf(96, 0);
  // The first surface starts its vertices at -5, which the reader is expected to keep as 0. The
  // vertex count 4 and triangle count 2 are 2-byte fields, so they share the word at 8.
  put_le(surf, 4, static_cast<uint32_t>(-5), 4), put_le(surf, 8, 4, 2), put_le(surf, 10, 2, 2);
  put_le(surf, 12, 3, 4), surf[20] = 0, surf[21] = 1, surf[22] = 2, surf[23] = 3;
  put_f32(surf, 24, {0, 0, 0, 1, 1, 1});
  // The second 48-byte record tries the other signed field: first vertex 1 stays as it is, while
  // base index -1 is expected as 0. The lightmap byte 0xFF has to come back as 0xFF and not as -1.
  put_le(surf, 48 + 4, 1, 4), put_le(surf, 48 + 12, static_cast<uint32_t>(-1), 4), surf[48 + 20] = 0xFF;
  w.put(surf, 4);
  w.put({}, 4);  // groups: a negative count
  Bytes sm(76, 0);
  put_le(sm, 0, 0xC0FFEE, 4);
  // Thirteen floats in one run from 4: origin (4 to 15), nine axis values (16 to 51) and the scale
  // 2 at 52.
  put_f32(sm, 4, {10, 20, 30, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2});
  // The byte at 69 is the primary light. Its neighbours at 68 and 72 get other values, 7 and 9, so
  // reading the light from the wrong byte can't pass.
  sm[68] = 7, sm[69] = 1, sm[72] = 9;
  w.put(sm, 4);
  w.end_asset();
}

Bytes iw3_world(const Grid& g, uint64_t rows, int32_t lightmaps = 1) {
  ZoneWriter w(L::iw3::GAME);
  // The asset list has one entry, of type 16, the number that the map zone test also uses for the
  // IW3 graphics world. Its pointer is inline, so the world follows the list.
  w.begin({}, {{16, w.inl()}});
  iw3_world_asset(w, g, rows, lightmaps);
  return w.done();
}

template <typename T, typename Zone>
const T& only(const Zone& z, size_t entry = 0) {
  // An entry holds the asset's type and its index in `assets`, and the worlds are stored there
  // behind a unique_ptr. A different kind of asset makes std::get throw. The result refers into
  // the zone, so the zone has to outlive it.
  return *std::get<std::unique_ptr<T>>(z.assets.at(z.entries.at(entry).second));
}

TEST(IwGfxWorld, Iw3WorldReadsEveryArrayToItsEnd) {
  const Bytes b = iw3_world({1, {0, 2, 0}, {0, 4, 0}}, 3);
  auto z = iwz::Zone<iwz::Iw3>::parse(b);
  // The main check of the layout: an array read too short or too long moves the end position, even
  // if no kept field shows it.
  EXPECT_EQ(z.stream.pos, b.size());
  const W3& w = only<W3>(z);
  EXPECT_EQ(w.name, "maps/mp/w.d3dbsp");
  EXPECT_EQ(w.base_name, "base");
  EXPECT_EQ(w.indices.size(), 32u);
  EXPECT_EQ(w.sky_start_surfaces, (std::vector<int32_t>{5, -1}));
  // Gives an index that isn't set the name "none", so a wrong result prints a readable comparison
  // instead of dereferencing an empty optional.
  auto image_named = [&](std::optional<uint32_t> i) {
    return i ? std::get<iwz::Image>(z.assets.at(*i)).name : std::string("none");
  };
  EXPECT_EQ(image_named(w.sky_image), "sky");
  ASSERT_TRUE(w.sun);
  EXPECT_EQ(w.sun->color, (std::array<float, 3>{0.5f, 0.25f, 1}));
  EXPECT_EQ(w.sun->direction, (std::array<float, 3>{0, 0, -1}));
  EXPECT_FALSE(w.sun->def);  // reached through an offset pointer
  ASSERT_EQ(w.probes.size(), 1u);
  EXPECT_EQ(w.probes[0].origin, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(image_named(w.probes[0].image), "probe");
  EXPECT_EQ(w.cell_count, 1u);
  ASSERT_EQ(w.lightmaps.size(), 1u);
  EXPECT_EQ(image_named(w.lightmaps[0].primary), "lm");
  EXPECT_FALSE(w.lightmaps[0].secondary);
  const auto& g = w.light_grid;
  // Rows 2 to 4 on axis 1, both ends counted, so 3.
  EXPECT_EQ(g.row_data_start.size(), 3u);
  EXPECT_EQ(g.row_data_start[2].v, 0xABAB);
  EXPECT_EQ(g.raw_row_data.size(), 5u);
  EXPECT_EQ(g.entries.size(), 2u);
  EXPECT_EQ(g.colors.size(), 1u);
  EXPECT_EQ(g.row_axis, 1u);
  EXPECT_EQ(g.col_axis, 2u);
  EXPECT_EQ(g.mins, (std::array<uint16_t, 3>{0, 2, 0}));
  EXPECT_EQ(g.maxs, (std::array<uint16_t, 3>{0, 4, 0}));
  EXPECT_EQ(g.sun_light_index, 1u);
  EXPECT_FALSE(g.has_light_regions);
  ASSERT_EQ(w.brush_models.size(), 1u);
  EXPECT_EQ(w.brush_models[0].maxs, (std::array<float, 3>{8, 8, 8}));
  EXPECT_EQ(w.brush_models[0].surface_word, 77u);
  ASSERT_EQ(w.vertices.size(), 2u);
  EXPECT_EQ(w.vertices[0].xyz, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(tesk_bake::iw::world::unpack_unit(w.vertices[0].normal),
            (std::array<float, 3>{0, 0, 0}));  // 127 is zero on every axis
  EXPECT_EQ(w.sun_primary_light, 1u);
  EXPECT_EQ(w.primary_light_count, 3u);
  ASSERT_EQ(w.model_instances.size(), 1u);
  EXPECT_EQ(w.model_instances[0].p[26], 30);
  ASSERT_EQ(w.surfaces.size(), 2u);
  EXPECT_EQ(w.surfaces[0].first_vertex, 0u);  // -5 kept as 0
  EXPECT_EQ(w.surfaces[0].base_index, 3u);
  EXPECT_EQ(w.surfaces[0].vertex_count, 4u);
  EXPECT_EQ(w.surfaces[0].tri_count, 2u);
  EXPECT_EQ(w.surfaces[0].lightmap, 0u);
  EXPECT_EQ(w.surfaces[0].index_bytes, (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(w.surfaces[0].bounds, (std::array<float, 6>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(w.surfaces[1].first_vertex, 1u);
  EXPECT_EQ(w.surfaces[1].base_index, 0u);
  EXPECT_EQ(w.surfaces[1].lightmap, 0xFFu);
  ASSERT_EQ(w.static_models.size(), 1u);
  const auto& m = w.static_models[0];
  EXPECT_EQ(m.lead_word, 0xC0FFEEu);
  EXPECT_EQ(m.origin, (std::array<float, 3>{10, 20, 30}));
  EXPECT_EQ(m.axis, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(m.scale, 2);
  EXPECT_EQ(m.primary_light, 1u);
  EXPECT_EQ(m.other_bytes, (std::array<uint8_t, 2>{7, 9}));
  EXPECT_FALSE(m.model);
  EXPECT_EQ(w.sun_words, (std::array<uint32_t, 3>{1, 2, 3}));
  EXPECT_EQ(w.dpvs_words, (std::array<uint32_t, 6>{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(w.bounds, (std::array<float, 6>{-1, -2, -3, 4, 5, 6}));
  EXPECT_EQ(w.lighting_block[127], 127);
  EXPECT_EQ(z.find(tesk_bake::cod4::zone::AssetType::GfxWorld, "maps/mp/w.d3dbsp"), z.entries[0].second);
}

// The number of light-grid rows comes from the row axis (at most 2) and its bounds.
TEST(IwGfxWorld, Iw3LightGridRows) {
  struct Case {
    const char* what;
    Grid g;
    uint64_t rows;
  };
  // The first three cases are plain bounds: 6 - 2 + 1 = 5 on x, 4 - 4 + 1 = 1 and 3 - 1 + 1 = 3 on
  // z. In the others the axis 0xFFFFFFFF falls back to z, and bounds of 9 down to 2 still give one
  // row, not a huge unsigned difference.
  const Case cases[] = {
      {"x rows", {0, {2, 0, 0}, {6, 9, 9}}, 5},
      {"one row", {2, {0, 0, 4}, {0, 0, 4}}, 1},
      {"axis 3 uses z", {3, {0, 0, 1}, {5, 5, 3}}, 3},
      {"axis past 2 uses z", {0xFFFFFFFF, {0, 0, 0}, {0, 0, 0}}, 1},
      {"maxs below mins: one row", {3, {0, 0, 9}, {0, 0, 2}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The writer puts exactly the expected number of rows in the stream. A reader that counts
    // differently therefore ends at another position or fails on the data behind the rows.
    const Bytes b = iw3_world(c.g, c.rows);
    auto z = iwz::Zone<iwz::Iw3>::parse(b);
    EXPECT_EQ(z.stream.pos, b.size());
    EXPECT_EQ(only<W3>(z).light_grid.row_data_start.size(), c.rows);
  }
}

// A negative lightmap count reads no entries and reserves no texture rows: the runtime
// block ends where it does for a count of 0 (read as u32, -4 would reserve 32 GiB).
TEST(IwGfxWorld, Iw3NegativeLightmapCount) {
  const Bytes zero = iw3_world({1, {0, 2, 0}, {0, 4, 0}}, 3, 0);
  const Bytes none = iw3_world({1, {0, 2, 0}, {0, 4, 0}}, 3, -4);
  auto a = iwz::Zone<iwz::Iw3>::parse(zero);
  auto b = iwz::Zone<iwz::Iw3>::parse(none);
  EXPECT_EQ(b.stream.pos, none.size());
  EXPECT_TRUE(only<W3>(b).lightmaps.empty());
  const uint8_t rt = L::iw3::GAME.abi.runtime_block;
  // Both zones make the same reservations apart from the lightmap count, so equal positions mean
  // that -4 reserved as much as 0 did.
  EXPECT_EQ(a.stream.blocks[rt].pos, b.stream.blocks[rt].pos);
}

TEST(IwGfxWorld, Iw3TruncatedAtEveryByteFails) {
  const Bytes b = iw3_world({1, {0, 2, 0}, {0, 4, 0}}, 3);
  // Stops one byte short of the full size, because the whole zone is valid. The cut is copied into
  // a buffer of its own, so the reader can learn of the end only from the size it is given.
  for (size_t cut = 0; cut < b.size(); ++cut) {
    const Bytes part(b.begin(), b.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(error_of([&] { iwz::Zone<iwz::Iw3>::parse(part); }), "no error") << cut;
  }
}

// An IW4 world: two skies (the second with a negative surface count), two cells whose
// tree counts list only the first, `images` probe images over `origins` probe origins,
// images read inline, bounds as centre and half size. Images and origins share one
// count; either array may be null.
struct Iw4Opts {
  Grid grid{1, {0, 2, 0}, {0, 4, 0}};
  // Has to match `grid`, since the writer doesn't derive it: 4 - 2 + 1 = 3 for the default. A test
  // that changes the grid must change this too.
  uint64_t rows = 3;
  // If neither is zero the two must be equal. The header carries only the larger one as the count,
  // so 2 images with 3 origins would promise a third image pointer that isn't written.
  uint32_t images = 2, origins = 2;
  bool tree_counts = true;  // false: no count list, so each cell reads 0 trees
};
void iw4_world_asset(ZoneWriter& w, const Iw4Opts& o) {
  const uint64_t I = w.inl();
  Rec h(w.rec("GfxWorld"));
  h.set("name", I).set("baseName", I).set("skyCount", 2).set("skies", I);
  h.set("planeCount", 1).set("planes", I).set("nodeCount", static_cast<uint32_t>(-1)).set("nodes", I);
  h.set("cellCount", 2).set("cellEntityBits", I).set("aabbTreeCounts", o.tree_counts ? I : 0).set("aabbTrees", I).set("cells", I);
  // The larger of the two counts is taken so that a zone with only images or only origins still
  // has a count above zero. The array left out gets a null pointer, which is what tells the reader
  // to skip it.
  h.set("probeCount", std::max(o.images, o.origins)).set("probeImages", o.images ? I : 0);
  h.set("probeOrigins", o.origins ? I : 0).set("probeTextures", I);
  h.set("lightmapCount", 1).set("lightmaps", I).set("lightmapPrimaryTextures", I);
  h.set("vertexCount", 1).set("vertices", I).set("indexCount", 3).set("indices", I);
  h.set("rowDataStart", I).set("rawRowDataSize", 2).set("rawRowData", I).set("entryCount", 1).set("entries", I);
  // The flag is 2 and not 1, and the test expects true. The sun light index is a field of its own
  // here and differs from sunPrimaryLight, which is 0.
  h.set("hasLightRegions", 2).set("sunLightIndex", 6);
  put_le(h.b, 272, o.grid.mins[0] | uint64_t{o.grid.mins[1]} << 16 | uint64_t{o.grid.mins[2]} << 32, 6);
  put_le(h.b, 278, o.grid.maxs[0] | uint64_t{o.grid.maxs[1]} << 16 | uint64_t{o.grid.maxs[2]} << 32, 6);
  h.set("rowAxis", o.grid.row_axis).set("colAxis", 0);
  h.set("brushModelCount", 1).set("brushModels", I);
  for (const char* f : {"cellCasterBits", "cellSunBits", "lightShadowBits", "surfaceMaterials", "surfaceSunBits",
                        "smodelVisData", "dynVisDataA"})
    h.set(f, I);
  h.set("sunPrimaryLight", 0).set("primaryLightCount", 2).set("shadowGeom", I);
  h.set("smodelCount", 1).set("staticSurfaceCount", 1).set("sortedSurfaces", I).set("modelInstances", I);
  h.set("surfaceCount", 1).set("surfaces", I).set("surfaceBounds", I).set("smodelDrawInsts", I);
  h.set("sunBitCount", 3).set("dynEntityCountA", 1).set("extraLightCount", 1).set("extraLights", I);
  // The six words are not in one run: four from 684 to 696, then two at 708 and 712. The reader
  // has to join them to {20, 21, 22, 23, 24, 25}.
  for (size_t k = 0; k < 4; ++k) put_le(h.b, 684 + 4 * k, 20 + k, 4);
  put_le(h.b, 708, 24, 4), put_le(h.b, 712, 25, 4);
  // Centre {10, 20, 30} with half size {1, 2, 3}, so the kept bounds are centre - half = {9, 18,
  // 27} and centre + half = {11, 22, 33}.
  put_f32(h.b, 368, {10, 20, 30, 1, 2, 3});
  w.header(h);
  w.str("maps/mp/w4.d3dbsp");
  w.str("b4");
  Bytes skies(64, 0);
  // Two 32-byte skies. The first has two start surfaces and an image. The second, from 32, has the
  // count -3 with a live surface pointer and no image, so an empty put is its only trace in the
  // stream.
  put_le(skies, 0, 2, 4), put_le(skies, 8, I, 8), put_le(skies, 16, I, 8);
  put_le(skies, 32, static_cast<uint32_t>(-3), 4), put_le(skies, 40, I, 8);
  w.put(skies, 4);
  Bytes starts(8, 0);
  put_le(starts, 0, 4, 4), put_le(starts, 4, 9, 4);
  w.put(starts, 4);
  image(w, "sky4");
  w.put({}, 4);  // the second sky's negative count
  w.put(Bytes(20, 0), 4);
  // The nodes: a count of -1 with an inline pointer leaves only the alignment.
  w.put({}, 2);
  Bytes counts(8, 0);
  // One tree for either cell. This list comes before the tree pointers, because the reader needs
  // the counts to know how much to read behind each pointer.
  put_le(counts, 0, 1, 4), put_le(counts, 4, 1, 4);
  if (o.tree_counts) w.put(counts, 4);
  Bytes trees(16, 0);
  put_le(trees, 0, I, 8), put_le(trees, 8, I, 8);
  // The array of tree pointers, one of 8 bytes per cell, has the unusually large alignment of 128.
  // A smaller one here would put later positions in the block out of step with the reader.
  w.put(trees, 128);
  Bytes tree(56, 0);
  put_le(tree, 34, 1, 2), put_le(tree, 40, I, 8);
  for (int cell = 0; cell < 2; ++cell) {
    if (o.tree_counts) {
      w.put(tree, 4);
      w.put(Bytes(2, 0), 2);
    } else {
      // Without the count list the two tree pointers are still inline, so the reader aligns for
      // each cell's trees and then reads none.
      w.put({}, 4);
    }
  }
  Bytes cells(112, 0);
  // Only the first of the two 56-byte cells has data: one portal (24, 32) and one single byte (40,
  // 48). The second is zero and adds nothing to the stream.
  put_le(cells, 24, 1, 4), put_le(cells, 32, I, 8), cells[40] = 1, put_le(cells, 48, I, 8);
  w.put(cells, 4);
  Bytes portal(80, 0);
  // In the portal the pointer at 40 comes before its count at 50. One point of 12 bytes follows
  // the record.
  portal[50] = 1, put_le(portal, 40, I, 8);
  w.put(portal, 4);
  w.put(Bytes(12, 0), 4);
  w.put(Bytes(1, 0), 1);
  if (o.images) {
    Bytes imgs(8 * o.images, 0);
    for (uint32_t i = 0; i < o.images; ++i) put_le(imgs, 8 * i, I, 8);
    w.put(imgs, 4);
    // The pointers are written first as one array, and the bodies follow in the same order, named
    // p0, p1 and so on. The tests find an image again by that number.
    for (uint32_t i = 0; i < o.images; ++i) image(w, fmt::format("p{}", i));
  }
  if (o.origins) {
    Bytes org(12 * o.origins, 0);
    // The x of an origin is its index, so probe 1 has to pair the origin {1, 0, 0} with the image
    // "p1".
    for (uint32_t i = 0; i < o.origins; ++i) put_f32(org, 12 * i, {float(i), 0, 0});
    w.put(org, 4);
  }
  Bytes lm(16, 0);
  // The first image slot stays null and the second is inline, the reverse of the IW3 lightmap, so
  // that a swap of the two shows.
  put_le(lm, 8, I, 8);
  w.put(lm, 4);
  image(w, "lm4");
  w.put(Bytes(44, 0), 4);
  w.put(Bytes(6, 0), 2);
  w.put(Bytes(2 * o.rows, 0), 2);
  w.put(Bytes(2, 0), 1);
  w.put(Bytes(4, 0), 4);
  Bytes bm(60, 0);
  // Centre {0, 0, 10} and half size {1, 2, 3} give mins {-1, -2, 7} and maxs {1, 2, 13}. The
  // surface word is at 52, 4 bytes later than in the IW3 record.
  put_f32(bm, 24, {0, 0, 10, 1, 2, 3});
  put_le(bm, 52, 5, 4);
  w.put(bm, 4);
  Bytes shadow(48, 0);
  // One 24-byte record for each of the two primary lights. The first counts one index at 2, with
  // its pointer at 16.
  put_le(shadow, 2, 1, 2), put_le(shadow, 16, I, 8);
  w.put(shadow, 4);
  w.put(Bytes(2, 0), 2);
  w.put(Bytes(2, 0), 2);  // sorted surfaces: one static surface, no extras
  w.put(Bytes(36, 0), 4);
  Bytes surf(32, 0);
  put_le(surf, 0, 0xABCD, 4), put_le(surf, 4, 0x80000000u, 4), put_le(surf, 8, 3, 2), put_le(surf, 10, 1, 2);
  put_le(surf, 12, 6, 4), surf[24] = 0, surf[25] = 4;
  w.put(surf, 4);
  w.put(Bytes(24, 0), 4);
  Bytes sm(88, 0);
  put_f32(sm, 0, {1, 2, 3});
  put_f32(sm, 48, {0.5f});
  // The primary light 0xFF at 69 sits between the two other bytes, 3 and 4. The word at 72 is kept
  // whole as the ground light.
  sm[68] = 3, sm[69] = 0xFF, sm[70] = 4, put_le(sm, 72, 0x00102030, 4);
  w.put(sm, 4);
  w.put(Bytes(56, 0), 4);
  w.end_asset();
}

Bytes iw4_world(const Iw4Opts& o) {
  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{21, w.inl()}});
  iw4_world_asset(w, o);
  return w.done();
}

TEST(IwGfxWorld, Iw4WorldReadsEveryArrayToItsEnd) {
  const Bytes b = iw4_world({});
  // The second argument is the place for a common zone, as the map zone test shows. This world
  // needs none, since its images are all written inline.
  auto z = iwz::Zone<iwz::Iw4>::walk(b, std::nullopt, false);
  EXPECT_EQ(z.stream.pos, b.size());
  using W4 = tesk_bake::mw2::zone::world::GfxWorld;
  const W4& w = only<W4>(z);
  auto image_named = [&](std::optional<uint32_t> i) {
    return i ? std::get<iwz::Image>(z.assets.at(*i)).name : std::string("none");
  };
  EXPECT_EQ(w.name, "maps/mp/w4.d3dbsp");
  EXPECT_EQ(w.base_name, "b4");
  ASSERT_EQ(w.skies.size(), 2u);
  EXPECT_EQ(w.skies[0].start_surfaces, (std::vector<int32_t>{4, 9}));
  EXPECT_EQ(image_named(w.skies[0].image), "sky4");
  EXPECT_TRUE(w.skies[1].start_surfaces.empty());
  EXPECT_FALSE(w.skies[1].image);
  ASSERT_EQ(w.probes.size(), 2u);
  EXPECT_EQ(w.probes[1].origin, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(image_named(w.probes[1].image), "p1");
  ASSERT_EQ(w.lightmaps.size(), 1u);
  EXPECT_FALSE(w.lightmaps[0].primary);
  EXPECT_EQ(image_named(w.lightmaps[0].secondary), "lm4");
  EXPECT_EQ(w.vertices.size(), 1u);
  EXPECT_EQ(w.indices.size(), 3u);
  EXPECT_EQ(w.light_grid.row_data_start.size(), 3u);
  EXPECT_TRUE(w.light_grid.has_light_regions);
  EXPECT_EQ(w.light_grid.sun_light_index, 6u);
  ASSERT_EQ(w.brush_models.size(), 1u);
  EXPECT_EQ(w.brush_models[0].mins, (std::array<float, 3>{-1, -2, 7}));
  EXPECT_EQ(w.brush_models[0].maxs, (std::array<float, 3>{1, 2, 13}));
  EXPECT_EQ(w.brush_models[0].surface_word, 5u);
  ASSERT_EQ(w.surfaces.size(), 1u);
  EXPECT_EQ(w.surfaces[0].lead_word, 0xABCDu);
  EXPECT_EQ(w.surfaces[0].first_vertex, 0x80000000u);  // unsigned in IW4
  EXPECT_EQ(w.surfaces[0].base_index, 6u);
  EXPECT_EQ(w.surfaces[0].index_bytes, (std::array<uint8_t, 3>{4, 0, 0}));
  ASSERT_EQ(w.static_models.size(), 1u);
  EXPECT_EQ(w.static_models[0].scale, 0.5f);
  EXPECT_EQ(w.static_models[0].primary_light, 0xFFu);
  EXPECT_EQ(w.static_models[0].other_bytes, (std::array<uint8_t, 2>{3, 4}));
  EXPECT_EQ(w.static_models[0].ground_light, 0x00102030u);
  EXPECT_EQ(w.model_instances.size(), 1u);
  EXPECT_EQ(w.dpvs_words, (std::array<uint32_t, 6>{20, 21, 22, 23, 24, 25}));
  EXPECT_EQ(w.bounds, (std::array<float, 6>{9, 18, 27, 11, 22, 33}));
  EXPECT_EQ(w.cell_count, 2u);
  EXPECT_EQ(w.sun_primary_light, 0u);
  EXPECT_EQ(w.primary_light_count, 2u);
}

// Light-grid rows (IW4: none past axis 2 or for reversed bounds) and probes pairing
// origins with images.
TEST(IwGfxWorld, Iw4RowsAndProbes) {
  // `probes` is the number of probes that are kept, and `with_image` how many of them have an
  // image. The number of rows to expect is taken from the options themselves.
  struct Case {
    const char* what;
    Iw4Opts o;
    size_t probes, with_image;
  };
  // The row cases: 6 - 2 + 1 = 5 on y, and 0 for axis 3 and for x from 5 down to 4, where the IW3
  // reader gives rows. In the probe cases the origins decide how many probes are kept: 3 images
  // without origins give 0 probes, 3 origins without images give 3.
  const Case cases[] = {
      {"y rows", {{1, {0, 2, 0}, {0, 6, 0}}, 5, 2, 2}, 2, 2},
      {"axis 3: no rows", {{3, {0, 0, 0}, {9, 9, 9}}, 0, 2, 2}, 2, 2},
      {"maxs below mins: no rows", {{0, {5, 0, 0}, {4, 0, 0}}, 0, 2, 2}, 2, 2},
      {"images without origins: walked, not kept", {{1, {0, 2, 0}, {0, 4, 0}}, 3, 3, 0}, 0, 0},
      {"origins without images", {{1, {0, 2, 0}, {0, 4, 0}}, 3, 0, 3}, 3, 0},
      {"cells past the tree counts read no trees", {{1, {0, 2, 0}, {0, 4, 0}}, 3, 2, 2, false}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = iw4_world(c.o);
    auto z = iwz::Zone<iwz::Iw4>::walk(b, std::nullopt, false);
    EXPECT_EQ(z.stream.pos, b.size());
    const auto& w = only<tesk_bake::mw2::zone::world::GfxWorld>(z);
    EXPECT_EQ(w.light_grid.row_data_start.size(), c.o.rows);
    ASSERT_EQ(w.probes.size(), c.probes);
    EXPECT_EQ(std::count_if(w.probes.begin(), w.probes.end(), [](const auto& p) { return p.image.has_value(); }),
              static_cast<ptrdiff_t>(c.with_image));
    // Images are filed as assets even when no probe keeps them. With 0 images the unsigned
    // subtraction wraps, so the name looked up is "p4294967295", which no image has, and the
    // lookup must come back empty.
    EXPECT_EQ(z.find(tesk_bake::mw2::zone::AssetType::Image, fmt::format("p{}", c.o.images - 1)).has_value(),
              c.o.images > 0);
  }
  const Bytes b = iw4_world({});
  for (size_t cut = 0; cut < b.size(); ++cut) {
    const Bytes part(b.begin(), b.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(error_of([&] { iwz::Zone<iwz::Iw4>::walk(part, std::nullopt, false); }), "no error") << cut;
  }
}

// A T5 world: the sun light read inline with its light definition, two probes (the
// second without an image, both with volumes), one lightmap of three slots (the first
// null), two terrain scorch images, a 60-byte brush model, blockA of `block_a` bytes.
void t5_world_asset(ZoneWriter& w, uint32_t block_a) {
  const uint64_t I = w.inl();
  Rec h(w.rec("GfxWorld"));
  // The stream tree count is -1 with a live pointer, so the body has an empty put for it right
  // after the two strings.
  h.set("name", I).set("baseName", I).set("streamTreeCount", static_cast<uint32_t>(-1)).set("streamTrees", I);
  h.set("streamLeafCount", 2).set("streamLeafRefs", I).set("skySurfaceCount", 1).set("skyStartSurfaces", I);
  h.set("skyText", I).set("sunLight", I);
  h.set("listACount", 1).set("listA", I).set("listBCount", 3).set("listECount", 2).set("listE", I);
  h.set("cellEntityBits", I).set("probeCount", 2).set("reflectionProbes", I).set("probeTextures", I);
  h.set("lightmapCount", 1).set("lightmaps", I);
  // The pointers at 364 and 372 are inline but no bytes follow for them. The ones from 376 are a
  // row of image pointers: 376 + 30 * 4 = 496 is slot 30. Only slots 0 and 30 are set, so the
  // reader has to pass over the null slots between them to meet "ts30".
  put_le(h.b, 364, I, 4), put_le(h.b, 372, I, 4);
  put_le(h.b, 376, I, 4), put_le(h.b, 376 + 30 * 4, I, 4);
  h.set("vertexCount", 1).set("vertices", I).set("indexCount", 3).set("indices", I);
  h.set("hasLightRegions", 1);
  // Sets only the maxs on x, to 1. The row axis and the mins stay 0, so there are 1 - 0 + 1 = 2
  // rows.
  put_le(h.b, 550, 1, 2);
  h.set("rowDataStart", I).set("rawRowDataSize", 3).set("rawRowData", I);
  h.set("brushModelCount", 1).set("brushModels", I);
  // The light grid has no sun index of its own here: the test expects this 4 as its
  // sun_light_index too.
  h.set("sunPrimaryLight", 4).set("primaryLightCount", 2).set("lightShadowBits", I);
  h.set("smodelCount", 1).set("staticSurfaceCount", 1).set("sortedSurfaces", I).set("modelInstances", I);
  h.set("surfaceCount", 1).set("surfaces", I).set("smodelDrawInsts", I);
  h.set("lodACount", 1).set("lodA", I).set("blockASize", block_a).set("blockA", I);
  h.set("tailACount", 1).set("tailA", I).set("tailCCount", 1).set("tailC", I).set("tailDCount", 9);
  // The block is longer than in IW3 and starts at 56. The values run from 1 to 180, so the last
  // byte, at index 179, has to be 180.
  for (size_t k = 0; k < 180; ++k) h.b[56 + k] = static_cast<uint8_t>(k + 1);
  put_le(h.b, 240, 7, 4), put_le(h.b, 244, 8, 4), put_le(h.b, 248, 9, 4);
  put_f32(h.b, 600, {-4, -5, -6, 4, 5, 6});
  for (size_t k = 0; k < 6; ++k) put_le(h.b, 848 + 4 * k, 30 + k, 4);
  w.header(h);
  w.str("maps/mp/w5.d3dbsp");
  w.str("b5");
  w.put({}, 4);
  w.put(Bytes(8, 0), 4);
  Bytes sky(4, 0);
  put_le(sky, 0, 11, 4);
  w.put(sky, 4);
  w.str("sky text");
  Bytes sun(368, 0);
  put_f32(sun, 4, {1, 1, 0.5f, 0, 1, 0});
  // The sun light's definition pointer, the last 4 bytes of the 368-byte record. Unlike the IW3
  // world the record is read here, so the definition must follow at once, before the next array of
  // the world.
  put_le(sun, 364, I, 4);
  w.put(sun, 16);
  Rec def(w.rec("GfxLightDef"));
  def.set("name", I);
  w.header(def);
  w.str("sundef");
  // Closes the light definition nested inside the world. The puts after it belong to the world
  // again.
  w.end_asset();
  w.put(Bytes(32, 0), 4);
  w.put(Bytes(32, 0), 4);
  Bytes probes(48, 0);
  put_f32(probes, 0, {1, 2, 3});
  // A 24-byte probe has its image at 12, its volume pointer at 16 and the volume count at 20. The
  // second probe sets no image. The stream then holds the image of the first, its one volume of 96
  // bytes, and the two volumes of the second, 192 bytes.
  put_le(probes, 12, I, 4), put_le(probes, 16, I, 4), put_le(probes, 20, 1, 4);
  put_f32(probes, 24, {4, 5, 6});
  put_le(probes, 24 + 16, I, 4), put_le(probes, 24 + 20, 2, 4);
  w.put(probes, 4);
  image(w, "probe5");
  w.put(Bytes(96, 0), 4);
  w.put(Bytes(192, 0), 4);
  Bytes lm(12, 0);
  put_le(lm, 4, I, 4), put_le(lm, 8, I, 4);
  w.put(lm, 4);
  image(w, "l2");
  image(w, "l3");
  image(w, "ts0");
  image(w, "ts30");
  Bytes v(44, 0);
  put_f32(v, 0, {7, 8, 9});
  w.put(v, 4);
  w.put(Bytes(6, 0), 2);
  w.put(Bytes(4, 0), 2);  // rows: axis 0 from 0 to 1
  w.put(Bytes(3, 0), 4);  // raw row data aligned to 4
  Bytes bm(60, 0);
  put_f32(bm, 24, {-1, -1, -1, 2, 2, 2});
  // The word at 52 is a decoy. The surface word is expected from 48, as 99, so a reader that uses
  // the IW4 place would return 0xDEAD.
  put_le(bm, 48, 99, 4), put_le(bm, 52, 0xDEAD, 4);
  w.put(bm, 4);
  w.put(Bytes(2, 0), 2);
  w.put(Bytes(40, 0), 4);
  Bytes surf(80, 0);
  // First vertex -2 is expected as 0, as in IW3. The fields lie further back in this 80-byte
  // record, with the bounds from 56, and the array is aligned to 16.
  put_le(surf, 28, static_cast<uint32_t>(-2), 4), put_le(surf, 32, 3, 2), put_le(surf, 34, 1, 2);
  put_le(surf, 36, 9, 4), surf[52] = 0, surf[53] = 5;
  put_f32(surf, 56, {-1, -1, -1, 1, 1, 1});
  w.put(surf, 16);
  Bytes sm(76, 0);
  put_f32(sm, 4, {3, 2, 1});
  put_f32(sm, 52, {4});
  // The primary light is the last byte of the 76-byte record. The two other bytes are far apart,
  // at 60 and 74, and are expected as {1, 2}.
  sm[60] = 1, sm[74] = 2, sm[75] = 4;
  w.put(sm, 4);
  w.put(Bytes(24, 0), 4);
  // Integer division drops the part that doesn't fill an element: 20 / 16 * 16 = 16. The header
  // still says 20, so the reader must round down in the same way.
  w.put(Bytes(block_a / 16 * 16, 0), 4);
  w.put(Bytes(68, 0), 4);
  w.put(Bytes(56, 0), 4);
  w.end_asset();
}

Bytes t5_world(uint32_t block_a) {
  ZoneWriter w(L::t5::GAME);
  w.begin({}, {{17, w.inl()}});
  t5_world_asset(w, block_a);
  return w.done();
}

TEST(IwGfxWorld, T5WorldReadsEveryArrayToItsEnd) {
  const Bytes b = t5_world(20);
  auto z = iwz::Zone<iwz::T5>::walk(b, std::nullopt, false);
  EXPECT_EQ(z.stream.pos, b.size());
  using W5 = tesk_bake::bo1::zone::world::GfxWorld;
  const W5& w = only<W5>(z);
  auto image_named = [&](std::optional<uint32_t> i) {
    return i ? std::get<iwz::Image>(z.assets.at(*i)).name : std::string("none");
  };
  EXPECT_EQ(w.name, "maps/mp/w5.d3dbsp");
  EXPECT_EQ(w.base_name, "b5");
  EXPECT_EQ(w.sky_start_surfaces, (std::vector<int32_t>{11}));
  EXPECT_FALSE(w.sky_image);
  ASSERT_TRUE(w.sun);
  EXPECT_EQ(w.sun->color, (std::array<float, 3>{1, 1, 0.5f}));
  EXPECT_EQ(w.sun->direction, (std::array<float, 3>{0, 1, 0}));
  ASSERT_TRUE(w.sun->def);
  // The sun keeps the index of the definition's asset, so the nested body has been filed under its
  // own type and name as well.
  EXPECT_EQ(w.sun->def, z.find(tesk_bake::bo1::zone::AssetType::LightDef, "sundef"));
  ASSERT_EQ(w.probes.size(), 2u);
  EXPECT_EQ(image_named(w.probes[0].image), "probe5");
  EXPECT_FALSE(w.probes[1].image);
  EXPECT_EQ(w.probes[1].origin, (std::array<float, 3>{4, 5, 6}));
  ASSERT_EQ(w.lightmaps.size(), 1u);
  EXPECT_FALSE(w.lightmaps[0].images[0]);
  EXPECT_EQ(image_named(w.lightmaps[0].images[1]), "l2");
  EXPECT_EQ(image_named(w.lightmaps[0].images[2]), "l3");
  EXPECT_TRUE(z.find(tesk_bake::bo1::zone::AssetType::Image, "ts30"));
  ASSERT_EQ(w.vertices.size(), 1u);
  EXPECT_EQ(w.vertices[0].xyz, (std::array<float, 3>{7, 8, 9}));
  EXPECT_EQ(w.indices.size(), 3u);
  EXPECT_EQ(w.light_grid.row_data_start.size(), 2u);
  EXPECT_EQ(w.light_grid.raw_row_data.size(), 3u);
  EXPECT_TRUE(w.light_grid.has_light_regions);
  EXPECT_EQ(w.light_grid.sun_light_index, 4u);
  // The chosen 60-byte brush-model places: bounds at 24 and 36, surface word at 48.
  ASSERT_EQ(w.brush_models.size(), 1u);
  EXPECT_EQ(w.brush_models[0].mins, (std::array<float, 3>{-1, -1, -1}));
  EXPECT_EQ(w.brush_models[0].maxs, (std::array<float, 3>{2, 2, 2}));
  EXPECT_EQ(w.brush_models[0].surface_word, 99u);
  ASSERT_EQ(w.surfaces.size(), 1u);
  EXPECT_EQ(w.surfaces[0].first_vertex, 0u);
  EXPECT_EQ(w.surfaces[0].base_index, 9u);
  EXPECT_EQ(w.surfaces[0].vertex_count, 3u);
  EXPECT_EQ(w.surfaces[0].index_bytes[0], 5u);
  EXPECT_EQ(w.surfaces[0].bounds[3], 1);
  ASSERT_EQ(w.static_models.size(), 1u);
  EXPECT_EQ(w.static_models[0].origin, (std::array<float, 3>{3, 2, 1}));
  EXPECT_EQ(w.static_models[0].scale, 4);
  EXPECT_EQ(w.static_models[0].primary_light, 4u);
  EXPECT_EQ(w.static_models[0].other_bytes, (std::array<uint8_t, 2>{1, 2}));
  EXPECT_EQ(w.model_instances.size(), 1u);
  EXPECT_EQ(w.lighting_block[179], 180);
  EXPECT_EQ(w.sun_words, (std::array<uint32_t, 3>{7, 8, 9}));
  EXPECT_EQ(w.dpvs_words, (std::array<uint32_t, 6>{30, 31, 32, 33, 34, 35}));
  EXPECT_EQ(w.bounds, (std::array<float, 6>{-4, -5, -6, 4, 5, 6}));
  EXPECT_EQ(w.primary_light_count, 2u);
  for (size_t cut = 0; cut < b.size(); ++cut) {
    const Bytes part(b.begin(), b.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(error_of([&] { iwz::Zone<iwz::T5>::walk(part, std::nullopt, false); }), "no error") << cut;
  }
}

// blockA holds size / 16 elements of 16 bytes.
TEST(IwGfxWorld, T5BlockSizes) {
  // The sizes lie on both sides of a multiple of 16: 0 and 15 give no element, 16 and 20 one, 47
  // two and 48 three. A reader that rounds up would take 16 bytes too many for 15, 20 and 47.
  for (uint32_t size : {0u, 15u, 16u, 20u, 47u, 48u}) {
    SCOPED_TRACE(size);
    const Bytes b = t5_world(size);
    auto z = iwz::Zone<iwz::T5>::walk(b, std::nullopt, false);
    EXPECT_EQ(z.stream.pos, b.size());
  }
}

// The element sizes of the views the world records keep, as the games' tables give them.
TEST(IwGfxWorld, KeptViewElementSizes) {
  using W4 = tesk_bake::mw2::zone::world::GfxWorld;
  using W5 = tesk_bake::bo1::zone::world::GfxWorld;
  // The index expression stands only inside decltype and is not evaluated. That is why it can be
  // used on the worlds below, which are default-made and have empty arrays.
  auto size_of = [](const auto& raw) { return std::remove_cvref_t<decltype(raw[0])>::SIZE; };
  const W3 w3;
  const W4 w4;
  const W5 w5;
  const Fx4 fx;
  const std::pair<size_t, size_t> rows[] = {
      {size_of(w3.vertices), 44},  {size_of(w4.vertices), 44},  {size_of(w5.vertices), 44},
      {size_of(w3.indices), 2},    {size_of(w3.model_instances), 28}, {size_of(w4.model_instances), 36},
      {size_of(w5.model_instances), 40}, {size_of(w3.light_grid.row_data_start), 2},
      {size_of(w3.light_grid.entries), 4}, {size_of(w3.light_grid.colors), 168},
      {size_of(fx.piece_records), 52}, {size_of(fx.geo_words), 4},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].first, rows[i].second) << i;
}

// Hostile counts in a world header fail on the zone's size before anything is reserved,
// with the context path of the field; runtime reservations of any size take no memory.
TEST(IwGfxWorld, HostileCountsAreBoundedByTheZone) {
  struct Case {
    const char* what;
    const char* count;
    uint32_t value;
    const char* want;
  };
  // `what` is more than a label: the test also uses it as the name of the pointer field that it
  // sets inline. It must therefore be a real field of the header. For the vertices 0 bytes are
  // left, because nothing is written after the world's name.
  const Case cases[] = {
      {"vertices", "vertexCount", 0xFFFFFFFF,
       "4294967295 elements of 44 bytes cannot fit the 0 bytes left at 0x"},
      {"surfaces", "surfaceCount", 0x7FFFFFFF, "2147483647 elements of 48 bytes cannot fit"},
      {"cells", "cellCount", 0x7FFFFFFF, "2147483647 elements of 56 bytes cannot fit"},
      {"colors", "colorCount", 0x10000000, "268435456 elements of 168 bytes cannot fit"},
  };
  // In the same order as the cases, since both are indexed by i. The paths differ in depth: the
  // cells are read directly in the world, the surfaces under "dpvs" and the colours under
  // "lightGrid".
  const char* paths[] = {"(#0 gfxworld > gfxworld w > vertices)", "(#0 gfxworld > gfxworld w > dpvs)",
                         "(#0 gfxworld > gfxworld w)", "(#0 gfxworld > gfxworld w > lightGrid)"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ZoneWriter w(L::iw3::GAME);
    w.begin({}, {{16, w.inl()}});
    Rec h(w.rec("GfxWorld"));
    h.set("name", w.inl()).set(c.count, c.value).set(c.what, w.inl());
    // Every reservation at its largest: C x 256, L x 4096 and the dynamic counts.
    h.set("cellEntityBits", w.inl()).set("lightShadowBits", w.inl()).set("dynCellBitsA", w.inl());
    // The largest 32-bit counts for reservations that are made before or beside the tested array.
    // The error that comes back must still be the one about the array and not one about these.
    h.set("primaryLightCount", 0xFFFFFFFF).set("dynEntityCountA", 0xFFFFFFFF);
    w.header(h);
    w.str("w");
    w.end_asset();
    // The zone is finished inside the call, but parse is what has to fail. Its message is then
    // searched in two parts, the count against the bytes left and the context path, because the
    // address between them isn't fixed here.
    const std::string m = error_of([&] { iwz::Zone<iwz::Iw3>::parse(w.done()); });
    EXPECT_NE(m.find(c.want), std::string::npos) << m;
    EXPECT_NE(m.find(paths[i]), std::string::npos) << m;
  }
}

TEST(IwGfxWorld, HeaderInARuntimeBlockFails) {
  const Bytes b(64, 0);
  iwz::Zone<iwz::Iw3> z(b);
  // Makes a runtime block the current one before the loader is called directly. A record can't be
  // read from there, as such a block has no bytes in the file. No asset entry is being read, so
  // the context path at the end of the message is empty.
  z.stream.push(1);
  EXPECT_EQ(error_of([&] { iwz::load_gfxworld(z); }),
            "struct tesk_bake::cod4::zone::raw::GfxWorld read from a runtime block at 0x2c in block 1 ()");
  iwz::Zone<iwz::Iw4> w4(b);
  w4.stream.push(L::iw4::GAME.abi.runtime_block);
  EXPECT_NE(error_of([&] { iwz::load_gfxworld(w4); }).find("struct tesk_bake::mw2::zone::raw::GfxWorld read from a runtime block"),
            std::string::npos);
  iwz::Zone<iwz::T5> w5(b);
  w5.stream.push(1);
  EXPECT_EQ(error_of([&] { iwz::load_gfxworld(w5); }),
            "struct tesk_bake::bo1::zone::raw::GfxWorld read from a runtime block at 0x24 in block 1 ()");
  iwz::Zone<iwz::Iw4> z4(b);
  z4.stream.push(L::iw4::GAME.abi.runtime_block);
  EXPECT_NE(error_of([&] { iwz::load_fxworld(z4); }).find("struct tesk_bake::mw2::zone::raw::FxWorld read from a runtime block"),
            std::string::npos);
}

// An IW4 effects world: two glass definitions (the first's physics preset read inline),
// nine reservations from a piece limit of 5, then the piece and geometry arrays.
void iw4_fxworld_asset(ZoneWriter& w, uint32_t piece_limit) {
  const uint64_t I = w.inl();
  Rec h(w.rec("FxWorld"));
  h.set("name", I).set("defCount", 2).set("pieceLimit", piece_limit).set("pieceRecordCount", 2);
  // One geometry word count and one piece record count decide the sizes of the last three arrays:
  // 2 x 2 bytes of shorts, 2 x 52 = 104 bytes of records and 3 x 4 = 12 bytes of words.
  h.set("geoCount", 3).set("geoWordCount", 3).set("glassDefs", I);
  for (const char* f : {"runtimeA", "runtimeB", "runtimeC", "runtimeD", "runtimeE", "runtimeF", "runtimeG",
                        "runtimeH", "runtimeI", "pieceShorts", "pieceRecords", "geoWords"})
    h.set(f, I);
  w.header(h);
  w.str("fx");
  Bytes defs(96, 0);
  put_f32(defs, 0, {1.5f});
  defs[4] = 0x42;
  // Two 48-byte definitions, of which only the first has a physics preset pointer, at 40. The
  // preset's body therefore comes right after the definitions and before the piece arrays.
  put_le(defs, 40, I, 8);
  put_f32(defs, 48, {-2});
  w.put(defs, 4);
  Rec pp(w.rec("PhysPreset"));
  pp.set("name", I);
  w.header(pp);
  w.str("glass");
  w.end_asset();
  w.put(Bytes(4, 0), 2);
  w.put(Bytes(104, 5), 4);
  w.put(Bytes(12, 6), 4);
  w.end_asset();
}

Bytes iw4_fxworld(uint32_t piece_limit) {
  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{20, w.inl()}});
  iw4_fxworld_asset(w, piece_limit);
  return w.done();
}

TEST(IwFxWorld, ReadsDefsReservationsAndPieces) {
  // Runtime block: A 160, B 320, C 500, D +12 = 512, E and F nothing, G aligned to 16 and
  // 16 bytes (5 rounded up) = 528, H 60 = 588, I aligned to 16 and 8 elements = 624.
  const Bytes b = iw4_fxworld(5);
  auto z = iwz::Zone<iwz::Iw4>::walk(b, std::nullopt, false);
  EXPECT_EQ(z.stream.pos, b.size());
  const Fx4& fx = only<Fx4>(z);
  EXPECT_EQ(fx.name, "fx");
  EXPECT_EQ(z.find(tesk_bake::mw2::zone::AssetType::FxMap, "fx"), z.entries[0].second);
  ASSERT_EQ(fx.glass_defs.size(), 2u);
  EXPECT_EQ(fx.glass_defs[0].lead, 1.5f);
  EXPECT_EQ(fx.glass_defs[0].body[0], 0x42);
  EXPECT_EQ(fx.glass_defs[1].lead, -2);
  EXPECT_FALSE(fx.glass_defs[0].first_material);
  EXPECT_EQ(fx.piece_record_count, 2u);
  EXPECT_EQ(fx.piece_records.size(), 2u);
  EXPECT_EQ(fx.geo_words.size(), 3u);
  EXPECT_TRUE(z.find(tesk_bake::mw2::zone::AssetType::PhysPreset, "glass"));
  // The last step of the sum above: 588 is aligned up to 592, and 8 elements of 4 bytes end at
  // 624. One wrong element size or alignment among the nine reservations changes this number.
  EXPECT_EQ(z.stream.blocks[L::iw4::GAME.abi.runtime_block].pos, 624u);
  for (size_t cut = 0; cut < b.size(); ++cut) {
    const Bytes part(b.begin(), b.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(error_of([&] { iwz::Zone<iwz::Iw4>::walk(part, std::nullopt, false); }), "no error") << cut;
  }
}

// A map zone per game read over a small common zone: a "," image reference resolved
// into the common zone, an image with a -2 load definition entered through an insert
// pointer, a light definition aliasing that image, a physics preset, a comworld with
// one named light, map entities, a raw file, the clip map of the clip-map tests, the
// game's world (IW4 also its effects world), game world, the model of the model tests
// (IW3, T5: its ",mat" material resolves into the common zone; IW4: its surfaces asset
// shared by two levels of detail, a third naming the common zone's surfaces, numLods 7),
// the technique set of the technique-set tests (offset slots) and the two materials of
// the material tests (water entries, an aliased texture table) on that technique set and
// the -2 image. The read ends at the zone's end, every record holds what was written,
// and the map zone cut at any byte fails.
struct Types {
  // The asset type numbers of one game, filled by position in the calls at the end, so the order
  // of the members matters. 0 stands for a type that the game's zone doesn't use here, but only
  // for fxworld, xmodelsurfs and vertexshader: for IW4, 0 is the real number of the physics
  // preset.
  uint32_t image, lightdef, comworld, physpreset, mapents, rawfile, clipmap, gfxworld, fxworld, gameworld, xmodel,
      material, techset, xmodelsurfs, vertexshader;
};

template <typename Game>
void map_zone_over_common(const Types& t) {
  using Zone = iwz::Zone<Game>;
  const L::Game& g = Game::G;
  SCOPED_TRACE(g.abi.name);
  ZoneWriter c(g);
  // The order fixes the indices that the checks below rely on: image 0, material 1 and, for IW4,
  // surfaces 2 and vertex shader 3.
  std::vector<std::pair<uint32_t, uint64_t>> common_list = {{t.image, c.inl()}, {t.material, c.inl()}};
  if constexpr (Game::IW4) common_list.insert(common_list.end(), {{t.xmodelsurfs, c.inl()}, {t.vertexshader, c.inl()}});
  c.begin({}, common_list);
  image(c, "common_img");
  Rec cmat(c.rec("Material"));
  cmat.set("name", c.inl());
  c.header(cmat);
  c.str("mat");
  c.end_asset();
  if constexpr (Game::IW4) {
    Rec far(c.rec("XModelSurfs"));
    far.set("name", c.inl());
    c.header(far);
    c.str("far");
    c.end_asset();
    Rec vs(c.rec("MaterialVertexShader"));
    vs.set("name", c.inl());
    c.header(vs);
    c.str("vs");
    c.end_asset();
  }
  const Bytes common = c.done();

  ZoneWriter w(g);
  const uint64_t I = w.inl();
  // The second image uses an insert pointer instead of an inline one, which gives it a slot that
  // other assets can refer to. The positions in this list are used as plain numbers in the checks,
  // 0 to 7 up to the clip map, so a new entry belongs after those or the numbers must change.
  std::vector<std::pair<uint32_t, uint64_t>> list = {
      {t.image, I}, {t.image, w.ins()}, {t.lightdef, I}, {t.physpreset, I}, {t.comworld, I},
      {t.mapents, I}, {t.rawfile, I}, {t.clipmap, I}, {t.gfxworld, I}};
  if (t.fxworld) list.push_back({t.fxworld, I});
  list.push_back({t.gameworld, I});
  // Taken before the push, so it is the index of the next entry. In IW4 that is the surfaces
  // asset, which the model names through its entry in the list.
  const size_t surfs_entry = list.size();
  if constexpr (Game::IW4) list.push_back({t.xmodelsurfs, I});
  list.push_back({t.xmodel, I});
  const size_t techset_entry = list.size();
  list.insert(list.end(), {{t.techset, I}, {t.material, I}, {t.material, I}});
  const size_t walkers_entry = list.size();
  const auto walkers = tesk_test::iw::walker_entries<Game>();
  for (const auto& e : walkers) list.push_back({e.type, I});
  list.push_back({t.rawfile, I});
  const uint64_t list_at = w.begin({"", "root", "arm"}, list);
  // Makes an offset pointer to the pointer field of list entry i. An asset can so refer to one
  // that an earlier entry has brought, without a second copy of its body.
  const auto entry_ref = [&](size_t i) { return w.offset_ptr(g.abi.default_block, w.entry_field(list_at, i)); };
  image(w, ",common_img");
  // The slot belongs to the image entry with the insert pointer and is taken before that image's
  // body is written. The light definition below points at the slot and must get the same image.
  const uint64_t slot = w.insert_slot();
  Rec img(w.rec("GfxImage"));
  img.set("texture", I);
  w.image(img, "px", Rec(w.rec("GfxImageLoadDefHead")), Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Rec def(w.rec("GfxLightDef"));
  // An offset into the insert block, not into the block where the image's data lies.
  def.set("name", I).set("lightImage", w.offset_ptr(g.abi.insert_block, slot));
  w.header(def);
  w.str("ld");
  w.end_asset();
  Rec pp(w.rec("PhysPreset"));
  pp.set("name", I);
  w.header(pp);
  w.str("pp");
  w.end_asset();
  Rec cw(w.rec("ComWorld"));
  cw.set("name", I).set("primaryLightCount", 1).set("primaryLights", I);
  w.header(cw);
  w.str("cw");
  Rec light(w.rec("ComPrimaryLight"));
  light.set("lightName", I);
  w.put(light.b, 4);
  w.str("sun");
  w.end_asset();
  w.mapents("me", bytes_of("{\n}\n"));
  w.rawfile("r.gsc", "main() {}");
  if constexpr (Game::IW4)
    tesk_test::iw::iw4_clip_map_asset(w, false);
  else
    tesk_test::iw::clip_map_asset<Game>(w);
  if constexpr (std::is_same_v<Game, iwz::Iw3>) iw3_world_asset(w, {1, {0, 2, 0}, {0, 4, 0}}, 3);
  if constexpr (Game::IW4) iw4_world_asset(w, {});
  if constexpr (Game::IS_T5) t5_world_asset(w, 20);
  if constexpr (Game::IW4) iw4_fxworld_asset(w, 5);
  if constexpr (std::is_same_v<Game, iwz::Iw3>) {
    // The IW3 game world is no more than a name pointer, so it is written by hand: the 4 bytes in
    // block 0, then the default block for the name. The name and the closing call below are shared
    // with the other games.
    w.push(0);
    Bytes name_ptr(4, 0);
    put_le(name_ptr, 0, I, 4);
    w.put(name_ptr, 4);
    w.push(g.abi.default_block);
  } else {
    Rec gw(w.rec(Game::IW4 ? "GameWorldMp" : "GameWorld"));
    gw.set("name", I);
    w.header(gw);
  }
  w.str("gw");
  w.end_asset();
  if constexpr (Game::IW4) {
    tesk_test::iw::iw4_model_surfs_asset(w);
    tesk_test::iw::iw4_model_asset(w, entry_ref(surfs_entry), 7);
    tesk_test::iw::iw4_techset_asset(w);
  } else {
    tesk_test::iw::model_asset<Game>(w);
    tesk_test::iw::techset_asset(w, std::is_same_v<Game, iwz::Iw3> ? 34 : 130, std::is_same_v<Game, iwz::Iw3> ? 100 : 108);
  }
  tesk_test::iw::material_assets(w, entry_ref(techset_entry), entry_ref(1));
  // Then one asset of every type the bake passes over, and a marker raw file last.
  const size_t walkers_at = w.z.size();
  tesk_test::iw::walker_assets<Game>(w);
  w.rawfile("marker", "end");
  const Bytes map = w.done();

  // The common zone is walked first and handed over, and its assets keep their indices at the
  // front of the shared table. That is why index 0 below is the common image and not something of
  // the map zone.
  Zone z = Zone::walk(map, Zone::walk(common, std::nullopt, false), false);
  EXPECT_EQ(z.stream.pos, map.size());
  EXPECT_TRUE(z.missing.empty());
  ASSERT_EQ(z.entries.size(), list.size());
  const uint32_t common_img = z.entries[0].second;
  const auto common_mat = z.find(static_cast<typename Game::AssetType>(t.material), "mat");
  ASSERT_TRUE(common_mat);
  EXPECT_EQ(*common_mat, 1u);  // the common zone's second asset
  EXPECT_EQ(std::get<iwz::Image>(z.assets.at(common_img)).name, "common_img");
  EXPECT_EQ(common_img, 0u);  // the common zone's asset
  const auto& px = std::get<iwz::Image>(z.assets.at(z.entries[1].second));
  ASSERT_TRUE(px.pixels);
  EXPECT_EQ(px.pixels->size(), 8u);
  EXPECT_EQ((*px.pixels)[7], 8);
  EXPECT_EQ(asset_name(z.assets.at(z.entries[2].second)), "ld");
  EXPECT_EQ(asset_name(z.assets.at(z.entries[3].second)), "pp");
  const auto& com = std::get<iwz::ComWorld>(z.assets.at(z.entries[4].second));
  ASSERT_EQ(com.lights.size(), 1u);
  EXPECT_EQ(com.lights[0].name, "sun");
  EXPECT_EQ(std::get<iwz::MapEnts>(z.assets.at(z.entries[5].second)).entity_text, "{\n}\n");
  // Compares only the 9 characters of the script. What text() may hold behind them is not part of
  // this check.
  EXPECT_EQ(std::get<iwz::RawFile>(z.assets.at(z.entries[6].second)).text().substr(0, 9), "main() {}");
  if constexpr (Game::IW4) {
    const auto& clip = std::get<iwz::Iw4ClipMap>(z.assets.at(z.entries[7].second));
    EXPECT_EQ(clip.brushes.size(), 2u);
    EXPECT_EQ(clip.sides.size(), 3u);
  } else {
    const auto& clip = std::get<iwz::ClipMap>(z.assets.at(z.entries[7].second));
    EXPECT_EQ(clip.brushes.size(), 2u);
    EXPECT_EQ(clip.sides.size(), 3u);
    EXPECT_EQ(clip.model_brushes(0), (std::vector<uint64_t>{0, 1}));
  }
  // The first entry after the clip map at 7. It advances once for the world and, in IW4, once more
  // for the effects world, so it ends on the game world in every branch.
  size_t next = 8;
  if constexpr (std::is_same_v<Game, iwz::Iw3>) {
    const W3& world = only<W3>(z, next++);
    EXPECT_EQ(world.surfaces.size(), 2u);
    EXPECT_EQ(world.light_grid.row_data_start.size(), 3u);
  } else if constexpr (Game::IW4) {
    const auto& world = only<tesk_bake::mw2::zone::world::GfxWorld>(z, next++);
    EXPECT_EQ(world.skies.size(), 2u);
    EXPECT_EQ(only<Fx4>(z, next++).glass_defs.size(), 2u);
  } else {
    const auto& world = only<tesk_bake::bo1::zone::world::GfxWorld>(z, next++);
    EXPECT_EQ(world.probes.size(), 2u);
  }
  EXPECT_EQ(asset_name(z.assets.at(z.entries[next].second)), "gw");
  if constexpr (!Game::IW4) {
    const auto& model = std::get<iwz::XModel>(z.assets.at(z.entries.at(next + 1).second));
    EXPECT_EQ(model.bone_names, (std::vector<std::string>{"root", "arm", ""}));
    EXPECT_EQ(model.lods.size(), 4u);  // seven claimed
    ASSERT_EQ(model.materials.size(), 2u);
    EXPECT_EQ(model.materials[1], common_mat);  // ",mat" resolved into the common zone
  } else {
    const uint32_t surfs = z.entries.at(surfs_entry).second;
    EXPECT_EQ(asset_name(z.assets.at(surfs)), "s0");
    const auto& model = std::get<iwz::XModel>(z.assets.at(z.entries.at(surfs_entry + 1).second));
    EXPECT_EQ(model.name, "m4");
    ASSERT_EQ(model.lods.size(), 4u);  // seven claimed
    ASSERT_EQ(model.surfs.size(), 4u);  // two copies of s0's two surfaces
    const auto far = z.find(tesk_bake::mw2::zone::AssetType::XModelSurfs, "far");
    ASSERT_TRUE(far);
    EXPECT_EQ(*far, 2u);  // the common zone's
    struct Lod {
      float dist;
      std::optional<uint32_t> asset;
      int first, count;
    };
    // The surfaces of the levels of detail are laid end to end in one list. The first two levels
    // use the same asset, so they start at 0 and 2 with 2 surfaces each. The common zone's asset
    // has no surfaces and the fourth level has no asset, so both start at 4 with a count of 0.
    const std::vector<Lod> want = {{10, surfs, 0, 2}, {20, surfs, 2, 2}, {30, *far, 4, 0}, {0, std::nullopt, 4, 0}};
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(model.lods[i].dist, want[i].dist);
      EXPECT_EQ(model.lods[i].surfs_asset, want[i].asset);
      EXPECT_EQ(model.lods[i].first_surf, want[i].first);
      EXPECT_EQ(model.lods[i].surf_count, want[i].count);
    }
    // Equal data pointers show that the second copy of the surfaces looks at the same vertex bytes
    // and that these were not read or copied again.
    EXPECT_EQ(model.surfs[2].verts.data(), model.surfs[0].verts.data());
    EXPECT_EQ(model.surfs[0].verts.size(), 32u);
    EXPECT_EQ(model.surfs[0].rigid.at(0).bone, 5);
    EXPECT_FALSE(model.surfs[2].skinned);
    EXPECT_TRUE(model.surfs[3].skinned);
    EXPECT_EQ(model.mins, (std::array<float, 3>{-1, -2, -3}));
    EXPECT_EQ(model.maxs, (std::array<float, 3>{3, 4, 5}));
    ASSERT_EQ(model.coll_surfs.size(), 1u);
    EXPECT_TRUE(model.coll_surfs[0].tris.empty());
  }

  const uint32_t ts_at = z.entries.at(techset_entry).second;
  const auto& ts = std::get<iwz::Techset>(z.assets.at(ts_at));
  EXPECT_EQ(ts.name, "ts");
  if constexpr (Game::IW4) {
    EXPECT_EQ(ts.header_byte, 4);
    EXPECT_EQ(ts.technique_count, 3u);  // slot 7 shares slot 0's technique
    EXPECT_TRUE(ts.techniques.empty());
    EXPECT_EQ(asset_name(z.assets.at(*z.find(tesk_bake::mw2::zone::AssetType::VertexDecl, "decl"))), "decl");
    EXPECT_EQ(z.find(tesk_bake::mw2::zone::AssetType::VertexShader, "vs"), 3u);  // the common zone's
  } else {
    EXPECT_EQ(ts.header_byte, 3);
    ASSERT_EQ(ts.techniques.size(), 3u);  // slot 1's offset pointer is not kept
    EXPECT_EQ(ts.techniques[0].slot, 0u);
    EXPECT_EQ(ts.techniques[0].name, "t0");
    ASSERT_EQ(ts.techniques[0].passes.size(), 2u);
    const iwz::Pass& p = ts.techniques[0].passes[0];
    ASSERT_TRUE(p.vertex_shader);
    EXPECT_EQ(p.vertex_shader->name, "vs");
    EXPECT_EQ(Bytes(p.vertex_shader->code.begin(), p.vertex_shader->code.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(p.pixel_shader);
    ASSERT_EQ(p.args.size(), 2u);
    EXPECT_EQ(p.args[0][0], 1);
    EXPECT_EQ(p.args[1][4], 0xAD);
    EXPECT_TRUE(ts.techniques[0].passes[1].args.empty());
    EXPECT_EQ(ts.techniques[1].slot, 3u);
    EXPECT_EQ(ts.techniques[1].name, "empty");
    EXPECT_TRUE(ts.techniques[1].passes.empty());
    // The last slot of the table: 34 slots in IW3 make it 33, and 130 in T5 make it 129. This
    // shows that the reader goes through the whole table.
    EXPECT_EQ(ts.techniques[2].slot, (std::is_same_v<Game, iwz::Iw3> ? 33u : 129u));
    EXPECT_EQ(ts.techniques[2].name, "");
  }

  using tesk_bake::iw::material::Material;
  const auto image_type = static_cast<typename Game::AssetType>(t.image);
  const auto t0 = z.find(image_type, "t0"), t3 = z.find(image_type, "t3");
  ASSERT_TRUE(t0 && t3);
  const Material& m1 = std::get<Material>(z.assets.at(z.entries.at(techset_entry + 1).second));
  const Material& m2 = std::get<Material>(z.assets.at(z.entries.at(techset_entry + 2).second));
  EXPECT_EQ(m1.name, "m1");
  EXPECT_EQ(m1.techset, ts_at);
  EXPECT_EQ(m1.techset_name, "ts");
  EXPECT_EQ(m1.game_flags, 0x40);
  EXPECT_EQ(m1.sort, 7);
  EXPECT_EQ(m1.surface_bits, 0x100000u);
  EXPECT_EQ(m1.aux1, 5);
  EXPECT_EQ(m1.aux2, 6);
  EXPECT_EQ(m1.lit_technique, Game::IW4 ? 9u : Game::IS_T5 ? 10u : 7u);
  EXPECT_EQ(m1.technique_states.size(), Game::IW4 ? 48u : Game::IS_T5 ? 130u : 34u);
  // The last state holds its own index, size - 1, so a table read with an offset or cut short
  // would show here.
  EXPECT_EQ(m1.technique_states.back(), m1.technique_states.size() - 1);
  struct Tex {
    uint32_t id;
    uint8_t usage;
    std::optional<uint32_t> image;
  };
  // The four textures get their image in different ways: t0 and t3 are found by name, the second
  // is the map zone's own image from entry 1, and the third has none. The second material reuses
  // the table through an alias and keeps id and usage, but no images.
  const std::vector<Tex> want = {{0x11, 2, t0}, {0x22, 11, z.entries[1].second}, {0x33, 11, std::nullopt}, {0x44, 11, t3}};
  ASSERT_EQ(m1.textures.size(), 4u);
  ASSERT_EQ(m2.textures.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m1.textures[i].id, want[i].id);
    EXPECT_EQ(m1.textures[i].usage, want[i].usage);
    EXPECT_EQ(m1.textures[i].image, want[i].image);
    EXPECT_EQ(m2.textures[i].id, want[i].id);  // the aliased table: entries without images
    EXPECT_EQ(m2.textures[i].usage, want[i].usage);
    EXPECT_EQ(m2.textures[i].image, std::nullopt);
  }
  EXPECT_EQ(m1.textures[0].aux, (std::array<uint8_t, 3>{1, 2, 3}));
  ASSERT_EQ(m1.constants.size(), 2u);
  EXPECT_EQ(m1.constants[0].name, "colorTint");
  EXPECT_EQ(m1.constants[0].value, (std::array<float, 4>{1, 2, 3, 4}));
  // The expected name begins with U+FFFD, the Unicode replacement character, in UTF-8. The literal
  // is split in two because a hex escape takes in any hex digits that follow, and the "b" and the
  // letters after it would otherwise be read as part of \xBD.
  EXPECT_EQ(m1.constants[1].name, "\xEF\xBF\xBD" "bcdefghijkl");
  EXPECT_EQ(m1.constants[1].value[3], 8);
  EXPECT_EQ(m1.states, (std::vector<std::array<uint32_t, 2>>{{0x1111, 0x2222}, {3, 4}}));
  EXPECT_EQ(m2.name, "m2");
  EXPECT_EQ(m2.techset, std::nullopt);
  EXPECT_TRUE(m2.constants.empty());
  EXPECT_TRUE(m2.states.empty());

  // Every walker asset is filed under its type and name, in stream order, and the read
  // reaches the marker.
  for (size_t i = 0; i < walkers.size(); ++i) {
    SCOPED_TRACE(walkers[i].name);
    // Relies on the walkers having been added to the list in one run from walkers_entry, in the
    // order in which they are compared here.
    const auto& [type, index] = z.entries.at(walkers_entry + i);
    EXPECT_EQ(static_cast<uint32_t>(type), walkers[i].type);
    const auto& named = std::get<typename Zone::Named>(z.assets.at(index));
    EXPECT_EQ(named.name, walkers[i].name);
    EXPECT_EQ(static_cast<uint32_t>(named.type), walkers[i].type);
  }
  EXPECT_EQ(std::get<iwz::RawFile>(z.assets.at(z.entries.back().second)).text().substr(0, 3), "end");
  using AT = typename Game::AssetType;
  // Bodies brought by references are filed where the stream meets them: a loaded sound
  // before its alias's curve, impact-table effects between the table's words, a
  // weapon's model, effect and tracer inside it, a vehicle's weapon inside it.
  auto index_of = [&](AT type, std::string_view name) {
    // The lookup is an expectation, so a name that isn't found is reported and the test goes on.
    // The fallback 0 only keeps the comparison possible and has no meaning of its own.
    auto i = z.find(type, name);
    EXPECT_TRUE(i) << name;
    return i.value_or(0);
  };
  if constexpr (!Game::IS_T5) {
    // A smaller index means that the asset was filed earlier. What a parent brings with it is
    // filed before the parent itself, so the sound is behind both its loaded sound and its curve.
    EXPECT_LT(index_of(AT::LoadedSound, "ls"), index_of(AT::SndCurve, "curve"));
    EXPECT_LT(index_of(AT::SndCurve, "curve"), index_of(AT::Sound, "snd"));
  }
  EXPECT_LT(index_of(AT::Fx, "ifx0"), index_of(AT::Fx, "ifx5"));
  EXPECT_LT(index_of(AT::Fx, "ifx5"), index_of(AT::ImpactFx, "imp"));
  EXPECT_LT(index_of(AT::XModel, "wm"), index_of(AT::Weapon, "gun"));
  if constexpr (Game::IW4)
    EXPECT_LT(index_of(AT::Menu, "m0"), index_of(AT::MenuFile, "ml"));
  else
    EXPECT_LT(index_of(AT::Menu, "m0"), index_of(AT::MenuList, "ml"));
  if constexpr (Game::IW4) {
    EXPECT_LT(index_of(AT::Tracer, "tr"), index_of(AT::Weapon, "gun"));
    EXPECT_LT(index_of(AT::Weapon, "vgun"), index_of(AT::Vehicle, "veh"));
  } else if constexpr (!Game::IS_T5) {
    EXPECT_LT(index_of(AT::Fx, "wfx"), index_of(AT::Weapon, "gun"));
  }

  // Cut anywhere before the walker assets, or at a spread of points inside them, the read fails.
  for (size_t cut = walkers_at; cut < map.size(); cut += 97) {
    const Bytes part(map.begin(), map.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(error_of([&] { Zone::walk(part, Zone::walk(common, std::nullopt, false), false); }), "no error")
        << cut;
  }
  for (size_t cut = 0; cut < walkers_at; ++cut) {
    const Bytes part(map.begin(), map.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(error_of([&] { Zone::walk(part, Zone::walk(common, std::nullopt, false), false); }), "no error")
        << cut;
  }
}

TEST(IwMapZone, ReadsEveryAssetOverACommonZone) {
  // The numbers are in the order of the members of Types. The eighth is the graphics world: 16, 21
  // and 17, the same types that the single-world zones above use.
  map_zone_over_common<iwz::Iw3>({6, 17, 12, 1, 15, 31, 10, 16, 0, 14, 3, 4, 5, 0, 0});
  map_zone_over_common<iwz::Iw4>({10, 22, 16, 0, 19, 36, 15, 21, 20, 18, 4, 5, 9, 3, 7});
  map_zone_over_common<iwz::T5>({8, 18, 13, 1, 16, 36, 11, 17, 0, 15, 5, 6, 7, 0, 0});
}

}  // namespace
