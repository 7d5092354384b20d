// The mesh loops built for AVX2 in mesh_avx2.cpp (compiled with -mavx2 and reached only
// after a run-time check in mdl.cpp): the first-use order check of a mesh's vertex ids
// and vertex skinning. Each gives what the SSE2 loop in mdl.cpp gives; the skinning forms
// every sum in the same order, with no fused multiply-add, and so gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk_bake::source::mdl::kernels {

// The largest of the `total` ids at `ids` (-1 for none) as `top`, and whether they come
// in first-use order, each at most one past the largest before it (an id of 0xFFFF may
// answer "no", which is always safe); each id is also written widened at `out`.
struct FirstUse {
  int32_t top;
  bool in_order;
};
FirstUse first_use_avx2(const uint16_t* ids, size_t total, uint32_t* out);

// The skin as the loop reads it. An entry is 16 floats, 64-byte aligned: the columns 0-3
// of a 3x4 matrix, each as (row 0, row 1, row 2, 0). `entries[b]` is the entry bone id b
// stands for (ids past the skin: the identity); `swapped` floats after each entry lies
// the same with each half of eight swapped (columns 1 0 3 2).
struct SkinTable {
  const float* const* entries;  // 256
  size_t swapped;
};

// Skins `n` vertices, vertex q being the 48-byte VVD record at `records + 48 * (order ?
// order[q] : q)`, read where it lies. Writes the skinned position, the renormalised
// normal (the stored one where its length is unusable) and the texture coordinates of
// vertex q at `positions + 3q`, `normals + 3q` and `uvs + 2q`, and nothing past them.
void skin_avx2(const SkinTable& t, const uint8_t* records, const uint16_t* order, size_t n, float* positions,
               float* normals, float* uvs);

}  // namespace tesk_bake::source::mdl::kernels
