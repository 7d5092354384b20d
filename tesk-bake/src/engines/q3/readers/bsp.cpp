/*
 * Decodes a Quake 3 map from a byte buffer into vectors of plain records. Parsing checks the magic
 * and version, then finds each lump through the directory and reads it with a bounds-checked
 * cursor. The cross-references are checked last, once all the lumps they point into are loaded.
 * Errors leave as exceptions, except that a bad light grid is dropped. Separate helpers work out a
 * brush's box from its planes and put flag values into words.
 */
#include "engines/q3/readers/bsp.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::q3::bsp {

namespace {

// The 8 bytes of magic and version plus 17 directory entries of 8 bytes make the 144 bytes of
// HEADER_SIZE.
constexpr int LUMPS = 17;

int32_t le_i32(const uint8_t* p) {
  int32_t v;
  // Copied rather than cast, because a lump may start at any offset and p need not be aligned.
  std::memcpy(&v, p, 4);
  return v;
}

// Every record of a lump, read one after another with `read`.
template <typename T, typename F>
std::vector<T> records(std::span<const uint8_t> file, int index, size_t size, F read) {
  // One cursor serves all the records, so `read` must consume exactly `size` bytes. Taking fewer
  // would shift every later record without an error; taking more would run out before the last
  // one.
  auto [r, n] = lump(file, index, size);
  std::vector<T> out;
  // The count comes from a length already checked against the file, so a forged length can't ask
  // for more records than the file has bytes.
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(read(r));
  return out;
}

// first + count within total, all signed 32-bit, the sum formed without overflow.
bool range_ok(int32_t first, int32_t count, size_t total) {
  // 2147483647 + 1 would overflow 32 bits but compares correctly in 64. An empty range may start
  // at the very end: first 10, count 0 of 10 passes.
  return first >= 0 && count >= 0 && int64_t{first} + int64_t{count} <= static_cast<int64_t>(total);
}

bool index_ok(int32_t i, size_t total) { return i >= 0 && static_cast<size_t>(i) < total; }

// One flag bit and its name; the order of a table is the order of the words in the output.
struct Word {
  std::string_view name;
  uint32_t bit;
};

constexpr Word CONTENT_WORDS[] = {
    {"solid", 0x1},           {"lava", 0x8},           {"slime", 0x10},          {"water", 0x20},
    {"fog", 0x40},            {"notteam1", 0x80},      {"notteam2", 0x100},      {"nobotclip", 0x200},
    {"areaportal", 0x8000},   {"playerclip", 0x10000}, {"monsterclip", 0x20000}, {"teleporter", 0x40000},
    {"jumppad", 0x80000},     {"clusterportal", 0x100000}, {"donotenter", 0x200000}, {"botclip", 0x400000},
    {"mover", 0x800000},      {"origin", 0x1000000},   {"body", 0x2000000},      {"corpse", 0x4000000},
    {"detail", 0x8000000},    {"structural", 0x10000000}, {"translucent", 0x20000000}, {"trigger", 0x40000000},
    {"nodrop", 0x80000000},
};

constexpr Word SURFACE_WORDS[] = {
    {"nodamage", 0x1},      {"slick", 0x2},        {"sky", 0x4},          {"ladder", 0x8},
    {"noimpact", 0x10},     {"nomarks", 0x20},     {"flesh", 0x40},       {"nodraw", 0x80},
    {"hint", 0x100},        {"skip", 0x200},       {"nolightmap", 0x400}, {"pointlight", 0x800},
    {"metalsteps", 0x1000}, {"nosteps", 0x2000},   {"nonsolid", 0x4000},  {"lightfilter", 0x8000},
    {"alphashadow", 0x10000}, {"nodlight", 0x20000}, {"dust", 0x40000},
};

template <size_t N>
std::string words(uint32_t v, const Word (&table)[N]) {
  // Bits without a name are kept as one hex remainder: contents 0x3 gives "solid|0x2", and a value
  // with no named bit gives just the hex.
  if (v == 0) return "-";
  std::string out;
  uint32_t left = v;
  for (const Word& w : table) {
    if (!(v & w.bit)) continue;
    if (!out.empty()) out += '|';
    out += w.name;
    left &= ~w.bit;
  }
  if (left) {
    if (!out.empty()) out += '|';
    out += fmt::format("{:#x}", left);
  }
  return out;
}

}  // namespace

