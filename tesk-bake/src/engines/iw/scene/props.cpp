// Model placement: a game model's detail level appended to the world model as faces lit
// once at bake time, from the light grid or the lightmapped floor under the model.
#include "engines/iw/scene/props.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/half.h"
#include "engines/iw/lightgrid/lightgrid.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/matread/textures.h"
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
uint8_t channel(float x) {
  // max(0, NaN) is 0, so v is never NaN; 255 and more stay 255. No branch: the loop
  // over a model's vertices runs this three times a vertex.
  const float v = std::min(255.0f * std::max(0.0f, x), 255.0f);
  // The float widened and moved by a half is exact in double; truncation then rounds.
  return static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(v) + 0.5));
}

// The three lit channels at once, lane by lane the operations of `channel` after
// y × (1 / 255): `light` the light of each channel, `rgb` the vertex's bytes red first.
#if defined(__SSE2__)
std::array<uint8_t, 4> lit_rgb(__m128 light, uint32_t rgb) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes =
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(rgb)), zero), zero);
  const __m128 y = _mm_mul_ps(light, _mm_cvtepi32_ps(bytes));
  const __m128d inv = _mm_set1_pd(1.0 / 255.0);
  const __m128 x = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(y), inv)),
                                 _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(y, y)), inv)));
  // max(x, 0) gives 0 for NaN as std::max(0, x) does; min(v, 255) as std::min(v, 255).
  const __m128 v = _mm_min_ps(_mm_mul_ps(_mm_set1_ps(255.0f), _mm_max_ps(x, _mm_setzero_ps())), _mm_set1_ps(255.0f));
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(v), half));
  const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half));
  return {static_cast<uint8_t>(_mm_cvtsi128_si32(lo)), static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(lo, 4))),
          static_cast<uint8_t>(_mm_cvtsi128_si32(hi)), 255};
}
#endif


// unpack_unit's length factor for each value of the packed normal's top byte, computed
// as it computes it: a look-up in place of a division per vertex.
const std::array<float, 256>& unit_scales() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t;
    for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<float>(i + 192) / 32385.0f;
    return t;
  }();
  return table;
}

}  // namespace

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

  const Vec3 origin = placement.origin, ax0 = placement.axes[0], ax1 = placement.axes[1], ax2 = placement.axes[2];
  const float scale = placement.scale;
  const std::array<float, 256>& scales = unit_scales();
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
    face.vertices.resize(count);
    ir::SceneVertex* const outs = face.vertices.data();
    // Three short passes over blocks that stay in the first-level cache, each of
    // independent iterations the processor overlaps: decode and place, normalise, light.
    // Placement::point and ::direction and world::unpack_unit are written out with the
    // same operations in the same order. The loops read only locals and write only the
    // vertices: a byte store may alias anything, so nothing else is reloaded after one.
    const uint8_t* const src = surf.verts.data();
    const bool tint = light.tint_present;
    const Vec3 sun_direction = lit.sun_direction, sun_color = lit.sun_color, fixed = tint ? light.tint : floor_colour;
    const std::optional<lighting::GridSample>& grid = sample;
    [[maybe_unused]] const bool vertex_color = c->vertex_color, t5_gamma = lit.t5 == 1;
    constexpr size_t BLOCK = 256;
    for (size_t v0 = 0; v0 < count; v0 += BLOCK) {
      const size_t v1 = std::min(count, v0 + BLOCK);
      for (size_t v = v0; v < v1; ++v) {
        const uint8_t* p = src + v * PACKED_VERTEX;
        ir::SceneVertex& out = outs[v];
        const float px = lef(p), py = lef(p + 4), pz = lef(p + 8);
        out.position = origin + ax0 * (scale * px) + ax1 * (scale * py) + ax2 * (scale * pz);
        const uint32_t packed = le32(p + 24);
        const float f = scales[packed >> 24];
        const float nx = (static_cast<float>(packed & 0xFF) - 127) * f;
        const float ny = (static_cast<float>(packed >> 8 & 0xFF) - 127) * f;
        const float nz = (static_cast<float>(packed >> 16 & 0xFF) - 127) * f;
        out.normal = ax0 * nx + ax1 * ny + ax2 * nz;
        const uint32_t uv = le32(p + 20);
        out.uv = {tesk::half_to_float(static_cast<uint16_t>(uv >> 16)),
                  tesk::half_to_float(static_cast<uint16_t>(uv))};
        out.color = {p[18], p[17], p[16], p[19]};
      }
      for (size_t v = v0; v < v1; ++v) outs[v].normal = tesk::normalized(outs[v].normal).value_or(Vec3{});
      if (!c->lit) continue;
      for (size_t v = v0; v < v1; ++v) {
        ir::SceneVertex& out = outs[v];
        const std::array<uint8_t, 4> in = out.color;
        const Vec3 normal = tint ? sun_direction : out.normal;
        const Vec3 ambient = !tint && grid ? grid->light(normal) : fixed;
        if constexpr (Game::IS_T5) {
          const uint32_t packed =
              vertex_color ? uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 : 0xFFFFFFu;
          const uint32_t rgba =
              lighting::model_vertex_color(ambient, sun_color, normal, sun_direction, packed, t5_gamma, shadow);
          out.color = {static_cast<uint8_t>(rgba), static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba >> 16),
                       255};
        } else {
          // Linear, in place: model_vertex_color without its sRGB step. y / 255 in float
          // is y × (1 / 255) in double rounded once to float, for every float y: the
          // same bytes without a division.
          const float d = std::max(0.0f, tesk::dot(normal, sun_direction)) * shadow;
#if defined(__SSE2__)
          const __m128 sun = _mm_setr_ps(sun_color.x, sun_color.y, sun_color.z, 0);
          const __m128 base = _mm_setr_ps(ambient.x, ambient.y, ambient.z, 0);
          const __m128 light = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(d), sun), base);
          out.color = lit_rgb(light, uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16);
#else
          std::array<uint8_t, 4> lit_color{0, 0, 0, 255};
          for (int k = 0; k < 3; ++k)
            lit_color[k] = channel(static_cast<float>(
                static_cast<double>((d * sun_color[k] + ambient[k]) * float(in[k])) * (1.0 / 255.0)));
          out.color = lit_color;
#endif
        }
      }
    }
    const size_t tris = surf.tris.size() / 6;
    face.indices.resize(3 * tris);
    uint32_t top = 0;
    for (size_t k = 0; k < 3 * tris; ++k) {
      const uint32_t i = uint32_t{surf.tris[2 * k]} | uint32_t{surf.tris[2 * k + 1]} << 8;
      top = std::max(top, i);
      face.indices[k] = i;
    }
    if (top >= count) continue;
    flip_to_shading(face.indices, face.vertices);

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
