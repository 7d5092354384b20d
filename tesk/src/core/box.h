// An axis-aligned box, shared by the gameplay and lighting records.
#pragma once

#include <array>

namespace tesk {

// Low corner, then high corner.
struct Box3 {
  std::array<float, 3> lo{};
  std::array<float, 3> hi{};
  bool operator==(const Box3&) const = default;
};

}  // namespace tesk
