// Model placement and the models stage of the IW scene build: packed texture
// coordinates, placements from inverse-scaled axes, breakables of dynamic entities, the
// faces, colours and rows `Props::place` adds and the collision it asks for, and the
// stage's order, vertex budget, clip-map checks and collision and dynamic entities over
// the in-memory map of scene_fixture.h.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cmath>
#include <limits>

#include "coll_surfaces.h"
#include "core/cpu.h"
#include "engines/iw/iwi/iwi.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/scene/collision.h"
#include "engines/iw/scene/props.h"
#include "prop_models.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "support/hull_faces.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace ir = tesk_bake::ir;
using tesk::Vec3;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;
using namespace tesk_test::iw_scene;

// Floats are compared as bit patterns because == can't do it here: a NaN is unequal to itself, and
// −0 equals 0, so neither a kept payload nor a kept sign would be tested.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

TEST(IwProps, UnpackTexcoord) {
  struct Case {
    uint32_t packed;
    uint32_t u, v;  // f32 bits
  };
  // Worked example: 0x7E017D55 splits into halves 0x7E01 and 0x7D55. Their 10-bit payloads 0x201
  // and 0x155 move up 13 bits under the f32 exponent 0x7F800000, giving 0x7FC02000 and 0x7FAAA000.
  // The second has the quiet bit clear, and it must stay clear.
  const Case cases[] = {
      {0x3C000000, bits(1.0f), bits(0.0f)},            // u is the upper half
      {0x00003C00, bits(0.0f), bits(1.0f)},
      {0xC0003555, bits(-2.0f), bits(0.33325195f)},
      {0x00010000, bits(std::ldexp(1.0f, -24)), 0},    // smallest subnormal
      {0x83FF8000, bits(-std::ldexp(1023.0f, -24)), bits(-0.0f)},  // largest subnormal, negative zero
      {0x7C00FC00, bits(INFINITY), bits(-INFINITY)},
      {0x7E017D55, 0x7FC02000, 0x7FAAA000},             // quiet and signalling NaN payloads kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    const auto [u, v] = S::unpack_texcoord(c.packed);
    EXPECT_EQ(bits(u), c.u);
    EXPECT_EQ(bits(v), c.v);
  }
  // The mesh reader's own unpacking must agree on the order of the halves, upper one first, or the
  // two paths would swap u and v.
  EXPECT_EQ(tesk_bake::bo1::mesh::unpack_texcoord(0x3C000000)[0], 1.0f);
}

TEST(IwProps, FromInverseScaledAxis) {
  // Axes turned 90 degrees about z at scale 2: the stored matrix is their inverse, the
  // transposed rows over 2.
  const std::array<float, 9> turned = {0, -0.5f, 0, 0.5f, 0, 0, 0, 0, 0.5f};
  // The inverse of the matrix has the rows (0, 2, 0), (−2, 0, 0) and (0, 0, 2). Their length 2
  // becomes the scale and the rows divided by it become the axes. The result is optional, since a
  // matrix that can't be inverted has no placement.
  auto p = S::Placement::from_inverse_scaled_axis({1, 2, 3}, turned);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(p->scale, 2.0f);
  EXPECT_EQ(p->axes[0], (Vec3{0, 1, 0}));
  EXPECT_EQ(p->axes[1], (Vec3{-1, 0, 0}));
  EXPECT_EQ(p->axes[2], (Vec3{0, 0, 1}));
  // Non-uniform: the scale is the longest row of the inverse.
  auto q = S::Placement::from_inverse_scaled_axis({}, {1, 0, 0, 0, 0.25f, 0, 0, 0, 1});
  ASSERT_TRUE(q);
  // The inverse is diag(1, 4, 1), so the longest row has length 4 and the first axis is (1, 0, 0)
  // / 4. With uneven scaling the axes are therefore not unit vectors; scale times axis still gives
  // back the true row.
  EXPECT_EQ(q->scale, 4.0f);
  EXPECT_EQ(q->axes[0], (Vec3{0.25f, 0, 0}));

  struct Bad {
    const char* what;
    std::array<float, 9> m;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The rows fail for different reasons. The small diagonal has determinant 1e-5 × 1e-4 × 1e-4 =
  // 1e-13, below the limit though it isn't zero. The 1e7 diagonal has a large determinant, but its
  // inverse rows are only 1e-7 long, so the scale itself is too small.
  const Bad bad[] = {
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"singular", {1, 0, 0, 2, 0, 0, 0, 0, 1}},
      {"det under 1e-12", {1e-5f, 0, 0, 0, 1e-4f, 0, 0, 0, 1e-4f}},
      {"not finite", {1, 0, 0, 0, 1, 0, 0, 0, nan}},
      {"infinite", {INFINITY, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"scale not above 1e-6", {1e7f, 0, 0, 0, 1e7f, 0, 0, 0, 1e7f}},
  };
  for (const Bad& b : bad) EXPECT_FALSE(S::Placement::from_inverse_scaled_axis({}, b.m)) << b.what;
}

TEST(IwProps, DynentBreakable) {
  S::Placement at;
  at.origin = {100, 200, 300};
  auto b = tesk_bake::iw::dynent_breakable("com_barrier", {-1, -2, -3}, {4, 5, 6}, at, 25);
  ASSERT_TRUE(b);
  // Breakable boxes are stored as (x, z, −y). The model box lands at x 99..104, y 198..205 and z
  // 297..306, and negating y swaps its ends: the low third coordinate is −205, from the largest y,
  // and the high one −198.
  EXPECT_EQ(b->lo, (Vec3{99, 297, -205}));
  EXPECT_EQ(b->hi, (Vec3{104, 306, -198}));
  EXPECT_EQ(b->health, 25u);
  EXPECT_EQ(b->kind, tesk::BreakableKind::Other);
  // Health and placement don't affect the kind: the wooden crate is told from the barrier above by
  // the model name alone.
  EXPECT_EQ(tesk_bake::iw::dynent_breakable("com_wood_crate", {0, 0, 0}, {1, 1, 1}, at, 1)->kind,
            tesk::BreakableKind::Wood);
  // Zero or negative health means the entity can't be broken, so there is no box for it at all.
  EXPECT_FALSE(tesk_bake::iw::dynent_breakable("x", {0, 0, 0}, {1, 1, 1}, at, 0));
  EXPECT_FALSE(tesk_bake::iw::dynent_breakable("x", {0, 0, 0}, {1, 1, 1}, at, -3));
  // Turned a quarter about z at scale 2: the box follows the placed corners.
  at.axes = {Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 1}};
  // At this placement x runs along +y, y along −x and z stays up, each doubled. The box (1, 2, 3)
  // spans x 96..100, y 200..202 and z 300..306, which is stored with y negated as the third
  // coordinate. Placing only lo and hi and not sorting them again would turn the x range round.
  at.scale = 2;
  auto t = tesk_bake::iw::dynent_breakable("x", {0, 0, 0}, {1, 2, 3}, at, 1);
  EXPECT_EQ(t->lo, (Vec3{96, 300, -202}));
  EXPECT_EQ(t->hi, (Vec3{100, 306, -200}));
}

