// The vocabulary of the diagnostics: element references, severities, findings, the
// per-group sink that caps and counts them, the sorted result of a run and the options
// of a run.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "root/aabb.h"

namespace tesk_diag {

// In their fixed order; the value is the kind's tag.
enum class RefKind : uint16_t {
  Collider = 0,
  Surface = 1,
  Material = 2,
  Texture = 3,
  Breakable = 4,
  Door = 5,
  Trigger = 6,
  Teleport = 7,
  Spawn = 8,
  Entity = 9,
  Light = 10,
  Section = 11,
  Prop = 12,
};
inline constexpr size_t REF_KINDS = 13;

// One level element: a kind and a number, not checked against the level (readers test
// the range before they look an element up). A section's number keeps 16 bits.
struct Ref {
  RefKind kind = RefKind::Collider;
  uint32_t number = 0;

  // The text form ("C12"), surrounded by Unicode white space or not; the letter in
  // either case, the number an unsigned 32-bit decimal with an optional "+".
  static std::optional<Ref> parse(std::string_view text);
  // The kind whose name ("collider", "surface", ...) equals `name` exactly.
  static std::optional<Ref> from_kind(std::string_view name, uint32_t number);
  static Ref of(RefKind kind, uint32_t number) {
    return Ref{kind, kind == RefKind::Section ? (number & 0xffffu) : number};
  }

  char letter() const;
  std::string_view kind_name() const;
  std::string text() const;

  bool operator==(const Ref&) const = default;
  auto operator<=>(const Ref&) const = default;  // kind order, then number
};

struct RefHash {
  size_t operator()(const Ref& r) const {
    return std::hash<uint64_t>{}((uint64_t(r.kind) << 32) | r.number);
  }
};

char kind_letter(RefKind k);
std::string_view kind_name(RefKind k);

enum class Severity : uint8_t { Error = 0, Warn = 1, Info = 2 };
// "ERROR", "WARN", "INFO".
std::string_view severity_text(Severity s);

// One diagnosed problem. Built by value, step by step:
//   Finding("collider.tiny", Severity::Warn, msg).item(r).with_extent(lo, hi)
struct Finding {
  std::string_view check;  // constant text, element.problem
  Severity severity = Severity::Info;
  std::string message;
  std::vector<Ref> items;
  std::optional<float> value;
  std::optional<Aabb> extent;
  Vec3 at;
  std::array<int32_t, 2> cell{};  // ground cell of `at`: floor(x / 256), floor(z / 256)

  Finding() = default;
  Finding(std::string_view check_id, Severity sev, std::string text)
      : check(check_id), severity(sev), message(std::move(text)) {}

  // Sets `at` and its ground cell.
  Finding& at_point(Vec3 p) &;
  Finding&& at_point(Vec3 p) && { return std::move(at_point(p)); }
  Finding& item(Ref r) & {
    items.push_back(r);
    return *this;
  }
  Finding&& item(Ref r) && { return std::move(item(r)); }
  Finding& with_items(std::span<const Ref> refs) & {
    items.insert(items.end(), refs.begin(), refs.end());
    return *this;
  }
  Finding&& with_items(std::span<const Ref> refs) && { return std::move(with_items(refs)); }
  Finding& with_value(float v) & {
    value = v;
    return *this;
  }
  Finding&& with_value(float v) && { return std::move(with_value(v)); }
  // Sets the box; a finding whose point is still exactly (0, 0, 0) moves to its centre.
  Finding& with_extent(Vec3 min, Vec3 max) &;
  Finding&& with_extent(Vec3 min, Vec3 max) && { return std::move(with_extent(min, max)); }
};

// The ground cell of a point (256-unit squares on x and z), saturated to i32.
std::array<int32_t, 2> ground_cell(Vec3 p);

struct Stat {
  uint64_t count = 0;
  double sum = 0;
  bool operator==(const Stat&) const = default;
};

using CheckMap = std::map<std::string_view, uint64_t>;
using StatMap = std::map<std::string_view, Stat>;

// The collector of one check group: keeps the first `cap` findings of each check id,
// counts all of them.
struct Sink {
  std::vector<Finding> findings;
  std::vector<std::pair<std::string_view, std::string>> notes;
  size_t cap = 0;
  CheckMap counts;
  CheckMap dropped;
  StatMap stats;

  explicit Sink(size_t cap_per_check) : cap(cap_per_check) {}

  void push(Finding f);
  void note(std::string_view check, std::string reason) { notes.emplace_back(check, std::move(reason)); }
  // Folds `other` into this sink; `other` is left empty.
  void merge(Sink&& other);
};

// The result of one run of the checks.
struct Findings {
  std::vector<Finding> findings;  // sorted by `finding_before`
  std::vector<std::pair<std::string_view, std::string>> notes;
  CheckMap dropped;
  StatMap stats;
  uint32_t elapsed_ms = 0;

  // Copies of the findings naming `ref`, in stored order.
  std::vector<Finding> by_ref(const Ref& ref) const;
};

// The order of a run's findings: severity, check id, value descending (none last,
// IEEE total order), the point by axis (total order), then the item lists.
bool finding_before(const Finding& a, const Finding& b);
// Stable sort by `finding_before`.
void sort_findings(std::vector<Finding>& findings);

// What the caller gives one run of the checks; no defaults here, the caller fills all.
struct CheckOptions {
  size_t cap = 0;
  std::optional<Aabb> play_bounds;
  Vec3 stand;
  Vec3 crouch;
  float step = 0;
  float skin = 0;
  float eye = 0;
};

}  // namespace tesk_diag
