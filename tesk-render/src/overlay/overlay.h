// Guides drawn over a finished frame: boxes, arrows, crosses, circles and triangles the
// caller rebuilds every frame, line meshes it builds once and keeps (drawn by part
// ranges), each either depth-tested against the level or drawn see-through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tesk_render::gpu {
struct Gpu;
struct Buffer;
}  // namespace tesk_render::gpu

namespace tesk_render::overlay {

using P3 = std::array<float, 3>;
using C4 = std::array<float, 4>;  // linear RGBA, alpha blends

struct LineVertex {
  P3 pos;
  C4 color;
  bool operator==(const LineVertex&) const = default;
};
static_assert(sizeof(LineVertex) == 28);

// One frame's shapes. Each operation's first argument chooses the see-through list.
struct Overlay {
  std::vector<LineVertex> lines, lines_through, tris, tris_through;

  void tri(bool through, P3 a, P3 b, P3 c, C4 colour);
  void aabb(bool through, P3 min, P3 max, C4 colour);
  void arrow(bool through, P3 from, P3 to, C4 colour);
  void cross(bool through, P3 centre, C4 colour, float half);
  void circle(bool through, P3 centre, P3 normal, C4 colour, float radius);
  size_t size() const { return lines.size() + lines_through.size() + tris.size() + tris_through.size(); }
};

// The end points of the 12 edges: four along x, four along y, four along z, min side first.
std::array<P3, 24> box_edges(P3 min, P3 max);

// Vertex ranges (start, end) of parts laid out back to back from 0.
std::vector<std::pair<uint32_t, uint32_t>> part_ranges(const std::vector<std::vector<LineVertex>>& parts);

struct LineMesh {
  std::shared_ptr<gpu::Buffer> buffer;  // "overlay lines" or "overlay tris"
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  bool triangles = false;

  uint32_t vertices() const { return parts.empty() ? 0 : parts.back().second; }

  // None when there are no parts or every part is empty.
  static std::optional<LineMesh> create(const gpu::Gpu& gpu, const std::vector<std::vector<LineVertex>>& parts,
                                        bool triangles);
};

using Range = std::pair<uint32_t, uint32_t>;  // vertices [first, second)

// One mesh to draw this frame: all its parts, or those listed (numbers past its parts are
// skipped), or with `ranges` those vertex ranges of it instead (held by the caller until
// the frame is encoded).
struct MeshDraw {
  const LineMesh* mesh = nullptr;
  std::optional<std::vector<uint32_t>> parts;
  bool see_through = false;
  std::optional<std::span<const Range>> ranges;
};

// The draws for vertex ranges of a mesh of `vertices`: in order, each cut to the mesh,
// empty ones left out, and one that starts where the last ended joined to it.
std::vector<Range> range_draws(std::span<const Range> ranges, uint32_t vertices);

// Vertices of the overlay buffer for a frame of `needed` vertices: kept when it holds
// them, else the next power of two, at least 1024. 0 while nothing was ever needed.
uint32_t capacity_for(uint32_t current, uint64_t needed);

}  // namespace tesk_render::overlay
