// Reflection probes from cube textures in a game folder: the file names tried, the
// faces turned into level axes, halving to the size limit, radii from the nearest
// neighbour, and the notes for files that are missing or not environment maps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/source/bsp/bsp.h"
#include "engines/source/probe/probe.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf.h"
#include "engines/source/vtf/vtf_writer.h"
#include "readers/pk3/scratch.h"
#include "scene/report/report.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace probe = tesk_bake::source::probe;
namespace vtf = tesk_bake::source::vtf;
using tesk_bake::bake::report::Report;

// An RGBA8888 environment map of six flat faces, face f red = reds[f].
std::vector<uint8_t> env_map(uint16_t size, std::array<uint8_t, 6> reds, bool env = true) {
  tesk_test::vtf::VtfWriter w;
  w.minor = 5;
  w.width = w.height = size;
  w.flags = env ? vtf::ENVMAP_FLAG : 0;
  // Faces follow one another, each as size * size texels of four bytes: size 2 gives 6 * 4 * 4 =
  // 96 bytes. Without the environment flag a single face is written, so the data agrees with the
  // flags.
  for (size_t f = 0; f < (env ? 6u : 1u); ++f)
    for (size_t t = 0; t < size_t(size) * size; ++t) w.data.insert(w.data.end(), {reds[f], 0, 0, 255});
  return w.build();
}

// A scratch game folder with a file system over it. Tests put their files first and mount
// afterwards, so the folder is complete when it is searched. The members' order matters too: vfs
// is destroyed before the scratch folder it points into.
struct Folder {
  tesk_test::Scratch t;
  tesk_bake::source::vfs::SourceVfs vfs;
  void put(const std::string& name, const std::vector<uint8_t>& bytes) { t.put("game/" + name, bytes); }
  void mount() { vfs.add_path(t.path("game")); }
};

// Builds a map that holds nothing but cubemap samples at the given Source positions. Filling
// hdr_lighting is what separates an HDR map from an LDR one in these tests, and it changes which
// file names are tried.
bsp::Bsp with_samples(std::vector<std::array<int32_t, 3>> at, bool hdr = false) {
  bsp::Bsp m;
  for (const auto& a : at) m.cubemaps.push_back({a, 0});
  if (hdr) m.hdr_lighting = {1, 2, 3, 4};
  return m;
}

// Flat faces show which stored face lands where but hide any turn within a face; the next two
// tests cover that.
TEST(SourceProbes, FacesTurnIntoLevelAxes) {
  const std::array<uint8_t, 6> reds{10, 40, 80, 120, 160, 200};
  tesk_bake::cubemap::Faces faces;
  for (size_t f = 0; f < 6; ++f) faces[f].assign(4 * 4 * 3, float(reds[f]));
  const auto turned = probe::to_level(tesk_bake::cubemap::Cube::from_faces(4, faces));
  // Level +y is Source +z, level +z is Source -y.
  constexpr size_t FROM[6] = {0, 1, 4, 5, 3, 2};
  // For example, turned face 2 (level +y) must hold 160, the red of stored face 4, and turned face
  // 4 (level +z) must hold 120 from stored face 3.
  for (size_t f = 0; f < 6; ++f)
    for (size_t t = 0; t < 16; ++t) EXPECT_EQ(turned.faces[f][3 * t], float(reds[FROM[f]])) << f << " " << t;
}

// Every turned texel is the stored cube sampled along the table's direction at its
// centre, on a cube whose texels all differ.
TEST(SourceProbes, TurnedTexelsAreTheTableSamples) {
  // With 8 texels a side, column / 8 and row / 8 are exact floats, so a texel's value names its
  // face, column and row, and a mirrored or transposed face shows up.
  constexpr uint32_t N = 8;
  tesk_bake::cubemap::Faces faces;
  for (size_t f = 0; f < 6; ++f)
    for (size_t t = 0; t < N * N; ++t) faces[f].insert(faces[f].end(), {float(f), float(t % N) / N, float(t / N) / N});
  const auto cube = tesk_bake::cubemap::Cube::from_faces(N, faces);
  const auto turned = probe::to_level(cube);
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t y = 0; y < N; ++y)
      for (uint32_t x = 0; x < N; ++x) {
        // Texel centres run from -0.875 at x = 0 to 0.875 at x = 7, so no direction falls on a
        // cube edge.
        const float u = (x + 0.5f) / N * 2 - 1, v = (y + 0.5f) / N * 2 - 1;
        // One direction per level face, already in Source axes: a level direction (x, y, z)
        // becomes (x, -z, y). Level +y, for instance, has direction (u, 1, v) and reads (u, -v,
        // 1), on the Source +z face.
        const tesk::Vec3 dirs[6] = {{1, u, -v}, {-1, -u, -v}, {u, -v, 1}, {u, v, -1}, {u, -1, -v}, {-u, 1, -v}};
        const tesk::Vec3 want = cube.sample(dirs[f]);
        const float* got = turned.faces[f].data() + 3 * (y * N + x);
        EXPECT_NEAR(got[0], want.x, 1e-4) << f << " " << x << " " << y;
        EXPECT_NEAR(got[1], want.y, 1e-4) << f << " " << x << " " << y;
        EXPECT_NEAR(got[2], want.z, 1e-4) << f << " " << x << " " << y;
      }
}

