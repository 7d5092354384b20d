#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/pool.h"
#include "engines/apex/lighting/lighting.h"
#include "engines/apex/support/bsp_writer.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::put;

struct Probes {
  Bytes records, refs;
  // A probe whose twelve raw terms are `terms` (red x, y, z, constant, then green, blue).
  uint32_t probe(std::array<int16_t, 12> terms, int16_t sun = 8192) {
    Bytes r(44, 0);
    std::memcpy(r.data(), terms.data(), 24);
    std::memcpy(r.data() + 30, &sun, 2);
    records.insert(records.end(), r.begin(), r.end());
    return uint32_t(records.size() / 44 - 1);
  }
  void at(float x, float y, float z, uint32_t index) {
    put(refs, x);
    put(refs, y);
    put(refs, z);
    put(refs, index);
    put(refs, uint32_t(0));
  }
  bsp::Rbsp map() const {
    bsp::Rbsp b;
    b.put(0x65, records);
    b.put(0x68, refs);
    return b;
  }
};

// 1.0 after the probe scale of 6.4 / 8192.
constexpr int16_t ONE = 1280;

std::vector<tesk_bake::q3::entities::RawEntity> bounds(const char* lo, const char* hi) {
  return tesk_bake::q3::entities::parse(std::string("{ \"classname\" \"worldspawn\" \"world_mins\" \"") + lo +
                                        "\" \"world_maxs\" \"" + hi + "\" }");
}

TEST(ApexProbes, ReferencesAndNone) {
  Probes p;
  const uint32_t i = p.probe({0, 0, 0, ONE, 0, 0, 0, ONE, 0, 0, 0, ONE});
  p.at(std::nanf(""), 0, 0, i);
  p.at(0, 0, 0, 1);  // the record just past the lump
  tesk_bake::bake::report::Report r;
  EXPECT_FALSE(lighting::probe_grid(p.map(), {}, r));
  EXPECT_EQ(r.notes, std::vector<std::string>{"no light probes: props take the sun alone"});
  p.at(10, 10, 10, i);
  EXPECT_EQ(lighting::world_probes(p.map()).size(), 1u);
  // Every probe outside the bounds: no grid and no line.
  tesk_bake::bake::report::Report quiet;
  EXPECT_FALSE(lighting::probe_grid(p.map(), bounds("100 100 100", "200 200 200"), quiet));
  EXPECT_TRUE(quiet.notes.empty());
}

TEST(ApexProbes, GridColoursAndFill) {
  Probes p;
  // Red: constant 1 and x term 2; green and blue: constant 1.
  const uint32_t i = p.probe({2 * ONE, 0, 0, ONE, 0, 0, 0, ONE, 0, 0, 0, ONE});
  p.at(0, 0, 0, i);
  tesk_bake::bake::report::Report r;
  const auto g = lighting::probe_grid(p.map(), bounds("0 -3000 -100", "1000 0 100"), r);
  ASSERT_TRUE(g);
  // x: ceil(1000 / 512) + 1; up: the probe's z ± 192 over 192; z: ceil(3000 / 512) + 1.
  EXPECT_EQ(g->dims, (std::array<uint32_t, 3>{3, 3, 7}));
  EXPECT_EQ(g->origin, (tesk::Vec3{0, -192, 0}));
  const size_t n = 3 * 3 * 7;
  ASSERT_EQ(g->faces[0].size(), n);
  ASSERT_EQ(g->sun.size(), n);
  // The probe's own point (0, 1, 0): red 3 towards +x and 0 towards −x, clipped at the
  // 0.999 quantile of every channel value (3).
  const size_t at = (0 * 3 + 1) * 3 + 0;
  EXPECT_FLOAT_EQ(g->faces[0][at].x, 3);
  EXPECT_FLOAT_EQ(g->faces[1][at].x, 0);
  EXPECT_FLOAT_EQ(g->faces[2][at].y, 1);
  EXPECT_FLOAT_EQ(g->sun[at], 1);
  // Past two cells the point is filled from its neighbours by steps.
  const size_t far = (6 * 3 + 2) * 3 + 2;
  EXPECT_EQ(g->faces[0][far], g->faces[0][at]);
  EXPECT_EQ(r.notes, std::vector<std::string>{"light grid: 1 of 1 world probes onto 3x3x7 cells of 512x192x512 u, 43% "
                                              "with a probe of their own, clipped at 3.00"});
}

