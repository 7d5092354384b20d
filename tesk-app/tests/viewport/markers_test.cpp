#include "viewport/markers/markers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "imgui_harness.h"
#include "view_level.h"
#include "viewport/markers/names.h"
#include "worlds.h"

namespace {

using namespace tesk_app::view::markers;
using tesk_app::view::data::ItemKind;
using tesk_render::overlay::LineVertex;

using List = std::vector<LineVertex>;

// Positions within 1e-3, colours exact.
void expect_same(const List& got, const List& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[i].pos[size_t(a)], want[i].pos[size_t(a)], 1e-3) << what << " " << i;
    EXPECT_EQ(got[i].color, want[i].color) << what << " " << i;
  }
}

void expect_same(const Overlay& got, const Overlay& want, const char* what) {
  expect_same(got.lines, want.lines, what);
  expect_same(got.lines_through, want.lines_through, what);
  expect_same(got.tris, want.tris, what);
  expect_same(got.tris_through, want.tris_through, what);
}

DebugView showing(uint32_t bits, bool xray = false) {
  DebugView v;
  v.show = bits;
  v.xray = xray;
  return v;
}

const Vec3 EYE{0, 0, 0};

TEST(TeamColour, Table) {
  const C4 kind{0.4f, 1.0f, 0.5f, 0.9f};
  const std::pair<std::optional<std::string>, C4> cases[] = {
      {std::nullopt, kind},        {"Counter-Terrorists", TEAM_RED}, {"CT", TEAM_BLUE}, {"2", TEAM_BLUE},
      {"1", TEAM_RED},             {"T", TEAM_RED},                  {"green", kind},    {"Blue", TEAM_BLUE},
      {"Red Team", TEAM_RED},      {"ct2", kind},                    {"", kind},
      // Either side of the 32 letters lowered on the stack, and the words at either end.
      {"abcdefghijklmnopqrstuvwxyzabcRED", TEAM_RED},   {"abcdefghijklmnopqrstuvwxyzabcdRED", TEAM_RED},
      {"redabcdefghijklmnopqrstuvwxyzabcdef", TEAM_RED}, {"the team of players in BLUE shirts", TEAM_BLUE},
      {"an unnamed team of thirty-three", kind},         {"re", kind},
      {"rEd", TEAM_RED},           {"xblu", kind},                   {"cOuNtEr", TEAM_BLUE}, {"terro", kind},
  };
  for (const auto& [team, want] : cases) EXPECT_EQ(team_color(team, kind), want) << team.value_or("(none)");
}

TEST(MarkerPass, SpawnBoxAndArrow) {
  tesk::BakedLevel l;
  tesk::Spawn s;
  s.pos = {100, 0, 200};
  s.yaw = 90;
  s.team = "blue";
  l.spawns = {s};
  const auto d = view_fixture::debug_of(l);
  Overlay got;
  marker_pass(got, d, nullptr, showing(0x1), EYE);
  Overlay want;
  want.aabb(false, {84, 0, 184}, {116, 72, 216}, TEAM_BLUE);
  want.arrow(false, {100, 56, 200}, {60, 56, 200}, TEAM_BLUE);
  expect_same(got, want, "spawn");
  // With X-ray the same shapes go to the see-through list.
  Overlay through;
  marker_pass(through, d, nullptr, showing(0x1, true), EYE);
  EXPECT_TRUE(through.lines.empty());
  EXPECT_EQ(through.lines_through.size(), want.lines.size());
}

TEST(MarkerPass, CameraFrustum) {
  tesk::BakedLevel l;
  tesk::BakedCamera cam;
  cam.pos = {10, 20, 30};
  cam.yaw = 0;
  cam.pitch = 0;
  cam.fov_x = 90;
  l.cameras = {cam};
  const auto d = view_fixture::debug_of(l);
  Overlay got;
  marker_pass(got, d, nullptr, showing(0x10000), EYE);
  EXPECT_TRUE(got.lines.empty());  // always see-through
  // f = (0, 0, -1), r = (1, 0, 0), u = (0, 1, 0); far corners p + 64 f ± 64 r ± 36 u.
  const C4 c{1.0f, 1.0f, 1.0f, 0.8f};
  const Vec3 p{10, 20, 30};
  const Vec3 k[4] = {{74, 56, -34}, {-54, 56, -34}, {-54, -16, -34}, {74, -16, -34}};
  List want;
  for (const auto& q : k) want.insert(want.end(), {LineVertex{{p.x, p.y, p.z}, c}, LineVertex{{q.x, q.y, q.z}, c}});
  for (int i = 0; i < 4; ++i) {
    const Vec3 a = k[i], b = k[(i + 1) % 4];
    want.insert(want.end(), {LineVertex{{a.x, a.y, a.z}, c}, LineVertex{{b.x, b.y, b.z}, c}});
  }
  expect_same(got.lines_through, want, "frustum");
}

