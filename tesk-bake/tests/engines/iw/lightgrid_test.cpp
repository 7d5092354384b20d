// The IW light grid read back: the column rule over run tables, the lattice numbering
// and colour decoding, sampling at points (against a numpy reference written from the
// grid's description), the direction lookup, and the ambient-cube volume with its gap
// filling, decimation, orientation and extent cap.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engines/iw/lightgrid/lightgrid.h"
#include "lightgrid_writer.h"
#include "readers/pk3/scratch.h"
#include "scene/report/report.h"
#include "support/command.h"

namespace {

using namespace tesk_test::iw;
namespace lg = tesk_bake::iw::lightgrid;
using lg::GridColumn;
using tesk::splat;
using tesk::Vec3;
using Colours = std::array<std::array<uint8_t, 3>, 56>;

// World position of grid point (i, j, k).
Vec3 world(int i, int j, int k) {
  return {float((i - 4096) * 32), float((j - 4096) * 32), float((k - 2048) * 64)};
}

float srgb(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

// One row: runs (2 columns of 3 points, z offset 1), (1 empty column), (2 columns of 1
// point, z offset 0), end; first column 10, 6 columns, z start 100, first entry 7.
TEST(IwLightGrid, ColumnRunTables) {
  GridWriter w;
  w.mins = {5, 0, 0};
  w.set_rows(3);
  w.row(1, 10, 6, 100, 7, {2, 3, 1, 1, 0, 2, 1, 0, 0});
  auto g = w.grid();
  struct Case {
    uint32_t x, y;
    std::optional<GridColumn> want;
  } cases[] = {
      {6, 10, GridColumn{7, 101, 3}},  {6, 11, GridColumn{10, 101, 3}}, {6, 12, std::nullopt},  // empty run
      {6, 13, GridColumn{13, 100, 1}}, {6, 14, GridColumn{14, 100, 1}},
      {6, 15, std::nullopt},  // inside the count, past the ending run
      {6, 16, std::nullopt},  // past the count
      {6, 9, std::nullopt},   // before the first column
      {5, 10, std::nullopt},  // empty row
      {8, 10, std::nullopt},  // past the table
      {4, 10, std::nullopt},  // below mins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(g.column({c.x, c.y, 0}), c.want);
    EXPECT_EQ(g.column({c.x, c.y, 4000}), c.want);  // the up index plays no part
  }
}

TEST(IwLightGrid, ColumnLimits) {
  struct Case {
    const char* what;
    uint32_t first_entry;
    uint16_t z_start;
    std::vector<uint8_t> runs;
    uint32_t col;
    std::optional<GridColumn> want;
  } cases[] = {
      {"last entry index", 0xFFFFFFFE, 0, {2, 1, 0, 0}, 1, GridColumn{0xFFFFFFFF, 0, 1}},
      {"entry past u32 in the run", 0xFFFFFFFE, 0, {2, 2, 0, 0}, 1, std::nullopt},
      {"entry past u32 before the run", 0xFFFFFFFE, 0, {1, 3, 0, 1, 1, 0, 0}, 1, std::nullopt},
      {"first column of that table", 0xFFFFFFFE, 0, {1, 3, 0, 1, 1, 0, 0}, 0, GridColumn{0xFFFFFFFE, 0, 3}},
      {"z start past u16", 0, 0xFFFF, {1, 1, 1, 0}, 0, std::nullopt},
      {"z start at u16", 0, 0xFFFE, {1, 1, 1, 0}, 0, GridColumn{0, 0xFFFF, 1}},
      {"run cut before its z offset", 0, 0, {1, 1}, 0, std::nullopt},
      {"run cut before its points", 0, 0, {1}, 0, std::nullopt},
      {"no run table", 0, 0, {}, 0, std::nullopt},
      {"255 columns, 255 points", 0, 0, {255, 255, 0, 0}, 254, GridColumn{254 * 255, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GridWriter w;
    w.set_rows(1);
    w.row(0, 0, 300, c.z_start, c.first_entry, c.runs);
    EXPECT_EQ(w.grid().column({0, c.col, 0}), c.want);
  }

  GridWriter w;
  w.set_rows(1);
  w.row(0, 0, 1, 0, 0, {1, 1, 0, 0});
  auto g = w.grid();
  EXPECT_NE(g.column({0, 0, 0}), std::nullopt);
  for (auto axes : std::initializer_list<std::pair<uint32_t, uint32_t>>{{0, 0}, {3, 1}, {0, 3}}) {
    g.row_axis = axes.first, g.col_axis = axes.second;
    EXPECT_EQ(g.column({0, 0, 0}), std::nullopt);
  }
  w.rows.resize(11);  // the row's header cut short
  EXPECT_EQ(w.grid().column({0, 0, 0}), std::nullopt);
}

// Rows along z, columns along x: a column then runs along y.
TEST(IwLightGrid, ColumnOtherAxes) {
  GridWriter w;
  w.row_axis = 2, w.col_axis = 0;
  w.mins = {0, 0, 2040};
  w.set_rows(4);
  w.row(2, 4090, 1, 4000, 0, {1, 2, 5, 0});
  auto g = w.grid();
  EXPECT_EQ(g.column({4090, 0, 2042}), (GridColumn{0, 4005, 2}));
  EXPECT_EQ(g.column({4091, 0, 2042}), std::nullopt);
  EXPECT_EQ(g.column({4090, 0, 2041}), std::nullopt);
}

TEST(IwLightGrid, LatticeNumbersFollowRasterOrder) {
  uint32_t next = 0;
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        bool interior = x % 3 && y % 3 && z % 3;
        auto k = lg::lattice_index(x, y, z);
        SCOPED_TRACE(testing::Message() << x << y << z);
        if (interior) {
          EXPECT_EQ(k, std::nullopt);
        } else {
          EXPECT_EQ(k, next++);
        }
      }
  EXPECT_EQ(next, 56u);
  EXPECT_EQ(lg::lattice_index(4, 0, 0), std::nullopt);
}

TEST(IwLightGrid, LatticeColours) {
  struct Case {
    const char* what;
    std::array<uint8_t, 3> bytes;
    bool t5;
    Vec3 want;  // with scale 0.0625: L = 31.875 / 16 at full luminance
  } cases[] = {
      {"iw bytes", {255, 0, 51}, false, {2.0f, 0.0f, 0.4f}},
      {"t5 bits 12-23 only", {0x00, 0xF0, 0xFF}, true, {0.0f, 2 * 1.9921875f, 0.0f}},
      {"t5 blue full", {0x3F, 0xF0, 0xFF}, true, {0.0f, 0.0f, 4 * 1.9921875f}},
      {"t5 red full", {0xC0, 0xFF, 0xFF}, true, {4 * 1.9921875f, 0.0f, 0.0f}},
      {"t5 red and blue full", {0xFF, 0xFF, 0xFF}, true, {4 * 1.9921875f, -2 * 1.9921875f, 4 * 1.9921875f}},
      {"t5 half luminance code", {0x00, 0x00, 0x80}, true, {0.0f, 2 * 1.9921875f * std::pow(2048.0f / 4095, 2.0f), 0.0f}},
      {"t5 dark", {0xFF, 0x0F, 0x00}, true, {0.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t set[168] = {};
    std::copy(c.bytes.begin(), c.bytes.end(), set + 3 * 7);
    Vec3 got = lg::lattice_colour(set, 7, c.t5, 0.0625f);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], c.want[ch], 1e-5f);
  }
}

// A grid of one stored row (x = 4096) with columns at y = 4096 and 4097 of two points from
// z = 2048, every point its own flat colour set.
struct TwoColumns {
  GridWriter w;
  TwoColumns(uint8_t light0 = 3, uint8_t light1 = 4) {
    w.mins = {4096, 4096, 2048};
    w.maxs = {4096, 4097, 2049};
    w.sun = 9;
    w.set_rows(1);
    for (uint8_t k = 0; k < 4; ++k) w.entry(w.flat({uint8_t(10 * (k + 1)), 0, 0}), k < 2 ? light0 : light1);
    w.row(0, 4096, 2, 2048, 0, {2, 2, 0, 0});
  }
  // The red of stored point k.
  static float red(int k) { return 2.0f * float(10 * (k + 1)) / 255.0f; }
};

TEST(IwLightGrid, SampleAtPoints) {
  TwoColumns t;
  auto g = t.w.grid();
  const Vec3 p0 = world(4096, 4096, 2048);
  struct Case {
    const char* what;
    Vec3 p;
    float red;
    uint8_t primary;
  } cases[] = {
      {"exact grid point", p0, TwoColumns::red(0), 3},
      {"exact upper point", world(4096, 4096, 2049), TwoColumns::red(1), 3},
      {"exact second column", world(4096, 4097, 2048), TwoColumns::red(2), 4},
      {"above the column", world(4096, 4096, 2060) + Vec3{0, 0, 10}, TwoColumns::red(1), 3},
      {"below the column", world(4096, 4096, 2000), TwoColumns::red(0), 3},
      {"halfway up", p0 + Vec3{0, 0, 32}, (TwoColumns::red(0) + TwoColumns::red(1)) / 2, 3},
      {"halfway across: the first corner wins the tie", p0 + Vec3{0, 16, 0},
       (TwoColumns::red(0) + TwoColumns::red(2)) / 2, 3},
      {"three quarters across", p0 + Vec3{0, 24, 0}, (TwoColumns::red(0) + 3 * TwoColumns::red(2)) / 4, 4},
      {"toward a missing row: only stored corners count", p0 + Vec3{20, 0, 0}, TwoColumns::red(0), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = lg::grid_sample(g, 9, c.p, false, 1.0f);
    ASSERT_TRUE(s);
    for (const Vec3& col : s->colours) {
      EXPECT_NEAR(col.x, c.red, 1e-6f);
      EXPECT_EQ(col.y, 0.0f);
    }
    EXPECT_EQ(s->primary_light, c.primary);
    EXPECT_EQ(s->sun_visibility, 0.0f);
  }
  EXPECT_FALSE(lg::grid_sample(g, 9, world(4095, 4096, 2048), false, 1.0f));  // every corner missing
  EXPECT_FALSE(lg::grid_sample(g, 9, world(4096, 4099, 2048), false, 1.0f));
  (void)lg::grid_sample(g, 9, {NAN, NAN, NAN}, false, 1.0f);  // no fault, whatever it finds
  g.col_axis = 0;
  EXPECT_FALSE(lg::grid_sample(g, 9, p0, false, 1.0f));
}

TEST(IwLightGrid, SampleSunVisibility) {
  struct Case {
    uint8_t light0, light1;
    float want;
  } cases[] = {{9, 9, 1.0f}, {255, 9, 1.0f}, {9, 2, 0.25f}, {2, 255, 0.75f}, {2, 8, 0.0f}};
  for (const auto& c : cases) {
    TwoColumns t(c.light0, c.light1);
    auto s = lg::grid_sample(t.w.grid(), 9, world(4096, 4096, 2048) + Vec3{0, 24, 0}, false, 1.0f);
    ASSERT_TRUE(s);
    EXPECT_FLOAT_EQ(s->sun_visibility, c.want);
  }
}

// Sampling where the grid's rows run along z still works (the volume does not).
TEST(IwLightGrid, SampleRowsAlongZ) {
  GridWriter w;
  w.row_axis = 2, w.col_axis = 0;
  w.mins = {4096, 4096, 2048};
  w.maxs = {4096, 4097, 2048};
  w.set_rows(1);
  w.entry(w.flat({255, 0, 0}), 0);
  w.entry(w.flat({0, 255, 0}), 0);
  w.row(0, 4096, 1, 4096, 0, {1, 2, 0, 0});  // one column along y: points y = 4096, 4097
  auto s = lg::grid_sample(w.grid(), 0, world(4096, 4097, 2048), false, 1.0f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->colours[0], (Vec3{0, 2, 0}));
  tesk_bake::bake::report::Report report;
  EXPECT_FALSE(lg::grid_cube(w.grid(), 0, 0, 1.0f, report));
  EXPECT_TRUE(report.notes.empty());
}

TEST(IwLightGrid, LightByDirection) {
  tesk_bake::iw::lighting::GridSample s;
  for (uint32_t k = 0; k < 56; ++k) s.colours[k] = {float(k), float(2 * k), 1.0f};
  auto mean = [&](std::initializer_list<int> ks) {
    Vec3 m{};
    for (int k : ks) m = m + s.colours[k];
    return m / float(ks.size());
  };
  struct Case {
    const char* what;
    Vec3 n;
    Vec3 want;
  } cases[] = {
      {"zero: straight up", {0, 0, 0}, mean({45, 46, 49, 50})},
      {"+x", {1, 0, 0}, mean({21, 23, 33, 35})},
      {"+x, any length", {0.25f, 0, 0}, mean({21, 23, 33, 35})},
      {"-x", {-3, 0, 0}, mean({20, 22, 32, 34})},
      {"-z", {0, 0, -1}, mean({5, 6, 9, 10})},
      {"a corner", {1, 1, 1}, s.colours[55]},
      {"the other corner", {-1, -1, -1}, s.colours[0]},
      {"not a number: straight up", {NAN, NAN, NAN}, mean({45, 46, 49, 50})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Vec3 got = s.light(c.n);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], c.want[ch], 1e-5f);
  }
}

// Random small grids sampled at random points, against the numpy reference.
TEST(IwLightGrid, SampleMatchesReference) {
  std::mt19937 rng(82);
  auto any = [&](uint32_t n) { return uint32_t(rng() % n); };
  tesk_test::Scratch dir;
  for (int round = 0; round < 6; ++round) {
    const bool t5 = round % 2;
    SCOPED_TRACE(testing::Message() << "round " << round);
    GridWriter w;
    w.row_axis = round < 4 ? 0 : 1;
    w.col_axis = 1 - w.row_axis;
    w.mins = {4094, 4094, 2046};
    w.sun = 5;
    for (int s = 0; s < 5; ++s) {
      Colours c;
      for (auto& b : c) b = {uint8_t(any(256)), uint8_t(any(256)), uint8_t(any(256))};
      w.set(c);
    }
    // Set 5 is missing; light 5 is the sun's, 255 sunlit too.
    for (int e = 0; e < 200; ++e) w.entry(uint16_t(any(6)), uint8_t(std::array{5, 255, 1, 2}[any(4)]));
    w.set_rows(5);
    uint32_t entry = 0;
    for (size_t r = 0; r < 5; ++r) {
      if (any(5) == 0) continue;  // empty row
      std::vector<uint8_t> runs;
      uint32_t cols = 0;
      while (cols < 5) {
        uint8_t n = uint8_t(1 + any(2)), pts = uint8_t(any(4));
        runs.insert(runs.end(), {n, pts});
        if (pts) runs.push_back(uint8_t(any(3)));
        cols += n;
      }
      runs.push_back(0);
      w.row(r, uint16_t(4094 + any(2)), uint16_t(4 + any(2)), uint16_t(2045 + any(2)), entry, runs);
      entry += 12;
    }
    const auto g = w.grid();
    std::vector<Vec3> points;
    for (int i = 0; i < 60; ++i) {
      std::uniform_real_distribution<float> xy(-100.0f, 80.0f), z(-200.0f, 120.0f);
      points.push_back({xy(rng), xy(rng), z(rng)});
    }
    points.push_back(world(4095, 4095, 2047));
    points.push_back(world(4096, 4094, 2046) + Vec3{16, 0, 32});

    auto hex = [](const std::vector<uint8_t>& b) {
      std::string s;
      for (uint8_t v : b) s += fmt::format("{:02x}", v);
      return s;
    };
    std::string job = fmt::format(R"({{"table":"{}","rows":"{}","entries":"{}","sets":"{}",)", hex(w.table),
                                  hex(w.rows), hex(w.entries), hex(w.sets));
    job += fmt::format(R"("row_axis":{},"col_axis":{},"mins":[{},{},{}],"t5":{},"scale":0.0625,"sun":5,"points":[)",
                       w.row_axis, w.col_axis, w.mins[0], w.mins[1], w.mins[2], t5 ? "true" : "false");
    for (size_t i = 0; i < points.size(); ++i)
      job += fmt::format("{}[{},{},{}]", i ? "," : "", points[i].x, points[i].y, points[i].z);
    job += "]}";
    const std::string path = dir.path("job.json");
    std::ofstream(path) << job;
    auto lines = tesk_bake::testing::capture_lines(
        "/usr/bin/python3 " + tesk_bake::testing::shell_quoted(std::string(IW_TESTS) + "/grid_sample_ref.py") + " " +
        tesk_bake::testing::shell_quoted(path));
    ASSERT_GE(lines.size(), points.size());
    size_t sampled = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "point " << i << ": " << lines[i].substr(0, 40));
      auto s = lg::grid_sample(g, 5, points[i], t5, 0.0625f);
      if (lines[i] == "none") {
        EXPECT_FALSE(s);
        continue;
      }
      ASSERT_TRUE(s);
      ++sampled;
      std::istringstream in(lines[i]);
      int primary;
      double sun;
      in >> primary >> sun;
      EXPECT_EQ(s->primary_light, primary);
      EXPECT_NEAR(s->sun_visibility, sun, 1e-5);
      for (const Vec3& c : s->colours)
        for (int ch = 0; ch < 3; ++ch) {
          double want;
          in >> want;
          EXPECT_NEAR(c[ch], want, 1e-5);
        }
    }
    EXPECT_GT(sampled, points.size() / 4);
  }
}

// A grid over `rows` x `cols` horizontal pairs (x rows, y columns) from (4096, 4096),
// `up` points high, with one stored column at the first pair.
GridWriter one_column(uint16_t rows, uint16_t cols, uint16_t up, uint32_t row_axis = 0) {
  GridWriter w;
  w.row_axis = row_axis, w.col_axis = 1 - row_axis;
  w.mins = {4096, 4096, 2048};
  w.maxs = {uint16_t(4096 + (row_axis ? cols : rows) - 1), uint16_t(4096 + (row_axis ? rows : cols) - 1),
            uint16_t(2048 + up - 1)};
  w.set_rows(rows);
  w.entry(w.flat({255, 255, 255}), 0);
  w.row(0, 4096, 1, 2048, 0, {1, 1, 0, 0});
  return w;
}

TEST(IwLightGrid, CubeDecimation) {
  struct Case {
    uint16_t ex, ey, ez;
    uint32_t row_axis;
    int64_t step;
    std::array<uint32_t, 3> dims;
  } cases[] = {
      {300, 200, 10, 0, 1, {300, 10, 200}},
      {300, 200, 10, 1, 1, {300, 10, 200}},
      {3000, 3000, 20, 0, 8, {375, 3, 375}},  // at 4: 750 x 5 x 750 = 2,812,500 cells
      {20000, 1, 1, 0, 2, {10000, 1, 1}},     // x past 16384
      {1, 200, 100, 0, 2, {1, 50, 100}},      // up x z past 16384
      {1, 1, 1, 0, 1, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ex << "x" << c.ey << "x" << c.ez << " rows along " << c.row_axis);
    GridWriter w = one_column(c.row_axis ? c.ey : c.ex, c.row_axis ? c.ex : c.ey, c.ez, c.row_axis);
    tesk_bake::bake::report::Report report;
    auto v = lg::grid_cube(w.grid(), 0, 0, 1.0f, report);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dims, c.dims);
    const float s = float(c.step);
    EXPECT_EQ(v->cell, (Vec3{32 * s, 64 * s, 32 * s}));
    EXPECT_EQ(v->origin, (Vec3{0, 0, -float(c.dims[2] - 1) * 32 * s}));
    size_t cells = size_t(c.dims[0]) * c.dims[1] * c.dims[2];
    for (const auto& f : v->faces) ASSERT_EQ(f.size(), cells);
    ASSERT_EQ(v->sun.size(), cells);
    // One stored column fills every cell: its one point serves every height.
    EXPECT_EQ(v->faces[2][cells - 1], v->faces[2][0]);
    EXPECT_EQ(v->sun[cells - 1], 1.0f);  // primary light 0 is the sun's
    EXPECT_TRUE(report.notes.empty());
  }
}

