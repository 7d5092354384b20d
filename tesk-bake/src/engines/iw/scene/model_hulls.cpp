// A model's collision hulls in model space: its collision surfaces' plane-form triangles
// rebuilt, welded and split into connected pieces; a piece gets one convex hull when
// small and close enough to convex, else the hulls of its merged planar polygons. The
// hulls are built once per model and placed by copying faces and moving points.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "engines/iw/matread/materials.h"
#include "engines/iw/scene/collision.h"
#include "engines/iw/scene/props.h"
#include "engines/iw/stream/stream.h"
#include "symbols/symbols.h"

namespace tesk_bake::iw::scene {
namespace {

using tesk::Vec3;

constexpr size_t TRIANGLE = 48;
constexpr uint32_t FOLIAGE = 8, GRASS = 10;
constexpr float BOX_SLACK = 8, CONVEX_LIMIT = 320, CANDIDATE_GAP = 0.25f;
constexpr size_t MAX_CANDIDATES = 26;

struct Extents {
  float largest, smallest;
};
Extents extents(Vec3 lo, Vec3 hi) {
  const Vec3 e = hi - lo;
  return {std::max({e.x, e.y, e.z, 0.0f}), std::min({e.x, e.y, e.z})};
}
bool too_small(Extents e) { return e.largest < 8 || e.smallest < 1; }

int32_t trunc_key(float v) { return tesk::text::saturate_i32(static_cast<double>(v)); }
int32_t round_key(float v) { return tesk::text::saturate_i32(std::round(static_cast<double>(v))); }

bool inside(Vec3 p, Vec3 lo, Vec3 hi) {
  return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

struct KeyHash {
  size_t operator()(const std::array<int32_t, 3>& k) const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int32_t v : k) h = (h ^ static_cast<uint32_t>(v)) * 0x100000001b3ull;
    return static_cast<size_t>(h);
  }
};

// The candidate points of a larger piece: the furthest point along each of the 26
// directions (dx slowest), unless a kept one lies within the gap on every axis.
std::vector<Vec3> candidates(const std::vector<Vec3>& points) {
  if (points.size() <= MAX_CANDIDATES) return points;
  std::vector<Vec3> out;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        const Vec3 d{float(dx), float(dy), float(dz)};
        size_t best = 0;
        for (size_t i = 1; i < points.size(); ++i)
          if (tesk::dot(points[i], d) > tesk::dot(points[best], d)) best = i;
        const Vec3 p = points[best];
        const bool near = std::any_of(out.begin(), out.end(), [&](Vec3 q) {
          const Vec3 g = tesk::vabs(p - q);
          return g.x < CANDIDATE_GAP && g.y < CANDIDATE_GAP && g.z < CANDIDATE_GAP;
        });
        if (!near) out.push_back(p);
      }
  return out;
}

// Triple products in single precision, each divided by 6 and summed in double.
float triple(Vec3 a, Vec3 b, Vec3 c) { return tesk::dot(a, tesk::cross(b, c)); }

// One convex hull for a piece, when it has enough faces and its volume is at least half
// the hull's (or the hull is tiny).
std::optional<ir::Hull> convex(const Piece& piece, uint32_t flags) {
  std::vector<Vec3> points = candidates(piece.points);
  hull::HullFaces hf = hull::hull_faces(points);
  double v = 0, h = 0;
  for (const hull::Tri& t : piece.triangles)
    v += static_cast<double>(triple(piece.points[t[0]], piece.points[t[1]], piece.points[t[2]])) / 6;
  for (const auto& f : hf.faces)
    for (size_t k = 2; k < f.size(); ++k)
      h += static_cast<double>(triple(points[f[0]], points[f[k - 1]], points[f[k]])) / 6;
  const float piece_volume = static_cast<float>(std::fabs(v)), hull_volume = static_cast<float>(std::fabs(h));
  if (hf.faces.size() <= 3 || !(hull_volume <= 1.0f || piece_volume >= hull_volume / 2)) return std::nullopt;
  ir::Hull out;
  out.points = std::move(points);
  out.add_faces(hf.faces);
  out.flags = flags;
  out.kind = MODEL_SURFACE;
  return out;
}

}  // namespace