TEST(IwProps, DamagedStatesAndDetailLevels) {
  // The test looks for a whole word after an underscore at the end of the name, in either case.
  // The names below come close: a cut-off word, a missing underscore, a longer ending, and the
  // word at the front.
  for (const char* n : {"wall_d", "WALL_DAMAGED", "car_Dest", "x_dam", "x_dmg", "x_destroyed"})
    EXPECT_TRUE(S::damaged_state(n)) << n;
  for (const char* n : {"", "wall", "wall_da", "d", "wall_dx", "damaged_wall"}) EXPECT_FALSE(S::damaged_state(n)) << n;

  Z::XModel m;
  m.surfs.resize(5);
  // Without detail levels the range is empty even though the model has five surfaces, so such a
  // model draws nothing rather than everything.
  EXPECT_EQ(S::lod_range(m, 0), (std::pair<size_t, size_t>{0, 0})) << "no level";
  // The second number of a level is its surface count and the third its first surface. The last
  // level asks for 9 surfaces from 4 on, but the model has 5 in total, so its range must end at 5.
  m.lods = {{0, 2, 0, std::nullopt}, {0, 2, 2, std::nullopt}, {0, 9, 4, std::nullopt}};
  EXPECT_EQ(S::lod_range(m, 0), (std::pair<size_t, size_t>{0, 2}));
  EXPECT_EQ(S::lod_range(m, 1), (std::pair<size_t, size_t>{2, 4}));
  EXPECT_EQ(S::lod_range(m, 7), (std::pair<size_t, size_t>{4, 5})) << "past the last level, its count clamped";
  m.lods[2].first_surf = 9;
  // A first surface past the end gives an empty range at the end, so a caller looping from first
  // to last reads no surface.
  EXPECT_EQ(S::lod_range(m, 2), (std::pair<size_t, size_t>{5, 5})) << "first clamped";
}

// `Props::place` called directly over the fixture map's materials; no grid and no floor,
// so every placement takes the 0.3 grey.
template <typename Game>
struct Placer {
  Map<Game> m;
  uint32_t lit = 0, unlit = 0, damaged = 0;
  tesk_bake::iw::matread::Materials materials{Game::IS_T5 ? tesk_bake::iw::matread::MaterialFamily::T5
                                                          : tesk_bake::iw::matread::MaterialFamily::Iw};
  // Optional because it needs the reader that the constructor builds in its body; it is filled
  // before `place` can be called.
  std::optional<tesk_bake::iw::matread::Textures> textures;
  Report report;
  ir::Provenance provenance;
  // Faces, rows and hulls pile up here over successive `place` calls, as do the counters in
  // `props`. Tests therefore look at the last face or compare with a count taken earlier.
  ir::SceneModel world;
  S::Props props;
  S::ModelLighting lighting;

  Placer() {
    // The two materials separate the colour paths: faces of the first are lit by the model
    // lighting, faces of the second keep their packed vertex colour.
    lit = asset_named(m, "brick_wall");
    unlit = asset_named(m, "held_sign");
    // The name is in capitals on purpose, so the skip in `check_place` also shows that the
    // damaged-state test on materials ignores case.
    damaged = m.material("Brick_Wall_DAMAGED", "wc_l_sm_r0c0", asset_named(m, "brick"));
    tesk_bake::iw::matread::IwiReader iwi{
        [](std::string_view name, std::span<const uint8_t> b) { return tesk_bake::iw::iwi::load(name, b); },
        [](std::span<const uint8_t> b) { return tesk_bake::iw::iwi::decode(b); }};
    textures.emplace(m.files, 1024, std::move(iwi));
    lighting.t5 = Game::IS_T5 ? 1 : 0;
    // The sun stands straight above and is white, so a surface facing up gets a sun term of
    // exactly 1 and the expected colours can be worked out by hand.
    lighting.sun_direction = {0, 0, 1};
    lighting.sun_color = {1, 1, 1};
  }
  size_t place(const Z::XModel& x, const S::Placement& at = {}, S::PropLight light = {}, uint64_t lod = 1,
               uint32_t entity = ir::NONE, bool collide = false) {
    // The fixed 7 is the placement index, which the tests expect back in the source rows of faces
    // and hulls. The return value is the number of faces added, not of models placed.
    return props.place(m.zone, x, at, 7, entity, lod, lighting, light, collide, materials, *textures, report,
                       provenance, world);
  }
};

