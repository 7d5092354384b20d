// The MDL header and records, the order of the whole read, and the meshes of model 0 of
// every bodypart.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "core/cpu.h"
#include "core/error.h"
#include "core/log.h"
#include "core/unfilled.h"
#include "core/text.h"
#include "engines/source/mdl/mdl.h"
#include "engines/source/mdl/mesh_kernels.h"

namespace tesk_bake::source::mdl {

bool mesh_without_avx2 = false;

namespace {

constexpr std::string_view LOG_TARGET = "tesk_bake::source::mdl";

struct MdlMesh {
  std::array<uint32_t, 8> lod_vertices{};
  uint32_t material = 0;
};
struct MdlModel {
  std::vector<MdlMesh> meshes;
};

// The MDL side of one read.
struct Mdl {
  std::string header_name;
  int32_t version = 0;
  int32_t flags = 0;
  uint32_t bones = 0, animations = 0, sequences = 0;
  int32_t bone_at = 0, animation_at = 0, sequence_at = 0;
  Vec3 hull_min{}, hull_max{}, view_min{}, view_max{};
  std::vector<std::string> materials, texture_dirs;
  std::vector<std::vector<uint16_t>> skins;
  std::vector<std::vector<MdlModel>> bodyparts;
  Pose pose;
};

// Reader at `pos` ("offset past end" inside `ctx`) over a record that must lie whole
// inside the file.
Reader record(std::span<const uint8_t> data, uint64_t pos, uint64_t size, const std::string& ctx) {
  Reader r = tesk::with_context(ctx, [&] { return Reader::at(data, pos); });
  r.take(size_t(size));
  r.pos = size_t(pos);
  return r;
}

std::string id_text(std::span<const uint8_t> id) {
  const size_t n = size_t(std::find(id.begin(), id.end(), uint8_t(0)) - id.begin());
  return tesk::text::quoted(tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(id.data()), n)));
}

// Records that may name one another again and again take from one allowance: a file
// holds at most one bodypart, model, mesh or skin family per 16 bytes.
struct Allowance {
  uint64_t left;
  uint64_t size;
  void take() {
    if (left == 0) tesk::fail("more records than {} bytes hold", size);
    --left;
  }
};

// A vertex's position and normal under the skin: bone count 0 takes its first bone's
// matrix unweighted, else up to three weighted matrices; a bone past the skin is the
// identity; the normal is renormalised unless its length is unusable (then kept).
// Four lanes at a time: each matrix is kept as its columns, the identity as one more
// entry, and the weighted sums run in the rows' order (w0·m0 + w1·m1 + w2·m2, then
// x·c0 + y·c1 + z·c2 + c3).
// Four x, y, z vectors (lane 3 unused) as the 48 bytes of four Vec3s.
void store_rows(const __m128 p[4], Vec3* out) {
  const __m128 z0 = _mm_shuffle_ps(p[0], p[1], _MM_SHUFFLE(0, 0, 2, 2));  // z0 z0 x1 x1
  const __m128 z2 = _mm_shuffle_ps(p[2], p[3], _MM_SHUFFLE(0, 0, 2, 2));  // z2 z2 x3 x3
  float* f = out[0].data();
  _mm_storeu_ps(f, _mm_shuffle_ps(p[0], z0, _MM_SHUFFLE(2, 0, 1, 0)));
  _mm_storeu_ps(f + 4, _mm_shuffle_ps(p[1], p[2], _MM_SHUFFLE(1, 0, 2, 1)));
  _mm_storeu_ps(f + 8, _mm_shuffle_ps(z2, p[3], _MM_SHUFFLE(2, 1, 2, 0)));
}

class Skinner {
  // One cache line each: the AVX2 loop reads (c0 | c1) and (c2 | c3) as two halves.
  struct alignas(64) Columns {
    __m128 c[4];
  };

