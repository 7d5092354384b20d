// Levels that pass validation but are extreme or hostile: each world is built and
// queried in a child process with a time and an address-space bound, and both query
// routes must give one answer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "bounded.h"
#include "sim/types.h"
#include "trace/convex.h"
#include "trace/world.h"
#include "worlds.h"

using namespace tesk_trace;

namespace {

const Vec3 HALF{15, 28, 15};
const float SKIN = 0.125f;
constexpr size_t MiB = size_t(1) << 20;

std::string show(const Trace& t) {
  std::string s = "fraction " + std::to_string(t.fraction) + (t.start_solid ? " start-solid" : "");
  s += " collider " + (t.collider ? std::to_string(*t.collider) : std::string("-"));
  return s;
}

bool same(const Trace& a, const Trace& b) {
  return a.collider == b.collider && a.fraction == b.fraction && a.normal == b.normal &&
         a.start_solid == b.start_solid && a.end == b.end;
}

struct Sweep {
  Vec3 start, end;
  Vec3 half = HALF;
};
struct Ray {
  Vec3 origin, direction;
  float length;
};

// The answer both routes give, or a message naming where they part.
std::string agree(const World& w, const std::vector<Sweep>& sweeps, const std::vector<Ray>& rays,
                  std::vector<Trace>* boxes = nullptr, std::vector<std::optional<RayHit>>* hits = nullptr) {
  for (size_t i = 0; i < sweeps.size(); ++i) {
    const Sweep& s = sweeps[i];
    Trace walk = trace_box_via(w, Route::Walk, s.half, s.start, s.end, SKIN);
    Trace every = trace_box_via(w, Route::Every, s.half, s.start, s.end, SKIN);
    if (!same(walk, every)) return "sweep " + std::to_string(i) + ": walk " + show(walk) + ", every " + show(every);
    if (boxes) boxes->push_back(walk);
  }
  for (size_t i = 0; i < rays.size(); ++i) {
    const Ray& r = rays[i];
    auto walk = ray_via(w, Route::Walk, r.origin, r.direction, r.length);
    auto every = ray_via(w, Route::Every, r.origin, r.direction, r.length);
    bool eq = walk.has_value() == every.has_value() &&
              (!walk || (walk->collider == every->collider && walk->distance == every->distance &&
                         walk->normal == every->normal));
    if (!eq)
      return "ray " + std::to_string(i) + ": walk " + (walk ? "hit" : "none") + ", every " + (every ? "hit" : "none");
    if (hits) hits->push_back(walk);
  }
  return {};
}

World world_of(const std::vector<tesk::BakedCollider>& cs, const std::vector<tesk::BakedCollisionModel>& models = {}) {
  return World::from_baked_with_models(cs, models, {}, {});
}

// Ten small boxes, five at each end of the float range: the box of them all has an
// extent that overflows to infinity on x.
std::string far_apart(float height) {
  std::vector<tesk::BakedCollider> cs;
  for (int i = 0; i < 10; ++i) {
    float x = i < 5 ? -2e38f : 2e38f;
    float z = float(i % 5) * 100;
    cs.push_back(fixtures::box({x, 0, z}, {x, height, z + 50}));
  }
  World w = world_of(cs);
  const Grid& g = height <= 4096 ? w.index().fine : w.index().coarse;
  if (!g.has_cells()) return "the colliders are not in the grid meant for them";
  std::vector<std::optional<RayHit>> hits;
  std::string e = agree(w, {{{2e38f, -100, 20}, {2e38f, 200, 20}}, {{0, 0, 0}, {100, 0, 0}}},
                        {{{2e38f, -100, 20}, {0, 1, 0}, 400}, {{-2e38f, -100, 320}, {0, 1, 0}, 400}}, nullptr, &hits);
  if (!e.empty()) return e;
  if (!hits[0] || !hits[1]) return "a ray up through a box misses it";
  return {};
}

// `tris` copies of one triangle spanning the mesh's whole box, so that every copy is
// listed in every cell of its grid.
tesk::BakedMesh spanning_copies(size_t tris) {
  tesk::BakedMesh m;
  m.vertices = {{0, 0, 0}, {400, 400, 400}, {400, 0, 400}};
  m.indices.resize(tris * 3);
  for (size_t t = 0; t < tris; ++t) {
    m.indices[3 * t] = 0;
    m.indices[3 * t + 1] = 1;
    m.indices[3 * t + 2] = 2;
  }
  return m;
}

tesk::BakedCollider mesh_collider(tesk::BakedMesh m, Vec3 lo, Vec3 hi) {
  tesk::BakedCollider c;
  c.shape = std::move(m);
  c.lo = lo;
  c.hi = hi;
  return c;
}

// A ray across the spanning triangle (in the plane x = z); the copies are tested one
// by one, so a box sweep (26 planes a copy) is left out to keep the case short.
std::string query_spanning(const World& w, Vec3 offset) {
  std::vector<std::optional<RayHit>> hits;
  std::string e = agree(w, {}, {{offset + Vec3{300, 100, 0}, {0, 0, 1}, 500}}, nullptr, &hits);
  if (!e.empty()) return e;
  if (!hits[0] || std::fabs(hits[0]->distance - 300) > 0.01f) return "the ray does not stop on the triangle";
  return {};
}

std::string spanning_mesh(size_t tris) {
  World w = world_of({mesh_collider(spanning_copies(tris), {0, 0, 0}, {400, 400, 400})});
  const auto& shape = std::get<Mesh>(w.collider(0).shape).shape;
  if (shape->grid) return "the mesh kept a grid of " + std::to_string(shape->grid->items.size()) + " entries";
  return query_spanning(w, {});
}

std::string spanning_model() {
  tesk::BakedCollisionModel model;
  model.mesh = spanning_copies(size_t(1) << 20);
  std::vector<tesk::BakedCollisionModel> models;
  models.push_back(std::move(model));
  tesk::BakedCollider inst;
  inst.shape = tesk::ColliderInstance{0, {1000, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
  inst.lo = {1000, 0, 0};
  inst.hi = {1400, 400, 400};
  World w = world_of({inst}, models);
  return query_spanning(w, {1000, 0, 0});
}

// A nearer box along a long sweep and, far behind it, a collider the grids cannot place
// by its bounds.
// A ray from inside a solid without planes finds no face, so it reports nothing.
std::string behind_a_nearer_box(tesk::BakedCollider far, bool expect_solid) {
  std::vector<tesk::BakedCollider> cs;
  cs.push_back(fixtures::box({500, 0, -50}, {520, 100, 50}));
  // Filler so that the grid walk is worth it and slabs are walked.
  for (int i = 0; i < 40; ++i) cs.push_back(fixtures::box({float(i) * 90, 500, 500}, {float(i) * 90 + 20, 520, 520}));
  cs.push_back(far);
  World w = world_of(cs);
  std::vector<Trace> boxes;
  std::vector<std::optional<RayHit>> hits;
  std::string e =
      agree(w, {{{0, 0, 0}, {3000, 0, 0}}}, {{{0, 10, 0}, {1, 0, 0}, 3000}, {{2500, 10, 0}, {1, 0, 0}, 500}}, &boxes, &hits);
  if (!e.empty()) return e;
  if (boxes[0].start_solid != expect_solid) return "sweep: " + show(boxes[0]);
  if (hits[1].has_value() == expect_solid) return "a ray through the far collider answers wrongly";
  return {};
}

tesk::BakedCollider planes_without_planes() {
  tesk::BakedCollider c;
  c.shape = tesk::ColliderPlanes{};
  c.lo = {2500, -100, -100};
  c.hi = {2600, 100, 100};
  return c;
}

tesk::BakedCollider inverted_bounds() {
  auto c = fixtures::box({2500, -100, -100}, {2600, 100, 100});
  std::swap(c.lo[0], c.hi[0]);
  return c;
}

// A hull of 32,000 faces whose plane set would grow past half a million.
std::string many_faced_hull() {
  tesk::BakedHull h = fixtures::many_faced_hull();
  tesk::BakedCollider c;
  c.shape = h;
  c.lo = {-1000, -1000, -1000};
  c.hi = {1000, 1000, 1000};
  World w = world_of({c, fixtures::box({-3000, -10, -10}, {-2900, 10, 10})});
  const Collider& hull = w.collider(0);
  if (hull.enabled || !std::get<Planes>(hull.shape).planes.empty()) return "the hull was kept";
  return agree(w, {{{-2000, 0, 0}, {2000, 0, 0}}}, {{{-2000, 0, 0}, {1, 0, 0}, 4000}});
}

// A hull whose corners lie so far out that the cross products of its edges overflow.
std::string overflowing_faces() {
  auto c = fixtures::rotated_box({0, 0, 0}, {1e20f, 1e20f, 1e20f}, {0.2f, 0.3f, 0.1f, 0.927362f});
  World w = world_of({c, fixtures::box({-10, -10, -10}, {10, 10, 10})});
  for (const Plane& p : std::get<Planes>(w.collider(0).shape).planes)
    if (!finite(p.normal) || std::fabs(length(p.normal) - 1) > 1e-5f) return "a plane without a unit normal";
  return agree(w, {{{-100, 0, 0}, {100, 0, 0}}}, {{{-100, 0, 0}, {1, 0, 0}, 200}});
}

// Instances of one small cube under rotations that are not finite: never hit.
std::string unplaceable_rotations() {
  tesk::BakedCollisionModel model;
  model.mesh.vertices = {{-10, -10, -10}, {10, -10, -10}, {10, 10, -10}, {-10, 10, -10},
                         {-10, -10, 10},  {10, -10, 10},  {10, 10, 10},  {-10, 10, 10}};
  model.mesh.indices = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                        3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
  std::vector<tesk::BakedCollisionModel> models = {model};
  const float nan = std::nanf(""), inf = INFINITY;
  const std::array<float, 4> rotations[] = {{nan, 0, 0, 1}, {0, inf, 0, 1}, {0, 0, 0, -inf}};
  std::vector<tesk::BakedCollider> cs;
  for (size_t i = 0; i < std::size(rotations); ++i) {
    tesk::BakedCollider c;
    float x = float(i) * 100;
    c.shape = tesk::ColliderInstance{0, {x, 0, 0}, rotations[i], {1, 1, 1}};
    c.lo = {x - 20, -20, -20};
    c.hi = {x + 20, 20, 20};
    cs.push_back(c);
  }
  World w = world_of(cs, models);
  std::vector<Trace> boxes;
  std::vector<std::optional<RayHit>> hits;
  std::vector<Sweep> sweeps;
  std::vector<Ray> rays;
  for (size_t i = 0; i < cs.size(); ++i) {
    float x = float(i) * 100;
    sweeps.push_back({{x, -100, 0}, {x, 100, 0}, {2, 2, 2}});
    sweeps.push_back({{x, 0, 0}, {x, 1, 0}, {2, 2, 2}});
    rays.push_back({{x, -100, 0}, {0, 1, 0}, 200});
  }
  std::string e = agree(w, sweeps, rays, &boxes, &hits);
  if (!e.empty()) return e;
  for (const Trace& t : boxes)
    if (t.collider || t.start_solid) return "an instance without a finite rotation was hit: " + show(t);
  for (const auto& h : hits)
    if (h) return "a ray hit an instance without a finite rotation";
  return {};
}

}  // namespace

TEST(HostileWorlds, BuildAndAnswerWithinBounds) {
  struct Row {
    const char* name;
    unsigned seconds;
    size_t bytes;
    std::function<std::string()> body;
  };
  const Row rows[] = {
      {"fine grid over a box wider than the float range", 20, 512 * MiB, [] { return far_apart(10); }},
      {"coarse grid over a box wider than the float range", 20, 512 * MiB, [] { return far_apart(5000); }},
      {"mesh grid whose entries reach 2^32", 30, 1024 * MiB, [] { return spanning_mesh(size_t(1) << 20); }},
      {"mesh grid just below 2^32 entries", 30, 1024 * MiB, [] { return spanning_mesh((size_t(1) << 20) - 1); }},
      {"collision model whose grid entries reach 2^32", 30, 1024 * MiB, [] { return spanning_model(); }},
      {"planes collider without planes behind a nearer box", 20, 512 * MiB,
       [] { return behind_a_nearer_box(planes_without_planes(), true); }},
      {"inverted bounds behind a nearer box", 20, 512 * MiB,
       [] { return behind_a_nearer_box(inverted_bounds(), false); }},
      {"hull of 32,000 faces", 30, 512 * MiB, many_faced_hull},
      {"hull whose face normals overflow", 20, 512 * MiB, overflowing_faces},
      {"instances whose rotation is not finite", 20, 512 * MiB, unplaceable_rotations},
  };
  for (const Row& r : rows) TESK_EXPECT_BOUNDED(r.name, r.seconds, r.bytes, r.body);
}
