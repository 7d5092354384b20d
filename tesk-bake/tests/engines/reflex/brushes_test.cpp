#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engines/reflex/build/build.h"
#include "engines/reflex/install.h"
#include "engines/reflex/writers.h"
#include "support/hull_faces.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;
using tesk_bake::reflex::map::Brush;
using tesk_bake::reflex::map::Face;
using Report = tesk_bake::bake::report::Report;

// One brush step over `brushes` in an install holding `files`.
struct Step {
  Install install;
  material::Materials materials{install.vfs};
  Report report;
  tesk_bake::ir::Scene scene;
  tesk_bake::ir::SceneModel world;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{scene.provenance, names, scene::describe};
  scene::BrushStep step;

  explicit Step(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files)
      : install(files, {}),
        step{materials, {}, {}, world, ctx, scene.hurt_volumes, report} {
    step.grey = materials.resolve(material::GREY, report);
  }
  void run(const std::vector<Brush>& brushes) { step.run(brushes, nullptr); }
};

Face face(std::vector<uint64_t> idx, std::optional<std::string> mat = std::nullopt, uint32_t colour = 0) {
  Face f;
  f.indices = std::move(idx);
  f.material = std::move(mat);
  f.colour = colour;
  f.scale_u = f.scale_v = 1;
  return f;
}

// A unit-free floor triangle: normal +y in map space.
const std::vector<std::array<float, 3>> FLOOR = {{0, 0, 0}, {0, 0, 128}, {128, 0, 0}};

Brush tetra(std::optional<std::string> mat = std::nullopt) {
  Brush b;
  b.vertices = {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}, {0, 0, 64}};
  b.faces = {face({0, 2, 1}, mat), face({0, 1, 3}, mat), face({0, 3, 2}, mat), face({1, 2, 3}, mat)};
  return b;
}

TEST(ReflexBrushes, FaceCases) {
  struct Case {
    std::string what;
    std::vector<std::array<float, 3>> vertices;
    Face face;
    size_t drawn;
    std::vector<tesk::Vec3> positions;
    std::vector<std::array<float, 2>> uvs;
    std::array<uint8_t, 4> colour;
  };
  const std::array<uint8_t, 4> grey{188, 188, 188, 255};
  Face scaled = face({0, 1, 2});
  scaled.scale_u = 0;
  scaled.scale_v = 2;
  scaled.offset_u = 64;
  const std::vector<Case> cases = {
      {"repeated and out-of-range indices", FLOOR, face({0, 1, 1, 9, 2, 0}), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"two valid indices", FLOOR, face({0, 1, 7}), 0, {}, {}, grey},
      {"collinear points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, face({0, 1, 2}), 0, {}, {}, grey},
      {"scale 0 counts as 1", FLOOR, scaled, 1, {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}},
       {{0.5f, 0}, {0.5f, 0.5f}, {1.5f, 0}}, grey},
      {"a 45 degree floor", {{0, 0, 0}, {0, 0, 128}, {128, -128, 0}}, face({0, 1, 2}), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, -128}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"a wall facing x projects (z, y)", {{0, 0, 0}, {0, 128, 0}, {0, 0, 128}}, face({0, 1, 2}), 1,
       {{0, 0, 0}, {0, 0, 128}, {0, 128, 0}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"colour alpha 0 is ignored", FLOOR, face({0, 1, 2}, std::nullopt, 0x00ff0000), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"colour alpha 128 gives its rgb", FLOOR, face({0, 1, 2}, std::nullopt, 0x80ff0000), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}}, {{0, 0}, {0, 1}, {1, 0}}, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Step s({});
    Brush b;
    b.vertices = c.vertices;
    b.faces = {c.face};
    s.run({b});
    ASSERT_EQ(s.world.faces.size(), c.drawn);
    EXPECT_TRUE(s.world.hulls.empty());
    if (!c.drawn) continue;
    const tesk_bake::ir::SceneFace& f = s.world.faces[0];
    ASSERT_EQ(f.vertices.size(), c.positions.size());
    for (size_t i = 0; i < f.vertices.size(); ++i) {
      EXPECT_EQ(f.vertices[i].position, c.positions[i]) << i;
      EXPECT_NEAR(f.vertices[i].uv[0], c.uvs[i][0], 1e-6) << i;
      EXPECT_NEAR(f.vertices[i].uv[1], c.uvs[i][1], 1e-6) << i;
      EXPECT_EQ(f.vertices[i].color, c.colour) << i;
    }
    EXPECT_EQ(f.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(f.vertex_colors);
    EXPECT_EQ(f.lighting, 2);
    ASSERT_TRUE(f.normal);
    EXPECT_NEAR(f.normal->x * f.normal->x + f.normal->y * f.normal->y + f.normal->z * f.normal->z, 1, 1e-6);
  }
}