 public:
  // Its table points into itself.
  Skinner(const Skinner&) = delete;
  Skinner& operator=(const Skinner&) = delete;
  explicit Skinner(const std::vector<Mat4>& skin) : entries_(skin.size() + 1), columns_(2 * entries_) {
    static_assert(sizeof(Columns) == 64 && alignof(Columns) == 64);
    for (size_t b = 0; b < skin.size(); ++b)
      for (int k = 0; k < 4; ++k) columns_[b].c[k] = _mm_setr_ps(skin[b][0][k], skin[b][1][k], skin[b][2][k], 0);
    Columns& id = columns_[entries_ - 1];
    id.c[0] = _mm_setr_ps(1, 0, 0, 0), id.c[1] = _mm_setr_ps(0, 1, 0, 0);
    id.c[2] = _mm_setr_ps(0, 0, 1, 0), id.c[3] = _mm_setzero_ps();
    // For the AVX2 loop: the same entries with their columns in the order 1 0 3 2, and
    // where each bone id finds its entry.
    for (size_t b = 0; b < entries_; ++b) {
      const Columns& c = columns_[b];
      columns_[entries_ + b] = {{c.c[1], c.c[0], c.c[3], c.c[2]}};
    }
    for (size_t b = 0; b < by_id_.size(); ++b)
      by_id_[b] = reinterpret_cast<const float*>(columns_.data() + std::min(b, entries_ - 1));
  }

  // The skinned position and the normal before it is renormalised, x, y, z in lanes 0-2,
  // of the 48-byte VVD record at `v` (read where it lies: no alignment assumed).
  void blend(const uint8_t* v, __m128& position, __m128& normal) const {
    const uint8_t bone_count = v[15];
    const Columns& s = at(v[12]);
    __m128 c0 = s.c[0], c1 = s.c[1], c2 = s.c[2], c3 = s.c[3];
    // Weights, position and normal by three loads, each value spread by a shuffle.
    const __m128 weights = _mm_loadu_ps(reinterpret_cast<const float*>(v));
    const __m128 at16 = _mm_loadu_ps(reinterpret_cast<const float*>(v + 16));  // x y z, normal x
    const __m128 at28 = _mm_loadu_ps(reinterpret_cast<const float*>(v + 28));  // normal x y z, u
    if (bone_count != 0) {
      __m128 w = _mm_shuffle_ps(weights, weights, 0x00);
      c0 = _mm_mul_ps(w, c0), c1 = _mm_mul_ps(w, c1), c2 = _mm_mul_ps(w, c2), c3 = _mm_mul_ps(w, c3);
      if (bone_count >= 2) {
        const Columns& t = at(v[13]);
        w = _mm_shuffle_ps(weights, weights, 0x55);
        c0 = _mm_add_ps(c0, _mm_mul_ps(w, t.c[0])), c1 = _mm_add_ps(c1, _mm_mul_ps(w, t.c[1]));
        c2 = _mm_add_ps(c2, _mm_mul_ps(w, t.c[2])), c3 = _mm_add_ps(c3, _mm_mul_ps(w, t.c[3]));
      }
      if (bone_count >= 3) {
        const Columns& t = at(v[14]);
        w = _mm_shuffle_ps(weights, weights, 0xAA);
        c0 = _mm_add_ps(c0, _mm_mul_ps(w, t.c[0])), c1 = _mm_add_ps(c1, _mm_mul_ps(w, t.c[1]));
        c2 = _mm_add_ps(c2, _mm_mul_ps(w, t.c[2])), c3 = _mm_add_ps(c3, _mm_mul_ps(w, t.c[3]));
      }
    }
    position = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, _mm_shuffle_ps(at16, at16, 0x00)),
                                                _mm_mul_ps(c1, _mm_shuffle_ps(at16, at16, 0x55))),
                                     _mm_mul_ps(c2, _mm_shuffle_ps(at16, at16, 0xAA))),
                          c3);
    normal = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, _mm_shuffle_ps(at28, at28, 0x00)),
                                   _mm_mul_ps(c1, _mm_shuffle_ps(at28, at28, 0x55))),
                        _mm_mul_ps(c2, _mm_shuffle_ps(at28, at28, 0xAA)));
  }

  void operator()(const uint8_t* v, Vec3& position, Vec3& normal) const {
    __m128 p, n;
    blend(v, p, n);
    alignas(16) float pv[4], nv[4];
    _mm_store_ps(pv, p);
    _mm_store_ps(nv, n);
    position = {pv[0], pv[1], pv[2]};
    const float inv = 1.0f / std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
    if (std::isfinite(inv) && inv > 0)
      normal = {nv[0] * inv, nv[1] * inv, nv[2] * inv};
    else
      std::memcpy(normal.data(), v + 28, 12);
  }


  // Four blended normals renormalised together: the same operations per lane as one
  // vertex at a time (IEEE square root and divide are exact either way).
  void normals(const __m128* blended, const uint8_t* const v[4], Vec3* normals) const {
    __m128 n[4] = {blended[0], blended[1], blended[2], blended[3]};
    _MM_TRANSPOSE4_PS(n[0], n[1], n[2], n[3]);  // now x, y, z of the four in n[0..2]
    const __m128 len2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n[0], n[0]), _mm_mul_ps(n[1], n[1])), _mm_mul_ps(n[2], n[2]));
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(len2));
    const __m128 usable = _mm_and_ps(_mm_cmpgt_ps(inv, _mm_setzero_ps()), _mm_cmplt_ps(inv, _mm_set1_ps(INFINITY)));
    const __m128 x = _mm_mul_ps(n[0], inv), y = _mm_mul_ps(n[1], inv), z = _mm_mul_ps(n[2], inv);
    if (_mm_movemask_ps(usable) == 0xF) {
      // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
      const __m128 xy01 = _mm_unpacklo_ps(x, y), xy23 = _mm_unpackhi_ps(x, y);
      const __m128 z0x1 = _mm_shuffle_ps(z, xy01, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 y1z1 = _mm_shuffle_ps(xy01, z, _MM_SHUFFLE(1, 1, 3, 3));
      const __m128 z2x3 = _mm_shuffle_ps(z, xy23, _MM_SHUFFLE(2, 2, 2, 2));
      const __m128 y3z3 = _mm_shuffle_ps(xy23, z, _MM_SHUFFLE(3, 3, 3, 3));
      float* out = normals[0].data();
      _mm_storeu_ps(out, _mm_shuffle_ps(xy01, z0x1, _MM_SHUFFLE(2, 0, 1, 0)));
      _mm_storeu_ps(out + 4, _mm_shuffle_ps(y1z1, xy23, _MM_SHUFFLE(1, 0, 2, 0)));
      _mm_storeu_ps(out + 8, _mm_shuffle_ps(z2x3, y3z3, _MM_SHUFFLE(2, 0, 2, 0)));
      return;
    }
    alignas(16) float ok[4], xs[3][4];
    _mm_store_ps(ok, usable);
    _mm_store_ps(xs[0], x), _mm_store_ps(xs[1], y), _mm_store_ps(xs[2], z);
    for (int l = 0; l < 4; ++l) {
      if (std::bit_cast<uint32_t>(ok[l]))
        normals[l] = {xs[0][l], xs[1][l], xs[2][l]};
      else
        std::memcpy(normals[l].data(), v[l] + 28, 12);
    }
  }

  kernels::SkinTable table() const { return {by_id_.data(), 16 * entries_}; }

 private:
  const Columns& at(uint8_t b) const { return columns_[std::min<size_t>(b, entries_ - 1)]; }
  size_t entries_;                // the bones, then the identity
  std::vector<Columns> columns_;  // the entries, then the same with their columns swapped
  std::array<const float*, 256> by_id_;  // the entry of each bone id
};

