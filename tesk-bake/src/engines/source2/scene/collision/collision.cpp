/*
 * Turns decoded physics shapes into scene collision, and a moving entity's keys into its slide.
 * `add_phys` filters shapes with `keeps`, gives them bits from `collider_flags` and converts hulls
 * directly. Meshes are split into jobs by flag value, which the pool welds, flattens and turns
 * into cells for the world or polygon hulls otherwise. The calling thread then merges the results
 * in job order, so the model, report, provenance and climbs are written from one thread. Points
 * stay in Source axes here, except that climbs and slides use level axes, where (x, y, z) becomes
 * (x, z, -y).
 */
#include "engines/source2/scene/collision/collision.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/log.h"
#include "core/pool.h"
#include "core/text.h"
#include "scene/report/report.h"

namespace tesk_bake::source2::scene {
namespace {

constexpr std::string_view LOG = "tesk_bake::source2::collision";
constexpr uint32_t NONE = 0xffffffffu;

// Compares whole tokens, so "ladder" does not match "ladderclip"; callers list each spelling they
// accept.
bool holds(const phys::Attribute& a, std::initializer_list<std::string_view> tokens) {
  for (const std::string& t : a.interact_as)
    for (std::string_view w : tokens)
      if (t == w) return true;
  return false;
}

bool grenade_clip(const phys::Attribute& a) { return holds(a, {"grenadeclip", "csgo_grenade_clip", "csgo_grenadeclip"}); }
bool ladder(const phys::Attribute& a) { return holds(a, {"invisibleladder", "ladderclip", "ladder"}); }
// Matches "clip" anywhere in a token, so "playerclip", "grenadeclip" and "ladderclip" count while
// "ladder" and "invisibleladder" do not. "sky" must be the whole token.
bool clip_or_sky(const phys::Attribute& a) {
  for (const std::string& t : a.interact_as)
    if (t.find("clip") != std::string::npos || t == "sky") return true;
  return false;
}

// Null when the index is past the attribute table. Callers treat such a shape as having no
// attribute, not as an error.
const phys::Attribute* attribute_of(const phys::Phys& p, size_t i) {
  return i < p.attributes.size() ? &p.attributes[i] : nullptr;
}

// The matrix is row-major with the translation in the fourth column; without a matrix the point
// passes through unchanged.
tesk::Vec3 place(const phys::Point& p, const std::optional<Mat3x4>& t) {
  if (!t) return {p[0], p[1], p[2]};
  const Mat3x4& m = *t;
  auto row = [&](size_t r) { return m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3]; };
  return {row(0), row(1), row(2)};
}

std::vector<tesk::Vec3> placed(const std::vector<phys::Point>& points, const std::optional<Mat3x4>& t) {
  std::vector<tesk::Vec3> out;
  out.reserve(points.size());
  for (const phys::Point& p : points) out.push_back(place(p, t));
  return out;
}

// Starts inverted, low at +infinity and high at -infinity, so the first `add` sets both corners. A
// box without points holds nothing and is infinitely far from a finite point.
struct Box {
  tesk::Vec3 lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                std::numeric_limits<float>::infinity()};
  tesk::Vec3 hi{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity()};
  void add(tesk::Vec3 p) {
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
  }
  bool holds(tesk::Vec3 p) const {
    // Written as a negated "inside" test so that a NaN coordinate counts as outside.
    for (int i = 0; i < 3; ++i)
      if (!(p[i] >= lo[i] && p[i] <= hi[i])) return false;
    return true;
  }
  // Zero inside the box, else the length of the per-axis gaps: for a box 0..10 on each axis and
  // the point (13, 14, 5) the gaps are 3, 4 and 0, giving 5.
  float distance(tesk::Vec3 p) const {
    float d2 = 0;
    for (int i = 0; i < 3; ++i) {
      float d = std::max({lo[i] - p[i], 0.0f, p[i] - hi[i]});
      d2 += d * d;
    }
    return std::sqrt(d2);
  }
};

template <typename It>
Box box_of(It begin, It end) {
  Box b;
  for (It i = begin; i != end; ++i) b.add(*i);
  return b;
}

