// Draw calls: each triangle draw call's slice of its index buffer, compacted to the
// vertices it uses in first-use order, and the vertex fields decoded for those alone.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/error.h"
#include "core/half.h"
#include "engines/source2/resources/mesh/mesh.h"
#include "readers/entities/entities.h"

namespace tesk_bake::source2::mesh {

namespace {

using q3::entities::eq_ascii_nocase;

using kv3::Value;

// Missing, non-integer and negative values all become 0, so the range arithmetic in
// `scene_objects` can stay unsigned.
uint64_t clamped_number(const Value* v) {
  auto i = v ? v->as_int() : std::nullopt;
  return i && *i > 0 ? static_cast<uint64_t>(*i) : 0;
}

std::optional<std::array<float, 3>> three(const Value* v) {
  if (!v) return std::nullopt;
  auto f = v->floats();
  if (f.size() < 3) return std::nullopt;
  return std::array<float, 3>{f[0], f[1], f[2]};
}

// A NaN on one side gives way to the other side, so one bad bound cannot spoil the mesh's box. The
// result is NaN only when both are.
float fmin_keep(float a, float b) { return std::isnan(b) ? a : (std::isnan(a) ? b : std::min(a, b)); }
float fmax_keep(float a, float b) { return std::isnan(b) ? a : (std::isnan(a) ? b : std::max(a, b)); }

// Maps 0..1 to 0..255 with rounding, so 0.5 becomes 127.5 and then 128. NaN and values above 1
// return early, because casting a float outside the byte's range is undefined.
uint8_t color_byte(float c) {
  if (std::isnan(c)) return 0;
  c = std::max(c, 0.0f);
  if (c > 1) return 255;
  return static_cast<uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

// Octahedral decoding: y comes from the top ten bits, x from the next ten, and the low twelve are
// ignored. When z is negative, `t` folds x and y back to the lower half. For p = 0, x and y start
// at -1, z is -1 and t is 1, which gives {0, 0, -1}.
std::array<float, 3> packed_decode(uint32_t p) {
  float fy = (float(p >> 22) / 1023.0f) * 2 - 1;
  float fx = (float((p >> 12) & 1023) / 1023.0f) * 2 - 1;
  const float z = 1 - std::fabs(fx) - std::fabs(fy);
  const float t = std::clamp(-z, 0.0f, 1.0f);
  fx += fx < 0 ? t : -t;
  fy += fy < 0 ? t : -t;
  const float L = std::sqrt(fx * fx + fy * fy + z * z);
  if (L > 1e-6f) return {fx / L, fy / L, z / L};
  return {0, 0, 1};
}

}  // namespace

namespace detail {

// Unpacks a unit vector from two bytes by peeling off signs. Whether `a` is below 128 gives the
// sign of z; the remaining 0..127 is centred on 64, whose side gives the sign of x or y and whose
// distance, over 63, its size. Bytes 192, 192 give {0, 0, 1}; 255, 192 give {1, 0, 0}; 63, 192
// give {0, 0, -1}. Which half `b` lies in does not affect the result, and `attributes` reads the
// tangent's handedness from it.
std::array<float, 3> pair_decode(uint8_t a, uint8_t b) {
  const float X = float(a) - 128, Y = float(b) - 128;
  const float zs = X < 0 ? -1.0f : 1.0f;
  const float X1 = X * zs - (X < 0 ? 1.0f : 0.0f) - 64;
  const float Y1 = (Y < 0 ? -1 - Y : Y) - 64;
  const float xs = X1 < 0 ? -1.0f : 1.0f, ys = Y1 < 0 ? -1.0f : 1.0f;
  const float x = (X1 * xs - (X1 < 0 ? 1.0f : 0.0f)) / 63;
  const float y = (Y1 * ys - (Y1 < 0 ? 1.0f : 0.0f)) / 63;
  const float z = 1 - x - y;
  const float L = std::sqrt(x * x + y * y + z * z);
  if (L > 1e-6f) return {xs * x / L, ys * y / L, zs * z / L};
  return {0, 0, 1};
}

// `pair_decode` of four pairs in SSE lanes: the same operations in the same order, each
// rounded as the scalar one is, so the bits are the same.
Lanes3 pair_decode4(const float a[4], const float b[4]) {
  const __m128 one = _mm_set1_ps(1), neg = _mm_set1_ps(-1), zero = _mm_setzero_ps();
  // Chooses per lane without branching: a comparison leaves a lane all ones or all zeros, so `t`
  // survives where the mask is set and `f` elsewhere.
  auto pick = [](__m128 m, __m128 t, __m128 f) { return _mm_or_ps(_mm_and_ps(m, t), _mm_andnot_ps(m, f)); };
  const __m128 X = _mm_sub_ps(_mm_loadu_ps(a), _mm_set1_ps(128)), Y = _mm_sub_ps(_mm_loadu_ps(b), _mm_set1_ps(128));
  const __m128 xn = _mm_cmplt_ps(X, zero), yn = _mm_cmplt_ps(Y, zero);
  const __m128 zs = pick(xn, neg, one);
  const __m128 X1 = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(X, zs), _mm_and_ps(xn, one)), _mm_set1_ps(64));
  const __m128 Y1 = _mm_sub_ps(pick(yn, _mm_sub_ps(neg, Y), Y), _mm_set1_ps(64));
  const __m128 x1n = _mm_cmplt_ps(X1, zero), y1n = _mm_cmplt_ps(Y1, zero);
  const __m128 xs = pick(x1n, neg, one), ys = pick(y1n, neg, one);
  const __m128 x = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(X1, xs), _mm_and_ps(x1n, one)), _mm_set1_ps(63));
  const __m128 y = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(Y1, ys), _mm_and_ps(y1n, one)), _mm_set1_ps(63));
  const __m128 z = _mm_sub_ps(_mm_sub_ps(one, x), y);
  const __m128 L = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
  const __m128 ok = _mm_cmpgt_ps(L, _mm_set1_ps(1e-6f));
  Lanes3 out;
  // The aligned stores need the arrays of `Lanes3` on 16-byte boundaries, while the inputs are
  // loaded unaligned and may lie anywhere. Each lane is divided first, and lanes failing `ok` are
  // then replaced by {0, 0, 1}.
  _mm_store_ps(out.x, pick(ok, _mm_div_ps(_mm_mul_ps(xs, x), L), zero));
  _mm_store_ps(out.y, pick(ok, _mm_div_ps(_mm_mul_ps(ys, y), L), zero));
  _mm_store_ps(out.z, pick(ok, _mm_div_ps(_mm_mul_ps(zs, z), L), one));
  return out;
}

}  // namespace detail

