// Clipping one swept box (or, with zero half extents, one segment) against one
// collider, improving a running trace when the collider is met earlier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "trace/collider.h"

namespace tesk_trace {

// The result of a box sweep.
struct Trace {
  std::optional<Vec3> normal;       // of the plane that stopped the sweep, pointing out
  std::optional<uint32_t> collider;  // hit, or containing the start
  float fraction = 1;                // part of the move completed
  Vec3 end;                          // filled by the world queries
  bool start_solid = false;          // fraction is then 0
};

// Clips the sweep of a box (centres `start` and `end`) against collider `index`.
void trace_through(const Collider& collider, uint32_t index, Vec3 half_extents, Vec3 start, Vec3 end, Trace& trace,
                   float epsilon);

// Minkowski clipping of a convex plane set; `flag` turns on the tie rule (lower
// collider number wins an equal fraction) and the recording of the collider.
void trace_through_planes(std::span<const Plane> planes, bool flag, uint32_t index, Vec3 half_extents, Vec3 start,
                          float epsilon, Vec3 end, Trace& trace);
// The same, plane by plane only: `trace_through_planes` answers most sets four planes
// at a time, and its tests hold it to this form.
void trace_through_planes_plain(std::span<const Plane> planes, bool flag, uint32_t index, Vec3 half_extents,
                                Vec3 start, float epsilon, Vec3 end, Trace& trace);

// Triangle by triangle through a mesh, through its grid when it has one.
void trace_through_mesh(const MeshShape& mesh, uint32_t index, Vec3 half_extents, Vec3 start, Vec3 end, Trace& trace,
                        float epsilon);

// One triangle: a thin prism of up to 26 planes for a box, a segment test for a ray.
void sweep_box_triangle(const std::array<Vec3, 3>& tri, Vec3 half_extents, Vec3 start, Vec3 end, bool flag,
                        uint32_t index, float epsilon, Trace& trace);

// A placed model instance: the sweep moved into model space, the contact normal
// brought back.
void trace_through_instance(const Instance& inst, uint32_t index, Vec3 half_extents, Vec3 start, Vec3 end,
                            Trace& trace, float epsilon);

}  // namespace tesk_trace
