/*
 * Reads collision meshes and primitives from chunks and turns them into hulls of the scene.
 * class_shapes looks a class up in the level, runs mesh and primitives on what it finds, and keeps
 * the shapes whose mask passes stops, still in model space. place then moves those points into the
 * scene, welds and merges the mesh's triangles into polygon hulls, and makes a convex hull from
 * each primitive's points. A ClassShapes can serve many placements, since place takes it as const
 * and works on copies.
 */
#include "engines/swbf2/collision/collision.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tesk_bake::swbf2::collision {

using ucfb::f32_at;
using ucfb::u32_at;

void leaves(std::span<const uint8_t> tree, size_t vertex_count, std::vector<std::vector<uint16_t>>& out,
            unsigned depth) {
  // The root is depth 0, so chunks at depths 0 to 64 are walked, which bounds the recursion on
  // deeply nested data.
  if (depth > MAX_TREE_DEPTH) return;
  ucfb::Chunks it(tree);
  while (auto c = it.next()) {
    if (c->is("NODE") || c->is("TREE")) {
      leaves(c->data, vertex_count, out, depth + 1);
    } else if (c->is("LEAF") && !c->data.empty()) {
      size_t n = c->data[0];
      // The index count is byte 0 and the 16-bit indices start at byte 7, so a triangle needs 2 *
      // 3 + 7 = 13 bytes. Fewer than three indices make no polygon.
      if (n <= 2 || c->data.size() < 2 * n + 7) continue;
      std::vector<uint16_t> leaf(n);
      std::memcpy(leaf.data(), c->data.data() + 7, 2 * n);
      // One index out of range drops the whole leaf, so a stored leaf can index the positions
      // without another check.
      if (std::all_of(leaf.begin(), leaf.end(), [&](uint16_t i) { return i < vertex_count; }))
        out.push_back(std::move(leaf));
    }
  }
}

std::optional<Mesh> mesh(const ucfb::Chunk& coll) {
  auto name = coll.asset_name();
  if (!name) return std::nullopt;
  auto info = coll.child("INFO");
  if (!info || info->data.size() < 4) return std::nullopt;
  auto posi = coll.child("POSI");
  if (!posi) return std::nullopt;
  Mesh m;
  m.name = std::move(*name);
  // The smaller of the stored count and the whole 12-byte triples present wins: 30 bytes give 2
  // positions even when INFO says 5. The leaves are then checked against this n, not the stored
  // count.
  size_t n = std::min<size_t>(posi->data.size() / 12, u32_at(info->data, 0));
  m.positions.resize(n);
  for (size_t i = 0; i < n; ++i)
    m.positions[i] = {f32_at(posi->data, 12 * i), f32_at(posi->data, 12 * i + 4), f32_at(posi->data, 12 * i + 8)};
  if (auto tree = coll.child("TREE")) leaves(tree->data, n, m.leaves);
  if (m.positions.empty() || m.leaves.empty()) return std::nullopt;
  // Without a MASK the mesh keeps 255, which passes stops.
  if (auto mask = coll.child("MASK"); mask && !mask->data.empty()) m.mask = mask->data[0];
  return m;
}

std::vector<Primitive> primitives(const ucfb::Chunk& prim) {
  std::vector<Primitive> all;
  ucfb::Chunks it = prim.children();
  while (auto c = it.next()) {
    if (c->is("NAME")) {
      // A NAME opens a new primitive and the chunks after it fill it in, so their order matters;
      // anything before the first NAME is dropped.
      all.emplace_back();
      continue;
    }
    if (all.empty()) continue;
    Primitive& p = all.back();
    auto d = c->data;
    if (c->is("MASK")) {
      if (!d.empty()) p.mask = d[0];
    } else if (c->is("XFRM") && d.size() >= 48) {
      for (size_t i = 0; i < 9; ++i) p.rotation[i] = f32_at(d, 4 * i);
      p.position = {f32_at(d, 36), f32_at(d, 40), f32_at(d, 44)};
    } else if (c->is("DATA")) {
      uint32_t kind = d.size() >= 4 ? u32_at(d, 0) : 0;
      // Clearing the size first means an unknown kind or a short chunk leaves zeros, and the
      // filter at the end then removes the primitive.
      p.size = {};
      if (kind == 1 || kind == 2 || kind == 4) {
        p.kind = kind == 1 ? Primitive::Sphere : kind == 2 ? Primitive::Cylinder : Primitive::Box;
        // Each component is read only if its bytes are there: a DATA of 12 bytes sets x and y and
        // leaves z at 0.
        for (int k = 0; k < 3; ++k)
          if (d.size() >= 8 + 4 * size_t(k)) p.size[k] = f32_at(d, 4 + 4 * k);
      }
    }
  }
  std::vector<Primitive> out;
  for (auto& p : all)
    if (p.size.x > 0 || p.size.y > 0 || p.size.z > 0) out.push_back(p);
  return out;
}