// A 3 x 3 grid with stored columns at (row 0, column 2) = A and (row 2, column 0) = B:
// every pair takes the nearer column, ties by the walk's order.
TEST(IwLightGrid, CubeGapFillingOrder) {
  GridWriter w;
  w.mins = {4096, 4096, 2048};
  w.maxs = {4098, 4098, 2048};
  w.set_rows(3);
  w.entry(w.flat({255, 0, 0}), 0);  // A
  w.entry(w.flat({0, 255, 0}), 1);  // B
  w.row(0, 4098, 1, 2048, 0, {1, 1, 0, 0});
  w.row(2, 4096, 1, 2048, 1, {1, 1, 0, 0});
  tesk_bake::bake::report::Report report;
  auto v = lg::grid_cube(w.grid(), 0, 0, 1.0f, report);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->dims, (std::array<uint32_t, 3>{3, 1, 3}));
  const char* want[3] = {"AAA", "BAA", "BBA"};  // by row (x), then column (y)
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      size_t i = size_t(r) + 3 * size_t(2 - c);  // level z runs toward decreasing y
      const Vec3 got = v->faces[0][i];
      char which = got.x > 0 ? 'A' : got.y > 0 ? 'B' : '-';
      EXPECT_EQ(which, want[r][c]) << "row " << r << " column " << c;
      EXPECT_EQ(v->sun[i], which == 'A' ? 1.0f : 0.0f);
    }
  EXPECT_EQ(v->origin, (Vec3{0, 0, -64}));
}