template <typename Game>
void check_place(const char* word) {
  SCOPED_TRACE(word);
  Placer<Game> p;
  Map<Game>& m = p.m;

  // Rows, positions, normals and texture coordinates of a turned, scaled placement.
  S::Placement turned;
  // The axes turn the model about x, so model y points up and model z points along −y; the doubled
  // scale applies to positions only, not to normals.
  turned.origin = {10, 20, 30};
  turned.axes = {Vec3{1, 0, 0}, Vec3{0, 0, 1}, Vec3{0, -1, 0}};
  turned.scale = 2;
  const auto model = prop_model<Game>("com_box", {fan_surface(m, 4, std::nullopt, {10, 20, 30, 40}, 0x3C000000)},
                                      p.unlit);
  ASSERT_EQ(p.place(model, turned, {}, 1, 12), 1u);
  ASSERT_EQ(p.world.faces.size(), 1u);
  const ir::SceneFace& f = p.world.faces[0];
  ASSERT_EQ(f.vertices.size(), 4u);
  // Vertex 2 of the fan is (1, 1, 0) in the model. Scaled and turned it becomes (2, 0, 2), and the
  // origin (10, 20, 30) brings it to (12, 20, 32).
  EXPECT_EQ(f.vertices[2].position, (Vec3{12, 20, 32}));
  EXPECT_NEAR(f.vertices[0].normal.y, -1, 1e-6);
  EXPECT_EQ(f.vertices[0].uv, (std::array<float, 2>{1, 0}));
  // The four bytes are stored as blue, green, red, alpha, so 10, 20, 30, 40 come out as 30, 20,
  // 10, 40. Alpha survives only on this unlit path; lit vertices get 255.
  EXPECT_EQ(f.vertices[0].color, (std::array<uint8_t, 4>{30, 20, 10, 40})) << "unlit: the packed colour as RGBA";
  EXPECT_EQ(f.lighting, 2);
  EXPECT_TRUE(f.vertex_colors);
  EXPECT_EQ(f.normal, f.vertices[0].normal);
  const tesk::symbols::Source& row = p.provenance.sources.at(p.world.face_rows.at(0));
  EXPECT_EQ(row.kind, static_cast<uint8_t>(tesk::symbols::SourceKind::Prop));
  EXPECT_EQ(row.index, 7u);
  EXPECT_EQ(row.sub, 0u);
  EXPECT_EQ(row.entity, 12u);
  EXPECT_EQ(row.model, ir::NONE);
  EXPECT_NE(row.material, ir::NONE);
  EXPECT_EQ(p.provenance.strings.texts.at(row.name), "com_box");
  // The light sample is counted for the placement even though this material doesn't use it. With
  // no grid in the fixture it falls to the floor counter.
  EXPECT_EQ(p.props.floor_lit, 1u);
  EXPECT_EQ(p.props.grid_lit, 0u);

  // A mirrored placement reverses the winding of the same triangles.
  const auto flat = prop_model<Game>("com_tile", {fan_surface(m, 4)}, p.unlit);
  S::Placement mirrored;
  // Negating a single axis gives the axis set a negative determinant, which turns triangles inside
  // out while the vertex normals here still point up.
  mirrored.axes[0] = {-1, 0, 0};
  p.place(flat);
  p.place(flat, mirrored);
  const auto& plain = p.world.faces[1].indices;
  const auto& flipped = p.world.faces[2].indices;
  ASSERT_EQ(plain.size(), 6u);
  // The stored fan is 0 1 2, 0 2 3, with its geometric normal along the vertex normals. `place`
  // wants the opposite, so it swaps the last two corners of both triangles. The mirrored copy
  // already faces the other way and keeps its stored order.
  EXPECT_EQ(plain, (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));
  EXPECT_EQ(flipped, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));

  // Surfaces that add no face.
  struct Skip {
    const char* what;
    Z::XModel model;
  };
  Z::XModel no_levels = prop_model<Game>("no_levels", {fan_surface(m, 4)}, p.lit);
  // The surface stays and only the levels go, so the skip can come only from the missing level.
  no_levels.lods.clear();
  const Skip skips[] = {
      {"a damaged-state material in capitals", prop_model<Game>("dmg", {fan_surface(m, 4)}, p.damaged)},
      {"no material", prop_model<Game>("none", {fan_surface(m, 4)}, std::nullopt)},
      {"an index equal to the vertex count", prop_model<Game>("past", {fan_surface(m, 4, uint16_t{4})}, p.lit)},
      {"no whole triangle", prop_model<Game>("short", {fan_surface(m, 2)}, p.lit)},
      {"no vertex", prop_model<Game>("empty", {fan_surface(m, 0)}, p.lit)},
      {"no detail level", no_levels},
  };
  // Taken just before the loop, because the earlier placements have already added faces and light
  // samples.
  const size_t faces = p.world.faces.size(), lit_before = p.props.floor_lit;
  for (const Skip& s : skips) EXPECT_EQ(p.place(s.model), 0u) << s.what;
  EXPECT_EQ(p.world.faces.size(), faces);
  EXPECT_EQ(p.props.floor_lit, lit_before + std::size(skips)) << "every placement takes its light sample";

  // A level past the last uses the last; sub-indices count within the level.
  Z::XModel levels = prop_model<Game>("levels", {fan_surface(m, 3), fan_surface(m, 3), fan_surface(m, 3)}, p.unlit);
  // The last level holds surfaces 1 and 2 of the model, but its rows are numbered 0 and 1. The
  // final row therefore has sub 1, where an index into the whole model would be 2.
  levels.lods = {{0, 1, 0, std::nullopt}, {0, 2, 1, std::nullopt}};
  EXPECT_EQ(p.place(levels, {}, {}, 5), 2u);
  EXPECT_EQ(p.provenance.sources.at(p.world.face_rows.back()).sub, 1u);

  // Lit colours: light mode 1 without tint is the packed colour times the light alone;
  // mode 2 adds the sun along the normal (the floor's shadow value 1); a tint replaces
  // the light and faces the sun. Black Ops encodes sRGB.
  struct Lit {
    const char* what;
    S::PropLight light;
    std::array<uint8_t, 4> iw, t5;
  };
  // The packed colour is red 30, green 20, blue 10. Mode 1 gives 0.3 × 30 = 9; mode 2 adds a full
  // sun, 1.3 × 30 = 39; the red tint gives (1 + 1) × 30 = 60 but only 1 × 20 = 20 for green. In T5
  // the same 9 / 255 = 0.035 is encoded to 0.207, which is 53.
  const Lit lits[] = {
      {"mode 1", {0, {}, 1}, {9, 6, 3, 255}, {53, 42, 28, 255}},
      {"mode 2", {0, {}, 2}, {39, 26, 13, 255}, {109, 90, 64, 255}},
      {"tint, mode 0", {1, {1, 0, 0}, 0}, {60, 20, 10, 255}, {133, 79, 56, 255}},
      {"saturated", {1, {100, 100, 100}, 0}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"negative light", {1, {-1, -1, -1}, 1}, {0, 0, 0, 255}, {0, 0, 0, 255}},
  };
  for (const Lit& l : lits) {
    SCOPED_TRACE(l.what);
    const auto box = prop_model<Game>("lit_box", {fan_surface(m, 3)}, p.lit);
    ASSERT_EQ(p.place(box, {}, l.light), 1u);
    EXPECT_EQ(p.world.faces.back().vertices[0].color, Game::IS_T5 ? l.t5 : l.iw);
  }
  // Black Ops tree canopies drop their vertex colour: white lit by the light alone.
  const uint32_t canopy = m.material("leaves", "wc_l_sm_r0c0_treecanopy", asset_named(m, "brick"));
  ASSERT_EQ(p.place(prop_model<Game>("tree", {fan_surface(m, 3)}, canopy), {}, {0, {}, 1}), 1u);
  // White under the 0.3 grey encodes to 0.584, or 149 in T5. The other two games keep the packed
  // colour for this same material and get 0.3 × (30, 20, 10).
  const std::array<uint8_t, 4> white_lit = {149, 149, 149, 255}, packed_lit = {9, 6, 3, 255};
  EXPECT_EQ(p.world.faces.back().vertices[0].color, Game::IS_T5 ? white_lit : packed_lit);
}

TEST(IwProps, Place) {
  check_place<Z::Iw3>("cod4");
  check_place<Z::Iw4>("mw2");
  check_place<Z::T5>("bo1");
}

// The placed vertices of a model of packed vertices equal, bit for bit, the plain
// per-vertex path: Placement::point and ::direction, unpack_unit, normalisation, the
// texture coordinate's halves, and the lit colour as (light × byte) / 255 rounded to a
// byte, for each kind of light; the winding is the plain per-triangle test's. The
// vertices are pseudo-random ones (NaN texture coordinates included), a table of edge
// values, and short runs that end in a partial group, at an odd address.
uint8_t reference_channel(float x) {
  // The order of the arguments matters: with 0 first, std::max returns 0 for a NaN, so an
  // undefined light ends up black instead of spreading.
  const float v = 255.0f * std::max(0.0f, x);
  // Written as a negated test so that a NaN also stops here and never reaches the cast; converting
  // an out-of-range or NaN float to an integer is undefined.
  if (!(v < 255.0f)) return v >= 255.0f ? 255 : 0;
  // The half is added in double. In float, 0.49999997 + 0.5 rounds to 1.0 and the channel would
  // become 1 where the nearest byte is 0.
  return static_cast<uint8_t>(static_cast<double>(v) + 0.5);
}

std::vector<uint32_t> reference_winding(std::vector<uint32_t> idx, const std::vector<ir::SceneVertex>& v) {
  for (size_t t = 0; t + 3 <= idx.size(); t += 3) {
    const ir::SceneVertex &a = v[idx[t]], &b = v[idx[t + 1]], &c = v[idx[t + 2]];
    const Vec3 n = tesk::cross(b.position - a.position, c.position - a.position);
    // Two corners change places when the geometric normal points the same way as the sum of the
    // vertex normals. A triangle without area gives 0 and a NaN compares false, so both keep their
    // order; the vector code has to agree in those cases too.
    if (tesk::dot(n, a.normal + b.normal + c.normal) > 0) std::swap(idx[t + 1], idx[t + 2]);
  }
  return idx;
}

Bytes random_vertices(size_t count) {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    // A xorshift generator with a fixed seed, so a failing vertex is the same one on the next run.
    // The seed must not be zero, since zero would only ever produce zero.
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return static_cast<uint32_t>(seed >> 16);
  };
  Bytes verts(32 * count);
  for (size_t v = 0; v < count; ++v) {
    uint8_t* x = verts.data() + 32 * v;
    for (int k = 0; k < 3; ++k) {
      // Dividing by 37 gives positions up to about 2703 that mostly aren't exact in binary, so a
      // different order of arithmetic can show in the last bit.
      const float f = static_cast<float>(static_cast<int32_t>(next() % 200000) - 100000) / 37.0f;
      std::memcpy(x + 4 * k, &f, 4);
    }
    // The words at 16, 20 and 24 are colour, texture coordinate and normal, filled with arbitrary
    // bits. Position takes the first 12 bytes; the words at 12 and 28 are left alone.
    for (int k = 16; k < 28; k += 4) {
      const uint32_t w = next();
      std::memcpy(x + k, &w, 4);
    }
  }
  return verts;
}

