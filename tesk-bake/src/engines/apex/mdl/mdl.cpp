/*
 * Decodes a model asset into levels of detail with their meshes, materials, collision and mass.
 * The asset header leads to a studio header, which yields the material list, the pairs of material
 * and mesh slot, the level switches and the vertex groups. Group data comes from the pak or a
 * streaming file, is unpacked if needed, and goes to read_group, which adds meshes to the levels
 * named by the group's mask. Vertices are decoded four at a time where SSE2 is available, with a
 * scalar path for the remainder that is meant to give the same values.
 */
#include "engines/apex/mdl/mdl.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "readers/kestrune/kestrune.h"

namespace tesk_bake::apex::mdl {

namespace {

constexpr uint32_t KIND_MDL = 0x5F6C646D;  // "mdl_"
constexpr uint32_t NONE = 0xFFFFFFFF;
// The fixed fields that read_named takes from the studio header all lie below this size, the last
// being the collision offset at 230.
constexpr uint32_t MIN_STUDIO_BYTES = 244;

// A studio-header offset in its compact form: the low bit set scales the rest by 16.
uint64_t fix(uint16_t o) { return (o & 1) ? uint64_t(o & ~1u) << 4 : o; }

template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

#ifdef __SSE2__
// Each lane of the mask must be all ones or all zeros, as the comparisons give; anything else
// would mix bits of both inputs.
__m128 select(__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }

// `unpack_normal32` of four words at once, as x, y and z of each. Squares and sums of
// 9-bit integers are exact in float, and SSE square roots and divisions round as the
// scalar ones do; the axis swap is a choice of lanes, so the values are the same bits.
struct Normals4 {
  __m128 x, y, z;
};
[[gnu::always_inline]] inline Normals4 normals4(__m128i w) {
  const __m128i nine = _mm_set1_epi32(0x1FF), bias = _mm_set1_epi32(256);
  // Two 9-bit fields, from bits 10 and 19, with a bias of 256, so each runs from -256 to 255.
  const __m128 a = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(w, 10), nine), bias));
  const __m128 b = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(w, 19), nine), bias));
  // 255 with bit 28 as its sign.
  const __m128 s = _mm_or_ps(_mm_set1_ps(255.0f),
                             _mm_castsi128_ps(_mm_and_si128(_mm_slli_epi32(w, 3), _mm_set1_epi32(INT32_MIN))));
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)), _mm_set1_ps(65025.0f)));
  const __m128i axis = _mm_and_si128(_mm_srli_epi32(w, 29), _mm_set1_epi32(3));
  // Axis 3 matches none of the three masks and falls through to (a, b, s), like the default case
  // of unpack_normal32.
  const __m128 c0 = _mm_castsi128_ps(_mm_cmpeq_epi32(axis, _mm_set1_epi32(0)));
  const __m128 c1 = _mm_castsi128_ps(_mm_cmpeq_epi32(axis, _mm_set1_epi32(1)));
  const __m128 c2 = _mm_castsi128_ps(_mm_cmpeq_epi32(axis, _mm_set1_epi32(2)));
  const __m128 x = select(c0, s, select(c2, b, a));
  const __m128 y = select(c1, s, select(c2, a, b));
  const __m128 z = select(c0, a, select(c1, b, s));
  return {_mm_div_ps(x, len), _mm_div_ps(y, len), _mm_div_ps(z, len)};
}

// The stride is in bytes, and the words need no alignment.
__m128i words4(const uint8_t* p, size_t stride) {
  return _mm_setr_epi32(load<int32_t>(p), load<int32_t>(p + stride), load<int32_t>(p + 2 * stride),
                        load<int32_t>(p + 3 * stride));
}

// Copies just 8 B into a zeroed register, since a 16 B load could run past the end of the last
// vertex.
__m128i load8(const uint8_t* p) {
  __m128i v = _mm_setzero_si128();
  std::memcpy(&v, p, 8);
  return v;
}