TEST(MarkerPass, SlidingDoorOpenPose) {
  tesk::BakedLevel l;
  tesk::BakedDoor door;
  door.kind = tesk::DoorSlide{{0, 1, 0}, 64};
  door.lo = {0, 0, 0};
  door.hi = {10, 100, 50};
  l.doors = {door};
  const auto d = view_fixture::debug_of(l);
  Overlay got;
  marker_pass(got, d, nullptr, showing(0x8), EYE);
  Overlay want;
  want.aabb(false, {0, 0, 0}, {10, 100, 50}, {0.3f, 1.0f, 0.45f, 0.9f});
  // The open pose as the door itself states it, applied to the 12 edges.
  const auto m = door.transform(1, false);
  const auto e = tesk_render::overlay::box_edges({0, 0, 0}, {10, 100, 50});
  for (const auto& q : e) {
    const Vec3 t = tesk::transform_point(m, tesk::to_vec(q));
    want.lines.push_back(LineVertex{{t.x, t.y, t.z}, {0.3f, 1.0f, 0.45f, 0.3f}});
  }
  expect_same(got, want, "door");
  // The slide moves by direction × distance: the open box's low corner at y = 64.
  EXPECT_NEAR(got.lines[24].pos[1], 64, 1e-3);
}

TEST(MarkerPass, DistanceLimits) {
  struct Case {
    float gap;  // from the eye to the box's near side
    bool drawn;
  };
  const Case cases[] = {{5999.9f, true}, {6000, false}};
  for (const auto& c : cases) {
    tesk::BakedLevel l;
    tesk::BakedBreakable b;
    b.lo = {c.gap, -5, -5};
    b.hi = {c.gap + 10, 5, 5};
    l.breakables = {b};
    const auto d = view_fixture::debug_of(l);
    Overlay o;
    marker_pass(o, d, nullptr, showing(0x10), EYE);
    EXPECT_EQ(!o.lines.empty(), c.drawn) << c.gap;
  }
  // Entity origins within 3000, off the axes too: 1800² + 2400² is 3000² exactly.
  const std::pair<Vec3, bool> origins[] = {{{2999.9f, 0, 0}, true},     {{3000, 0, 0}, false},
                                           {{1800, 0, 2400}, false},    {{1800, 0, 2399.99f}, true},
                                           {{0, -2999.999f, 0}, true},  {{0, 3000.001f, 0}, false}};
  for (const auto& [at, drawn] : origins) {
    auto d = view_fixture::debug_of(tesk::BakedLevel{});
    d.origins = {std::nullopt, at};
    Overlay o;
    marker_pass(o, d, nullptr, showing(0x400), EYE);
    EXPECT_EQ(o.lines.size(), drawn ? 6u : 0u) << at.x << " " << at.y << " " << at.z;
  }
}

TEST(MarkerPass, LightsRingsAndSpots) {
  tesk::BakedLevel l;
  tesk::PunctualLight point;
  point.pos = {100, 0, 0};
  point.color = {2, 1, 0};
  point.radius = 0;
  tesk::PunctualLight spot = point;
  spot.shape.value = tesk::LightShape::Spot{{0, -2, 0}, 0.9f, 0.5f};
  l.punctual_lights = {point, spot};
  const auto d = view_fixture::debug_of(l);
  Overlay got;
  marker_pass(got, d, nullptr, showing(0x800), EYE);
  Overlay want;
  const C4 cross{1, 0.5f, 0, 0.9f};
  want.cross(false, {100, 0, 0}, cross, 10);  // radius 0: no ring
  want.cross(false, {100, 0, 0}, cross, 10);
  want.arrow(false, {100, 0, 0}, {100, -128, 0}, cross);  // radius 0: 128 long
  const float ring = std::sqrt(1 - 0.25f) * 128 / 0.5f;
  want.circle(false, {100, -128, 0}, {0, -1, 0}, {1, 0.5f, 0, 0.4f}, ring);
  expect_same(got, want, "lights");
}

