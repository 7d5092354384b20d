/*
 * Checks the drawn surfaces of a level against its bounds, lightmaps and colliders, and the mesh
 * for repeated or empty geometry. run goes through per_batch, floors and mesh::run in that order,
 * all reading one Context and pushing findings to one Sink. per_batch judges each batch by its own
 * record and vertices. floors takes the index's floor triangles, drops those a collider holds up,
 * and sums the rest into 256-unit cells, split by whether the art looks meant to be walked
 * through. mesh::run turns statistics counted beforehand into findings.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>

#include "checks/checks.h"
#include "checks/ids.h"
#include "codec/origin.h"
#include "core/text.h"
#include "symbols/symbols.h"
#include "text/text.h"

namespace tesk_diag::checks::surface {
namespace {

// Gives "?" for a material number past the table, so a message can still be built for a batch that
// carries one.
std::string_view name_of(const view::LevelView& level, uint32_t m) {
  return m < level.materials.size() ? std::string_view(level.materials[m].name) : std::string_view("?");
}

Finding batch_finding(std::string_view id, Severity sev, std::string msg, const tesk::Batch& b, uint32_t i) {
  const Aabb box = b.bounds;
  return Finding(id, sev, std::move(msg)).item(Ref::of(RefKind::Surface, i)).with_extent(box.lo, box.hi);
}

void per_batch(const Context& cx, Sink& sink) {
  const view::LevelView& lv = cx.level;
  const auto& idx = cx.mesh.indices;
  const auto& pos = cx.mesh.positions;
  const Aabb& lb = lv.bounds;
  for (size_t bi = 0; bi < lv.batches.size(); ++bi) {
    const tesk::Batch& b = lv.batches[bi];
    const uint32_t i = uint32_t(bi);
    const std::string_view name = name_of(lv, b.material);
    // Indices come in threes, one triangle each, so counts of 0, 2 or 7 do not make whole
    // triangles. The loop then moves on, and such a batch gets this finding alone from per_batch.
    if (b.index_count < 3 || b.index_count % 3 != 0) {
      sink.push(batch_finding(BATCH_EMPTY, Severity::Error, fmt::format("batch of {} draws {} indices", name, b.index_count),
                              b, i)
                    .item(Ref::of(RefKind::Material, b.material)));
      continue;
    }
    const Aabb stored = b.bounds;
    if (b.first_index < idx.size()) {
      // Added in 64 bits so that a large first_index plus index_count cannot wrap, then cut to the
      // index buffer.
      const uint64_t end = std::min<uint64_t>(uint64_t(b.first_index) + b.index_count, idx.size());
      Aabb vb = tesk::empty_box();
      bool any = false;
      for (uint64_t k = b.first_index; k < end; ++k) {
        if (idx[k] >= pos.size()) continue;
        vb = tesk::grown(vb, pos[idx[k]]);
        any = true;
      }
      // With no usable vertex vb is still the empty box, and comparing that with the stored bounds
      // would give a meaningless distance.
      if (any) {
        float d = 0;
        // d ends as the largest gap over the six box faces. A stored hi.y of 64 with vertices up
        // to 66.5 gives 2.5, which is over the 1 unit allowed.
        for (int a = 0; a < 3; ++a)
          d = std::max({d, std::fabs(vb.lo[a] - stored.lo[a]), std::fabs(vb.hi[a] - stored.hi[a])});
        if (d > 1)
          sink.push(batch_finding(BATCH_BOUNDS_MISMATCH, Severity::Warn,
                                  fmt::format("batch of {} stores bounds {:.0f}u off its vertices", name, d), b, i)
                        .with_value(d));
      }
    }
    bool outside = false;
    for (int a = 0; a < 3; ++a) outside |= stored.lo[a] < lb.lo[a] - 1 || stored.hi[a] > lb.hi[a] + 1;
    if (outside)
      sink.push(batch_finding(SURFACE_OUTSIDE_BOUNDS, Severity::Warn,
                              fmt::format("batch of {} ({}) reaches outside the level bounds", name,
                                          text::fmt_size(stored.lo, stored.hi)),
                              b, i));
    // The top of the box is compared, so a batch that merely dips under the plane is not reported.
    if (lv.kill_y > stored.hi.y)
      sink.push(batch_finding(SURFACE_BELOW_KILL, Severity::Info,
                              fmt::format("batch of {} is drawn entirely below the kill plane", name), b, i));
    if (lv.lightmap_count > 0 && b.material < lv.materials.size()) {
      const tesk::Material& m = lv.materials[b.material];
      const tesk::MaterialKind& k = m.kind;
      // A sky batch is drawn by the sky, never through its lightmap.
      if (!(m.pbr.parms & tesk::PARM_NOLIGHTMAP) && !k.sky && k.blend == tesk::BlendMode::Opaque && k.depth_write &&
          !k.polygon_offset && !cx.mesh.batch_is_lit(b)) {
        // Two-sided alpha-tested art and sort 4 are reported as Info; intended reads the same
        // traits as foliage and decal.
        const bool mild = (k.two_sided && k.alpha_test) || k.sort == 4;
        sink.push(batch_finding(SURFACE_NO_LIGHTMAP, mild ? Severity::Info : Severity::Warn,
                                fmt::format("{} triangles of {} have no lightmap: the surface draws fullbright",
                                            b.index_count / 3, name),
                                b, i)
                      .item(Ref::of(RefKind::Material, b.material)));
      }
    }
  }
}

// Falls through (none) or the word of art usually meant to be walked through.
std::optional<std::string_view> intended(const view::LevelView& lv, uint32_t batch) {
  // A batch past the table yields UINT32_MAX, which the next test rejects together with a bad
  // material number.
  const uint32_t m = batch < lv.batches.size() ? lv.batches[batch].material : UINT32_MAX;
  if (m >= lv.materials.size()) return std::nullopt;
  const tesk::MaterialKind& k = lv.materials[m].kind;
  // The first match wins: two-sided alpha-tested art that also has a polygon offset is foliage,
  // not a decal.
  if (k.two_sided && k.alpha_test) return "foliage";
  if (k.polygon_offset || k.sort == 4) return "decal";
  if (k.blend != tesk::BlendMode::Opaque && !k.depth_write) return "translucent";
  return std::nullopt;
}

// The values index the two-element array named other in floors, so they must stay 0 and 1.
enum NotAFloor : uint8_t { LIQUID = 0, NOT_SOLID = 1 };

// Q3's contents bits, which its bakes keep in the material symbols.
constexpr uint32_t CONTENTS_SOLID = 0x1, CONTENTS_PLAYERCLIP = 0x10000;

// Why an unsupported floor triangle is not a floor the player was meant to stand on: a
// liquid surface (its material's liquid bits, or a liquid volume under it), or a source
// face the map itself made walk-through; none when it is a hole.
std::optional<NotAFloor> not_a_floor(const Context& cx, const std::vector<uint32_t>& near, const index::FloorTri& t,
                                     Vec3 p) {
  const view::LevelView& lv = cx.level;
  const uint32_t m = t.batch < lv.batches.size() ? lv.batches[t.batch].material : UINT32_MAX;
  if (m < lv.materials.size() && (lv.materials[m].pbr.parms & (tesk::PARM_WATER | tesk::PARM_LAVA | tesk::PARM_SLIME)))
    return LIQUID;
  for (uint32_t ci : near) {
    if (ci >= lv.colliders.size()) continue;
    const tesk::BakedCollider& c = lv.colliders[ci];
    // The volume must reach p with 1 unit of slack sideways and 12 units up or down. For p.y 100,
    // a volume from 40 to 90 counts and one from 40 to 80 does not.
    if ((c.flags & tesk::COLLIDER_WATER) && c.lo.x - 1 <= p.x && p.x <= c.hi.x + 1 && c.lo.z - 1 <= p.z &&
        p.z <= c.hi.z + 1 && c.lo.y <= p.y + 12 && c.hi.y >= p.y - 12)
      return LIQUID;
  }
  const tesk::symbols::Symbols* sy = cx.symbols;
  // From here to the contents test, each none means the source face cannot be established, and
  // floors then counts the triangle as a hole.
  if (!sy) return std::nullopt;
  const auto kind = static_cast<tesk::MapKind>(sy->bake.kind);
  if (kind != tesk::MapKind::Q3 && kind != tesk::MapKind::Urt) return std::nullopt;
  // The run with the largest start not above the triangle.
  const auto& runs = sy->tri_runs;
  // upper_bound finds the first run that starts after the triangle, so the one before it is the
  // candidate. With starts 0, 100 and 250, triangle 120 stops at 250 and steps back to 100. This
  // needs the runs sorted by start.
  const auto it = std::upper_bound(runs.begin(), runs.end(), t.triangle,
                                   [](uint32_t v, const tesk::symbols::TriRun& r) { return v < r.start; });
  if (it == runs.begin()) return std::nullopt;
  const tesk::symbols::TriRun& run = *(it - 1);
  // The candidate can end before the triangle when the runs leave a gap. Its end is computed in 64
  // bits so that start plus count cannot wrap.
  if (uint64_t(t.triangle) >= uint64_t(run.start) + run.count || run.source >= sy->sources.size()) return std::nullopt;
  const tesk::symbols::Source& row = sy->sources[run.source];
  const auto sk = static_cast<tesk::symbols::SourceKind>(row.kind);
  if (sk != tesk::symbols::SourceKind::Face && sk != tesk::symbols::SourceKind::Patch) return std::nullopt;
  if (row.material >= sy->materials.size()) return std::nullopt;
  // Either bit means the source face was there to stop players, so missing support under it counts
  // as a hole.
  if (sy->materials[row.material].contents_flags & (CONTENTS_SOLID | CONTENTS_PLAYERCLIP)) return std::nullopt;
  return NOT_SOLID;
}

// Gives the sort in floors a consistent order even for NaN, which a plain comparison of doubles
// would not.
uint64_t total_key(double v) {
  // IEEE total order as an unsigned key, larger is greater.
  const uint64_t b = std::bit_cast<uint64_t>(v);
  // Negative values have all bits flipped, so a larger magnitude sorts lower; the others get the
  // top bit set and land above them. Thus -2 comes below -1, and -1 below 0.
  return (b >> 63) ? ~b : b | (uint64_t(1) << 63);
}

}  // namespace

// Finds floor triangles inside the play bounds with no collider under them. Each is tested at its
// centre alone, first against collider boxes and then against the colliders' real shapes. The
// unsupported ones are summed per cell, so a wide gap yields a few findings and not one per
// triangle.
void floors(const Context& cx, Sink& sink) {
  const view::LevelView& lv = cx.level;
  // Play bounds given in the options take precedence over those worked out by the index.
  const Aabb box = cx.options.play_bounds ? *cx.options.play_bounds : cx.index.play_bounds;
  const auto& tris = cx.index.floors.tris;
  using Cell = std::pair<int32_t, int32_t>;
  // falls holds the holes to warn about, meant the art that intended has a word for, and other the
  // liquid and non-solid faces. The same cell can have a cluster in several of them.
  std::map<Cell, Cluster> falls, meant;
  std::map<Cell, std::string_view> meant_word;
  std::array<std::map<Cell, Cluster>, 2> other;  // by `NotAFloor`
  double total = 0;
  std::vector<uint32_t> near, one;
  for (const index::FloorTri& t : tris) {
    const Vec3 p = t.centre;
    if (!contains(box.lo, box.hi, p)) continue;
    // Every column the point's +-1 square touches: a collider may end just short of
    // the point's own column and still hold it within the grown box.
    near.clear();
    for (float dx : {-1.0f, 1.0f})
      for (float dz : {-1.0f, 1.0f}) {
        cx.index.grid.column(one, p.x + dx, p.z + dz);
        near.insert(near.end(), one.begin(), one.end());
      }
    // The four corners often share a column and a collider can span several, so the list is cut to
    // one entry per collider.
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    bool buried = false;
    // Starts below any real height, so that finding no box under the point reads as no support.
    float top = -tesk::F32_MAX;
    for (uint32_t ci : near) {
      if (ci >= lv.colliders.size()) continue;
      const tesk::BakedCollider& c = lv.colliders[ci];
      if (c.flags & tesk::COLLIDER_PLAYERTHROUGH) continue;
      if (!(c.lo.x - 1 <= p.x && p.x <= c.hi.x + 1 && c.lo.z - 1 <= p.z && p.z <= c.hi.z + 1)) continue;
      // For p.y 100, a box from 80 to 120 buries the point because it spans more than 12 units
      // both ways. A box with its top at 95 does not, but sets top to 95, which is at least 88 and
      // so holds the point up.
      buried |= c.lo.y < p.y - 12 && c.hi.y > p.y + 12;
      if (c.hi.y <= p.y + 12) top = std::max(top, c.hi.y);
    }
    if (buried || top >= p.y - 12) continue;
    // A sloped top of a solid is under the point even where its box test misses it.
    const Vec3 below{p.x, p.y - 2, p.z};
    bool held = false;
    for (uint32_t ci : near) {
      if (ci >= lv.colliders.size()) continue;
      const tesk::BakedCollider& c = lv.colliders[ci];
      // The cheap box test comes first, so the exact shape is tested just for colliders whose box
      // contains the point 2 units down.
      held = !(c.flags & tesk::COLLIDER_PLAYERTHROUGH) && contains(c.lo, c.hi, below) &&
             index::point_in_collider(c, below);
      if (held) break;
    }
    if (held) continue;
    // Liquid and intended art are counted too, so the total can exceed the area that is warned
    // about.
    total += double(t.area);
    const auto word = intended(lv, t.batch);
    // The batch's own material traits are asked first; the collider and symbol lookup runs just
    // for art they say nothing about.
    if (!word) {
      if (const auto why = not_a_floor(cx, near, t, p)) {
        // Rounding down, not toward zero, keeps the cells equally wide across the origin: x -10
        // goes to cell -1 and x 10 to cell 0.
        const Cell cell{tesk::text::saturate_i32(std::floor(double(p.x) / 256)),
                        tesk::text::saturate_i32(std::floor(double(p.z) / 256))};
        auto [it, fresh] = other[*why].try_emplace(cell);
        Cluster& cl = it->second;
        cl.area += double(t.area);
        ++cl.triangles;
        // The lowest triangle gives the cluster its point and batch. fresh is needed because a new
        // cluster has no height to compare with yet.
        if (fresh || p.y < cl.centre.y) {
          cl.centre = p;
          cl.batch = t.batch;
        }
        continue;
      }
    }
    const Cell cell{tesk::text::saturate_i32(std::floor(double(p.x) / 256)),
                    tesk::text::saturate_i32(std::floor(double(p.z) / 256))};
    auto& clusters = word ? meant : falls;
    auto [it, fresh] = clusters.try_emplace(cell);
    Cluster& cl = it->second;
    cl.area += double(t.area);
    ++cl.triangles;
    if (fresh || p.y < cl.centre.y) {
      cl.centre = p;
      cl.batch = t.batch;
      // Set together with cl.batch, so the word and the material named in the message come from
      // the same triangle.
      if (word) meant_word[cell] = *word;
    }
  }
  auto report = [&](const std::map<Cell, Cluster>& clusters, bool info, std::optional<NotAFloor> why = {}) {
    std::vector<std::pair<Cell, const Cluster*>> list;
    // The list points into the map's clusters, which stay in place because the map is not changed
    // while it is in use.
    for (const auto& [cell, cl] : clusters) list.emplace_back(cell, &cl);
    // Area descending; cells ascending on ties (the map's order, kept by the stable sort).
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return total_key(a.second->area) > total_key(b.second->area); });
    for (const auto& [cell, cl] : list) {
      const uint32_t m = cl->batch < lv.batches.size() ? lv.batches[cl->batch].material : 0;
      const std::string_view name = cl->batch < lv.batches.size() ? name_of(lv, m) : std::string_view("?");
      std::string msg =
          why == LIQUID ? fmt::format("{:.0f} u^2 of walkable-height liquid ({}) with nothing to stand on, usually intended",
                                      cl->area, name)
          : why == NOT_SOLID
              ? fmt::format("{:.0f} u^2 of walkable-height art ({}) with nothing to stand on, not solid in the map, usually intended",
                            cl->area, name)
          : info ? fmt::format("{:.0f} u^2 of walkable-height {} art ({}) with nothing to stand on, usually intended",
                             cl->area, meant_word.at(cell), name)
               : fmt::format("{:.0f} u^2 of walkable-height art ({}) with nothing to stand on: the player falls through",
                             cl->area, name);
      sink.push(Finding(SURFACE_FLOOR_NO_COLLIDER, info ? Severity::Info : Severity::Warn, std::move(msg))
                    .item(Ref::of(RefKind::Surface, cl->batch))
                    .item(Ref::of(RefKind::Material, m))
                    .at_point(cl->centre)
                    .with_value(float(cl->area)));
    }
  };
  sink.stats[SURFACE_FLOOR_NO_COLLIDER] = Stat{0, tris.empty() ? 0.0 : total};
  // Holes are reported first, as Warn; the three groups after them are Info.
  report(falls, false);
  report(meant, true);
  report(other[LIQUID], true, LIQUID);
  report(other[NOT_SOLID], true, NOT_SOLID);
  // Written once more after the pushes, so the entry ends with the area of all unsupported
  // triangles whatever the pushes left in it.
  sink.stats[SURFACE_FLOOR_NO_COLLIDER].sum = tris.empty() ? 0.0 : total;
}

void run(const Context& cx, Sink& sink) {
  per_batch(cx, sink);
  floors(cx, sink);
  mesh::run(cx, sink);
}

}  // namespace tesk_diag::checks::surface

namespace tesk_diag::checks::mesh {

void run(const Context& cx, Sink& sink) {
  const view::MeshStats* st = cx.mesh.stats;
  // Without statistics nothing can be judged, so a note is left; silence would read as a mesh
  // without duplicates.
  if (!st) {
    sink.note(MESH_DUPLICATE_VERTICES, "vertex attributes were not retained");
    return;
  }
  // A divisor of at least 1 keeps a mesh with no referenced vertices at ratio 0 instead of NaN.
  const double ratio = double(st->duplicates) / double(std::max<uint64_t>(st->referenced, 1));
  // Either limit is enough: 600 of 10000 is 6% and is reported, and 10001 duplicates are reported
  // however large the mesh is.
  if (st->duplicates > 10000 || ratio > 0.05)
    sink.push(Finding(MESH_DUPLICATE_VERTICES, Severity::Info,
                      fmt::format("{} of {} referenced vertices are exact duplicates within their batch ({:.1f}%)",
                                  st->duplicates, st->referenced, ratio * 100))
                  .with_value(float(ratio * 100)));
  if (st->degenerate > 0)
    sink.push(Finding(MESH_DEGENERATE_TRIANGLES, Severity::Info, fmt::format("{} triangles have no area", st->degenerate))
                  .with_value(float(st->degenerate)));
  std::vector<std::pair<uint32_t, uint32_t>> heavy;  // (n, batch)
  for (size_t b = 0; b < st->duplicates_by_batch.size(); ++b)
    if (st->duplicates_by_batch[b] >= 256) heavy.emplace_back(st->duplicates_by_batch[b], uint32_t(b));
  // Most duplicates first, ties to the lower batch number. Without the tie rule std::sort could
  // leave equal counts in any order, and the cut to 16 could keep different batches.
  std::sort(heavy.begin(), heavy.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (heavy.size() > 16) heavy.resize(16);
  for (const auto& [n, b] : heavy) {
    const std::string_view name = b < cx.level.batches.size() && cx.level.batches[b].material < cx.level.materials.size()
                                      ? std::string_view(cx.level.materials[cx.level.batches[b].material].name)
                                      : std::string_view("?");
    Finding f = Finding(MESH_DUPLICATE_VERTICES, Severity::Info, fmt::format("batch of {} repeats {} vertices", name, n))
                    .item(Ref::of(RefKind::Surface, b))
                    .with_value(float(n));
    // The batch number comes from the statistics, so it is checked against the level before the
    // bounds are read.
    if (b < cx.level.batches.size()) f.with_extent(cx.level.batches[b].bounds.lo, cx.level.batches[b].bounds.hi);
    sink.push(std::move(f));
  }
}

}  // namespace tesk_diag::checks::mesh
