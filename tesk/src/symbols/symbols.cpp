/*
 * Checks a symbol table and turns its rows into one-line texts. Rows refer to each other by
 * position: colliders and triangle runs to sources, sources to materials and strings. sanity()
 * tests those links and the order of the runs, on which the binary search in describe_triangle
 * relies. The describe methods still check each position they follow, so a bad link shortens the
 * text or gives "-".
 */
#include "symbols/symbols.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace tesk::symbols {

std::string_view kind_word(uint8_t kind) {
  // The list must grow with SOURCE_KIND_MAX: too few words would still compile and leave the last
  // kinds blank.
  static constexpr std::array<std::string_view, SOURCE_KIND_MAX + 1> words = {
      "unknown", "brush",     "face",      "patch",   "displacement", "prop",
      "mesh-hull", "phys-hull", "phys-mesh", "overlay", "block",        "synthetic"};
  return kind <= SOURCE_KIND_MAX ? words[kind] : words[0];
}

// The map holds its own copy of each text, so growth of `texts` cannot break it. Indices follow
// first appearance: "a", "b", "a" gives 0, 1, 0.
uint32_t Strings::intern(std::string_view text) {
  if (auto it = lookup_.find(text); it != lookup_.end()) return it->second;
  auto index = static_cast<uint32_t>(texts.size());
  texts.emplace_back(text);
  lookup_.emplace(std::string(text), index);
  return index;
}

namespace {

bool names_string(uint32_t i, size_t strings) { return i == NONE || i < strings; }

template <typename... Args>
std::optional<Error> error(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace

std::optional<Error> Symbols::sanity() const {
  if (strings.size() > MAX_STRINGS) return error("{} strings, over {}", strings.size(), MAX_STRINGS);
  for (const auto& s : strings) {
    if (s.size() > MAX_STRING_BYTES) return error("a {} B string, over {}", s.size(), MAX_STRING_BYTES);
  }
  const std::pair<size_t, const char*> counts[] = {{materials.size(), "materials"},
                                                  {sources.size(), "sources"},
                                                  {colliders.size(), "colliders"},
                                                  {tri_runs.size(), "triangle runs"}};
  for (auto [n, label] : counts) {
    if (n > MAX_RECORDS) return error("{} {}, over {}", n, label, MAX_RECORDS);
  }
  // Every count now fits in u32, so the index comparisons below are exact.
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    if (!names_string(s.name, strings.size()) || !names_string(s.extra, strings.size())) {
      return error("source {} names a string past the table", i);
    }
    if (s.material != NONE && s.material >= materials.size()) {
      return error("source {} names material {} of {}", i, s.material, materials.size());
    }
  }
  for (size_t i = 0; i < colliders.size(); ++i) {
    uint32_t src = colliders[i].source;
    if (src != NONE && src >= sources.size()) {
      return error("collider {} names source {} of {}", i, src, sources.size());
    }
  }
  // Runs must cover triangles from 0 without gap or overlap. As start and count, {0, 4}, {4, 2}
  // passes, while {0, 4}, {5, 2} fails at run 1, where 4 was expected.
  uint64_t expected = 0;
  for (size_t i = 0; i < tri_runs.size(); ++i) {
    const TriRun& r = tri_runs[i];
    if (r.count == 0) return error("triangle run {} is empty", i);
    if (r.start != expected) return error("triangle run {} starts at {} where {} was expected", i, r.start, expected);
    // Added in 64 bits, since start 0xfffffffe with count 3 would wrap to 1 in 32. An end equal to
    // NONE is accepted, as the end is exclusive.
    uint64_t end = uint64_t{r.start} + r.count;
    if (end > NONE) return error("triangle run {} overflows", i);
    if (r.source != NONE && r.source >= sources.size()) {
      return error("triangle run {} names source {} of {}", i, r.source, sources.size());
    }
    expected = end;
  }
  if (!materials.empty() && level.materials != 0) {
    for (size_t i = 0; i < materials.size(); ++i) {
      const auto& baked = materials[i].baked;
      if (baked && *baked >= level.materials) {
        return error("material {} bakes to {} of {}", i, *baked, level.materials);
      }
    }
  }
  return std::nullopt;
}

// Kind 1, index 12, sub 3, entity 5 and the name "wall" give "brush 12/3 ent E5  wall".
std::string Symbols::describe_source(const Source& row) const {
  std::string out(kind_word(row.kind));
  auto put = std::back_inserter(out);
  if (row.index != NONE) {
    fmt::format_to(put, " {}", row.index);
    if (row.sub != NONE) fmt::format_to(put, "/{}", row.sub);
  }
  if (row.model != NONE) fmt::format_to(put, " model {}", row.model);
  if (row.entity != NONE) fmt::format_to(put, " ent E{}", row.entity);

  const MaterialSym* material =
      row.material != NONE && row.material < materials.size() ? &materials[row.material] : nullptr;
  // Once the row has a name of its own, even an empty or out-of-range one, the material's name is
  // not used. The extra text follows the same rule with the flags label.
  if (row.name != NONE) {
    if (row.name < strings.size() && !strings[row.name].empty()) fmt::format_to(put, "  {}", strings[row.name]);
  } else if (material && !material->name.empty()) {
    fmt::format_to(put, "  {}", material->name);
  }

  const std::string* extra = nullptr;
  if (row.extra != NONE) {
    if (row.extra < strings.size()) extra = &strings[row.extra];
  } else if (material) {
    extra = &material->flags_label;
  }
  if (extra && !extra->empty()) fmt::format_to(put, "  [{}]", *extra);
  return out;
}

std::string Symbols::describe_collider(size_t collider) const {
  if (collider >= colliders.size()) return "-";
  const ColliderSym& link = colliders[collider];
  // This also turns away NONE, which lies above any row position sanity() accepts.
  if (link.source >= sources.size()) return "-";
  return fmt::format("{}  part {}", describe_source(sources[link.source]), link.part);
}

std::string Symbols::describe_triangle(uint32_t triangle) const {
  if (tri_runs.empty()) return "-";
  // Runs are ordered by start; count those starting at or before the triangle.
  size_t base = 0;
  size_t size = tri_runs.size();
  // Narrows to the last run starting at or before the triangle. With starts 0, 4, 6 and triangle
  // 5, base moves to 1, then start 6 is rejected, leaving run 1.
  while (size > 1) {
    size_t half = size / 2;
    size_t mid = base + half;
    if (tri_runs[mid].start <= triangle) base = mid;
    size -= half;
  }
  // The loop never tests run 0, so this does; k is 0 when even that run starts after the triangle.
  size_t k = tri_runs[base].start <= triangle ? base + 1 : base;
  if (k == 0) return "-";
  const TriRun& run = tri_runs[k - 1];
  uint64_t end = std::min<uint64_t>(uint64_t{run.start} + run.count, NONE);
  if (triangle >= end) return "-";
  if (run.source >= sources.size()) return "-";
  return describe_source(sources[run.source]);
}

}  // namespace tesk::symbols
