// Model placement: a game model's detail level appended to the world model as faces lit
// once at bake time, from the light grid or the lightmapped floor under the model.
#include "engines/iw/scene/props.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu.h"
#include "core/half.h"
#include "engines/iw/lightgrid/lightgrid.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/matread/textures.h"
#include "engines/iw/scene/props_kernels.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::iw::scene {
namespace {

using tesk::Vec3;

constexpr size_t PACKED_VERTEX = 32;

uint32_t le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
float lef(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// 255 × max(0, x), rounded half away from zero, at most 255; NaN gives 0.
[[maybe_unused]] uint8_t channel(float x) {
  // max(0, NaN) is 0, so v is never NaN; 255 and more stay 255. No branch: the loop
  // over a model's vertices runs this three times a vertex.
  const float v = std::min(255.0f * std::max(0.0f, x), 255.0f);
  // The float widened and moved by a half is exact in double; truncation then rounds.
  return static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(v) + 0.5));
}

// unpack_unit's length factor for each value of the packed normal's top byte, computed
// as it computes it: a look-up in place of a division per vertex.
[[maybe_unused]] const std::array<float, 256>& unit_scales() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t;
    for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<float>(i + 192) / 32385.0f;
    return t;
  }();
  return table;
}

// What the vertices of one surface are placed and lit with.
struct VertexPass {
  Vec3 origin;
  std::array<Vec3, 3> axes;
  float scale = 1;
  bool lit = false, tint = false, vertex_color = false, t5_gamma = false;
  Vec3 sun_direction, sun_color, fixed;  // `fixed`: the ambient without a grid sample
  const lighting::GridSample* grid = nullptr;
  float shadow = 1;
};

// One placed vertex as the plain path makes it: Placement::point and ::direction,
// world::unpack_unit, normalisation, the texture coordinate's halves and the packed
// BGRA colour as RGBA, unlit.
[[maybe_unused]] ir::SceneVertex plain_vertex(const uint8_t* p, const VertexPass& k) {
  ir::SceneVertex out;
  const float px = lef(p), py = lef(p + 4), pz = lef(p + 8);
  const Vec3 ax0 = k.axes[0], ax1 = k.axes[1], ax2 = k.axes[2];
  out.position = k.origin + ax0 * (k.scale * px) + ax1 * (k.scale * py) + ax2 * (k.scale * pz);
  const uint32_t packed = le32(p + 24);
  const float f = unit_scales()[packed >> 24];
  const float nx = (static_cast<float>(packed & 0xFF) - 127) * f;
  const float ny = (static_cast<float>(packed >> 8 & 0xFF) - 127) * f;
  const float nz = (static_cast<float>(packed >> 16 & 0xFF) - 127) * f;
  out.normal = tesk::normalized(ax0 * nx + ax1 * ny + ax2 * nz).value_or(Vec3{});
  out.uv = unpack_texcoord(le32(p + 20));
  out.color = {p[18], p[17], p[16], p[19]};
  return out;
}

// The lit colour of a placed vertex of normal `placed` and packed colour `in` (RGBA).
template <bool T5>
[[maybe_unused]] std::array<uint8_t, 4> lit_color(Vec3 placed, std::array<uint8_t, 4> in, const VertexPass& k) {
  const Vec3 normal = k.tint ? k.sun_direction : placed;
  const Vec3 ambient = !k.tint && k.grid ? k.grid->light(normal) : k.fixed;
  if constexpr (T5) {
    const uint32_t packed = k.vertex_color ? uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 : 0xFFFFFFu;
    const uint32_t rgba =
        lighting::model_vertex_color(ambient, k.sun_color, normal, k.sun_direction, packed, k.t5_gamma, k.shadow);
    return {static_cast<uint8_t>(rgba), static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba >> 16), 255};
  } else {
    // Linear, in place: model_vertex_color without its sRGB step.
    const float d = std::max(0.0f, tesk::dot(normal, k.sun_direction)) * k.shadow;
    std::array<uint8_t, 4> out{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) out[c] = channel((d * k.sun_color[c] + ambient[c]) * float(in[c]) / 255.0f);
    return out;
  }
}

#if defined(__SSE2__)
static_assert(std::is_standard_layout_v<ir::SceneVertex> && std::is_trivially_copyable_v<ir::SceneVertex>);

