// Click picking: what a ray from the camera points at, among the shown markers and
// problems, the colliders that pass the collision filter, the drawn surfaces and the
// props, chosen by the view's "A click picks" setting.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "root/finding.h"
#include "shell/view/debug.h"
#include "viewport/data.h"

namespace tesk_app::view::pick {

using data::DebugData;
using data::Item;
using debug::DebugView;
using tesk::Vec3;

inline constexpr float REACH = 65536;
inline constexpr float PROBLEM_HALF = 12;
inline constexpr float MARKER_PREFERENCE = 8;
inline constexpr int COLLIDER_TRIES = 8;

// What a pick hit: the triangle (surfaces only), the item, the distance along the ray
// from its origin and the point.
struct Hit {
  std::optional<uint32_t> triangle;
  Item item;
  float distance = 0;
  Vec3 point;
  bool operator==(const Hit&) const = default;
};

struct Ray {
  Vec3 origin;
  Vec3 direction;
};

// The item the ray points at, or none. `mask` is the collider cache's mask (one flag per
// collider; colliders past it never pass while collision is drawn); `findings` is
// absent while the checks run; `cheap` leaves out the surface and prop tests (the
// hover). Markers count only strictly in front (a box around the origin is not hit);
// problems count from 0. Never fails; a zero direction skips the colliders only.
std::optional<Hit> pick(const DebugData& debug, const DebugView& view, const std::vector<bool>& mask,
                        const tesk_diag::Findings* findings, const Ray& ray, bool cheap);

}  // namespace tesk_app::view::pick
