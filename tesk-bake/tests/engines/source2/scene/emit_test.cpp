// Face emission over hand-made draw calls: winding against the normals and the
// inconsistent-winding flag, tints and alpha, transforms of points, normals and
// tangents, lightmap coordinates, probe light, and emit_all at 1 and 8 threads.
#include "engines/source2/scene/emit/emit.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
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
  for (const scene::Placed& p : placed) {
    if (auto b = e.build_face(m->draw_calls[p.draw_call], p.transform, p.tint, p.material, true)) {
      EXPECT_EQ(one->faces[k++], b->face) << k;
    }
  }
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

namespace tesk_bake::source2 {
namespace {

// Face emission written as plainly as it reads, one vertex and one triangle at a time
// with scalar arithmetic: what the blocked, four-lane build must give bit for bit.
std::optional<scene::Built> plain_face(const Emit& e, const mesh::DrawCall& dc, const std::optional<scene::Transform>& tr,
                                       std::array<float, 3> tint, uint32_t material, bool lightmappable) {
  const size_t n = dc.positions.size();
  if (dc.indices.size() < 3 || n == 0 || dc.normals.size() < n || dc.uvs.size() < n || dc.colors.size() < n)
    return std::nullopt;
  for (uint32_t i : dc.indices)
    if (i >= n) return std::nullopt;
  const bool lightmapped = lightmappable && dc.lightmap_uvs.has_value();
  if (lightmapped && dc.lightmap_uvs->size() < n) return std::nullopt;
  const float gamma = 0.45454544f;
  float t[4] = {tint[0] * dc.tint[0], tint[1] * dc.tint[1], tint[2] * dc.tint[2], dc.tint[3]};
  float g[3];
  for (int c = 0; c < 3; ++c) g[c] = std::pow(std::min(std::max(t[c], 0.0f), 4.0f), gamma);
  const uint8_t a = uint8_t(std::clamp(std::max(t[3], 0.0f) * 255.0f, 0.0f, 255.0f));
  auto row = [&](int r, std::array<float, 3> p) { return (*tr)[r][0] * p[0] + (*tr)[r][1] * p[1] + (*tr)[r][2] * p[2]; };
  auto turn = [&](std::array<float, 3> d) {
    if (!tr) return tesk::Vec3{d[0], d[1], d[2]};
    const float x = row(0, d), y = row(1, d), z = row(2, d);
    const float len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 1e-6f)) return tesk::Vec3{d[0], d[1], d[2]};
    return tesk::Vec3{x / len, y / len, z / len};
  };
  scene::Built out;
  ir::SceneFace& f = out.face;
  for (size_t i = 0; i < n; ++i) {
    ir::SceneVertex v;
    const auto& p = dc.positions[i];
    v.position = tr ? tesk::Vec3{row(0, p) + (*tr)[0][3], row(1, p) + (*tr)[1][3], row(2, p) + (*tr)[2][3]}
                    : tesk::Vec3{p[0], p[1], p[2]};
    v.normal = turn(dc.normals[i]);
    if (i < dc.tangents.size()) {
      const auto& q = dc.tangents[i];
      const tesk::Vec3 d = turn({q[0], q[1], q[2]});
      v.tangent = std::array<float, 4>{d.x, d.y, d.z, q[3]};
    }
    float light[3] = {1, 1, 1};
    if (!lightmapped && e.probes) {
      const probes::Sample s = e.probes->cube(v.position);
      ++(s.inside ? out.probe_lit : out.probe_missed);
      const tesk::Vec3 irr = probes::cube_irradiance(s.faces, v.normal);
      for (int c = 0; c < 3; ++c) {
        const float q = std::round(std::pow(std::max(irr[c] * e.probe_scale, 0.0f), gamma) * 255.0f);
        light[c] = std::pow(float(uint8_t(std::clamp(q, 0.0f, 255.0f))) / 255.0f, gamma);
      }
    }
    for (int c = 0; c < 3; ++c) {
      const float vc = dc.has_colors ? float(dc.colors[i][c]) / 255.0f : 1.0f;
      v.color[c] = uint8_t(std::min(std::max(light[c] * g[c] * vc * 255.0f, 0.0f), 255.0f));
    }
    v.color[3] = std::min(dc.colors[i][3], a);
    if (lightmapped)
      v.lightmap_uv = {(*dc.lightmap_uvs)[i][0] * e.lightmap_uv_scale[0], (*dc.lightmap_uvs)[i][1] * e.lightmap_uv_scale[1]};
    v.uv = dc.uvs[i];
    f.vertices.push_back(v);
  }
  f.indices = dc.indices;
  size_t flipped = 0;
  const size_t tris = f.indices.size() / 3;
  for (size_t k = 0; k < tris; ++k) {
    uint32_t* tri = &f.indices[3 * k];
    const tesk::Vec3 pa = f.vertices[tri[0]].position, pb = f.vertices[tri[1]].position, pc = f.vertices[tri[2]].position;
    const tesk::Vec3 e1 = pb - pa, e2 = pc - pa;
    const tesk::Vec3 cr{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const tesk::Vec3 s = f.vertices[tri[0]].normal + f.vertices[tri[1]].normal + f.vertices[tri[2]].normal;
    if (cr.x * s.x + cr.y * s.y + cr.z * s.z > 0) {
      std::swap(tri[1], tri[2]);
      ++flipped;
    }
  }
  out.bad_winding = f.indices.size() >= 36 && 4 * std::min(flipped, tris - flipped) >= tris;
  f.lighting = lightmapped ? int32_t(e.lightmap_mode) : 0;
  f.lightmap = e.lightmap_tile;
  f.material = material;
  f.vertex_colors = true;
  return out;
}

// Equal to the bit: a sign of zero or a NaN's payload counts, and NaN equals itself.
std::string bit_difference(const ir::SceneFace& x, const ir::SceneFace& y) {
  if (x.vertices.size() != y.vertices.size()) return "vertex count";
  auto bits = [](const ir::SceneVertex& v) {
    std::array<uint32_t, 20> out{};
    size_t k = 0;
    const std::array<float, 4> t = v.tangent.value_or(std::array<float, 4>{});
    for (float f : {v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z, v.uv[0], v.uv[1],
                    v.lightmap_uv[0], v.lightmap_uv[1], t[0], t[1], t[2], t[3]})
      out[k++] = std::bit_cast<uint32_t>(f);
    out[k++] = v.tangent.has_value();
    for (uint8_t c : v.color) out[k++] = c;
    out[k++] = v.alpha_cut;
    return out;
  };
  for (size_t i = 0; i < x.vertices.size(); ++i)
    if (bits(x.vertices[i]) != bits(y.vertices[i])) return fmt::format("vertex {}", i);
  if (x.indices != y.indices) return "indices";
  if (std::tuple(x.lighting, x.lightmap, x.material, x.vertex_colors, x.normal) !=
      std::tuple(y.lighting, y.lightmap, y.material, y.vertex_colors, y.normal))
    return "face fields";
  return {};
}

// The blocked build, with AVX2 where the processor has it and without, against the
// plain one: vertex counts about the four- and eight-lane groups and the 32-vertex
// blocks, tangents for some of the vertices, no transform, a turning
// and scaling one, a dense one, one that flattens every normal to nothing and one with a NaN;
// directions of zero, tiny and huge length; painted or not, lightmapped or probe-lit;
// tints above the gamma cap and below zero; degenerate and repeated triangles, and
// indices past the last whole triangle; into a fresh face and into one holding a stale
// index list.
TEST(S2Emit, BlockedBuildMatchesThePlainOne) {
  std::mt19937 rng(71);
  std::uniform_real_distribution<float> u(-4, 4);
  auto direction = [&](size_t i) -> std::array<float, 3> {
    switch (i % 9) {
      case 0: return {0, 0, 0};
      case 1: return {0, 1e-7f, 0};
      case 2: return {3e18f, -1e19f, 2e18f};
      case 3: return {0, 0, 1};
      case 4: return {-0.0f, 0, -1};
      default: return {u(rng), u(rng), u(rng)};
    }
  };
  auto draw_call = [&](size_t n, size_t tangents, bool painted) {
    mesh::DrawCall d;
    for (size_t i = 0; i < n; ++i) {
      d.positions.push_back({u(rng) * 100, u(rng) * 100, i % 7 == 3 ? 0.0f : u(rng) * 100});
      d.normals.push_back(direction(i));
      d.uvs.push_back({u(rng), u(rng)});
      d.colors.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
      if (i < tangents) {
        const auto t = direction(i + 4);
        d.tangents.push_back({t[0], t[1], t[2], i % 2 ? 1.0f : -1.0f});
      }
    }
    d.lightmap_uvs.emplace();
    for (size_t i = 0; i < n; ++i) d.lightmap_uvs->push_back({u(rng), u(rng)});
    // n + 2 triangles, and then one or two indices of no whole triangle.
    for (size_t k = 0; k < 3 * (n + 2) + n % 3; ++k)
      d.indices.push_back(k % 11 == 5 ? d.indices.back() : uint32_t(rng() % n));
    d.tint = {0.5f, 2, 1, 0.75f};
    d.has_colors = painted;
    return d;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::optional<scene::Transform>> transforms = {
      std::nullopt,
      scene::Transform{{{0.8f, -0.6f, 0, 5}, {0.6f, 0.8f, 0, -3}, {0, 0, 2.5f, 1}}},
      // Every entry non-zero, so that a sum taken in another order rounds otherwise.
      scene::Transform{{{0.3f, -0.7f, 0.9f, 5.5f}, {1.1f, 0.2f, -0.4f, -3.25f}, {-0.6f, 0.5f, 0.8f, 1e-3f}}},
      scene::Transform{{{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}}},
      scene::Transform{{{1, 0, 0, 0}, {0, nan, 0, 0}, {0, 0, 1, 0}}},
  };
  const std::vector<std::array<float, 3>> tints = {{1, 1, 1}, {5, 0.3f, -2}, {0.25f, 1, 3}};
  probes::Probes pr;
  for (size_t f = 0; f < pr.mean.size(); ++f) pr.mean[f] = {0.1f * float(f), 0.5f, 1.5f};
  ir::SceneModel model;
  struct Restore {
    ~Restore() { scene::emit_without_avx2 = false; }
  } restore;
  for (bool sse2 : {false, true})
    for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 31, 32, 33, 36, 64, 65, 100})
      for (size_t tangents : {size_t(0), n, n - 1, std::min<size_t>(n, 5), std::min<size_t>(n, 33)})
        for (const auto& tr : transforms)
          for (bool painted : {false, true})
            for (int light = 0; light < 3; ++light) {
              scene::emit_without_avx2 = sse2;
              const mesh::DrawCall d = draw_call(n, tangents, painted);
              Emit e{.lightmap_mode = 1, .lightmap_tile = 4, .model = model, .lightmap_uv_scale = {0.5f, 3}};
              e.probes = light == 2 ? &pr : nullptr;
              e.probe_scale = 1.5f;
              const std::array<float, 3> tint = tints[(n + tangents) % tints.size()];
              const bool lightmappable = light == 1;
              const auto want = plain_face(e, d, tr, tint, 9, lightmappable);
              const auto got = e.build_face(d, tr, tint, 9, lightmappable);
              const std::string at = fmt::format("sse2 {}, {} vertices, {} tangents, transform {}, painted {}, light {}",
                                                 sse2, n, tangents, tr ? (*tr)[0][0] : -1, painted, light);
              ASSERT_EQ(got.has_value(), want.has_value()) << at;
              if (!want) continue;
              EXPECT_EQ(bit_difference(got->face, want->face), "") << at;
              EXPECT_EQ(std::tuple(got->probe_lit, got->probe_missed, got->bad_winding),
                        std::tuple(want->probe_lit, want->probe_missed, want->bad_winding))
                  << at;
              // Into a face already holding an index list of stale values: of the draw
              // call's length (written over in place) and of other lengths (replaced).
              for (size_t held : {d.indices.size(), d.indices.size() + 1, d.indices.size() - 1, size_t(0)}) {
                ir::SceneFace f;
                f.indices.assign(held, 0xdeadbeefu);
                scene::FaceCounts c;
                ASSERT_TRUE(e.build_into(d, tr, tint, 9, lightmappable, f, c)) << at;
                EXPECT_EQ(bit_difference(f, want->face), "") << at << ", held " << held;
              }
            }
}

}  // namespace
}  // namespace tesk_bake::source2