// Tables one mesh's remap uses, kept over the meshes of a read.
struct Scratch {
  std::vector<int32_t> remap;
  std::vector<uint16_t> order;  // the mesh's vertex ids in first-use order
};

// The largest id (-1 for none) and whether the ids come in first-use order: each at most
// one past the largest before it; each id is also written widened at `out`, as the
// indices of a mesh in that order. Eight ids at a time as id + 1 (0 then stands for none
// yet), with their running largest; an id of 0xFFFF (which would wrap) is the largest
// there can be, and makes the answer "not in order", which is always safe.
std::pair<int32_t, bool> first_use_order(const std::vector<std::array<uint16_t, 3>>& triangles, uint32_t* out) {
  const uint8_t* ids = reinterpret_cast<const uint8_t*>(triangles.data());
  const size_t total = 3 * triangles.size();
  const __m128i zero = _mm_setzero_si128();
  auto umax = [](__m128i a, __m128i b) { return _mm_adds_epu16(_mm_subs_epu16(a, b), b); };
  const __m128i one = _mm_set1_epi16(1), all = _mm_set1_epi16(-1);
  __m128i seen = _mm_setzero_si128();  // largest id + 1 so far, in every lane
  __m128i late = _mm_setzero_si128();  // nonzero where an id came more than one past
  __m128i wrap = _mm_setzero_si128();  // nonzero where an id is 0xFFFF
  size_t i = 0;
  for (; i + 8 <= total; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + 2 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(x, zero));
    const __m128i y = _mm_add_epi16(x, one);
    wrap = _mm_or_si128(wrap, _mm_cmpeq_epi16(x, all));
    __m128i up = y;  // largest of the lanes up to each
    up = umax(up, _mm_slli_si128(up, 2));
    up = umax(up, _mm_slli_si128(up, 4));
    up = umax(up, _mm_slli_si128(up, 8));
    const __m128i before = umax(_mm_slli_si128(up, 2), seen);
    late = _mm_or_si128(late, _mm_subs_epu16(y, _mm_adds_epu16(before, one)));
    seen = umax(seen, _mm_shuffle_epi32(_mm_shufflehi_epi16(up, 0xFF), 0xFF));
  }
  const bool wrapped = _mm_movemask_epi8(_mm_cmpeq_epi16(wrap, zero)) != 0xFFFF;
  int32_t top = wrapped ? 0xFFFF : int32_t(_mm_cvtsi128_si32(seen) & 0xFFFF) - 1;
  bool in_order = !wrapped && _mm_movemask_epi8(_mm_cmpeq_epi16(late, zero)) == 0xFFFF;
  for (; i < total; ++i) {
    uint16_t id16;
    std::memcpy(&id16, ids + 2 * i, 2);
    const int32_t id = id16;
    out[i] = id16;
    in_order &= id <= top + 1;
    top = std::max(top, id);
  }
  return {top, in_order};
}

