// The writer's budget, the column table and the small text routines of the report.
#include <fmt/format.h>

#include <algorithm>

#include "codec/origin.h"
#include "dump/dump.h"
#include "dump/words.h"
#include "symbols/symbols.h"

namespace tesk_diag::dump {

// The line goes in whole or not at all, and the 1 counts its newline: with max 10 and 6 bytes in
// out, "abc" fits (6 + 3 + 1) while "abcd" is counted as dropped. A shorter line after a dropped
// one may still fit.
void Budget::line(std::string& out, std::string_view text) {
  if (out.size() + text.size() + 1 <= max) {
    out += text;
    out += '\n';
  } else {
    ++dropped;
  }
}

// Splits the block at newlines and charges the budget line by line. An empty line in the middle is
// kept, while a newline at the very end adds no empty line after it.
void Budget::text(std::string& out, std::string_view block) {
  while (!block.empty()) {
    const size_t nl = block.find('\n');
    std::string_view l = block.substr(0, nl);
    if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    line(out, l);
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
}

// The notice is appended without a check against max, so a full report still says that it was cut.
void Budget::finish(std::string& out) const {
  if (dropped == 0) return;
  out += fmt::format("[dump truncated: {} lines dropped; use the selection or near scope]\n", dropped);
}

namespace {

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
size_t scalars(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx: "é" is C3 A9, and A9 & C0 is 80, so its two bytes
  // count once.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace

// The header sets the number of columns: cells past it are not printed, and a short row is filled
// up with empty cells.
std::string Table::render(std::string_view indent) const {
  const size_t cols = head.size();
  std::vector<size_t> width(cols);
  for (size_t c = 0; c < cols; ++c) width[c] = scalars(head[c]);
  for (const auto& row : rows)
    for (size_t c = 0; c < cols && c < row.size(); ++c) width[c] = std::max(width[c], scalars(row[c]));
  std::string out;
  auto emit = [&](const std::vector<std::string>& cells) {
    const size_t start = out.size();
    out += indent;
    for (size_t c = 0; c < cols; ++c) {
      const std::string_view cell = c < cells.size() ? std::string_view(cells[c]) : std::string_view();
      out += cell;
      // The width is the maximum over these same cells, so the subtraction cannot wrap. In a
      // column 5 wide, "ab" is followed by 3 + 2 spaces.
      if (c + 1 < cols) out.append(width[c] - scalars(cell) + 2, ' ');
    }
    while (out.size() > start && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    out += '\n';
  };
  emit(head);
  for (const auto& row : rows) emit(row);
  return out;
}

std::string stats_text(const view::ImageStats& s) {
  return fmt::format("min {} mean {} max {}", triple(s.min), triple(s.mean), triple(s.max));
}

std::string stats_text(const view::BandStats& s) {
  return fmt::format("min {} mean {} max {}", triple(s.min), triple(s.mean), triple(s.max));
}

// Keys and values are written as they stand, without quotes, so a space inside a value looks like
// the gap between pairs.
std::string entity_text(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += ' ';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

std::string list_or_dash(std::span<const std::string> items) {
  if (items.empty()) return "-";
  std::string out;
  // Fifteen items print as the first twelve and then " +3".
  const size_t shown = std::min<size_t>(items.size(), 12);
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  if (items.size() > shown) out += fmt::format(" +{}", items.size() - shown);
  return out;
}

std::string material_sym_line(const tesk::symbols::MaterialSym& s) {
  std::string out = s.name;
  if (!s.shader.empty() && s.shader != s.name) out += "  shader " + s.shader;
  if (!s.script.empty()) out += "  script " + s.script;
  if (!s.albedo.empty()) out += "  albedo " + s.albedo;
  const std::pair<const char*, const std::string*> slots[] = {
      {"normal", &s.normal}, {"orm", &s.orm}, {"emissive", &s.emissive}, {"albedo_b", &s.albedo_b}};
  for (const auto& [word, tex] : slots)
    if (!tex->empty()) out += fmt::format("  {} {}", word, *tex);
  if (!s.props.empty()) out += fmt::format("  props \"{}\"", s.props);
  if (!s.flags_label.empty()) out += fmt::format("  [{}]", s.flags_label);
  out += s.baked ? fmt::format("  baked M{}", *s.baked) : std::string("  not drawn");
  if (!s.skipped.empty()) out += "  skipped: " + s.skipped;
  return out;
}

std::string scope_word(const Scope& scope) {
  if (const auto* s = std::get_if<Selection>(&scope)) return fmt::format("selection ({} items)", s->refs.size());
  if (std::holds_alternative<Near>(scope)) return "near";
  if (std::holds_alternative<Map>(scope)) return "map";
  return "problems";
}

std::string_view map_kind_word(uint32_t kind) {
  // The range is checked on the raw number, before it is cast to the enum.
  return kind <= tesk::MAP_KIND_MAX ? tesk::map_kind_name(static_cast<tesk::MapKind>(kind)) : std::string_view("?");
}

// Gives candidates in ascending order without repeats; their boxes are not tested against the
// square, which is left to the caller.
void columns_near(const index::ColliderGrid& grid, float x, float z, float r, std::vector<uint32_t>& out) {
  out.clear();
  const index::Span sx = index::span_of(x - r, x + r, index::COLUMN);
  const index::Span sz = index::span_of(z - r, z + r, index::COLUMN);
  // The squares asked about are far smaller than a column; a few columns at most.
  if (sx.count() <= 4 && sz.count() <= 4)
    for (int64_t i = sx.lo; i <= sx.hi; ++i)
      for (int64_t j = sz.lo; j <= sz.hi; ++j) {
        const auto run = grid.columns.find(index::ColumnKey{int32_t(i), int32_t(j)});
        out.insert(out.end(), run.begin(), run.end());
      }
  out.insert(out.end(), grid.wide.begin(), grid.wide.end());
  // A collider filed in several columns comes up once per column, and unique drops only
  // neighbours, hence the sort.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace tesk_diag::dump