__m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Four half floats (the low 16 bits of each lane) widened exactly as tesk::half_to_float:
// a subnormal or zero is its mantissa × 2^-24, computed exactly in float; infinities and
// NaNs keep their payload.
__m128 halves_to_floats(__m128i h) {
  const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
  const __m128i em = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
  const __m128i moved = _mm_slli_epi32(em, 13);
  const __m128i normal = _mm_add_epi32(moved, _mm_set1_epi32(112 << 23));
  const __m128i special = _mm_or_si128(moved, _mm_set1_epi32(0x7F800000));
  const __m128i small = _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(em), _mm_set1_ps(0x1p-24f)));
  __m128i bits = select(_mm_cmpgt_epi32(em, _mm_set1_epi32(0x7BFF)), special, normal);
  bits = select(_mm_cmplt_epi32(em, _mm_set1_epi32(0x400)), small, bits);
  return _mm_castsi128_ps(_mm_or_si128(bits, sign));
}

// (light × byte) / 255 to a byte as `channel` does, four lanes: max(x, 0) gives 0 for
// NaN as std::max(0, x) does, min(v, 255) as std::min(v, 255); v then lies in 0 … 255,
// where its integer part t and v − t are exact, so v − t ≥ 0.5 rounds as (double)v + 0.5
// truncated.
__m128i channels(__m128 light, __m128i bytes) {
  const __m128 x = _mm_div_ps(_mm_mul_ps(light, _mm_cvtepi32_ps(bytes)), _mm_set1_ps(255.0f));
  const __m128 v = _mm_min_ps(_mm_mul_ps(_mm_set1_ps(255.0f), _mm_max_ps(x, _mm_setzero_ps())), _mm_set1_ps(255.0f));
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(t)), _mm_set1_ps(0.5f));
  return _mm_sub_epi32(t, _mm_castps_si128(up));  // a true lane is −1
}

using kernels::BLOCK;
using kernels::Lanes;
static_assert(BLOCK % 8 == 0);

// A pass's numbers in all four lanes, made once a surface: the groups then read them as
// operands instead of spreading each again.
struct Splat {
  __m128 scale, origin[3], axes[3][3], sun[3], sun_color[3], fixed[3], shadow;
  explicit Splat(const VertexPass& k) {
    scale = _mm_set1_ps(k.scale), shadow = _mm_set1_ps(k.shadow);
    for (int c = 0; c < 3; ++c) {
      origin[c] = _mm_set1_ps(k.origin[c]);
      for (int r = 0; r < 3; ++r) axes[r][c] = _mm_set1_ps(k.axes[r][c]);
      sun[c] = _mm_set1_ps(k.sun_direction[c]);
      sun_color[c] = _mm_set1_ps(k.sun_color[c]);
      fixed[c] = _mm_set1_ps(k.fixed[c]);
    }
  }
};

// Four vertices of 32 bytes each at `p` placed and normalised into group `g` of `l`,
// lane by lane the operations of plain_vertex in the same order.
void decode_four(const uint8_t* p, const Splat& w, Lanes& l, size_t g) {
  auto load = [&](int v, int half) {
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * v + 16 * half)));
  };
  __m128 px = load(0, 0), py = load(1, 0), pz = load(2, 0), pw = load(3, 0);
  _MM_TRANSPOSE4_PS(px, py, pz, pw);
  __m128 colour = load(0, 1), uv = load(1, 1), nrm = load(2, 1), qw = load(3, 1);
  _MM_TRANSPOSE4_PS(colour, uv, nrm, qw);

  const __m128 s = w.scale;
  const __m128 kx = _mm_mul_ps(s, px), ky = _mm_mul_ps(s, py), kz = _mm_mul_ps(s, pz);
  auto place = [&](int c) {
    __m128 r = _mm_add_ps(w.origin[c], _mm_mul_ps(w.axes[0][c], kx));
    r = _mm_add_ps(r, _mm_mul_ps(w.axes[1][c], ky));
    return _mm_add_ps(r, _mm_mul_ps(w.axes[2][c], kz));
  };
  _mm_store_ps(l.px + g, place(0)), _mm_store_ps(l.py + g, place(1)), _mm_store_ps(l.pz + g, place(2));

  const __m128i n = _mm_castps_si128(nrm), byte = _mm_set1_epi32(0xFF);
  const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_srli_epi32(n, 24), _mm_set1_epi32(192))),
                              _mm_set1_ps(32385.0f));
  auto unit = [&](int shift) {
    const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(n, shift), byte));
    return _mm_mul_ps(_mm_sub_ps(b, _mm_set1_ps(127.0f)), f);
  };
  const __m128 nx = unit(0), ny = unit(8), nz = unit(16);
  auto turn = [&](int c) {
    const __m128 r = _mm_add_ps(_mm_mul_ps(w.axes[0][c], nx), _mm_mul_ps(w.axes[1][c], ny));
    return _mm_add_ps(r, _mm_mul_ps(w.axes[2][c], nz));
  };
  const __m128 dx = turn(0), dy = turn(1), dz = turn(2);
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), len);
  // normalized: none unless 0 < 1 / length < infinity (false for NaN).
  const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(inv, _mm_setzero_ps()),
                               _mm_cmplt_ps(inv, _mm_set1_ps(std::numeric_limits<float>::infinity())));
  _mm_store_ps(l.nx + g, _mm_and_ps(ok, _mm_mul_ps(dx, inv)));
  _mm_store_ps(l.ny + g, _mm_and_ps(ok, _mm_mul_ps(dy, inv)));
  _mm_store_ps(l.nz + g, _mm_and_ps(ok, _mm_mul_ps(dz, inv)));

  const __m128i t = _mm_castps_si128(uv);
  _mm_store_ps(l.u + g, halves_to_floats(_mm_srli_epi32(t, 16)));
  _mm_store_ps(l.v + g, halves_to_floats(_mm_and_si128(t, _mm_set1_epi32(0xFFFF))));

  // BGRA to RGBA: the first and third bytes trade places.
  const __m128i bgra = _mm_castps_si128(colour);
  const __m128i rgba = _mm_or_si128(_mm_and_si128(bgra, _mm_set1_epi32(static_cast<int>(0xFF00FF00u))),
                                    _mm_or_si128(_mm_and_si128(_mm_srli_epi32(bgra, 16), byte),
                                                 _mm_slli_epi32(_mm_and_si128(bgra, byte), 16)));
  _mm_store_si128(reinterpret_cast<__m128i*>(l.rgba + g), rgba);
}

