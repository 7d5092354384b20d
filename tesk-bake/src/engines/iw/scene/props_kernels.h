// The placement loops built for AVX2 in props_avx2.cpp (compiled with -mavx2 and reached
// only after a run-time check in props.cpp): the decoding, placing, lighting and staging
// of packed model vertices, and the winding of their triangles. Each lane runs the operations of the
// SSE2 loop in props.cpp in the same order, with no fused multiply-add, and so gives the
// same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk_bake::iw::scene::kernels {

// A block of vertices in lanes: positions, normals, texture coordinates and RGBA
// colours, one array per component.
constexpr size_t BLOCK = 64;
struct alignas(32) Lanes {
  float px[BLOCK], py[BLOCK], pz[BLOCK], nx[BLOCK], ny[BLOCK], nz[BLOCK], u[BLOCK], v[BLOCK];
  uint32_t rgba[BLOCK];
};

// What vertices are placed with: a model point p goes to origin + scale (p.x axes[0] +
// p.y axes[1] + p.z axes[2]), a model direction likewise without origin and scale.
struct Place {
  float scale;
  float origin[3];
  float axes[3][3];
};

// The `8 groups` packed 32-byte vertices at `p` (any address) decoded, placed and
// normalised into lanes [0, 8 groups) of `l`, unlit.
void decode_avx2(const uint8_t* p, size_t groups, const Place& k, Lanes& l);

// How placed vertices are lit without a grid sample: toward `sun` with `sun_color` times
// `shadow`, plus the ambient `fixed`; with `tint`, as if each normal were `sun`.
struct Light {
  bool tint;
  float sun[3], sun_color[3], fixed[3], shadow;
};

// Lanes [0, 8 groups) of `l` lit: each colour channel (light × byte) / 255 to a byte,
// the alpha 255.
void light_avx2(const Light& k, size_t groups, Lanes& l);

// Lanes [0, 8 groups) of `l` as 68-byte vertex records at `out`, bytes 16 to 63 of each:
// the tangent's flag and padding (zero) and the position; the normal and u; v, the
// lightmap coordinates (zero) and the colour. The bytes around them are left as they are.
void stage_avx2(const Lanes& l, size_t groups, uint8_t* out);

// The `8 groups` triangles of 16-bit indices at `p` (any address), widened and wound as
// flip_to_shading winds them over the 68-byte vertices at `vertices`, which every index
// must be below, written at `out` (3 per triangle).
void wind_avx2(const uint8_t* p, size_t groups, const uint8_t* vertices, uint32_t* out);

}  // namespace tesk_bake::iw::scene::kernels