using detail::pair_decode;

// Decodes one element from the start of `bytes`; `n` in the result is the number of components the
// format holds. Too few bytes or a format not listed gives nullopt, and bytes past the element are
// ignored.
std::optional<Floats> read_floats(std::span<const uint8_t> bytes, uint32_t format) {
  Floats f;
  auto need = [&](size_t n) { return bytes.size() >= n; };
  auto f32 = [&](size_t i) {
    float v;
    // Copied rather than read through a float pointer, as vertex data need not be aligned.
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    return v;
  };
  auto u16 = [&](size_t i) { return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  // -32768 / 32767 falls just below -1, so the lower end is pinned. The signed byte format below
  // does the same for -128.
  auto snorm16 = [&](size_t i) { return std::max(float(static_cast<int16_t>(u16(i))) / 32767.0f, -1.0f); };
  auto fill = [&](size_t n, auto&& get) -> std::optional<Floats> {
    f.n = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) f.v[i] = get(i);
    return f;
  };
  // Each size test must stay ahead of its `fill`, since the getters index the bytes unchecked.
  switch (format) {
    case 2: if (!need(16)) return std::nullopt; return fill(4, f32);
    case 6: if (!need(12)) return std::nullopt; return fill(3, f32);
    case 16: if (!need(8)) return std::nullopt; return fill(2, f32);
    case 41: if (!need(4)) return std::nullopt; return fill(1, f32);
    case 10: if (!need(8)) return std::nullopt; return fill(4, [&](size_t i) { return tesk::half_to_float(u16(i)); });
    case 34: if (!need(4)) return std::nullopt; return fill(2, [&](size_t i) { return tesk::half_to_float(u16(i)); });
    case 11: if (!need(8)) return std::nullopt; return fill(4, [&](size_t i) { return float(u16(i)) / 65535.0f; });
    case 35: if (!need(4)) return std::nullopt; return fill(2, [&](size_t i) { return float(u16(i)) / 65535.0f; });
    case 13: if (!need(8)) return std::nullopt; return fill(4, snorm16);
    case 37: if (!need(4)) return std::nullopt; return fill(2, snorm16);
    // Both formats decode alike here, but `attributes` treats a NORMAL in format 28 as two packed
    // vectors and never sends it this way.
    case 28: case 29:
      if (!need(4)) return std::nullopt;
      return fill(4, [&](size_t i) { return float(bytes[i]) / 255.0f; });
    case 31:
      if (!need(4)) return std::nullopt;
      return fill(4, [&](size_t i) { return std::max(float(static_cast<int8_t>(bytes[i])) / 127.0f, -1.0f); });
    default: return std::nullopt;
  }
}

