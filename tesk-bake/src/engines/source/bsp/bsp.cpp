/*
 * Turns the bytes of a VBSP map into the typed tables of a `Bsp`. `parse` checks size, magic and
 * version first, then reads lump after lump; fixed-size records go through `records`, which hands
 * each one to a small reader that pulls its fields off a `RecordCursor` in file order. One decode
 * budget is shared by these reads, so their order decides which compressed lump meets the cap. A
 * malformed lump fails the whole parse, except that overlays, cube maps and the leaf ambient
 * tables come back empty instead.
 */
#include "engines/source/bsp/bsp.h"

#include <cstring>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::source::bsp {

namespace {

// 8 bytes of magic and version, 64 directory entries of 16 bytes, then the 4-byte map revision at
// 1032.
constexpr size_t HEADER_BYTES = 1036;

// An unchecked cursor over one record of its exact size (see `records`).
struct RecordCursor {
  const uint8_t* p;
  size_t pos = 0;
  // Copies the bytes out through `field`, so a record may start at any address. Nothing checks
  // `pos` against the record's end: the reads of one reader must add up to no more than the size
  // given to `records`.
  template <typename T>
  T get() {
    T v = field<T>(p, pos);
    pos += sizeof(T);
    return v;
  }
  uint8_t u8() { return get<uint8_t>(); }
  uint16_t u16() { return get<uint16_t>(); }
  int32_t i32() { return get<int32_t>(); }
  float f32() { return get<float>(); }
  Vec3 vec3() { return get<Vec3>(); }
  std::array<float, 4> vec4() { return get<std::array<float, 4>>(); }
  std::array<int16_t, 3> i16x3() { return get<std::array<int16_t, 3>>(); }
  std::array<int32_t, 2> ivec2() { return get<std::array<int32_t, 2>>(); }
  std::array<uint8_t, 4> bytes4() { return get<std::array<uint8_t, 4>>(); }
};

// Adapts a reader that takes a cursor to the pointer form `records` calls. Each record gets a new
// cursor at 0, so a reader that leaves trailing bytes unread, as the node reader does with 2 of
// 32, does not shift the next record.
template <typename F>
auto from_record(F f) {
  return [f](const uint8_t* p) {
    RecordCursor r{p};
    return f(r);
  };
}

Face read_face(RecordCursor& r) {
  Face f;
  f.plane = r.u16();
  f.side = r.u8();
  f.on_node = r.u8();
  f.first_edge = r.i32();
  f.edge_count = int16_t(r.u16());
  f.texinfo = int16_t(r.u16());
  // Stored as signed 16 bits: 0xFFFF becomes -1, the negative value that marks a plain face.
  f.dispinfo = int16_t(r.u16());
  f.fog_volume = int16_t(r.u16());
  f.styles = r.bytes4();
  f.light_offset = r.i32();
  f.area = r.f32();
  f.lightmap_mins = r.ivec2();
  f.lightmap_size = r.ivec2();
  f.original_face = r.i32();
  f.prim_count = r.u16();
  f.first_prim = r.u16();
  f.smoothing_groups = uint32_t(r.i32());
  return f;
}

Cube read_cube(RecordCursor& r) {
  Cube c;
  for (auto& colour : c) colour = r.bytes4();
  return c;
}

Leaf read_leaf(RecordCursor& r, bool with_cube) {
  Leaf l;
  l.contents = r.i32();
  l.cluster = r.u16();
  // Two fields share these 16 bits: 0x0405 gives area 5 (low nine bits) and flags 2 (the seven
  // above).
  const uint16_t area_flags = r.u16();
  l.area = area_flags & 0x1FF;
  l.flags = area_flags >> 9;
  l.mins = r.i16x3();
  l.maxs = r.i16x3();
  l.first_leaf_face = r.u16();
  l.leaf_face_count = r.u16();
  l.first_leaf_brush = r.u16();
  l.leaf_brush_count = r.u16();
  l.water_data = r.u16();
  if (with_cube) l.ambient = read_cube(r);
  return l;
}

// Picks the leaf size, as leaves come in 32 bytes, or in 56 with an ambient cube inside. The
// versions give a first guess and the lump's length may overrule it.
std::vector<Leaf> read_leaves(std::span<const uint8_t> bytes, int32_t version, DecodeBudget* budget) {
  const LumpData d = lump_data(bytes, 10, budget);
  size_t size = version == 19 && d.version <= 0 ? 56 : 32;
  const size_t len = d.bytes().size();
  // Swaps 56 and 32 when the guess does not divide the length: 56 bytes in a version 20 map are no
  // multiple of 32, so they are read as one 56-byte leaf. A length that fits both, such as 224,
  // keeps the guess. If neither fits, the error names the second size.
  if (len != 0 && len % size != 0) size = 88 - size;
  if (len % size != 0) tesk::fail("lump 10: {} bytes is not a multiple of {}", len, size);
  std::vector<Leaf> out;
  out.reserve(len / size);
  for (size_t i = 0; i < len / size; ++i) {
    RecordCursor r{d.bytes().data() + i * size};
    out.push_back(read_leaf(r, size == 56));
  }
  return out;
}

}  // namespace