// See `mesh_of`; the records are `count` at `records`.
Mesh build_mesh(const VtxMesh& vtx, const uint8_t* records, uint64_t count, uint64_t start, const Skinner* skin,
                uint32_t lod, bool plain, Scratch& scratch) {
  Mesh mesh;
  const auto& triangles = vtx.triangles;
  // Ids in first-use order already (each at most one past the largest before it: then
  // the ids seen are always 0 to the largest) number themselves, and their vertices are
  // consecutive records: the scan leaves them as the indices, which the remap below
  // writes over otherwise.
  mesh.indices = tesk::unfilled_vector<uint32_t>(3 * triangles.size());
  uint32_t* index = mesh.indices.data();
  const bool avx2 = tesk::cpu::has_avx2();
  const bool wide = avx2 && !mesh_without_avx2;
  std::pair<int32_t, bool> scan;
  if (wide) {
    const auto f = kernels::first_use_avx2(reinterpret_cast<const uint16_t*>(triangles.data()), 3 * triangles.size(), index);
    scan = {f.top, f.in_order};
  } else {
    scan = first_use_order(triangles, index);
  }
  const auto [top, ordered] = scan;
  int in_order = int(ordered && !plain);
  const size_t used = size_t(top + 1);
  // Out of range: the table below fails at the first such vertex, in the order of use.
  in_order &= int(start + used <= count);
  std::vector<uint16_t>& order = scratch.order;
  order.clear();
  if (!in_order) {
    // Indices and the first-use order first, then each vertex once, into buffers of
    // exactly their size.
    std::vector<int32_t>& remap = scratch.remap;
    remap.assign(used, -1);
    for (const auto& tri : triangles) {
      for (uint16_t id : tri) {
        if (remap[id] < 0) {
          const uint64_t number = start + id;
          if (number >= count) tesk::fail("vertex {} of {} in vvd lod {}", number, count, lod);
          remap[id] = int32_t(order.size());
          order.push_back(id);
        }
        *index++ = uint32_t(remap[id]);
      }
    }
  }
  const size_t n = in_order ? used : order.size();
  mesh.positions = tesk::unfilled_vector<Vec3>(n);
  mesh.normals = tesk::unfilled_vector<Vec3>(n);
  mesh.uvs = tesk::unfilled_vector<std::array<float, 2>>(n);
  // Fields are read from the records where they lie: a record copied whole first and
  // read back in other pieces stalls every vertex.
  auto fill = [&](auto record) {
    size_t q = 0;
    if (skin)
      while (q + 4 <= n) {
        // Batches of up to 64: the blends first, then the normals renormalised four at a
        // time, so that no step waits on the square root and divide of the one before.
        constexpr size_t BATCH = 64;
        alignas(16) __m128 blended[BATCH];
        const size_t m = std::min(BATCH, (n - q) & ~size_t(3));
        for (size_t l = 0; l < m; l += 4) {
          const uint8_t* v[4] = {record(q + l), record(q + l + 1), record(q + l + 2), record(q + l + 3)};
          __m128 p[4];
          for (size_t k = 0; k < 4; ++k) {
            std::memcpy(mesh.uvs[q + l + k].data(), v[k] + 40, 8);
            skin->blend(v[k], p[k], blended[l + k]);
          }
          store_rows(p, mesh.positions.data() + q + l);
        }
        for (size_t l = 0; l < m; l += 4) {
          const uint8_t* v[4] = {record(q + l), record(q + l + 1), record(q + l + 2), record(q + l + 3)};
          skin->normals(blended + l, v, mesh.normals.data() + q + l);
        }
        q += m;
      }
    Vec3* positions = mesh.positions.data();
    Vec3* normals = mesh.normals.data();
    std::array<float, 2>* uvs = mesh.uvs.data();
    if (skin)
      for (; q < n; ++q) {
        const uint8_t* v = record(q);
        (*skin)(v, positions[q], normals[q]);
        std::memcpy(uvs[q].data(), v + 40, 8);
      }
    for (; q < n; ++q) {
      const uint8_t* v = record(q);
      std::memcpy(positions[q].data(), v + 16, 12);
      std::memcpy(normals[q].data(), v + 28, 12);
      std::memcpy(uvs[q].data(), v + 40, 8);
    }
  };
  const uint8_t* first = n == 0 ? nullptr : records + 48 * size_t(start);
  if (skin && wide) {
    kernels::skin_avx2(skin->table(), first, in_order ? nullptr : order.data(), n,
                       reinterpret_cast<float*>(mesh.positions.data()), reinterpret_cast<float*>(mesh.normals.data()),
                       reinterpret_cast<float*>(mesh.uvs.data()));
  } else if (in_order)
    fill([&](size_t q) { return first + 48 * q; });
  else
    fill([&](size_t q) { return records + 48 * size_t(start + order[q]); });
  return mesh;
}