// Every class of half (zeros, subnormals, normals, infinities, NaNs with payloads) in
// both texture coordinates; zero, extreme and uneven normals; colour bytes 0 and 255;
// positions that overflow, underflow and are −0.
Bytes edge_vertices() {
  // All 18 × 18 pairs are used, which makes 324 vertices. The 7 positions, 6 colours and 10
  // normals cycle alongside; as 7 shares no factor with 6 or 10, each position meets each colour
  // and each normal within 70 vertices.
  const uint16_t halves[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x83FF, 0x0400, 0x3C00, 0x7BFF, 0xFBFF,
                             0x7C00, 0xFC00, 0x7C01, 0x7DFF, 0x7E00, 0xFFFF, 0x0200, 0x3555};
  const uint32_t normals[] = {0x007F7F7F, 0xFF7F7F7F, 0x00000000, 0xFFFFFFFF, 0xFF000000, 0x00FFFFFF,
                              0x7F7F7F80, 0x80FF0000, 0x4000FF7F, 0xC0017FFE};
  const uint32_t colours[] = {0x00000000, 0xFFFFFFFF, 0xFF00FF00, 0x00FF00FF, 0x80402010, 0x01FE7F80};
  const float coords[][3] = {{0, 0, 0},      {-0.0f, -0.0f, -0.0f}, {3e38f, -3e38f, 1},  {1e-40f, -1e-45f, 2},
                             {-1, 2.5f, -7}, {65504, 1e-7f, 1e7f},  {0.1f, 0.2f, 0.3f}};
  Bytes verts;
  size_t i = 0;
  for (uint16_t u : halves)
    for (uint16_t v : halves) {
      Bytes x(32);
      std::memcpy(x.data(), coords[i % std::size(coords)], 12);
      // u goes into the upper half, the order `unpack_texcoord` reads.
      const uint32_t colour = colours[i % std::size(colours)], uv = uint32_t{u} << 16 | v;
      const uint32_t normal = normals[i % std::size(normals)];
      std::memcpy(x.data() + 16, &colour, 4), std::memcpy(x.data() + 20, &uv, 4), std::memcpy(x.data() + 24, &normal, 4);
      verts.insert(verts.end(), x.begin(), x.end());
      ++i;
    }
  return verts;
}

// `count` triangles over `vertices` vertices, pseudo-random, some with a repeated
// corner, as little-endian 16-bit indices.
std::vector<uint32_t> random_triangles(size_t vertices, size_t count) {
  uint64_t seed = 0xD1B54A32D192ED03ull;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return static_cast<uint32_t>(seed >> 16);
  };
  std::vector<uint32_t> idx;
  for (size_t t = 0; t < count; ++t) {
    const uint32_t a = next() % vertices, b = next() % vertices;
    // When t % 7 is 3 the third corner repeats the first, which gives a triangle without area
    // whose winding must stay as stored. The indices are returned as 32-bit values and the caller
    // splits them into bytes. `vertices` must not be zero, because of the remainder.
    idx.insert(idx.end(), {a, b, t % 7 == 3 ? a : next() % static_cast<uint32_t>(vertices)});
  }
  return idx;
}

// `b` after one byte when `odd`, so that its view one byte in lies at an odd address.
Bytes at_odd_address(const Bytes& b, bool odd) {
  Bytes shifted(b.size() + (odd ? 1 : 0));
  std::copy(b.begin(), b.end(), shifted.begin() + (odd ? 1 : 0));
  return shifted;
}

template <typename Game>
void check_against_plain_path(Placer<Game>& p, const Bytes& verts, bool odd, bool fan = true) {
  // A packed vertex is 32 bytes, so `verts` has to be a whole number of them.
  const size_t count = verts.size() / 32;
  SCOPED_TRACE(testing::Message() << count << " vertices" << (odd ? " at an odd address" : "")
                                  << (fan ? ", a fan" : ", random triangles"));
  // The fan supplies the indices and the remaining fields; only the vertex bytes are replaced, and
  // for random triangles the index bytes as well.
  Z::Surf surf = fan_surface(p.m, count);
  surf.verts = p.m.own(at_odd_address(verts, odd)).subspan(odd ? 1 : 0);
  if (!fan) {
    Bytes tris;
    // Five more triangles than vertices means that even a single vertex gets six of them, while a
    // fan of one or two vertices has none and would add no face.
    for (uint32_t i : random_triangles(count, count + 5))
      tris.push_back(static_cast<uint8_t>(i)), tris.push_back(static_cast<uint8_t>(i >> 8));
    tris.push_back(0xFF);  // a last odd byte, no whole index
    surf.tris = p.m.own(at_odd_address(tris, odd)).subspan(odd ? 1 : 0);
  }
  S::Placement at;
  at.origin = {-5, 7, 11};
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  // A pure rotation: the rows are unit length, at right angles, and the third is the cross product
  // of the first two. It is tilted about two axes so that nearly all the terms of the transform
  // contribute.
  at.axes = {Vec3{c, s, 0}, Vec3{-s * 0.6f, c * 0.6f, 0.8f}, Vec3{s * 0.8f, -c * 0.8f, 0.6f}};
  at.scale = 1.7f;
  // The direction is a unit vector, as 0.48² + 0.6² + 0.64² = 1. The blue sun colour above 1 lets
  // bright vertices run into the clamp at 255.
  p.lighting.sun_direction = {0.48f, 0.6f, 0.64f};
  p.lighting.sun_color = {0.9f, 0.7f, 1.3f};
  // The fields are tint present, tint and mode. The four cases are sun without tint, no sun, a
  // tint whose mode takes the default shadow, and a tint in the mode that reads the floor's shadow
  // value.
  const S::PropLight lights[] = {{0, {}, 2}, {0, {}, 1}, {1, {0.2f, 0.5f, 0.9f}, 0}, {1, {0.4f, 0.1f, 0.2f}, 2}};
  for (const uint32_t material : {p.lit, p.unlit})
    for (const S::PropLight& light : lights) {
      const auto model = prop_model<Game>("rock", {surf}, material);
      ASSERT_EQ(p.place(model, at, light), 1u);
      const ir::SceneFace& f = p.world.faces.back();
      ASSERT_EQ(f.vertices.size(), count);
      // Only mode 1 takes the sun away. Mode 0 has full sun, and mode 2 reads the floor's shadow
      // value, which is 1 in this fixture.
      const float shadow = light.mode == 0 ? 1.0f : light.mode == 1 ? 0.0f : 1.0f;
      // Keeps the positions and normals worked out here, so the winding check after the loop
      // doesn't rest on the output under test.
      std::vector<ir::SceneVertex> plain(count);
      for (size_t v = 0; v < count; ++v) {
        const uint8_t* x = verts.data() + 32 * v;
        float q[3];
        uint32_t packed_uv, packed_normal;
        // Copied out with memcpy because the bytes have no float or integer alignment to rely on.
        // They come from the original buffer, not from the shifted copy `place` reads.
        std::memcpy(q, x, 12), std::memcpy(&packed_uv, x + 20, 4), std::memcpy(&packed_normal, x + 24, 4);
        const ir::SceneVertex& got = f.vertices[v];
        const Vec3 position = at.point({q[0], q[1], q[2]});
        const auto n = tesk_bake::iw::world::unpack_unit(packed_normal);
        // A normal that can't be normalised becomes the zero vector; the sun term is then 0 as
        // well, unless a tint supplies the direction.
        const Vec3 normal = tesk::normalized(at.direction({n[0], n[1], n[2]})).value_or(Vec3{});
        const auto uv = S::unpack_texcoord(packed_uv);
        plain[v].position = position, plain[v].normal = normal;
        // Compared as bytes, because positions that overflow can hold infinities or NaNs, and a
        // zero of the wrong sign has to count as a difference.
        ASSERT_EQ(std::memcmp(&got.position, &position, 12), 0) << v;
        ASSERT_EQ(std::memcmp(&got.normal, &normal, 12), 0) << v;
        ASSERT_EQ(std::memcmp(got.uv.data(), uv.data(), 8), 0) << v;
        ASSERT_FALSE(got.tangent) << v;
        ASSERT_EQ(got.lightmap_uv, (std::array<float, 2>{})) << v;
        ASSERT_EQ(got.alpha_cut, 0) << v;
        const uint8_t b = x[16], g = x[17], r = x[18], a = x[19];
        std::array<uint8_t, 4> want = {r, g, b, a};
        if (material == p.lit) {
          // A tinted model is lit as if it faced the sun, so its vertex normals have no effect on
          // the colour, though they are still written to the vertex.
          const Vec3 lit_normal = light.tint_present ? p.lighting.sun_direction : normal;
          const Vec3 ambient = light.tint_present ? light.tint : Vec3{0.3f, 0.3f, 0.3f};
          if constexpr (Game::IS_T5) {
            // For T5 the expected colour comes from the scalar lighting function, so this proves
            // agreement with it; the hand-worked numbers are in `check_place`. Red is in the low
            // byte of the result.
            const uint32_t rgba = tesk_bake::iw::lighting::model_vertex_color(
                ambient, p.lighting.sun_color, lit_normal, p.lighting.sun_direction,
                uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16, true, shadow);
            want = {uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16), 255};
          } else {
            // Surfaces turned away from the sun get 0, not a negative term that would darken the
            // ambient light.
            const float d = std::max(0.0f, tesk::dot(lit_normal, p.lighting.sun_direction)) * shadow;
            const uint8_t base[3] = {r, g, b};
            for (int k = 0; k < 3; ++k)
              want[k] = reference_channel((d * p.lighting.sun_color[k] + ambient[k]) * float(base[k]) / 255.0f);
            want[3] = 255;
          }
        }
        ASSERT_EQ(got.color, want) << v;
      }
      std::vector<uint32_t> given;
      // The bound k + 1 leaves out a last odd byte, which holds no whole index.
      for (size_t k = 0; k + 1 < surf.tris.size(); k += 2)
        given.push_back(uint32_t{surf.tris[k]} | surf.tris[k + 1] << 8);
      EXPECT_EQ(f.indices, reference_winding(given, plain));
    }
}