std::span<const uint8_t> Reader::take(size_t n) {
  // pos_ never passes the end, so the subtraction can't wrap, whereas pos_ + n could for a huge n.
  // The check comes before the move, so a failed read leaves the cursor where it was.
  if (n > bytes_.size() - pos_) tesk::fail("lump ran out at byte {}", pos_);
  // A view into the caller's buffer, valid only as long as that buffer; what must last is copied
  // out by the callers.
  auto s = bytes_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::string Reader::cstr(size_t n) {
  // The whole field is consumed even if the text ends early, so the next read starts at the next
  // field. A field with no zero is used at its full length.
  auto s = take(n);
  size_t len = 0;
  while (len < s.size() && s[len] != 0) ++len;
  return tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(s.data()), len));
}

int32_t Reader::i32() { return le_i32(take(4).data()); }

float Reader::f32() {
  float f;
  std::memcpy(&f, take(4).data(), 4);
  return f;
}

tesk::Vec3 Reader::vec3() {
  // Taken as one piece, so a short lump fails before any component is read, at the start of the
  // vector.
  auto s = take(12);
  tesk::Vec3 v;
  std::memcpy(&v.x, s.data(), 4);
  std::memcpy(&v.y, s.data() + 4, 4);
  std::memcpy(&v.z, s.data() + 8, 4);
  return v;
}

std::pair<Reader, size_t> lump(std::span<const uint8_t> file, int index, size_t record_size) {
  // A wrong index or record size is a mistake in the calling code and asserts; bad file contents
  // throw instead.
  TESK_ASSERT(index >= 0 && index < LUMPS && record_size > 0);
  if (file.size() < HEADER_SIZE) tesk::fail_text("too short to be a BSP");
  // An entry is an offset followed by a length: lump 13 has them at bytes 112 and 116.
  int32_t offset = le_i32(file.data() + 8 + 8 * index);
  int32_t length = le_i32(file.data() + 12 + 8 * index);
  // Must come before the casts to size_t below, which would turn a negative value into a huge one.
  if (offset < 0 || length < 0) tesk::fail("lump {}: negative offset/length", index);
  // The sum is formed in 64 bits, since two large 32-bit values would overflow. An empty lump may
  // sit right at the end of the file.
  if (int64_t{offset} + length > static_cast<int64_t>(file.size()))
    tesk::fail("lump {}: {}+{} runs past the {} byte file", index, offset, length, file.size());
  if (static_cast<size_t>(length) % record_size != 0)
    tesk::fail("lump {}: {} bytes is not a multiple of {}", index, length, record_size);
  // The reader sees only its own lump, so no read can stray into a neighbour. A length of 208 with
  // records of 104 bytes gives a count of 2.
  return {Reader(file.subspan(static_cast<size_t>(offset), static_cast<size_t>(length))),
          static_cast<size_t>(length) / record_size};
}

