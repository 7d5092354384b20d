// The near scope: what lies around one point, from the colliders within a radius that
// grows until it finds some, through the view ray and the column below, to the drawn
// floor and materials nearby and the findings there.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_set>

#include "dump/dump.h"
#include "dump/words.h"
#include "index/index.h"

namespace tesk_diag::dump {

namespace {

constexpr float RADII[] = {96, 192, 384, 512};
constexpr size_t ENOUGH = 8;
constexpr size_t COLLIDERS_SHOWN = 48;
constexpr size_t TOPS_SHOWN = 8;
constexpr size_t FLOORS_SHOWN = 8;
constexpr size_t MATERIALS_SHOWN = 10;
// Floor triangles whose footprint spans more columns than the level files floor
// triangles are looked for among all of them instead.
constexpr uint64_t FLOOR_COLUMNS_MAX = 4096;

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
int32_t total_key(float f) {
  const int32_t i = std::bit_cast<int32_t>(f);
  return i < 0 ? int32_t(uint32_t(i) ^ 0x7fffffffu) : i;
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }

float distance(Vec3 a, Vec3 b) {
  const Vec3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

float box_distance(Vec3 c, Vec3 lo, Vec3 hi) {
  auto gap = [](float v, float min, float max) { return std::max({min - v, v - max, 0.0f}); };
  const float x = gap(c.x, lo.x, hi.x), y = gap(c.y, lo.y, hi.y), z = gap(c.z, lo.z, hi.z);
  return std::sqrt(x * x + y * y + z * z);
}

// The floor triangle's height at `c` when `c` lies in its ground footprint.
std::optional<float> height_at(const view::MeshView& mesh, uint32_t t, Vec3 c) {
  const uint64_t first = uint64_t(t) * 3;
  if (first + 3 > mesh.indices.size()) return std::nullopt;
  Vec3 p[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t v = mesh.indices[first + k];
    if (v >= mesh.positions.size()) return std::nullopt;
    p[k] = mesh.positions[v];
  }
  auto edge = [&](Vec3 a, Vec3 b) {
    return (double(b.x) - a.x) * (double(c.z) - a.z) - (double(b.z) - a.z) * (double(c.x) - a.x);
  };
  const double w0 = edge(p[1], p[2]), w1 = edge(p[2], p[0]), w2 = edge(p[0], p[1]);
  const bool inside = (w0 >= 0 && w1 >= 0 && w2 >= 0) || (w0 <= 0 && w1 <= 0 && w2 <= 0);
  const double sum = w0 + w1 + w2;
  if (!inside || !(std::abs(sum) >= 1e-9)) return std::nullopt;
  // Adding +0 turns the -0 of a zero height over a negative sum into 0.
  return float((w0 * p[0].y + w1 * p[1].y + w2 * p[2].y) / sum) + 0.0f;
}

// The positions in `floors.tris` of every floor triangle whose footprint may hold
// (x, z): each is filed under its centre's column only, so the columns within the
// widest triangle's reach of the point are asked, or all triangles when that is more.
std::vector<uint32_t> floor_candidates(const index::FloorTris& floors, const view::MeshView& mesh, float x, float z) {
  float reach = 0;
  for (const index::FloorTri& t : floors.tris) {
    const uint64_t first = uint64_t(t.triangle) * 3;
    if (first + 3 > mesh.indices.size()) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = mesh.indices[first + k];
      if (v >= mesh.positions.size()) continue;
      const Vec3 p = mesh.positions[v];
      reach = std::max({reach, std::abs(p.x - t.centre.x), std::abs(p.z - t.centre.z)});
    }
  }
  std::vector<uint32_t> out;
  const index::Span sx = index::span_of(x - reach, x + reach, index::COLUMN);
  const index::Span sz = index::span_of(z - reach, z + reach, index::COLUMN);
  const uint64_t columns = index::mul_sat(sx.count(), sz.count());
  if (columns > FLOOR_COLUMNS_MAX || columns > floors.columns.size()) {
    for (size_t i = 0; i < floors.tris.size(); ++i) out.push_back(uint32_t(i));
    return out;
  }
  for (int64_t i = sx.lo; i <= sx.hi; ++i)
    for (int64_t j = sz.lo; j <= sz.hi; ++j) {
      const auto run = floors.columns.find(index::ColumnKey{int32_t(i), int32_t(j)});
      out.insert(out.end(), run.begin(), run.end());
    }
  return out;
}

}  // namespace

void W::near(bool from_eye, Vec3 at, std::optional<float> radius) {
  const index::Index& ix = ctx.index;

  // 1. The radius and the colliders within it.
  float r = radius ? *radius : RADII[0];
  std::vector<std::pair<float, uint32_t>> near;
  std::vector<uint32_t> found;
  for (;;) {
    near.clear();
    ix.grid.overlapping(level.colliders, at - tesk::splat(r), at + tesk::splat(r), found);
    for (uint32_t ci : found) {
      if (ci >= level.colliders.size()) continue;
      const float d = box_distance(at, level.colliders[ci].lo, level.colliders[ci].hi);
      if (d <= r) near.emplace_back(d, ci);
    }
    if (radius || near.size() >= ENOUGH || !(r < RADII[3])) break;
    for (float next : RADII)
      if (next > r) {
        r = next;
        break;
      }
  }

  // 2. The head line.
  const bool aim = ctx.eye && ctx.dir;
  std::string eye_part;
  if (aim)
    eye_part = fmt::format("  eye {} dir {:.2f},{:.2f},{:.2f}", point(*ctx.eye), ctx.dir->x, ctx.dir->y, ctx.dir->z);
  line(fmt::format("## Near: centre {} from {}{}  radius {:.0f}u{}", point(at), from_eye ? "eye" : "cursor hit",
                   eye_part, r, radius ? std::string() : fmt::format(" ({} colliders found)", near.size())));

  // 3. Where the view ray and the player box would stop.
  if (aim) {
    const Vec3 eye = *ctx.eye, dir = *ctx.dir;
    const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    const Vec3 d = len > 0 && std::isfinite(len) ? dir * (1 / len) : Vec3{0, 0, 0};
    const Vec3 end = eye + d * 2048.0f;
    const tesk_trace::Trace ray = tesk_trace::trace_box(ix.world, {0, 0, 0}, eye, end, ctx.header.skin);
    const tesk_trace::Trace box = tesk_trace::trace_box(ix.world, ctx.header.stand, eye, end, ctx.header.skin);
    auto hit = [](const tesk_trace::Trace& t) {
      return t.collider ? fmt::format("C{}", *t.collider) : std::string("nothing");
    };
    line(fmt::format("aim: ray hits {} at {:.0f}u ({}); player box stops at {:.0f}u ({}) hitting {}{}", hit(ray),
                     distance(eye, ray.end), point(ray.end), distance(eye, box.end), point(box.end), hit(box),
                     box.start_solid ? " START SOLID" : ""));
  }

  // 4. The colliders within, nearest first.
  std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
    return total_key(a.first) != total_key(b.first) ? total_less(a.first, b.first) : a.second < b.second;
  });
  line(fmt::format("colliders within {:.0f}u: {}", r, near.size()));
  const size_t shown = std::min(near.size(), COLLIDERS_SHOWN);
  for (size_t k = 0; k < shown; ++k) {
    if (full()) {
      skip(shown - k);
      break;
    }
    line(fmt::format("  {:6.1f}u  {}", near[k].first, collider_line(near[k].second)));
  }
  if (near.size() > COLLIDERS_SHOWN)
    line(fmt::format("  ... and {} more {}", near.size() - COLLIDERS_SHOWN, "colliders"));

  // 5. The solids holding the centre.
  std::string solids;
  uint64_t holding = 0;
  for (const auto& [d, ci] : near) {
    if (d != 0 || !index::point_in_collider(level.colliders[ci], at)) continue;
    if (holding++) solids += ' ';
    solids += fmt::format("C{}", ci);
  }
  line(fmt::format("solids containing the centre: {}  {}", holding, solids));

  // 6. The column below: colliders of the centre's column and its neighbours whose
  // widened box holds the centre's x and z.
  std::vector<uint32_t> column;
  columns_near(ix.grid, at.x, at.z, 1, column);
  struct Top {
    uint32_t collider;
    float top;
    bool sky;
  };
  std::vector<Top> tops;
  for (uint32_t ci : column) {
    if (ci >= level.colliders.size()) continue;
    const tesk::BakedCollider& c = level.colliders[ci];
    if (!(c.lo.x - 1 <= at.x && at.x <= c.hi.x + 1 && c.lo.z - 1 <= at.z && at.z <= c.hi.z + 1)) continue;
    if (!(c.hi.y <= at.y + 8)) continue;
    tops.push_back({ci, c.hi.y, (c.flags & 0x8u) != 0});
  }
  std::sort(tops.begin(), tops.end(), [](const Top& a, const Top& b) {
    return total_key(a.top) != total_key(b.top) ? total_less(b.top, a.top) : a.collider < b.collider;
  });
  std::string top_text;
  for (size_t k = 0; k < tops.size() && k < TOPS_SHOWN; ++k) {
    if (k) top_text += "  ";
    top_text += fmt::format("{:.1f} (C{}{})", tops[k].top, tops[k].collider, tops[k].sky ? " sky" : "");
  }
  line(fmt::format("column below the centre: {} colliders   tops at {}", tops.size(),
                   tops.empty() ? std::string("-") : top_text));

  // 7. Drawn floor under the centre.
  std::vector<std::pair<float, uint32_t>> floors;
  for (uint32_t pos : floor_candidates(ix.floors, mesh, at.x, at.z)) {
    if (pos >= ix.floors.tris.size()) continue;
    const index::FloorTri& t = ix.floors.tris[pos];
    if (t.batch >= level.batches.size()) continue;
    const std::optional<float> h = height_at(mesh, t.triangle, at);
    if (h && at.y - 2000 < *h && *h <= at.y + 8) floors.emplace_back(*h, t.batch);
  }
  std::sort(floors.begin(), floors.end(), [](const auto& a, const auto& b) {
    return total_key(a.first) != total_key(b.first) ? total_less(b.first, a.first) : a.second < b.second;
  });
  std::vector<std::pair<float, uint32_t>> kept;
  for (const auto& f : floors) {
    if (!kept.empty() && level.batches[f.second].material == level.batches[kept.back().second].material &&
        std::abs(f.first - kept.back().first) < 2)
      continue;
    kept.push_back(f);
  }
  if (kept.empty()) {
    line("horizontal art under the centre: none");
  } else {
    line(fmt::format("horizontal art under the centre: {}", kept.size()));
    for (size_t k = 0; k < kept.size() && k < FLOORS_SHOWN; ++k) {
      const auto [h, b] = kept[k];
      const uint32_t m = level.batches[b].material;
      const bool held = std::any_of(tops.begin(), tops.end(), [h = h](const Top& t) { return std::abs(t.top - h) < 4; });
      line(fmt::format("  y {:.1f}  S{} M{} {}{}", h, b, m,
                       m < level.materials.size() ? std::string_view(level.materials[m].name) : std::string_view("?"),
                       held ? "" : "   <- NO COLLIDER"));
    }
  }

  // 8. The materials drawn within the radius, by their nearest vertex; the exact query,
  // since the larger radii cover more art cells than the bounded one walks.
  std::vector<uint32_t> verts;
  ix.art.vertices_in_exact(mesh.positions, at - tesk::splat(r), at + tesk::splat(r), verts);
  std::map<uint32_t, float> nearest;
  for (uint32_t v : verts) {
    if (v >= ix.vertex_batch.size() || v >= mesh.positions.size()) continue;
    const uint32_t b = ix.vertex_batch[v];
    if (b == index::NO_BATCH || b >= level.batches.size()) continue;
    const float d = distance(at, mesh.positions[v]);
    if (!(d <= r)) continue;
    const auto [it, fresh] = nearest.emplace(level.batches[b].material, d);
    if (!fresh && total_less(d, it->second)) it->second = d;
  }
  std::vector<std::pair<float, uint32_t>> mats;
  for (const auto& [m, d] : nearest) mats.emplace_back(d, m);
  std::stable_sort(mats.begin(), mats.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  line(fmt::format("art within {:.0f}u: {} materials", r, mats.size()));
  for (size_t k = 0; k < mats.size() && k < MATERIALS_SHOWN; ++k) {
    const uint32_t m = mats[k].second;
    line(fmt::format("  {:6.1f}u  M{} {}", mats[k].first, m,
                     m < level.materials.size() ? std::string_view(level.materials[m].name) : std::string_view("?")));
  }
  if (mats.size() > MATERIALS_SHOWN)
    line(fmt::format("  ... and {} more {}", mats.size() - MATERIALS_SHOWN, "materials"));
  line("");

  // 10. The findings on what was listed or within the radius.
  std::unordered_set<Ref, RefHash> refs;
  for (const auto& [d, ci] : near) refs.insert(Ref::of(RefKind::Collider, ci));
  for (const auto& [h, b] : floors) refs.insert(Ref::of(RefKind::Surface, b));
  problems("Problems near", std::nullopt, [&](const Finding& f) {
    for (const Ref& x : f.items)
      if (refs.count(x)) return true;
    return distance(at, f.at) <= r;
  });
}

}  // namespace tesk_diag::dump
