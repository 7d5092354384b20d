// The ray through a panel point, the hover pick and what clicks do with their hits.
#include <algorithm>
#include <cmath>

#include "viewport/core/viewport.h"

namespace tesk_app::view {

// Maps the point to -1..1 on both axes, with y flipped so the panel's top is +1, unprojects it at
// depth 0.5 and aims from the eye through the result. In a panel from 0 to 200 across, px 150
// gives nx 0.5.
pick::Ray ray_through(const Projection& p, float px, float py) {
  const auto& r = p.rect;
  const float nx = 2 * (px - r[0]) / (r[2] - r[0]) - 1;
  const float ny = 1 - 2 * (py - r[1]) / (r[3] - r[1]);
  const auto& m = p.inv_view_proj;
  const float x = m[0] * nx + m[4] * ny + m[8] * 0.5f + m[12];
  const float y = m[1] * nx + m[5] * ny + m[9] * 0.5f + m[13];
  const float z = m[2] * nx + m[6] * ny + m[10] * 0.5f + m[14];
  const float w = m[3] * nx + m[7] * ny + m[11] * 0.5f + m[15];
  const tesk::Vec3 d{x / w - p.eye.x, y / w - p.eye.y, z / w - p.eye.z};
  const float s = 1 / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  pick::Ray ray{p.eye, {0, 0, 0}};
  // A zero distance makes s infinite and a NaN stays NaN; both fail this test and leave the
  // direction at zero.
  if (std::isnormal(s) && s > 0) ray.direction = {d.x * s, d.y * s, d.z * s};
  return ray;
}

namespace {

std::optional<pick::Hit> pick_at(const Viewport& v, std::array<float, 2> at, bool cheap) {
  if (!v.data || !v.projection) return std::nullopt;
  const SharedData d = v.data;  // held for the whole pick
  return pick::pick(*d, v.view, *v.colliders.mask, v.findings.get(), ray_through(*v.projection, at[0], at[1]),
                    cheap);
}

}  // namespace

void Viewport::hover_step(std::optional<std::array<float, 2>> at, bool camera_active, bool dragging) {
  if (!data) return;
  // A drag skips the pick and leaves pointer_at old, so the first step after it picks again if the
  // pointer has moved.
  if ((at != pointer_at || camera_active) && !dragging) {
    pointer_at = at;
    hover = at ? pick_at(*this, *at, true) : std::nullopt;
  }
}

bool Viewport::primary_click(std::array<float, 2> at, SelectMode mode) {
  if (!data) return false;
  auto hit = pick_at(*this, at, false);
  if (!hit) {
    if (mode == SelectMode::Replace) {
      selection.clear();
      picked.reset();
    }
    return false;
  }
  // Has to run before the hit is moved into picked, since it reads the item from it.
  choose(hit->item, mode);
  picked = std::move(hit);
  return true;
}

bool Viewport::secondary_click(std::array<float, 2> at) {
  if (!data) return false;
  auto hit = pick_at(*this, at, false);
  if (!hit) return false;
  // A right click on an item already selected keeps a selection of several whole.
  if (std::find(selection.begin(), selection.end(), hit->item) != selection.end()) return false;
  selection = {hit->item};
  picked = std::move(hit);
  return true;
}

}  // namespace tesk_app::view