Bsp Bsp::parse(std::span<const uint8_t> file) {
  // The magic and version are read straight from the buffer below, before the first call to lump,
  // so the length has to be checked here too.
  if (file.size() < HEADER_SIZE) tesk::fail_text("too short to be a BSP");
  if (std::memcmp(file.data(), "IBSP", 4) != 0)
    tesk::fail("not an IBSP file (magic [{}, {}, {}, {}])", file[0], file[1], file[2], file[3]);
  int32_t version = le_i32(file.data() + 4);
  if (version != VERSION) tesk::fail("IBSP version {}, only {} (Quake 3) is supported", version, VERSION);

  Bsp b;
  {
    // With a record size of 1 any length divides evenly and the count is the number of bytes.
    auto [r, n] = lump(file, 0, 1);
    b.entities = r.cstr(n);
  }
  // The size given must equal what the lambda reads, here 64 + 4 + 4 = 72; the same holds for each
  // record type below.
  b.textures = records<Texture>(file, 1, 72, [](Reader& r) {
    Texture t;
    t.name = r.cstr(64);
    t.flags = r.i32();
    t.contents = r.i32();
    return t;
  });
  b.planes = records<Plane>(file, 2, 16, [](Reader& r) {
    Plane p;
    p.normal = r.vec3();
    p.dist = r.f32();
    return p;
  });
  b.models = records<Model>(file, 7, 40, [](Reader& r) {
    Model m;
    m.mins = r.vec3();
    m.maxs = r.vec3();
    m.first_face = r.i32();
    m.face_count = r.i32();
    m.first_brush = r.i32();
    m.brush_count = r.i32();
    return m;
  });
  b.brushes = records<Brush>(file, 8, 12, [](Reader& r) {
    Brush x;
    x.first_side = r.i32();
    x.side_count = r.i32();
    x.texture = r.i32();
    return x;
  });
  b.brush_sides = records<BrushSide>(file, 9, 8, [](Reader& r) {
    BrushSide s;
    s.plane = r.i32();
    s.texture = r.i32();
    return s;
  });
  b.vertices = records<Vertex>(file, 10, 44, [](Reader& r) {
    Vertex v;
    v.position = r.vec3();
    // Braces evaluate their elements from left to right, so s is read before t. Function arguments
    // would give no such guarantee.
    v.st = {r.f32(), r.f32()};
    v.lightmap_st = {r.f32(), r.f32()};
    v.normal = r.vec3();
    auto c = r.take(4);
    v.color = {c[0], c[1], c[2], c[3]};
    return v;
  });
  b.meshverts = records<int32_t>(file, 11, 4, [](Reader& r) { return r.i32(); });
  b.fogs = records<Fog>(file, 12, 72, [](Reader& r) {
    Fog f;
    f.name = r.cstr(64);
    f.brush = r.i32();
    f.visible_side = r.i32();
    return f;
  });
  // Eight integers, the 52 skipped bytes, a normal and two patch sizes: 32 + 52 + 12 + 8 = 104.
  b.faces = records<Face>(file, 13, 104, [](Reader& r) {
    Face f;
    f.texture = r.i32();
    f.fog = r.i32();
    f.surface_type = r.i32();
    f.first_vertex = r.i32();
    f.vertex_count = r.i32();
    f.first_meshvert = r.i32();
    f.meshvert_count = r.i32();
    f.lightmap = r.i32();
    // The skip has to stay, or the normal and patch size would be read from the wrong bytes.
    r.take(52);  // lightmap rectangle, origin and axes: not used
    f.normal = r.vec3();
    f.patch_size = {r.i32(), r.i32()};
    return f;
  });
  // A page is 49152 bytes; a lump that isn't a whole number of pages fails the parse, unlike the
  // light grid below.
  b.lightmaps = records<std::vector<uint8_t>>(file, 14, LIGHTMAP_BYTES, [](Reader& r) {
    auto s = r.take(LIGHTMAP_BYTES);
    return std::vector<uint8_t>(s.begin(), s.end());
  });
  // A bad light grid only costs the grid: the map still bakes without it.
  try {
    // Fails on a negative or overlong range, or on a length that isn't a multiple of 8.
    auto [r, n] = lump(file, 15, 8);
    auto s = r.take(n * 8);
    b.light_grid.assign(s.begin(), s.end());
  } catch (const tesk::Error&) {
    b.light_grid.clear();
  }
  // Has to wait for all lumps, because faces refer to lightmaps, which are read after them.
  b.validate();
  return b;
}