TEST(MarkerPass, BoundsAndKillGrid) {
  struct Case {
    float kill;
    size_t grid_vertices;
  };
  const Case cases[] = {{-50, 68}, {std::numeric_limits<float>::infinity(), 0}, {NAN, 0}, {-200000, 0}};
  for (const auto& c : cases) {
    tesk::BakedLevel l;
    l.colliders = {tesk_trace::fixtures::box({-100, -10, -100}, {100, 10, 100})};
    auto d = view_fixture::debug_of(l);
    d.retained.bounds = {{-100, -10, -100}, {100, 10, 100}};
    d.retained.kill_y = c.kill;
    Overlay o;
    marker_pass(o, d, nullptr, showing(0x40000), EYE);
    EXPECT_EQ(o.lines_through.size(), 24u) << c.kill;  // the bounds box
    EXPECT_EQ(o.lines.size(), c.grid_vertices) << c.kill;
  }
}

// Cells under 1 unit and huge counts: any candidate box passes 2^21 cells.
tesk_app::view::data::GridColours past_the_walk_cap() {
  tesk_app::view::data::GridColours g;
  g.cell = {0.001f, 0.001f, 0.001f};
  g.dims = {1u << 20, 1u << 20, 1u << 20};
  g.cells = ~uint64_t(0);
  g.origin = {-1000, -1000, -1000};
  return g;
}

TEST(MarkerPass, LightGridCellsAndTheWalkCap) {
  tesk::BakedLevel l;
  auto d = view_fixture::debug_of(l);
  tesk_app::view::data::GridColours g;
  g.origin = {-1000, 0, 0};
  g.cell = {1000, 1, 1};
  g.dims = {3, 1, 1};
  g.cells = 3;
  g.colours = {{0, 0, 0}, {10, 20, 40}, {50, 50, 50}};  // x = -1000 (black), 0, 1000
  d.grid = g;
  Overlay o;
  marker_pass(o, d, nullptr, showing(0x2000), EYE);
  Overlay want;
  want.cross(false, {0, 0, 0}, {0.25f, 0.5f, 1.0f, 0.85f}, 3);
  want.cross(false, {1000, 0, 0}, {1, 1, 1, 0.85f}, 3);
  expect_same(o, want, "grid");

  // Cells under 1 unit and huge counts: the candidate box passes 2^21 cells, so the group
  // is left out of the frame before any walk.
  g = past_the_walk_cap();
  d.grid = g;
  Overlay capped;
  marker_pass(capped, d, nullptr, showing(0x2000), EYE);
  EXPECT_EQ(capped.size(), 0u);
}

// The light-grid walk over the whole candidate box, testing every cell's distance with
// a root: the pass skips rows and cells by their squared distance and must keep exactly
// these cells, in this order.
Overlay light_grid_by_every_cell(const tesk_app::view::data::GridColours& g, Vec3 eye) {
  Overlay o;
  const float cell[3] = {std::max(g.cell.x, 1.0f), std::max(g.cell.y, 1.0f), std::max(g.cell.z, 1.0f)};
  const float e[3] = {eye.x, eye.y, eye.z};
  const float org[3] = {g.origin.x, g.origin.y, g.origin.z};
  int64_t lo[3], hi[3];
  uint64_t total = 1;
  for (int a = 0; a < 3; ++a) {
    const double l = std::floor((double(e[a]) - 1200 - org[a]) / cell[a]);
    const double h = std::ceil((double(e[a]) + 1200 - org[a]) / cell[a]);
    lo[a] = std::isnan(l) ? 0 : int64_t(std::clamp(l, 0.0, double(g.dims[size_t(a)])));
    hi[a] = std::isnan(h) ? 0 : int64_t(std::clamp(h, 0.0, double(g.dims[size_t(a)])));
    if (hi[a] <= lo[a]) return o;
    total *= uint64_t(hi[a] - lo[a]);
    if (total > GRID_WALK_CELLS) return o;
  }
  for (int64_t z = lo[2]; z < hi[2]; ++z)
    for (int64_t y = lo[1]; y < hi[1]; ++y)
      for (int64_t x = lo[0]; x < hi[0]; ++x) {
        const Vec3 p{org[0] + float(x) * cell[0], org[1] + float(y) * cell[1], org[2] + float(z) * cell[2]};
        if (!(tesk::length(p - eye) <= 1200)) continue;
        const auto c = g.at(uint64_t(x) + uint64_t(g.dims[0]) * (uint64_t(y) + uint64_t(g.dims[1]) * uint64_t(z)));
        const uint8_t m = std::max({c[0], c[1], c[2]});
        if (m == 0) continue;
        o.cross(false, {p.x, p.y, p.z}, {float(c[0]) / m, float(c[1]) / m, float(c[2]) / m, 0.85f}, 3);
      }
  return o;
}