// Every face is the mean of its 16 lattice points, in sRGB converted to linear: a set
// bright only on one side lights that face fully, the opposite face not, and the four
// others through the 4 points they share with it.
TEST(IwLightGrid, CubeFaceMeans) {
  struct Case {
    const char* side;
    int axis, at;  // lattice axis (0 x, 1 y, 2 z) and value
    int face;
  } cases[] = {{"game +x", 0, 3, 0}, {"game -x", 0, 0, 1}, {"game +z", 2, 3, 2},
               {"game -z", 2, 0, 3}, {"game -y", 1, 0, 4}, {"game +y", 1, 3, 5}};
  const int opposite[6] = {1, 0, 3, 2, 5, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    Colours set{};
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          if (auto k = lg::lattice_index(x, y, z); k && std::array{x, y, z}[c.axis] == c.at) set[*k] = {255, 51, 0};
    GridWriter w;
    w.mins = {4096, 4096, 2048};
    w.maxs = w.mins;
    w.set_rows(1);
    w.entry(w.set(set), 7);
    w.row(0, 4096, 1, 2048, 0, {1, 1, 0, 0});
    tesk_bake::bake::report::Report report;
    auto v = lg::grid_cube(w.grid(), 3, 0, 1.0f, report);
    ASSERT_TRUE(v);
    for (int f = 0; f < 6; ++f) {
      float share = f == c.face ? 1.0f : f == opposite[c.face] ? 0.0f : 0.25f;
      Vec3 want{srgb(2.0f * share), srgb(0.4f * share), 0.0f};
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(v->faces[f][0][ch], want[ch], 1e-5f) << "face " << f;
    }
    EXPECT_EQ(v->sun[0], 0.0f);  // primary light 7, sun 3
  }
}