// Group `g` of `l` lit as lit_color<false> lights one vertex, lane by lane.
void light_four(const VertexPass& k, const Splat& w, Lanes& l, size_t g) {
  __m128 lx, ly, lz;
  if (k.tint)
    lx = w.sun[0], ly = w.sun[1], lz = w.sun[2];
  else
    lx = _mm_load_ps(l.nx + g), ly = _mm_load_ps(l.ny + g), lz = _mm_load_ps(l.nz + g);
  __m128 amb[3];
  if (!k.tint && k.grid) {
    // The grid is sampled one vertex at a time.
    alignas(16) float s[3][4];
    for (size_t v = 0; v < 4; ++v) {
      const Vec3 a = k.grid->light(Vec3{l.nx[g + v], l.ny[g + v], l.nz[g + v]});
      s[0][v] = a.x, s[1][v] = a.y, s[2][v] = a.z;
    }
    for (int c = 0; c < 3; ++c) amb[c] = _mm_load_ps(s[c]);
  } else {
    for (int c = 0; c < 3; ++c) amb[c] = w.fixed[c];
  }
  const __m128 dot =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(lx, w.sun[0]), _mm_mul_ps(ly, w.sun[1])), _mm_mul_ps(lz, w.sun[2]));
  // std::max(0, x) is 0 for a NaN x, as is max(x, 0) here.
  const __m128 d = _mm_mul_ps(_mm_max_ps(dot, _mm_setzero_ps()), w.shadow);
  const __m128i rgba = _mm_load_si128(reinterpret_cast<const __m128i*>(l.rgba + g)), byte = _mm_set1_epi32(0xFF);
  __m128i lit = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int c = 0; c < 3; ++c) {
    const __m128 light = _mm_add_ps(_mm_mul_ps(d, w.sun_color[c]), amb[c]);
    const __m128i in = _mm_and_si128(_mm_srli_epi32(rgba, 8 * c), byte);
    lit = _mm_or_si128(lit, _mm_slli_epi32(channels(light, in), 8 * c));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(l.rgba + g), lit);
}

// A placed vertex is stored as its record's bytes, four 16-byte rows and a last word:
// the tangent's payload; its flag and padding, then the position; normal and u; v,
// lightmap coordinates and colour; alpha cut and padding. Tangent, lightmap coordinates
// and alpha cut are the zero bytes of a value-initialised vertex (no tangent); the
// first row and the last word are all zero, so they are stored once a surface.
static_assert(sizeof(ir::SceneVertex) == sizeof(ir::SceneVertexBytes));  // the layout is pinned there