TEST(ReflexBrushes, NewellNormalOfAFloorPointsUp) {
  Step s({});
  Brush b;
  b.vertices = FLOOR;
  b.faces = {face({0, 1, 2})};
  s.run({b});
  ASSERT_EQ(s.world.faces.size(), 1u);
  EXPECT_EQ(*s.world.faces[0].normal, (tesk::Vec3{0, 0, 1}));  // scene (nx, nz, ny)
  EXPECT_EQ(s.world.faces[0].vertices[0].normal, (tesk::Vec3{0, 0, 1}));
}

TEST(ReflexBrushes, HullsEditorVolumesAndHazards) {
  {
    Step s({});
    Brush three = tetra();
    three.faces[3].indices = {1, 2, 2};  // only three faces kept
    s.run({tetra(), three});
    ASSERT_EQ(s.world.hulls.size(), 1u);
    EXPECT_EQ(s.world.hulls[0].face_count(), 4u);
    EXPECT_EQ(s.world.hulls[0].points[3], (tesk::Vec3{0, 64, 0}));
    EXPECT_EQ(s.world.hulls[0].material, s.world.faces[0].material);
    EXPECT_EQ(s.world.faces.size(), 7u);
    EXPECT_EQ(s.scene.provenance.sources.size(), 8u);  // seven faces, one hull
    EXPECT_EQ(s.world.hull_rows.size(), 1u);
  }
  {
    Step s({});
    Brush mixed = tetra();
    mixed.faces[2].material = "internal/editor/textures/editor_trigger";
    s.run({mixed, mixed});
    EXPECT_TRUE(s.world.faces.empty());
    EXPECT_TRUE(s.world.hulls.empty());
    EXPECT_EQ(s.report.dropped_brush_entities.at("editor volume brush"), 2u);
  }
  {
    // A lava face whose indices are unusable among faces that only collide.
    Step s({{"readme.txt", bytes_of("x")}});
    std::vector<Brush> brushes(12, tetra("internal/editor/textures/editor_nolight"));
    Brush lava = tetra("internal/editor/textures/editor_nolight");
    lava.faces.push_back(face({0, 0, 0}, "env/liquids/Lava"));
    brushes.push_back(lava);
    s.run(brushes);
    EXPECT_TRUE(s.world.faces.empty());
    ASSERT_EQ(s.world.hulls.size(), 13u);
    EXPECT_EQ(s.world.hulls[0].flags, 0x10u);  // nothing drawn: no-draw
    EXPECT_EQ(s.world.hulls[12].flags, 0x40u);
    EXPECT_FALSE(s.world.hulls[12].material);
    ASSERT_EQ(s.scene.hurt_volumes.size(), 1u);
    const tesk::BakedHurtVolume& v = s.scene.hurt_volumes[0];
    EXPECT_EQ(v.name, "lava 12");
    EXPECT_EQ(std::get<tesk::HurtDamage>(v.kind).amount, 30.0f);
    EXPECT_EQ(v.lo, (tesk::Vec3{0, 0, -64}));  // (x, y, -z)
    EXPECT_EQ(v.hi, (tesk::Vec3{64, 64, 0}));
  }
}

