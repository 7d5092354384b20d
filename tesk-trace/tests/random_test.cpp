// Randomized worlds: every query through the grids answers exactly as testing every
// collider does; copies never see each other's switches; queries from many threads
// answer as serial ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "sim/types.h"
#include "trace/world.h"
#include "worlds.h"

using namespace tesk_trace;
using tesk_trace::fixtures::Rng;
using tesk_trace::fixtures::box;
using tesk_trace::fixtures::soup;

namespace {

const Vec3 HALF{15, 28, 15};
const float SKIN = 0.125f;


const Vec3 REGION_LO{0, 0, 0}, REGION_HI{3000, 600, 3000};


tesk::BakedCollider rotated_hull(Rng& r, Vec3 centre) {
  Vec3 h = r.in({10, 10, 10}, {150, 150, 150});
  return fixtures::rotated_box(centre, h, r.rotation());
}

// 64 x 128 quads of two triangles: 16,384 triangles; heights in whole units when
// `snapped`, so that rays along the grid lines meet edges and corners exactly.
tesk::BakedMesh terrain(Rng& r, Vec3 origin, float step, bool snapped = false) {
  tesk::BakedMesh m;
  const int nx = 65, nz = 129;
  for (int z = 0; z < nz; ++z)
    for (int x = 0; x < nx; ++x) {
      float h = snapped ? std::round(r.uni(0, 60)) : r.uni(0, 60);
      m.vertices.push_back(origin + Vec3{float(x) * step, h, float(z) * step});
    }
  for (int z = 0; z + 1 < nz; ++z)
    for (int x = 0; x + 1 < nx; ++x) {
      uint32_t a = uint32_t(z * nx + x), b = a + 1, c = a + nx, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

tesk::BakedCollider mesh_collider(tesk::BakedMesh m) {
  Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
  for (const auto& v : m.vertices) {
    lo = vmin(lo, v);
    hi = vmax(hi, v);
  }
  tesk::BakedCollider c;
  c.shape = std::move(m);
  c.lo = lo;
  c.hi = hi;
  return c;
}

struct Level {
  std::vector<tesk::BakedCollider> colliders;
  std::vector<tesk::BakedCollisionModel> models;
  bool snapped = false;
};

// Flat quads of `step` in a square of n x n at height y: 2 n^2 triangles sharing edges.
tesk::BakedMesh floor_grid(Vec3 origin, int n, float step) {
  tesk::BakedMesh m;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) m.vertices.push_back(origin + Vec3{float(x) * step, 0, float(z) * step});
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      uint32_t a = uint32_t(z * (n + 1) + x), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  return m;
}

// On a grid of 16 units when snapped, so that faces of different pieces coincide and
// sweeps meet them at exactly equal fractions.
float snap_to(float v, bool snapped, float step = 16) { return snapped ? std::round(v / step) * step : v; }
Vec3 snap_to(Vec3 v, bool snapped, float step = 16) {
  return {snap_to(v.x, snapped, step), snap_to(v.y, snapped, step), snap_to(v.z, snapped, step)};
}

Level random_level(uint32_t seed, int boxes, bool snapped = false) {
  Rng r(seed);
  Level L;
  L.snapped = snapped;
  auto& cs = L.colliders;
  auto decorate = [&](tesk::BakedCollider& c) {
    if (r.chance(0.08f)) c.flags |= tesk::COLLIDER_PLAYERTHROUGH;
    if (r.chance(0.08f)) c.flags |= tesk::COLLIDER_SHOOTTHROUGH;
    if (r.chance(0.05f)) c.flags |= tesk::COLLIDER_WATER;
    if (r.chance(0.06f)) c.gametypes = 1 + r.below(15);
    if (r.chance(0.06f)) c.variants = 1 + r.below(3);
    if (r.chance(0.04f)) c.variants_not = 1 + r.below(3);
    if (r.chance(0.03f)) c.breakable = r.below(10);
    if (r.chance(0.02f)) c.door = r.below(5);
  };
  for (int i = 0; i < boxes; ++i) {
    Vec3 lo = snap_to(r.in(REGION_LO, REGION_HI), snapped);
    Vec3 size = vmax(snap_to(r.in({5, 5, 5}, {220, 220, 220}), snapped), splat(snapped ? 16.0f : 5.0f));
    auto c = box(lo, lo + size);
    decorate(c);
    cs.push_back(std::move(c));
  }
  // Pieces added with a generator of their own, so the pieces above stay as they were.
  Rng x(seed + 1000);
  if (snapped) {
    // Copies of boxes and boxes stacked on them with faces in the same planes.
    for (int i = 0; i < boxes / 3; ++i) {
      tesk::BakedCollider c = cs[x.below(uint32_t(boxes))];
      if (i % 3 == 2) {
        Vec3 lo = c.lo, hi = c.hi, up{0, hi.y - lo.y, 0};
        tesk::BakedCollider above = box(lo + up, hi + up);
        above.flags = c.flags;
        c = std::move(above);
      }
      cs.push_back(std::move(c));
    }
  }
  // Solids the grids cannot place by their bounds: planes colliders without planes
  // (they fill their bounds) and boxes whose bounds are inverted on one axis.
  for (int i = 0; i < 4; ++i) {
    Vec3 lo = snap_to(x.in(REGION_LO, REGION_HI), snapped);
    tesk::BakedCollider c;
    c.shape = tesk::ColliderPlanes{};
    c.lo = lo;
    c.hi = lo + snap_to(x.in({10, 10, 10}, {120, 120, 120}), snapped);
    cs.push_back(std::move(c));
    Vec3 blo = snap_to(x.in(REGION_LO, REGION_HI), snapped);
    auto inv = box(blo, blo + splat(64));
    int a = int(x.below(3));
    std::swap(inv.lo[a], inv.hi[a]);
    cs.push_back(std::move(inv));
  }
  if (snapped) {
    // Pairs of copies of one floor of shared edges: rays down the grid lines meet edges
    // and corners of several triangles of each at once.
    for (int f = 0; f < 8; ++f) {
      Vec3 o = snap_to(x.in({0, 0, 0}, {2400, 300, 2400}), true);
      for (int k = 0; k < 2; ++k) {
        tesk::BakedMesh m = floor_grid(o, 16, 32);
        tesk::BakedCollider c;
        c.lo = o;
        c.hi = o + Vec3{512, 0, 512};
        c.shape = std::move(m);
    cs.push_back(std::move(c));
      }
    }
  }
  for (int i = 0; i < boxes / 10; ++i) {
    auto c = rotated_hull(r, x.in(REGION_LO, REGION_HI));
    cs.push_back(std::move(c));
  }
  cs.push_back(mesh_collider(soup(r, 127, {200, 0, 200}, {700, 300, 700}, 40)));
  cs.push_back(mesh_collider(soup(r, 128, {1500, 100, 1500}, {2000, 400, 2000}, 40)));
  cs.push_back(mesh_collider(terrain(r, {500, 0, 400}, snapped ? 32 : 31, snapped)));

  // Models placed by instances: one without a grid, one with.
  for (size_t tris : {100, 200}) {
    tesk::BakedCollisionModel m;
    m.mesh = soup(r, tris, splat(-60), splat(60), 25);
    L.models.push_back(std::move(m));
  }
  for (int i = 0; i < boxes / 15 + 6; ++i) {
    uint32_t model = r.below(2);
    Vec3 pos = r.in(REGION_LO, REGION_HI);
    Quat q = r.rotation();
    Vec3 scale = r.in({0.5f, 0.5f, 0.5f}, {2, 2, 2});
    if (i % 7 == 3) scale[int(r.below(3))] = 0;
    if (i % 7 == 5) scale[int(r.below(3))] *= -1;
    // Bounds of the placed vertices, widened for the model-space box of a rotated sweep.
    Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
    for (const auto& v : L.models[model].mesh.vertices) {
      Vec3 p = pos + rotate(q, mul(scale, v));
      lo = vmin(lo, p);
      hi = vmax(hi, p);
    }
    tesk::BakedCollider c;
    c.shape = tesk::ColliderInstance{model, pos, {q.x, q.y, q.z, q.w}, scale};
    c.lo = lo - splat(100);
    c.hi = hi + splat(100);
    decorate(c);
    cs.push_back(std::move(c));
  }
  // Walls and slabs for the coarse grid, a ground larger than both grids, and a piece
  // without finite bounds.
  for (int i = 0; i < 6; ++i) {
    Vec3 lo = r.in({-2000, 0, -2000}, {3000, 500, 3000});
    Vec3 size = i % 2 ? Vec3{r.uni(5000, 20000), 20, 30} : Vec3{30, 40, r.uni(5000, 20000)};
    cs.push_back(box(lo, lo + size));
  }
  cs.push_back(box({-100000, -40, -100000}, {100000, -20, 100000}));
  auto unbounded = box({1400, 250, 1400}, {1460, 290, 1460});
  unbounded.lo = {-INFINITY, -INFINITY, -INFINITY};
  unbounded.hi = {INFINITY, INFINITY, INFINITY};
  cs.push_back(unbounded);
  // An instance of a model that does not exist.
  tesk::BakedCollider lost;
  lost.shape = tesk::ColliderInstance{7, {100, 100, 100}, {0, 0, 0, 1}, {1, 1, 1}};
  lost.lo = {0, 0, 0};
  lost.hi = {200, 200, 200};
  cs.push_back(lost);

  // Shuffle so that every kind of piece sits at every kind of collider number.
  std::shuffle(cs.begin(), cs.end(), r.gen);
  return L;
}

// ---- the oracle: every collider in number order ----

Trace every(const World& w, Vec3 he, Vec3 cs, Vec3 ce, float eps, Vec3 margin, bool is_ray) {
  Aabb swept{vmin(cs, ce) - margin, vmax(cs, ce) + margin};
  Vec3 delta = ce - cs;
  Trace tr;
  for (uint32_t i = 0; i < w.collider_count(); ++i) {
    const Collider& c = w.collider(i);
    if (!c.enabled || c.water) continue;
    if (w.gametypes && c.gametypes && (*w.gametypes & *c.gametypes) == 0) continue;
    if (c.variants && (*c.variants & w.variants) == 0) continue;
    if (c.variants_not && (*c.variants_not & w.variants) != 0) continue;
    if (!overlaps(c.bounds, swept)) continue;
    if (is_ray ? c.shootthrough : c.playerthrough) continue;
    trace_through(c, i, he, cs, cs + delta, tr, eps);
  }
  return tr;
}

Trace every_box(const World& w, Vec3 he, Vec3 start, Vec3 end, float eps) {
  Vec3 lift{0, he.y, 0};
  Trace t = every(w, he, start + lift, end + lift, eps, he + splat(eps + 1), false);
  t.end = start + (end - start) * t.fraction;
  return t;
}

std::optional<RayHit> every_ray(const World& w, Vec3 origin, Vec3 dir, float length) {
  auto d = normalized(dir);
  if (!d) return std::nullopt;
  Vec3 end = origin + *d * length;
  Trace t = every(w, {}, origin, end, 0, splat(1), true);
  if (!t.normal) return std::nullopt;
  return RayHit{t.collider, origin + (end - origin) * t.fraction, *t.normal, length * t.fraction};
}

bool every_water(const World& w, Vec3 p) {
  for (uint32_t i = 0; i < w.collider_count(); ++i) {
    const Collider& c = w.collider(i);
    if (!c.water || !c.enabled || !present_for(c, w.gametypes, w.variants) || !contains(c.bounds, p)) continue;
    const auto* planes = std::get_if<Planes>(&c.shape);
    if (!planes) return true;
    bool inside = true;
    for (const Plane& q : planes->planes) inside = inside && dot(q.normal, p) - q.distance <= 0;
    if (inside) return true;
  }
  return false;
}

bool same(const Trace& a, const Trace& b) {
  return a.collider == b.collider && a.fraction == b.fraction && a.normal == b.normal &&
         a.start_solid == b.start_solid && a.end == b.end;
}
bool same(const std::optional<RayHit>& a, const std::optional<RayHit>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->collider == b->collider && a->point == b->point && a->normal == b->normal &&
                a->distance == b->distance);
}

std::string show(const Trace& t) {
  std::string s = "fraction " + std::to_string(t.fraction) + " solid " + std::to_string(t.start_solid);
  s += " collider " + (t.collider ? std::to_string(*t.collider) : std::string("-"));
  if (t.normal) s += " normal " + std::to_string(t.normal->x) + "," + std::to_string(t.normal->y) + "," + std::to_string(t.normal->z);
  return s;
}

// ---- queries ----

struct Query {
  enum Kind { Box, Ray, Water } kind;
  Vec3 a, b;  // start and end; for rays origin and direction
  Vec3 he;
  float eps = 0, length = 0;
};

// Queries over the level's region; some water tests are placed inside pieces.
std::vector<Query> random_queries(const Level& L, uint32_t seed, int n) {
  Rng r(seed);
  std::vector<uint32_t> water;
  for (uint32_t i = 0; i < L.colliders.size(); ++i)
    if (L.colliders[i].flags & tesk::COLLIDER_WATER) water.push_back(i);
  auto inside_some_piece = [&] {
    uint32_t pick = r.below(uint32_t(L.colliders.size()));
    // Half of them inside water pieces, which are few.
    if (!water.empty() && r.chance(0.5f)) pick = water[r.below(uint32_t(water.size()))];
    const auto& c = L.colliders[pick];
    Vec3 lo = vmax(c.lo, REGION_LO - splat(500)), hi = vmin(c.hi, REGION_HI + splat(500));
    return lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z ? r.in(lo, hi) : r.in(REGION_LO, REGION_HI);
  };
  std::vector<Query> qs;
  Vec3 lo = REGION_LO - Vec3{300, 80, 300}, hi = REGION_HI + Vec3{300, 80, 300};
  for (int i = 0; i < n; ++i) {
    Query q;
    float len = std::exp(r.uni(0, std::log(5000.0f)));
    Vec3 dir = *normalized(r.in(splat(-1), splat(1)) + Vec3{0.001f, 0, 0});
    if (r.chance(0.2f)) dir = *normalized(Vec3{r.uni(-0.1f, 0.1f), -1, r.uni(-0.1f, 0.1f)});
    switch (i % 5) {
      case 0:
      case 1: {
        q.kind = Query::Box;
        q.a = r.in(lo, hi);
        q.b = q.a + dir * len;
        q.he = r.chance(0.7f) ? HALF : r.in({1, 1, 1}, {40, 40, 40});
        q.eps = r.chance(0.8f) ? SKIN : 0;
        break;
      }
      case 2: {
        // Standing test: a box at rest, lifted by twice the skin.
        q.kind = Query::Box;
        q.a = q.b = r.in(lo, hi) + Vec3{0, 2 * SKIN, 0};
        q.he = HALF;
        q.eps = SKIN;
        break;
      }
      case 3: {
        q.kind = Query::Ray;
        q.a = r.in(lo, hi);
        q.b = dir * r.uni(0.5f, 3);
        q.length = r.chance(0.05f) ? 0 : len * 1.5f;
        break;
      }
      default: {
        q.kind = Query::Water;
        q.a = r.chance(0.5f) ? inside_some_piece() : r.in(lo, hi);
      }
    }
    if (L.snapped) {
      bool standing = q.kind == Query::Box && q.a == q.b;
      // Ends on a grid of 8 and rays along grid lines and diagonals, so that contacts
      // tie exactly: coincident faces of boxes, shared edges and corners of triangles.
      static const Vec3 dirs[] = {{0, -1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}, {1, -1, 0}, {0, -1, 1}, {1, -1, 1}};
      float step = r.chance(0.5f) ? 32 : 8;
      q.a = snap_to(q.a, true, step);
      if (q.kind == Query::Box) q.b = standing ? q.a + Vec3{0, 2 * SKIN, 0} : snap_to(q.b, true, 8);
      if (standing) q.a = q.b;
      if (q.kind == Query::Ray) q.b = dirs[r.below(uint32_t(std::size(dirs)))];
    }
    qs.push_back(q);
  }
  return qs;
}

struct Answer {
  Trace box;
  std::optional<RayHit> hit;
  bool water = false;
  bool operator==(const Answer& o) const { return same(box, o.box) && same(hit, o.hit) && water == o.water; }
};

Answer ask(const World& w, const Query& q, Route route) {
  Answer a;
  if (q.kind == Query::Box)
    a.box = trace_box_via(w, route, q.he, q.a, q.b, q.eps);
  else if (q.kind == Query::Ray)
    a.hit = ray_via(w, route, q.a, q.b, q.length);
  else
    a.water = w.water_at(q.a);
  return a;
}

Answer oracle(const World& w, const Query& q) {
  Answer a;
  if (q.kind == Query::Box)
    a.box = every_box(w, q.he, q.a, q.b, q.eps);
  else if (q.kind == Query::Ray)
    a.hit = every_ray(w, q.a, q.b, q.length);
  else
    a.water = every_water(w, q.a);
  return a;
}

bool contact(const Answer& a, const Query& q) {
  return q.kind == Query::Box ? a.box.collider.has_value() || a.box.start_solid
                              : (q.kind == Query::Ray ? a.hit.has_value() : a.water);
}

// Whether another collider than the one answered meets the query at exactly the
// answered fraction (the contact was decided by the tie rule).
bool tied(const World& w, const Query& q, const Answer& a) {
  Vec3 he, cs, ce;
  std::optional<uint32_t> hit;
  float f = 1;
  if (q.kind == Query::Box && a.box.collider && !a.box.start_solid) {
    he = q.he;
    cs = q.a + Vec3{0, q.he.y, 0};
    ce = q.b + Vec3{0, q.he.y, 0};
    hit = a.box.collider;
    f = a.box.fraction;
  } else if (q.kind == Query::Ray && a.hit && a.hit->collider && a.hit->distance > 0) {
    cs = q.a;
    ce = q.a + *normalized(q.b) * q.length;
    hit = a.hit->collider;
    f = a.hit->distance / q.length;
  } else {
    return false;
  }
  for (uint32_t i = 0; i < w.collider_count(); ++i) {
    const Collider& c = w.collider(i);
    if (i == *hit || !c.enabled || c.water || !present_for(c, w.gametypes, w.variants)) continue;
    if (q.kind == Query::Ray ? c.shootthrough : c.playerthrough) continue;
    Trace t;
    trace_through(c, i, he, cs, ce, t, q.kind == Query::Box ? q.eps : 0);
    if (t.collider && !t.start_solid && t.fraction == f) return true;
  }
  return false;
}

World build(const Level& L) { return World::from_baked_with_models(L.colliders, L.models, {}, {}); }

}  // namespace

