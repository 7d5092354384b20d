// The convex clipper over random finite polygons: the bytes give a subject polygon with
// texture coordinates and a convex clip polygon (the hull of points around a centre, in
// either winding). Every output point is finite and lies inside the clip polygon within
// 1e-3 of its edges.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engines/source/scene/overlays.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  float f(float lo, float hi) {
    uint16_t v = 0;
    if (n >= 2) {
      std::memcpy(&v, p, 2);
      p += 2, n -= 2;
    }
    return lo + (hi - lo) * float(v) / 65535.0f;
  }
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tesk_bake::source::scene::ClipPoint;
  Reader r{data, size};
  std::vector<ClipPoint> subject(r.byte() % 12);
  for (ClipPoint& q : subject) q = {r.f(-1000, 1000), r.f(-1000, 1000), r.f(-4, 4), r.f(-4, 4)};
  const size_t corners = r.byte() % 10;
  const float cx = r.f(-500, 500), cy = r.f(-500, 500), radius = r.f(0, 800);
  const bool clockwise = r.byte() & 1;
  std::vector<float> angles(corners);
  for (float& a : angles) a = r.f(0, 6.2831853f);
  std::sort(angles.begin(), angles.end());
  if (clockwise) std::reverse(angles.begin(), angles.end());
  std::vector<std::array<float, 2>> clip;
  for (float a : angles) clip.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});

  const auto out = tesk_bake::source::scene::clip_to_convex(subject, clip);
  double area = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    const auto& a = clip[i];
    const auto& b = clip[(i + 1) % clip.size()];
    area += double(a[0]) * b[1] - double(b[0]) * a[1];
  }
  for (const ClipPoint& q : out) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.u) || !std::isfinite(q.v)) __builtin_trap();
    for (size_t i = 0; i < clip.size(); ++i) {
      const auto& a = area < 0 ? clip[i] : clip[(i + 1) % clip.size()];
      const auto& b = area < 0 ? clip[(i + 1) % clip.size()] : clip[i];
      const double ex = double(a[0]) - b[0], ey = double(a[1]) - b[1], len = std::sqrt(ex * ex + ey * ey);
      if (len < 1e-6) continue;
      const double d = ((double(q.y) - b[1]) * ex - (double(q.x) - b[0]) * ey) / len;
      // The clipper's own tolerance, plus float rounding at these magnitudes.
      if (d < -1e-3 - 1e-4 * (1 + std::abs(cx) + std::abs(cy) + radius)) __builtin_trap();
    }
  }
  return 0;
}