TEST(ReflexBrushes, EachSpellingIsResolvedOnce) {
  Step s({{"m/rock.material", write_material("s", {})}});
  s.run({tetra("M/Rock"), tetra("m/rock"), tetra("m/ROCK")});
  EXPECT_EQ(s.step.cache.size(), 1u);
  ASSERT_EQ(s.materials.materials.size(), 2u);  // grey and the rock
  EXPECT_EQ(s.materials.materials[1].name, "M/Rock");
  for (const auto& f : s.world.faces) EXPECT_EQ(f.material, 1u);
}

// Faces that follow one another compare spellings word by word: two faces share a
// material exactly when their spellings match ignoring case, whether they differ in a
// whole word, in the bytes after the last word, or in length alone.
TEST(ReflexBrushes, NeighbouringSpellingsShareAMaterialOnlyWhenTheyMatch) {
  const std::vector<std::string> spellings = {
      "m/rock",           "m/rock",           "m/rocl",           "m/rock2",          "m/rock",
      "m/rocks/abcdefg1", "m/rocks/abcdefg1", "m/rocks/abcdefg2", "m/Rocks/abcdefg2", "n/rocks/abcdefg2",
      "m/rocks/abcdefgh", "m/rocks/abcdefgh0123456789abc", "m/rocks/abcdefgh8", "m/rocks/abcdefgh8", "", "",
      "m/rocks_abcdefgh", "m/rocks_abcdefgi", "m/rocks/abcdefgh", "M/ROCKS/ABCDEFGH"};
  std::vector<Brush> brushes;
  for (size_t i = 0; i < spellings.size(); i += 4) {
    Brush b = tetra();
    for (size_t k = 0; k < 4; ++k) b.faces[k].material = spellings[i + k];
    brushes.push_back(b);
  }
  Step s({});
  s.run(brushes);
  ASSERT_EQ(s.world.faces.size(), spellings.size());
  auto lower = [](std::string t) {
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  for (size_t i = 0; i < spellings.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      EXPECT_EQ(s.world.faces[i].material == s.world.faces[j].material, lower(spellings[i]) == lower(spellings[j]))
          << spellings[i] << " against " << spellings[j];
}

// Power-of-two scales and texel sizes multiply by their reciprocals; every vertex's
// texture coordinates must keep the quotients' bits, whatever the scale.
TEST(ReflexBrushes, TextureCoordinatesKeepTheQuotientsBits) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float su, sv, texel, rotation;
  };
  const std::vector<Case> cases = {
      {1, 1, 128, 0},         {2, 0.5f, 128, 0},         {-4, 0.25f, 64, 0},       {3, 0.1f, 128, 0},
      {1, 1, 3, 0},           {0.5f, -2, 0.125f, 90},    {1e-7f, 0, 128, 0},       {0x1p-19f, 0x1p20f, 128, 0},
      {0x1p127f, 0x1p-126f, 1, 0}, {0x1p-127f, 7, 128, 0}, {1e30f, -1e-5f, 5, 33}, {inf, nan, 128, 0},
      {2, 2, 0x1p-127f, 0},   {1, 1, -0.0f, 0},          {4, 4, inf, 45},
  };
  // Points whose quotients round: thirds, tiny and huge values, signed zeros.
  const std::vector<std::array<float, 3>> points = {
      {1.0f / 3, 0, 7.0f / 3}, {-0.0f, 0, 1e-38f}, {1e9f, 0, -5e-39f}, {129.7f, 0, 1e9f}, {-1e-45f, 0, 3e7f}};
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.su << " " << c.sv << " texel " << c.texel << " rotation " << c.rotation);
    Step s({});
    s.step.grey.texel_size = c.texel;
    Brush b;
    b.vertices = points;
    Face f = face({0, 1, 2, 3, 4});
    f.scale_u = c.su;
    f.scale_v = c.sv;
    f.offset_u = 1.0f / 7;
    f.offset_v = -11;
    f.rotation = c.rotation;
    b.faces = {f};
    s.run({b});
    ASSERT_EQ(s.world.faces.size(), 1u);
    const auto& out = s.world.faces[0].vertices;
    ASSERT_EQ(out.size(), points.size());
    // The plain rule for a floor: U and V from the rotated (x, z), divided by the
    // scale (under 1e-6 taken as 1), offset, divided by the texel size.
    const float rad = c.rotation * 0.017453292f;
    const float sn = c.rotation == 0 ? 0.0f : std::sin(rad), k = c.rotation == 0 ? 1.0f : std::cos(rad);
    const float su = std::fabs(c.su) < 0.000001f ? 1.0f : c.su, sv = std::fabs(c.sv) < 0.000001f ? 1.0f : c.sv;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto& p = points[i];
      const float U = 1 * k * p[0] + 0 * sn * p[1] + (1 * sn + 0 * k) * p[2];
      const float V = -1 * sn * p[0] + 0 * k * p[1] + (1 * k - 0 * sn) * p[2];
      EXPECT_EQ(bits(out[i].uv[0]), bits((U / su + f.offset_u) / c.texel)) << i;
      EXPECT_EQ(bits(out[i].uv[1]), bits((V / sv + f.offset_v) / c.texel)) << i;
    }
  }
  // Only normal powers of two have exact reciprocals.
  const std::vector<std::pair<float, bool>> divisors = {
      {1, true},      {-1, true},        {0.5f, true},   {-4, true},        {0x1p127f, true}, {0x1p-126f, true},
      {3, false},     {0.1f, false},     {0, false},     {-0.0f, false},    {0x1p-127f, false}, {0x1p-149f, false},
      {inf, false},   {-inf, false},     {nan, false},   {std::numeric_limits<float>::max(), false}, {1.0000001f, false}};
  for (const auto& [d, exact] : divisors) EXPECT_EQ(scene::exact_reciprocal(d), exact) << d;
}