TEST(RandomWorlds, GridsAnswerAsTestingEveryCollider) {
  struct Setting {
    uint32_t seed;
    int boxes;
    std::optional<uint32_t> gametypes;
    uint32_t variants;
    bool snapped;  // on a grid, so that contacts tie
  };
  const Setting settings[] = {{1, 600, {}, 0, false}, {2, 900, 5u, 3, false}, {3, 300, 2u, 1, false},
                              {4, 900, {}, 0, true}, {5, 600, 3u, 1, true}};
  for (const Setting& s : settings) {
    Level L = random_level(s.seed, s.boxes, s.snapped);
    World w = build(L);
    w.gametypes = s.gametypes;
    w.variants = s.variants;
    // Some pieces switched off, door and breakable pieces among them.
    Rng r(s.seed + 100);
    for (int k = 0; k < 20; ++k) w.set_enabled(r.below(uint32_t(w.collider_count())), false);
    ASSERT_TRUE(w.index().fine.has_cells());
    ASSERT_TRUE(w.index().coarse.has_cells());
    ASSERT_FALSE(w.index().always.empty());

    auto qs = random_queries(L, s.seed * 7 + 1, 1200);
    int contacts[3] = {0, 0, 0}, solid = 0, walked = 0, ties = 0;
    for (size_t i = 0; i < qs.size(); ++i) {
      const Query& q = qs[i];
      Answer want = oracle(w, q);
      Answer grid = ask(w, q, Route::Walk);
      ASSERT_TRUE(grid == want) << "seed " << s.seed << " query " << i << " kind " << q.kind << ": grid "
                                << show(grid.box) << " / every " << show(want.box);
      ASSERT_TRUE(ask(w, q, Route::Auto) == want) << "seed " << s.seed << " query " << i;
      contacts[q.kind] += contact(want, q);
      if (s.snapped) ties += tied(w, q, want);
      solid += q.kind == Query::Box && want.box.start_solid;
      if (q.kind == Query::Box) {
        Vec3 lift{0, q.he.y, 0};
        walked += w.index().worth_it_swept(q.a + lift, q.b + lift, q.he + splat(q.eps + 1), w.collider_count()).walk;
      }
    }
    // The worlds are dense enough for the comparison to mean something.
    EXPECT_GT(contacts[Query::Box], 200) << s.seed;
    EXPECT_GT(contacts[Query::Ray], 50) << s.seed;
    EXPECT_GT(contacts[Query::Water], 5) << s.seed;
    EXPECT_GT(solid, 50) << s.seed;
    EXPECT_GT(walked, 200) << s.seed;
    if (s.snapped) {
      EXPECT_GT(ties, 10) << s.seed;
    }
  }
}

