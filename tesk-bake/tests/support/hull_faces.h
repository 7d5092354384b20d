// A hull's faces in nested form, for tests that compare or index them, and the flat
// list of nested loops for tests that write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "scene/ir/model.h"

namespace tesk_test {

inline std::vector<std::vector<size_t>> loops_of(const tesk_bake::ir::Hull& h) {
  std::vector<std::vector<size_t>> out;
  for (const auto f : h.faces()) out.emplace_back(f.begin(), f.end());
  return out;
}

inline std::vector<uint32_t> flat_faces(std::initializer_list<std::initializer_list<uint32_t>> loops) {
  tesk_bake::ir::Hull h;
  for (const auto& l : loops) h.add_face(l);
  return h.face_list;
}

}  // namespace tesk_test