Bsp Bsp::parse(std::span<const uint8_t> bytes, uint64_t decode_cap) {
  // Must come first: the magic, version and revision reads here and the directory reads in
  // `lump_data` do no bounds check of their own.
  if (bytes.size() < HEADER_BYTES) tesk::fail("too short to be a VBSP file");
  if (std::memcmp(bytes.data(), "VBSP", 4) != 0)
    tesk::fail("not a VBSP file (magic [{}, {}, {}, {}])", bytes[0], bytes[1], bytes[2], bytes[3]);
  Bsp m;
  std::memcpy(&m.version, bytes.data() + 4, 4);
  if (m.version < 19 || m.version > 21) tesk::fail("VBSP version {}, only {}..={} is supported", m.version, 19, 21);
  std::memcpy(&m.map_revision, bytes.data() + 1032, 4);
  // Lives on this stack frame and starts with nothing used; each lump read below gets the same
  // pointer, so the cap holds for their sum and not for each lump.
  DecodeBudget budget{decode_cap, 0};
  DecodeBudget* const b = &budget;

  {
    const LumpData d = lump_data(bytes, 0, b);
    const auto t = d.bytes();
    // The text ends at the first zero byte, or at the lump's end when there is none.
    size_t n = 0;
    while (n < t.size() && t[n] != 0) ++n;
    m.entities = tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(t.data()), n));
  }
  m.planes = records<Plane>(bytes, 1, 20, from_record([](RecordCursor& r) {
    Plane p;
    p.normal = r.vec3();
    p.dist = r.f32();
    p.type = r.i32();
    return p;
  }), b);
  m.texdata = records<TexData>(bytes, 2, 32, from_record([](RecordCursor& r) {
    TexData t;
    t.reflectivity = r.vec3();
    t.name_index = r.i32();
    t.width = r.i32();
    t.height = r.i32();
    t.view_width = r.i32();
    t.view_height = r.i32();
    return t;
  }), b);
  m.vertices = records<Vec3>(bytes, 3, 12, from_record([](RecordCursor& r) { return r.vec3(); }), b);
  m.leaves = read_leaves(bytes, m.version, b);
  m.nodes = records<Node>(bytes, 5, 32, from_record([](RecordCursor& r) {
    Node n;
    n.plane = r.i32();
    n.children = r.ivec2();
    n.mins = r.i16x3();
    n.maxs = r.i16x3();
    n.first_face = r.u16();
    n.face_count = r.u16();
    n.area = r.u16();
    return n;
  }), b);
  auto u16s = from_record([](RecordCursor& r) { return r.u16(); });
  auto i32s = from_record([](RecordCursor& r) { return r.i32(); });
  m.leaf_faces = records<uint16_t>(bytes, 16, 2, u16s, b);
  m.leaf_brushes = records<uint16_t>(bytes, 17, 2, u16s, b);
  m.texinfo = records<TexInfo>(bytes, 6, 72, from_record([](RecordCursor& r) {
    TexInfo t;
    // The elements of a braced list are evaluated left to right, so the s vector is read before
    // the t vector, as the file has them.
    t.texture_vecs = {r.vec4(), r.vec4()};
    t.lightmap_vecs = {r.vec4(), r.vec4()};
    t.flags = r.i32();
    t.texdata = r.i32();
    return t;
  }), b);
  m.faces = records<Face>(bytes, 7, 56, from_record(read_face), b);
  m.hdr_faces = records<Face>(bytes, 58, 56, from_record(read_face), b);
  m.lighting = raw_lump(bytes, 8, b);
  m.hdr_lighting = raw_lump(bytes, 53, b);
  m.edges = records<std::array<uint16_t, 2>>(bytes, 12, 4, from_record([](RecordCursor& r) {
    const uint16_t a = r.u16();
    return std::array<uint16_t, 2>{a, r.u16()};
  }), b);
  m.surfedges = records<int32_t>(bytes, 13, 4, i32s, b);
  m.models = records<Model>(bytes, 14, 48, from_record([](RecordCursor& r) {
    Model o;
    o.mins = r.vec3();
    o.maxs = r.vec3();
    o.origin = r.vec3();
    o.head_node = r.i32();
    o.first_face = r.i32();
    o.face_count = r.i32();
    return o;
  }), b);
  m.worldlights = read_worldlights(bytes, 15, m.version, b);
  m.hdr_worldlights = read_worldlights(bytes, 54, m.version, b);
  m.brushes = records<Brush>(bytes, 18, 12, from_record([](RecordCursor& r) {
    Brush o;
    o.first_side = r.i32();
    o.side_count = r.i32();
    o.contents = r.i32();
    return o;
  }), b);
  m.brush_sides = records<BrushSide>(bytes, 19, 8, from_record([](RecordCursor& r) {
    BrushSide s;
    s.plane = r.u16();
    s.texinfo = int16_t(r.u16());
    s.dispinfo = int16_t(r.u16());
    s.bevel = r.u8();
    s.thin = r.u8();
    return s;
  }), b);
  m.dispinfos = records<DispInfo>(bytes, 26, 176, from_record([](RecordCursor& r) {
    DispInfo d;
    d.start_position = r.vec3();
    d.disp_vert_start = r.i32();
    d.disp_tri_start = r.i32();
    d.power = r.i32();
    d.min_tess = r.i32();
    d.smoothing_angle = r.f32();
    d.contents = r.i32();
    d.map_face = r.u16();
    d.lightmap_alpha_start = r.i32();
    d.lightmap_sample_position_start = r.i32();
    // An absolute jump: the ten 4-byte words take bytes 136 to 175 and so end exactly at the
    // record size of 176.
    r.pos = 136;
    for (uint32_t& v : d.allowed_verts) v = uint32_t(r.i32());
    return d;
  }), b);
  m.disp_verts = records<DispVert>(bytes, 33, 20, from_record([](RecordCursor& r) {
    DispVert v;
    v.vec = r.vec3();
    v.dist = r.f32();
    v.alpha = r.f32();
    return v;
  }), b);
  m.disp_tris = records<uint16_t>(bytes, 48, 2, u16s, b);
  m.game_lumps = read_game_lumps(bytes, b);
  m.pakfile = raw_lump(bytes, 40, b);
  m.texdata_string_data = raw_lump(bytes, 43, b);
  m.texdata_string_table = records<int32_t>(bytes, 44, 4, i32s, b);

  // Overlays are optional to the bake: a bad length, a failed decode or a spent budget costs the
  // map its overlays only. Size already charged to the budget stays charged.
  try {
    m.overlays = records<Overlay>(bytes, 45, 352, from_record([](RecordCursor& r) {
      Overlay o;
      o.id = r.i32();
      o.texinfo = int16_t(r.u16());
      o.face_count = r.u16();
      for (int32_t& f : o.faces) f = r.i32();
      for (float& x : o.u) x = r.f32();
      for (float& x : o.v) x = r.f32();
      for (Vec3& p : o.uv_points) p = r.vec3();
      o.origin = r.vec3();
      o.basis_normal = r.vec3();
      return o;
    }), b);
  } catch (const tesk::Error&) {
    m.overlays.clear();
  }
  // These four readers catch their own errors and return an empty list, so they need no try block
  // here.
  m.leaf_ambient_index = read_leaf_ambient_index(bytes, 52, b);
  m.leaf_ambient = read_leaf_ambient(bytes, 56, b);
  m.hdr_leaf_ambient_index = read_leaf_ambient_index(bytes, 51, b);
  m.hdr_leaf_ambient = read_leaf_ambient(bytes, 55, b);
  // Handled like the overlays: a bad lump leaves the map without cube-map samples and the parse
  // goes on.
  try {
    m.cubemaps = records<CubemapSample>(bytes, 42, 16, from_record([](RecordCursor& r) {
      CubemapSample c;
      for (int32_t& x : c.origin) x = r.i32();
      c.size = r.i32();
      return c;
    }), b);
  } catch (const tesk::Error&) {
    m.cubemaps.clear();
  }
  return m;
}

}  // namespace tesk_bake::source::bsp