template <typename Game>
void check_place_matches_plain_path(const char* word) {
  SCOPED_TRACE(word);
  Placer<Game> p;
  const Bytes random = random_vertices(3000);
  check_against_plain_path(p, random, false);
  check_against_plain_path(p, edge_vertices(), true);
  // Fans start at three vertices, the fewest that make a triangle. The slices begin at vertex 5,
  // and odd counts are also read from an odd address, so short tails and misalignment meet.
  for (size_t count = 3; count <= 9; ++count)
    check_against_plain_path(p, Bytes(random.begin() + 32 * 5, random.begin() + 32 * (5 + count)), count % 2 == 1);
  // Triangles in runs, whole groups and short last ones, over any vertices.
  check_against_plain_path(p, random, true, false);
  check_against_plain_path(p, random, false, false);
  check_against_plain_path(p, edge_vertices(), false, false);
  // Random triangles can start from a single vertex, where all the corners coincide and no
  // triangle may be turned.
  for (size_t count = 1; count <= 6; ++count)
    check_against_plain_path(p, Bytes(random.begin(), random.begin() + 32 * count), count % 2 == 0, false);
}

// Runs `check` over the AVX2 loops (where the processor has them) and the SSE2 ones.
template <typename F>
void with_and_without_avx2(F check) {
  // The switch is a global that other tests see too. A destructor puts it back even if `check`
  // throws, so later tests don't stay on the SSE2 loops.
  struct Restore {
    ~Restore() { S::place_without_avx2 = false; }
  } restore;
  // Without AVX2 both passes run the SSE2 loops, and the trace text says so.
  for (const bool sse2 : {false, true}) {
    SCOPED_TRACE(sse2 ? "SSE2" : tesk::cpu::has_avx2() ? "AVX2" : "SSE2 (no AVX2 here)");
    S::place_without_avx2 = sse2;
    check();
  }
}

TEST(IwProps, PlaceMatchesThePlainPerVertexPath) {
  with_and_without_avx2([] {
    check_place_matches_plain_path<Z::Iw3>("cod4");
    check_place_matches_plain_path<Z::Iw4>("mw2");
    check_place_matches_plain_path<Z::T5>("bo1");
  });
}

// A surface is placed only when its highest index is below its vertex count, wherever in
// its index list that index stands and however high it is; indices past the whole
// triangles do not count.
TEST(IwProps, PlaceChecksEveryIndex) {
  struct Case {
    size_t vertices;
    size_t at;  // which index of the fan's 3 (vertices − 2) is set, then the value
    uint32_t value;
    bool placed;
  };
  // A fan of 20 vertices has 54 indices and one of 40000 has 119994, so 53 and 119993 are the very
  // last. 0x8000 is valid for 40000 vertices and 0xFFFF isn't valid for 20; a signed 16-bit
  // comparison would take both for negative and get them wrong. 0x0100 has a zero low byte, so the
  // upper byte must count too.
  const Case cases[] = {
      {20, 0, 20, false},         {20, 13, 20, false},    {20, 53, 20, false},   {20, 50, 19, true},
      {20, 7, 0xFFFF, false},     {20, 7, 0x8000, false}, {20, 7, 0x7FFF, false}, {20, 8, 0x0100, false},
      {40000, 9, 0x8000, true},   {40000, 9, 39999, true}, {40000, 9, 40000, false},
      {40000, 119989, 0xFFFF, false}, {40000, 119993, 40000, false},
  };
  Placer<Z::Iw3> p;
  with_and_without_avx2([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.vertices << " vertices, index " << c.at << " = " << c.value);
      Z::Surf surf = fan_surface(p.m, c.vertices);
      Bytes tris(surf.tris.begin(), surf.tris.end());
      // Overwrites one index in little-endian order; the rest of the fan stays valid, so this
      // index alone decides the result.
      tris[2 * c.at] = static_cast<uint8_t>(c.value), tris[2 * c.at + 1] = static_cast<uint8_t>(c.value >> 8);
      // Past the whole triangles: never read as an index.
      tris.insert(tris.end(), {0xFF, 0xFF, 0xFF, 0xFF});
      surf.tris = p.m.own(tris);
      EXPECT_EQ(p.place(prop_model<Z::Iw3>("rock", {surf}, p.unlit)), c.placed ? 1u : 0u);
    }
  });
}

// A model with faces and a 16-unit collision cube, filed in the map's zone by name; its
// collision surfaces point into `m`.
template <typename Game>
Z::XModel solid_model(Map<Game>& m, std::string name, std::optional<uint32_t> material, bool grass = false) {
  Z::XModel x = prop_model<Game>(name, {fan_surface(m, 4)}, material, 16);
  const Z::View tris = m.own(tesk_test::coll::triangle_bytes(tesk_test::coll::cube(16)));
  x.coll_surfs.push_back(tesk_test::coll::coll_surf(tris, {0, 0, 0}, {16, 16, 16}));
  // The second surface reuses the cube's triangles with other contents and slightly taller bounds.
  // It must add nothing solid, only raise the count of surfaces left out.
  if (grass) x.coll_surfs.push_back(tesk_test::coll::coll_surf(tris, {0, 0, 0}, {16, 16, 17}, 1, 10u << 20));
  // A copy is filed under the name and the record is returned as well, so a test can find the
  // model by name and still compare with its surfaces.
  m.zone.link(Game::AssetType::XModel, std::move(name), x);
  return x;
}

