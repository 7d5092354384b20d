// Small builders of level colliders shared by the world tests and the benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "sim/types.h"
#include "trace/world.h"

namespace tesk_trace::fixtures {

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed = 12345) : gen(seed) {}
  float uni(float a, float b) { return std::uniform_real_distribution<float>(a, b)(gen); }
  bool chance(float p) { return uni(0, 1) < p; }
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen); }
  Vec3 in(Vec3 lo, Vec3 hi) { return {uni(lo.x, hi.x), uni(lo.y, hi.y), uni(lo.z, hi.z)}; }
  Quat rotation() {
    std::normal_distribution<float> n;
    Quat q{n(gen), n(gen), n(gen), n(gen)};
    float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / l, q.y / l, q.z / l, q.w / l};
  }
};

// An axis-aligned box as six planes, with its bounds.
inline tesk::BakedCollider box(Vec3 lo, Vec3 hi, uint32_t flags = 0) {
  tesk::BakedCollider c;
  tesk::ColliderPlanes p;
  p.planes = {{{1, 0, 0}, hi.x}, {{-1, 0, 0}, -lo.x}, {{0, 1, 0}, hi.y},
              {{0, -1, 0}, -lo.y}, {{0, 0, 1}, hi.z}, {{0, 0, -1}, -lo.z}};
  c.shape = p;
  c.lo = to_array(lo);
  c.hi = to_array(hi);
  c.flags = flags;
  return c;
}

}  // namespace tesk_trace::fixtures
