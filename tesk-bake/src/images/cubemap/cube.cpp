/*
 * Maps cube texels to directions and back, and builds sampling, resizing and spherical-harmonic
 * projection on that pair. texel_direction turns a face and texel into a direction; locate turns a
 * direction into a face and the four texels around it, and blend mixes those four. Cube::sample
 * does both for one direction. Cube::resize does it for each new texel, reading stored locate
 * results when the target is small; those stored plans are shared between threads behind a mutex.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"
#include "images/cubemap/cubemap.h"

namespace tesk_bake::cubemap {

using tesk::Vec3;

namespace {

void check_size(uint32_t size) {
  if (size > MAX_SIZE) tesk::fail("a cube of size {} is past the limit of {}", size, MAX_SIZE);
}

size_t face_floats(uint32_t size) { return size_t(size) * size * 3; }

float srgb_to_linear(uint8_t byte) {
  // Bytes 0 to 10 take the straight segment and 11 upwards the power curve: 10 / 255 is 0.0392 and
  // 11 / 255 is 0.0431, either side of 0.04045.
  float c = float(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

Vec3 texel_direction(uint32_t face, uint32_t i, uint32_t j, uint32_t n) {
  // Texel centres are used, not corners: with n = 4, i = 0..3 gives s = -0.75, -0.25, 0.25, 0.75.
  // The axes and signs below must stay the inverse of those in locate, or a resize would mirror or
  // turn faces.
  float s = 2.0f * (float(i) + 0.5f) / float(n) - 1.0f;
  float t = 2.0f * (float(j) + 0.5f) / float(n) - 1.0f;
  switch (face) {
    case 0: return {1.0f, -t, -s};
    case 1: return {-1.0f, -t, s};
    case 2: return {s, 1.0f, t};
    case 3: return {s, -1.0f, -t};
    case 4: return {s, -t, 1.0f};
    default: return {-s, -t, -1.0f};
  }
}

Cube Cube::from_faces(uint32_t size, Faces faces) {
  check_size(size);
  size_t want = face_floats(size);
  for (const auto& f : faces)
    if (f.size() != want) tesk::fail("a cube face has {} floats, not {}", f.size(), want);
  Cube c;
  c.faces = std::move(faces);
  c.size = size;
  return c;
}

Cube Cube::black(uint32_t size) {
  check_size(size);
  Cube c;
  c.size = size;
  for (auto& f : c.faces) f.assign(face_floats(size), 0.0f);
  return c;
}

Vec3 Cube::mean() const {
  // Each texel counts the same, whatever solid angle it covers. The sums are doubles so that small
  // values are not lost against a large running total.
  double sum[3] = {0, 0, 0};
  size_t count = 0;
  for (const auto& f : faces) {
    for (size_t k = 0; k + 2 < f.size(); k += 3) {
      sum[0] += f[k];
      sum[1] += f[k + 1];
      sum[2] += f[k + 2];
    }
    count += f.size() / 3;
  }
  if (count == 0) return {};
  return {float(sum[0] / double(count)), float(sum[1] / double(count)), float(sum[2] / double(count))};
}

namespace {

// Where a bilinear sample along a direction reads on a cube of side `size` (>= 1): the
// face, the texel rows and columns around it, already clamped, and the fractions.
struct Spot {
  uint32_t face;
  uint32_t ia, ib, ja, jb;
  float fu, fv;
};

Spot locate(uint32_t size, Vec3 d) {
  float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  uint32_t face;
  float s, t;
  // The largest component picks the face; on a tie x wins over y, and y over z.
  if (ax >= ay && ax >= az) {
    if (d.x > 0) {
      face = 0, s = -d.z / ax, t = -d.y / ax;
    } else {
      face = 1, s = d.z / ax, t = -d.y / ax;
    }
  } else if (ay >= az) {
    if (d.y > 0) {
      face = 2, s = d.x / ay, t = d.z / ay;
    } else {
      face = 3, s = d.x / ay, t = -d.z / ay;
    }
  } else {
    if (d.z > 0) {
      face = 4, s = d.x / az, t = -d.y / az;
    } else {
      face = 5, s = -d.x / az, t = -d.y / az;
    }
  }
  float n = float(size);
  // Undoes the half-texel mapping of texel_direction, so a texel's own centre comes back as its
  // index. Going from side 4 to 2, new texel 0 has s = -0.5 and u = 0.5, which is texels 0 and 1
  // at half weight each: halving an even side averages 2 x 2 texels.
  float u = n * (0.5f * s + 0.5f) - 0.5f;
  float v = n * (0.5f * t + 0.5f) - 0.5f;
  float fu_floor = std::floor(u), fv_floor = std::floor(v);
  int64_t i0 = tesk::text::saturate_i32(fu_floor), j0 = tesk::text::saturate_i32(fv_floor);
  float fu = u - fu_floor, fv = v - fv_floor;
  // A direction without a usable component (zero, NaN) lands on a texel, not on NaN.
  if (!std::isfinite(fu)) fu = 0.0f;
  if (!std::isfinite(fv)) fv = 0.0f;
  int64_t last = int64_t(size) - 1;
  // At a face edge both columns or rows clamp to one texel: u = -0.5 gives i0 = -1, so ia = ib =
  // 0. The neighbouring face is not read.
  return {face,
          uint32_t(std::clamp<int64_t>(i0, 0, last)),
          uint32_t(std::clamp<int64_t>(i0 + 1, 0, last)),
          uint32_t(std::clamp<int64_t>(j0, 0, last)),
          uint32_t(std::clamp<int64_t>(j0 + 1, 0, last)),
          fu,
          fv};
}

// The spot must have been located for this cube's own side, because its texel numbers become
// offsets through cube.size.
Vec3 blend(const Cube& cube, const Spot& p) {
  const float* f = cube.faces[p.face].data();
  auto at = [&](uint32_t i, uint32_t j) {
    const float* q = f + (size_t(j) * cube.size + size_t(i)) * 3;
    return Vec3{q[0], q[1], q[2]};
  };
  const float fu = p.fu, fv = p.fv;
  return at(p.ia, p.ja) * ((1 - fu) * (1 - fv)) + at(p.ib, p.ja) * (fu * (1 - fv)) + at(p.ia, p.jb) * ((1 - fu) * fv) +
         at(p.ib, p.jb) * (fu * fv);
}

// The spots of every new texel (face by face, row by row) of a resize from `from` to
// `to`: they depend on the two sizes alone, so small resizes, which a bake repeats
// over many cubes (skybox candidates, probes), keep theirs.
using Plan = std::vector<Spot>;

Plan plan_of(uint32_t from, uint32_t to) {
  Plan out(size_t(6) * to * to);
  tesk::pool::for_each(size_t(6) * to, [&](size_t row) {
    uint32_t face = uint32_t(row / to), j = uint32_t(row % to);
    for (uint32_t i = 0; i < to; ++i) {
      Vec3 d = texel_direction(face, i, j, to);
      out[row * to + i] = locate(from, d / tesk::length(d));
    }
  });
  return out;
}

constexpr size_t KEPT_PLANS = 8;
constexpr uint32_t KEPT_SIDE = 64;  // plans up to 6 x 64 x 64 spots (under 700 KB)

std::shared_ptr<const Plan> kept_plan(uint32_t from, uint32_t to) {
  static std::mutex lock;
  static std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::shared_ptr<const Plan>>> kept;
  {
    // The lock covers the search but not the build that follows, so a long build does not hold up
    // other lookups. Two threads that miss the same key together may both build it; their plans
    // are equal, so either serves.
    std::lock_guard l(lock);
    for (const auto& [key, plan] : kept)
      if (key == std::pair{from, to}) return plan;
  }
  auto plan = std::make_shared<const Plan>(plan_of(from, to));
  std::lock_guard l(lock);
  // The plan stored first is dropped, however recently it was used; its shared_ptr keeps it alive
  // for a resize still reading it.
  if (kept.size() == KEPT_PLANS) kept.erase(kept.begin());
  kept.push_back({{from, to}, plan});
  return plan;
}

}  // namespace

Vec3 Cube::sample(Vec3 d) const {
  TESK_ASSERT(size >= 1);
  return blend(*this, locate(size, d));
}

Cube Cube::resize(uint32_t new_size) const {
  Cube out = black(new_size);
  if (size == 0 || new_size == 0) return out;
  uint32_t n = new_size;
  // Both paths give the same colours, since a plan holds the very spots that sample would work
  // out.
  if (n <= KEPT_SIDE && size <= MAX_SIZE) {
    const std::shared_ptr<const Plan> plan = kept_plan(size, n);
    for (uint32_t face = 0; face < 6; ++face) {
      float* dst = out.faces[face].data();
      const Spot* p = plan->data() + size_t(face) * n * n;
      for (size_t k = 0; k < size_t(n) * n; ++k) {
        const Vec3 c = blend(*this, p[k]);
        dst[3 * k] = c.x, dst[3 * k + 1] = c.y, dst[3 * k + 2] = c.z;
      }
    }
    return out;
  }
  tesk::pool::for_each(size_t(6) * n, [&](size_t row) {
    uint32_t face = uint32_t(row / n), j = uint32_t(row % n);
    float* dst = out.faces[face].data() + size_t(j) * n * 3;
    for (uint32_t i = 0; i < n; ++i) {
      Vec3 d = texel_direction(face, i, j, n);
      Vec3 c = sample(d / tesk::length(d));
      dst[i * 3] = c.x;
      dst[i * 3 + 1] = c.y;
      dst[i * 3 + 2] = c.z;
    }
  });
  return out;
}

Cube from_srgb8(const std::array<std::vector<uint8_t>, 6>& faces, uint32_t size) {
  check_size(size);
  size_t want = size_t(size) * size * 4;
  for (const auto& f : faces)
    if (f.size() != want) tesk::fail("a cube face has {} bytes, not {}", f.size(), want);
  float table[256];
  for (int b = 0; b < 256; ++b) table[b] = srgb_to_linear(uint8_t(b));
  Faces out;
  for (size_t k = 0; k < 6; ++k) {
    const auto& src = faces[k];
    auto& dst = out[k];
    dst.resize(face_floats(size));
    for (size_t t = 0, texels = size_t(size) * size; t < texels; ++t) {
      dst[t * 3] = table[src[t * 4]];
      dst[t * 3 + 1] = table[src[t * 4 + 1]];
      dst[t * 3 + 2] = table[src[t * 4 + 2]];
    }
  }
  return Cube::from_faces(size, std::move(out));
}

Cube halve_to(const Cube& cube, uint32_t limit) {
  Cube c = cube;
  // Step by step, each resize averages neighbouring texels; one large jump would read just four
  // texels per new one and skip the rest. With a limit of 300, a side of 1024 goes to 512 and then
  // 256.
  if (limit != 0)
    while (c.size > limit) c = c.resize(c.size / 2);
  return c;
}

std::array<Vec3, 9> sh9(const Cube& cube) {
  double acc[9][3] = {};
  double total = 0;
  uint32_t n = cube.size;
  for (uint32_t face = 0; face < 6; ++face) {
    const float* f = cube.faces[face].data();
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        float s = 2.0f * (float(i) + 0.5f) / float(n) - 1.0f;
        float t = 2.0f * (float(j) + 0.5f) / float(n) - 1.0f;
        Vec3 d = texel_direction(face, i, j, n);
        d = d / tesk::length(d);
        float x = d.x, y = d.y, z = d.z;
        // Approximate solid angle of the texel: its area on the face, 4 / n², shrunk by distance
        // and slant. Without it the face corners, where texels crowd together in direction, would
        // weigh too much.
        float dw = 4.0f / (std::pow(1.0f + s * s + t * t, 1.5f) * float(n) * float(n));
        float basis[9] = {0.282095f,
                          0.488603f * y,
                          0.488603f * z,
                          0.488603f * x,
                          1.092548f * x * y,
                          1.092548f * y * z,
                          0.315392f * (3 * z * z - 1),
                          1.092548f * x * z,
                          0.546274f * (x * x - y * y)};
        total += dw;
        const float* c = f + (size_t(j) * n + i) * 3;
        for (int k = 0; k < 9; ++k)
          for (int ch = 0; ch < 3; ++ch) acc[k][ch] += double(c[ch]) * double(basis[k]) * double(dw);
      }
  }
  std::array<Vec3, 9> out{};
  if (total > 0) {
    // The approximate weights do not add up to exactly 4 pi, so the sums are rescaled. With n = 1
    // each face weighs 4, total is 24 and scale is about 0.5236. An empty cube has total 0 and
    // keeps its nine zeros.
    double scale = 12.566371 / total;
    for (int k = 0; k < 9; ++k) out[k] = {float(acc[k][0] * scale), float(acc[k][1] * scale), float(acc[k][2] * scale)};
  }
  return out;
}

}  // namespace tesk_bake::cubemap