// A decoded vertex is built as its bytes, lane by lane (the layout is pinned there).
using Record = ir::SceneVertexBytes;

// Appends four vertices to `out`, which has room for them: positions in lanes 1-3 of
// `p[k]`, the normals, texture coordinates in the low 8 B of `uv[k]`, colour words.
[[gnu::always_inline]] inline void append4(std::vector<ir::SceneVertex>& out, const __m128 (&p)[4], const Normals4& n,
                                           const __m128 (&uv)[4], const uint32_t (&colour)[4]) {
  // Gathers the four u values in one register so that they can be transposed along with the
  // normals.
  const __m128 u = _mm_movelh_ps(_mm_unpacklo_ps(uv[0], uv[1]), _mm_unpacklo_ps(uv[2], uv[3]));
  const __m128 t0 = _mm_unpacklo_ps(n.x, n.y), t1 = _mm_unpackhi_ps(n.x, n.y);
  const __m128 t2 = _mm_unpacklo_ps(n.z, u), t3 = _mm_unpackhi_ps(n.z, u);
  // Finishes a 4x4 transpose: entry k holds the normal's x, y and z and then u of vertex k, which
  // are neighbours in the record.
  const __m128 normal_u[4] = {_mm_movelh_ps(t0, t2), _mm_movehl_ps(t2, t0), _mm_movelh_ps(t1, t3),
                              _mm_movehl_ps(t3, t1)};
  const __m128 zero = _mm_setzero_ps();
  for (int k = 0; k < 4; ++k) {
    const __m128 colour_lane = _mm_castsi128_ps(_mm_slli_si128(_mm_cvtsi32_si128(int32_t(colour[k])), 12));
    // Puts v in lane 0 and leaves the colour word in lane 3 with zeros between, to match lanes 12
    // to 15 of the record.
    const __m128 v_lane = _mm_move_ss(colour_lane, _mm_shuffle_ps(uv[k], uv[k], 1));
    Record r;
    std::memcpy(r.lanes, &zero, 16);
    std::memcpy(r.lanes + 4, &p[k], 16);
    std::memcpy(r.lanes + 8, &normal_u[k], 16);
    std::memcpy(r.lanes + 12, &v_lane, 16);
    r.lanes[16] = 0;
    // Room was made before: told so, the compiler stores the lanes straight into the
    // vector, with no copy kept for a growth that cannot happen.
    if (out.size() == out.capacity()) __builtin_unreachable();
    out.push_back(std::bit_cast<ir::SceneVertex>(r));
  }
}

