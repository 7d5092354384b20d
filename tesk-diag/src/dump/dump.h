// The plain-text diagnostics report of a level: the writer with its byte budget, the
// column table, the shared finding and element lines, the material table, the
// problems block and the report driver with its header and legend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "index/index.h"
#include "root/finding.h"
#include "view/header.h"
#include "view/lighting.h"
#include "view/view.h"

namespace tesk::symbols {
struct Symbols;
struct MaterialSym;
}  // namespace tesk::symbols

namespace tesk_diag::dump {

// What a caller allows.
struct Limits {
  size_t per_check = 12;  // findings under one check heading
  size_t per_list = 24;   // elements of one list
  size_t max_bytes = 180000;
};

// What the caller knows beyond the level; all borrowed.
struct Context {
  std::optional<Vec3> eye;
  std::optional<Vec3> dir;
  const view::Header& header;
  const Findings& findings;
  const index::Index& index;
};

// The byte limit of a report and the lines it refused.
struct Budget {
  size_t max = 0;
  uint64_t dropped = 0;

  // Appends `text` and "\n" when the result stays within `max`; else counts a drop.
  void line(std::string& out, std::string_view text);
  // Each line of `block` ("\n" or "\r\n" separated) through `line`.
  void text(std::string& out, std::string_view block);
  // The truncation note when lines were dropped, past the limit if need be.
  void finish(std::string& out) const;
  // Not even an empty line fits any more: callers may count lines without making them.
  bool full(const std::string& out) const { return out.size() + 1 > max; }
};

// Column-aligned text: widths in Unicode scalar values, two spaces between columns.
struct Table {
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;

  explicit Table(std::vector<std::string> headers) : head(std::move(headers)) {}
  void add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
  std::string render(std::string_view indent) const;
};

// The part of the level a report covers.
struct Selection {
  std::vector<Ref> refs;
};
struct Near {
  bool from_eye = false;
  Vec3 at;
  std::optional<float> radius;
};
struct Map {};
struct Problems {};
using Scope = std::variant<Selection, Near, Map, Problems>;

// "selection ({} items)", "near", "map" or "problems".
std::string scope_word(const Scope& scope);
// "native", "q3", ... by map kind number; "?" past the last.
std::string_view map_kind_word(uint32_t kind);

// The report of one level: header, legend, the scope and, when lines were dropped, the
// truncation note. Never fails.
std::string dump(const Scope& scope, const view::LevelView& level, const view::MeshView& mesh,
                 const tesk::symbols::Symbols* symbols, const Context& ctx, const Limits& limits);

// "min r,g,b mean r,g,b max r,g,b", four decimals each.
std::string stats_text(const view::ImageStats& stats);
std::string stats_text(const view::BandStats& stats);
// "key=value" pairs joined by single spaces.
std::string entity_text(std::span<const std::pair<std::string, std::string>> pairs);
// "-", up to 12 items joined by single spaces, or the first 12 and " +{rest}".
std::string list_or_dash(std::span<const std::string> items);
// One material symbol of the sidecar as one line.
std::string material_sym_line(const tesk::symbols::MaterialSym& sym);

// The report writer: the text, what it reads, and the budget.
struct W {
  std::string out;
  const view::LevelView& level;
  const view::MeshView& mesh;
  const Context& ctx;
  const Limits& limits;
  const tesk::symbols::Symbols* symbols;
  Budget budget;

  W(const view::LevelView& lv, const view::MeshView& m, const tesk::symbols::Symbols* sym, const Context& c,
    const Limits& l)
      : level(lv), mesh(m), ctx(c), limits(l), symbols(sym), budget{l.max_bytes, 0} {}

  void line(std::string_view text) { budget.line(out, text); }
  void text(std::string_view block) { budget.text(out, block); }
  bool full() const { return budget.full(out); }
  // Counts lines refused without making them (once `full`).
  void skip(uint64_t lines) { budget.dropped += lines; }

  // Finding lines and element briefs.
  std::string finding_line(const Finding& f) const;
  void problem_lines(Ref ref);
  std::string verdicts(const Findings& findings, Ref ref) const;
  std::string prop_brief(const view::LevelView& lv, uint32_t i) const;
  std::vector<uint32_t> prop_materials(const tesk::BakedProps& props, uint32_t i) const;
  void stand_lines(Vec3 p);
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> neighbours_of(Ref ref) const;
  std::string under_of(const view::LevelView& lv, const index::Index& index, uint32_t batch) const;

  // Element lines, without the line break.
  std::string item_line(Ref ref) const;
  std::string collider_line(uint32_t n) const;
  std::string surface_line(uint32_t n) const;
  std::string material_line(uint32_t n) const;
  std::string texture_line(uint32_t n) const;
  std::string breakable_line(const view::LevelView& lv, const Context& c, uint32_t n) const;
  std::string door_line(const view::LevelView& lv, const Context& c, uint32_t n) const;
  std::string trigger_line(const view::LevelView& lv, const Context& c, uint32_t n) const;
  std::string teleport_line(const view::LevelView& lv, const Context& c, uint32_t n) const;
  std::string spawn_line(uint32_t n) const;
  std::string entity_line(uint32_t n) const;
  std::string light_line(uint32_t n) const;
  std::string section_line(uint32_t n) const;
  std::string prop_line(const tesk::BakedProps* props, uint32_t n) const;

  // The material table: one row of 13 cells, and the titled table of the listed materials.
  std::vector<std::string> material_row(const view::LevelView& lv, const Context& c, uint32_t number, uint64_t tris,
                                        uint64_t batches) const;
  void material_table(std::string_view title, std::span<const uint32_t> numbers);

  // The findings the filter keeps, grouped by check and severity, at most `cap` a group.
  void problems(std::string_view title, std::optional<size_t> cap, const std::function<bool(const Finding&)>& filter);

  // The scopes besides the problems: the whole level; what lies near a point (radius
  // none: grown from 96 until 8 colliders are found); the given elements.
  void map();
  void lighting();
  void near(bool from_eye, Vec3 at, std::optional<float> radius);
  void selection(std::span<const Ref> refs);

  // The header lines and the legend of the report driver.
  void header(const Scope& scope);
  void legend();
};

// The colliders of every 128-unit column the square of half side `r` around (x, z)
// touches, then the wide ones; ascending, without repeats.
void columns_near(const index::ColliderGrid& grid, float x, float z, float r, std::vector<uint32_t>& out);

}  // namespace tesk_diag::dump