// A block's vertices made whole in cache, then appended to the vector at once: grown a
// vertex at a time, the vector would be zeroed first, or its end reloaded after every
// store into it.
using Staged = std::array<ir::SceneVertex, BLOCK>;

// Vertex `at` of `staged` stored from rows `position` (lanes 1-3), `normal_u` and
// `v_colour` (lanes 0 and 3). Its tangent's payload and its last word are zero from the
// start, and stay so.
[[gnu::always_inline]] inline void stage(Staged& staged, size_t at, __m128 position, __m128 normal_u,
                                         __m128 v_colour) {
  auto* d = reinterpret_cast<float*>(&staged[at]);
  _mm_storeu_ps(d + 4, position);
  _mm_storeu_ps(d + 8, normal_u);
  _mm_storeu_ps(d + 12, v_colour);
}

// `count` vertices of `l` appended to `out`, staged in `staged`, a group's rows
// transposed out of the lanes.
void append(const Lanes& l, size_t count, bool wide, Staged& staged, std::vector<ir::SceneVertex>& out) {
  const __m128 zero = _mm_setzero_ps();
  size_t g = 0;
  if (wide) {
    kernels::stage_avx2(l, count / 8, reinterpret_cast<uint8_t*>(staged.data()));
    g = count / 8 * 8;
  }
  // A short last group is staged whole too: BLOCK is a multiple of four.
  for (; g < count; g += 4) {
    __m128 a0 = zero, a1 = _mm_load_ps(l.px + g), a2 = _mm_load_ps(l.py + g), a3 = _mm_load_ps(l.pz + g);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    __m128 b0 = _mm_load_ps(l.nx + g), b1 = _mm_load_ps(l.ny + g), b2 = _mm_load_ps(l.nz + g), b3 = _mm_load_ps(l.u + g);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    const __m128 v = _mm_load_ps(l.v + g), rgba = _mm_load_ps(reinterpret_cast<const float*>(l.rgba + g));
    const __m128 v01 = _mm_unpacklo_ps(v, zero), v23 = _mm_unpackhi_ps(v, zero);
    const __m128 c01 = _mm_unpacklo_ps(zero, rgba), c23 = _mm_unpackhi_ps(zero, rgba);
    stage(staged, g, a0, b0, _mm_movelh_ps(v01, c01));
    stage(staged, g + 1, a1, b1, _mm_movehl_ps(c01, v01));
    stage(staged, g + 2, a2, b2, _mm_movelh_ps(v23, c23));
    stage(staged, g + 3, a3, b3, _mm_movehl_ps(c23, v23));
  }
  out.insert(out.end(), staged.begin(), staged.begin() + static_cast<ptrdiff_t>(count));
}
#endif

