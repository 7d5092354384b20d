#include "engines/q3/scene/faces.h"

#include <gtest/gtest.h>

#include "engines/q3/scene/shaders.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake;
using namespace tesk_bake::q3;

// Textures: 0 drawn solid, 1 not drawn, 2 water, 3 lava, 4 drawn solid "nonsolid" patch
// shader, 5 sky, 6 fog only, 7 invisible clip, 8 not drawn solid "nonsolid" shader, 9 not
// drawn water, 10 not drawn solid metal.
struct Fixture {
  bsp::Bsp bsp;
  shader::ShaderSet shaders = tesk_test::shader_set(R"(
textures/x/soft { surfaceparm nonsolid }
textures/x/tool { surfaceparm playerclip }
textures/x/ghost {
  surfaceparm nodraw
  surfaceparm nonsolid
}
textures/x/plate { surfaceparm metalsteps }
)");
  std::vector<std::optional<uint32_t>> materials{0, std::nullopt, 2, 3, 4, 5, 6, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt};
  std::vector<uint32_t> symbols{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ir::Provenance prov;
  ir::NameCache names;
  ir::SymCtx ctx{prov, names, [](uint32_t a, uint32_t b) { return bsp::describe(int32_t(a), int32_t(b)); }};
  bake::report::Report report;
  std::vector<scene::Liquid> liquids;
  ir::SceneModel model;

  Fixture() {
    bsp.textures = {{"textures/x/rock", 0, 1},   {"textures/x/hidden", 0x80, 1}, {"textures/x/water", 0, 0x20},
                    {"textures/x/lava", 0, 0x8}, {"textures/x/soft", 0, 1},      {"textures/x/sky", 0x4, 1},
                    {"textures/x/fog", 0, 0x40}, {"textures/x/tool", 0, 1},      {"textures/x/ghost", 0x80, 1},
                    {"textures/x/hiddenwater", 0x80, 0x20}, {"textures/x/plate", 0x80, 1}};
    for (int i = 0; i < 9; ++i) {
      bsp::Vertex v;
      v.position = {float(i % 3), float(i / 3), 0};
      v.normal = {0, 0, 1};
      bsp.vertices.push_back(v);
    }
    const tesk::Vec3 normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (auto n : normals) bsp.planes.push_back({n, 1});
    bsp.models.push_back({});
  }
  void face(bsp::Face f) { bsp.faces.push_back(f); }
  // A six-sided brush; `side_tex` for every side.
  void brush(int32_t tex, int32_t side_tex) {
    const auto first = int32_t(bsp.brush_sides.size());
    for (int i = 0; i < 6; ++i) bsp.brush_sides.push_back({i, side_tex});
    bsp.brushes.push_back({first, 6, tex});
  }
  void run(bool door = false) {
    bsp.models[0].face_count = int32_t(bsp.faces.size());
    bsp.models[0].brush_count = int32_t(bsp.brushes.size());
    scene::fill_model(bsp, shaders, {materials, symbols}, 2, 0, door, model, ctx, report, liquids);
  }
};

bsp::Face soup(int32_t tex, int32_t verts, int32_t first_mv, int32_t mv, int32_t type = 3) {
  bsp::Face f;
  f.texture = tex;
  f.surface_type = type;
  f.vertex_count = verts;
  f.first_meshvert = first_mv;
  f.meshvert_count = mv;
  return f;
}

TEST(Q3Faces, SkipsAndTriangles) {
  Fixture fx;
  fx.bsp.meshverts = {0, 1, 2, 2, 1, 3, 4, 0, 10, 2};
  fx.face(soup(0, 8, 0, 7));                  // 2 whole triangles
  fx.face(soup(0, 8, 6, 3, 1));               // names vertex 10 of 8: no triangles left
  fx.face(soup(0, 8, 0, 2, 1));               // fewer than three meshverts
  fx.face(soup(99, 8, 0, 3));                 // shader out of range
  fx.face(soup(1, 8, 0, 3));                  // not drawn
  fx.face(soup(0, 20, 0, 3));                 // past the vertex lump
  fx.face(soup(0, 0, 0, 3));                  // no vertices
  fx.face(soup(0, 4, 0, 3, 4));               // flare
  auto fogged = soup(0, 8, 0, 3);
  fogged.fog = 1;
  fx.face(fogged);
  fogged.fog = 2;
  fx.face(fogged);
  fx.run();
  EXPECT_EQ(fx.report.skipped_faces, (bake::report::Counts{{"face type 4 (billboard/unknown)", 1},
                                                           {"fewer than three meshverts", 1},
                                                           {"no vertices", 1},
                                                           {"shader index out of range", 1},
                                                           {"shader not drawn", 1},
                                                           {"vertex range outside the vertex lump", 1}}));
  ASSERT_EQ(fx.model.faces.size(), 4u);
  EXPECT_EQ(fx.model.faces[0].indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_TRUE(fx.model.faces[1].indices.empty());
  EXPECT_EQ(fx.model.faces[0].vertices.size(), 8u);
  EXPECT_EQ(fx.model.faces[0].lighting, 0);
  ASSERT_EQ(fx.model.face_fog.size(), 4u);
  EXPECT_EQ(fx.model.face_fog[2], 1u);
  EXPECT_EQ(fx.model.face_fog[3], ir::NONE);
  // The flare and the short face got rows before they were skipped.
  EXPECT_EQ(fx.prov.sources.size(), 6u);
}

TEST(Q3Faces, Patches) {
  // A patch that is not drawn still collides when its contents are solid: a compiler
  // that draws patches as triangles keeps the patch itself, undrawn, for collision.
  struct Case {
    const char* name;
    int32_t tex, w, h, verts;
    size_t faces, prisms;
    const char* skipped;  // the tally's one reason, or none
    uint32_t flags;       // of every prism
  };
  const std::vector<Case> cases = {
      {"solid 3x3", 0, 3, 3, 9, 1, 9, nullptr, 0},
      {"nonsolid shader", 4, 3, 3, 9, 1, 0, nullptr, 0},
      {"4x3 grid", 0, 4, 3, 9, 0, 0, "patch control grid is not an odd grid of at least 3x3", 0},
      // Never drawn and solid: nodraw, as any such solid.
      {"not drawn, solid", 1, 3, 3, 9, 0, 9, "shader not drawn", 0x10},
      {"not drawn, solid metal", 10, 3, 3, 9, 0, 9, "shader not drawn", 0x12},
      {"not drawn, solid tool shader", 7, 3, 3, 9, 0, 9, "shader not drawn", 0x10},
      {"not drawn, nonsolid shader", 8, 3, 3, 9, 0, 0, "shader not drawn", 0},
      {"not drawn, water", 9, 3, 3, 9, 0, 0, "shader not drawn", 0},
      {"not drawn, 4x3 grid", 1, 4, 3, 9, 0, 0, "shader not drawn", 0},
      {"not drawn, fewer points than the grid", 1, 3, 3, 8, 0, 0, "shader not drawn", 0},
      {"not drawn, past the vertex lump", 1, 3, 3, 12, 0, 0, "shader not drawn", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    auto f = soup(c.tex, c.verts, 0, 0, 2);
    f.patch_size = {c.w, c.h};
    f.lightmap = 1;
    fx.face(f);
    fx.run();
    ASSERT_EQ(fx.model.faces.size(), c.faces);
    ASSERT_EQ(fx.model.prisms.size(), c.prisms);
    bake::report::Counts skipped;
    if (c.skipped) skipped[c.skipped] = 1;
    EXPECT_EQ(fx.report.skipped_faces, skipped);
    if (c.faces) {
      EXPECT_EQ(fx.model.faces[0].vertices.size(), 49u);
      EXPECT_EQ(fx.model.faces[0].indices.size(), 216u);
      EXPECT_EQ(fx.model.faces[0].lighting, 1);
      EXPECT_FALSE(fx.model.faces[0].normal);
    }
    for (const auto& p : fx.model.prisms) EXPECT_EQ(p.flags, c.flags);
    // Every prism names the patch face's row; a face left with neither faces nor prisms
    // makes none.
    ASSERT_EQ(fx.model.prism_rows.size(), c.prisms);
    if (c.faces || c.prisms) {
      ASSERT_EQ(fx.prov.sources.size(), 1u);
      EXPECT_EQ(fx.prov.sources[0].kind, 3);
      EXPECT_EQ(fx.prov.sources[0].index, 0u);
      EXPECT_EQ(fx.prov.sources[0].material, uint32_t(c.tex));
      for (uint32_t r : fx.model.prism_rows) EXPECT_EQ(r, 0u);
    } else if (c.skipped && std::string_view(c.skipped) == "shader not drawn") {
      EXPECT_TRUE(fx.prov.sources.empty());
    }
  }
}

// The prisms of an undrawn patch are those the same patch gives when drawn.
TEST(Q3Faces, UndrawnPatchPrismsMatchDrawnOnes) {
  auto prisms_of = [](int32_t tex) {
    Fixture fx;
    for (int i = 0; i < 15; ++i) {  // a 5x3 grid, bent up along its rows
      bsp::Vertex v;
      v.position = {float(i % 5) * 16, float(i / 5) * 16, float((i % 5) * (i % 5))};
      v.normal = {0, 0, 1};
      fx.bsp.vertices.push_back(v);
    }
    auto f = soup(tex, 15, 0, 0, 2);
    f.first_vertex = 9;
    f.patch_size = {5, 3};
    fx.face(f);
    fx.run();
    return fx.model.prisms;
  };
  const auto drawn = prisms_of(0), undrawn = prisms_of(1);
  EXPECT_EQ(drawn.size(), 18u);  // two 3x3 sub-patches of 3x3 cells
  ASSERT_EQ(undrawn.size(), drawn.size());
  // The same shapes; the undrawn ones are solid and never drawn, as any such solid.
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(undrawn[i].corners, drawn[i].corners);
    EXPECT_EQ(undrawn[i].normals, drawn[i].normals);
    EXPECT_EQ(drawn[i].flags & 0x10, 0u);
    EXPECT_EQ(undrawn[i].flags, drawn[i].flags | 0x10);
  }
}

// q3map2 bevels brushes with sides named "noshader": they are never drawn, so a caulk or
// clip brush with them stays undrawn, and a drawn brush with them stays drawn.
TEST(Q3Brushes, CompilerBevelSidesSayNothing) {
  for (const auto& [side_tex, nodraw] : std::vector<std::pair<int32_t, bool>>{{7, true}, {0, false}}) {
    SCOPED_TRACE(side_tex);
    Fixture fx;
    fx.bsp.textures.push_back({"noshader", 0, 1});
    fx.materials.push_back(11);  // a placeholder: no shader of that name exists
    fx.symbols.push_back(11);
    fx.bsp.planes.push_back({{0.7071f, 0.7071f, 0}, 1});
    fx.bsp.planes.push_back({{-0.7071f, 0.7071f, 0}, 1});
    fx.brush(0, side_tex);
    fx.bsp.brush_sides.push_back({6, 11});
    fx.bsp.brush_sides.push_back({7, 11});
    fx.bsp.brushes.back().side_count = 8;
    fx.run();
    ASSERT_EQ(fx.model.brushes.size(), 1u);
    EXPECT_EQ(fx.model.brushes[0].planes.size(), 8u);
    EXPECT_EQ((fx.model.brushes[0].flags & 0x10) != 0, nodraw);
  }
}

TEST(Q3Brushes, KindsFlagsAndLiquids) {
  struct Case {
    const char* name;
    int32_t tex, side_tex;
    bool door;
    size_t brushes;
    uint32_t flags;
    uint8_t kind;
    size_t liquids;
  };
  const std::vector<Case> cases = {
      {"solid rock", 0, 0, false, 1, 0, 0, 0},
      {"water volume", 2, 2, false, 1, 0x40, 5, 0},
      {"lava in the world", 3, 3, false, 1, 0x40, 5, 1},
      {"lava in a door", 3, 3, true, 1, 0x40, 5, 0},
      {"all sides invisible", 0, 7, false, 1, 0x10, 0, 0},
      {"sky sides", 0, 5, false, 1, 0x8, 0, 0},
      {"texture out of range", 42, 0, false, 0, 0, 0, 0},
      {"fog only", 6, 6, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    fx.brush(c.tex, c.side_tex);
    fx.run(c.door);
    ASSERT_EQ(fx.model.brushes.size(), c.brushes);
    EXPECT_EQ(fx.liquids.size(), c.liquids);
    if (!c.brushes) continue;
    EXPECT_EQ(fx.model.brushes[0].flags, c.flags);
    EXPECT_EQ(fx.model.brushes[0].kind, c.kind);
    EXPECT_EQ(fx.model.brushes[0].planes.size(), 6u);
  }
  Fixture fx;
  fx.brush(3, 3);
  fx.run();
  ASSERT_EQ(fx.liquids.size(), 1u);
  EXPECT_EQ(fx.liquids[0].name, "lava 0");
  EXPECT_EQ(fx.liquids[0].damage, (tesk::HurtDamage{30, 1}));
  EXPECT_EQ(fx.model.brushes[0].material, 3u);
}

}  // namespace