// Makes one climb volume from a Source-axis box, converted to level axes. Boxes under 16 units
// high are dropped, and so is an empty box, whose extents are infinite.
void climb_from(const Box& b, std::vector<tesk::BakedClimb>& climbs) {
  tesk::Vec3 ext = b.hi - b.lo;
  if (!std::isfinite(ext.x) || !std::isfinite(ext.y) || !std::isfinite(ext.z) || ext.z < 16) return;
  tesk::BakedClimb c;
  // Negating y swaps its ends, so the low corner takes the high y: a Source y range of 10..30
  // becomes level z -30..-10.
  c.lo = {b.lo.x, b.lo.z, -b.hi.y};
  c.hi = {b.hi.x, b.hi.z, -b.lo.y};
  c.up = {0, 1, 0};
  // The facing runs along the thinner horizontal side: a box 4 by 32 in Source x and y faces along
  // x. Equal sides fall to the level z axis. The sign is always positive, so it gives an axis and
  // not which side is open.
  c.facing = ext.x < ext.y ? tesk::Vec3{1, 0, 0} : tesk::Vec3{0, 0, 1};
  float cx = (b.lo.x + b.hi.x) / 2, cy = (b.lo.y + b.hi.y) / 2;
  c.top = {cx, b.hi.z, -cy};
  c.bottom = {cx, b.lo.z, -cy};
  climbs.push_back(c);
}

void probe_line(std::string_view what, const Box& b, std::string_view label, std::string_view name) {
  tesk::log::info(LOG, "probe: {} source x {:.0}..{:.0} y {:.0}..{:.0} z {:.0}..{:.0}  {}  from {}", what, b.lo.x, b.hi.x,
                  b.lo.y, b.hi.y, b.lo.z, b.hi.z, label, name);
}

// Triangles of one mesh that share one flag value; `mesh` indexes `phys.meshes`.
struct MeshJob {
  size_t mesh;
  uint32_t flags;
  std::vector<hull::Tri> triangles;
};

// What one job hands back to the merging thread. Each polygon hull travels with its indices into
// `points`, which the probe log needs to print the loop.
struct MeshBuild {
  std::vector<tesk::Vec3> points;
  std::vector<hull::Tri> triangles;
  std::vector<ir::MeshCollider> colliders;
  std::vector<std::pair<ir::Hull, std::vector<size_t>>> polygons;
  size_t lips = 0;
  size_t welded = 0;
};

}  // namespace

// A shape without an attribute entry is kept. Otherwise it must block or let through the player,
// clip grenades or be sky; the rest is dropped and only counted in the report.
bool keeps(const phys::Phys& phys, size_t i) {
  const phys::Attribute* a = attribute_of(phys, i);
  if (!a) return true;
  return a->player_solid() || a->player_through() || grenade_clip(*a) || holds(*a, {"sky"});
}

// Combines surface bits, the caller's extra bits and attribute bits. Bits are only ever added, and
// an out-of-range surface or attribute adds nothing. For example, a "sky" attribute that is not
// solid to the player gets at least 0x10 | 0x8 | 0x80 = 0x98.
uint32_t collider_flags(const phys::Phys& phys, const phys::Surfaces& surfaces, size_t attribute, size_t surface,
                        uint32_t extra_flags) {
  uint32_t f = surface < phys.surface_hashes.size() ? surfaces.flags(phys.surface_hashes[surface]) : 0;
  f |= extra_flags;
  if (const phys::Attribute* a = attribute_of(phys, attribute)) {
    if (clip_or_sky(*a)) f |= 0x10;
    if (holds(*a, {"npcclip", "passbullets", "playerclip"})) f |= 0x20;
    if (a->projectile_through()) f |= 0x100;
    if (a->player_through()) f |= 0x80;
    if (ladder(*a)) f |= 0x1;
    // 0xa0 is 0x80 and 0x20 together, withheld when the same attribute also stops the player.
    if (grenade_clip(*a) && !a->player_solid()) f |= 0xa0;
    if (holds(*a, {"sky"})) {
      f |= 0x8;
      if (!a->player_solid()) f |= 0x80;
    }
  }
  return f;
}

