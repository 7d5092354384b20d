// The vertex lists of one collider chunk, from the colliders' trace forms.
#include <algorithm>
#include <variant>

#include "trace/convex.h"
#include "trace/world.h"
#include "viewport/colliders/colliders.h"

namespace tesk_app::view::colliders {

namespace {

tesk_render::overlay::P3 p3_of(tesk::Vec3 v) { return {v.x, v.y, v.z}; }

LineVertex vertex_of(tesk::Vec3 p, Rgb c, float alpha) { return LineVertex{p3_of(p), {c[0], c[1], c[2], alpha}}; }

}  // namespace

// Only whole triangles count: 7 indices make 2 triangles. The cap applies before bad indices are
// skipped, so a skipped triangle still uses up one of the 50,000.
MeshLines shape_of(const tesk_trace::MeshShape& mesh, const Placement& place) {
  MeshLines out;
  const size_t tris = std::min<size_t>(mesh.indices.size() / 3, MESH_TRIANGLES);
  const size_t nv = mesh.vertices.size();
  auto at = [&](uint32_t i) {
    const tesk::Vec3 v = mesh.vertices[i];
    // Scale comes first, along the model's own axes, then rotation, then translation; in another
    // order an instance with uneven scale would come out skewed.
    return place.position + tesk::rotate(place.rotation, {place.scale.x * v.x, place.scale.y * v.y, place.scale.z * v.z});
  };
  out.edges.reserve(tris * 6);
  out.triangles.reserve(tris * 3);
  for (size_t t = 0; t < tris; ++t) {
    const uint32_t ia = mesh.indices[3 * t], ib = mesh.indices[3 * t + 1], ic = mesh.indices[3 * t + 2];
    // All three indices are checked here because `at` reads the vertex without a bounds check.
    if (ia >= nv || ib >= nv || ic >= nv) continue;
    const tesk::Vec3 a = at(ia), b = at(ib), c = at(ic);
    out.edges.insert(out.edges.end(), {a, b, b, c, c, a});
    out.triangles.insert(out.triangles.end(), {a, b, c});
  }
  return out;
}

ChunkVertices chunk_vertices(const DebugData& d, const DebugView& view, const std::vector<bool>& mask, ChunkKey key,
                             const ColliderHook& hook) {
  ChunkVertices out;
  const auto it = d.chunks.find(key);
  if (it == d.chunks.end()) return out;
  const bool edges = view.colliders == debug::Colliders::Edges || view.colliders == debug::Colliders::Both;
  const bool solids = view.colliders == debug::Colliders::Solids || view.colliders == debug::Colliders::Both;
  const tesk_trace::World& world = d.index.world;
  for (const uint32_t i : it->second) {
    // An index past the mask counts as filtered out, so a mask shorter than the collider list
    // hides the rest.
    if (i >= mask.size() || !mask[i]) continue;
    // The hook runs for a collider that passes the mask even if the trace world doesn't hold it;
    // when it throws, `out` is lost with the whole chunk.
    if (hook) hook(i);
    if (i >= world.collider_count()) continue;
    const Rgb colour = colour_of(d, view.color_by, i);
    const tesk_trace::Collider& c = world.collider(i);
    auto add_mesh = [&](const tesk_trace::MeshShape* mesh, const Placement& place) {
      if (!mesh || mesh->indices.size() < 3) return;
      const MeshLines lines = shape_of(*mesh, place);
      if (edges)
        for (const tesk::Vec3& p : lines.edges) out.edges.push_back(vertex_of(p, colour, EDGE_ALPHA));
      if (solids)
        for (const tesk::Vec3& p : lines.triangles) out.solids.push_back(vertex_of(p, colour, SOLID_ALPHA));
    };
    if (const auto* m = std::get_if<tesk_trace::Mesh>(&c.shape)) {
      add_mesh(m->shape.get(), Placement{});
    } else if (const auto* inst = std::get_if<tesk_trace::Instance>(&c.shape)) {
      // Placement is filled by position, so the values must keep the struct's order: position,
      // scale, rotation.
      add_mesh(inst->model.get(), Placement{inst->position, inst->scale, inst->rotation});
    } else if (const auto* planes = std::get_if<tesk_trace::Planes>(&c.shape)) {
      const auto faces = tesk_trace::polytope_faces(planes->planes);
      if (edges)
        for (const auto& [a, b] : tesk_trace::polytope_edges(faces)) {
          out.edges.push_back(vertex_of(a, colour, EDGE_ALPHA));
          out.edges.push_back(vertex_of(b, colour, EDGE_ALPHA));
        }
      if (solids)
        for (const auto& f : faces) {
          const auto& p = f.corners;
          // The corners become a triangle fan around corner 0, which covers the face because a
          // polytope's faces are convex. Five corners give (0,1,2), (0,2,3) and (0,3,4); fewer
          // than three give nothing, and `k + 1 < size` can't wrap on an empty face as `size - 1`
          // would.
          for (size_t k = 1; k + 1 < p.size(); ++k) {
            out.solids.push_back(vertex_of(p[0], colour, SOLID_ALPHA));
            out.solids.push_back(vertex_of(p[k], colour, SOLID_ALPHA));
            out.solids.push_back(vertex_of(p[k + 1], colour, SOLID_ALPHA));
          }
        }
    }
  }
  return out;
}

}  // namespace tesk_app::view::colliders