ModelHulls model_hulls_of(std::span<const zone::CollSurf> surfaces) {
  ModelHulls out;
  std::set<std::array<int32_t, 7>> seen;
  for (const zone::CollSurf& surf : surfaces) {
    if ((surf.contents & 0x10001) == 0) continue;
    const Vec3 lo = tesk::to_vec(surf.mins), hi = tesk::to_vec(surf.maxs);
    const size_t count = surf.tris.size() / TRIANGLE;
    std::array<int32_t, 7> key;
    for (int k = 0; k < 3; ++k) key[k] = trunc_key(lo[k] * 8), key[3 + k] = trunc_key(hi[k] * 8);
    key[6] = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
    if (!seen.insert(key).second) continue;
    const uint32_t type = (surf.surface_flags >> 20) & 31;
    if (type == FOLIAGE || type == GRASS) {
      ++out.grass;
      continue;
    }
    const uint32_t flags = matread::collider_surface(type);
    if (too_small(extents(lo, hi))) continue;

    const Vec3 grown_lo = lo - tesk::splat(BOX_SLACK), grown_hi = hi + tesk::splat(BOX_SLACK);
    std::vector<Vec3> soup;
    for (size_t i = 0; i < count; ++i) {
      const std::span<const uint8_t, TRIANGLE> bytes(surf.tris.data() + i * TRIANGLE, TRIANGLE);
      const auto c = coll_tri_corners(bytes);
      if (!c || !inside((*c)[0], grown_lo, grown_hi) || !inside((*c)[1], grown_lo, grown_hi) ||
          !inside((*c)[2], grown_lo, grown_hi)) {
        ++out.rejected;
        continue;
      }
      ++out.rebuilt;
      const Vec3 n{stream::le<float>(bytes.data()), stream::le<float>(bytes.data() + 4),
                   stream::le<float>(bytes.data() + 8)};
      const auto& [a, b, d] = *c;
      const bool reversed = tesk::dot(tesk::cross(b - a, d - a), n) < 0;
      soup.push_back(a);
      soup.push_back(reversed ? d : b);
      soup.push_back(reversed ? b : d);
    }
    if (soup.empty()) continue;

    // Weld on the 1/16-unit lattice; a welded vertex keeps its first point's position.
    std::unordered_map<std::array<int32_t, 3>, size_t, KeyHash> welded;
    std::vector<Vec3> points;
    std::vector<hull::Tri> tris(soup.size() / 3);
    for (size_t i = 0; i < soup.size(); ++i) {
      const Vec3 p = soup[i];
      const std::array<int32_t, 3> k{round_key(p.x * 16), round_key(p.y * 16), round_key(p.z * 16)};
      auto [it, fresh] = welded.try_emplace(k, points.size());
      if (fresh) points.push_back(p);
      tris[i / 3][i % 3] = it->second;
    }
    for (Piece& piece : connected_pieces(points, tris)) {
      Vec3 plo = piece.points[0], phi = plo;
      for (const Vec3& p : piece.points) plo = tesk::vmin(plo, p), phi = tesk::vmax(phi, p);
      const Extents e = extents(plo, phi);
      if (too_small(e)) continue;
      if (e.largest < CONVEX_LIMIT)
        if (auto h = convex(piece, flags)) {
          out.hulls.push_back(std::move(*h));
          continue;
        }
      for (ir::Hull& h : soup_hulls_of(std::move(piece.points), std::move(piece.triangles), flags, MODEL_SURFACE))
        out.hulls.push_back(std::move(h));
    }
  }
  return out;
}

namespace {

// Room for at least `at_least` records, grown geometrically so that many calls on one
// model stay linear.
template <typename T>
void make_room(std::vector<T>& v, size_t at_least) {
  if (v.capacity() < at_least) v.reserve(std::max(at_least, 2 * v.capacity()));
}

// The index of the row name in `strings`: the one met last when that still holds it
// (texts are only ever interned, so an equal text is the interned one), else interned.
uint32_t row_name_index(tesk::symbols::Strings& strings, Props::ModelCollision& c) {
  if (c.row_name_index < strings.size() && strings[c.row_name_index] == c.row_name) return c.row_name_index;
  return c.row_name_index = strings.intern(c.row_name);
}

}  // namespace

template <typename Game>
size_t Props::collide(const zone::Zone<Game>& z, const zone::XModel& model, const Placement& placement,
                      uint32_t index, uint32_t entity, ir::Provenance& provenance, ir::SceneModel& target) {
  const std::optional<uint32_t> key = z.find(Game::AssetType::XModel, model.name);
  if (!key) return 0;
  auto it = model_hulls.find(*key);
  if (it == model_hulls.end()) {
    ModelHulls built = model_hulls_of(model.coll_surfs);
    tris_rebuilt += built.rebuilt;
    tris_rejected += built.rejected;
    grass_surfaces += built.grass;
    // A zone files each key under one name, so the key's row name is made once.
    it = model_hulls.emplace(*key, ModelCollision{std::move(built.hulls), fmt::format("{} collision", model.name)})
             .first;
  }
  ModelCollision& cached = it->second;
  const std::vector<ir::Hull>& hulls = cached.hulls;
  if (hulls.empty()) return 0;

  tesk::symbols::Source row;
  row.kind = static_cast<uint8_t>(tesk::symbols::SourceKind::MeshHull);
  row.index = index;
  row.entity = entity;
  row.key_a = model.coll_surfs.empty() ? 0 : model.coll_surfs[0].surface_flags;
  row.key_b = model.contents;
  row.name = row_name_index(provenance.strings, cached);
  const uint32_t at = provenance.push(row);

  const auto& [ax, ay, az] = placement.axes;
  const bool mirrored = tesk::dot(tesk::cross(ax, ay), az) < 0;
  make_room(target.hulls, target.hulls.size() + hulls.size());
  make_room(target.hull_rows, std::max(target.hulls.size(), target.hull_rows.size()) + hulls.size());
  for (const ir::Hull& h : hulls) {
    ir::Hull placed = h;
    if (mirrored) placed.reverse_faces();
    for (Vec3& p : placed.points) p = placement.origin + (ax * p.x + ay * p.y + az * p.z) * placement.scale;
    target.push_hull(std::move(placed), at);
  }
  return hulls.size();
}

template size_t Props::collide(const zone::Zone<zone::Iw3>&, const zone::XModel&, const Placement&, uint32_t,
                               uint32_t, ir::Provenance&, ir::SceneModel&);
template size_t Props::collide(const zone::Zone<zone::Iw4>&, const zone::XModel&, const Placement&, uint32_t,
                               uint32_t, ir::Provenance&, ir::SceneModel&);
template size_t Props::collide(const zone::Zone<zone::T5>&, const zone::XModel&, const Placement&, uint32_t,
                               uint32_t, ir::Provenance&, ir::SceneModel&);

}  // namespace tesk_bake::iw::scene