// Stops at the first failure, so one error names one record. After it passes, the ranges and
// indices checked here can be used without a further test. A fog's brush isn't among them;
// brush_bounds checks the index it is given.
void Bsp::validate() const {
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    if (!index_ok(f.texture, textures.size())) tesk::fail("face {}: texture {} of {}", i, f.texture, textures.size());
    if (!range_ok(f.first_vertex, f.vertex_count, vertices.size()))
      tesk::fail("face {}: vertices {}..+{} of {}", i, f.first_vertex, f.vertex_count, vertices.size());
    if (!range_ok(f.first_meshvert, f.meshvert_count, meshverts.size()))
      tesk::fail("face {}: meshverts {}..+{} of {}", i, f.first_meshvert, f.meshvert_count, meshverts.size());
    // Any negative value means no lightmap and passes.
    if (f.lightmap >= 0 && static_cast<size_t>(f.lightmap) >= lightmaps.size())
      tesk::fail("face {}: lightmap {} of {}", i, f.lightmap, lightmaps.size());
    // Only negative sizes are refused, so faces that aren't patches may carry 0 by 0.
    if (f.patch_size[0] < 0 || f.patch_size[1] < 0)
      tesk::fail("face {}: patch size [{}, {}]", i, f.patch_size[0], f.patch_size[1]);
  }
  for (size_t i = 0; i < brushes.size(); ++i) {
    const Brush& b = brushes[i];
    if (!index_ok(b.texture, textures.size())) tesk::fail("brush {}: texture {} of {}", i, b.texture, textures.size());
    if (!range_ok(b.first_side, b.side_count, brush_sides.size()))
      tesk::fail("brush {}: sides {}..+{} of {}", i, b.first_side, b.side_count, brush_sides.size());
  }
  for (size_t i = 0; i < brush_sides.size(); ++i)
    if (!index_ok(brush_sides[i].plane, planes.size()))
      tesk::fail("brush side {}: plane {} of {}", i, brush_sides[i].plane, planes.size());
  for (size_t i = 0; i < models.size(); ++i) {
    const Model& m = models[i];
    if (!range_ok(m.first_face, m.face_count, faces.size()))
      tesk::fail("model {}: faces {}..+{} of {}", i, m.first_face, m.face_count, faces.size());
    if (!range_ok(m.first_brush, m.brush_count, brushes.size()))
      tesk::fail("model {}: brushes {}..+{} of {}", i, m.first_brush, m.brush_count, brushes.size());
  }
}

// Starts with an infinite box and lets each axial side pull in one face of it. The tightest side
// wins where several share a direction, and a brush with no sides ends as none.
std::optional<std::pair<tesk::Vec3, tesk::Vec3>> Bsp::brush_bounds(int64_t index) const {
  // Callers pass indices from the map (a fog's brush), which may be negative.
  if (index < 0 || static_cast<uint64_t>(index) >= brushes.size()) return std::nullopt;
  const Brush& b = brushes[static_cast<size_t>(index)];
  // Checked again although validate covers it, since the members are public and a Bsp can be
  // filled without parse.
  if (!range_ok(b.first_side, b.side_count, brush_sides.size())) return std::nullopt;
  constexpr float INF = std::numeric_limits<float>::infinity();
  tesk::Vec3 lo = tesk::splat(-INF), hi = tesk::splat(INF);
  for (int32_t s = 0; s < b.side_count; ++s) {
    int32_t p = brush_sides[static_cast<size_t>(b.first_side + s)].plane;
    if (!index_ok(p, planes.size())) return std::nullopt;
    const Plane& pl = planes[static_cast<size_t>(p)];
    const tesk::Vec3& n = pl.normal;
    int axis = -1;
    if (n.x != 0 && n.y == 0 && n.z == 0) axis = 0;
    else if (n.y != 0 && n.x == 0 && n.z == 0) axis = 1;
    else if (n.z != 0 && n.x == 0 && n.y == 0) axis = 2;
    // Sloped sides are passed over, so the box can be larger than a brush with cut corners.
    if (axis < 0) continue;
    float c = n[axis];
    // On the plane, c times the coordinate equals dist, so the division also handles normals that
    // aren't unit length: (2, 0, 0) with dist 64 gives x = 32.
    float v = pl.dist / c;
    // The sign tells which way the side faces. Normal (0, 0, 1) with dist 64 caps z at 64; (0, 0,
    // -1) with dist 16 gives a floor at z = -16. A NaN fails both comparisons and moves nothing.
    if (c > 0) {
      if (v < hi[axis]) hi[axis] = v;
    } else if (v > lo[axis]) {
      lo[axis] = v;
    }
  }
  // An axis with no side in one direction is still infinite here, and crossed sides leave lo above
  // hi; both give none. A flat box with lo equal to hi is accepted.
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]) || !(lo[a] <= hi[a])) return std::nullopt;
  return std::pair{lo, hi};
}

std::string describe(int32_t surface_flags, int32_t content_flags) {
  // Contents are printed first though they are the second argument: describe(0x80, 0x1) gives
  // "contents solid surf nodraw". The casts let the top bit, "nodrop", be handled as an ordinary
  // flag.
  return fmt::format("contents {} surf {}", words(static_cast<uint32_t>(content_flags), CONTENT_WORDS),
                     words(static_cast<uint32_t>(surface_flags), SURFACE_WORDS));
}

}  // namespace tesk_bake::q3::bsp
