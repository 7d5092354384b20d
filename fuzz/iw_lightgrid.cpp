// A light grid over fuzzed bytes: a 32-byte head (axes, flags, mins, extents, sun index,
// the lengths of the row table, row data and entries), the rest the colour sets. Columns
// are looked up, the grid is sampled at fuzzed points and directions, and the volume is
// built; every answer must be in range and the volume's lists sized by its counts.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engines/iw/lightgrid/lightgrid.h"
#include "scene/report/report.h"

namespace {

template <typename T>
T le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HEAD = 32;
  if (size < HEAD) return 0;
  namespace lg = tesk_bake::iw::lightgrid;
  lg::LightGrid g;
  g.row_axis = data[0] % 4;
  g.col_axis = data[1] % 4;
  const uint8_t flags = data[2];
  for (int a = 0; a < 3; ++a) {
    g.mins[a] = le<uint16_t>(data + 4 + 2 * a);
    // Small extents keep runs fast; flag bit 1 takes the two bytes as the maximum itself,
    // so that huge extents and the pair cap are met too.
    uint16_t m = le<uint16_t>(data + 10 + 2 * a);
    g.maxs[a] = flags & 2 ? m : uint16_t(g.mins[a] + (m & 63));
  }
  g.sun_light_index = le<uint32_t>(data + 16);
  const size_t lengths[3] = {le<uint16_t>(data + 20), le<uint16_t>(data + 22), le<uint16_t>(data + 24)};
  const float scale = float(data[26]) / 16.0f;
  size_t at = HEAD;
  auto take = [&](size_t n) {
    n = std::min(n, size - at);
    tesk_bake::iw::stream::View v(data + at, n);
    at += n;
    return v;
  };
  g.row_data_start.bytes = take(lengths[0]);
  g.raw_row_data = take(lengths[1]);
  g.entries.bytes = take(lengths[2]);
  g.colors.bytes = take(size);

  // Columns at the corners of the extent and at fuzzed points.
  for (int i = 0; i < 4; ++i) {
    std::array<uint32_t, 3> p{};
    for (int a = 0; a < 3; ++a) p[a] = (i >> a) & 1 ? g.maxs[a] : g.mins[a];
    if (i == 3) p = {le<uint16_t>(data + 27), le<uint16_t>(data + 29), data[31]};
    if (auto c = g.column(p); c && c->count == 0) __builtin_trap();
  }

  const int32_t sun = int32_t(g.sun_light_index);
  for (int i = 0; i < 4; ++i) {
    tesk::Vec3 p{};
    if (i < 3) {
      // Grid points and cell middles of the extent, in world units.
      for (int a = 0; a < 3; ++a) {
        float unit = a == 2 ? 64.0f : 32.0f, off = a == 2 ? 2048.0f : 4096.0f;
        p[a] = (float(g.mins[a]) - off + 0.5f * float(i)) * unit;
      }
    } else if (size >= HEAD + 12) {
      for (int a = 0; a < 3; ++a) p[a] = le<float>(data + HEAD + 4 * a);  // any float, NaN too
    }
    auto s = lg::grid_sample(g, sun, p, flags & 1, scale);
    if (!s) continue;
    if (!(s->sun_visibility >= 0.0f && s->sun_visibility <= 1.0f)) __builtin_trap();
    const tesk::Vec3 dirs[] = {{0, 0, 0}, {1, 0, 0}, {-0.3f, 0.7f, -0.1f}, {NAN, 1, 0}, p};
    for (const auto& n : dirs) (void)s->light(n);
  }

  // A volume of millions of pairs under the cap is as slow as it is legal: those run with
  // the small extent, past the cap the refusal is met.
  auto volume_grid = g;
  uint64_t pairs = 1;
  for (int a = 0; a < 2; ++a) pairs *= uint64_t(std::max(int(g.maxs[a]) - int(g.mins[a]), 0) + 1);
  if (pairs > (1u << 16) && pairs <= tesk_bake::iw::lightgrid::MAX_GRID_PAIRS)
    for (int a = 0; a < 3; ++a) volume_grid.maxs[a] = uint16_t(g.mins[a] + (g.maxs[a] - g.mins[a]) % 64);
  tesk_bake::bake::report::Report report;
  if (auto v = lg::grid_cube(volume_grid, sun, flags & 1, scale, report)) {
    const uint64_t cells = uint64_t(v->dims[0]) * v->dims[1] * v->dims[2];
    if (cells == 0 || cells > 2000000) __builtin_trap();
    for (const auto& f : v->faces)
      if (f.size() != cells) __builtin_trap();
    if (v->sun.size() != cells) __builtin_trap();
  }
  return 0;
}