// The placed (and lit) vertices of `count` packed vertices at `src` into `out`. With SSE2,
// in blocks of three short passes (decode and place, light, append) whose groups of four
// (eight with AVX2, but for light-grid samples) are independent, so the processor
// overlaps them; a short last group is decoded from a zeroed copy.
template <bool T5>
void place_vertices(const uint8_t* src, size_t count, const VertexPass& k, std::vector<ir::SceneVertex>& out) {
  out.reserve(count);
#if defined(__SSE2__)
  Lanes l;
  Staged staged;
  std::memset(static_cast<void*>(staged.data()), 0, sizeof(staged));
  const Splat w(k);
  const bool wide = tesk::cpu::has_avx2() && !place_without_avx2;
  kernels::Place place{k.scale, {k.origin.x, k.origin.y, k.origin.z}, {}};
  kernels::Light light{k.tint, {}, {}, {}, k.shadow};
  for (int r = 0; r < 3; ++r) {
    light.sun[r] = k.sun_direction[r], light.sun_color[r] = k.sun_color[r], light.fixed[r] = k.fixed[r];
    for (int c = 0; c < 3; ++c) place.axes[r][c] = k.axes[r][c];
  }
  for (size_t v0 = 0; v0 < count; v0 += BLOCK) {
    const size_t n = std::min(BLOCK, count - v0), whole = n & ~size_t{3};
    const uint8_t* p = src + v0 * PACKED_VERTEX;
    size_t g = 0;
    if (wide) {
      kernels::decode_avx2(p, n / 8, place, l);
      g = n / 8 * 8;
    }
    for (; g < whole; g += 4) decode_four(p + g * PACKED_VERTEX, w, l, g);
    if (whole < n) {
      std::array<uint8_t, 4 * PACKED_VERTEX> rest{};
      std::memcpy(rest.data(), p + whole * PACKED_VERTEX, (n - whole) * PACKED_VERTEX);
      decode_four(rest.data(), w, l, whole);
    }
    if (k.lit) {
      if constexpr (T5) {
        for (size_t v = 0; v < n; ++v) {
          std::array<uint8_t, 4> in;
          std::memcpy(in.data(), &l.rgba[v], 4);
          const std::array<uint8_t, 4> lit = lit_color<true>(Vec3{l.nx[v], l.ny[v], l.nz[v]}, in, k);
          std::memcpy(&l.rgba[v], lit.data(), 4);
        }
      } else {
        size_t g = 0;
        if (wide && (k.tint || !k.grid)) {
          kernels::light_avx2(light, n / 8, l);
          g = n / 8 * 8;
        }
        for (; g < n; g += 4) light_four(k, w, l, g);
      }
    }
    append(l, n, wide, staged, out);
  }
#else
  for (size_t v = 0; v < count; ++v) {
    ir::SceneVertex o = plain_vertex(src + v * PACKED_VERTEX, k);
    if (k.lit) o.color = lit_color<T5>(o.normal, o.color, k);
    out.push_back(o);
  }
#endif
}

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// The highest of the `n` little-endian 16-bit indices at `p` (0 for none).
uint32_t highest_index(const uint8_t* p, size_t n) {
  uint32_t top = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Unsigned order as signed order once the top bits are flipped; the start is the
  // flipped 0.
  const __m128i flip = _mm_set1_epi16(INT16_MIN);
  __m128i m = flip;
  for (; i + 8 <= n; i += 8) {
    __m128i w;
    std::memcpy(&w, p + 2 * i, 16);
    m = _mm_max_epi16(m, _mm_xor_si128(w, flip));
  }
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  top = (static_cast<uint32_t>(_mm_cvtsi128_si32(m)) ^ 0x8000u) & 0xFFFFu;
#endif
  for (; i < n; ++i) top = std::max(top, le16(p + 2 * i));
  return top;
}