TEST(IwLightGrid, CubeBlackOpsColours) {
  GridWriter w;
  w.mins = {4100, 4200, 2050};
  w.maxs = {4100, 4200, 2051};
  w.set_rows(1);
  Colours bright{}, red{};
  bright.fill({0x00, 0xF0, 0xFF});  // green 2 L
  red.fill({0xFF, 0xFF, 0xFF});     // green -2 L, clamped
  w.entry(w.set(bright), 255);
  w.entry(w.set(red), 255);
  w.row(0, 4200, 1, 2050, 0, {1, 2, 0, 0});
  tesk_bake::bake::report::Report report;
  auto v = lg::grid_cube(w.grid(), 3, 1, 0.0625f, report);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->dims, (std::array<uint32_t, 3>{1, 2, 1}));
  const float l = 31.875f * 0.0625f;
  for (int f = 0; f < 6; ++f) {
    EXPECT_NEAR(v->faces[f][0].y, 2 * l, 1e-5f);
    EXPECT_EQ(v->faces[f][0].x, 0.0f);
    EXPECT_NEAR(v->faces[f][1].x, 4 * l, 1e-5f);
    EXPECT_EQ(v->faces[f][1].y, 0.0f);
  }
  EXPECT_EQ(v->sun, (std::vector<float>{1.0f, 1.0f}));  // primary light 255
  EXPECT_EQ(v->origin, (Vec3{4 * 32, 2 * 64, -104 * 32}));
}