// Appends `count / 4 * 4` vertices of `packed` (or float) positions from `v` to `out`,
// which has room for them.
template <bool packed>
void decode4s(const uint8_t* v, size_t count, const Layout& l, std::vector<ir::SceneVertex>& out) {
  const size_t st = l.size;
  for (size_t i = 0; i + 4 <= count; i += 4, v += 4 * st) {
    // The room the records go to is seldom in cache: fetched some 60 vertices ahead, the
    // stores find their lines there and the decoding overlaps the fetches.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(out.data() + out.size()) + 4096;
    for (size_t k = 0; k < 4; ++k)
      __builtin_prefetch(reinterpret_cast<const void*>(ahead + k * sizeof(ir::SceneVertex)), 1);
    __m128 p[4];
    if constexpr (packed) {
      const __m128 q01 = _mm_castsi128_ps(_mm_unpacklo_epi64(load8(v), load8(v + st)));
      const __m128 q23 = _mm_castsi128_ps(_mm_unpacklo_epi64(load8(v + 2 * st), load8(v + 3 * st)));
      // Separates the four 64-bit positions into their low and high words, because the fields
      // below are cut out with 32-bit shifts.
      const __m128i lo = _mm_castps_si128(_mm_shuffle_ps(q01, q23, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(q01, q23, _MM_SHUFFLE(3, 1, 3, 1)));
      const __m128i field = _mm_set1_epi32(0x1FFFFF);
      const __m128i ix = _mm_and_si128(lo, field);
      // The y field straddles the two words: its lower 11 bits are the top of lo, its upper 10 the
      // bottom of hi.
      const __m128i iy = _mm_and_si128(_mm_or_si128(_mm_srli_epi32(lo, 21), _mm_slli_epi32(hi, 11)), field);
      const __m128i iz = _mm_srli_epi32(hi, 10);
      // Dividing by 1024 is exact, so the one rounding is the subtraction's.
      const __m128 scale = _mm_set1_ps(1.0f / 1024.0f);
      // Fixed point with 10 fraction bits: a field of 1049600 is 1025, which the offset turns into
      // 1. x and y run from -1024 to just under 1024; z has one bit more and runs from -2048 to
      // just under 2048.
      const __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(ix), scale), _mm_set1_ps(1024.0f));
      const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(iy), scale), _mm_set1_ps(1024.0f));
      const __m128 z = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(iz), scale), _mm_set1_ps(2048.0f));
      const __m128 zero = _mm_setzero_ps();
      const __m128 t0 = _mm_unpacklo_ps(zero, x), t1 = _mm_unpackhi_ps(zero, x);
      // Transposed with zero as the first row, because append4 expects the position in lanes 1 to
      // 3.
      const __m128 t2 = _mm_unpacklo_ps(y, z), t3 = _mm_unpackhi_ps(y, z);
      p[0] = _mm_movelh_ps(t0, t2), p[1] = _mm_movehl_ps(t2, t0);
      p[2] = _mm_movelh_ps(t1, t3), p[3] = _mm_movehl_ps(t3, t1);
    } else {
      // The three floats and the next word, which the shift drops; a vertex is at least
      // 16 B (position and normal).
      for (int k = 0; k < 4; ++k) {
        __m128i w;
        std::memcpy(&w, v + size_t(k) * st, 16);
        p[k] = _mm_castsi128_ps(_mm_slli_si128(w, 4));
      }
    }
    __m128 uv[4];
    uint32_t colour[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* r = v + size_t(k) * st;
      uv[k] = l.uv ? _mm_castsi128_ps(load8(r + *l.uv)) : _mm_setzero_ps();
      // White with the alpha from the colour's fourth byte, or opaque if the layout has no colour:
      // alpha 128 gives 0x80FFFFFF.
      colour[k] = 0x00FFFFFFu | uint32_t(l.colour ? r[*l.colour + 3] : 255) << 24;
    }
    append4(out, p, normals4(words4(v + l.normal, st)), uv, colour);
  }
}
#endif

}  // namespace

// Decodes one vertex without bounds checks, so v must hold l.size bytes. It also handles the
// vertices that decode4s leaves over, so a change to the decoding has to be made in both.
ir::SceneVertex decode_vertex(const uint8_t* v, uint64_t flags, const Layout& l) {
  ir::SceneVertex out;
  if ((flags & 3) == 1) {
    out.position = {load<float>(v), load<float>(v + 4), load<float>(v + 8)};
  } else {
    // Any position format but 1 is read as packed; Layout::of has already refused the formats that
    // are neither.
    const uint64_t p = load<uint64_t>(v);
    out.position = {float(p & 0x1FFFFF) / 1024.0f - 1024.0f, float((p >> 21) & 0x1FFFFF) / 1024.0f - 1024.0f,
                    float(p >> 42) / 1024.0f - 2048.0f};
  }
  out.normal = unpack_normal32(load<uint32_t>(v + l.normal));
  if (l.uv) out.uv = {load<float>(v + *l.uv), load<float>(v + *l.uv + 4)};
  out.color = {255, 255, 255, l.colour ? v[*l.colour + 3] : uint8_t(255)};
  return out;
}