// Decodes each known field of one buffer for the vertices in `used`, so entry j of every output
// belongs to compact vertex j. It relies on `scene_objects` having checked that base plus the
// largest used index lies inside the buffer. Fields it does not know are passed over.
void Extract::attributes() {
  const size_t U = used.size();
  // Counted ahead of the main loop because a TEXCOORD with an index above 0 may serve as texture
  // coordinates only when it is the sole one.
  size_t texcoords = 0;
  for (const Field& f : buffer.fields)
    if (f.name == "TEXCOORD") ++texcoords;
  // The field's bytes for compact vertex j, never past its element.
  auto value = [&](const Field& f, size_t j) -> std::span<const uint8_t> {
    const uint64_t e = base + used[j];
    // An empty span makes `read_floats` return nullopt, so a field lying outside the stride takes
    // the same fallback as an unreadable format.
    if (f.offset >= buffer.stride) return {};
    const uint64_t start = e * buffer.stride + f.offset;
    return std::span<const uint8_t>(buffer.bytes).subspan(static_cast<size_t>(start),
                                                          static_cast<size_t>(buffer.stride - f.offset));
  };
  // All or nothing: one vertex that cannot be read as four components rejects the field, and the
  // call keeps the colours or blend values it had.
  auto colours = [&](const Field& f) -> std::optional<std::vector<std::array<uint8_t, 4>>> {
    std::vector<std::array<uint8_t, 4>> out(U);
    for (size_t j = 0; j < U; ++j) {
      auto v = read_floats(value(f, j), f.format);
      if (!v || v->n < 4) return std::nullopt;
      out[j] = {color_byte(v->v[0]), color_byte(v->v[1]), color_byte(v->v[2]), color_byte(v->v[3])};
    }
    return out;
  };
  // Every vertex's pair, in order, replacing what `out` held.
  auto uvs = [&](const Field& f, std::vector<std::array<float, 2>>& out) {
    std::vector<std::array<float, 2>> pairs;
    pairs.reserve(U);
    // Stride and offset are the same for every vertex, so this single test covers them all. The
    // division yields the bytes needed: 4 for two halves, 8 for two floats.
    if ((f.format == 34 || f.format == 16) && f.offset < buffer.stride && buffer.stride - f.offset >= 8 / (f.format == 34 ? 2 : 1)) {
      // Two halves or two floats as stored: read_floats of those formats without its
      // per-vertex checks.
      const uint8_t* at = buffer.bytes.data() + f.offset;
      for (size_t j = 0; j < U; ++j) {
        const uint8_t* e = at + (base + used[j]) * buffer.stride;
        if (f.format == 16) {
          std::memcpy(pairs.emplace_back().data(), e, 8);
        } else {
          pairs.push_back({tesk::half_to_float(static_cast<uint16_t>(e[0] | e[1] << 8)),
                           tesk::half_to_float(static_cast<uint16_t>(e[2] | e[3] << 8))});
        }
      }
    } else {
      for (size_t j = 0; j < U; ++j) {
        auto v = read_floats(value(f, j), f.format);
        // An unreadable vertex still adds a pair, which keeps the list at U entries and in step
        // with the positions.
        pairs.push_back(v && v->n >= 2 ? std::array<float, 2>{v->v[0], v->v[1]} : std::array<float, 2>{0, 0});
      }
    }
    out = std::move(pairs);
  };
  for (const Field& f : buffer.fields) {
    if (f.name == "POSITION") {
      has_position = true;
      std::vector<std::array<float, 3>> pos;
      pos.reserve(U);
      if (f.format == 6 && f.offset < buffer.stride && buffer.stride - f.offset >= 12) {
        // Three floats as stored: read_floats of format 6 without its per-vertex checks.
        for (size_t j = 0; j < U; ++j) {
          std::array<float, 3>& p = pos.emplace_back();
          std::memcpy(p.data(), buffer.bytes.data() + (base + used[j]) * buffer.stride + f.offset, 12);
        }
      } else {
        for (size_t j = 0; j < U; ++j) {
          auto v = read_floats(value(f, j), f.format);
          // Positions have no fallback, so an unreadable one stops the bake, whereas the other
          // fields are defaulted or skipped.
          if (!v || v->n < 3) tesk::fail("position format {}", f.format);
          pos.push_back({v->v[0], v->v[1], v->v[2]});
        }
      }
      call.positions = std::move(pos);
    } else if (f.name == "NORMAL") {
      // Every branch gives each vertex its normal, in order.
      std::vector<std::array<float, 3>> normals;
      normals.reserve(U);
      // In this format one NORMAL field carries two vectors: bytes 0 and 1 hold the normal, bytes
      // 2 and 3 the tangent, and the upper half of byte 3's range also means a handedness of +1.
      if (f.format == 28) {
        std::vector<std::array<float, 4>> tangents;
        tangents.reserve(U);
        size_t j = 0;
        if (f.offset < buffer.stride && buffer.stride - f.offset >= 4) {
          // Every vertex holds its four bytes: four vertices at a time.
          const uint8_t* at = buffer.bytes.data() + f.offset;
          for (; j + 4 <= U; j += 4) {
            float q[4][4];
            for (size_t k = 0; k < 4; ++k) {
              const uint8_t* e = at + (base + used[j + k]) * buffer.stride;
              // Transposes while copying: `q[c]` gathers byte c of four vertices, the layout
              // `pair_decode4` takes.
              for (size_t c = 0; c < 4; ++c) q[c][k] = float(e[c]);
            }
            const detail::Lanes3 n = detail::pair_decode4(q[0], q[1]), t = detail::pair_decode4(q[2], q[3]);
            for (size_t k = 0; k < 4; ++k) {
              normals.push_back({n.x[k], n.y[k], n.z[k]});
              tangents.push_back({t.x[k], t.y[k], t.z[k], q[3][k] >= 128 ? 1.0f : -1.0f});
            }
          }
        }
        // Carries on from the `j` the batches reached: with 10 vertices they do 8 and this loop 2.
        // It does all of them when the element is shorter than four bytes, in which case missing
        // bytes read as 0.
        for (; j < U; ++j) {
          auto v = value(f, j);
          auto at = [&](size_t i) -> uint8_t { return i < v.size() ? v[i] : 0; };
          normals.push_back(pair_decode(at(0), at(1)));
          auto t = pair_decode(at(2), at(3));
          tangents.push_back({t[0], t[1], t[2], at(3) >= 128 ? 1.0f : -1.0f});
        }
        // Set aside rather than written to the call, because a TANGENT field in this or another
        // buffer takes precedence; `scene_objects` decides after the last buffer.
        compressed_tangents = std::move(tangents);
      } else if (f.format == 42) {
        for (size_t j = 0; j < U; ++j) {
          auto v = value(f, j);
          if (v.size() < 4) {
            normals.push_back({0, 0, 1});
            continue;
          }
          uint32_t p;
          std::memcpy(&p, v.data(), 4);
          normals.push_back(packed_decode(p));
        }
      } else {
        for (size_t j = 0; j < U; ++j) {
          auto v = read_floats(value(f, j), f.format);
          if (!v || v->n < 3) {
            normals.push_back({0, 0, 1});
            continue;
          }
          const float x = v->v[0], y = v->v[1], z = v->v[2];
          // These formats decode to 0..1, so a normal may be stored shifted. It is mapped back to
          // -1..1 and kept when its squared length is within 0.2 of 1: {0.5, 0.5, 1} becomes {0,
          // 0, 1}. {1, 0, 0} would become {1, -1, -1} with squared length 3, so it is taken as an
          // unshifted vector and normalised below.
          if (f.format == 11 || f.format == 29) {
            const float c[3] = {2 * x - 1, 2 * y - 1, 2 * z - 1};
            if (std::fabs(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] - 1) < 0.2f) {
              normals.push_back({c[0], c[1], c[2]});
              continue;
            }
          }
          const float L = std::sqrt(x * x + y * y + z * z);
          normals.push_back(L > 1e-6f ? std::array<float, 3>{x / L, y / L, z / L} : std::array<float, 3>{0, 0, 1});
        }
      }
      call.normals = std::move(normals);
    } else if (f.name == "TANGENT") {
      std::vector<std::array<float, 4>> t(U);
      bool ok = true;
      for (size_t j = 0; j < U && ok; ++j) {
        auto v = read_floats(value(f, j), f.format);
        if (!v || v->n < 4) {
          ok = false;
          break;
        }
        // The fourth component is reduced to a sign, with 0 counting as +1. A single unreadable
        // vertex discards the whole field, which leaves room for the compressed tangents.
        t[j] = {v->v[0], v->v[1], v->v[2], v->v[3] < 0 ? -1.0f : 1.0f};
      }
      if (ok) call.tangents = std::move(t);
    } else if (f.name == "COLOR") {
      // Colour fields with any other semantic are ignored, so the white set by `scene_objects`
      // stays.
      if (!eq_ascii_nocase(f.shader_semantic, "VertexPaintTintColor")) continue;
      if (auto c = colours(f)) {
        call.colors = std::move(*c);
        call.has_colors = true;
      }
    } else if (f.name == "TEXCOORD") {
      // Tested before the index rules below, so that blend weights are never taken for texture or
      // lightmap coordinates.
      if (eq_ascii_nocase(f.shader_semantic, "VertexPaintBlendParams")) {
        if (auto c = colours(f)) call.blend = std::move(*c);
        continue;
      }
      // Index 0 is the texture set, and index 1 only when no other TEXCOORD exists. From index 2
      // on, a semantic containing "uv" follows that same rule, while one without it is a lightmap
      // set if stored in a two-component format.
      bool texture = false, lightmap = false;
      if (f.semantic_index == 0) {
        texture = true;
      } else if (f.semantic_index == 1) {
        texture = texcoords == 1;
      } else {
        std::string lower = f.shader_semantic;
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower.find("uv") != std::string::npos)
          texture = texcoords == 1;
        else if (f.format == 16 || f.format == 34 || f.format == 35)
          lightmap = true;
        else
          texture = texcoords == 1;
      }
      if (texture) uvs(f, call.uvs);
      // The first lightmap set is kept, whereas a later texture set replaces an earlier one.
      if (lightmap && !call.lightmap_uvs) {
        std::vector<std::array<float, 2>> l;
        uvs(f, l);
        call.lightmap_uvs = std::move(l);
      }
    }
  }
}

