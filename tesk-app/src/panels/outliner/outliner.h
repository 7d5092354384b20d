// The Outliner: a flat, filterable table of one kind of level element at a time, built
// from the viewport's debug data, whose rows select and frame their items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewport/core/viewport.h"

namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::outliner {

enum class OutlinerKind : uint8_t {
  Colliders, Surfaces, Materials, Spawns, Triggers, Doors, Breakables, Entities, Lights, Props, Sites
};
inline constexpr const char* KIND_LABELS[11] = {"Colliders", "Surfaces",   "Materials", "Spawns",
                                                "Triggers",  "Doors",      "Breakables", "Entities",
                                                "Lights",    "Props",      "Sites"};

struct Row {
  view::Item item;
  std::string name;
  std::string detail;
  bool operator==(const Row&) const = default;
};

// What `rows` were built from.
struct MadeFor {
  std::string filter;
  const void* data = nullptr;  // the shared debug data instance
  OutlinerKind kind = OutlinerKind::Colliders;
  bool findings = false;
};

struct Outliner {
  std::string filter;
  std::vector<Row> rows;
  std::optional<MadeFor> made_for;
  OutlinerKind kind = OutlinerKind::Colliders;
  uint64_t builds = 0;  // rebuilds so far (tests count them)
};

// A row with the tags the filter's is: words look at.
struct TaggedRow {
  Row row;
  std::vector<std::string> tags;
};

// Every row of `kind` in element order with its tags; "problem" where a finding names the
// row's reference (never for sites). The batches' lit walks share one bound in all.
std::vector<TaggedRow> build(const view::DebugData& d, const tesk_diag::Findings* found, OutlinerKind kind);
// The count above the table: "1 row", else "{n} rows".
std::string rows_text(size_t n);
// The rows passing `filter`: every word must pass; an is: needle (at least 3 characters)
// equals a tag after "is:"; any other needle is in the lower-cased name or detail, or
// equals the lower-cased tag text.
std::vector<Row> filter(std::vector<TaggedRow> rows, std::string_view text);
// Rebuilds `o.rows` when the kind, the filter bytes, the debug data instance or the
// presence of findings changed; true when it rebuilt.
bool refresh(Outliner& o, const view::Viewport& v);
// Puts the camera 2.2 × max(½ |max − min|, 64) from the box's centre against its view
// direction, angles kept, motion stopped.
void frame_box(view::Camera& c, tesk::Vec3 min, tesk::Vec3 max);

// The tab's body; nothing without debug data.
void show(Outliner& o, view::Viewport& v, shell::Frame& f);

}  // namespace tesk_app::ui::outliner