void decode_vertices(std::span<const uint8_t> bytes, uint64_t flags, const Layout& l,
                     std::vector<ir::SceneVertex>& out) {
  const size_t count = bytes.size() / l.size;
  // This is needed for more than speed: append4 tells the compiler that the vector never grows, so
  // without the room its behaviour would be undefined.
  out.reserve(out.size() + count);
  size_t i = 0;
#ifdef __SSE2__
  if ((flags & 3) == 1)
    decode4s<false>(bytes.data(), count, l, out);
  else
    decode4s<true>(bytes.data(), count, l, out);
  // Of 10 vertices, 8 are done in fours and the loop below does the other 2.
  i = count / 4 * 4;
#endif
  for (; i < count; ++i) out.push_back(decode_vertex(bytes.data() + i * l.size, flags, l));
}

// Computes field offsets and stride from the flags, in storage order. Flags 0x2000212 mean a
// packed position of 8 B, the normal at 8, the colour at 12 and one coordinate pair at 16, for a
// stride of 24. Formats it cannot place are refused, as a wrong offset would garble each field
// after it.
Layout Layout::of(uint64_t flags) {
  Layout l;
  uint32_t pos;
  if ((flags & 3) == 1)
    pos = 12;
  else if ((flags & 3) == 2)
    pos = 8;
  else
    tesk::fail("vertex position format {}", flags & 3);
  // When either flag bit is set, 8 B lie between position and normal; they are stepped over, not
  // decoded.
  l.normal = pos + ((flags & 0x5000) ? 8 : 0);
  if ((flags & 0x300) != 0x200) tesk::fail("a vertex without a packed normal (flags {:#x})", flags);
  uint32_t next = l.normal + 4;
  if (flags & 0x10) {
    l.colour = l.normal + 4;
    next += 4;
  }
  for (int k = 0; k < 10; ++k) {
    // Ten 4-bit formats from bit 24 up, one for each coordinate set; zero means the set is absent.
    const uint32_t f = uint32_t(flags >> (24 + 4 * k)) & 0xF;
    if (f == 0) continue;
    if (f != 2) tesk::fail("texture coordinate format {}", f);
    // Only the first set is decoded, but the others still count toward the stride.
    if (!l.uv) l.uv = next;
    next += 8;
  }
  l.size = next;
  return l;
}

// Rebuilds a unit vector from two 9-bit components, a sign and the axis that holds the fixed third
// one. In 0x08040000 both fields are 256, so a and b are 0; axis 0 and a clear sign bit then give
// (1, 0, 0).
tesk::Vec3 unpack_normal32(uint32_t bits) {
  const float a = float(int((bits >> 10) & 0x1FF) - 256), b = float(int((bits >> 19) & 0x1FF) - 256);
  const float s = (bits >> 28) & 1 ? -255.0f : 255.0f;
  // 65025 is 255 squared, the share of the fixed component, so the length is never zero.
  const float len = std::sqrt(a * a + b * b + 65025.0f);
  tesk::Vec3 v;
  switch ((bits >> 29) & 3) {
    case 0: v = {s, b, a}; break;
    case 1: v = {a, s, b}; break;
    case 2: v = {b, a, s}; break;
    default: v = {a, b, s}; break;
  }
  return v / len;
}

// Overwrites only the normals of vertices already in out. The caller must make sure that first
// holds a word for each of them at the given stride, as nothing is checked here.
void unpack_normals32(const uint8_t* first, size_t stride, std::span<ir::SceneVertex> out) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 4 <= out.size(); i += 4) {
    const Normals4 n = normals4(words4(first + i * stride, stride));
    alignas(16) float x[4], y[4], z[4];
    _mm_store_ps(x, n.x);
    _mm_store_ps(y, n.y);
    _mm_store_ps(z, n.z);
    for (int k = 0; k < 4; ++k) out[i + size_t(k)].normal = {x[k], y[k], z[k]};
  }