TEST(RandomWorlds, CopiesNeverSeeEachOthersSwitches) {
  Level L = random_level(21, 400);
  World original = build(L);
  const size_t n = original.collider_count();
  std::vector<World> copies(4, original);
  std::vector<std::vector<uint8_t>> expect(copies.size(), std::vector<uint8_t>(n));
  for (size_t i = 0; i < n; ++i)
    for (auto& e : expect) e[i] = original.collider(uint32_t(i)).enabled;
  const auto initial = expect[0];

  Rng r(22);
  auto qs = random_queries(L, 23, 80);
  for (int step = 0; step < 60; ++step) {
    size_t k = r.below(uint32_t(copies.size()));
    uint32_t i = r.below(uint32_t(n));
    bool on = r.chance(0.3f);
    copies[k].set_enabled(i, on);
    expect[k][i] = on;
    for (size_t c = 0; c < copies.size(); ++c)
      for (size_t j = 0; j < n; ++j) ASSERT_EQ(copies[c].collider(uint32_t(j)).enabled, expect[c][j]) << step;
    for (size_t j = 0; j < n; ++j) ASSERT_EQ(original.collider(uint32_t(j)).enabled, initial[j]);
    if (step % 20 == 19) {
      for (size_t c = 0; c < copies.size(); ++c)
        for (const Query& q : qs) ASSERT_TRUE(ask(copies[c], q, Route::Walk) == oracle(copies[c], q)) << step;
    }
  }
}

