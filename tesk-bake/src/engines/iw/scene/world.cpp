// The "world" stage: every drawable surface of the map's world becomes one face of the
// world model, with its own compacted vertices, its material, lightmap page, provenance
// row and sun flag; skipped surfaces are counted by reason.
#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engines/iw/scene/stages.h"
#include "symbols/symbols.h"

namespace tesk_bake::iw::scene {
namespace {

using tesk::Vec3;

// A packed unit vector decoded, its length before normalising, and the unit vector
// (zero when it does not normalise).
struct Unpacked {
  Vec3 unit;
  double length = 0;
};
// A zero vector makes r infinite and a NaN one makes it NaN, so both end as the zero unit. A
// decoded (0, 0, 0.5) keeps length 0.5 and gives the unit (0, 0, 1).
Unpacked unpack(uint32_t packed) {
  const std::array<float, 3> v = world::unpack_unit(packed);
  const Vec3 d{v[0], v[1], v[2]};
  const float len = tesk::length(d);
  const float r = 1.0f / len;
  Unpacked out;
  out.length = len;
  out.unit = std::isfinite(r) && r > 0 ? d * r : Vec3{};
  return out;
}

// The three bytes after a surface's lightmap byte are its reflection probe, its primary
// light and its flags, in that order.
constexpr size_t PRIMARY_LIGHT_BYTE = 1, FLAGS_BYTE = 2;

void skip(bake::report::Report& report, std::string_view reason) { ++report.skipped_faces[std::string(reason)]; }

}  // namespace

// Turns each triangle so that cross(b - a, c - a) points against the sum of its three vertex
// normals. For a (0,0,0), b (1,0,0), c (0,1,0) and normals (0,0,1) the dot product is 3, so b and
// c swap. A zero or NaN product leaves the order alone, and one or two indices left at the end are
// ignored. Every index must lie inside the vertices.
void flip_to_shading(std::span<uint32_t> indices, std::span<const ir::SceneVertex> vertices) {
#if defined(__SSE2__)
  // One triangle a register: x, y, z in the low lanes (the fourth masked to zero), each
  // lane the scalar operations in their order, the dot product summed x + y, then + z.
  static_assert(std::is_standard_layout_v<ir::SceneVertex> &&
                offsetof(ir::SceneVertex, position) + 12 == offsetof(ir::SceneVertex, normal) &&
                offsetof(ir::SceneVertex, normal) + 16 <= sizeof(ir::SceneVertex));
  // Each load takes 16 bytes, so the fourth lane picks up whatever follows the vector; the mask
  // clears it before any arithmetic.
  const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  auto load = [&](const ir::SceneVertex& v, size_t at) {
    return _mm_and_ps(xyz, _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(&v) + at)));
  };
  constexpr size_t P = offsetof(ir::SceneVertex, position), N = offsetof(ir::SceneVertex, normal);
  for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
    const ir::SceneVertex &a = vertices[indices[t]], &b = vertices[indices[t + 1]], &c = vertices[indices[t + 2]];
    const __m128 pa = load(a, P);
    const __m128 u = _mm_sub_ps(load(b, P), pa), v = _mm_sub_ps(load(c, P), pa);
    // The cross product as u.yzx * v.zxy - u.zxy * v.yzx.
    const __m128 n = _mm_sub_ps(
        _mm_mul_ps(_mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 0, 2, 1)), _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2))),
        _mm_mul_ps(_mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 1, 0, 2)), _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1))));
    const __m128 sum = _mm_add_ps(_mm_add_ps(load(a, N), load(b, N)), load(c, N));
    const __m128 p = _mm_mul_ps(n, sum);
    // The shuffle brings y and the movehl brings z down to the lowest lane, the only one that is
    // summed and compared.
    const __m128 d = _mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, 1)), _mm_movehl_ps(p, p));
    // Without a branch: whether a triangle turns need not follow a pattern.
    const uint32_t ib = indices[t + 1], ic = indices[t + 2];
    // All ones when the product is above zero, else 0.
    const uint32_t turn = 0u - static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ss(d, _mm_setzero_ps())) & 1);
    // A swap by exclusive or: 5 and 9 give 12, then 5 ^ 12 is 9 and 9 ^ 12 is 5. With turn 0 both
    // stay.
    const uint32_t both = (ib ^ ic) & turn;
    indices[t + 1] = ib ^ both;
    indices[t + 2] = ic ^ both;
  }