#endif
  for (; i < out.size(); ++i) out[i].normal = unpack_normal32(load<uint32_t>(first + i * stride));
}

// Appends the meshes of one vertex group to the levels it covers. Headers are packed, one per set
// mask bit: with mask 5 and count 2, the first header belongs to level 0 and the second to level
// 2.
void read_group(const Bytes& g, const std::vector<std::pair<uint16_t, uint16_t>>& pairs, std::vector<Lod>& lods) {
  const uint8_t count = g.u8(1), mask = g.u8(3);
  const uint64_t headers = 4 + uint64_t(g.u32(4));
  if (count == 0) return;
  std::array<uint32_t, 512> run;
  uint32_t taken = 0;
  for (size_t n = 0; n < lods.size() && taken < count; ++n) {
    if (!((mask >> (n % 8)) & 1)) continue;
    const uint64_t h = headers + 8 * uint64_t(taken++);
    if (pairs.empty()) {
      // With no meshes to look up, it is enough to check that the header is there.
      g.get(h, 8);
      continue;
    }
    const uint8_t meshes = g.u8(h);
    // Offsets here count from the field that stores them, in this case h + 4; the vertex and index
    // offsets below work the same way.
    const uint64_t records = h + 4 + g.u32(h + 4);
    for (const auto& [material, slot] : pairs) {
      if (slot >= meshes) tesk::fail("a mesh names slot {} of a level with {}", slot, meshes);
      const uint64_t r = records + 48 * uint64_t(slot);
      const uint64_t flags = g.u64(r);
      // A record with no flags adds no mesh at this level, and is skipped before Layout::of would
      // refuse it.
      if (flags == 0) continue;
      const Layout l = Layout::of(flags);
      const uint32_t vcount = g.u32(r + 8);
      const uint16_t vsize = g.u16(r + 12);
      // Comparing the computed stride with the stored one catches a misread layout before any
      // vertex is decoded with it.
      if (l.size != vsize) tesk::fail("vertex flags {:#x} lay out {} B and the mesh says {}", flags, l.size, vsize);
      const uint64_t voff = r + 24 + g.u32(r + 24);
      auto vbytes = g.get(voff, uint64_t(vcount) * vsize);
      Mesh m;
      m.material = material;
      decode_vertices(vbytes, flags, l, m.vertices);
      // The count is in the low 28 bits; the upper 4 are masked off.
      const uint64_t icount = g.u32(r + 20) & 0x0FFFFFFF;
      const uint64_t ioff = r + 16 + g.u32(r + 16);
      auto ibytes = g.get(ioff, icount * 2);
      // Widened in runs that stay in cache and copied out, not zeroed first.
      const size_t whole = icount / 3 * 3;
      // Only whole triangles are kept: 100 stored indices give 99.
      m.indices.reserve(whole);
      // Tracking the maximum lets a single comparison after the loop check all the kept indices.
      uint32_t highest = 0;
      for (size_t at = 0; at < whole; at += run.size()) {
        const size_t n = std::min(run.size(), whole - at);
        for (size_t i = 0; i < n; ++i) {
          const uint32_t ix = load<uint16_t>(ibytes.data() + 2 * (at + i));
          highest = std::max(highest, ix);
          run[i] = ix;
        }
        m.indices.insert(m.indices.end(), run.begin(), run.begin() + ptrdiff_t(n));
      }
      if (!m.indices.empty() && highest >= vcount) tesk::fail("an index past the mesh's {} vertices", vcount);
      lods[n].meshes.push_back(std::move(m));
    }
  }
}

