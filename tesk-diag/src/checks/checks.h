// The check families of the diagnostics. Each pass reads the shared, read-only run
// context and pushes into the sink of its group; the runner (analyse.h) joins them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/index.h"
#include "root/finding.h"
#include "view/view.h"

namespace tesk::symbols {
struct Symbols;
}

namespace tesk_diag::checks {

// What every group reads; nothing in it is written during a run.
struct Context {
  const index::Index& index;
  const view::LevelView& level;
  const view::MeshView& mesh;
  const tesk::symbols::Symbols* symbols;  // the matching sidecar, or null
  const CheckOptions& options;
};

}  // namespace tesk_diag::checks

namespace tesk_diag::checks::collider {

// Per-collider findings are built in fixed-size chunks of colliders, merged in collider
// order; a wave of chunks is finished before the next starts, so a level of millions of
// colliders never holds more than a wave's findings beyond the caps.
// Small enough that a real map of a few thousand colliders spreads over every thread.
inline constexpr size_t CHUNK = 64;
inline constexpr size_t WAVE = 64;

// Group A: per-collider checks, then hollow clips, then duplicates.
void run(const Context& cx, Sink& sink);
void hollow_clips(const Context& cx, Sink& sink);

// The source name of collider i from the sidecar: the row's name, else its material
// symbol's name, else empty.
std::string_view source_name(const tesk::symbols::Symbols* symbols, size_t collider);
// Contains "caulk", "nodraw" or "sky".
bool caulk_like(std::string_view name);

}  // namespace tesk_diag::checks::collider

namespace tesk_diag::checks::surface {

struct Cluster {
  double area = 0;
  uint64_t triangles = 0;
  Vec3 centre;  // of the representative triangle: the lowest met, the first on ties
  uint32_t batch = 0;
};

// Group B: per-batch checks, then floors, then the mesh checks.
void run(const Context& cx, Sink& sink);
void floors(const Context& cx, Sink& sink);

}  // namespace tesk_diag::checks::surface

namespace tesk_diag::checks::mesh {
void run(const Context& cx, Sink& sink);
}

namespace tesk_diag::checks::spawn {

struct Stand {
  float drop = 0;  // 0 to 2000
  bool blocked = false;
  bool crouch_only = false;
};

inline constexpr float PROBE = 2000;

// Whether a player fits at the foot point `point` and how far it falls. The box stands
// 4 units above the point, so a spawn on a floor does not start in it.
Stand stand(const index::Index& index, const CheckOptions& options, Vec3 point);

// Spawns, then teleport destinations.
void spawns(const Context& cx, Sink& sink);
void teleports(const Context& cx, Sink& sink);

}  // namespace tesk_diag::checks::spawn

namespace tesk_diag::checks::owner {

struct Owned {
  std::vector<uint32_t> batches;
  std::vector<uint32_t> colliders;
  std::vector<uint32_t> rides;  // breakables only
  std::optional<Aabb> drawn;
  std::optional<Aabb> solid;

  void ride(std::optional<uint32_t> door);
  // C of every collider, then S of every batch.
  std::vector<Ref> refs() const;
};

struct Ownership {
  std::vector<Owned> breakables;
  std::vector<Owned> doors;
};
Ownership build(const view::LevelView& level);

// Breakables, doors, triggers.
void run(const Context& cx, Sink& sink);

}  // namespace tesk_diag::checks::owner

namespace tesk_diag::checks::material {
// Materials, then textures.
void run(const Context& cx, Sink& sink);
}

namespace tesk_diag::checks::entity {

// The classname prefixes (lower case, in the order tried) of entities that play uses.
extern const std::array<std::string_view, 36> HANDLED_PREFIXES;
// Whether the ASCII-lower-cased classname begins with one of them.
bool handled(std::string_view classname);

// The entity's "origin" in level axes (the text is z-up): (a, c, -b) of exactly three
// numbers; none otherwise.
std::optional<Vec3> origin_of(std::span<const std::pair<std::string, std::string>> pairs);

void run(const Context& cx, Sink& sink);

}  // namespace tesk_diag::checks::entity

namespace tesk_diag::checks::level {
// References, spawns, kill plane, hurt volumes, bounds, provenance, sections.
void run(const Context& cx, Sink& sink);
}  // namespace tesk_diag::checks::level