bool same_bytes(const List& a, const List& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(LineVertex)) == 0);
}

// The pass with kept crosses gives ranges of them whose vertices are the crosses the
// pass without them writes, in order, for both see-through choices; the ranges ascend,
// and none starts where the last ended (those are joined).
void expect_ranges_of_the_written_crosses(const tesk_app::view::data::DebugData& d, const GridCrosses& kept, Vec3 eye) {
  for (const bool through : {false, true}) {
    Overlay old;
    grid_crosses(old, d, through, eye);
    Overlay o;
    GridRanges got;
    marker_pass(o, d, nullptr, showing(0x2000, through), eye, &kept, &got);
    EXPECT_EQ(o.size(), 0u);
    EXPECT_EQ(got.through, through);
    List drawn;
    uint32_t last = 0;
    for (size_t i = 0; i < got.ranges.size(); ++i) {
      const auto [a, b] = got.ranges[i];
      ASSERT_LT(a, b);
      ASSERT_LE(b, kept.vertices.size());
      if (i > 0) {
        EXPECT_GT(a, last) << "ascending and joined";
      }
      last = b;
      drawn.insert(drawn.end(), kept.vertices.begin() + a, kept.vertices.begin() + b);
    }
    EXPECT_TRUE(same_bytes(drawn, through ? old.lines_through : old.lines))
        << drawn.size() << " vs " << old.size() << " at " << eye.x << " " << eye.y << " " << eye.z;
    EXPECT_TRUE((through ? old.lines : old.lines_through).empty());
  }
}

TEST(MarkerPass, LightGridKeepsTheCellsOfTheWholeBoxWalk) {
  tesk::BakedLevel l;
  auto d = view_fixture::debug_of(l);
  struct Case {
    Vec3 origin, cell;
    std::array<uint32_t, 3> dims;
    Vec3 eye;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{-2048, -512, -2048}, {64, 64, 128}, {64, 16, 32}, {10, 20, 30}},  // a game's usual grid
      {{0, 0, 0}, {100, 100, 100}, {30, 30, 30}, {0, 0, 0}},     // cells exactly 1200 away on the axes
      {{0, 0, 0}, {40, 40, 40}, {64, 64, 4}, {0, 0, 0}},         // (720, 960, 0) exactly 1200 away
      {{-3.3f, 7.1f, -1.9f}, {7.3f, 5.1f, 9.7f}, {400, 400, 300}, {500.5f, 300.25f, 800.125f}},
      {{0, 0, 0}, {0.25f, 0.5f, 0.75f}, {3000, 20, 20}, {1500, 10, 10}},  // cells under 1 unit
      {{1e9f, -1e9f, 3e8f}, {1, 1, 1}, {100, 50, 40}, {1e9f, -1e9f, 3e8f}},  // positions far apart in ulps
      {{-1e6f, 0, 0}, {3, 3, 3}, {1000000, 2, 2}, {-1e6f + 5e5f, 1, 1}},
      // Small enough for the cross colours made once: their runs of cells.
      {{0, 0, 0}, {0.25f, 0.5f, 0.75f}, {3000, 8, 8}, {500, 2, 3}},
      {{-1e6f, 0, 0}, {3, 3, 3}, {200000, 2, 2}, {-1e6f + 3e5f, 1, 1}},
      {{-10, -10, -10}, {64, 64, 64}, {1, 40, 40}, {-10, 300, 300}},  // rows of one cell
      {{0, 0, 0}, {64, 64, 64}, {40, 40, 40}, {nan, 0, 0}},
      {{0, 0, 0}, {64, 64, 64}, {40, 40, 40}, {std::numeric_limits<float>::infinity(), 0, 0}},
  };
  std::mt19937 gen(3);
  for (const auto& c : cases) {
    tesk_app::view::data::GridColours g;
    g.origin = c.origin;
    g.cell = c.cell;
    g.dims = c.dims;
    g.cells = uint64_t(c.dims[0]) * c.dims[1] * c.dims[2];
    // Some cells black, the last tenth past the colours (black below `cells`).
    g.colours.resize(std::min<uint64_t>(g.cells - g.cells / 10, uint64_t(1) << 22));
    for (auto& k : g.colours) k = {uint8_t(gen() % 4 == 0 ? 0 : gen()), uint8_t(gen()), uint8_t(gen())};
    d.grid = g;
    // Without and with the cross colours of the load (only made for grids small enough).
    const auto marks = tesk_app::view::data::grid_marks_of(g);
    EXPECT_EQ(marks.empty(), g.cells > tesk_app::view::data::GRID_MARK_CELLS);
    d.grid_marks = marks;
    // Any number of crosses kept: the cells are what this checks (the bound is below).
    const auto kept = grid_crosses_of(d, ~uint64_t(0));
    EXPECT_EQ(kept.has_value(), !marks.empty());
    for (const Vec3 eye : {c.eye, c.eye + Vec3{1199.5f, 0, 0}, c.eye + Vec3{-31.9f, 600, 17}}) {
      const Overlay want = light_grid_by_every_cell(g, eye);
      for (const bool marked : {false, true}) {
        if (marked && marks.empty()) continue;
        d.grid_marks = marked ? marks : std::vector<tesk_app::view::data::Rgba>{};
        Overlay o;
        marker_pass(o, d, nullptr, showing(0x2000), eye);
        EXPECT_TRUE(same_bytes(o.lines, want.lines)) << o.lines.size() << " vs " << want.lines.size() << " at "
                                                    << eye.x << " " << eye.y << " " << eye.z << (marked ? " marked" : "");
        EXPECT_TRUE(o.lines_through.empty());
      }
      if (kept) expect_ranges_of_the_written_crosses(d, *kept, eye);
    }
  }
}

