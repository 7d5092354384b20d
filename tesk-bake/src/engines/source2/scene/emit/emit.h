// Faces of the Source 2 scene: one per placed draw call, its vertices moved by the
// placement, coloured by the placement and draw-call tints, vertex colours and (where
// not lightmapped) probe light, and wound against its vertex normals. Source 2 axes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "engines/source2/resources/mesh/mesh.h"
#include "engines/source2/scene/probes/probes.h"
#include "scene/ir/model.h"

namespace tesk_bake::source2::scene {

// Three rows of four: rotation and scale, then translation.
using Mat3x4 = std::array<std::array<float, 4>, 3>;
using Transform = Mat3x4;

struct Placed {
  uint32_t mesh = 0;
  uint32_t draw_call = 0;
  std::optional<Transform> transform;
  std::array<float, 3> tint{1, 1, 1};
  uint32_t material = 0;
  uint32_t row = 0;
};

// What building one face counts beside it, and the box of its positions (min x, y, z,
// max x, y, z) as folding them in vertex order with std::min and std::max gives it.
struct FaceCounts {
  uint64_t probe_lit = 0, probe_missed = 0;
  bool bad_winding = false;
  std::array<float, 6> box{};
};

// What emission knows of a face it pushed, for the passes over the whole model after it,
// which then need not read the face's vertices again: its positions' box (as in
// FaceCounts) and that its blend bytes are zero. It speaks for a face only while the
// face holds this very vertex buffer, unwritten since.
struct Emitted {
  const ir::SceneVertex* vertices = nullptr;  // null: a face emission did not push
  size_t count = 0;
  std::array<float, 6> box{};
  bool describes(const ir::SceneFace& f) const {
    return vertices && f.vertices.data() == vertices && f.vertices.size() == count;
  }
};

struct Built {
  ir::SceneFace face;
  uint64_t probe_lit = 0, probe_missed = 0;
  bool bad_winding = false;
};

// A hook for tests: faces are built with the SSE2 loops even where the processor has
// AVX2.
extern bool emit_without_avx2;

struct Emit {
  uint32_t lightmap_mode = 0;
  uint32_t lightmap_tile = 0;
  ir::SceneModel& model;
  std::array<float, 2> lightmap_uv_scale{1, 1};
  uint64_t triangles = 0;
  const probes::Probes* probes = nullptr;
  uint64_t probe_lit = 0, probe_missed = 0;
  uint64_t bad_winding = 0;
  float probe_scale = 1;
  // One entry a face of `model` up to the last face emit_all pushed, by face index.
  std::vector<Emitted> emitted;

  // None with fewer than 3 indices or no vertices. Reads the context only.
  std::optional<Built> build_face(const mesh::DrawCall& dc, const std::optional<Transform>& transform,
                                  std::array<float, 3> tint, uint32_t material, bool lightmappable) const;
  // build_face into `face`, a fresh face, and `counts` (zero); false where build_face
  // gives none. An index list the face already holds with the draw call's index count is
  // written over in place (its storage kept), any other replaced.
  bool build_into(const mesh::DrawCall& dc, const std::optional<Transform>& transform, std::array<float, 3> tint,
                  uint32_t material, bool lightmappable, ir::SceneFace& face, FaceCounts& counts) const;
  // Every placement's face, built on the pool and pushed into `model` in placement order,
  // as build_face and push_face_fog (row, no fog) one by one would, each noted in
  // `emitted`.
  void emit_all(const std::vector<Placed>& placed, const std::vector<std::shared_ptr<const mesh::Mesh>>& meshes);
};

}  // namespace tesk_bake::source2::scene
