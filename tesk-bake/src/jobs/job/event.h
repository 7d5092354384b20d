// The events one map's bake reports, the records they carry, and their JSON: compact
// text with "ev" first and keys in declared order, and a strict reader of the parsed
// tree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scene/report/shots.h"

namespace tesk::file {
struct Section;
}
namespace tesk::json {
struct Value;
class Writer;
}  // namespace tesk::json

namespace tesk_bake::job {

// One entry of a written level's section table.
struct SectionRow {
  std::string name;
  uint16_t version = 0;
  uint64_t packed = 0;  // bytes in the file
  uint64_t raw = 0;     // bytes uncompressed
  std::string digest;   // 32 lowercase hex digits
  bool in_identity = false;

  static SectionRow of(const tesk::file::Section& s);
  static SectionRow from(const tesk::file::Section& s) { return of(s); }
  bool operator==(const SectionRow&) const = default;
};

// One still stored in a level.
struct ShotRow {
  std::string preset;  // "other", "thumb", "wide" or "uhd"
  uint32_t width = 0, height = 0;
  uint64_t bytes = 0;

  static ShotRow from(const shots::Stats& s);
  bool operator==(const ShotRow&) const = default;
};

// One named share of a bake's time.
struct Phase {
  std::string name;  // a stage name, "write" or "shots"
  float wall = 0;
  std::optional<float> cpu;  // none when the CPU time was unreadable at a charge
  bool operator==(const Phase&) const = default;
};

struct Timings {
  std::vector<Phase> phases;  // largest `wall` first
  float total = 0;
  std::optional<uint64_t> peak_bytes;
  bool operator==(const Timings&) const = default;
};

// Orders phases by `wall`, largest first (total order of floats); equal ones keep their order.
void sort_phases(std::vector<Phase>& phases);

// The result of a metadata edit.
struct Edited {
  std::string out;
  uint64_t before = 0;
  uint64_t identity = 0;
  bool operator==(const Edited&) const = default;
};

struct Event {
  struct Stage {
    std::string name;
    float at = 0;
    bool operator==(const Stage&) const = default;
  };
  struct Progress {
    std::string name;
    float f = 0;
    float at = 0;
    bool operator==(const Progress&) const = default;
  };
  struct Cameras {
    uint64_t count = 0;
    std::optional<std::string> thumbnail;
    bool operator==(const Cameras&) const = default;
  };
  struct Symbols {
    std::string path;
    uint64_t sources = 0, runs = 0, bytes = 0;
    bool operator==(const Symbols&) const = default;
  };
  struct Shots {
    std::array<float, 3> pos{};
    float yaw = 0, pitch = 0, fov_x = 0;
    int32_t camera = -1;
    std::vector<ShotRow> shots;
    bool operator==(const Shots&) const = default;
  };
  struct Report {
    std::vector<std::string> lines;
    bool operator==(const Report&) const = default;
  };
  struct Plan {
    std::string path;
    std::array<int32_t, 4> bounds{};
    bool operator==(const Plan&) const = default;
  };
  struct Sections {
    std::vector<SectionRow> sections;
    bool operator==(const Sections&) const = default;
  };
  struct Wrote {
    std::string path;
    uint64_t bytes = 0;
    float secs = 0;
    uint64_t identity = 0;
    bool operator==(const Wrote&) const = default;
  };

  // The variant index is the kind's number.
  std::variant<Stage, Progress, Cameras, Symbols, Shots, Report, Plan, Sections, Timings, Wrote> v;

  static constexpr size_t KINDS = 10;
  size_t kind() const { return v.index(); }
  std::string_view name() const;  // "stage", "progress", ...
  bool operator==(const Event&) const = default;
};

// The plan bounds of a minimap's world bounds: fractions dropped, NaN 0, saturated.
std::array<int32_t, 4> plan_bounds(const std::array<float, 4>& world);

void serialize(tesk::json::Writer& w, const Event& e);
// The array of rows after the key "shots", as the `shots` event and the `rendered` line write it.
void serialize(tesk::json::Writer& w, const std::vector<ShotRow>& rows);
// The three keys of an edit's result, written into the enclosing object.
void serialize_fields(tesk::json::Writer& w, const Edited& e);
std::string to_json(const Event& e);

Event read_event(const tesk::json::Value& v);
std::vector<ShotRow> read_shot_rows(const tesk::json::Value& v);
// From the `edited` line's object; its other keys ("ev") are skipped.
Edited read_edited(const tesk::json::Value& v);

}  // namespace tesk_bake::job