namespace tesk_bake::source2 {
namespace {

// The box each face is noted with is the in-order std::min / std::max fold of its
// positions, bit for bit: zeros of both signs first, last and between (the fold keeps
// the first of equal values), NaN skipped, infinities, vertex counts off the four-wide
// lanes, with and without a transform, faces kept after ones dropped, any threads.
TEST(S2Emit, EmittedBoxesAreTheInOrderFold) {
  std::mt19937 rng(11);
  // Zeros only, zeros as the smallest, zeros as the largest, anything.
  const std::vector<std::vector<float>> pools = {{0.0f, -0.0f, -0.0f, -0.0f},
                                                 {0.0f, -0.0f, 1.5f, NAN},
                                                 {0.0f, -0.0f, -2.0f, NAN},
                                                 {0.0f, -0.0f, 0.0f, -0.0f, 1.5f, -2.0f, NAN, INFINITY, -INFINITY, 3e-39f}};
  auto m = std::make_shared<mesh::Mesh>();
  for (uint32_t n : {1u, 3u, 4u, 5u, 31u, 32u, 33u, 70u}) {
    for (size_t variant = 0; variant < 8; ++variant) {
      const std::vector<float>& pool = pools[std::min<size_t>(variant, 3)];
      mesh::DrawCall d;
      for (uint32_t i = 0; i < n; ++i) {
        auto pick = [&] { return pool[rng() % pool.size()]; };
        d.positions.push_back({pick(), pick(), pick()});
        d.normals.push_back({0, 0, 1});
        d.uvs.push_back({0, 0});
        d.colors.push_back({255, 255, 255, 255});
      }
      for (uint32_t i = 0; i < 3; ++i) d.indices.push_back(i % n);
      m->draw_calls.push_back(std::move(d));
    }
  }
  m->draw_calls.push_back(mesh::DrawCall{});  // gives no face
  const std::vector<std::shared_ptr<const mesh::Mesh>> meshes = {m};
  std::vector<scene::Placed> placed;
  for (uint32_t i = 0; i < 3 * m->draw_calls.size(); ++i) {
    scene::Placed p{.mesh = 0, .draw_call = uint32_t((i * 7) % m->draw_calls.size()), .row = i};
    // Moved by -0, a point keeps -0 only where its three coordinates are -0: zeros of
    // both signs at any lane; a turn mixes the axes.
    if (i % 3 == 1) p.transform = scene::Transform{{{1, 0, 0, -0.0f}, {0, 1, 0, -0.0f}, {0, 0, 1, -0.0f}}};
    if (i % 3 == 2) p.transform = scene::Transform{{{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}}};
    placed.push_back(p);
  }
  auto bits = [](const std::array<float, 6>& b) {
    std::array<uint32_t, 6> u{};
    for (size_t k = 0; k < 6; ++k) u[k] = std::bit_cast<uint32_t>(b[k]);
    return u;
  };
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    ir::SceneModel model;
    model.faces.resize(3);  // faces emission did not push
    Emit e{.model = model};
    e.emit_all(placed, meshes);
    e.emit_all(placed, meshes);
    ASSERT_EQ(e.emitted.size(), model.faces.size());
    for (size_t f = 0; f < model.faces.size(); ++f) {
      if (f < 3) {
        EXPECT_FALSE(e.emitted[f].describes(model.faces[f])) << f;
        continue;
      }
      ASSERT_TRUE(e.emitted[f].describes(model.faces[f])) << f;
      std::array<float, 6> want{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
      for (const ir::SceneVertex& v : model.faces[f].vertices) {
        const float p[3] = {v.position.x, v.position.y, v.position.z};
        for (int a = 0; a < 3; ++a) want[a] = std::min(want[a], p[a]), want[3 + a] = std::max(want[3 + a], p[a]);
      }
      EXPECT_EQ(bits(e.emitted[f].box), bits(want)) << "face " << f << " threads " << threads;
    }
  }
  tesk::pool::set_threads(0);
}

}  // namespace
}  // namespace tesk_bake::source2