// The turn as first written: per turned texel, a cube whose texels hold their face, row
// and column sampled along the texel's direction; a value that comes back whole names
// the stored texel copied, anything else is sampled from the cube itself.
tesk_bake::cubemap::Cube turned_by_table(const tesk_bake::cubemap::Cube& cube) {
  const uint32_t n = cube.size;
  const size_t per = size_t(n) * n;
  tesk_bake::cubemap::Faces numbers;
  // Each texel stores its own address: with n = 4, texel 6 holds its face, row 1 and column 2.
  // Sampling this cube then tells which texel a direction hits.
  for (size_t f = 0; f < 6; ++f)
    for (size_t t = 0; t < per; ++t) numbers[f].insert(numbers[f].end(), {float(f), float(t / n), float(t % n)});
  const auto index = tesk_bake::cubemap::Cube::from_faces(n, numbers);
  auto out = tesk_bake::cubemap::Cube::black(n);
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const float u = (float(x) + 0.5f) / float(n) * 2 - 1, v = (float(y) + 0.5f) / float(n) * 2 - 1;
        const tesk::Vec3 dirs[6] = {{1, u, -v}, {-1, -u, -v}, {u, -v, 1}, {u, v, -1}, {u, -1, -v}, {-u, 1, -v}};
        const tesk::Vec3 d = dirs[f];
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const tesk::Vec3 dir{d.x / len, d.y / len, d.z / len};
        const tesk::Vec3 got = index.sample(dir);
        const float face = std::round(got.x), row = std::round(got.y), column = std::round(got.z);
        // A blend of two texels usually gives a fractional row or column, so near-whole numbers
        // mean that a single texel was hit. The margin absorbs rounding in the direction and the
        // sampling.
        const bool whole = std::abs(got.x - face) < 1e-3f && std::abs(got.y - row) < 1e-3f && std::abs(got.z - column) < 1e-3f;
        float* t = out.faces[f].data() + 3 * (size_t(y) * n + x);
        // The range is checked while the numbers are still floats, because converting a negative
        // float to size_t is undefined.
        if (whole && face >= 0 && face < 6 && row >= 0 && row < float(n) && column >= 0 && column < float(n)) {
          // Copying the stored floats keeps their bits, which a filtered sample might round; the
          // bitwise comparison in the next test depends on it.
          const float* s = cube.faces[size_t(face)].data() + 3 * (size_t(row) * n + size_t(column));
          t[0] = s[0], t[1] = s[1], t[2] = s[2];
        } else {
          // No single texel answers this direction, so the blended colour is taken from the real
          // cube along the same direction.
          const tesk::Vec3 c = cube.sample(dir);
          t[0] = c.x, t[1] = c.y, t[2] = c.z;
        }
      }
  return out;
}

// Every size to 64 and a few past it, odd ones too, on texels that all differ: the turn
// gives the table's cube to the bit.
TEST(SourceProbes, TurnMatchesTheSampledTable) {
  std::vector<uint32_t> sizes;
  for (uint32_t n = 1; n <= 64; ++n) sizes.push_back(n);
  sizes.insert(sizes.end(), {100, 128, 255});
  // A fixed seed repeats the same texels on every run, and the unsigned multiplication wraps by
  // definition.
  uint32_t seed = 69;
  for (const uint32_t n : sizes) {
    tesk_bake::cubemap::Faces faces;
    // Dividing by 4e9 spreads the values from 0 to about 1.07, so some lie above 1 and clamping
    // would be noticed.
    for (auto& f : faces)
      for (size_t k = 0; k < size_t(n) * n * 3; ++k) f.push_back(float(seed = seed * 1664525u + 1013904223u) / 4e9f);
    const auto cube = tesk_bake::cubemap::Cube::from_faces(n, faces);
    const auto got = probe::to_level(cube);
    const auto want = turned_by_table(cube);
    // Size and face lengths are compared first so that memcmp cannot read past the end of a
    // shorter result.
    ASSERT_EQ(got.size, n);
    for (size_t f = 0; f < 6; ++f) {
      ASSERT_EQ(got.faces[f].size(), want.faces[f].size()) << n;
      EXPECT_EQ(std::memcmp(got.faces[f].data(), want.faces[f].data(), want.faces[f].size() * sizeof(float)), 0)
          << n << " " << f;
    }
  }
}

