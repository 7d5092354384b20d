// A small clean level built in code for the check tests: a 512 x 256 x 512 room with a
// drawn floor, ceiling and walls, a collider behind each, one spawn on the floor, one
// lightmapped textured material, collider sources and a sidecar. Rows of the tests
// change it to show one finding at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks/analyse.h"
#include "level/level.h"
#include "symbols/symbols.h"
#include "view/view.h"
#include "worlds.h"

namespace tesk_diag::testing {

inline tesk::BakedCollider box_collider(Vec3 lo, Vec3 hi, uint32_t flags = 0,
                                        tesk::ColliderKind kind = tesk::ColliderKind::Brush) {
  tesk::BakedCollider c = tesk_trace::fixtures::box(lo, hi, flags);
  c.kind = kind;
  return c;
}

// A solid of kind volume: never asked about art, so it shows only the finding at hand.
inline tesk::BakedCollider volume(Vec3 lo, Vec3 hi, uint32_t flags = 0) {
  return box_collider(lo, hi, flags, tesk::ColliderKind::Volume);
}

// Appends a batch of the given triangles (three points each); equal points share one
// vertex unless `share` is false, and every vertex has its own lightmap coordinate.
// Returns the batch number.
inline uint32_t add_batch(tesk::BakedLevel& l, const std::vector<Vec3>& points, uint32_t material = 0,
                          bool share = true) {
  tesk::Batch b;
  b.material = material;
  b.first_index = uint32_t(l.indices.size());
  b.index_count = uint32_t(points.size());
  tesk::Box3 box = tesk::empty_box();
  const size_t first_vertex = l.vertices.size();
  for (const Vec3& p : points) {
    bool found = false;
    for (size_t k = first_vertex; share && k < l.vertices.size() && !found; ++k)
      if (l.vertices[k].pos == p) {
        l.indices.push_back(uint32_t(k));
        found = true;
      }
    if (found) continue;
    tesk::Vertex v;
    v.pos = p;
    const float n = float(l.vertices.size());
    v.lm_uv = {n / 4096, 1 - n / 4096};
    l.indices.push_back(uint32_t(l.vertices.size()));
    l.vertices.push_back(v);
    box = tesk::grown(box, p);
  }
  b.bounds = box;
  l.batches.push_back(b);
  return uint32_t(l.batches.size() - 1);
}

// Corners a, b, c, d as two triangles (a, b, c) and (a, c, d).
inline uint32_t add_quad(tesk::BakedLevel& l, Vec3 a, Vec3 b, Vec3 c, Vec3 d, uint32_t material = 0) {
  return add_batch(l, {a, b, c, a, c, d}, material);
}

// An upward-facing floor quad over [x0, x1] x [z0, z1] at height y.
inline uint32_t add_floor(tesk::BakedLevel& l, float x0, float z0, float x1, float z1, float y, uint32_t material = 0) {
  return add_quad(l, {x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}, material);
}

inline tesk::BakedImage texture(uint32_t w, uint32_t h) {
  tesk::BakedImage t;
  t.width = w;
  t.height = h;
  return t;
}

struct Room {
  tesk::BakedLevel level;
  std::optional<tesk::symbols::Symbols> symbols = tesk::symbols::Symbols{};
  std::vector<view::SectionInfo> sections;
  std::function<void(view::Retained&)> retained_edit;
  CheckOptions options{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};

  Room() {
    tesk::BakedLevel& l = level;
    l.name = "room";
    tesk::Material m;
    m.name = "textures/base/floor";
    m.texture = 0;
    l.materials.push_back(m);
    l.textures.push_back(texture(128, 128));
    l.lightmaps.emplace_back();
    const float R = 256, H = 256;
    add_floor(l, -R, -R, R, R, 0);                                        // S0
    add_quad(l, {-R, H, -R}, {R, H, -R}, {R, H, R}, {-R, H, R});          // S1 ceiling
    add_quad(l, {-R, 0, -R}, {-R, H, -R}, {-R, H, R}, {-R, 0, R});        // S2 -x wall
    add_quad(l, {R, 0, -R}, {R, 0, R}, {R, H, R}, {R, H, -R});            // S3 +x wall
    add_quad(l, {-R, 0, -R}, {R, 0, -R}, {R, H, -R}, {-R, H, -R});        // S4 -z wall
    add_quad(l, {-R, 0, R}, {-R, H, R}, {R, H, R}, {R, 0, R});            // S5 +z wall
    l.colliders = {
        box_collider({-R, -16, -R}, {R, 0, R}),                  // C0 floor
        box_collider({-R, H, -R}, {R, H + 16, R}),               // C1 ceiling
        box_collider({-R - 16, -16, -R - 16}, {-R, H + 16, R + 16}),  // C2
        box_collider({R, -16, -R - 16}, {R + 16, H + 16, R + 16}),    // C3
        box_collider({-R, -16, -R - 16}, {R, H + 16, -R}),            // C4
        box_collider({-R, -16, R}, {R, H + 16, R + 16}),              // C5
    };
    l.collider_sources = {"room"};
    for (auto& c : l.colliders) c.source = 0;
    l.bounds = {-R - 16, -16, -R - 16, R + 16, H + 16, R + 16};
    l.kill_y = -1000;
    tesk::Spawn s;
    s.pos = {0, 0, 0};
    l.spawns.push_back(s);
    l.entities = {{"worldspawn", {}}, {"info_player_deathmatch", {{"origin", "0 0 0"}}}};
  }

  // Appends a collider; returns its number.
  uint32_t add(tesk::BakedCollider c) {
    if (!c.source && !level.collider_sources.empty()) c.source = 0;
    level.colliders.push_back(std::move(c));
    return uint32_t(level.colliders.size() - 1);
  }

  struct Built {
    view::Retained retained;
    view::LevelView lv;
    view::MeshView mesh;
    index::Index index;
  };
  std::unique_ptr<Built> build() const {
    auto b = std::make_unique<Built>();
    b->retained = view::Retained::from_baked(level);
    b->retained.sections = sections;
    if (retained_edit) retained_edit(b->retained);
    b->lv = b->retained.level();
    b->mesh = b->retained.mesh();
    b->index = index::Index::build(b->lv, b->mesh);
    return b;
  }

  Findings run() const {
    const auto b = build();
    return analyse_with(b->index, b->lv, b->mesh, symbols ? &*symbols : nullptr, options);
  }
};

}  // namespace tesk_diag::testing