// A decimated cell takes the one grid point at its lower corner, not a mean of its block:
// every second y and z point of this grid is lit, and exactly those are taken.
TEST(IwLightGrid, CubeDecimatedCellsSampleOnePoint) {
  GridWriter w;
  w.mins = {4096, 4096, 2048};
  w.maxs = {4096, 4096 + 199, 2048 + 99};  // up x z = 100 x 200: step 2
  w.set_rows(1);
  const uint16_t lit = w.flat({255, 0, 255}), dark = w.flat({0, 0, 0}), half = w.flat({255, 0, 0});
  for (int y = 0; y < 200; ++y)
    for (int z = 0; z < 100; ++z) w.entry(y % 2 ? dark : z % 2 ? half : lit, 0);
  w.row(0, 4096, 200, 2048, 0, {200, 100, 0, 0});
  tesk_bake::bake::report::Report report;
  auto v = lg::grid_cube(w.grid(), 0, 0, 1.0f, report);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->dims, (std::array<uint32_t, 3>{1, 50, 100}));
  const Vec3 want{srgb(2.0f), 0.0f, srgb(2.0f)};
  for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(v->faces[1][i], want) << i;
}

// A cell whose entry names a missing colour set stays zero and unlit beside filled ones.
TEST(IwLightGrid, CubeCellWithoutColourSet) {
  GridWriter w;
  w.mins = {4096, 4096, 2048};
  w.maxs = {4096, 4096, 2049};
  w.set_rows(1);
  w.entry(w.flat({255, 255, 255}), 0);
  w.entry(7, 0);
  w.row(0, 4096, 1, 2048, 0, {1, 2, 0, 0});
  tesk_bake::bake::report::Report report;
  auto v = lg::grid_cube(w.grid(), 0, 0, 1.0f, report);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->faces[0], (std::vector<Vec3>{splat(srgb(2.0f)), Vec3{}}));
  EXPECT_EQ(v->sun, (std::vector<float>{1.0f, 0.0f}));
}