// A run whose first or last cell lies exactly 1200 from the eye, where the chord's guess
// lands one cell off (in floats 1/7 rounds up and 1/61 down): the cell beside the
// guessed end, and the root's test, decide.
TEST(MarkerPass, LightGridRangesAtCellsExactlyOnTheReach) {
  tesk::BakedLevel l;
  auto d = view_fixture::debug_of(l);
  struct Case {
    const char* name;
    Vec3 cell;
    std::array<uint32_t, 3> dims;
    Vec3 eye;
  } cases[] = {
      {"first cell 400, at x 2800 on the eye's row: the guess says 401", {7, 7, 7}, {760, 4, 4}, {4000, 7, 7}},
      {"last cell 30, at x 1830, 960 across (720 along): the guess says 29", {61, 7, 960}, {80, 4, 2}, {1110, 7, 0}},
      // Three rows a plane, too few for the lanes: the guess in doubles, where 1/49 rounds down.
      {"rows one by one: last cell 23, at x 1127: the guess says 22", {49, 7, 960}, {40, 3, 2}, {407, 7, 0}},
  };
  for (const auto& c : cases) {
    tesk_app::view::data::GridColours g;
    g.origin = {0, 0, 0};
    g.cell = c.cell;
    g.dims = c.dims;
    g.cells = uint64_t(c.dims[0]) * c.dims[1] * c.dims[2];
    g.colours.assign(g.cells, {30, 60, 90});
    d.grid = g;
    d.grid_marks = tesk_app::view::data::grid_marks_of(g);
    const auto kept = grid_crosses_of(d);
    ASSERT_TRUE(kept) << c.name;
    SCOPED_TRACE(c.name);
    const Overlay want = light_grid_by_every_cell(g, c.eye);
    Overlay old;
    grid_crosses(old, d, false, c.eye);
    EXPECT_TRUE(same_bytes(old.lines, want.lines));
    expect_ranges_of_the_written_crosses(d, *kept, c.eye);
  }
}