// Appends the `tris` triangles of 16-bit indices at `p` to `out`, widened and wound as
// flip_to_shading winds them over `vertices`, which every index must be below.
void wound_indices(const uint8_t* p, size_t tris, std::span<const ir::SceneVertex> vertices,
                   std::vector<uint32_t>& out) {
  out.reserve(out.size() + 3 * tris);
#if defined(__SSE2__)
  // Four triangles at a time (eight with AVX2), a lane each: every lane the operations
  // of flip_to_shading's one-triangle register in their order. Widened in runs that stay in
  // cache and then appended, not zeroed first; a short last group is padded with
  // triangles of vertex 0, which are computed and dropped.
  constexpr size_t RUN = 256;
  static_assert(RUN % 4 == 0);
  alignas(16) std::array<uint32_t, 3 * RUN> run;
  const auto* base = reinterpret_cast<const uint8_t*>(vertices.data());
  const bool wide = tesk::cpu::has_avx2() && !place_without_avx2;
  constexpr size_t P = offsetof(ir::SceneVertex, position), N = offsetof(ir::SceneVertex, normal);
  // Corner `c` of the four triangles whose vertex byte offsets are `at`: x, y, z of the
  // position and the normal.
  struct Corner {
    __m128 x, y, z, nx, ny, nz;
  };
  auto corner = [&](const uint32_t (&at)[12], int c) {
    __m128 r[4], q[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* v = base + at[3 * k + c];
      r[k] = _mm_loadu_ps(reinterpret_cast<const float*>(v + P));      // x y z nx
      q[k] = _mm_loadu_ps(reinterpret_cast<const float*>(v + N + 4));  // ny nz u v
    }
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    const __m128 lo = _mm_unpacklo_ps(q[0], q[1]), hi = _mm_unpacklo_ps(q[2], q[3]);
    return Corner{r[0], r[1], r[2], r[3], _mm_movelh_ps(lo, hi), _mm_movehl_ps(hi, lo)};
  };
  // The lanes of the b and c corners: an a lane never changes.
  const __m128i bc0 = _mm_setr_epi32(0, -1, -1, 0), bc1 = _mm_setr_epi32(-1, -1, 0, -1),
                bc2 = _mm_setr_epi32(-1, 0, -1, -1);
  for (size_t t0 = 0; t0 < tris; t0 += RUN) {
    const size_t n = std::min(RUN, tris - t0);
    const uint8_t* q = p + 6 * t0;
    size_t t = 0;
    if (wide) {
      kernels::wind_avx2(q, n / 8, base, run.data());
      t = n / 8 * 8;
    }
    for (; t < n; t += 4) {
      // Twelve indices, widened: a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3.
      __m128i lo, hi = _mm_setzero_si128();
      if (t + 4 <= n) {
        std::memcpy(&lo, q + 6 * t, 16);
        std::memcpy(&hi, q + 6 * t + 16, 8);
      } else {
        uint8_t bytes[24] = {};
        std::memcpy(bytes, q + 6 * t, 6 * (n - t));
        std::memcpy(&lo, bytes, 16);
        std::memcpy(&hi, bytes + 16, 8);
      }
      const __m128i zero = _mm_setzero_si128();
      const __m128i i0 = _mm_unpacklo_epi16(lo, zero), i1 = _mm_unpackhi_epi16(lo, zero),
                    i2 = _mm_unpacklo_epi16(hi, zero);
      // Their vertices' byte offsets, 68 i as 64 i + 4 i.
      auto offset = [](__m128i i) { return _mm_add_epi32(_mm_slli_epi32(i, 6), _mm_slli_epi32(i, 2)); };
      static_assert(sizeof(ir::SceneVertex) == 68);
      alignas(16) uint32_t at[12];
      _mm_store_si128(reinterpret_cast<__m128i*>(at), offset(i0));
      _mm_store_si128(reinterpret_cast<__m128i*>(at + 4), offset(i1));
      _mm_store_si128(reinterpret_cast<__m128i*>(at + 8), offset(i2));

      const Corner a = corner(at, 0), b = corner(at, 1), c = corner(at, 2);
      const __m128 ux = _mm_sub_ps(b.x, a.x), uy = _mm_sub_ps(b.y, a.y), uz = _mm_sub_ps(b.z, a.z);
      const __m128 vx = _mm_sub_ps(c.x, a.x), vy = _mm_sub_ps(c.y, a.y), vz = _mm_sub_ps(c.z, a.z);
      const __m128 nx = _mm_sub_ps(_mm_mul_ps(uy, vz), _mm_mul_ps(uz, vy));
      const __m128 ny = _mm_sub_ps(_mm_mul_ps(uz, vx), _mm_mul_ps(ux, vz));
      const __m128 nz = _mm_sub_ps(_mm_mul_ps(ux, vy), _mm_mul_ps(uy, vx));
      const __m128 sx = _mm_add_ps(_mm_add_ps(a.nx, b.nx), c.nx);
      const __m128 sy = _mm_add_ps(_mm_add_ps(a.ny, b.ny), c.ny);
      const __m128 sz = _mm_add_ps(_mm_add_ps(a.nz, b.nz), c.nz);
      const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, sx), _mm_mul_ps(ny, sy)), _mm_mul_ps(nz, sz));
      const __m128i turn = _mm_castps_si128(_mm_cmpgt_ps(d, _mm_setzero_ps()));

      // Without a branch: whether a triangle turns need not follow a pattern. Each
      // register of indices against the same with b and c traded (its a lanes any
      // value), chosen by its triangles' turns in the b and c lanes.
      const __m128 f1 = _mm_castsi128_ps(i1), f2 = _mm_castsi128_ps(i2);
      const __m128i s0 = _mm_shuffle_epi32(i0, _MM_SHUFFLE(3, 1, 2, 0));                          // . c0 b0 .
      const __m128i s1 = _mm_castps_si128(_mm_shuffle_ps(f1, f2, _MM_SHUFFLE(0, 0, 0, 1)));      // c1 b1 . c2
      const __m128i s2 = _mm_castps_si128(_mm_shuffle_ps(f1, f2, _MM_SHUFFLE(2, 3, 3, 3)));      // b2 . c3 b3
      const __m128i m0 = _mm_and_si128(bc0, _mm_shuffle_epi32(turn, _MM_SHUFFLE(1, 0, 0, 0)));
      const __m128i m1 = _mm_and_si128(bc1, _mm_shuffle_epi32(turn, _MM_SHUFFLE(2, 2, 1, 1)));
      const __m128i m2 = _mm_and_si128(bc2, _mm_shuffle_epi32(turn, _MM_SHUFFLE(3, 3, 3, 2)));
      __m128i* o = reinterpret_cast<__m128i*>(run.data() + 3 * t);
      _mm_store_si128(o, select(m0, s0, i0));
      _mm_store_si128(o + 1, select(m1, s1, i1));
      _mm_store_si128(o + 2, select(m2, s2, i2));
    }
    out.insert(out.end(), run.begin(), run.begin() + static_cast<ptrdiff_t>(3 * n));
  }
