// The map reader: header refusals, record tables and their sizes, dropped optional
// tables, and random maps of an independent Python writer read back field for field.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/json.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/bsp/map_writer.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "support/pillow.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace json = tesk::json;
using tesk_test::in_child;
using tesk_test::message_of;
using tesk_test::Scratch;
using tesk_test::vbsp::Bytes;
using tesk_test::vbsp::MapWriter;

// Takes a 1036 byte header apart rule by rule: minimum size, then magic, then version. Each
// refused row breaks one rule, and message_of turns the thrown error into text, so the exact
// wording is part of what is checked.
TEST(SourceBspHeader, RefusalsComeBeforeAnyLump) {
  struct Case {
    size_t size;
    const char* magic;
    int32_t version;
    std::string error;
  };
  // 1036 bytes is 4 of magic, 4 of version, 64 lump entries of 16 bytes and 4 of revision, so 1035
  // is one byte short. The magic is reported as decimal bytes: "IBSP" gives 73, 66, 83, 80.
  // Version -1 is stored as 0xFFFFFFFF and must be reported as a signed number.
  const std::vector<Case> cases = {
      {1035, "VBSP", 20, "too short to be a VBSP file"},
      {0, "VBSP", 20, "too short to be a VBSP file"},
      {1036, "IBSP", 20, "not a VBSP file (magic [73, 66, 83, 80])"},
      {1036, "VBSP", 18, "VBSP version 18, only 19..=21 is supported"},
      {1036, "VBSP", 22, "VBSP version 22, only 19..=21 is supported"},
      {1036, "VBSP", -1, "VBSP version -1, only 19..=21 is supported"},
      {1036, "VBSP", 19, ""},
      {1036, "VBSP", 20, ""},
      {1036, "VBSP", 21, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.magic << " v" << c.version);
    Bytes file(c.size, 0);
    // The empty row has no room for the magic and version, so writing them would run outside the
    // buffer.
    if (c.size >= 8) {
      std::memcpy(file.data(), c.magic, 4);
      tesk_test::vbsp::set_u32(file, 4, uint32_t(c.version));
    }
    // The revision follows the lump directory: 8 + 64 × 16 = 1032. The 1035 byte row would not
    // hold all four of its bytes.
    if (c.size >= 1036) tesk_test::vbsp::set_u32(file, 1032, 99);
    if (!c.error.empty()) {
      EXPECT_EQ(message_of([&] { bsp::Bsp::parse(file); }), c.error);
      continue;
    }
    const bsp::Bsp m = bsp::Bsp::parse(file);
    EXPECT_EQ(m.version, c.version);
    EXPECT_EQ(m.map_revision, 99u);
    // The directory is all zeros here, so each entry has offset 0 and length 0, which must read as
    // an empty table and not as an error.
    EXPECT_TRUE(m.entities.empty() && m.planes.empty() && m.leaves.empty() && m.game_lumps.empty());
  }
  // A zero-length lump past the end still fails the range check.
  MapWriter w;
  // The pair is offset and length. No lump data is added, so the built file is the bare 1036 byte
  // header and offset 1037 lies beyond its end.
  w.entries[12] = {1037, 0};
  EXPECT_EQ(message_of([&] { bsp::Bsp::parse(w.build()); }), "lump 12: 1037+0 runs past the 1036 byte file");
}

// The text ends at the zero byte, so "xy" is lost. The 0xFF before it is not valid UTF-8 and comes
// back as the replacement character U+FFFD, which is the three bytes EF BF BD.
TEST(SourceBspTables, EntityTextStopsAtTheFirstZero) {
  MapWriter w;
  Bytes text = {'{', '}', 0xFF, 0, 'x', 'y'};
  w.lump(0, text);
  EXPECT_EQ(bsp::Bsp::parse(w.build()).entities, "{}\xEF\xBF\xBD");
}