TEST(MarkerPass, LightGridKeptCrossesOnlyForTheirGrid) {
  tesk::BakedLevel l;
  auto d = view_fixture::debug_of(l);
  tesk_app::view::data::GridColours g;
  g.origin = {-64, -64, -64};
  g.cell = {64, 64, 64};
  g.dims = {4, 3, 2};
  g.cells = 24;
  g.colours.assign(24, {200, 100, 50});
  g.colours[5] = {0, 0, 0};
  d.grid = g;
  EXPECT_FALSE(grid_crosses_of(d)) << "no cross colours";
  d.grid_marks = tesk_app::view::data::grid_marks_of(g);
  const auto kept = grid_crosses_of(d);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->vertices.size(), 23u * 6);
  ASSERT_EQ(kept->starts.size(), 25u);
  EXPECT_EQ(kept->starts[5], 30u);
  EXPECT_EQ(kept->starts[6], 30u) << "the black cell has none";
  EXPECT_EQ(kept->starts[24], 23u * 6);
  // The whole grid within reach: one range of it all.
  GridRanges got;
  got.ranges = {{7, 9}};  // a last frame's, cleared
  Overlay o;
  marker_pass(o, d, nullptr, showing(0x2000, true), EYE, &*kept, &got);
  EXPECT_EQ(o.size(), 0u);
  EXPECT_TRUE(got.through);
  EXPECT_EQ(got.ranges, (std::vector<tesk_render::overlay::Range>{{0, 23 * 6}}));
  marker_pass(o, d, nullptr, showing(0x1), EYE, &*kept, &got);
  EXPECT_TRUE(got.ranges.empty()) << "the group off";
  expect_ranges_of_the_written_crosses(d, *kept, EYE);

  // Cells the dims do not hold exactly, and crosses made for another grid, are written.
  auto wrong = d;
  wrong.grid->dims = {4, 3, 3};
  EXPECT_FALSE(grid_crosses_of(wrong));
  wrong.grid->dims = {0, 3, 2};
  EXPECT_FALSE(grid_crosses_of(wrong));
  GridCrosses other = *kept;
  other.starts.pop_back();
  Overlay written;
  marker_pass(written, d, nullptr, showing(0x2000), EYE, &other, &got);
  EXPECT_TRUE(got.ranges.empty());
  EXPECT_EQ(written.lines.size(), 23u * 6);

  // Lit cells just within and just past the kept vertices' bound.
  for (const uint32_t lit : {349525u, 349526u}) {
    auto big = d;
    big.grid->dims = {lit, 1, 1};
    big.grid->cells = lit;
    big.grid->colours.assign(lit, {200, 100, 50});
    big.grid_marks = tesk_app::view::data::grid_marks_of(*big.grid);
    EXPECT_EQ(grid_crosses_of(big).has_value(), uint64_t(lit) * 6 <= KEPT_CROSS_VERTICES) << lit;
  }

  // Past the walk cap nothing is drawn, kept crosses or not (such a grid has none).
  g = past_the_walk_cap();
  d.grid = g;
  d.grid_marks = tesk_app::view::data::grid_marks_of(g);
  EXPECT_FALSE(grid_crosses_of(d));
  Overlay capped;
  marker_pass(capped, d, nullptr, showing(0x2000), EYE, &*kept, &got);
  EXPECT_EQ(capped.size(), 0u);
  EXPECT_TRUE(got.ranges.empty());
}

TEST(MarkerPass, XrayOffKeepsSitesAndCamerasSeeThrough) {
  tesk::BakedLevel l;
  tesk::Spawn s;
  l.spawns = {s};
  tesk::BakedSite site;
  site.lo = {0, 0, 0};
  site.hi = {10, 10, 10};
  l.sites = {site};
  tesk::BakedCamera cam;
  cam.fov_x = 90;
  l.cameras = {cam};
  const auto d = view_fixture::debug_of(l);
  Overlay o;
  marker_pass(o, d, nullptr, showing(0x1 | 0x200 | 0x10000), EYE);
  Overlay arrow;
  arrow.arrow(false, {0, 56, 0}, {0, 56, -40}, {1, 1, 1, 1});
  EXPECT_EQ(o.lines.size(), 24u + arrow.lines.size());  // the spawn's box and arrow
  EXPECT_EQ(o.lines_through.size(), 24u + 16u);      // the site's box and the pyramid
  Overlay none;
  marker_pass(none, d, nullptr, showing(0), EYE);
  EXPECT_EQ(none.size(), 0u);
}