TEST(IwLightGrid, CubeGivesNone) {
  tesk_bake::bake::report::Report report;
  GridWriter empty;  // rows but no column
  empty.mins = {4096, 4096, 2048};
  empty.maxs = {4100, 4100, 2048};
  empty.set_rows(5);
  EXPECT_FALSE(lg::grid_cube(empty.grid(), 0, 0, 1.0f, report));

  GridWriter missing = one_column(2, 2, 1);
  missing.sets.clear();  // the entry names a colour set that is not there
  EXPECT_FALSE(lg::grid_cube(missing.grid(), 0, 0, 1.0f, report));

  for (auto axes : std::initializer_list<std::pair<uint32_t, uint32_t>>{{0, 2}, {2, 1}, {1, 1}, {0, 3}}) {
    GridWriter w = one_column(2, 2, 1);
    w.row_axis = axes.first, w.col_axis = axes.second;
    EXPECT_FALSE(lg::grid_cube(w.grid(), 0, 0, 1.0f, report));
  }
  EXPECT_TRUE(report.notes.empty());
}

// The source of every pair is kept before decimation, and nothing in a zone bounds the
// extent: past 2^24 pairs no list is made.
TEST(IwLightGrid, CubeExtentCap) {
  struct Case {
    uint16_t rows, cols;
    bool refused;
  } cases[] = {{4096, 4096, false}, {4096, 4097, true}, {65535, 65535, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    GridWriter w;
    w.maxs = {uint16_t(c.rows - 1), uint16_t(c.cols - 1), 0};
    w.set_rows(1);  // no stored column: an accepted extent gives none without a note
    tesk_bake::bake::report::Report report;
    EXPECT_FALSE(lg::grid_cube(w.grid(), 0, 0, 1.0f, report));
    if (c.refused) {
      ASSERT_EQ(report.notes.size(), 1u);
      EXPECT_EQ(report.notes[0],
                fmt::format("light grid spans {} x {} columns, more than the 16777216 kept; no grid volume", c.rows,
                            c.cols));
    } else {
      EXPECT_TRUE(report.notes.empty());
    }
  }
  // Reversed mins and maxs count as one pair per axis.
  GridWriter w = one_column(1, 1, 1);
  w.maxs = {0, 0, 0};
  tesk_bake::bake::report::Report report;
  auto v = lg::grid_cube(w.grid(), 0, 0, 1.0f, report);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dims, (std::array<uint32_t, 3>{1, 1, 1}));
}

