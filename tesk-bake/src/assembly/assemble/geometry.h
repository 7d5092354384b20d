// The level's drawable geometry as assembly collects it: converted faces appended
// placement by placement, their triangles gathered into runs keyed by owner, material,
// fog volume and world cell, then emitted as draw batches with triangle runs for the
// symbols sidecar.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/progress.h"
#include "core/vec.h"
#include "geometry/geometry.h"
#include "scene/ir/scene.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::assemble {

// What the face converter makes of one face.
struct Converted {
  std::vector<tesk::Vertex> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;  // indices into `vertices`
  uint64_t tangents_derived = 0;
  uint32_t material = 0;
  uint32_t fog = ir::NONE;
  tesk::Vec3 normal;
};

struct RunKey {
  ir::Owner owner;
  uint32_t material = 0;
  uint32_t fog = ir::NONE;
  std::array<int32_t, 3> cell{};
  auto operator<=>(const RunKey&) const = default;
};

// A converted face's triangles cut into stretches of one run key, with its winding
// tests counted: the part of pushing a face that needs no shared state, so that pool
// threads make it and the placement loop only appends.
struct FaceRuns {
  struct Stretch {
    RunKey key;
    uint32_t count = 0;  // consecutive triangles of the face
  };
  std::vector<Stretch> stretches;
  uint64_t opposed = 0;
  uint64_t tested = 0;
};

// The stretches of `face` placed by `owner`.
FaceRuns face_runs(const ir::Owner& owner, const Converted& face);

struct Run {
  struct Rows {
    uint32_t count = 0;
    uint32_t row = ir::NONE;
    bool operator==(const Rows&) const = default;
  };
  std::vector<uint32_t> indices;
  std::vector<Rows> rows;  // consecutive triangles from one provenance row
};

// Side of the cubes world geometry is split into.
inline constexpr float CELL = 1024.0f;

// The level's lists that batch emission appends to.
struct Emitted {
  std::vector<uint32_t>& indices;
  std::vector<tesk::Batch>& batches;
  std::vector<tesk::BakedMover>& movers;
  std::vector<tesk::symbols::TriRun>& tri_runs;
};

struct Geometry {
  Geometry() = default;
  Geometry(const Geometry&) = delete;
  Geometry& operator=(const Geometry&) = delete;
  Geometry(Geometry&& o) noexcept { *this = std::move(o); }
  Geometry& operator=(Geometry&& o) noexcept;

  std::vector<tesk::Vertex> vertices;
  std::map<RunKey, Run> runs;
  uint64_t opposed = 0;
  uint64_t tested = 0;
  uint64_t tangents_derived = 0;

  // Most vertices and indices a level holds; lowered by tests.
  uint64_t vertex_limit = 0xFFFFFFFFu;
  uint64_t index_limit = 0xFFFFFFFFu;

  // Stores the triangle with its winding reversed in the run of its key.
  void push_triangle(const ir::Owner& owner, uint32_t material, uint32_t fog, std::array<uint32_t, 3> triangle,
                     tesk::Vec3 normal, uint32_t row);
  // Appends a converted face's vertices and pushes its triangles; fails past the vertex
  // limit before anything is appended.
  void push_face(const ir::Owner& owner, Converted&& face, uint32_t row);
  // The same with the face's stretches made beforehand (`face_runs` of this face).
  void push_face(Converted&& face, const FaceRuns& runs, uint32_t row);

  // The share of tested triangles that agree with their face normal, (tested -
  // opposed) / tested; 1 when nothing was tested.
  float winding() const;

  // Drains the runs into batches, grouped by material kind first. Fails, leaving the
  // lists as they were, when the level's index list would pass the index limit.
  void emit(std::span<const tesk::Material> materials, Emitted out);

 private:
  // The run of the last triangle: consecutive triangles mostly share a key. Map
  // iterators survive moves of the map, not copies, hence no copies; `runs` changes only
  // through push_triangle and emit.
  std::optional<std::map<RunKey, Run>::iterator> last_;
};

// Converts one face for the placement loop: (face, fog index, the placement) to a
// converted face, or none when the face yields nothing. Called on pool threads.
using ConvertFace = std::function<std::optional<Converted>(const ir::SceneFace&, uint32_t, const ir::Job&)>;

// Every placement of the scene into `geometry`, in order: fog indices checked against
// the scene's fog volumes (a note counts those replaced by none), faces converted in
// parallel and appended in face order. The faces of a model placed fewer than twice
// are consumed. Reports stage "assemble".
void place_all(ir::Scene& scene, const ConvertFace& convert, Geometry& geometry, bake::report::Report& report,
               const tesk::Progress& progress);

}  // namespace tesk_bake::assemble