TEST(Outline, LimitsAndKinds) {
  tesk::BakedLevel l;
  tesk::BakedCollisionModel model;
  for (uint32_t t = 0; t < 70000; ++t) {
    const uint32_t b = uint32_t(model.mesh.vertices.size());
    model.mesh.vertices.push_back({float(t % 50), 0, 0});
    model.mesh.vertices.push_back({float(t % 50), 1, 0});
    model.mesh.vertices.push_back({float(t % 50), 0, 1});
    model.mesh.indices.insert(model.mesh.indices.end(), {b, b + 1, b + 2});
  }
  model.hi = {50, 1, 1};
  l.collision_models = {model};
  tesk::ColliderInstance inst;
  tesk::BakedCollider c;
  c.shape = inst;
  c.hi = {50, 1, 1};
  l.colliders = {c, tesk_trace::fixtures::box({0, 0, 0}, {1, 1, 1})};
  // 30 batches of 2,000 triangles of material 0 over one shared triangle list.
  for (int i = 0; i < 3; ++i) l.vertices.push_back(tesk::Vertex{});
  l.vertices[1].pos = {1, 0, 0};
  l.vertices[2].pos = {0, 1, 0};
  for (int b = 0; b < 30; ++b) {
    tesk::Batch batch;
    batch.first_index = uint32_t(l.indices.size());
    batch.index_count = 6000;
    for (int t = 0; t < 2000; ++t) l.indices.insert(l.indices.end(), {0, 1, 2});
    l.batches.push_back(batch);
  }
  const auto d = view_fixture::debug_of(l);
  using tesk_app::view::data::Item;
  struct Case {
    Item item;
    std::optional<uint32_t> triangle;
    size_t through_lines, tris, tris_through;
  };
  const Case cases[] = {
      {Item::of(ItemKind::Collider, 0), std::nullopt, 50000 * 6, 50000 * 3, 0},
      {Item::of(ItemKind::Collider, 1), std::nullopt, 24, 36, 0},
      {Item::of(ItemKind::Collider, 9), std::nullopt, 0, 0, 0},
      {Item::of(ItemKind::Material, 0), std::nullopt, 40000 * 6, 0, 0},
      {Item::of(ItemKind::Surface, 3), 6001, 2000 * 6, 0, 3},
      {Item::of(ItemKind::Surface, 3), 60000, 2000 * 6, 0, 0},  // past the indices
      {Item::of(ItemKind::Surface, 99), std::nullopt, 0, 0, 0},
      {Item::of(ItemKind::Problem, 0), std::nullopt, 0, 0, 0},  // no findings
  };
  for (const auto& cs : cases) {
    Overlay o;
    outline(o, d, nullptr, cs.item, cs.triangle, SELECTION);
    EXPECT_EQ(o.lines_through.size(), cs.through_lines) << cs.item.tag();
    EXPECT_EQ(o.tris.size(), cs.tris) << cs.item.tag();
    EXPECT_EQ(o.tris_through.size(), cs.tris_through) << cs.item.tag();
    EXPECT_TRUE(o.lines.empty()) << cs.item.tag();
  }
  Overlay faces;
  outline(faces, d, nullptr, Item::of(ItemKind::Collider, 1), std::nullopt, SELECTION);
  EXPECT_FLOAT_EQ(faces.tris[0].color[3], 0.18f);
}

TEST(Outline, SelectionThenHoverUnlessSelected) {
  tesk::BakedLevel l;
  l.colliders = {tesk_trace::fixtures::box({0, 0, 0}, {1, 1, 1}), tesk_trace::fixtures::box({5, 0, 0}, {6, 1, 1})};
  const auto d = view_fixture::debug_of(l);
  using tesk_app::view::data::Item;
  const std::vector<Item> sel{Item::of(ItemKind::Collider, 0)};
  tesk_app::view::pick::Hit on_selected{std::nullopt, Item::of(ItemKind::Collider, 0), 1, {}};
  tesk_app::view::pick::Hit on_other{std::nullopt, Item::of(ItemKind::Collider, 1), 1, {}};
  Overlay alone, same, other;
  outlines(alone, d, nullptr, sel, std::nullopt, std::nullopt);
  outlines(same, d, nullptr, sel, std::nullopt, on_selected);
  outlines(other, d, nullptr, sel, std::nullopt, on_other);
  EXPECT_EQ(same.size(), alone.size());
  EXPECT_EQ(other.size(), 2 * alone.size());
  EXPECT_EQ(alone.lines_through[0].color, SELECTION);
  EXPECT_EQ(other.lines_through.back().color, HOVER);
}