std::vector<tesk::Vec3> primitive_points(const Primitive& p, unsigned sides) {
  std::vector<tesk::Vec3> pts;
  if (p.kind == Primitive::Box) {
    for (int z = -1; z <= 1; z += 2)
      for (int y = -1; y <= 1; y += 2)
        for (int x = -1; x <= 1; x += 2) pts.push_back({x * p.size.x, y * p.size.y, z * p.size.z});
  } else {
    // Radius and half height are raised to MIN_RADIUS so that a zero size still spans a volume. A
    // sphere uses its radius as the half height too.
    float r = std::max(p.size.x, MIN_RADIUS);
    float h = p.kind == Primitive::Cylinder ? std::max(p.size.y, MIN_RADIUS) : r;
    unsigned n = sides >= 5 ? sides : 4;
    const float pi = 3.14159265358979f;
    // The corners lie outside the circle so that the flat sides touch it instead of cutting into
    // it: with n = 8 and r = 1, big is 1 / cos(22.5°), about 1.082.
    float big = r / std::cos(pi / static_cast<float>(n));
    for (unsigned j = 0; j < n; ++j) {
      float a = static_cast<float>(j) * 2.0f * pi / static_cast<float>(n);
      float c = std::cos(a), s = std::sin(a);
      pts.push_back({big * c, -h, big * s});
      pts.push_back({big * c, h, big * s});
    }
  }
  for (auto& q : pts) q = world::apply(p.rotation, q) + p.position;
  return pts;
}

namespace {

// Bit 0x01 or 0x10 is enough to keep a shape. Of the kept ones, those without 0x01 get hull flag
// 0x80: mask 0x10 gives 0x80, mask 0x11 gives 0.
bool stops(uint8_t mask) { return (mask & 0x01) || (mask & 0x10); }
uint32_t flags_of(uint8_t mask) { return (mask & 0x01) ? 0u : 0x80u; }

}  // namespace

ClassShapes class_shapes(const vfs::Level& level, std::optional<uint32_t> mode_layer, std::string_view class_name) {
  ClassShapes out;
  if (auto coll = level.asset("coll", class_name, mode_layer))
    if (auto m = mesh(*coll); m && stops(m->mask)) {
      // Fans each leaf around its first index: {4, 7, 9, 2} becomes (4, 7, 9) and (4, 9, 2). The
      // triangles index the points moved into the piece below.
      for (const auto& leaf : m->leaves)
        for (size_t k = 2; k < leaf.size(); ++k) out.triangles.push_back({leaf[0], leaf[k - 1], leaf[k]});
      out.mesh = ClassShapes::Piece{std::move(m->positions), m->mask};
    }
  if (auto prim = level.asset("prim", class_name, mode_layer))
    for (const auto& p : primitives(*prim))
      if (stops(p.mask)) out.primitives.push_back({primitive_points(p, PRIMITIVE_SIDES), p.mask});
  return out;
}

size_t place(const ClassShapes& shapes, const world::Rows& rotation, tesk::Vec3 position, uint32_t prop_instance,
             float scale, ir::SceneModel& world, ir::SymCtx& ctx) {
  // Rotation and translation happen in game metres; the scale comes last, so it also scales the
  // position.
  auto to_world = [&](tesk::Vec3 p) { return world::scene_point(world::apply(rotation, p) + position, 1.0f) * scale; };
  // The row comes first, as nothing below reads it; the hulls then go straight in.
  const uint32_t row = ctx.row(5, prop_instance, 0, ir::NONE, 0, 0);
  const size_t before = world.hulls.size();

  if (shapes.mesh) {
    std::vector<tesk::Vec3> points;
    points.reserve(shapes.mesh->points.size());
    for (auto p : shapes.mesh->points) points.push_back(to_world(p));
    // Welding works on a copy because the shapes are shared between placements.
    std::vector<hull::Tri> tris = shapes.triangles;
    hull::weld_vertices(points, tris);
    for (const auto& poly : hull::merge_polygons_with(points, tris, MERGE_LIMITS))
      if (auto h = hull::polygon_hull(points, poly, flags_of(shapes.mesh->mask), 4)) world.push_hull(std::move(*h), row);
  }

  for (const auto& piece : shapes.primitives) {
    std::vector<tesk::Vec3> points;
    points.reserve(piece.points.size());
    for (auto q : piece.points) points.push_back(to_world(q));
    hull::HullFaces hf = hull::hull_faces(points);
    // A closed solid needs at least four faces, so flat or degenerate points add no hull.
    if (hf.faces.size() < 4) continue;
    ir::Hull h;
    h.points = std::move(points);
    h.add_faces(hf.faces);
    h.flags = flags_of(piece.mask);
    h.kind = 3;
    world.push_hull(std::move(h), row);
  }
  return world.hulls.size() - before;
}

// Reads the class's chunks again on every call; for many placements of one class, call
// class_shapes once and use the other overload.
size_t place(const vfs::Level& level, std::optional<uint32_t> mode_layer, std::string_view class_name,
             const world::Rows& rotation, tesk::Vec3 position, uint32_t prop_instance, float scale,
             ir::SceneModel& world, ir::SymCtx& ctx) {
  return place(class_shapes(level, mode_layer, class_name), rotation, position, prop_instance, scale, world, ctx);
}

}  // namespace tesk_bake::swbf2::collision