// Appends the kept shapes of `phys` to `model` and returns the counts. Hulls come first, then
// meshes in file order, and provenance rows are pushed before the pool starts, so row order does
// not depend on scheduling.
PhysCounts add_phys(const phys::Phys& phys, const std::optional<Mat3x4>& transform, ir::SceneModel& model,
                    bake::report::Report& report, const std::optional<std::array<float, 3>>& probe,
                    std::string_view name, ir::Provenance& provenance, int32_t owner, const hull::MergeLimits& limits,
                    bool world, const phys::Surfaces& surfaces, std::vector<tesk::BakedClimb>& climbs,
                    uint32_t extra_flags) {
  PhysCounts counts;
  const uint32_t name_id = provenance.strings.intern(name);
  std::map<size_t, uint32_t> labels;
  // Interns a label once per attribute and reuses the id for later shapes; NONE stands for a
  // missing attribute.
  auto label_id = [&](size_t i) -> uint32_t {
    const phys::Attribute* a = attribute_of(phys, i);
    if (!a) return NONE;
    auto it = labels.find(i);
    if (it == labels.end()) it = labels.emplace(i, provenance.strings.intern(a->label())).first;
    return it->second;
  };
  auto label_text = [&](size_t i) {
    const phys::Attribute* a = attribute_of(phys, i);
    return a ? a->label() : std::string();
  };
  // `sub` is the shape's index in its own `phys` list, dropped shapes included, so a row leads
  // back to the source shape. An owner of -1 wraps to 0xffffffff, the same value as NONE.
  auto row_of = [&](uint8_t kind, size_t ordinal, size_t attribute) {
    tesk::symbols::Source s;
    s.kind = kind;
    s.model = NONE;
    s.index = uint32_t(owner);
    s.sub = uint32_t(ordinal);
    s.entity = uint32_t(owner);
    s.material = NONE;
    s.key_a = uint32_t(attribute);
    s.key_b = 0;
    s.name = name_id;
    s.extra = label_id(attribute);
    return provenance.push(s);
  };
  std::optional<tesk::Vec3> probe_at;
  if (probe) probe_at = tesk::Vec3{(*probe)[0], (*probe)[1], (*probe)[2]};

  for (size_t k = 0; k < phys.hulls.size(); ++k) {
    const phys::PhysHull& h = phys.hulls[k];
    if (!keeps(phys, h.attribute)) continue;
    const phys::Attribute* a = attribute_of(phys, h.attribute);
    ir::Hull hull;
    hull.flags = collider_flags(phys, surfaces, h.attribute, h.surface, extra_flags);
    // Clip and sky hulls take kind 5 whatever their owner; others are 0 for the world and 3
    // elsewhere.
    hull.kind = a && clip_or_sky(*a) ? 5 : (world ? 0 : 3);
    hull.points = placed(h.points, transform);
    hull.add_faces(h.faces);
    // Taken after the transform and before the hull is moved into the model, since both the climb
    // and the probe test need the placed points.
    Box b = box_of(hull.points.begin(), hull.points.end());
    if (a && ladder(*a)) climb_from(b, climbs);
    if (probe_at && b.holds(*probe_at)) {
      ++report.probe_hits;
      probe_line("hull", b, label_text(h.attribute), name);
    }
    uint32_t row = row_of(7, k, h.attribute);
    model.push_hull(std::move(hull), row);
    ++counts.hulls;
  }

  std::vector<uint32_t> mesh_rows(phys.meshes.size(), NONE);
  std::vector<MeshJob> jobs;
  for (size_t k = 0; k < phys.meshes.size(); ++k) {
    const phys::PhysMesh& m = phys.meshes[k];
    if (!keeps(phys, m.attribute)) continue;
    mesh_rows[k] = row_of(8, k, m.attribute);
    // The flags depend on the surface alone within a mesh: one lookup per surface, not
    // per triangle, keeps this loop from being the serial part of a large mesh.
    std::vector<std::optional<uint32_t>> by_surface(phys.surface_hashes.size() + 1);
    // Surfaces past the hash table share the extra last slot, as they all get zero surface bits:
    // with 3 hashes, surfaces 3 and 9 both use slot 3.
    auto flags_of = [&](size_t surface) {
      std::optional<uint32_t>& f = by_surface[std::min(surface, phys.surface_hashes.size())];
      if (!f) f = collider_flags(phys, surfaces, m.attribute, surface, extra_flags);
      return *f;
    };
    // An ordered map keeps the jobs of a mesh in rising flag order, the same on each run. A mesh
    // with two flag values gives two neighbouring jobs; one without triangles gives none.
    std::map<uint32_t, std::vector<hull::Tri>> groups;
    for (size_t j = 0; j < m.triangles.size(); ++j) {
      // A triangle past the end of the per-triangle list falls back to the mesh's own surface.
      size_t surface = j < m.materials.size() ? m.materials[j] : m.surface;
      groups[flags_of(surface)].push_back(m.triangles[j]);
    }
    for (auto& [flags, tris] : groups) jobs.push_back({k, flags, std::move(tris)});
  }

  const uint8_t polygon_kind = world ? 4 : 3;
  // Jobs read shared input and write only their own `MeshBuild`. Each takes its own copy of the
  // points and triangles, because jobs of the same mesh run side by side and the steps below work
  // on them in place.
  std::vector<MeshBuild> built = tesk::pool::map_ordered<MeshBuild>(jobs.size(), [&](size_t i) {
    const MeshJob& job = jobs[i];
    const phys::PhysMesh& m = phys.meshes[job.mesh];
    MeshBuild b;
    b.points = placed(m.points, transform);
    b.triangles = job.triangles;
    b.welded = hull::weld_vertices(b.points, b.triangles);
    b.lips = hull::flatten_lips(b.points, b.triangles);
    // The world keeps triangle cells; other owners get merged polygons, each made into a hull. A
    // polygon for which `polygon_hull` returns nothing is left out.
    if (world) {
      b.colliders = hull::mesh_cells(b.points, b.triangles, job.flags, 0);
    } else {
      for (hull::Polygon& p : hull::merge_polygons_with(b.points, b.triangles, limits)) {
        const phys::Attribute* a = attribute_of(phys, m.attribute);
        uint8_t kind = a && clip_or_sky(*a) ? 5 : polygon_kind;
        if (std::optional<ir::Hull> h = hull::polygon_hull(b.points, p, job.flags, kind))
          b.polygons.emplace_back(std::move(*h), std::move(p.indices));
      }
    }
    return b;
  });

  // Lives for one call and sees polygon hulls alone, so repeats are looked for across the meshes
  // of this `phys` but not against its plain hulls or other calls.
  hull::Coincident coincident;
  uint64_t meshes = 0, welded = 0, largest = 0, largest_tris = 0, per_mesh = 0;
  std::optional<size_t> previous;
  for (size_t i = 0; i < built.size(); ++i) {
    MeshBuild& b = built[i];
    const size_t mi = jobs[i].mesh;
    const phys::PhysMesh& m = phys.meshes[mi];
    const uint32_t row = mesh_rows[mi];
    // Jobs of one mesh are adjacent, so a change of index marks a new mesh. This counts its
    // triangles once and lets `per_mesh` add up over its jobs.
    if (previous != mi) {
      ++meshes;
      report.mesh_triangles += m.triangles.size();
      per_mesh = 0;
      previous = mi;
    }
    for (ir::MeshCollider& c : b.colliders) {
      // For the world a piece is a triangle, so 36 indices add 12; for other owners each pushed
      // polygon adds one.
      per_mesh += c.indices.size() / 3;
      counts.pieces += c.indices.size() / 3;
      model.mesh_colliders.push_back(std::move(c));
    }
    const phys::Attribute* a = attribute_of(phys, m.attribute);
    if (a && ladder(*a)) {
      // One climb per connected group, so separate ladders in one mesh do not merge into a single
      // box spanning the gap between them.
      for (const std::vector<size_t>& group : hull::connected(b.triangles)) {
        Box box;
        for (size_t t : group)
          for (size_t v : b.triangles[t]) box.add(b.points[v]);
        climb_from(box, climbs);
      }
    }
    counts.lips += b.lips;
    welded += b.welded;
    if (probe_at && !b.triangles.empty()) {
      float d = std::numeric_limits<float>::infinity();
      for (const hull::Tri& t : b.triangles) {
        Box box;
        for (size_t v : t) box.add(b.points[v]);
        // Measured to the triangle's box, which is never farther than the triangle itself.
        d = std::min(d, box.distance(*probe_at));
      }
      if (d < 64) tesk::log::info(LOG, "probe: nearest raw physics triangle {:.1} away in {}", d, name);
    }
    for (auto& [h, indices] : b.polygons) {
      if (!coincident.fresh(h.points)) {
        ++counts.coincident;
        continue;
      }
      Box hb = box_of(h.points.begin(), h.points.end());
      if (probe_at && hb.holds(*probe_at)) {
        ++report.probe_hits;
        probe_line("polygon", hb, label_text(m.attribute), name);
        std::string loop;
        for (size_t v : indices) {
          if (!loop.empty()) loop += ' ';
          loop += fmt::format("({:.0},{:.0},{:.0})", b.points[v].x, b.points[v].y, b.points[v].z);
        }
        tesk::log::info(LOG, "probe:   loop {}", loop);
      }
      model.push_hull(std::move(h), row);
      ++per_mesh;
      ++counts.pieces;
    }
    if (per_mesh > largest) largest = per_mesh, largest_tris = m.triangles.size();
  }

  if (owner == -1 && meshes > 0)
    report.note(fmt::format("{}: {} physics meshes, {} split vertices welded, the largest {} polygons from {} triangles",
                            name, meshes, welded, largest, largest_tris));

  // Counts source shapes, dropped ones included, by attribute. Attributes with equal labels add
  // into the same report entry.
  std::map<size_t, uint64_t> by_attribute;
  for (const phys::PhysHull& h : phys.hulls) ++by_attribute[h.attribute];
  for (const phys::PhysMesh& m : phys.meshes) ++by_attribute[m.attribute];
  for (const auto& [i, n] : by_attribute) {
    const phys::Attribute* a = attribute_of(phys, i);
    bake::report::Collides& c = report.collides[a ? a->label() : std::string("(no attribute table)")];
    (keeps(phys, i) ? c.kept : c.dropped) += n;
  }
  return counts;
}