// The faces and hulls of the step, with its scratch lists and kept reciprocals, equal a
// plain rebuild: every face cleaned by search, Newell's sum taken round the loop by a
// modulo, the coordinates divided, the fan built index by index. The brushes mix face
// sizes (past 64 cleaned indices too), repeats and gaps, skipped and undrawn faces, and
// divisors that change from face to face, back to earlier ones and through NaN; the
// second run changes the texel size under kept reciprocals.
TEST(ReflexBrushes, StepEqualsThePlainRebuild) {
  using tesk_bake::ir::SceneFace;
  using tesk_bake::ir::SceneVertex;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> scales = {1, 1, 0.5f, 3, 1, 0, 1e-7f, -2, nan, nan, 0.1f, 1, 0x1p-20f};
  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  std::vector<Brush> brushes;
  for (int k = 0; k < 60; ++k) {
    Brush b;
    const size_t nv = std::vector<size_t>{3, 4, 8, 8, 20, 64, 65, 200}[pick(8)];
    for (size_t i = 0; i < nv; ++i)  // a squashed ring, so most triples make a face
      b.vertices.push_back({float(int(rng() % 2001) - 1000) / 4, float(int(rng() % 17)), float(int(rng() % 2001) - 1000)});
    const size_t faces = 1 + pick(9);
    for (size_t f = 0; f < faces; ++f) {
      std::vector<uint64_t> idx;
      const size_t n = pick(3) == 0 ? 2 + pick(4) : 3 + pick(std::min<size_t>(nv + 8, 160));
      for (size_t i = 0; i < n; ++i) idx.push_back(pick(5) == 0 ? pick(nv + 3) : pick(nv));
      Face fc = face(idx, pick(4) == 0 ? std::optional<std::string>("internal/editor/textures/editor_nolight") : std::nullopt,
                     pick(3) == 0 ? 0xff000000u | uint32_t(rng()) : 0);
      fc.scale_u = scales[pick(scales.size())];
      fc.scale_v = scales[pick(scales.size())];
      fc.offset_u = float(pick(5)) / 3;
      fc.offset_v = -float(pick(7));
      fc.rotation = pick(3) == 0 ? float(pick(360)) : 0;
      b.faces.push_back(fc);
    }
    brushes.push_back(b);
  }
  // Plain drawn faces at both ends: the second run starts on the first's last divisors.
  brushes.insert(brushes.begin(), tetra());
  brushes.push_back(tetra());

  Step s({});
  auto plain = [&](const Brush& b, float texel, tesk_bake::ir::SceneModel& out) {
    const size_t nv = b.vertices.size();
    std::vector<std::vector<size_t>> polygons;
    for (const Face& f : b.faces) {
      std::vector<size_t> idx;
      for (uint64_t i : f.indices)
        if (i < nv && std::find(idx.begin(), idx.end(), i) == idx.end()) idx.push_back(size_t(i));
      if (idx.size() < 3) continue;
      double nx = 0, ny = 0, nz = 0;
      for (size_t k = 0; k < idx.size(); ++k) {
        const auto& p = b.vertices[idx[k]];
        const auto& q = b.vertices[idx[(k + 1) % idx.size()]];
        nx += double(p[1] - q[1]) * double(p[2] + q[2]);
        ny += double(p[2] - q[2]) * double(p[0] + q[0]);
        nz += double(p[0] - q[0]) * double(p[1] + q[1]);
      }
      const float fx = float(nx), fy = float(ny), fz = float(nz);
      const float inv = 1.0f / std::sqrt(fx * fx + fy * fy + fz * fz);
      if (!(std::isfinite(inv) && inv > 0)) continue;
      const float ux = fx * inv, uy = fy * inv, uz = fz * inv;
      if (ux == 0 && uy == 0 && uz == 0) continue;
      polygons.push_back(idx);
      if (f.material) continue;  // no-light: collides, not drawn
      const bool floor = std::fabs(ux) <= std::fabs(uy) && std::fabs(uz) <= std::fabs(uy);
      const float A = floor ? 1 : 0, C = floor ? 1 : (std::fabs(ux) < std::fabs(uz) ? 1.0f : 0.0f);
      const float B = floor ? 0 : (std::fabs(uz) <= std::fabs(ux) ? 1.0f : 0.0f), D = floor ? 0 : 1;
      const float rad = f.rotation * 0.017453292f;
      const float sn = f.rotation == 0 ? 0.0f : std::sin(rad), cs = f.rotation == 0 ? 1.0f : std::cos(rad);
      const float su = std::fabs(f.scale_u) < 0.000001f ? 1.0f : f.scale_u;
      const float sv = std::fabs(f.scale_v) < 0.000001f ? 1.0f : f.scale_v;
      const std::array<uint8_t, 4> colour =
          (f.colour >> 24) != 0 ? std::array<uint8_t, 4>{uint8_t(f.colour >> 16), uint8_t(f.colour >> 8), uint8_t(f.colour), 255}
                                : std::array<uint8_t, 4>{188, 188, 188, 255};
      SceneFace sf;
      for (size_t i : idx) {
        const auto& p = b.vertices[i];
        const float U = C * cs * p[0] + D * sn * p[1] + (A * sn + B * cs) * p[2];
        const float V = -C * sn * p[0] + D * cs * p[1] + (A * cs - B * sn) * p[2];
        SceneVertex v;
        v.position = {p[0], p[2], p[1]};
        v.normal = {ux, uz, uy};
        v.uv = {(U / su + f.offset_u) / texel, (V / sv + f.offset_v) / texel};
        v.color = colour;
        sf.vertices.push_back(v);
      }
      for (uint32_t t = 1; t + 1 < idx.size(); ++t) sf.indices.insert(sf.indices.end(), {0, t, t + 1});
      sf.material = s.step.grey.material;
      sf.normal = tesk::Vec3{ux, uz, uy};
      sf.vertex_colors = true;
      out.faces.push_back(sf);
    }
    if (nv > 3 && polygons.size() > 3) {
      tesk_bake::ir::Hull h;
      for (const auto& p : b.vertices) h.points.push_back({p[0], p[2], p[1]});
      h.add_faces(polygons);
      out.hulls.push_back(h);
    }
  };

  tesk_bake::ir::SceneModel want;
  for (const float texel : {128.0f, 3.0f}) {
    s.step.grey.texel_size = texel;
    s.run(brushes);
    for (const Brush& b : brushes) plain(b, texel, want);
  }
  // Floats compared by their bits: NaN coordinates are equal when their bits are.
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  ASSERT_EQ(s.world.faces.size(), want.faces.size());
  for (size_t i = 0; i < want.faces.size(); ++i) {
    SCOPED_TRACE(i);
    const SceneFace &got = s.world.faces[i], &w = want.faces[i];
    ASSERT_EQ(got.vertices.size(), w.vertices.size());
    for (size_t v = 0; v < w.vertices.size(); ++v) {
      SceneVertex a = got.vertices[v], e = w.vertices[v];
      EXPECT_EQ(bits(a.uv[0]), bits(e.uv[0])) << v;
      EXPECT_EQ(bits(a.uv[1]), bits(e.uv[1])) << v;
      a.uv = e.uv = {};
      EXPECT_EQ(a, e) << v;
    }
    EXPECT_EQ(got.indices, w.indices);
    EXPECT_EQ(got.material, w.material);
    EXPECT_EQ(got.normal, w.normal);
    EXPECT_EQ(got.lighting, w.lighting);
    EXPECT_TRUE(got.vertex_colors);
  }
  ASSERT_EQ(s.world.hulls.size(), want.hulls.size());
  for (size_t h = 0; h < want.hulls.size(); ++h) {
    EXPECT_EQ(s.world.hulls[h].points, want.hulls[h].points) << h;
    EXPECT_EQ(s.world.hulls[h].face_list, want.hulls[h].face_list) << h;
  }
  EXPECT_GT(want.faces.size(), 100u);
  EXPECT_GT(want.hulls.size(), 20u);
}