#else
  // The same test in scalar form; a change to one branch must be made in the other, or builds
  // would wind triangles differently.
  for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
    const ir::SceneVertex &a = vertices[indices[t]], &b = vertices[indices[t + 1]], &c = vertices[indices[t + 2]];
    const Vec3 n = tesk::cross(b.position - a.position, c.position - a.position);
    if (tesk::dot(n, a.normal + b.normal + c.normal) > 0) std::swap(indices[t + 1], indices[t + 2]);
  }
#endif
}

// A surface is classified, range-checked, compacted, decoded and turned before anything is pushed.
// Each face pushed here adds one provenance row and one sun flag, in the same order, while a
// skipped surface adds none of them. Face numbers therefore drift from surface numbers, and the
// row's index keeps the latter.
template <typename Game>
void world_stage(State<Game>& s, bake::report::Report& report, const tesk::Progress& progress) {
  tesk::report(progress, "world", 0.05f);
  const auto& w = *s.world;
  const auto& z = *s.zone;
  constexpr bool t5 = Game::IS_T5;

  std::unordered_set<uint32_t> sky;
  auto add_sky = [&](const std::vector<int32_t>& list) {
    for (int32_t n : list)
      if (n >= 0) sky.insert(static_cast<uint32_t>(n));
  };
  if constexpr (Game::IW4) {
    for (const auto& k : w.skies) add_sky(k.start_surfaces);
  } else {
    add_sky(w.sky_start_surfaces);
  }

  report.faces = w.surfaces.size();
  if (w.surfaces.empty()) return;
  const uint64_t vertex_count = w.vertices.size(), index_count = w.indices.size();
  const uint64_t page_count = w.lightmaps.size();
  double normal_sum = 0;
  std::array<double, 3> colour_sum{};
  uint64_t emitted = 0;
  // Declared outside the loop to reuse its memory; it is refilled for each surface.
  std::vector<uint32_t> remap;

  for (size_t i = 0; i < w.surfaces.size(); ++i) {
    const world::Surface& surf = w.surfaces[i];
    std::optional<matread::Classified> c;
    // Tested before the surface's own material, so a listed sky surface is sky whatever its
    // material, or with none.
    if (!sky.empty() && sky.contains(static_cast<uint32_t>(i))) {
      c = s.materials.sky(*s.textures, "sky");
    } else if (surf.material) {
      c = s.materials.classify(z, *surf.material, *s.textures, report);
    }
    if (!c) {
      skip(report, "not drawn");
      continue;
    }
    // Added in 64 bits so that large offsets cannot wrap round and pass.
    if (uint64_t{surf.first_vertex} + surf.vertex_count > vertex_count ||
        uint64_t{surf.base_index} + 3 * uint64_t{surf.tri_count} > index_count) {
      skip(report, "out of range");
      continue;
    }
    ir::SceneFace face;
    if (c->lit) {
      face.lightmap = surf.lightmap;
      // Page 0xFF or one past the last page gets lighting 2, as an unlit face does, though the
      // stored page number is kept.
      face.lighting = surf.lightmap != 0xFF && surf.lightmap < page_count ? 1 : 2;
    } else {
      face.lightmap = 0;
      face.lighting = 2;
    }
    // Compaction: surface-relative indices renumbered in order of first use.
    remap.assign(surf.vertex_count, ir::NONE);
    // The inverse of remap: indices 7, 3, 7, 9 become 0, 1, 0, 2 and used holds 7, 3, 9.
    std::vector<uint32_t> used;
    face.indices.reserve(3 * size_t{surf.tri_count});
    bool bad = false;
    for (uint64_t k = 0; k < 3 * uint64_t{surf.tri_count}; ++k) {
      const uint16_t old = w.indices[surf.base_index + k].v;
      // The earlier check covered where the indices lie, not their values; this one also keeps the
      // remap access inside its bounds.
      if (old >= surf.vertex_count) {
        bad = true;
        break;
      }
      if (remap[old] == ir::NONE) {
        remap[old] = static_cast<uint32_t>(used.size());
        used.push_back(old);
      }
      face.indices.push_back(remap[old]);
    }
    if (bad) {
      skip(report, "index out of range");
      continue;
    }
    const auto blend = static_cast<tesk::BlendMode>(c->blend);
    face.vertices.reserve(used.size());
    for (uint32_t old : used) {
      const world::Vertex v = w.vertices[surf.first_vertex + old];
      ir::SceneVertex out;
      out.position = {v.xyz[0], v.xyz[1], v.xyz[2]};
      out.uv = v.tex_coord;
      out.lightmap_uv = v.lmap_coord;
      const Unpacked n = unpack(v.normal);
      // Sums the length before normalising, since the unit vectors would hide a wrong decoding
      // from the check at the end.
      normal_sum += n.length;
      out.normal = n.unit;
      if (c->lit) {
        const Unpacked t = unpack(v.tangent);
        // The fourth component carries the binormal's sign, and a stored 0 counts as positive.
        out.tangent = std::array<float, 4>{t.unit.x, t.unit.y, t.unit.z, v.binormal_sign < 0.0f ? -1.0f : 1.0f};
      }
      // The stored byte order is blue, green, red, alpha.
      const uint8_t b = v.color[0], g = v.color[1], r = v.color[2], a = v.color[3];
      colour_sum[0] += r, colour_sum[1] += g, colour_sum[2] += b;
      const bool premultiply = c->vertex_alpha && blend == tesk::BlendMode::Additive;
      // Multiplies by alpha, rounding to nearest: 200 at alpha 128 gives 25727 / 255, which is
      // 100.
      auto pm = [&](uint8_t ch) { return static_cast<uint8_t>((uint32_t{ch} * a + 127) / 255); };
      if constexpr (t5) {
        // For this game the vertex's red, green and blue are not passed on as colour; green is
        // used below, for two-layer materials.
        const uint8_t white = premultiply ? a : 255;
        out.color = {white, white, white, a};
      } else {
        out.color = premultiply ? std::array<uint8_t, 4>{pm(r), pm(g), pm(b), a} : std::array<uint8_t, 4>{r, g, b, a};
      }
      uint8_t extra = 0;
      // An unlit alpha-blended vertex with alpha 200 stores 55; a lit one stores 0.
      if (c->vertex_alpha && blend == tesk::BlendMode::Alpha) extra = c->lit ? 0 : static_cast<uint8_t>(255 - a);
      if constexpr (t5) {
        // Replaces the value from the alpha case when both apply.
        if (c->two_layer) extra = g;
      }
      out.alpha_cut = extra;
      face.vertices.push_back(out);
    }
    emitted += face.vertices.size();
    // Must follow the vertex loop, as it reads the decoded normals.
    flip_to_shading(face.indices, face.vertices);
    s.triangles += face.indices.size() / 3;
    face.normal = face.vertices.empty() ? Vec3{0, 0, 1} : face.vertices[0].normal;
    face.material = c->material;
    face.vertex_colors = true;

    tesk::symbols::Source row;
    row.kind = static_cast<uint8_t>(tesk::symbols::SourceKind::Face);
    row.model = 0;
    row.index = static_cast<uint32_t>(i);
    row.material = c->sym;
    row.key_a = surf.index_bytes[FLAGS_BYTE];
    row.key_b = 0;
    row.name = s.provenance.strings.intern(surf.material ? std::string_view(zone::asset_name(z.assets[*surf.material]))
                                                         : std::string_view{});
    // The row goes first because the face is pushed with its number.
    const uint32_t at = s.provenance.push(row);
    s.model.push_face_fog(std::move(face), at, std::nullopt);
    const uint8_t primary = surf.index_bytes[PRIMARY_LIGHT_BYTE];
    // A primary light of 0xFF counts as the sun, as does the map's own sun light.
    s.sun_flags.push_back(primary == 0xFF || primary == w.sun_primary_light ? 1 : 0);
  }

  // With no vertex emitted there is no mean, and the division would be by zero.
  if (emitted > 0) {
    const double n = static_cast<double>(emitted);
    const double mean = normal_sum / n;
    if (std::abs(mean - 1) > 0.05)
      report.note(fmt::format("world normals decode to mean length {:.3f}, the unpacking is off", mean));
    report.note(fmt::format("world vertex colour mean {:.0f} {:.0f} {:.0f}", colour_sum[0] / n, colour_sum[1] / n,
                            colour_sum[2] / n));
  }
}

template void world_stage(State<zone::Iw3>&, bake::report::Report&, const tesk::Progress&);
template void world_stage(State<zone::Iw4>&, bake::report::Report&, const tesk::Progress&);
template void world_stage(State<zone::T5>&, bake::report::Report&, const tesk::Progress&);

}  // namespace tesk_bake::iw::scene