// Bounds the placed points of all hulls and meshes, including shapes that `keeps` would drop. None
// when there are no points.
std::optional<std::array<std::array<float, 3>, 2>> phys_bounds(const phys::Phys& phys,
                                                               const std::optional<Mat3x4>& transform) {
  Box b;
  bool any = false;
  for (const phys::PhysHull& h : phys.hulls)
    for (const phys::Point& p : h.points) b.add(place(p, transform)), any = true;
  for (const phys::PhysMesh& m : phys.meshes)
    for (const phys::Point& p : m.points) b.add(place(p, transform)), any = true;
  if (!any) return std::nullopt;
  return std::array<std::array<float, 3>, 2>{{{b.lo.x, b.lo.y, b.lo.z}, {b.hi.x, b.hi.y, b.hi.z}}};
}

// The travel of an entity along its `movedir`, with `min` and `max` in level axes. None when the
// direction is unusable or nothing is left to travel.
std::optional<Slide> slide_of(const q3::entities::RawEntity& e, tesk::Vec3 min, tesk::Vec3 max) {
  constexpr double RAD = 3.14159265358979323846 / 180.0;
  double pitch = 0, yaw = 0;
  if (std::optional<tesk::Vec3> v = e.vec3("movedir")) pitch = v->x, yaw = v->y;
  // Pitch and yaw in degrees become a level-axis direction: yaw 0 gives +x, yaw 90 gives -z and a
  // positive pitch points down. Without the key it is +x.
  double d[3] = {std::cos(yaw * RAD) * std::cos(pitch * RAD), -std::sin(pitch * RAD),
                 -std::sin(yaw * RAD) * std::cos(pitch * RAD)};
  double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0) || !std::isfinite(len)) return std::nullopt;
  tesk::Vec3 dir{float(d[0] / len), float(d[1] / len), float(d[2] / len)};
  if (dir.x == 0 && dir.y == 0 && dir.z == 0) return std::nullopt;
  // The box's size along the direction, less the lip: 64 units along x with the default lip of 8
  // travels 56. A negative lip lengthens the travel.
  float extent = std::fabs((max.x - min.x) * dir.x) + std::fabs((max.y - min.y) * dir.y) +
                 std::fabs((max.z - min.z) * dir.z);
  float lip = e.f32("lip").value_or(8);
  float distance = std::max(extent - lip, 0.0f);
  // Negated so that a NaN distance is rejected together with zero.
  if (!(distance > 0)) return std::nullopt;
  Slide s;
  s.direction = dir;
  s.distance = distance;
  s.wait = e.f32("wait").value_or(4);
  uint32_t flags = 0;
  if (auto v = e.get("spawnflags"))
    if (std::optional<double> f = tesk::text::parse_f64(q3::entities::trim(*v))) flags = tesk::text::saturate_u32(*f);
  // Either bit or a negative wait is enough: a `spawnflags` of 1024 sets 0x400. Missing or
  // unparsable flags count as 0.
  s.use = (flags & 0x400) != 0 || (flags & 0x100) != 0 || s.wait < 0;
  return s;
}

}  // namespace tesk_bake::source2::scene