TEST(MarkerPass, SoundGraphEdgesOnceToHigherProbes) {
  tesk::BakedLevel l;
  auto d = view_fixture::debug_of(l);
  auto& ac = d.acoustics;
  // Probe 0 owns edges 0-2 (to 1, to 0 itself, to 7 past the probes); probe 1 owns
  // edge 3 (back to 0); probes 2 and 3 name ranges that run backwards over the list.
  ac.probes = {{{0, 0, 0}, 0}, {{10, 0, 0}, 3}, {{20, 0, 0}, 0}, {{30, 0, 0}, 4}};
  tesk::BakedAcousticEdge to1;
  to1.to = 1;
  to1.door = 2;
  tesk::BakedAcousticEdge self;
  self.to = 0;
  tesk::BakedAcousticEdge past;
  past.to = 7;
  tesk::BakedAcousticEdge back;
  back.to = 0;
  ac.edges = {to1, self, past, back};
  Overlay o;
  marker_pass(o, d, nullptr, showing(0x4000), EYE);
  Overlay want;
  for (const auto& p : ac.probes) want.cross(false, {p.pos.x, p.pos.y, p.pos.z}, {0.8f, 0.8f, 1.0f, 0.8f}, 6);
  // One line: probe 0 to probe 1, coloured by its first flag (a door).
  const size_t crosses = want.lines.size();
  EXPECT_EQ(o.lines.size(), crosses + 2);
  bool found = false;
  for (size_t i = 0; i + 1 < o.lines.size(); ++i)
    if (o.lines[i].pos == tesk_render::overlay::P3{0, 0, 0} && o.lines[i + 1].pos == tesk_render::overlay::P3{10, 0, 0})
      found = o.lines[i].color == C4{0.3f, 1.0f, 0.45f, 0.7f};
  EXPECT_TRUE(found);
}

TEST(Names, NearestFirstSitesFirstAndSlotsKept) {
  tesk::BakedLevel l;
  for (int i = 0; i < 5; ++i) {
    tesk::BakedSite s;
    s.name = "s" + std::to_string(i);
    s.kind = tesk::SiteKind::Bombsite;
    s.lo = {0.1f, 0.1f, 900};  // far away, yet first
    s.hi = {0.1f, 0.1f, 900};
    l.sites.push_back(s);
  }
  for (int i = 0; i < 25; ++i) {
    tesk::PunctualLight p;
    p.pos = {i == 3 ? 5.0f : 0.5f, 0.5f, 10.0f + float(i)};  // light 3 projects outside the image
    p.intensity = 300.4f;
    l.punctual_lights.push_back(p);
  }
  tesk::PunctualLight far;
  far.pos = {0, 0, 1500};  // dropped: 1500 or farther
  l.punctual_lights.push_back(far);
  tesk::Entity e{"func_door", {{"target", "x"}, {"targetname", "gate"}, {"targetname", "second"}}};
  e.keys.push_back({"origin", "0 -20 0"});
  l.entities = {e};
  const auto d = view_fixture::debug_of(l);
  DebugView v = showing(0x200 | 0x800 | 0x400);
  const auto names = names_of(d, nullptr, v, EYE);
  ASSERT_EQ(names.size(), 5u + 25u + 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(names[size_t(i)].text, "bombsite s" + std::to_string(i));
  EXPECT_EQ(names[5].text, "L0 300");
  bool entity = false;
  for (const auto& n : names) entity = entity || n.text == "E0 func_door \"gate\"";
  EXPECT_TRUE(entity);
  v.labels = false;
  EXPECT_TRUE(names_of(d, nullptr, v, EYE).empty());

  imgui_harness::Harness h;
  const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  size_t painted = 0;
  h.frame([&] { painted = paint_names(ImGui::GetWindowDrawList(), ImGui::GetFont(), names, identity, {0, 0, 100, 100}); });
  EXPECT_EQ(painted, 23u);  // the 24 nearest, less the one outside the image
  EXPECT_EQ(project(identity, {0, 0, 100, 100}, {0.5f, 0.5f, 0}), (std::array<float, 2>{75, 25}));
  std::array<float, 16> behind = identity;
  behind[15] = 0.001f;
  EXPECT_FALSE(project(behind, {0, 0, 100, 100}, {0, 0, 0}));
}

}  // namespace