template <typename Game>
void check_place_collides(const char* word) {
  SCOPED_TRACE(word);
  Placer<Game> p;
  const Z::XModel crate = solid_model(p.m, "crate", p.unlit);
  const Z::XModel broken = solid_model(p.m, "crate_broken", p.damaged);
  S::Placement at;
  at.origin = {0, 0, 32};

  ASSERT_EQ(p.place(crate, at), 1u);
  EXPECT_TRUE(p.world.hulls.empty()) << "not asked";
  EXPECT_TRUE(p.props.model_hulls.empty());
  // The only surface has a damaged-state material, so no face is added. The model must not even
  // enter the hull cache, or debris that isn't drawn would still block movement.
  EXPECT_EQ(p.place(broken, at, {}, 1, ir::NONE, true), 0u);
  EXPECT_TRUE(p.world.hulls.empty()) << "asked, but no face was added";
  EXPECT_TRUE(p.props.model_hulls.empty());

  ASSERT_EQ(p.place(crate, at, {}, 1, 3, true), 1u);
  ASSERT_EQ(p.world.hulls.size(), 1u);
  const uint32_t row = p.world.hull_rows.at(0);
  // The rows of faces and hulls share one table, so the hull's row follows directly after the row
  // of the face added by the same call.
  EXPECT_EQ(row, p.world.face_rows.back() + 1) << "after the faces' rows";
  const tesk::symbols::Source& r = p.provenance.sources.at(row);
  EXPECT_EQ(r.kind, static_cast<uint8_t>(tesk::symbols::SourceKind::MeshHull));
  EXPECT_EQ(r.index, 7u);
  EXPECT_EQ(r.entity, 3u);
  EXPECT_EQ(p.provenance.strings.texts.at(r.name), "crate collision");
  for (const Vec3& q : p.world.hulls[0].points) EXPECT_GE(q.z, 32) << "placed";
  ASSERT_EQ(p.place(crate, {}, {}, 1, 3, true), 1u);
  EXPECT_EQ(p.world.hulls.size(), 2u);
  EXPECT_EQ(p.props.model_hulls.size(), 1u);
  // Twelve is the cube's six sides at two triangles each. The second placement takes the hulls
  // from the cache and only moves them, or the count would be 24.
  EXPECT_EQ(p.props.tris_rebuilt, 12u) << "built once";
}

TEST(IwProps, PlaceCollidesWhenAskedAndAFaceWasAdded) {
  check_place_collides<Z::Iw3>("cod4");
  check_place_collides<Z::Iw4>("mw2");
  check_place_collides<Z::T5>("bo1");
}

// The models stage over the fixture map, static models standing far from its floor.
template <typename Game>
struct Staged {
  using World = typename Map<Game>::World;
  using ClipMap = std::conditional_t<Game::IW4, Z::Iw4ClipMap, Z::ClipMap>;
  Map<Game> m;
  // Points into the zone that `m` holds, and `run` hands that zone over to the build. Changes to
  // the world have to be made before `run`.
  World* world = nullptr;
  Options options;
  Report report;
  ir::Scene scene;

  Staged() {
    for (auto& a : m.zone.assets)
      if (auto* w = std::get_if<std::unique_ptr<World>>(&a)) world = w->get();
    options.map = "mp_yard";
    options.no_post = true;
  }
  uint32_t model(std::string name, size_t vertices, float extent, bool lit = false) {
    return m.add(prop_model<Game>(std::move(name), {fan_surface(m, vertices)},
                                  asset_named(m, lit ? "brick_wall" : "held_sign"), extent));
  }
  // An entry with a name but no model data, which the stage has to report as unresolved instead of
  // placing.
  uint32_t placeholder(std::string name) {
    return m.add(typename Z::Zone<Game>::Placeholder{Game::AssetType::XModel, std::move(name)});
  }
  // The default origin lies far from the fixture's floor, so these models don't mix with its
  // geometry.
  void add_static(std::optional<uint32_t> model, Vec3 origin = {5000, 5000, 0}, float scale = 1,
                  uint8_t primary = 0xFF) {
    tesk_bake::iw::world::StaticModel e;
    e.model = model;
    e.origin = tesk::to_array(origin);
    e.axis = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    e.scale = scale;
    e.primary_light = primary;
    world->static_models.push_back(e);
  }
  void run() { scene = S::build_zone<Game>(m.take(), m.files, options, report, {}); }
  // The placement index of every placed model face, in face order.
  std::vector<uint32_t> prop_rows() const {
    std::vector<uint32_t> out;
    const ir::SceneModel& w = scene.models.at(0);
    // Faces and rows are parallel lists, so position f in one belongs to position f in the other.
    // The world's own faces have another kind and are passed over.
    for (size_t f = 0; f < w.faces.size(); ++f) {
      const auto& row = scene.provenance.sources.at(w.face_rows.at(f));
      if (row.kind == static_cast<uint8_t>(tesk::symbols::SourceKind::Prop)) out.push_back(row.index);
    }
    return out;
  }
  bool noted(std::string_view text) const {
    // Matches the whole note, not a part of it, so a changed count inside the text fails the
    // check.
    return std::find(report.notes.begin(), report.notes.end(), text) != report.notes.end();
  }
};

template <typename Game>
void check_budget(const char* word) {
  SCOPED_TRACE(word);
  // World order C, A, B; keys scale × extent ÷ vertices: A 10, B 5, C 1.
  struct Case {
    uint64_t budget;
    std::vector<int> solid;  // 0 C, 1 A, 2 B
    std::vector<uint32_t> placed;
    uint64_t left_out, solid_left_out;
  };
  // Budget 0 means no limit. At 100, A uses 80, B would reach 130 and is passed over, and C then
  // brings the sum to exactly 100, which is still allowed. A model that doesn't fit doesn't end
  // the search.
  const Case cases[] = {
      {0, {}, {1, 2, 0}, 0, 0},
      {100, {}, {1, 0}, 1, 0},       // 80 fits, 50 does not, 20 still does
      {100, {0}, {0, 1}, 1, 0},      // the solid one first
      {90, {1, 0}, {1}, 2, 1},       // A, then C and B left out, C solid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    Staged<Game> t;
    // The ids follow the world order C, A, B, so the numbers in `solid` pick from this array while
    // those in `placed` are placement indices.
    const uint32_t ids[3] = {t.model("c", 20, 20), t.model("a", 80, 800), t.model("b", 50, 250)};
    for (uint32_t id : ids) t.add_static(id);
    // A clip map is added only when something is solid; the first two cases therefore run without
    // one.
    if (!c.solid.empty()) {
      typename Staged<Game>::ClipMap cm;
      for (int k : c.solid) {
        Z::StaticModel e;
        // Being named in the clip map's static list is enough to put a model first; these models
        // have no collision surfaces.
        e.model = ids[k];
        e.inv_scaled_axis = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        cm.static_models.push_back(e);
      }
      t.m.add(std::move(cm));
    }
    t.options.prop_budget = c.budget;
    t.run();
    EXPECT_EQ(t.prop_rows(), c.placed);
    EXPECT_EQ(t.report.props, c.placed.size());
    // Equals the number of placements only because each model stands in the world once here.
    EXPECT_EQ(t.report.prop_models, c.placed.size());
    EXPECT_EQ(t.report.props_left_out, c.left_out);
    EXPECT_EQ(t.report.props_left_out_solid, c.solid_left_out);
    EXPECT_EQ(t.report.clipmap_static, c.solid.size());
  }
}

TEST(IwModels, VertexBudgetAndSolidFirst) {
  check_budget<Z::Iw3>("cod4");
  check_budget<Z::Iw4>("mw2");
  check_budget<Z::T5>("bo1");
}

