// Source maps over arbitrary bytes: parsing gives a map or an error, never a crash, and
// every query answers within the map's own tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source/bsp/bsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace bsp = tesk_bake::source::bsp;
  bsp::Bsp m;
  try {
    // A lower decode cap keeps one input's memory small.
    m = bsp::Bsp::parse(std::span<const uint8_t>(data, size), uint64_t{64} << 20);
  } catch (const tesk::Error&) {
    return 0;
  }
  try {
    if (auto s = m.static_props())
      for (const auto& p : s->props)
        if (p.model_index >= s->dictionary.size()) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  try {
    m.detail_props();
  } catch (const tesk::Error&) {
  }
  for (size_t i = 0; i < std::min<size_t>(m.faces.size(), 64); ++i) {
    const auto v = m.face_vertices(m.faces[i]);
    if (v.size() > size_t(std::max<int>(m.faces[i].edge_count, 0))) __builtin_trap();
  }
  for (size_t i = 0; i < std::min<size_t>(m.models.size(), 16); ++i) {
    const auto b = m.model_brushes(m.models[i]);
    if (!std::is_sorted(b.begin(), b.end()) || std::adjacent_find(b.begin(), b.end()) != b.end()) __builtin_trap();
    if (!b.empty() && b.back() >= m.brushes.size()) __builtin_trap();
  }
  for (const tesk_bake::source::Vec3& p : {tesk_bake::source::Vec3{0, 0, 0}, {100, -50, 20}, {-1e4f, 3e3f, 1e5f}})
    m.ambient_cube_l(p);
  for (size_t i = 0; i < std::min<size_t>(m.brushes.size(), 8); ++i) bsp::describe(m.brushes[i].contents, m.brushes[i].contents);
  return 0;
}