// Row headers placed every 4 bytes over one long run table: each row walks nearly the
// whole table again, which no grid of separate tables does.
TEST(IwLightGrid, CubeOverlappingRowTables) {
  GridWriter w;
  w.rows.assign(3000, 1);  // every header: column 257, 257 columns, runs of 1 column, 1 point
  w.header(257, 257, 257, 0, {});
  std::copy(w.rows.begin() + 3000, w.rows.end(), w.rows.begin());  // the first header's entries from 0
  w.rows.resize(3000);
  const uint16_t rows = 700;
  w.mins = {0, 257, 0};
  w.maxs = {rows - 1, 257 + 256, 0};
  w.set_rows(rows);
  for (uint16_t r = 0; r < rows; ++r) w.set_row(r, r);
  w.sets.assign(168, 0);
  w.entries.assign(4 * 300, 0);
  tesk_bake::bake::report::Report report;
  EXPECT_FALSE(lg::grid_cube(w.grid(), 0, 0, 1.0f, report));
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0], "light grid rows share their run tables past 1501 runs, no grid volume");

  // Rows naming the same table are walked once.
  for (uint16_t r = 0; r < rows; ++r) w.set_row(r, 0);
  report.notes.clear();
  auto v = lg::grid_cube(w.grid(), 0, 0, 1.0f, report);
  EXPECT_TRUE(v);
  EXPECT_TRUE(report.notes.empty());
}

}  // namespace