#else
  const size_t at = out.size();
  for (size_t k = 0; k < 3 * tris; ++k) out.push_back(le16(p + 2 * k));
  flip_to_shading(std::span(out).subspan(at), vertices);
#endif
}

}  // namespace

bool place_without_avx2 = false;

Vec3 Placement::point(Vec3 p) const {
  return origin + axes[0] * (scale * p.x) + axes[1] * (scale * p.y) + axes[2] * (scale * p.z);
}

Vec3 Placement::direction(Vec3 n) const { return axes[0] * n.x + axes[1] * n.y + axes[2] * n.z; }

std::optional<Placement> Placement::from_inverse_scaled_axis(Vec3 origin, const std::array<float, 9>& m) {
  for (float v : m)
    if (!std::isfinite(v)) return std::nullopt;
  auto at = [&](int r, int c) { return m[3 * r + c]; };
  // Cofactors of the first row give the determinant; the adjugate is the transposed
  // cofactor matrix.
  std::array<float, 9> cof{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[3 * r + c] = at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1);
    }
  const float det = at(0, 0) * cof[0] + at(0, 1) * cof[1] + at(0, 2) * cof[2];
  if (!(std::fabs(det) >= 1e-12f)) return std::nullopt;
  std::array<Vec3, 3> rows;
  for (int r = 0; r < 3; ++r) {
    rows[r] = Vec3{cof[3 * 0 + r], cof[3 * 1 + r], cof[3 * 2 + r]} / det;
    if (!tesk::finite(rows[r])) return std::nullopt;
  }
  const float scale = std::max({tesk::length(rows[0]), tesk::length(rows[1]), tesk::length(rows[2])});
  if (!(std::isfinite(scale) && scale > 1e-6f)) return std::nullopt;
  Placement p;
  p.origin = origin;
  for (int r = 0; r < 3; ++r) p.axes[r] = rows[r] / scale;
  p.scale = scale;
  return p;
}

std::array<float, 2> unpack_texcoord(uint32_t packed) {
  return {tesk::half_to_float(static_cast<uint16_t>(packed >> 16)), tesk::half_to_float(static_cast<uint16_t>(packed))};
}

std::pair<size_t, size_t> lod_range(const zone::XModel& model, uint64_t lod) {
  if (model.lods.empty()) return {0, 0};
  const zone::Lod& l = model.lods[std::min<uint64_t>(model.lods.size() - 1, lod)];
  const size_t n = model.surfs.size();
  const size_t first = std::min<size_t>(l.first_surf, n);
  return {first, std::min<size_t>(size_t{l.first_surf} + l.surf_count, n)};
}

bool damaged_state(std::string_view name) {
  const std::string lower = q3::entities::lower_ascii(name);
  for (std::string_view end : {"_d", "_dam", "_dmg", "_dest", "_damaged", "_destroyed"})
    if (std::string_view(lower).ends_with(end)) return true;
  return false;
}