// Builds `count` leaf records of `size` bytes. Contents runs from 1 upwards, so a reader that
// steps by the wrong record size finds a wrong value in the last leaf. Bytes 6 and 7 form the
// little-endian word 0xFE05: its low nine bits are area 5, and 0xFE05 >> 9 is 0x7F. `size` must be
// at least 8.
Bytes leaf_bytes(size_t count, size_t size) {
  Bytes b;
  for (size_t i = 0; i < count; ++i) {
    Bytes rec(size, 0);
    tesk_test::vbsp::set_u32(rec, 0, uint32_t(i + 1));      // contents
    rec[6] = 0x05;                                          // area 5 ...
    rec[7] = 0xFE;                                          // ... flags 0x7F
    // The cube starts at byte 30 with four bytes per colour, so the last byte of colour 5 is at 30
    // + 5 × 4 + 3 = 53. Red differs from leaf to leaf, which shows that each leaf gets its own
    // cube.
    if (size == 56) rec[30] = uint8_t(10 + i), rec[53] = 0xFF;  // cube colour 0 red, colour 5 exponent -1
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

// Two leaf layouts exist, 32 bytes without an ambient cube and 56 bytes with one. The versions
// choose which size is tried first, and the other is used when the lump length does not divide by
// it.
TEST(SourceBspTables, LeafSizeFollowsVersionThenLength) {
  struct Case {
    int32_t version, lump_version;
    size_t stored_count, stored_size;
    size_t leaves;  // 0: fails
    bool cubes;
    std::string error;
  };
  // 224 bytes is the ambiguous length: 4 × 56 or 7 × 32. Version 19 with lump version 0 must read
  // four leaves with cubes, while version 21 must read seven without. When neither size divides
  // the length, the error names the size tried second: 56 for version 20, 32 for version 19.
  const std::vector<Case> cases = {
      {19, 1, 4, 32, 4, false, ""},
      {19, 0, 4, 56, 4, true, ""},
      {19, -1, 2, 56, 2, true, ""},
      {20, 0, 5, 56, 5, true, ""},   // 280 is no multiple of 32
      {19, 0, 3, 32, 3, false, ""},  // 96 is no multiple of 56
      {21, 0, 7, 32, 7, false, ""},  // 224 is both: 32 comes first
      {20, 0, 1, 50, 0, false, "lump 10: 50 bytes is not a multiple of 56"},
      {19, 0, 1, 40, 0, false, "lump 10: 40 bytes is not a multiple of 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " lump v" << c.lump_version << " " << c.stored_count
                                    << "x" << c.stored_size);
    MapWriter w;
    w.version = c.version;
    // The failing rows match neither layout, so they are stored as plain zeros of the wanted
    // length and only that length matters.
    const size_t rec = c.stored_size == 56 || c.stored_size == 32 ? c.stored_size : 0;
    w.lump(10, rec ? leaf_bytes(c.stored_count, rec) : Bytes(c.stored_size * c.stored_count, 0), c.lump_version);
    if (!c.error.empty()) {
      EXPECT_EQ(message_of([&] { bsp::Bsp::parse(w.build()); }), c.error);
      continue;
    }
    const bsp::Bsp m = bsp::Bsp::parse(w.build());
    ASSERT_EQ(m.leaves.size(), c.leaves);
    // Contents counts from 1, so the last leaf holds the leaf count.
    EXPECT_EQ(m.leaves.back().contents, int32_t(c.leaves));
    EXPECT_EQ(m.leaves[0].area, 5);
    EXPECT_EQ(m.leaves[0].flags, 0x7F);
    EXPECT_EQ(m.leaves[0].ambient.has_value(), c.cubes);
    if (c.cubes) {
      // Leaf 1 was written with red 10 + 1 = 11. The exponent byte must come back raw as 0xFF, not
      // as a signed -1.
      EXPECT_EQ((*m.leaves[1].ambient)[0][0], 11);
      EXPECT_EQ((*m.leaves[1].ambient)[5][3], 0xFF);
    }
  }
}

// Separates two policies: a table the map cannot do without stops the parse with an error that
// names the lump, while a damaged optional table is left empty and the rest of the map is still
// read.
TEST(SourceBspTables, RecordSizesAreCheckedAndOptionalTablesDropped) {
  struct Case {
    int lump;
    size_t bytes;
    std::string error;
  };
  // Lengths close to a whole record catch a wrong record size: 31 and 33 lie on either side of 32.
  // The optional rows are one byte over a single record: 353 is 352 + 1, 17 is 16 + 1 and 29 is 28
  // + 1. A worldlight may have either of two sizes, so its message gives both.
  const std::vector<Case> cases = {
      {1, 30, "lump 1: 30 bytes is not a multiple of 20"},
      {2, 33, "lump 2: 33 bytes is not a multiple of 32"},
      {3, 13, "lump 3: 13 bytes is not a multiple of 12"},
      {5, 31, "lump 5: 31 bytes is not a multiple of 32"},
      {16, 3, "lump 16: 3 bytes is not a multiple of 2"},
      {6, 71, "lump 6: 71 bytes is not a multiple of 72"},
      {7, 57, "lump 7: 57 bytes is not a multiple of 56"},
      {58, 55, "lump 58: 55 bytes is not a multiple of 56"},
      {12, 6, "lump 12: 6 bytes is not a multiple of 4"},
      {14, 47, "lump 14: 47 bytes is not a multiple of 48"},
      {18, 13, "lump 18: 13 bytes is not a multiple of 12"},
      {19, 9, "lump 19: 9 bytes is not a multiple of 8"},
      {26, 175, "lump 26: 175 bytes is not a multiple of 176"},
      {33, 21, "lump 33: 21 bytes is not a multiple of 20"},
      {48, 1, "lump 48: 1 bytes is not a multiple of 2"},
      {44, 5, "lump 44: 5 bytes is not a multiple of 4"},
      {15, 90, "lump 15: 90 bytes fits neither the 88 byte (v19/20) nor the 100 byte (v21) worldlight"},
      {45, 353, ""},  // overlays: dropped
      {42, 17, ""},   // cube-map samples: dropped
      {56, 29, ""},   // ambient: no samples
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lump);
    MapWriter w;
    w.lump(c.lump, Bytes(c.bytes, 1));
    // Two good vertices of 12 bytes each, used below to show that dropping an optional table
    // leaves the others readable.
    w.lump(3, Bytes(24, 0));
    if (!c.error.empty()) {
      if (c.lump != 3) EXPECT_EQ(message_of([&] { bsp::Bsp::parse(w.build()); }), c.error);
      continue;
    }
    const bsp::Bsp m = bsp::Bsp::parse(w.build());
    EXPECT_TRUE(m.overlays.empty() && m.cubemaps.empty() && m.leaf_ambient.empty());
    EXPECT_EQ(m.vertices.size(), 2u);
  }
  // An overlay lump past the file, and a broken LZMA cube-map lump, are dropped as well.
  MapWriter far;
  // The length is exactly one overlay, so the offset is the sole reason to drop it. The same kind
  // of range error in lump 12 stops the parse in the header test.
  far.entries[45] = {4000, 352};
  far.lump(42, {'L', 'Z', 'M', 'A', 1, 2, 3});
  EXPECT_TRUE(bsp::Bsp::parse(far.build()).overlays.empty());
}

// The parsed map must not point into the buffer it was read from, whether a lump was stored
// plainly or had to be unpacked.
TEST(SourceBspTables, PakfileAndCompressedLumpsAreOwned) {
  const Bytes zip = tesk_test::zip::build({tesk_test::zip::stored("materials/a.vmt", "LightmappedGeneric {}")});
  MapWriter w;
  w.lump(40, zip, 0, true);
  Bytes verts;
  for (int i = 0; i < 9; ++i) tesk_test::vbsp::put_f32(verts, float(i) * 0.5f);
  w.lump(3, verts, 0, true);
  Bytes file = w.build();
  const bsp::Bsp m = bsp::Bsp::parse(file);
  // Wiping the input after the parse exposes a view into it: the comparisons below would then see
  // zeros.
  std::fill(file.begin(), file.end(), 0);
  EXPECT_EQ(m.pakfile, zip);
  ASSERT_EQ(m.vertices.size(), 3u);
  // Float number 8 of the nine, 8 × 0.5, is the z of the third vertex.
  EXPECT_EQ(m.vertices[2][2], 4.0f);
}

// ---- the Python writer's maps ----------------------------------------------------

json::Value num(int64_t v) { return json::Value::integer(v); }
// Floats are compared by bit pattern, so a NaN equals itself, 0.0 differs from -0.0 and no
// rounding through text can hide a difference. For example, 1.0f becomes 1065353216.
json::Value bits(float f) { return num(std::bit_cast<uint32_t>(f)); }
// Two lower-case digits per byte, high half first: 0x5A gives "5a". The expected JSON has to use
// the same form.
json::Value hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
  return json::Value::string(s);
}
// Collects one record as a flat list of JSON values in the order of the calls. Each method returns
// the row so that calls can be chained, and that order has to match the order of the values in the
// expected JSON.
struct Row {
  std::vector<json::Value> v;
  Row& operator<<(json::Value x) {
    v.push_back(std::move(x));
    return *this;
  }
  template <size_t N>
  Row& floats(const std::array<float, N>& a) {
    for (float f : a) v.push_back(bits(f));
    return *this;
  }
  // Widening to 64 bits keeps the value of signed and unsigned fields alike, and makes byte fields
  // numbers instead of characters.
  template <typename T, size_t N>
  Row& ints(const std::array<T, N>& a) {
    for (T x : a) v.push_back(num(int64_t(x)));
    return *this;
  }
  Row& cube(const bsp::Cube& c) {
    for (const auto& col : c) ints(col);
    return *this;
  }
};
// Turns a table into an array of arrays, one per record. `f` receives an empty row and the record,
// and fills the row.
template <typename T, typename F>
json::Value rows(const std::vector<T>& list, F f) {
  std::vector<json::Value> out;
  for (const T& x : list) {
    Row r;
    f(r, x);
    out.push_back(json::Value::array(std::move(r.v)));
  }
  return json::Value::array(std::move(out));
}

