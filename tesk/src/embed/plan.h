// The layout of a level file, fixed before the writer streams a byte: which sections,
// in which order, under which tag, version and flags, and the payload floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "file/format.h"

namespace tesk {
struct BakedLevel;
}

namespace tesk::embed {
struct BakedImages;
}

namespace tesk::file {

// Where a planned section's bytes come from.
enum class PlanSource : uint8_t {
  Core,    // `kind`
  Ext,     // the level's extension number `ext`
  Blobs,   // "tesk.blobs", the level's blob list
  Assets,  // "tesk.assets", the embedded blob store
};

struct PlanEntry {
  Tag tag;
  uint16_t version = 0;
  uint16_t flags = 0;
  PlanSource source = PlanSource::Core;
  SectionKind kind = SectionKind::Meta;
  size_t ext = 0;
  bool operator==(const PlanEntry&) const = default;
};

struct Plan {
  std::vector<PlanEntry> entries;
  uint64_t floor = 0;
};

// The core sections a level has, in `SectionKind` order (every one with flags 1).
std::vector<PlanEntry> plan_of(const BakedLevel& level);

// The largest size a FlatBuffer addresses.
inline constexpr uint64_t FLATBUFFER_MAX = 2147483647;

// Lower bounds of the geometry and sim sections' encoded sizes.
uint64_t geometry_estimate(uint64_t vertices, uint64_t indices);
uint64_t sim_estimate(const BakedLevel& level);
// Fails with the size-guard message when `estimate` passes what a FlatBuffer addresses.
void guard_size(std::string_view tag, uint64_t estimate);

// The whole plan of a level whose images are keyed as `images` says; every refusal of
// planning comes from here, before any payload is written.
Plan plan_level(const BakedLevel& level, bool has_assets);
Plan plan_level(const BakedLevel& level, const embed::BakedImages& images);

// The payload floor for `n` planned sections.
uint64_t plan_floor(uint64_t n);

}  // namespace tesk::file