template <typename Game>
size_t Props::place(const zone::Zone<Game>& z, const zone::XModel& model, const Placement& placement, uint32_t index,
                    uint32_t entity, uint64_t lod, const ModelLighting& lit, const PropLight& light, bool collide,
                    matread::Materials& materials, matread::Textures& textures, bake::report::Report& report,
                    ir::Provenance& provenance, ir::SceneModel& world) {
  const uint32_t name = provenance.strings.intern(model.name);
  const auto [first, end] = lod_range(model, lod);

  const Vec3 centre{(model.mins[0] + model.maxs[0]) / 2, (model.mins[1] + model.maxs[1]) / 2,
                    (model.mins[2] + model.maxs[2]) / 2};
  const Vec3 at = placement.point(centre);
  std::optional<lighting::GridSample> sample;
  if (lit.grid)
    sample = lightgrid::grid_sample(*lit.grid, static_cast<int32_t>(lit.grid->sun_light_index), at, lit.t5 != 0,
                                    lit.grid_scale);
  Vec3 floor_colour{0.3f, 0.3f, 0.3f};
  float floor_shadow = 1;
  if (sample) {
    ++grid_lit;
  } else {
    if (lit.floor) std::tie(floor_colour, floor_shadow) = lit.floor->at(at);
    ++floor_lit;
  }
  const float shadow = light.mode == 0 ? 1.0f : light.mode == 1 ? 0.0f : sample ? sample->sun_visibility : floor_shadow;

  size_t added = 0;
  for (size_t j = first; j < end; ++j) {
    const zone::Surf& surf = model.surfs[j];
    const std::optional<uint32_t> ref = j < model.materials.size() ? model.materials[j] : std::nullopt;
    if (ref && *ref < z.assets.size()) {
      const std::string& material_name = zone::asset_name(z.assets[*ref]);
      if (!material_name.empty() && damaged_state(material_name)) continue;
    }
    if (!ref || *ref >= z.assets.size()) continue;
    const std::optional<matread::Classified> c = materials.classify(z, *ref, textures, report);
    if (!c) continue;
    const size_t count = surf.verts.size() / PACKED_VERTEX;
    if (count == 0 || surf.tris.size() < 6) continue;

    ir::SceneFace face;
    VertexPass pass;
    pass.origin = placement.origin;
    pass.axes = placement.axes;
    pass.scale = placement.scale;
    pass.lit = c->lit;
    pass.tint = light.tint_present != 0;
    pass.sun_direction = lit.sun_direction;
    pass.sun_color = lit.sun_color;
    pass.fixed = pass.tint ? light.tint : floor_colour;
    pass.grid = sample ? &*sample : nullptr;
    pass.shadow = shadow;
    pass.vertex_color = c->vertex_color;
    pass.t5_gamma = lit.t5 == 1;
    const size_t tris = surf.tris.size() / 6;
    if (highest_index(surf.tris.data(), 3 * tris) >= count) continue;
    place_vertices<Game::IS_T5>(surf.verts.data(), count, pass, face.vertices);
    wound_indices(surf.tris.data(), tris, face.vertices, face.indices);

    tesk::symbols::Source row;
    row.kind = static_cast<uint8_t>(tesk::symbols::SourceKind::Prop);
    row.index = index;
    row.sub = static_cast<uint32_t>(j - first);
    row.entity = entity;
    row.material = c->sym;
    row.name = name;
    const uint32_t at_row = provenance.push(row);
    face.lighting = 2;
    face.material = c->material;
    face.normal = face.vertices[0].normal;
    face.vertex_colors = true;
    world.push_face_fog(std::move(face), at_row, std::nullopt);
    ++added;
  }
  if (collide && added > 0) this->collide(z, model, placement, index, entity, provenance, world);
  return added;
}

template size_t Props::place(const zone::Zone<zone::Iw3>&, const zone::XModel&, const Placement&, uint32_t, uint32_t,
                             uint64_t, const ModelLighting&, const PropLight&, bool, matread::Materials&,
                             matread::Textures&, bake::report::Report&, ir::Provenance&, ir::SceneModel&);
template size_t Props::place(const zone::Zone<zone::Iw4>&, const zone::XModel&, const Placement&, uint32_t, uint32_t,
                             uint64_t, const ModelLighting&, const PropLight&, bool, matread::Materials&,
                             matread::Textures&, bake::report::Report&, ir::Provenance&, ir::SceneModel&);
template size_t Props::place(const zone::Zone<zone::T5>&, const zone::XModel&, const Placement&, uint32_t, uint32_t,
                             uint64_t, const ModelLighting&, const PropLight&, bool, matread::Materials&,
                             matread::Textures&, bake::report::Report&, ir::Provenance&, ir::SceneModel&);

}  // namespace tesk_bake::iw::scene

namespace tesk_bake::iw {

std::optional<tesk::BakedBreakable> dynent_breakable(std::string_view model_name, const std::array<float, 3>& mins,
                                                     const std::array<float, 3>& maxs,
                                                     const scene::Placement& placement, int32_t health) {
  if (health < 1) return std::nullopt;
  tesk::Vec3 lo{tesk::F32_MAX, tesk::F32_MAX, tesk::F32_MAX}, hi = -lo;
  for (int k = 0; k < 8; ++k) {
    const tesk::Vec3 corner{(k & 1) ? maxs[0] : mins[0], (k & 2) ? maxs[1] : mins[1], (k & 4) ? maxs[2] : mins[2]};
    const tesk::Vec3 p = placement.point(corner);
    const tesk::Vec3 level{p.x, p.z, -p.y};
    lo = tesk::vmin(lo, level);
    hi = tesk::vmax(hi, level);
  }
  tesk::BakedBreakable b;
  b.kind = ir::breakable_kind_from_name(model_name).value_or(tesk::BreakableKind::Other);
  b.health = static_cast<uint32_t>(health);
  b.lo = lo;
  b.hi = hi;
  return b;
}

}  // namespace tesk_bake::iw
