// A small assembled level on which every post pass has work: a floor with a walled,
// roofless room, a sky brush, crates, an emissive lamp, a lightmap page over the
// floor, a sun, a light grid, a texture and the spawns of two teams.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "images/atlas/atlas.h"
#include "images/lightgrid/lightgrid.h"
#include "level/level.h"
#include "passes/spawns/boxes.h"

namespace tesk_bake::testing {

struct YardShape {
  uint32_t crates = 16;  // small boxes on the open floor, on a square lattice
  uint32_t page = 32;    // lightmap page side in texels
  uint32_t floor_cells = 1;  // floor quads per side (each two triangles)
  float half = 512;          // the floor reaches this far each way on x and z
};

inline constexpr float ROOM_HALF = 160;
inline constexpr float ROOM_TOP = 256;
inline constexpr float SKY_Y = 800;

inline tesk::Spawn team_spawn(Vec3 p, const char* team) {
  tesk::Spawn s = spawn(p, tesk::SpawnKind::Team);
  s.team = team;
  return s;
}

inline void add_quad(tesk::BakedLevel& l, Vec3 lo, Vec3 hi, uint32_t material, float page_half) {
  // Flat on y = lo.y, facing up; lightmap coordinates from x and z over the page.
  const uint32_t base = uint32_t(l.vertices.size());
  const Vec3 ps[4] = {{lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, lo.y, lo.z}};
  for (const Vec3& p : ps) {
    tesk::Vertex v;
    v.pos = p;
    v.normal = {0, 1, 0};
    v.uv = {p.x / 64, p.z / 64};
    v.lm_uv = {(p.x + page_half) / (2 * page_half), (p.z + page_half) / (2 * page_half)};
    v.color = {255, 255, 255, 255};
    l.vertices.push_back(v);
  }
  tesk::Batch b;
  b.material = material;
  b.first_index = uint32_t(l.indices.size());
  b.index_count = 6;
  b.bounds = {lo, {hi.x, lo.y, hi.z}};
  l.indices.insert(l.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  l.batches.push_back(b);
}

inline tesk::BakedLevel yard(const YardShape& shape = {}) {
  const float YARD_HALF = shape.half;
  tesk::BakedLevel l;
  l.name = "yard";
  auto& c = l.colliders;
  c.push_back(floor_slab(YARD_HALF));
  const float t = 32, r = ROOM_HALF, h = ROOM_TOP;
  c.push_back(box({-r - t, 0, -r - t}, {-r, h, r + t}));
  c.push_back(box({r, 0, -r - t}, {r + t, h, r + t}));
  c.push_back(box({-r, 0, -r - t}, {r, h, -r}));
  c.push_back(box({-r, 0, r}, {r, h, r + t}));
  c.push_back(box({-YARD_HALF, SKY_Y, -YARD_HALF}, {YARD_HALF, SKY_Y + 32, YARD_HALF}, tesk::COLLIDER_SKY));
  const uint32_t side = shape.crates ? uint32_t(std::ceil(std::sqrt(double(shape.crates)))) : 0;
  for (uint32_t i = 0; i < shape.crates; ++i) {
    // Crates fill the band between the room and the yard's edge.
    const float u = float(i % side) / float(side), v = float(i / side) / float(side);
    const float band = YARD_HALF - 252;
    const float x = 220 + u * band, z = (v * 2 - 1) * (YARD_HALF - 32), size = std::min(8.0f, band / 2 / float(side));
    c.push_back(box({x, 0, z}, {x + size, size, z + size}));
  }

  tesk::Material floor;
  floor.name = "floor";
  tesk::Material lamp;
  lamp.name = "lamp";
  lamp.pbr.surface_light = 4;
  lamp.pbr.light_color = {1, 0.9f, 0.7f};
  l.materials = {floor, lamp};
  l.textures.push_back(bake::atlas::encode_png({.pixels = {90, 90, 90, 255}, .width = 1, .height = 1}));
  const uint32_t n = std::max<uint32_t>(shape.floor_cells, 1);
  const float step = 2 * YARD_HALF / float(n);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const Vec3 lo{-YARD_HALF + step * float(i), 0, -YARD_HALF + step * float(j)};
      add_quad(l, lo, lo + Vec3{step, 0, step}, 0, YARD_HALF);
    }
  add_quad(l, {-40, 1, -40}, {40, 1, 40}, 1, YARD_HALF);

  tesk::BakedLightmap page;
  const uint32_t p = shape.page;
  page.color = bake::atlas::encode_png(
      {.pixels = std::vector<uint8_t>(size_t(p) * p * 4, 128), .width = p, .height = p});
  l.lightmaps.push_back(std::move(page));
  tesk::LightingProfile profile = tesk::LightingProfile::default_profile();
  profile.lightmap = 0;
  profile.sun = tesk::Sun{{0.4f, 1.0f, 0.3f}, {1, 1, 1}, 1};
  l.profiles = {profile};
  l.light_grid = ir::light_grid_images({-YARD_HALF, 8, -YARD_HALF}, {128, 128, 128}, {9, 3, 9},
                                       [](uint32_t, uint32_t, uint32_t) {
                                         return ir::GridSample{{0, 1, 0}, {20, 20, 20}, {80, 80, 80}};
                                       });

  // Red inside the room, blue out in the open.
  l.spawns = {team_spawn({-100, 0, -100}, "red"), team_spawn({-80, 0, -120}, "red"),
              team_spawn({-120, 0, -80}, "Red "), team_spawn({380, 0, 100}, "blue"),
              team_spawn({400, 0, 130}, "blue"), team_spawn({360, 0, 70}, "blue")};
  set_bounds(l);
  l.kill_y = l.bounds[1] - 64;
  return l;
}

}  // namespace tesk_bake::testing