TEST(SourceProbes, RadiiFromTheNearestNeighbour) {
  struct Case {
    std::vector<std::array<int32_t, 3>> at;
    std::vector<float> radii;
  };
  // A radius is half the distance to the nearest neighbour, held between 256 and 1024. 300 apart
  // gives 150, raised to 256; 3000 gives 1500, cut to 1024, which a lone probe gets as well. In
  // the last case the gaps of 1000 and 600 give 500, 300 and 300.
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {300, 0, 0}}, {256, 256}},
      {{{0, 0, 0}, {3000, 0, 0}}, {1024, 1024}},
      {{{0, 0, 0}}, {1024}},
      {{{0, 0, 0}, {0, 1000, 0}, {0, 1600, 0}}, {500, 300, 300}},
  };
  for (const Case& c : cases) {
    Folder g;
    // The file name carries the sample's position in Source axes, which is how a probe finds its
    // texture.
    for (const auto& a : c.at)
      g.put(fmt::format("materials/maps/m/c{}_{}_{}.vtf", a[0], a[1], a[2]), env_map(2, {1, 2, 3, 4, 5, 6}));
    g.mount();
    Report r;
    const auto p = probe::probes(with_samples(c.at), g.vfs, "m", 128, r);
    ASSERT_EQ(p.size(), c.radii.size());
    for (size_t i = 0; i < p.size(); ++i) {
      const float rad = c.radii[i];
      const auto* sphere = std::get_if<tesk::ProbeParallax::Sphere>(&p[i].placement.parallax->value);
      ASSERT_NE(sphere, nullptr);
      EXPECT_EQ(sphere->radius, rad) << i;
      // Source (x, y, z) becomes level (x, z, -y), so the sample at (0, 1000, 0) lands at (0, 0,
      // -1000).
      const tesk::Vec3 pos{float(c.at[i][0]), float(c.at[i][2]), -float(c.at[i][1])};
      EXPECT_EQ(p[i].placement.pos, pos);
      // The influence box is the cube that just encloses the parallax sphere.
      EXPECT_EQ(p[i].placement.influence.lo, (pos - tesk::Vec3{rad, rad, rad}));
      EXPECT_EQ(p[i].placement.influence.hi, (pos + tesk::Vec3{rad, rad, rad}));
      EXPECT_EQ(p[i].placement.priority, 0);
      EXPECT_EQ(p[i].placement.fade, 64.0f);
      EXPECT_EQ(p[i].placement.intensity, 1.0f);
    }
    EXPECT_TRUE(r.notes.empty());
  }
}

TEST(SourceProbes, HdrNamesFirstHalvingAndNotes) {
  // Reads the red of the first texel on face 0, which the turn leaves in place, so reds[0] of the
  // source file arrives here.
  const auto red_of = [](const tesk_bake::ir::SceneProbe& p) { return p.faces[0][0]; };
  {
    Folder g;
    // Both files belong to one sample, one red and one black, so the colour tells which was read.
    g.put("materials/maps/m/c1_2_3.hdr.vtf", env_map(2, {255, 0, 0, 0, 0, 0}));
    g.put("materials/maps/m/c1_2_3.vtf", env_map(2, {0, 0, 0, 0, 0, 0}));
    g.put("materials/maps/m/c5_5_5.vtf", env_map(8, {255, 0, 0, 0, 0, 0}));
    g.mount();
    Report r;
    const auto hdr = probe::probes(with_samples({{1, 2, 3}, {5, 5, 5}}, true), g.vfs, "m", 4, r);
    ASSERT_EQ(hdr.size(), 2u);
    EXPECT_GT(red_of(hdr[0]), 0.5f) << "the HDR file first";
    EXPECT_GT(red_of(hdr[1]), 0.5f) << "only the LDR file is there";
    EXPECT_EQ(hdr[1].size, 4u) << "halved down to the limit";
    Report q;
    // The same folder is read again without HDR lighting; a limit of 0 still yields a probe.
    const auto ldr = probe::probes(with_samples({{1, 2, 3}}), g.vfs, "m", 0, q);
    ASSERT_EQ(ldr.size(), 1u);
    EXPECT_EQ(red_of(ldr[0]), 0.0f) << "an LDR map reads only the .vtf";
  }
  Folder g;
  g.put("materials/maps/m/c0_0_0.vtf", env_map(2, {1, 1, 1, 1, 1, 1}, false));
  g.mount();
  Report r;
  // The first file exists but has no environment flag and gets its own note. The second sample has
  // no file and appears only in the total, which counts both.
  EXPECT_TRUE(probe::probes(with_samples({{0, 0, 0}, {9, 9, 9}}), g.vfs, "m", 128, r).empty());
  EXPECT_EQ(r.notes, (std::vector<std::string>{"cubemap materials/maps/m/c0_0_0.vtf: vtf is not an environment map",
                                               "2 of 2 env_cubemaps have no built face in the pakfile"}));
}

}  // namespace
