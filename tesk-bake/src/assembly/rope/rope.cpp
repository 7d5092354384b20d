/*
 * Builds cable geometry in two independent steps: a sagging chain of points, and a ring of
 * vertices around each point of a chain, stitched to the next ring by triangles. The tube carries
 * its arc length and frame from ring to ring, so points must come in order along the cable.
 */
#include "assembly/rope/rope.h"

#include <algorithm>
#include <cmath>

namespace tesk_bake::rope {

using tesk::Vec3;

std::vector<Vec3> hang(Vec3 start, Vec3 end, uint32_t n, Vec3 dir, float slack) {
  const float L = tesk::length(end - start);
  float g = 0;
  // A shallow parabola with mid sag d is about 8d²/(3L) longer than its span, and t(1 - t) peaks
  // at 1/4, hence g = 4d. L = 96 and slack = 4 give d = 12 and g = 48.
  if (slack > 0 && L * L > 0) g = 4 * std::sqrt(slack * (3 * L) * 0.125f);
  const uint32_t m = std::max<uint32_t>(n, 1);
  std::vector<Vec3> out;
  out.reserve(size_t(m) + 1);
  for (uint32_t i = 0; i <= m; ++i) {
    float t = float(i) / float(m);
    out.push_back(start * (1 - t) + end * t + dir * (g * t * (1 - t)));
  }
  return out;
}

namespace {
Vec3 unit_or_zero(Vec3 v) {
  float len = tesk::length(v);
  if (!(len > 0) || !std::isfinite(len)) return {};
  return v / len;
}
}  // namespace

TubeMesh tube(std::span<const Vec3> p, uint32_t sides, float radius, float texture_length) {
  TubeMesh mesh;
  const size_t K = p.size();
  if (K < 2 || !(radius > 0)) return mesh;
  const uint32_t S = std::max<uint32_t>(sides, 3);
  const float tau = std::fmax(texture_length, 0.001f);
  const size_t ring = size_t(S) + 1;
  mesh.positions.reserve(K * ring);
  mesh.normals.reserve(K * ring);
  mesh.uvs.reserve(K * ring);
  float arc = 0;
  Vec3 N{};
  for (size_t k = 0; k < K; ++k) {
    if (k > 0) arc += tesk::length(p[k] - p[k - 1]);
    Vec3 T = unit_or_zero(p[std::min(k + 1, K - 1)] - p[k == 0 ? 0 : k - 1]);
    bool built = false;
    if (k > 0) {
      // Removing the part of the last N along the new tangent keeps the frame from spinning. When
      // almost nothing is left, N is built afresh below.
      Vec3 moved = N - T * tesk::dot(N, T);
      if (tesk::length_sq(moved) > 1e-8f) {
        N = moved;
        built = true;
      }
    }
    if (!built) {
      // Taking the sign of T.z keeps the divisor at least 1 in size; T = (0, 0, -1) gives N = (0,
      // -1, 0).
      float sigma = std::copysign(1.0f, T.z);
      float c = -1.0f / (sigma + T.z);
      N = {T.x * T.y * c, sigma + T.y * T.y * c, -T.y};
    }
    N = unit_or_zero(N);
    Vec3 B = tesk::cross(T, N);
    // The last vertex repeats the first position with u = 1, so the texture closes at the seam.
    for (uint32_t j = 0; j <= S; ++j) {
      float theta = (float(j) / float(S)) * 6.2831855f;
      Vec3 r = B * std::sin(theta) + N * std::cos(theta);
      mesh.positions.push_back(p[k] + r * radius);
      mesh.normals.push_back(r);
      mesh.uvs.push_back({float(j) / float(S), arc / tau});
    }
  }
  mesh.indices.reserve((K - 1) * S * 6);
  for (size_t s = 0; s + 1 < K; ++s) {
    for (uint32_t j = 0; j < S; ++j) {
      uint32_t b = uint32_t(s * ring + j);
      uint32_t r = uint32_t(ring);
      // With 3 sides a ring has 4 vertices, so s = 1, j = 2 gives (6, 10, 7) and (7, 10, 11).
      mesh.indices.insert(mesh.indices.end(), {b, b + r, b + 1, b + 1, b + r, b + r + 1});
    }
  }
  return mesh;
}

}  // namespace tesk_bake::rope