template <typename Game>
void check_order(const char* word) {
  SCOPED_TRACE(word);
  Staged<Game> t;
  // The sort keys are 4 / 4 = 1 for x and 40 / 4 = 10 for y, so y comes first although it is
  // second in the world.
  const uint32_t x = t.model("x", 4, 4), y = t.model("y", 4, 40, true), other = t.placeholder("p_other");
  t.add_static(x, {5000, 5000, 0});
  t.add_static(y, {6000, 5000, 0}, 1, 2);  // another primary light than the sun's: no sun term
  const float scales[] = {0, -1, INFINITY, NAN};
  for (size_t k = 0; k < std::size(scales); ++k) t.add_static(x, {5000 + 10.0f * (k + 1), 5000, 0}, scales[k]);
  // The missing model is used twice with an entry without a model in between; it must be listed
  // once, and the empty entry not at all.
  t.add_static(other);
  t.add_static(std::nullopt);
  t.add_static(other);
  // The ground colour red 255 of static model 1: a tint (2, 0, 0) in Call of Duty 4 and
  // Modern Warfare 2; Black Ops never tints.
  if constexpr (Game::IW4) {
    t.world->static_models[1].ground_light = 0xFF0000;
  } else if constexpr (!Game::IS_T5) {
    // The records are 28 bytes per static model, so byte 28 + 26 belongs to model 1. Model 0 keeps
    // a zero record and no tint.
    Bytes records(28 * 2, 0);
    records[28 + 26] = 255;
    t.world->model_instances.bytes = t.m.own(records);
  }
  t.run();
  // Scales of 0, −1, infinity and NaN are replaced by 1 before sorting. With the raw values the
  // keys would differ and placements 2 to 5 would not follow 0 in order.
  EXPECT_EQ(t.prop_rows(), (std::vector<uint32_t>{1, 0, 2, 3, 4, 5})) << "equal keys keep the world's order";
  EXPECT_EQ(t.report.unresolved_models, std::vector<std::string>{"p_other"});
  EXPECT_EQ(t.report.prop_models, 2u);
  const ir::SceneModel& w = t.scene.models[0];
  // The six placed models are the last faces of the scene: y first, then x at scale 1, then the
  // four with replaced scales.
  const size_t first = w.faces.size() - 6;
  for (size_t k = 0; k < std::size(scales); ++k)
    EXPECT_EQ(w.faces[first + 2 + k].vertices[2].position, (Vec3{5001 + 10.0f * (k + 1), 5001, 0}))
        << "scale " << scales[k] << " placed at 1";
  // With no sun term the tint alone lights the vertex: 2 × 30 = 60 for red, 0 for green and blue.
  const auto tinted = w.faces[first].vertices[0].color;
  if (Game::IS_T5)
    EXPECT_NE(tinted, (std::array<uint8_t, 4>{60, 0, 0, 255}));
  else
    EXPECT_EQ(tinted, (std::array<uint8_t, 4>{60, 0, 0, 255}));
  EXPECT_TRUE(std::any_of(t.report.notes.begin(), t.report.notes.end(), [](const std::string& n) {
    return n.ends_with("0 models lit by the light grid, 6 by the floor under them");
  }));
  EXPECT_TRUE(std::any_of(t.report.notes.begin(), t.report.notes.end(),
                          [](const std::string& n) { return n.find("6 models placed") != std::string::npos; }));
}

TEST(IwModels, OrderScaleTintAndUnresolved) {
  check_order<Z::Iw3>("cod4");
  check_order<Z::Iw4>("mw2");
  check_order<Z::T5>("bo1");
}

template <typename Game>
void check_clip_map(const char* word) {
  SCOPED_TRACE(word);
  Staged<Game> t;
  // These entries place nothing but take up indices 0 to 199, so the offset given to dynamic
  // entities shows up in the expected rows.
  for (int k = 0; k < 200; ++k) t.add_static(std::nullopt);
  const uint32_t a = t.model("a", 4, 800), other = t.placeholder("p_other");
  Z::XModel barrier = prop_model<Game>("com_barrier", {fan_surface(t.m, 4)}, asset_named(t.m, "held_sign"));
  // The same box, origin and health as in `DynentBreakable`, so the numbers there also check this
  // path from the zone to the scene.
  barrier.mins = {-1, -2, -3};
  barrier.maxs = {4, 5, 6};
  const uint32_t d = t.m.add(std::move(barrier));

  typename Staged<Game>::ClipMap cm;
  auto clip_static = [&](std::optional<uint32_t> model, std::array<float, 9> axes, std::array<float, 3> mins,
                         std::array<float, 3> maxs) {
    Z::StaticModel e;
    e.model = model;
    e.inv_scaled_axis = axes;
    e.mins = mins;
    e.maxs = maxs;
    cm.static_models.push_back(e);
  };
  const std::array<float, 9> id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  clip_static(other, id, {}, {});
  clip_static(a, {}, {}, {});                        // no usable axis
  // The bounds are centred at 1005 on x and the model's centre lands at 400, which makes the
  // distance of 605.
  clip_static(a, id, {1000, 0, 0}, {1010, 1, 1});    // the model's centre 400 lands 605 away
  clip_static(a, id, {7, 7, 7}, {7, 7, 7});          // a point: never away
  clip_static(a, id, {398, -0.5f, -0.5f}, {398, 1.5f, 1.5f});  // off by 2 of a slack 1.1: away
  clip_static(std::nullopt, id, {}, {});
  auto dyn = [&](size_t list, std::optional<uint32_t> model, Vec3 origin, std::array<float, 4> quat, int32_t health) {
    Z::DynEnt e;
    e.model = model;
    e.origin = tesk::to_array(origin);
    e.quat = quat;
    e.health = health;
    cm.dyn_ents[list].push_back(e);
  };
  // Takes index 0 of the first list without being placed, so the two entities after it are 1 and
  // 2.
  dyn(0, other, {}, {0, 0, 0, 1}, 5);
  dyn(0, d, {0, 0, 0}, {0, 0, 0, 1}, 0);                              // no breakable
  dyn(0, d, {50, 0, 0}, {0, 0, 2 * 0.70710677f, 2 * 0.70710677f}, 0);  // a quarter about z, unnormalised
  // Health without a model makes no breakable. The three entries also push the next entity to
  // index 3 of the second list.
  for (int k = 0; k < 3; ++k) dyn(1, std::nullopt, {}, {}, 1);
  dyn(1, d, {100, 200, 300}, {0, 0, 0, 0}, 25);                      // zero quaternion: identity
  t.m.add(std::move(cm));
  t.run();

  EXPECT_TRUE(t.noted("static model collision: 1 models from another zone, 1 with no usable axis, 2 landing away "
                      "from the bounds the clipmap gives them"));
  // Counts the whole list, including the entry without a model and the ones that can't be placed.
  EXPECT_EQ(t.report.clipmap_static, 6u);
  EXPECT_EQ(t.report.clipmap_static_solid, 0u) << "no model here has collision surfaces";
  EXPECT_TRUE(t.noted("3 dynamic entities placed as props, 1 with a model from another zone"));
  // The index is the number of static models, plus 65536 for the second list, plus the position in
  // the list: 200 + 1, 200 + 2 and 200 + 65536 + 3. The offset keeps the two lists from sharing an
  // index.
  EXPECT_EQ(t.prop_rows(), (std::vector<uint32_t>{201, 202, 200 + 65536 + 3}));
  EXPECT_EQ(t.report.props, 3u);
  const ir::SceneModel& w = t.scene.models[0];
  const size_t first = w.faces.size() - 3;
  EXPECT_EQ(t.scene.provenance.sources.at(w.face_rows[first]).entity, ir::NONE);
  // The quaternion has length √2 and has to be normalised first. Then vertex (1, 0, 0) turns to
  // (0, 1, 0) and lands at (50, 1, 0); the tolerance is for the rounding of the turn.
  EXPECT_NEAR(w.faces[first + 1].vertices[1].position.x, 50, 1e-6);
  EXPECT_NEAR(w.faces[first + 1].vertices[1].position.y, 1, 1e-6) << "model x turned onto y";
  EXPECT_EQ(w.faces[first + 2].vertices[1].position, (Vec3{101, 200, 300}));
  // Only the last entity has both a model and positive health.
  ASSERT_EQ(t.scene.breakables.size(), 1u);
  const tesk::BakedBreakable& b = t.scene.breakables[0];
  EXPECT_EQ(b.lo, (Vec3{99, 297, -205}));
  EXPECT_EQ(b.hi, (Vec3{104, 306, -198}));
  EXPECT_EQ(b.health, 25u);
  EXPECT_EQ(b.kind, tesk::BreakableKind::Other);
}