// Each face keeps the first occurrence of each index in range, in order; brushes of up
// to 64 vertices mark them in a word, larger ones search.
TEST(ReflexBrushes, CleanedIndicesKeepFirstOccurrences) {
  const uint64_t big = std::numeric_limits<uint64_t>::max();
  auto clean = [](const std::vector<uint64_t>& in, size_t nv) {
    std::vector<size_t> out;
    for (uint64_t i : in)
      if (i < nv && std::find(out.begin(), out.end(), i) == out.end()) out.push_back(size_t(i));
    return out;
  };
  for (size_t nv : {4, 33, 63, 64, 65, 100}) {
    SCOPED_TRACE(nv);
    Brush b;
    // Points on a circle in the floor plane, so any three distinct ones make a face.
    for (size_t i = 0; i < nv; ++i) {
      const double a = 6.283185307179586 * double(i) / double(nv);
      b.vertices.push_back({float(1000 * std::cos(a)), 0, float(1000 * std::sin(a))});
    }
    const uint64_t last = nv - 1, half = nv / 2;
    b.faces = {face({0, 1, 2, 1, 0, last}), face({0, 32, 1, 32, 2, 0}), face({nv, 0, 64, 1, 65, 2, 128, last}),
               face({big, 0, half, big - 63, 1, last, half}), face({last, 2, 1, 63, 64, 0})};
    Step s({});
    s.run({b});
    ASSERT_EQ(s.world.hulls.size(), 1u);
    const auto polygons = tesk_test::loops_of(s.world.hulls[0]);
    ASSERT_EQ(polygons.size(), b.faces.size());
    for (size_t f = 0; f < b.faces.size(); ++f) EXPECT_EQ(polygons[f], clean(b.faces[f].indices, nv)) << f;
  }
}