TEST(RandomWorlds, ConcurrentQueriesMatchSerialOnes) {
  Level L = random_level(31, 500);
  World w = build(L);
  auto qs = random_queries(L, 32, 400);
  std::vector<Answer> serial;
  for (const Query& q : qs) serial.push_back(ask(w, q, Route::Auto));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      if (t >= 4) {
        // Copies made, changed and dropped while the original is being read.
        for (int k = 0; k < 3; ++k) {
          World mine = w;
          mine.set_enabled(uint32_t((t * 37 + k * 11) % w.collider_count()), false);
          for (size_t i = size_t(k); i < qs.size(); i += 25) (void)ask(mine, qs[i], Route::Walk);
        }
        return;
      }
      for (size_t j = 0; j < qs.size(); ++j) {
        size_t i = (j + size_t(t) * 131) % qs.size();
        if (!(ask(w, qs[i], Route::Auto) == serial[i])) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(RandomWorlds, WriteInPlaceOnlyAfterTheLastCopyIsGone) {
  Level L = random_level(41, 200);
  World w = build(L);
  auto qs = random_queries(L, 42, 30);
  uint32_t plain = 0;  // a piece of the base, not of the world's private copies
  while (plain < w.collider_count() && w.base->slots[plain] != NO_SLOT) ++plain;
  ASSERT_LT(plain, w.collider_count());
  for (int round = 0; round < 12; ++round) {
    World copy = w;
    std::thread reader([&qs, c = std::move(copy)]() mutable {
      // Every collider is read, the one switched below among them.
      for (const Query& q : qs) (void)ask(c, q, Route::Every);
      c = World{};
    });
    // Waits with no ordering of its own: the write below must find the reader's
    // drop of its reference through its own test of ownership.
    while (w.base.use_count() > 1) std::this_thread::yield();
    const WorldBase* before = w.base.get();
    w.set_enabled(plain, round % 2 == 1);
    EXPECT_EQ(w.base.get(), before) << "a sole holder copied its base";
    EXPECT_EQ(w.collider(plain).enabled, round % 2);
    reader.join();
  }
}