TEST(IwModels, ClipMapStaticModelsAndDynamicEntities) {
  check_clip_map<Z::Iw3>("cod4");
  check_clip_map<Z::Iw4>("mw2");
  check_clip_map<Z::T5>("bo1");
}

// The clip map's static models with collision surfaces: every one placed collides, the
// ones landing away too; a mirroring axis set turns the faces round. A dynamic entity
// collides as it is placed. The closing note only when grass was met.
template <typename Game>
void check_clip_collision(const char* word) {
  SCOPED_TRACE(word);
  for (const bool grass : {false, true}) {
    SCOPED_TRACE(grass);
    Staged<Game> t;
    const uint32_t held = asset_named(t.m, "held_sign");
    const Z::XModel record = solid_model(t.m, "crate", held, grass);
    const uint32_t crate = *t.m.zone.find(Game::AssetType::XModel, "crate");
    const uint32_t bare = t.model("bare", 4, 16);
    typename Staged<Game>::ClipMap cm;
    auto clip_static = [&](std::optional<uint32_t> model, std::array<float, 9> axes, Vec3 origin,
                           std::array<float, 3> mins, std::array<float, 3> maxs) {
      Z::StaticModel e;
      e.model = model;
      e.inv_scaled_axis = axes;
      e.origin = tesk::to_array(origin);
      e.mins = mins;
      e.maxs = maxs;
      cm.static_models.push_back(e);
    };
    // The mirror is its own inverse, so it stands unchanged in a field that holds the inverse of
    // the axes.
    const std::array<float, 9> id = {1, 0, 0, 0, 1, 0, 0, 0, 1}, mirror = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    clip_static(crate, id, {0, 0, 0}, {0, 0, 0}, {16, 1, 1});            // 0
    clip_static(crate, {}, {0, 0, 0}, {}, {});                           // no usable axis
    clip_static(crate, id, {0, 0, 0}, {1000, 0, 0}, {1010, 1, 1});       // 2: landing away
    clip_static(bare, id, {0, 0, 0}, {0, 0, 0}, {16, 1, 1});             // no collision surfaces
    clip_static(std::nullopt, id, {0, 0, 0}, {}, {});
    // Mirrored about its origin at x = 100, the 16-unit model covers x 84 to 100. Those are the
    // bounds given, so it doesn't count as landing away.
    clip_static(crate, mirror, {100, 0, 0}, {84, 0, 0}, {100, 1, 1});    // 5: mirrored
    Z::DynEnt e;
    e.model = crate;
    e.quat = {0, 0, 0, 1};
    // First entry of the second list in a world without static models, hence index 65536 for its
    // hull.
    cm.dyn_ents[1].push_back(e);
    t.m.add(std::move(cm));
    t.run();

    EXPECT_EQ(t.report.clipmap_static, 6u);
    // Entries 0, 2 and 5. The crate without a usable axis can't be placed, and `bare` has nothing
    // to collide with.
    EXPECT_EQ(t.report.clipmap_static_solid, 3u);
    EXPECT_TRUE(t.noted("static model collision: 0 models from another zone, 1 with no usable axis, 1 landing away "
                        "from the bounds the clipmap gives them"));
    const ir::SceneModel& w = t.scene.models.at(0);
    std::vector<uint32_t> indices;
    std::vector<const ir::Hull*> hulls;
    for (size_t h = 0; h < w.hulls.size(); ++h) {
      const auto& row = t.scene.provenance.sources.at(w.hull_rows.at(h));
      // The world has hulls of other kinds as well, so only those built from model meshes are
      // collected.
      if (row.kind != static_cast<uint8_t>(tesk::symbols::SourceKind::MeshHull)) continue;
      indices.push_back(row.index);
      hulls.push_back(&w.hulls[h]);
      EXPECT_EQ(row.entity, ir::NONE);
      EXPECT_EQ(t.scene.provenance.strings.texts.at(row.name), "crate collision");
    }
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 2, 5, 65536}));
    ASSERT_EQ(hulls.size(), 4u);
    const ir::Hull &plain = *hulls[0], &flipped = *hulls[2];
    // Builds the hulls straight from the record to compare with. At the identity placement the
    // points must come out exactly equal, without a tolerance.
    const S::ModelHulls own = S::model_hulls_of(record.coll_surfs);
    ASSERT_EQ(own.hulls.size(), 1u);
    EXPECT_EQ(plain.points, own.hulls[0].points) << "placed where the model stands";
    EXPECT_EQ(plain.face_list, own.hulls[0].face_list);
    EXPECT_EQ(hulls[1]->face_list, plain.face_list);
    const auto plain_faces = tesk_test::loops_of(plain), flipped_faces = tesk_test::loops_of(flipped);
    ASSERT_EQ(flipped_faces.size(), plain_faces.size());
    for (size_t f = 0; f < plain_faces.size(); ++f)
      EXPECT_EQ(flipped_faces[f], std::vector<size_t>(plain_faces[f].rbegin(), plain_faces[f].rend()));
    ASSERT_EQ(flipped.points.size(), plain.points.size());
    // The mirrored placement sends x to 100 − x and leaves y and z, and the points keep their
    // order; only the face loops change.
    for (size_t i = 0; i < plain.points.size(); ++i)
      EXPECT_EQ(flipped.points[i], (Vec3{100 - plain.points[i].x, plain.points[i].y, plain.points[i].z}));

    const bool noted = std::any_of(t.report.notes.begin(), t.report.notes.end(),
                                   [](const std::string& n) { return n.starts_with("model collision:"); });
    EXPECT_EQ(noted, grass);
    // The crate is placed four times, but its 12 triangles and its one grass surface are counted
    // once, because hulls are built per model and then reused.
    if (grass)
      EXPECT_TRUE(t.noted("model collision: 12 triangles rebuilt, 0 rejected, 1 grass and foliage surfaces left "
                          "non-solid"));
  }
}

TEST(IwModels, ClipMapStaticModelCollision) {
  check_clip_collision<Z::Iw3>("cod4");
  check_clip_collision<Z::Iw4>("mw2");
  check_clip_collision<Z::T5>("bo1");
}

// Without a clip map: no solid set, no clip-map or dynamic-entity note.
TEST(IwModels, NoClipMap) {
  Staged<Z::Iw4> t;
  t.add_static(t.model("x", 4, 4));
  t.run();
  EXPECT_EQ(t.prop_rows(), std::vector<uint32_t>{0});
  // Goes through the notes one by one, because the absence of a text can't be shown by looking for
  // one exact note.
  for (const std::string& n : t.report.notes) {
    EXPECT_FALSE(n.starts_with("static model collision")) << n;
    EXPECT_EQ(n.find("dynamic entities"), std::string::npos) << n;
  }
  EXPECT_EQ(t.report.clipmap_static, 0u);
}

}  // namespace
