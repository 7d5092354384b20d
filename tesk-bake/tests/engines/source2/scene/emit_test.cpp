// Face emission over hand-made draw calls: winding against the normals and the
// inconsistent-winding flag, tints and alpha, transforms of points, normals and
// tangents, lightmap coordinates, probe light, and emit_all at 1 and 8 threads.
#include "engines/source2/scene/emit/emit.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <tuple>

#include "core/pool.h"

namespace tesk_bake::source2 {
namespace {

using scene::Emit;

// `tris` separate counter-clockwise triangles in the xy plane (their cross product +z);
// the first `up` of them have +z normals (so they get flipped), the rest -z.
mesh::DrawCall triangles(size_t tris, size_t up) {
  mesh::DrawCall d;
  for (size_t k = 0; k < tris; ++k) {
    const float x = float(10 * k);
    const float nz = k < up ? 1.0f : -1.0f;
    for (std::array<float, 3> p : {std::array<float, 3>{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}) {
      d.indices.push_back(uint32_t(d.positions.size()));
      d.positions.push_back(p);
      d.normals.push_back({0, 0, nz});
      d.uvs.push_back({p[0], p[1]});
      d.colors.push_back({255, 255, 255, 200});
    }
  }
  return d;
}

TEST(S2Emit, WindingAndFlag) {
  ir::SceneModel model;
  Emit e{.model = model};
  struct Case {
    size_t tris, up;
    bool flag;
  };
  const std::vector<Case> cases = {{12, 3, true}, {12, 2, false}, {11, 5, false}, {12, 12, false}, {12, 6, true}};
  for (const Case& c : cases) {
    auto b = e.build_face(triangles(c.tris, c.up), std::nullopt, {1, 1, 1}, 0, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bad_winding, c.flag) << c.tris << " " << c.up;
    // Every triangle ends up against its normals: the first `up` reversed.
    for (size_t k = 0; k < c.tris; ++k) {
      const uint32_t* t = &b->face.indices[3 * k];
      EXPECT_EQ(t[1], k < c.up ? 3 * k + 2 : 3 * k + 1) << k;
    }
  }
  mesh::DrawCall two = triangles(1, 0);
  two.indices.resize(2);
  EXPECT_FALSE(e.build_face(two, std::nullopt, {1, 1, 1}, 0, true));
  EXPECT_FALSE(e.build_face(mesh::DrawCall{}, std::nullopt, {1, 1, 1}, 0, true));
  // Broken draw calls are dropped rather than read past their lists.
  mesh::DrawCall far = triangles(1, 0);
  far.indices[2] = 3;
  EXPECT_FALSE(e.build_face(far, std::nullopt, {1, 1, 1}, 0, true));
  mesh::DrawCall short_uvs = triangles(1, 0);
  short_uvs.uvs.pop_back();
  EXPECT_FALSE(e.build_face(short_uvs, std::nullopt, {1, 1, 1}, 0, true));
  mesh::DrawCall short_lightmap = triangles(1, 0);
  short_lightmap.lightmap_uvs = std::vector<std::array<float, 2>>{{0, 0}};
  EXPECT_FALSE(e.build_face(short_lightmap, std::nullopt, {1, 1, 1}, 0, true));
}

TEST(S2Emit, TintsAndAlpha) {
  ir::SceneModel model;
  Emit e{.model = model};
  struct Case {
    std::array<float, 3> tint;
    float dc_alpha;
    uint8_t r, a;
  };
  const std::vector<Case> cases = {
      {{5, 5, 5}, 1, 255, 200},    // gamma tint 1.8778617 saturates
      {{1, 1, 1}, 0.5f, 255, 127},  // draw-call alpha below the vertex alpha
      {{0.25f, 1, 1}, 1, uint8_t(std::pow(0.25f, 0.45454544f) * 255), 200},
      {{-1, 1, 1}, 1, 0, 200},
  };
  EXPECT_FLOAT_EQ(std::pow(4.0f, 0.45454544f), 1.8778617f);
  for (const Case& c : cases) {
    mesh::DrawCall d = triangles(1, 0);
    d.tint[3] = c.dc_alpha;
    auto b = e.build_face(d, std::nullopt, c.tint, 7, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->face.vertices[0].color[0], c.r) << c.tint[0];
    EXPECT_EQ(b->face.vertices[0].color[3], c.a) << c.dc_alpha;
    EXPECT_EQ(b->face.material, 7u);
  }
}

TEST(S2Emit, TransformLightmapAndProbes) {
  ir::SceneModel model;
  Emit e{.lightmap_mode = 1, .model = model, .lightmap_uv_scale = {0.5f, 2}};
  mesh::DrawCall d = triangles(1, 1);
  d.tangents = {{1, 0, 0, -1}};
  d.lightmap_uvs = std::vector<std::array<float, 2>>{{0.5f, 0.25f}, {0, 0}, {0, 0}};
  // Scales z to nothing and moves by (1, 2, 3): the normal (0, 0, 1) keeps itself.
  const scene::Transform flat = {{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 0, 3}}};
  auto b = e.build_face(d, flat, {1, 1, 1}, 0, true);
  ASSERT_TRUE(b);
  const ir::SceneVertex& v = b->face.vertices[0];
  EXPECT_EQ(v.position, (tesk::Vec3{1, 2, 3}));
  EXPECT_EQ(b->face.vertices[1].position, (tesk::Vec3{3, 2, 3}));
  EXPECT_EQ(v.normal, (tesk::Vec3{0, 0, 1}));
  ASSERT_TRUE(v.tangent);
  EXPECT_EQ(*v.tangent, (std::array<float, 4>{1, 0, 0, -1}));
  EXPECT_FALSE(b->face.vertices[1].tangent);
  EXPECT_EQ(v.lightmap_uv, (std::array<float, 2>{0.25f, 0.5f}));
  EXPECT_EQ(b->face.lighting, 1);

  // Not lightmappable: no lightmap coordinates, lit by the probes' fallback.
  probes::Probes p;
  for (auto& f : p.mean) f = {0.25f, 0.25f, 0.25f};
  e.probes = &p;
  auto lit = e.build_face(d, std::nullopt, {1, 1, 1}, 0, false);
  ASSERT_TRUE(lit);
  EXPECT_EQ(lit->face.lighting, 0);
  EXPECT_EQ(lit->face.vertices[0].lightmap_uv, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(lit->probe_missed, 3u);
  EXPECT_EQ(lit->probe_lit, 0u);
  const uint8_t q = uint8_t(std::round(std::pow(0.25f, 0.45454544f) * 255));
  EXPECT_EQ(lit->face.vertices[0].color[0], uint8_t(std::pow(q / 255.0f, 0.45454544f) * 255));
  e.probes = nullptr;
  EXPECT_EQ(e.build_face(d, std::nullopt, {1, 1, 1}, 0, false)->face.vertices[0].color[0], 255);
}

TEST(S2Emit, EmitAllInOrderAtAnyThreads) {
  std::vector<std::shared_ptr<const mesh::Mesh>> meshes;
  auto m = std::make_shared<mesh::Mesh>();
  m->draw_calls = {triangles(12, 6), triangles(2, 0), mesh::DrawCall{}};
  meshes.push_back(m);
  std::vector<scene::Placed> placed;
  for (uint32_t i = 0; i < 300; ++i) {
    scene::Placed p{.mesh = 0, .draw_call = i % 3, .material = i, .row = i};
    if (i % 2) p.transform = scene::Transform{{{1, 0, 0, float(i)}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    placed.push_back(p);
  }
  auto run = [&](size_t threads) {
    tesk::pool::set_threads(threads);
    auto model = std::make_unique<ir::SceneModel>();
    Emit e{.model = *model};
    e.emit_all(placed, meshes);
    EXPECT_EQ(e.triangles, 100u * 14);
    EXPECT_EQ(e.bad_winding, 100u);
    return model;
  };
  auto one = run(1), eight = run(8);
  tesk::pool::set_threads(0);
  ASSERT_EQ(one->faces.size(), 200u);
  EXPECT_EQ(one->faces[1].material, 1u);
  EXPECT_EQ(one->faces, eight->faces);
  // The faces built into storage taken ahead are the ones build_face gives.
  ir::SceneModel scratch;
  Emit e{.model = scratch};
  size_t k = 0;
  for (const scene::Placed& p : placed)
    if (auto b = e.build_face(m->draw_calls[p.draw_call], p.transform, p.tint, p.material, true))
      EXPECT_EQ(one->faces[k++], b->face) << k;
  EXPECT_EQ(k, one->faces.size());
}

// emit_all builds in the model's own storage and closes up the placements that give no
// face; the model and the counts must be those of build_face and push_face_fog one by
// one: into a model holding faces already, with side lists shorter or longer than its
// faces, failures first, between and last, none kept at all, probe light, any threads.
TEST(S2Emit, EmitAllAsPushingEachFace) {
  auto m = std::make_shared<mesh::Mesh>();
  mesh::DrawCall bad = triangles(2, 1);
  bad.indices.push_back(99);  // past its vertices: no face
  m->draw_calls = {triangles(12, 3), mesh::DrawCall{}, bad, triangles(1, 1)};
  const std::vector<std::shared_ptr<const mesh::Mesh>> meshes = {m};
  probes::Probes pr;
  for (auto& f : pr.mean) f = {0.5f, 0.25f, 1};
  auto placements = [](std::vector<uint32_t> calls) {
    std::vector<scene::Placed> out;
    for (size_t i = 0; i < calls.size(); ++i) {
      scene::Placed p{.mesh = 0, .draw_call = calls[i], .material = uint32_t(i), .row = uint32_t(100 + i)};
      if (i % 3) p.transform = scene::Transform{{{0, -1, 0, float(i)}, {1, 0, 0, 2}, {0, 0, 1, 0}}};
      p.tint = {1, 0.5f, float(i % 4)};
      out.push_back(p);
    }
    return out;
  };
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < 500; ++i) many.push_back(i % 7 == 0 ? 1 + i % 2 : (i % 5 ? 0 : 3));
  const std::vector<std::vector<scene::Placed>> cases = {
      placements({1, 2, 0, 3, 1, 0, 2}), placements({0, 3, 1}), placements({1, 2, 1}), placements({}),
      placements(many)};
  // Side lists shorter, equal and longer than the faces already held.
  const std::vector<std::pair<size_t, size_t>> sides = {{0, 1}, {2, 2}, {3, 5}};
  for (size_t c = 0; c < cases.size(); ++c)
    for (auto [rows, fogs] : sides)
      for (bool lit : {false, true})
        for (size_t threads : {1, 8}) {
          ir::SceneModel want, got;
          for (ir::SceneModel* model : {&want, &got}) {
            model->faces.resize(2);
            model->faces[1].material = 7;
            model->face_rows.assign(rows, 5);
            model->face_fog.assign(fogs, 6);
          }
          Emit plain{.model = want, .lightmap_uv_scale = {2, 3}, .probes = lit ? &pr : nullptr};
          for (const scene::Placed& p : cases[c])
            if (auto b = plain.build_face(m->draw_calls[p.draw_call], p.transform, p.tint, p.material, true)) {
              plain.triangles += b->face.indices.size() / 3;
              plain.probe_lit += b->probe_lit;
              plain.probe_missed += b->probe_missed;
              plain.bad_winding += b->bad_winding ? 1 : 0;
              want.push_face_fog(std::move(b->face), p.row, std::nullopt);
            }
          tesk::pool::set_threads(threads);
          Emit e{.model = got, .lightmap_uv_scale = {2, 3}, .probes = lit ? &pr : nullptr};
          e.emit_all(cases[c], meshes);
          tesk::pool::set_threads(0);
          const std::string at = fmt::format("case {} sides {} {} lit {} threads {}", c, rows, fogs, lit, threads);
          EXPECT_EQ(got.faces, want.faces) << at;
          EXPECT_EQ(got.face_rows, want.face_rows) << at;
          EXPECT_EQ(got.face_fog, want.face_fog) << at;
          EXPECT_EQ(std::tuple(e.triangles, e.probe_lit, e.probe_missed, e.bad_winding),
                    std::tuple(plain.triangles, plain.probe_lit, plain.probe_missed, plain.bad_winding))
              << at;
        }
}

}  // namespace
}  // namespace tesk_bake::source2

namespace tesk_bake::source2 {
namespace {

// Normals and tangents go through a four-wide path and a scalar tail: every vertex,
// wherever it falls, is the renormalised transformed direction, or its own direction
// when the result is not longer than 1e-6.
TEST(S2Emit, TransformedDirectionsAnywhereInTheDrawCall) {
  const std::vector<std::array<float, 3>> dirs = {{0, 0, 1},  {1, 2, 3},    {0, 0, 0},     {-3, 0.5f, 2},
                                                  {0, 1e-7f, 0}, {1, -1, 1e-3f}, {0.3f, 0.4f, 0}};
  const scene::Transform t = {{{0.8f, -0.6f, 0, 5}, {0.6f, 0.8f, 0, 0}, {0, 0, 2.5f, 1}}};
  auto want = [&](std::array<float, 3> n) {
    const float r[3] = {t[0][0] * n[0] + t[0][1] * n[1] + t[0][2] * n[2], t[1][0] * n[0] + t[1][1] * n[1] + t[1][2] * n[2],
                        t[2][0] * n[0] + t[2][1] * n[1] + t[2][2] * n[2]};
    const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    return len > 1e-6f ? tesk::Vec3{r[0] / len, r[1] / len, r[2] / len} : tesk::Vec3{n[0], n[1], n[2]};
  };
  mesh::DrawCall d;
  for (size_t i = 0; i < dirs.size(); ++i) {
    d.positions.push_back({float(i), 0, 0});
    d.normals.push_back(dirs[i]);
    d.uvs.push_back({0, 0});
    d.colors.push_back({255, 255, 255, 255});
    d.tangents.push_back({dirs[i][0], dirs[i][1], dirs[i][2], i % 2 ? 1.0f : -1.0f});
  }
  d.indices = {0, 1, 2, 3, 4, 5};
  ir::SceneModel model;
  Emit e{.model = model};
  for (size_t count : {dirs.size(), size_t(4), size_t(3)}) {
    mesh::DrawCall c = d;
    c.positions.resize(count), c.normals.resize(count), c.uvs.resize(count), c.colors.resize(count);
    c.tangents.resize(count - 1);
    c.indices = {0, 1, 2};
    auto b = e.build_face(c, t, {1, 1, 1}, 0, true);
    ASSERT_TRUE(b);
    for (size_t i = 0; i < count; ++i) {
      const ir::SceneVertex& v = b->face.vertices[i];
      EXPECT_EQ(v.normal, want(dirs[i])) << count << " vertices, vertex " << i;
      if (i + 1 < count) {
        ASSERT_TRUE(v.tangent) << i;
        const tesk::Vec3 w = want(dirs[i]);
        EXPECT_EQ(*v.tangent, (std::array<float, 4>{w.x, w.y, w.z, c.tangents[i][3]})) << count << ", " << i;
      } else {
        EXPECT_FALSE(v.tangent) << "past the tangents";
      }
    }
  }
}

}  // namespace
}  // namespace tesk_bake::source2