Mdl parse_mdl(std::span<const uint8_t> mdl) {
  Mdl m;
  Reader r{mdl};
  const auto id = r.take(4);
  if (std::string_view(reinterpret_cast<const char*>(id.data()), 4) != "IDST")
    tesk::fail("mdl id {} is not IDST", id_text(id));
  m.version = r.i32();
  if (m.version < 44 || m.version > 49) tesk::fail("mdl version {} is outside {}..={}", m.version, 44, 49);
  r.pos = 12;
  const auto name = r.take(64);
  const size_t name_len = size_t(std::find(name.begin(), name.end(), uint8_t(0)) - name.begin());
  m.header_name = tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name_len));
  r.pos = 104;
  m.hull_min = r.vec3(), m.hull_max = r.vec3(), m.view_min = r.vec3(), m.view_max = r.vec3();
  m.flags = r.i32();
  m.bones = count(r.i32(), "bone");
  m.bone_at = r.i32();
  r.pos = 180;
  m.animations = count(r.i32(), "animation");
  m.animation_at = r.i32();
  m.sequences = count(r.i32(), "sequence");
  m.sequence_at = r.i32();
  r.pos = 204;
  const uint32_t textures = count(r.i32(), "texture");
  const int32_t textures_at = r.i32();
  const uint32_t dirs = count(r.i32(), "texturedir");
  const int32_t dirs_at = r.i32();
  const uint32_t refs = count(r.i32(), "skinreference");
  const uint32_t families = count(r.i32(), "skinfamily");
  const int32_t skins_at = r.i32();
  const uint32_t bodyparts = count(r.i32(), "bodypart");
  const int32_t bodyparts_at = r.i32();

  if (textures != 0) {
    const uint64_t table = offset(0, textures_at, "texture");
    for (uint32_t i = 0; i < textures; ++i) {
      const uint64_t start = table + 64 * uint64_t(i);
      const std::string ctx = fmt::format("texture {}", i);
      Reader t = record(mdl, start, 64, ctx);
      const uint64_t at = offset(start, t.i32(), "texture name");
      m.materials.push_back(norm_name(tesk::with_context(ctx, [&] { return cstr_at(mdl, at); })));
    }
  }

  const uint64_t dir_table = offset(0, dirs_at, "texturedir");
  tesk::with_context("texturedir table", [&] { Reader::at(mdl, dir_table); });
  for (uint32_t i = 0; i < dirs; ++i) {
    Reader d{mdl, size_t(dir_table + 4 * uint64_t(i))};
    const uint64_t at = offset(0, d.i32(), "texturedir string");
    m.texture_dirs.push_back(
        norm_name(tesk::with_context(fmt::format("texturedir {}", i), [&] { return cstr_at(mdl, at); })));
  }

  Allowance allowance{mdl.size() / 16, mdl.size()};
  const uint64_t skin_table = offset(0, skins_at, "skin table");
  Reader s = tesk::with_context("skin table", [&] { return Reader::at(mdl, skin_table); });
  for (uint32_t f = 0; f < families; ++f) {
    allowance.take();
    std::vector<uint16_t> family;
    for (uint32_t k = 0; k < refs; ++k) family.push_back(s.u16());
    m.skins.push_back(std::move(family));
  }
  const uint32_t bound = std::max<uint32_t>(textures, 1);
  for (size_t f = 0; f < m.skins.size(); ++f)
    for (size_t k = 0; k < m.skins[f].size(); ++k)
      if (m.skins[f][k] >= bound) tesk::fail("skin {} slot {} references material {} of {}", f, k, m.skins[f][k], textures);

  if (bodyparts != 0) {
    const uint64_t table = offset(0, bodyparts_at, "bodypart");
    for (uint32_t i = 0; i < bodyparts; ++i) {
      allowance.take();
      const uint64_t start = table + 16 * uint64_t(i);
      Reader b = tesk::with_context(fmt::format("bodypart {}", i), [&] { return Reader::at(mdl, start); });
      b.pos += 4;
      const uint32_t models = count(b.i32(), "model");
      b.pos += 4;
      const uint64_t models_at = offset(start, b.i32(), "model");
      std::vector<MdlModel> list;
      for (uint32_t j = 0; j < models; ++j) {
        allowance.take();
        const uint64_t mstart = models_at + 148 * uint64_t(j);
        Reader mr = record(mdl, mstart, 148, fmt::format("bodypart {} model {}", i, j));
        mr.pos += 72;
        const uint32_t meshes = count(mr.i32(), "mesh");
        const uint64_t meshes_at = offset(mstart, mr.i32(), "mesh");
        MdlModel model;
        for (uint32_t k = 0; k < meshes; ++k) {
          allowance.take();
          const uint64_t kstart = meshes_at + 116 * uint64_t(k);
          Reader kr = record(mdl, kstart, 116, fmt::format("bodypart {} model {} mesh {}", i, j, k));
          MdlMesh mesh;
          mesh.material = count(kr.i32(), "material");
          if (mesh.material >= textures)
            tesk::fail("bodypart {} model {} mesh {} material {} of {}", i, j, k, mesh.material, textures);
          kr.pos += 48;
          for (uint32_t& v : mesh.lod_vertices) v = count(kr.i32(), "mesh lod vertex");
          model.meshes.push_back(mesh);
        }
        list.push_back(std::move(model));
      }
      m.bodyparts.push_back(std::move(list));
    }
  }

  if (!(m.flags & 0x10) && m.bones != 0) {
    try {
      m.pose = pose(mdl, m.bones, m.bone_at, m.animations, m.animation_at, m.sequences, m.sequence_at);
    } catch (const tesk::Error& e) {
      tesk::log::warn(LOG_TARGET, "{}: skeleton not read, left in its bind pose: {}", m.header_name, e.message());
      m.pose = {};
    }
  }
  return m;
}

}  // namespace

