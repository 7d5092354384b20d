// The collision shapes the viewport draws: a pass/fail mask over the colliders from
// the Collision menu's settings and filter words, and GPU line and triangle meshes per
// 512-unit ground chunk, built on one background thread at a time, nearest chunks
// first, within a reach around the eye and a vertex budget.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"
#include "shell/view/debug.h"
#include "text/filter.h"
#include "viewport/data.h"

namespace tesk_trace {
struct MeshShape;
}

namespace tesk_app::view::colliders {

using data::ChunkKey;
using data::DebugData;
using data::SharedData;
using debug::DebugView;
using tesk_render::overlay::LineMesh;
using tesk_render::overlay::LineVertex;
using tesk_render::overlay::MeshDraw;
using text::FilterWord;

inline constexpr uint64_t VERTEX_BUDGET = 12'000'000;
inline constexpr size_t BATCH = 24;
inline constexpr float REACH_MARGIN = 384;
inline constexpr uint64_t AUTO_REACH_COLLIDERS = 20'000;
inline constexpr uint32_t MESH_TRIANGLES = 50'000;
inline constexpr float EDGE_ALPHA = 0.85f;
inline constexpr float SOLID_ALPHA = 0.2f;

using Rgb = std::array<float, 3>;

// The 64-bit key of what the built meshes depend on: colour rule, edges and solids
// on, `hide_sky`, `isolate`, the trimmed lower-cased filter, and with `isolate` the
// selected colliders (ascending). `xray`, `radius` and the eye are not part of it.
uint64_t settings_key(const DebugView& view, std::span<const uint32_t> selected);

// The text the filter words are tested against for collider `i`: its source name, its
// flag words and its kind word, and with symbols its description; lower-cased.
std::string filter_text(const DebugData& d, uint32_t i);

// One flag per collider of `d`: false with `hide_sky` for a sky collider, with
// `isolate` for one not in `selected` (ascending), else whether its text passes
// `words`. Runs as a parallel map on the shared pool; the same at every thread count.
std::vector<bool> mask_of(const DebugView& view, std::span<const uint32_t> selected,
                          const std::vector<FilterWord>& words, const DebugData& d);

// The hue of a source number: saturation 0.6, full value.
Rgb hue_of(uint64_t number);
// Collider `i`'s colour under `view.color_by` (grey for a number past the colliders).
Rgb colour_of(const DebugData& d, debug::ColorBy by, uint32_t i);

// Where an instance puts a model point: t + rotate(q, s * p). Identity by default.
struct Placement {
  tesk::Vec3 position{0, 0, 0};
  tesk::Vec3 scale{1, 1, 1};
  tesk::Quat rotation{};
};
// The first 50,000 triangles of a mesh, placed: `edges` as point pairs (three per
// triangle), `triangles` as point triples. Triangles with an index past the vertices
// are skipped.
struct MeshLines {
  std::vector<tesk::Vec3> edges;
  std::vector<tesk::Vec3> triangles;
};
MeshLines shape_of(const tesk_trace::MeshShape& mesh, const Placement& place = {});

// The vertex lists of one chunk before they go to the GPU.
struct ChunkVertices {
  std::vector<LineVertex> edges;
  std::vector<LineVertex> solids;
};
// Called before each collider of a build; a throw there fails that chunk (tests).
using ColliderHook = std::function<void(uint32_t collider)>;
// Chunk `key`'s edges and solids for the settings of `view` (edges when `colliders` is
// edges or both, solids when solids or both): every collider of the chunk that passes
// `mask`, by its trace form in the debug data's collision world. Throws what the hook
// throws.
ChunkVertices chunk_vertices(const DebugData& d, const DebugView& view, const std::vector<bool>& mask, ChunkKey key,
                             const ColliderHook& hook = {});

// One built chunk: absent meshes for empty lists; `vertices` counts both lists.
struct Chunk {
  std::optional<LineMesh> edges;
  std::optional<LineMesh> solids;
  uint64_t vertices = 0;
};
using Batch = std::vector<std::pair<ChunkKey, Chunk>>;

// Starts `body` on a thread of its own; false when none could be made. Empty: a
// detached std::thread.
using Start = std::function<bool(std::function<void()> body)>;

// The horizontal distance from the eye to a chunk's centre.
float chunk_distance(ChunkKey key, tesk::Vec3 eye);

struct ColliderCache {
  std::shared_ptr<const std::vector<bool>> mask = std::make_shared<const std::vector<bool>>();
  std::map<ChunkKey, Chunk> built;
  std::shared_ptr<tesk::Unbounded<Batch>> pending;  // receiving side of the running build
  uint64_t built_for = 0;
  uint64_t key = 0;
  uint64_t shown = 0;
  uint64_t vertex_total = 0;
  bool over_budget = false;
  // The vertex budget; only tests lower it.
  uint64_t budget = VERTEX_BUDGET;
  ColliderHook hook;  // passed to every build (tests)
  uint64_t builds = 0;  // build threads started

  ColliderCache() = default;
  ColliderCache(const ColliderCache&) = delete;
  ColliderCache& operator=(const ColliderCache&) = delete;
  ColliderCache(ColliderCache&&) = default;
  // The running build of the cache replaced sends into a closed channel.
  ColliderCache& operator=(ColliderCache&& o) noexcept {
    if (this != &o) {
      drop_pending();
      mask = std::move(o.mask);
      built = std::move(o.built);
      pending = std::move(o.pending);
      built_for = o.built_for, key = o.key, shown = o.shown, vertex_total = o.vertex_total;
      over_budget = o.over_budget, budget = o.budget, builds = o.builds;
      hook = std::move(o.hook);
    }
    return *this;
  }
  ~ColliderCache() { drop_pending(); }

  // One frame's upkeep (UI thread): recomputes the mask on a key or collider-count
  // change (also while collision is off, dropping every chunk and the running build),
  // receives a finished build without waiting, evicts far chunks above the budget,
  // starts the next build of up to 24 unbuilt chunks within reach, nearest first, and
  // returns the meshes to draw: per built chunk within reach, solids then edges, the
  // edges see-through with `xray`. Empty while collision is off. `wake` is called by
  // the build thread after it sent its chunks.
  std::vector<MeshDraw> update(const DebugView& view, std::span<const uint32_t> selected, const SharedData& data,
                               const tesk_render::gpu::Gpu& gpu, tesk::Vec3 eye, std::function<void()> wake,
                               const Start& start = {});

  // "{shown}/{total} colliders", then ", building" while a build runs and ", far ones
  // left out" when the budget held a build back this frame.
  std::string status(uint64_t total) const;

  // Closes the running build's channel: it sends into nothing.
  void drop_pending();
};

// The reach around the eye for `radius` and the collider count; none for no limit.
std::optional<float> reach_of(debug::Radius radius, uint64_t colliders);

}  // namespace tesk_app::view::colliders