// Rows made by the step, copied or not, equal the context's own rows for the same
// arguments, and the face lists stay beside the faces.
TEST(ReflexBrushes, RowsAreTheContextsRows) {
  Step s({{"m/rock.material", write_material("s", {})}});
  s.ctx.row(3, 9, 9, 9, 5, 0);  // a row of another key before the step
  s.world.faces.emplace_back();  // a face without rows
  // Drawn brushes' hulls share the faces' key, so runs of rows cross brushes.
  std::vector<Brush> brushes = {tetra(), tetra(), tetra("internal/editor/textures/editor_clip"), tetra(),
                                tetra("internal/editor/textures/editor_weaponclip"), tetra("env/liquids/lava")};
  brushes[3].faces[1].indices = {0, 0};
  brushes[3].faces[2].material = brushes[5].faces[0].material = "m/rock";  // materials change within a brush
  s.run(brushes);
  s.run({tetra("internal/editor/textures/editor_clip")});  // a second run, rows of the same key before
  s.run({tetra()});
  s.ctx.model = 7;
  s.run({tetra()});  // a changed context must not copy rows made under the old one

  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx plain{provenance, names, scene::describe};
  const auto& made = s.scene.provenance.sources;
  const auto& w = s.world;
  ASSERT_EQ(made.size(), 1 + (w.faces.size() - 1) + w.hulls.size());
  for (size_t i = 0; i < made.size(); ++i) {
    const tesk::symbols::Source& m = made[i];
    plain.model = m.model;
    EXPECT_EQ(plain.row(m.kind, m.index, m.sub, m.material, m.key_a, m.key_b), i);
    EXPECT_EQ(provenance.sources[i], m) << i;
  }
  EXPECT_EQ(made.back().model, 7u);
  EXPECT_EQ(provenance.strings.texts, s.scene.provenance.strings.texts);
  std::set<uint32_t> keys;
  for (const auto& m : made) keys.insert(m.key_a);
  EXPECT_GE(keys.size(), 4u);  // faces, two kinds of clip, the other key
  // A face's key is a drawn hull's, and so the next brush's faces.
  const std::vector<std::array<uint32_t, 4>> first = {{2, 0, 0, 0}, {2, 0, 1, 0}, {2, 0, 2, 0}, {2, 0, 3, 0},
                                                      {1, 0, 0, 0}, {2, 1, 0, 0}, {2, 1, 1, 0}};
  for (size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ((std::array<uint32_t, 4>{made[i + 1].kind, made[i + 1].index, made[i + 1].sub, made[i + 1].key_a}),
              first[i])
        << i;

  ASSERT_EQ(w.face_rows.size(), w.faces.size());
  ASSERT_EQ(w.face_fog.size(), w.faces.size());
  EXPECT_EQ(w.face_rows[0], tesk_bake::ir::NONE);
  for (size_t f = 1; f < w.faces.size(); ++f) {
    EXPECT_EQ(made.at(w.face_rows[f]).kind, 2) << f;
    EXPECT_EQ(made.at(w.face_rows[f]).material, w.faces[f].material) << f;
    EXPECT_EQ(w.face_fog[f], tesk_bake::ir::NONE) << f;
  }
  for (size_t h = 0; h < w.hulls.size(); ++h) {
    EXPECT_EQ(made.at(w.hull_rows[h]).kind, 1) << h;
    EXPECT_EQ(made.at(w.hull_rows[h]).key_a, w.hulls[h].flags) << h;
  }
}

}  // namespace