std::string norm_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

uint32_t count(int32_t value, std::string_view what) {
  if (value < 0) tesk::fail("negative {} count {}", what, value);
  return uint32_t(value);
}

uint64_t offset(uint64_t base, int32_t value, std::string_view what) {
  if (value < 0 && uint64_t(-int64_t(value)) > base) tesk::fail("negative {} offset {} from {}", what, value, base);
  return base + uint64_t(int64_t(value));
}

Mesh mesh_of(const VtxMesh& vtx, std::span<const uint8_t> records, uint64_t start, const std::vector<Mat4>* skin,
             uint32_t lod, bool plain) {
  std::optional<Skinner> skinner;
  if (skin) skinner.emplace(*skin);
  Scratch scratch;
  return build_mesh(vtx, records.data(), records.size() / 48, start, skinner ? &*skinner : nullptr, lod, plain, scratch);
}

Model load_lod(std::array<std::span<const uint8_t>, 3> files, uint32_t lod) {
  const std::span<const uint8_t> mdl_bytes = files[0], vvd_bytes = files[1], vtx_bytes = files[2];
  Mdl mdl = tesk::with_context("mdl", [&] { return parse_mdl(mdl_bytes); });
  Model out;
  out.name = mdl.header_name;
  std::replace(out.name.begin(), out.name.end(), '\\', '/');
  const Vtx vtx = tesk::with_context("vtx", [&] { return parse_vtx(vtx_bytes, mdl.version, lod); });
  const VvdRuns runs = tesk::with_context("vvd", [&] { return vvd_runs(vvd_bytes, vtx.lod); });
  // Without fixups the vertices are read where they lie in the file; fixups gather theirs.
  std::vector<Vertex> gathered;
  const uint8_t* stored = nullptr;
  if (runs.runs.size() == 1) {
    stored = vvd_bytes.data() + runs.data_at + 48 * runs.runs[0].first;
  } else if (!runs.runs.empty()) {
    gathered = gather(vvd_bytes, runs);
    stored = reinterpret_cast<const uint8_t*>(gathered.data());
  }
  const uint64_t vertex_count = runs.total;

  if (mdl.bodyparts.size() != vtx.bodyparts.size())
    tesk::fail("mdl has {} bodyparts, vtx has {}", mdl.bodyparts.size(), vtx.bodyparts.size());
  std::optional<Skinner> skin;
  if (mdl.pose.skin) skin.emplace(*mdl.pose.skin);
  uint64_t base = 0;
  Scratch scratch;
  for (size_t i = 0; i < mdl.bodyparts.size(); ++i) {
    const auto& models = mdl.bodyparts[i];
    if (models.size() != vtx.bodyparts[i].size())
      tesk::fail("bodypart {}: mdl has {} models, vtx has {}", i, models.size(), vtx.bodyparts[i].size());
    for (size_t j = 0; j < models.size(); ++j) {
      const VtxModel& vm = vtx.models[vtx.bodyparts[i][j]];
      if (models[j].meshes.size() != vm.meshes.size())
        tesk::fail("bodypart {} model {}: mdl has {} meshes, vtx has {}", i, j, models[j].meshes.size(), vm.meshes.size());
      for (size_t k = 0; k < models[j].meshes.size(); ++k) {
        const MdlMesh& entry = models[j].meshes[k];
        const uint64_t start = base;
        base += entry.lod_vertices[vtx.lod];
        if (j != 0) continue;
        // The record's context is formatted only on a failure.
        Mesh mesh = [&] {
          try {
            return build_mesh(vm.meshes[k], stored, vertex_count, start, skin ? &*skin : nullptr, vtx.lod, false,
                              scratch);
          } catch (tesk::Error& e) {
            e.context(fmt::format("bodypart {} model {} mesh {}", i, j, k));
            throw;
          }
        }();
        mesh.material = entry.material;
        out.meshes.push_back(std::move(mesh));
      }
    }
  }
  out.materials = std::move(mdl.materials);
  out.texture_dirs = std::move(mdl.texture_dirs);
  out.skins = std::move(mdl.skins);
  out.bones = std::move(mdl.pose.bones);
  out.lod_count = vtx.lod_count;
  out.lod = vtx.lod;
  out.hull_min = mdl.hull_min, out.hull_max = mdl.hull_max;
  out.view_min = mdl.view_min, out.view_max = mdl.view_max;
  return out;
}

}  // namespace tesk_bake::source::mdl
