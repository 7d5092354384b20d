/*
 * Builds small terrain chunks in memory, reads them with terrain::read, and checks the parsed
 * patches and then the faces, prisms, provenance rows and report notes that terrain::Stage makes
 * of them. The first tests look at reading alone; the later ones draw through Staged, which owns
 * the world and tables the stage writes to. Two randomised tests give the same bytes to the stage
 * and to reference_draw, each with a Staged of its own, and compare the results. A deliberate
 * change to the drawing's output therefore has to be made in reference_draw as well.
 */
#include "engines/swbf2/terrain/terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../writers.h"
#include "../tat2.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

std::optional<terrain::Terrain> read(const std::string& chunk_bytes) {
  // The writers give whole chunks: the payload starts after the 8-byte header.
  const auto b = bytes(chunk_bytes).subspan(8);
  return terrain::read({b, 8, ucfb::kind_of("tern")});
}

// A terrain of one patch per side holding the given patches.
std::string one(const std::vector<std::string>& patches, uint16_t grid = 8, float unit = 1,
                std::vector<std::string> layers = {"a", "b"}) {
  // tern takes the unit before the grid size, the reverse of this helper's own parameters.
  return tern("t", unit, grid, layers, patches);
}

}  // namespace

TEST(Swbf2Terrain, LayerNames) {
  // The length is given because the literal holds zero bytes. It covers an empty name between two
  // terminators, a capital, and a last name with no terminator: the empty one is skipped, B is
  // lowered, and c still counts. Asking for 9 names gives the three there are, without padding.
  const std::string ltex("a\0\0B\0c", 6);
  EXPECT_EQ(terrain::layer_names(bytes(ltex), 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(terrain::layer_names(bytes(ltex), 9), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(terrain::layer_names(bytes(ltex), 0), std::vector<std::string>{});
  // A byte that is not valid UTF-8 comes out as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(terrain::layer_names(bytes(std::string("\xff\0", 2)), 1), std::vector<std::string>{"\xef\xbf\xbd"});
}

// A terrain that cannot be used gives an empty optional, not an exception, so callers test the
// result before they touch it.
TEST(Swbf2Terrain, AbsentTerrains) {
  const std::string patch = ptch({0}, full_patch(1, 0));
  std::string short_info = chunk("tern", chunk("INFO", std::string(23, '\0')) + chunk("PCHS", patch));
  struct Case {
    const char* what;
    std::string chunk;
  };
  const Case cases[] = {
      {"INFO of 23 bytes", short_info},
      {"a grid unit of 0", one({patch}, 8, 0)},
      {"a NaN grid unit", one({patch}, 8, std::nanf(""))},
      {"a grid size of 0", one({patch}, 0)},
      {"no PTCH", one({})},
      {"no PCHS", chunk("tern", chunk("INFO", f32(1) + std::string(20, '\0')))},
      {"a payload under 8 bytes", chunk("tern", "abc")},
  };
  for (const Case& c : cases) EXPECT_FALSE(read(c.chunk)) << c.what;
}

// A vertex belongs to a grid point only when it lies close enough to it, measured here in grid
// units: 0.005 off column 8 still snaps, 0.02 off does not. Column 9 is past the last of the nine
// points, and NaN matches no column. With z at 0 the vertex falls in row 0, so its index in
// `present` is the column itself.
TEST(Swbf2Terrain, VertexSnapping) {
  const float u = 2.5f;
  struct Case {
    float x;
    bool used;
    uint32_t column;
  };
  const Case cases[] = {{7.995f * u, true, 8}, {7.98f * u, false, 0}, {-0.004f * u, true, 0}, {9 * u, false, 0},
                        {std::nanf(""), false, 0}};
  for (const Case& c : cases) {
    TerrainVertex v{c.x, 3, 0};
    auto t = read(one({ptch({0}, {v})}, 8, u));
    ASSERT_TRUE(t);
    const terrain::Patch& p = t->patches.at(0);
    EXPECT_EQ(p.point_count, c.used ? 1u : 0u) << c.x / u;
    if (c.used) EXPECT_TRUE(p.present[c.column]) << c.x / u;
    if (!c.used) EXPECT_TRUE(p.layers.empty()) << "an empty patch drops its layers";
  }
}

// Both vertices sit at x 1, z 1, which is index 9 * 1 + 1 = 10; the second is dropped whole, so
// height, normal and colour must all come from the first. Of five layers three are kept in file
// order, and the other two are counted in extra_layer_uses. The normal is still in file order
// here; its axes are swapped only on drawing.
TEST(Swbf2Terrain, FirstVertexOnAPointWinsAndLayersAreCapped) {
  TerrainVertex a{1, 5, 1, {0.6f, 0.8f, 0}, {1, 2, 3}}, b{1, 9, 1, {0, 1, 0}, {7, 7, 7}};
  auto t = read(one({ptch({4, 1, 2, 3, 0}, {a, b})}));
  ASSERT_TRUE(t);
  const terrain::Patch& p = t->patches[0];
  EXPECT_EQ(p.point_count, 1u);
  EXPECT_EQ(p.points[10].height, 5);
  EXPECT_EQ(p.points[10].normal, (tesk::Vec3{0.6f, 0.8f, 0}));
  EXPECT_EQ(p.points[10].colour, 0xFF010203u);  // bytes red 3, green 2, blue 1, 255
  EXPECT_EQ(p.layers, (std::vector<uint8_t>{4, 1, 2}));
  EXPECT_EQ(t->extra_layer_uses, 2u);
}

namespace {

// Everything one drawing needs and writes to. Members are built in declaration order, so level has
// to stand before materials, and provenance and names before ctx, which are given them. The world
// and the rows stay between draws, so a test may fill them beforehand or look at them afterwards.
struct Staged {
  vfs::Level level;
  material::Materials materials{level, std::nullopt};
  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::SceneModel world;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{provenance, names, [](uint32_t, uint32_t) { return std::string("solid"); }, 0,
                            tesk_bake::ir::NONE};
  tesk_bake::bake::report::Report report;

  // ASSERT_TRUE leaves only this helper when the chunk gives no terrain; the calling test goes on
  // with the world as it was.
  void draw(const std::string& chunk_bytes, float s = 1) {
    auto t = read(chunk_bytes);
    ASSERT_TRUE(t);
    terrain::Stage{level, std::nullopt, materials, world, ctx, s, report}.draw(*t);
  }
};

}  // namespace

TEST(Swbf2Terrain, StageDrawsPatchesWithTheirFirstLayer) {
  Staged st;
  // Patch 0 misses point 0 (one cell), patch 1 names a layer past the names, patch 2
  // is empty, patch 3 is whole.
  st.draw(tern("Ground", TAT2_UNIT, TAT2_GRID, {"a", "b"},
               {ptch({0}, full_patch(TAT2_UNIT, 1, {0})), ptch({7}, full_patch(TAT2_UNIT, 1)), chunk("PTCH", "x"),
                ptch({}, full_patch(TAT2_UNIT, 2))}),
          32);
  const auto& w = st.world;
  ASSERT_EQ(w.faces.size(), 3u);
  // A cell needs all four corners, and point 0 is a corner of one cell only, so 63 of the 64
  // remain, each with two triangles of three indices.
  EXPECT_EQ(w.faces[0].indices.size(), 63u * 6);
  EXPECT_EQ(w.faces[1].indices.size(), 64u * 6);
  // Each drawn cell also gets a prism here: its diagonal is 32 * 2 * sqrt(2), about 90, far above
  // the length of 1 a prism needs.
  EXPECT_EQ(w.prisms.size(), 63u + 64 + 64);
  // Layers a and b are materials 0 and 1.
  EXPECT_EQ(w.faces[0].material, 0u);
  EXPECT_EQ(w.faces[1].material, 1u) << "a layer past the names is drawn with the last name";
  EXPECT_EQ(w.faces[2].material, 0u) << "a patch without layers is drawn with the first";
  // Patch 3 is column 1, row 1: x0 = z0 = 8u - 16u/2 = 0; point (j 1, k 2) at height 2.
  const auto& v = w.faces[2].vertices[9 + 2];
  // The scale of 32 applies to all three axes, and the height becomes the third coordinate: (32 *
  // 4, 32 * 2, 32 * 2) = (128, 64, 64). The normal has its last two components swapped to match
  // but is not scaled.
  EXPECT_EQ(v.position, (tesk::Vec3{32 * 2 * TAT2_UNIT, 32 * 1 * TAT2_UNIT, 64}));
  EXPECT_EQ(v.uv, (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(v.normal, (tesk::Vec3{0, 0, 1}));
  EXPECT_EQ(v.color, (std::array<uint8_t, 4>{30, 20, 10, 255}));
  // Patch 0 starts at minus half the grid's width, -16 * 2 / 2 = -16, which the scale turns into
  // -512. The vertex stays in the list though no triangle uses it, so indices keep the plain 9 *
  // row + column form.
  EXPECT_EQ(w.faces[0].vertices[0].position, (tesk::Vec3{-32 * 8 * TAT2_UNIT, -32 * 8 * TAT2_UNIT, 0}))
      << "an absent point is all zero but its grid position";
  EXPECT_TRUE(w.faces[0].vertex_colors);
  EXPECT_FALSE(w.faces[0].normal);
  EXPECT_EQ(w.faces[0].lighting, 2);
  // Cell (0, 1) of patch 0: triangles (a, d, b), (a, c, d); prism a, c, d, b.
  EXPECT_EQ(std::vector<uint32_t>(w.faces[0].indices.begin(), w.faces[0].indices.begin() + 6),
            (std::vector<uint32_t>{1, 11, 2, 1, 10, 11}));
  EXPECT_EQ(w.prisms[0].corners[1], w.faces[0].vertices[10].position);
  EXPECT_EQ(w.prisms[0].corners[3], w.faces[0].vertices[2].position);

  // Rows: face of patch 0, its prisms, face of patch 1, ...
  const auto& rows = st.provenance.sources;
  // One row per face and one per prism, in drawing order: row 0 is the first face, rows 1 to 63
  // its prisms, row 64 the second face, rows 65 to 128 its prisms, and row 129 the third face.
  ASSERT_EQ(rows.size(), 3u + 63 + 64 + 64);
  EXPECT_EQ(w.face_rows, (std::vector<uint32_t>{0, 64, 129}));
  EXPECT_EQ(w.prism_rows[0], 1u);
  EXPECT_EQ(w.prism_rows[63], 65u);
  EXPECT_EQ(rows[64].index, 1u);
  // The sub field tells a patch's face, 0, from its prisms, 1.
  EXPECT_EQ(rows[64].sub, 0u);
  EXPECT_EQ(rows[65].sub, 1u);
  // The index is the patch's place in the terrain, not the face's in the world: the third face is
  // patch 3, since empty patch 2 left no row.
  EXPECT_EQ(rows[129].index, 3u);
  EXPECT_EQ(rows[0].kind, 3u);

  // 191 is 63 + 64 + 64. The cells of the empty patch are not counted as cut away, so the second
  // note says 1 and not 65. The name is reported in lower case.
  EXPECT_EQ(st.report.notes,
            (std::vector<std::string>{"terrain ground: 3 patches, 191 cells, 2 texture layers, drawn one layer per "
                                      "patch (0 further layer uses not blended)",
                                      "1 terrain patches are empty and 1 cells were cut away under buildings"}));
}

TEST(Swbf2Terrain, PatchCountMustMatchTheGrid) {
  Staged st;
  // A grid of 256 has 32 patches a side and so needs 1024. With one too few the place of a patch
  // is unknown, so nothing is drawn, and the notes count all 1023 as empty.
  std::vector<std::string> patches(1023, ptch({0}, full_patch(1, 0)));
  st.draw(one(patches, 256));
  EXPECT_TRUE(st.world.faces.empty());
  EXPECT_EQ(st.report.notes,
            (std::vector<std::string>{"terrain t: 0 patches, 0 cells, 2 texture layers, drawn one layer per patch (0 "
                                      "further layer uses not blended)",
                                      "1023 terrain patches are empty and 0 cells were cut away under buildings"}));
  // 4 / 8 is 0 in whole numbers and is raised to 1, so a single patch matches.
  Staged small;
  small.draw(one({ptch({0}, full_patch(1, 0))}, 4));
  EXPECT_EQ(small.world.faces.size(), 1u) << "a grid of 4 has one patch per side";
}

namespace {

// The stage's drawing as first written, one push per face and prism with a row made
// for each: what the faster drawing must reproduce record for record.
void reference_draw(const terrain::Terrain& t, material::Materials& materials, tesk_bake::ir::SceneModel& world,
                    tesk_bake::ir::SymCtx& ctx, float s, tesk_bake::bake::report::Report& report) {
  namespace ir = tesk_bake::ir;
  using terrain::PATCH_CELLS, terrain::PATCH_POINTS, terrain::POINTS;
  // Materials are asked for in the order of the names and before the patch count is checked, so a
  // terrain that draws nothing still asks for them.
  std::vector<uint32_t> layer_materials;
  for (const std::string& l : t.layer_names) layer_materials.push_back(materials.terrain_layer(l, report));
  const uint64_t side = std::max<uint32_t>(t.grid_size / PATCH_CELLS, 1);
  if (t.patches.size() != side * side) return;
  // h moves the grid so that its middle lies at the origin. Patches then run along x first: with
  // side 2, patch 1 is column 1, row 0, and patch 2 is column 0, row 1.
  const float u = t.grid_unit, h = -float(t.grid_size) * u / 2;
  for (size_t i = 0; i < t.patches.size(); ++i) {
    const terrain::Patch& p = t.patches[i];
    if (p.point_count == 0) continue;
    const size_t l = p.layers.empty() ? 0 : std::min<size_t>(p.layers[0], t.layer_names.size() - 1);
    const uint32_t m = layer_materials[l];
    const float x0 = float(i % side) * 8 * u + h, z0 = float(i / side) * 8 * u + h;
    ir::SceneFace face;
    face.vertices.resize(POINTS);
    for (uint32_t j = 0; j < PATCH_POINTS; ++j)
      for (uint32_t k = 0; k < PATCH_POINTS; ++k) {
        ir::SceneVertex& v = face.vertices[PATCH_POINTS * j + k];
        const terrain::TerrainPoint& g = p.points[PATCH_POINTS * j + k];
        // The grouping matters because results are compared bit by bit: multiplying s into the sum
        // would round, overflow or make a NaN in other places.
        v.position = {s * (x0 + float(k) * u), s * (z0 + float(j) * u), s * g.height};
        v.normal = {g.normal.x, g.normal.z, g.normal.y};
        // A quarter of the texture per cell, so uv runs from 0 to 2 across a patch and starts
        // again at 0 in the next one.
        v.uv = {float(k) * 0.25f, float(j) * 0.25f};
        // Red is the lowest byte: 0xFF010203 gives 3, 2, 1, 255.
        v.color = {uint8_t(g.colour), uint8_t(g.colour >> 8), uint8_t(g.colour >> 16), uint8_t(g.colour >> 24)};
      }
    // Prisms wait here until the face is pushed, because rows are numbered in the order they are
    // made and the face's row must come before those of its prisms.
    std::vector<ir::Prism> prisms;
    for (uint32_t q = 0; q < PATCH_CELLS; ++q)
      for (uint32_t k = 0; k < PATCH_CELLS; ++k) {
        // Corners of the cell at row q, column k: for q 1, k 0 they are 9, 10, 18 and 19. Only
        // PATCH_CELLS steps are taken each way, so d never passes point 80.
        const uint32_t a = PATCH_POINTS * q + k, b = a + 1, c = a + PATCH_POINTS, d = c + 1;
        if (!(p.present[a] && p.present[b] && p.present[c] && p.present[d])) continue;
        face.indices.insert(face.indices.end(), {a, d, b, a, c, d});
        const auto& vs = face.vertices;
        // The test uses scaled positions, and only the a to d diagonal. A cell that fails it keeps
        // its two triangles and goes without a prism. A NaN length compares false, so it gives no
        // prism either.
        if (tesk::length(vs[a].position - vs[d].position) > 1.0f) {
          ir::Prism prism;
          // The corners go round the cell instead of row by row, and the normals follow the same
          // order.
          prism.corners = {vs[a].position, vs[c].position, vs[d].position, vs[b].position};
          prism.normals = {vs[a].normal, vs[c].normal, vs[d].normal, vs[b].normal};
          prisms.push_back(prism);
        }
      }
    face.lighting = 2;
    face.material = m;
    face.vertex_colors = true;
    world.push_face_fog(std::move(face), ctx.row(3, uint32_t(i), 0, m, 0, 0), std::nullopt);
    for (ir::Prism& prism : prisms) world.push_prism(prism, ctx.row(3, uint32_t(i), 1, m, 0, 0));
  }
}

// The float fields of two worlds bit for bit (NaN payloads and the sign of zero
// included), then everything else as compared by value. With `any_nan`, two NaNs count
// as the same: where both factors of a product are NaN, the reference keeps whichever
// its compiler put first.
void expect_same_bits(const tesk_bake::ir::SceneModel& a, const tesk_bake::ir::SceneModel& b, const std::string& what,
                      bool any_nan = false) {
  // Comparing floats by value would call equal NaNs different and 0 and -0 the same, so the raw
  // 32-bit patterns are compared. The types are walked in steps of four bytes, hence the assertion
  // on their size.
  auto bits = [any_nan](const auto& x, const auto& y) {
    static_assert(sizeof(x) % 4 == 0);
    for (size_t i = 0; i < sizeof(x) / 4; ++i) {
      float fx, fy;
      std::memcpy(&fx, reinterpret_cast<const char*>(&x) + 4 * i, 4);
      std::memcpy(&fy, reinterpret_cast<const char*>(&y) + 4 * i, 4);
      if (std::bit_cast<uint32_t>(fx) != std::bit_cast<uint32_t>(fy) && !(any_nan && std::isnan(fx) && std::isnan(fy)))
        return false;
    }
    return true;
  };
  // The sizes are asserted before any indexing, as the loops below walk both worlds by the indices
  // of the first. A failure leaves this helper only, not the test.
  ASSERT_EQ(a.faces.size(), b.faces.size()) << what;
  for (size_t f = 0; f < a.faces.size(); ++f) {
    const auto &fa = a.faces[f], &fb = b.faces[f];
    ASSERT_EQ(fa.vertices.size(), fb.vertices.size()) << what << " face " << f;
    for (size_t v = 0; v < fa.vertices.size(); ++v) {
      const auto &va = fa.vertices[v], &vb = fb.vertices[v];
      EXPECT_TRUE(bits(va.position, vb.position) && bits(va.normal, vb.normal) && bits(va.uv, vb.uv) &&
                  bits(va.lightmap_uv, vb.lightmap_uv) && va.color == vb.color && va.tangent == vb.tangent &&
                  va.alpha_cut == vb.alpha_cut)
          << what << " face " << f << " vertex " << v;
    }
    EXPECT_EQ(fa.indices, fb.indices) << what << " face " << f;
    EXPECT_TRUE(fa.lighting == fb.lighting && fa.material == fb.material && fa.normal == fb.normal &&
                fa.vertex_colors == fb.vertex_colors && fa.lightmap == fb.lightmap)
        << what << " face " << f;
  }
  ASSERT_EQ(a.prisms.size(), b.prisms.size()) << what;
  for (size_t n = 0; n < a.prisms.size(); ++n)
    EXPECT_TRUE(bits(a.prisms[n].corners, b.prisms[n].corners) && bits(a.prisms[n].normals, b.prisms[n].normals) &&
                a.prisms[n].flags == b.prisms[n].flags)
        << what << " prism " << n;
  EXPECT_EQ(a.face_rows, b.face_rows) << what;
  EXPECT_EQ(a.face_fog, b.face_fog) << what;
  EXPECT_EQ(a.prism_rows, b.prism_rows) << what;
}

}  // namespace

TEST(Swbf2Terrain, StageMatchesTheReferenceDrawingOnHostileValues) {
  // Heights and normals no map should hold, units and scales at the ends of the range:
  // every value must come out with the reference's bits, and the prism test must take
  // the same side (NaN and infinite lengths are not above 1).
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // One quiet NaN with a payload of its own, to show whose NaN survives a product, and one
  // signalling NaN, whose quiet bit is clear.
  const float odd = std::bit_cast<float>(0x7fc0beefu), quiet_not = std::bit_cast<float>(0x7f800001u);
  // The smallest subnormal shows up any arithmetic that flushes such values to zero.
  const float low = std::numeric_limits<float>::denorm_min();
  const std::vector<float> heights = {nan, -nan, odd, quiet_not, inf, -inf, -0.0f, 0.0f, 3e38f, -3e38f, low, -low, 1.0f, 0.5f, 2.0f};
  struct Case {
    const char* what;
    float unit, scale;
    uint16_t grid;
  };
  const Case cases[] = {
      {"plain", 1, 32, 16},        {"a tiny unit", 1e-30f, 1, 16},  {"a huge unit", 1e30f, 32, 16},
      {"a negative scale", 0.5f, -2, 16}, {"a zero scale", 1, 0, 8}, {"a NaN scale", 1, nan, 8},
      {"an infinite scale", 1, inf, 8},   {"an overflowing unit", 1e38f, 2, 16},
      {"an overflowing unit, a NaN scale", 1e38f, odd, 16},
      {"a NaN scale of its own payload", 1, odd, 8},   {"grid 4", 0.25f, 3, 4},   {"one patch of 24", 1, 1, 24},
  };
  // The seed is fixed and this generator's sequence is set by the standard, so a failing case
  // comes back on the next run. The braces around each vertex also fix the order of the draws,
  // left to right.
  std::mt19937 rng(8989);
  for (const Case& c : cases) {
    const size_t side = std::max<size_t>(c.grid / 8, 1);
    std::vector<std::string> patches;
    for (size_t n = 0; n < side * side; ++n) {
      std::vector<TerrainVertex> vs;
      for (uint32_t j = 0; j < 9; ++j)
        for (uint32_t k = 0; k < 9; ++k) {
          if (rng() % 11 == 0) continue;  // a cut point
          const float hgt = heights[rng() % heights.size()];
          vs.push_back({float(k) * c.unit, hgt, float(j) * c.unit,
                        {heights[rng() % heights.size()], -0.0f, heights[rng() % heights.size()]},
                        {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}});
        }
      // Layers 0 to 4 against two names: those from 2 up must fall back to the last name.
      patches.push_back(ptch({uint8_t(rng() % 5)}, vs));
    }
    const std::string chunk_bytes = tern("h", c.unit, c.grid, {"a", "b"}, patches);
    Staged ours, ref;
    for (Staged* st : {&ours, &ref}) {
      // A world that already holds a face, and prisms past their rows.
      st->world.faces.emplace_back();
      st->world.prisms.resize(2);
      st->world.prism_rows.push_back(7);
    }
    // Each side has its own provenance and materials, so row and material numbers start alike and
    // can be compared directly.
    ours.draw(chunk_bytes, c.scale);
    auto t = read(chunk_bytes);
    ASSERT_TRUE(t) << c.what;
    reference_draw(*t, ref.materials, ref.world, ref.ctx, c.scale, ref.report);
    expect_same_bits(ours.world, ref.world, c.what, std::isnan(c.scale));
    EXPECT_EQ(ours.provenance.sources, ref.provenance.sources) << c.what;
    // The checks below concern NaN scales only; with other scales the comparison above has already
    // been exact.
    if (!std::isnan(c.scale)) continue;
    // Which NaN a product of two keeps, as the drawing was first built (by GCC): a
    // height's loses to the scale's, a grid coordinate's (inf - inf, past the largest
    // float) wins over it.
    const uint32_t scale_bits = std::bit_cast<uint32_t>(c.scale), grid_nan = 0xffc00000u;
    // Counted so that the check of the grid's NaN is known to have met one. With a unit of 1e38
    // and a grid of 16 the offset h is -inf, and adding 4 * 1e38, which overflows to inf, gives
    // NaN.
    size_t grid_nans = 0;
    // Starts at 1 to pass over the face the world held before drawing.
    for (size_t f = 1; f < ours.world.faces.size(); ++f)
      for (const auto& v : ours.world.faces[f].vertices) {
        EXPECT_EQ(std::bit_cast<uint32_t>(v.position.z), scale_bits) << c.what;
        for (float g : {v.position.x, v.position.y}) {
          const uint32_t b = std::bit_cast<uint32_t>(g);
          EXPECT_TRUE(b == scale_bits || b == grid_nan) << c.what;
          grid_nans += b == grid_nan;
        }
      }
    if (c.unit > 1e37f) EXPECT_GT(grid_nans, 0u) << c.what;
  }
}

TEST(Swbf2Terrain, StageMatchesTheReferenceDrawing) {
  // Random grids: cut points, heights whose cells fall on both sides of the prism test,
  // several layers, and a world that already holds a face and a prism without a row.
  std::mt19937 rng(89);
  std::uniform_real_distribution<float> height(-1.0f, 1.0f), unit01(0.0f, 1.0f);
  for (int round = 0; round < 12; ++round) {
    // The grid goes by round modulo 3, the unit and scale by round modulo 4, so the twelve rounds
    // meet each of the three grids with each of the four unit and scale pairs once.
    const uint16_t grid = round % 3 == 0 ? 8 : round % 3 == 1 ? 16 : 24;
    const float unit = round % 2 ? 0.5f : 0.25f, s = round % 4 < 2 ? 1.0f : 2.5f;
    const size_t side = grid / 8;
    std::vector<std::string> patches;
    for (size_t n = 0; n < side * side; ++n) {
      // About one patch in seven is a chunk too short to hold anything, which reads as an empty
      // patch and must leave no face, prism or row.
      if (unit01(rng) < 0.15f) {
        patches.push_back(chunk("PTCH", "x"));
        continue;
      }
      std::vector<TerrainVertex> vs;
      for (uint32_t j = 0; j < 9; ++j)
        for (uint32_t k = 0; k < 9; ++k)
          if (unit01(rng) > 0.1f)
            vs.push_back({float(k) * unit, height(rng), float(j) * unit, {height(rng), 1, height(rng)},
                          {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}});
      // Shuffled so that a vertex must find its point by its position and not by its place in the
      // buffer.
      std::shuffle(vs.begin(), vs.end(), rng);
      patches.push_back(ptch({uint8_t(rng() % 4)}, vs));
    }
    const std::string chunk_bytes = tern("r", unit, grid, {"a", "b", "c"}, patches);
    Staged ours, ref;
    for (Staged* st : {&ours, &ref}) {
      st->world.faces.emplace_back();
      st->world.prisms.emplace_back();
    }
    ours.draw(chunk_bytes, s);
    auto t = read(chunk_bytes);
    ASSERT_TRUE(t);
    reference_draw(*t, ref.materials, ref.world, ref.ctx, s, ref.report);
    // Comparing by value is enough here, as the inputs are finite and small. The checks after it
    // repeat single parts so that a failure shows which one differs.
    EXPECT_TRUE(ours.world == ref.world) << "round " << round;
    EXPECT_EQ(ours.world.prisms.size(), ref.world.prisms.size()) << "round " << round;
    EXPECT_EQ(ours.world.faces.size(), ref.world.faces.size()) << "round " << round;
    EXPECT_EQ(ours.world.prism_rows, ref.world.prism_rows) << "round " << round;
    EXPECT_EQ(ours.provenance.sources, ref.provenance.sources) << "round " << round;
  }
}