// Checks kind and version, finds the name and runs read_named under it, so that errors from there
// on carry the model's name.
Model read(const vfs::ApexVfs& vfs, const rpak::Rpak& pak, const rpak::AssetEntry& entry) {
  if (entry.kind != KIND_MDL) tesk::fail("asset {:#018x} is a {}, not a model", entry.guid, entry.kind_str());
  if (entry.version != 20) tesk::fail("mdl_ v{}, this build reads v20", entry.version);
  rpak::Slice head = pak.at(entry.head, 96);
  const Bytes h(head.bytes(), "the model header");
  // The values are dropped: these reads, and the two below, make a header that lacks the fields
  // fail here, before read_named takes them again.
  h.u32(0), h.u32(4);
  const uint32_t name_page = h.u32(8), name_offset = h.u32(12);
  h.u32(24), h.u32(28);
  std::string name = name_page == NONE || name_offset == NONE ? fmt::format("0x{:016x}", entry.guid)
                                                               : pak.string(name_page, name_offset);
  return tesk::with_context(name, [&] { return read_named(vfs, pak, entry, h, name); });
}

Model read_named(const vfs::ApexVfs& vfs, const rpak::Rpak& pak, const rpak::AssetEntry& entry, const Bytes& h,
                 std::string name) {
  Model out;
  out.name = std::move(name);
  if (entry.data.page == NONE || entry.data.offset == NONE) tesk::fail("the model has no CPU data");
  rpak::Slice cpu = pak.at(entry.data, 16);
  const uint32_t studio_size = Bytes(cpu.bytes(), "the model header").u32(12);
  if (studio_size < MIN_STUDIO_BYTES || studio_size > MAX_STUDIO_BYTES) tesk::fail("a studio header of {} B", studio_size);
  rpak::Slice studio_slice = pak.at(h.u32(0), h.u32(4), studio_size);
  const std::vector<uint8_t> studio_bytes(studio_slice.bytes().begin(), studio_slice.bytes().end());
  const Bytes s(studio_bytes, "the studio header");
  const uint64_t source = fix(s.u16(216));
  // Checked before the lists are followed, because the fixed field positions used below hold only
  // for the known layout.
  if (source != 0 && source != 244)
    tesk::fail("a studio header of a layout this build does not know (source name at {:#x})", source);

  const uint16_t materials = s.u16(144);
  // A stored 0x13 has its low bit set and means 0x12 * 16 = 0x120; an even value is the offset
  // itself.
  const uint64_t material_list = fix(s.u16(146));
  for (uint64_t i = 0; i < materials; ++i) out.materials.push_back(s.u64(material_list + 8 * i));

  // Each pair joins a mesh's material index to its slot in the record list of a level. The same
  // pairs serve all groups.
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  const uint16_t parts = s.u16(154);
  const uint64_t part_list = fix(s.u16(156));
  for (uint64_t i = 0; i < parts; ++i) {
    const uint64_t bp = part_list + 16 * i;
    if (s.i32(bp + 8) <= 0) continue;
    // Offsets count from the start of the record they are in, the part here and the model two
    // lines down. One model is read per part.
    const uint64_t model = bp + fix(s.u16(bp + 2));
    const uint16_t meshes = s.u16(model + 4);
    const uint64_t mesh_list = model + fix(s.u16(model + 8));
    for (uint64_t j = 0; j < meshes; ++j) pairs.emplace_back(s.u16(mesh_list + 20 * j), s.u16(mesh_list + 20 * j + 2));
  }

  std::vector<float> switches;
  const uint64_t switch_list = 200 + fix(s.u16(200));
  // At most 8 levels are kept, as many as a group's mask has bits for.
  for (uint64_t i = 0; i < std::min<uint64_t>(s.u16(202), 8); ++i) switches.push_back(s.f32(switch_list + 4 * i));

  std::vector<Group> groups;
  const uint64_t group_list = 196 + fix(s.u16(196));
  for (uint64_t k = 0; k < s.u16(198); ++k) {
    const uint64_t at = group_list + 16 * k;
    // Read as signed so that a negative value is refused below, before the cast to uint64_t would
    // make it huge.
    const int32_t offset = s.i32(at), stored = s.i32(at + 4), size = s.i32(at + 8);
    const uint8_t compression = s.u8(at + 12);
    if (offset < 0 || stored < 0 || size < 0) tesk::fail("vertex group {} has a negative size", k);
    groups.push_back({uint64_t(offset), uint64_t(stored), uint64_t(size), compression});
  }
  // End of a group within the stored data, where an uncompressed group takes size bytes and a
  // compressed one stored_size.
  auto span_of = [](const Group& g) { return g.offset + (g.compression == 0 ? g.size : g.stored_size); };
  uint64_t total = 0;
  // Groups are placed by offset, so the highest end, not the sum of sizes, tells how much has to
  // be fetched.
  for (const auto& g : groups) total = std::max(total, span_of(g));
  if (total > MAX_GROUP_BYTES) tesk::fail("{} B of vertex groups", total);

  // Vertex data in the pak is read where it lies.
  std::vector<uint8_t> streamed;
  // Declared out here, like streamed, because data views one of the two until the last group has
  // been read.
  rpak::Slice in_pak;
  std::span<const uint8_t> data;
  if (total != 0) {
    if (entry.streamed >= 0) {
      streamed = vfs.read_streamed(pak, entry.streamed, total);
      data = streamed;
    } else {
      const uint32_t page = h.u32(24), offset = h.u32(28);
      if (page == NONE || offset == NONE) tesk::fail("the model's vertex data is in neither its pak nor a streaming file");
      in_pak = pak.at(page, offset, total);
      data = in_pak.bytes();
    }
  }

  // One level per switch value, made before any group is read, because read_group fills existing
  // levels and adds none.
  for (float sw : switches) out.lods.push_back({{}, sw});
  for (size_t k = 0; k < groups.size(); ++k) {
    const Group& g = groups[k];
    if (span_of(g) > data.size()) tesk::fail("vertex group {} runs past the streamed data", k);
    // Lives for one group only, which is enough because read_group copies vertices and indices
    // into the meshes.
    std::vector<uint8_t> unpacked;
    std::span<const uint8_t> bytes;
    if (g.compression == 0) {
      bytes = data.subspan(g.offset, g.size);
    } else if (g.compression == 3) {
      // The decompressed size sizes the buffer: refused before it is made.
      if (g.size > MAX_GROUP_BYTES) tesk::fail("vertex group {} unpacks to {} B", k, g.size);
      tesk::with_context(fmt::format("decompress vertex group {}", k), [&] {
        unpacked = tesk_bake::kestrune::decompress(data.subspan(g.offset, g.stored_size),
                                                   size_t(g.size));
      });
      bytes = unpacked;
    } else {
      tesk::fail("vertex group {} is compressed with type {}, which this build does not read", k, g.compression);
    }
    tesk::with_context(fmt::format("vertex group {}", k),
                       [&] { read_group(Bytes(bytes, "the vertex group"), pairs, out.lods); });
  }

  const uint16_t collision = s.u16(230);
  // Bit 0 only selects the scaling in fix, so 0 and 1 both mean offset 0, taken as no collision.
  if ((collision & ~1u) != 0) {
    const uint64_t at = fix(collision);
    // An offset past the end gives an empty view, on which collision_of fails with a read error;
    // calling subspan with it would be undefined.
    auto cbytes = at < studio_bytes.size() ? std::span<const uint8_t>(studio_bytes).subspan(at) : std::span<const uint8_t>();
    tesk::with_context("collision", [&] {
      auto [parts_of, dropped] = collision_of(cbytes);
      out.collision = std::move(parts_of);
      out.dropped_collision_triangles = dropped;
    });
  }
  const uint16_t surface = s.u16(166);
  // An offset of 0 means no surface name, and one past the end yields an empty string, not an
  // error.
  if (surface != 0) out.surface = Bytes::cstr(studio_bytes, fix(surface));
  out.mass = s.f32(44);
  return out;
}

}  // namespace tesk_bake::apex::mdl