TEST(ApexProbes, TiesAndAGrowingGrid) {
  Probes p;
  const uint32_t a = p.probe({0, 0, 0, ONE, 0, 0, 0, 0, 0, 0, 0, 0});
  const uint32_t b = p.probe({0, 0, 0, 0, 0, 0, 0, ONE, 0, 0, 0, 0});
  // Both probes at the same place: the first keeps every point.
  p.at(256, 0, 0, a);
  p.at(256, 0, 0, b);
  tesk_bake::bake::report::Report r;
  const auto g = lighting::probe_grid(p.map(), bounds("0 0 0", "512 0 0"), r);
  ASSERT_TRUE(g);
  for (const auto& c : g->faces[0]) {
    EXPECT_FLOAT_EQ(c.x, 1);
    EXPECT_EQ(c.y, 0);
  }

  // A map 200,000 square and 5,000 high grows its cells until the limits hold.
  Probes big;
  const uint32_t k = big.probe({0, 0, 0, ONE, 0, 0, 0, ONE, 0, 0, 0, ONE});
  big.at(0, 0, 0, k);
  big.at(0, 0, 5000, k);
  const auto h = lighting::probe_grid(big.map(), bounds("-100000 -100000 0", "100000 100000 5000"), r);
  ASSERT_TRUE(h);
  const uint64_t nx = h->dims[0], ny = h->dims[1], nz = h->dims[2];
  EXPECT_LE(nx, 16384u);
  EXPECT_LE(ny * nz, 16384u);
  EXPECT_LE(nx * ny * nz, 2000000u);
  EXPECT_GT(h->cell.x, 512);
  EXPECT_FLOAT_EQ(h->cell.y / h->cell.x, 192.0f / 512);
  // Infinite bounds end the growth too.
  EXPECT_NO_THROW(lighting::probe_grid(big.map(), bounds("-inf 0 0", "inf 1 1"), r));
}

// Keeps a filled buffer from being optimised away.
void keep_filled(const std::vector<std::array<float, 18>>& v) {
  volatile float sink = v[v.size() / 2][7];
  (void)sink;
}

// The colour step over 20,000 points, every fifth without a probe, against the face
// formula written out (the vector path lane by lane, special values among the probes):
// zeros where no probe owns a point (its table is not filled before the loop), the same
// bits at 1 and 8 threads.
TEST(ApexProbes, FaceColoursPerPoint) {
  std::vector<lighting::Probe> probes(37);
  uint32_t seed = 1;
  for (auto& p : probes)
    for (float& v : p.values) v = float(int((seed = seed * 1664525u + 1013904223u) >> 20) - 2048) / 1024.0f;
  probes[3].values.fill(-0.0f);
  // Infinities, NaN and a subnormal: the sums are NaN, ±inf or tiny, max(·, 0) as written.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  probes[4].values = {inf, 0, 0, 1, -inf, 1, 0, 0, 0, 0, nan, 2};
  probes[5].values = {0, 0, 0, -0.0f, 1e-42f, -1e-42f, 0, 1e-42f, -inf, -inf, -inf, inf};
  std::vector<const lighting::Probe*> ptrs;
  for (const auto& p : probes) ptrs.push_back(&p);
  std::vector<uint32_t> owner(20000);
  for (size_t i = 0; i < owner.size(); ++i) owner[i] = i % 5 == 1 ? UINT32_MAX : uint32_t(i * 7 % probes.size());
  const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    // Memory of the table's size dirtied and freed just before, which the allocator
    // tends to hand out again: points without a probe must be zeroed, not left as found.
    for (int k = 0; k < 2; ++k) {
      std::vector<std::array<float, 18>> dirty(owner.size());
      for (auto& c : dirty) c.fill(1234.5f);
      keep_filled(dirty);
    }
    const auto got = lighting::face_colours(owner, ptrs);
    ASSERT_EQ(got.size(), owner.size());
    for (size_t i = 0; i < owner.size(); ++i)
      for (size_t f = 0; f < 6; ++f)
        for (size_t ch = 0; ch < 3; ++ch) {
          float want = 0;
          if (owner[i] != UINT32_MAX) {
            const auto& v = probes[owner[i]].values;
            want = std::max(0.0f, v[ch * 4] * dirs[f][0] + v[ch * 4 + 1] * dirs[f][1] + v[ch * 4 + 2] * dirs[f][2] +
                                      v[ch * 4 + 3]);
          }
          ASSERT_EQ(std::bit_cast<uint32_t>(got[i][f * 3 + ch]), std::bit_cast<uint32_t>(want)) << i << " " << f;
        }
  }
  tesk::pool::set_threads(0);
}

}  // namespace