// Flattens the whole parsed map into named members for comparison with the expected JSON. Members
// are looked up by key, so their order is free, but the order of values inside a record is not. A
// table added here needs a member of the same name in the expected file, because the test also
// compares the member counts.
std::vector<json::Member> dump(const bsp::Bsp& m) {
  auto face = [](Row& r, const bsp::Face& f) {
    r << num(f.plane) << num(f.side) << num(f.on_node) << num(f.first_edge) << num(f.edge_count) << num(f.texinfo)
      << num(f.dispinfo) << num(f.fog_volume);
    r.ints(f.styles) << num(f.light_offset) << bits(f.area);
    r.ints(f.lightmap_mins).ints(f.lightmap_size) << num(f.original_face) << num(f.prim_count) << num(f.first_prim)
                                                  << num(f.smoothing_groups);
  };
  auto light = [](Row& r, const bsp::WorldLight& l) {
    r.floats(l.origin).floats(l.intensity).floats(l.normal).floats(l.extra) << num(l.emit_type) << num(l.style)
        << bits(l.inner_cone) << bits(l.outer_cone) << bits(l.radius) << bits(l.constant_attn)
        << bits(l.linear_attn) << bits(l.quadratic_attn);
  };
  auto index = [](Row& r, const bsp::LeafAmbientIndex& i) { r << num(i.count) << num(i.first); };
  auto sample = [](Row& r, const bsp::LeafAmbientLighting& s) { r.cube(s.cube).ints(s.pos); };
  // Serves the tables whose records are single integers; each record still becomes a row, with one
  // value.
  auto one = [](Row& r, auto v) { r << num(int64_t(v)); };
  return {
      {"entities", json::Value::string(m.entities)},
      {"planes", rows(m.planes, [](Row& r, const bsp::Plane& p) { r.floats(p.normal) << bits(p.dist) << num(p.type); })},
      {"texdata", rows(m.texdata, [](Row& r, const bsp::TexData& t) {
         r.floats(t.reflectivity) << num(t.name_index) << num(t.width) << num(t.height) << num(t.view_width)
                                  << num(t.view_height);
       })},
      {"vertices", rows(m.vertices, [](Row& r, const tesk_bake::source::Vec3& v) { r.floats(v); })},
      {"nodes", rows(m.nodes, [](Row& r, const bsp::Node& n) {
         r << num(n.plane);
         r.ints(n.children).ints(n.mins).ints(n.maxs) << num(n.first_face) << num(n.face_count) << num(n.area);
       })},
      {"leaves", rows(m.leaves, [](Row& r, const bsp::Leaf& l) {
         r << num(l.contents) << num(l.cluster) << num(l.area) << num(l.flags);
         r.ints(l.mins).ints(l.maxs) << num(l.first_leaf_face) << num(l.leaf_face_count) << num(l.first_leaf_brush)
                                     << num(l.leaf_brush_count) << num(l.water_data);
         // The cube gets an array of its own, empty when the leaf has none, so a missing cube
         // cannot be mistaken for a cube of zeros.
         Row c;
         if (l.ambient) c.cube(*l.ambient);
         r << json::Value::array(std::move(c.v));
       })},
      {"leaf_faces", rows(m.leaf_faces, one)},
      {"leaf_brushes", rows(m.leaf_brushes, one)},
      {"texinfo", rows(m.texinfo, [](Row& r, const bsp::TexInfo& t) {
         for (const auto& v : t.texture_vecs) r.floats(v);
         for (const auto& v : t.lightmap_vecs) r.floats(v);
         r << num(t.flags) << num(t.texdata);
       })},
      {"faces", rows(m.faces, face)},
      {"hdr_faces", rows(m.hdr_faces, face)},
      {"lighting", hex(m.lighting)},
      {"hdr_lighting", hex(m.hdr_lighting)},
      {"pakfile", hex(m.pakfile)},
      {"texdata_string_data", hex(m.texdata_string_data)},
      {"edges", rows(m.edges, [](Row& r, const std::array<uint16_t, 2>& e) { r.ints(e); })},
      {"surfedges", rows(m.surfedges, one)},
      {"models", rows(m.models, [](Row& r, const bsp::Model& o) {
         r.floats(o.mins).floats(o.maxs).floats(o.origin) << num(o.head_node) << num(o.first_face)
                                                         << num(o.face_count);
       })},
      {"worldlights", rows(m.worldlights, light)},
      {"hdr_worldlights", rows(m.hdr_worldlights, light)},
      {"brushes", rows(m.brushes, [](Row& r, const bsp::Brush& b) {
         r << num(b.first_side) << num(b.side_count) << num(b.contents);
       })},
      {"brush_sides", rows(m.brush_sides, [](Row& r, const bsp::BrushSide& s) {
         r << num(s.plane) << num(s.texinfo) << num(s.dispinfo) << num(s.bevel) << num(s.thin);
       })},
      {"dispinfos", rows(m.dispinfos, [](Row& r, const bsp::DispInfo& d) {
         r.floats(d.start_position) << num(d.disp_vert_start) << num(d.disp_tri_start) << num(d.power)
                                    << num(d.min_tess) << bits(d.smoothing_angle) << num(d.contents)
                                    << num(d.map_face) << num(d.lightmap_alpha_start)
                                    << num(d.lightmap_sample_position_start);
         r.ints(d.allowed_verts);
       })},
      {"disp_verts", rows(m.disp_verts, [](Row& r, const bsp::DispVert& v) {
         r.floats(v.vec) << bits(v.dist) << bits(v.alpha);
       })},
      {"disp_tris", rows(m.disp_tris, one)},
      {"texdata_string_table", rows(m.texdata_string_table, one)},
      {"overlays", rows(m.overlays, [](Row& r, const bsp::Overlay& o) {
         r << num(o.id) << num(o.texinfo) << num(o.face_count);
         r.ints(o.faces).floats(o.u).floats(o.v);
         for (const auto& p : o.uv_points) r.floats(p);
         r.floats(o.origin).floats(o.basis_normal);
       })},
      {"leaf_ambient_index", rows(m.leaf_ambient_index, index)},
      {"leaf_ambient", rows(m.leaf_ambient, sample)},
      {"hdr_leaf_ambient_index", rows(m.hdr_leaf_ambient_index, index)},
      {"hdr_leaf_ambient", rows(m.hdr_leaf_ambient, sample)},
      {"cubemaps", rows(m.cubemaps, [](Row& r, const bsp::CubemapSample& c) { r.ints(c.origin) << num(c.size); })},
      {"game_lumps", rows(m.game_lumps, [](Row& r, const bsp::GameLump& g) {
         r << num(g.id) << num(g.flags) << num(g.version) << hex(g.data);
       })},
      {"version", num(m.version)},
      {"revision", num(m.map_revision)},
  };
}

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty buffer and no error here.
Bytes slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Checks the reader against files from a separate writer, so a layout mistake shared by the C++
// reader and the C++ writer would still show up. Each map comes with a JSON file of the values it
// should give.
TEST(SourceBspPython, RandomMapsReadBackRecordForRecord) {
  Scratch t;
  constexpr int MAPS = 30;
  ASSERT_EQ(tesk_bake::testing::run_python({tesk_bake::testing::PYTHON, TESK_BSP_WRITER_PY, t.path("maps"), "66",
                                            std::to_string(MAPS)}),
            0);
  // Counts what the random maps really contained, so that the test cannot pass on nearly empty
  // input.
  size_t compressed = 0, tables = 0;
  for (int i = 0; i < MAPS; ++i) {
    SCOPED_TRACE("map " + std::to_string(i));
    const Bytes file = slurp(t.path("maps/map_" + std::to_string(i) + ".bsp"));
    const json::Value want = json::parse(slurp(t.path("maps/map_" + std::to_string(i) + ".json")));
    for (int n = 0; n < 64; ++n) compressed += bsp::lump_data(file, n).lump.decoded();
    const bsp::Bsp m = bsp::Bsp::parse(file);
    const std::vector<json::Member> got = dump(m);
    // Equal counts, together with finding each key below, mean that the JSON has no table that
    // dump leaves out.
    ASSERT_EQ(got.size(), want.members.size());
    for (const json::Member& g : got) {
      SCOPED_TRACE(g.key);
      const json::Value* w = want.find(g.key);
      ASSERT_NE(w, nullptr);
      // Texts, hex strings and plain numbers are compared whole; tables go on to be compared
      // record by record, so that a failure names the record.
      if (g.value.kind != json::Kind::Array) {
        EXPECT_TRUE(g.value == *w);
        continue;
      }
      // This has to stop the test on a mismatch, since the loop below indexes both lists by the
      // same number.
      ASSERT_EQ(g.value.items.size(), w->items.size());
      for (size_t k = 0; k < w->items.size(); ++k) EXPECT_TRUE(g.value.items[k] == w->items[k]) << "record " << k;
      tables += !w->items.empty();
    }
  }
  // On average there must be more than one decoded lump and more than fifteen filled tables per
  // map: over 30 and over 450 for the 30 maps.
  EXPECT_GT(compressed, size_t(MAPS));
  EXPECT_GT(tables, size_t(MAPS) * 15);
}

}  // namespace