// Widens the mesh's bounds by each scene object and appends one `DrawCall` per triangle draw call.
// Each call is checked against its index buffer, compacted, filled buffer by buffer and finally
// given defaults for what no field supplied. Ranges are checked before the indexing that depends
// on them, which relies on `tesk::fail` not returning. Without scene objects the mesh is left as
// it was.
void scene_objects(const Value& data, const std::vector<VertexBuffer>& vertex_buffers,
                   const std::vector<IndexBuffer>& index_buffers, Mesh& mesh) {
  auto objects = data.array("m_sceneObjects");
  if (objects.empty()) return;
  bool first = true;
  for (const Value& so : objects) {
    auto lo = three(so.get("m_vMinBounds")), hi = three(so.get("m_vMaxBounds"));
    // The first object sets the bounds, with zeros for a missing side, so the box does not depend
    // on what `mesh` held before. Later objects can only widen it, and a side they lack changes
    // nothing.
    if (first) {
      mesh.min = lo.value_or(std::array<float, 3>{0, 0, 0});
      mesh.max = hi.value_or(std::array<float, 3>{0, 0, 0});
      first = false;
    } else {
      for (int k = 0; k < 3; ++k) {
        if (lo) mesh.min[k] = fmin_keep(mesh.min[k], (*lo)[k]);
        if (hi) mesh.max[k] = fmax_keep(mesh.max[k], (*hi)[k]);
      }
    }
    const Value* calls = so.get("m_drawCalls");
    if (!calls || !calls->as_array()) continue;
    for (const Value& dc : *calls->as_array()) {
      const Value* d = dc.object() ? &dc : nullptr;
      auto get = [&](std::string_view k) { return d ? d->get(k) : nullptr; };
      // Only a non-empty string naming another primitive type skips the call; a missing type
      // counts as triangles.
      if (const Value* p = get("m_nPrimitiveType"); p && p->string() && !p->string()->empty() &&
                                                      *p->string() != "RENDER_PRIM_TRIANGLES")
        continue;
      const uint64_t base = clamped_number(get("m_nBaseVertex")), V = clamped_number(get("m_nVertexCount"));
      const uint64_t S = clamped_number(get("m_nStartIndex")), C = clamped_number(get("m_nIndexCount"));
      // Handles keep their order, which matters because fields of a later buffer overwrite those
      // of an earlier one. Negative and non-integer handles are dropped.
      std::vector<uint64_t> buffers;
      if (const Value* vbs = get("m_vertexBuffers"); vbs && vbs->as_array())
        for (const Value& e : *vbs->as_array())
          if (auto h = e.get("m_hBuffer") ? e.get("m_hBuffer")->as_int() : std::nullopt; h && *h >= 0)
            buffers.push_back(static_cast<uint64_t>(*h));
      const Value* ib = get("m_indexBuffer");
      // A missing index buffer or handle falls back to buffer 0, which still has to exist.
      const uint64_t n = ib ? clamped_number(ib->get("m_hBuffer")) : 0;
      if (n >= index_buffers.size()) tesk::fail("index buffer {} of {}", n, index_buffers.size());
      const IndexBuffer& indices = index_buffers[static_cast<size_t>(n)];
      uint64_t end;
      // Tests for wrap-around as well as the end, since a wrapped sum would look small and pass.
      // The message adds in 128 bits so that it shows the true end.
      if (__builtin_add_overflow(S, C, &end) || end > indices.size())
        tesk::fail("draw call wants indices {}..{} of {}", S, static_cast<unsigned __int128>(S) + C, indices.size());
      DrawCall call;
      if (const Value* m = get("m_material"); m && m->string()) call.material = *m->string();
      // Sets the fourth component to 1, so `m_flAlpha` has to be applied afterwards or it would be
      // lost.
      if (auto t = three(get("m_vTintColor"))) call.tint = {(*t)[0], (*t)[1], (*t)[2], 1};
      if (const Value* a = get("m_flAlpha"))
        if (auto f = a->as_f32()) call.tint[3] = *f;

      // Compaction. The slice is checked and measured first, so nothing is sized from V.
      const std::span<const uint32_t> slice(indices.data() + S, static_cast<size_t>(C));
      // `top` is the largest index actually used and sizes the lookup table below, which keeps a
      // huge declared vertex count from causing a huge allocation.
      uint64_t outside = 0, top = 0;
      for (uint32_t i : slice) {
        if (i >= V)
          ++outside;
        else
          top = std::max<uint64_t>(top, i);
      }
      if (outside > 0) tesk::fail("{} of {} indices fall outside the draw call's {} vertices", outside, C, V);
      std::vector<uint64_t> used;
      call.indices.reserve(slice.size());
      const uint32_t FREE = std::numeric_limits<uint32_t>::max();
      // Renumbers vertices in order of first use: indices 7, 5, 7, 9 give `used` 7, 5, 9 and new
      // indices 0, 1, 0, 2. A flat table serves while it stays in proportion to the slice, for 300
      // indices up to 4 * 300 + 65536 = 66736 entries. Beyond that a hash map does the job, so a
      // few widely spread indices stay cheap. Both ways must give the same numbering.
      if (top + 1 <= 4 * uint64_t{slice.size()} + 65536) {
        std::vector<uint32_t> table(slice.empty() ? 0 : static_cast<size_t>(top + 1), FREE);
        used.reserve(std::min<size_t>(table.size(), slice.size()));
        for (size_t k = 0; k < slice.size(); ++k) {
          uint32_t& e = table[slice[k]];
          // `FREE` marks a vertex not met yet; its first use appends it to `used` and fixes its
          // new number.
          if (e == FREE) {
            e = static_cast<uint32_t>(used.size());
            used.push_back(slice[k]);
          }
          call.indices.push_back(e);
        }
      } else {
        std::unordered_map<uint32_t, uint32_t> table;
        for (size_t k = 0; k < slice.size(); ++k) {
          auto [it, fresh] = table.try_emplace(slice[k], static_cast<uint32_t>(used.size()));
          if (fresh) used.push_back(slice[k]);
          call.indices.push_back(it->second);
        }
      }
      const size_t U = used.size();
      // White goes in before the buffers are read, so it remains when no paint colour field can be
      // decoded.
      call.colors.assign(U, {255, 255, 255, 255});
      bool has_position = false;
      std::optional<std::vector<std::array<float, 4>>> compressed;
      for (uint64_t b : buffers) {
        if (b >= vertex_buffers.size()) tesk::fail("vertex buffer {} of {}", b, vertex_buffers.size());
        const VertexBuffer& vb = vertex_buffers[static_cast<size_t>(b)];
        if (U > 0) {
          // Checking the largest index covers all the others, and it must come before
          // `attributes`, whose fast paths read the buffer without bounds checks. With no vertices
          // used there is nothing to read and the check is skipped.
          const uint64_t largest = *std::max_element(used.begin(), used.end());
          uint64_t last;
          if (__builtin_add_overflow(base, largest, &last) || last >= vb.count)
            tesk::fail("draw call wants vertices past {} of {}", static_cast<unsigned __int128>(base) + largest, vb.count);
        }
        Extract x{vb, base, used, call};
        x.attributes();
        // Gathered over all buffers, since the position may sit in one and the compressed tangents
        // in another. The last buffer with compressed tangents wins.
        has_position |= x.has_position;
        if (x.compressed_tangents) compressed = std::move(x.compressed_tangents);
      }
      // Vertices no field gave a normal or coordinates to.
      if (call.normals.size() != U) call.normals.assign(U, {0, 0, 1});
      if (call.uvs.size() != U) call.uvs.assign(U, {0, 0});
      // Applies to a call without indices too: one of its buffers still has to declare a POSITION.
      if (!has_position) tesk::fail("no vertex buffer has a POSITION");
      // Tangents unpacked from a NORMAL field serve only when no TANGENT field gave any.
      if (call.tangents.empty() && compressed) call.tangents = std::move(*compressed);
      mesh.draw_calls.push_back(std::move(call));
    }
  }
}

}  // namespace tesk_bake::source2::mesh
