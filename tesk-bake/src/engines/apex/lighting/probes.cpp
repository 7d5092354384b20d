/*
 * Resolves the probe records of a map and resamples them onto a regular grid. probe_grid drives
 * the work: it loads the probes, picks those inside the world bounds, sizes a grid under fixed
 * limits, assigns grid points to their nearest probe, has face_colours evaluate the owners, and
 * floods the result into the points left over. The grid arrays share one layout, with x running
 * fastest, then up, then the negated map y. Owner values index the selected probes, not the full
 * list, so the two must be passed together.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/cursor.h"
#include "core/pool.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "engines/apex/lighting/lighting.h"

namespace tesk_bake::apex::lighting {

using tesk::load_le;

namespace {

constexpr float PROBE_SCALE = 6.4f / 8192.0f;
constexpr uint32_t NO_PROBE = UINT32_MAX;
constexpr uint64_t MAX_POINTS = 2'000'000, MAX_ROW = 16384;
// Cell growth ends well before this: sizes reach infinity after about 370 steps, where
// every count is 2.
constexpr int MAX_GROWTH = 1000;

// Face directions +x, −x, +y, −y, +z, −z of the level, in the map's axes.
constexpr float FACES[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};

// max(ceil(extent / size), 1) + 1 points along an axis, the ceiling saturated to u32.
uint32_t count_of(float extent, float size) {
  const uint32_t n = tesk::text::saturate_u32(std::ceil(double(extent) / double(size)));
  // An extent of 1000 at size 512 gives ceil(1.95) = 2 cells and 3 points; an extent of 0 still
  // gives 2 points. A saturated n is left as it is because adding 1 would wrap to 0.
  return std::max<uint32_t>(n, 1) + (n == UINT32_MAX ? 0 : 1);
}

int32_t round_i32(float v) { return tesk::text::saturate_i32(std::round(double(v))); }

}  // namespace

std::vector<Probe> world_probes(const bsp::Rbsp& bsp) {
  std::vector<Probe> out;
  const auto refs = bsp.bytes(0x68), probes = bsp.bytes(0x65);
  if (!refs || !probes) return out;
  // A reference takes 20 bytes: the position as three floats, then the record index. The last 4
  // bytes are not read, and a partial reference at the end is ignored.
  for (size_t at = 0; at + 20 <= refs->size(); at += 20) {
    const uint8_t* r = refs->data() + at;
    const tesk::Vec3 p{load_le<float>(r), load_le<float>(r + 4), load_le<float>(r + 8)};
    const uint64_t index = load_le<uint32_t>(r + 12);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    // The index is held in 64 bits, so index * 44 + 44 cannot wrap for a large 32-bit value and
    // pass the test wrongly.
    if (index * 44 + 44 > probes->size()) continue;
    const uint8_t* rec = probes->data() + index * 44;
    Probe probe;
    for (size_t k = 0; k < 12; ++k) probe.values[k] = float(load_le<int16_t>(rec + 2 * k)) * PROBE_SCALE;
    probe.sun = std::clamp(float(load_le<int16_t>(rec + 30)) / 8192.0f, 0.0f, 1.0f);
    probe.position = p;
    out.push_back(probe);
  }
  return out;
}

std::vector<std::array<float, 18>> face_colours(std::span<const uint32_t> owner, std::span<const Probe* const> probes) {
  // Written whole by the parallel loop, so the pages are first touched there and not
  // zeroed on one thread beforehand.
  std::vector<std::array<float, 18>> colour = tesk::unfilled_vector<std::array<float, 18>>(owner.size());
  // Ranges write separate elements of colour, so the tasks need no lock. A point without an owner
  // must be written too, since the vector starts unfilled.
  tesk::pool::for_ranges(owner.size(), 4096, [&](size_t from, size_t to) {
#if defined(__SSE2__)
    // The three channels of one face a register, each lane the scalar operations in
    // their order; max(x, 0) is 0 for NaN and -0.0 as std::max(0.0f, x) is. Without a
    // branch: the signs of the sums follow no pattern the predictor could learn.
    const __m128 zero = _mm_setzero_ps();
    for (size_t at = from; at < to; ++at) {
      // Two floats more than the 18 results: the last face is stored at 15 and its four lanes
      // reach index 18.
      float c[20] = {};
      if (owner[at] != NO_PROBE) {
        const float* v = probes[owner[at]]->values.data();
        __m128 x = _mm_loadu_ps(v), y = _mm_loadu_ps(v + 4), z = _mm_loadu_ps(v + 8), k = zero;
        _MM_TRANSPOSE4_PS(x, y, z, k);  // per channel: x, y, z terms and the constant
        for (size_t f = 0; f < 6; ++f) {
          const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(FACES[f][0])),
                                                              _mm_mul_ps(y, _mm_set1_ps(FACES[f][1]))),
                                                   _mm_mul_ps(z, _mm_set1_ps(FACES[f][2]))),
                                        k);
          _mm_storeu_ps(c + f * 3, _mm_max_ps(sum, zero));  // the fourth lane is overwritten or left out
        }
      }
      std::memcpy(colour[at].data(), c, sizeof(colour[at]));
    }
#else
    for (size_t at = from; at < to; ++at) {
      std::array<float, 18> c{};
      if (owner[at] != NO_PROBE) {
        const std::array<float, 12> v = probes[owner[at]]->values;
        for (size_t f = 0; f < 6; ++f)
          for (size_t ch = 0; ch < 3; ++ch)
            c[f * 3 + ch] = std::max(0.0f, v[ch * 4] * FACES[f][0] + v[ch * 4 + 1] * FACES[f][1] +
                                               v[ch * 4 + 2] * FACES[f][2] + v[ch * 4 + 3]);
      }
      colour[at] = c;
    }
#endif
  });
  return colour;
}

std::optional<ir::GridCubeVolume> probe_grid(const bsp::Rbsp& bsp, const std::vector<RawEntity>& entities,
                                             bake::report::Report& report) {
  const std::vector<Probe> probes = world_probes(bsp);
  if (probes.empty()) {
    report.note("no light probes: props take the sun alone");
    return std::nullopt;
  }
  std::optional<tesk::Vec3> lo, hi;
  const auto ws = std::find_if(entities.begin(), entities.end(), [](const RawEntity& e) {
    const auto c = e.get("classname");
    return c && *c == "worldspawn";
  });
  if (ws != entities.end()) {
    lo = ws->vec3("world_mins");
    hi = ws->vec3("world_maxs");
  }
  if (!lo || !hi) {
    // Without both bounds on worldspawn the box of the probes themselves is used, which then
    // selects all of them.
    lo = hi = probes[0].position;
    for (const Probe& p : probes) {
      lo = tesk::Vec3{std::min(lo->x, p.position.x), std::min(lo->y, p.position.y), std::min(lo->z, p.position.z)};
      hi = tesk::Vec3{std::max(hi->x, p.position.x), std::max(hi->y, p.position.y), std::max(hi->z, p.position.z)};
    }
  }
  std::vector<const Probe*> selected;
  for (const Probe& p : probes)
    if (p.position.x >= lo->x && p.position.x <= hi->x && p.position.y >= lo->y && p.position.y <= hi->y &&
        p.position.z >= lo->z && p.position.z <= hi->z)
      selected.push_back(&p);

  // Ranges in level axes: x, up (the map's z), and the map's y negated.
  std::array<std::array<float, 2>, 3> range{{{lo->x, hi->x}, {lo->z, hi->z}, {-hi->y, -lo->y}}};
  if (!selected.empty()) {
    std::vector<float> z;
    for (const Probe* p : selected) z.push_back(p->position.z);
    // Cutting half a percent at both ends keeps a few stray probes from stretching the grid's
    // height; 192 is added as a margin of one initial cell. Both quantiles exist because z is not
    // empty and q lies between 0 and 1.
    range[1] = {*quantile(z, 0.005) - 192, *quantile(z, 0.995) + 192};
  }
  for (auto& r : range)
    if (r[1] < r[0]) std::swap(r[0], r[1]);

  std::array<float, 3> size{512, 192, 512};
  std::array<uint32_t, 3> n{};
  // Coarsens all three axes by a quarter until the grid fits the limits. Extents of 240000 x 3072
  // x 240000 give 470 x 17 x 470 = 3755300 points, too many; after one step the cells are 640 x
  // 240 x 640 and the grid has 376 x 14 x 376 = 1979264 points.
  for (int step = 0;; ++step) {
    for (size_t k = 0; k < 3; ++k) n[k] = count_of(range[k][1] - range[k][0], size[k]);
    const uint64_t slice = uint64_t(n[1]) * n[2];
    const bool big = n[0] > MAX_ROW || slice > MAX_ROW || n[0] * slice > MAX_POINTS;
    if (!big || step >= MAX_GROWTH) break;
    for (float& s : size) s *= 1.25f;
  }
  const size_t nx = n[0], ny = n[1], nz = n[2], points = nx * ny * nz;
  const tesk::Vec3 origin{range[0][0], range[1][0], range[2][0]};

  std::vector<float> best(points, std::numeric_limits<float>::max());
  std::vector<uint32_t> owner(points, NO_PROBE);
  for (size_t s = 0; s < selected.size(); ++s) {
    const tesk::Vec3& p = selected[s]->position;
    // Position in units of cells, so the distances below weigh a step up the same as a step
    // sideways although the cells are flatter.
    const float g[3] = {(p.x - origin.x) / size[0], (p.z - origin.y) / size[1], (-p.y - origin.z) / size[2]};
    // Saturated to 32 bits and widened to 64, so adding the offsets of up to 2 cannot overflow for
    // a far probe.
    const int64_t c[3] = {round_i32(g[0]), round_i32(g[1]), round_i32(g[2])};
    for (int64_t dk = -2; dk <= 2; ++dk)
      for (int64_t dj = -2; dj <= 2; ++dj)
        for (int64_t di = -2; di <= 2; ++di) {
          const int64_t i = c[0] + di, j = c[1] + dj, k = c[2] + dk;
          if (i < 0 || j < 0 || k < 0 || i >= int64_t(nx) || j >= int64_t(ny) || k >= int64_t(nz)) continue;
          const float ex = g[0] - float(i), ey = g[1] - float(j), ez = g[2] - float(k);
          const float d2 = ex * ex + ey * ey + ez * ez;
          const size_t at = (size_t(k) * ny + size_t(j)) * nx + size_t(i);
          // Only a strictly nearer probe takes over, so on a tie the one earlier in the list keeps
          // the point.
          if (d2 < best[at]) {
            best[at] = d2;
            owner[at] = uint32_t(s);
          }
        }
  }
  best = {};

  const std::vector<std::array<float, 18>> colour = face_colours(owner, selected);
  std::vector<float> all;
  size_t owned = 0;
  for (size_t at = 0; at < points; ++at)
    if (owner[at] != NO_PROBE) {
      ++owned;
      all.insert(all.end(), colour[at].begin(), colour[at].end());
    }
  // The cap is taken from owned points only, as the zeros of the others would pull it down. It is
  // none when no probe reached the grid.
  const std::optional<float> clip = quantile(all, 0.999);
  if (!clip) return std::nullopt;
  all = {};

  ir::GridCubeVolume out;
  for (auto& f : out.faces) f.resize(points);
  out.sun.resize(points);
  std::vector<uint8_t> filled(points);
  std::vector<uint32_t> queue;
  queue.reserve(points);
  for (size_t at = 0; at < points; ++at) {
    if (owner[at] == NO_PROBE) continue;
    for (size_t f = 0; f < 6; ++f)
      out.faces[f][at] = {std::min(colour[at][f * 3], *clip), std::min(colour[at][f * 3 + 1], *clip),
                          std::min(colour[at][f * 3 + 2], *clip)};
    out.sun[at] = selected[owner[at]]->sun;
    filled[at] = 1;
    queue.push_back(uint32_t(at));
  }
  // Breadth-first flood from all owned points at once: a gap takes the values of an owned point
  // the fewest grid steps away. The grid is connected and at least one point is owned, so every
  // point gets filled.
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t at = queue[head], i = at % nx, j = at / nx % ny, k = at / nx / ny;
    auto spread = [&](bool inside, size_t to) {
      if (!inside || filled[to]) return;
      for (size_t f = 0; f < 6; ++f) out.faces[f][to] = out.faces[f][at];
      out.sun[to] = out.sun[at];
      filled[to] = 1;
      queue.push_back(uint32_t(to));
    };
    // At an edge the index passed may wrap or lie outside the grid; spread looks at inside before
    // using it.
    spread(i > 0, at - 1);
    spread(i + 1 < nx, at + 1);
    spread(j > 0, at - nx);
    spread(j + 1 < ny, at + nx);
    spread(k > 0, at - nx * ny);
    spread(k + 1 < nz, at + nx * ny);
  }
  out.origin = origin;
  out.cell = {size[0], size[1], size[2]};
  out.dims = n;
  report.note(fmt::format(
      "light grid: {} of {} world probes onto {}x{}x{} cells of {:.0f}x{:.0f}x{:.0f} u, {:.0f}% with a probe of their "
      "own, clipped at {:.2f}",
      selected.size(), probes.size(), nx, ny, nz, size[0], size[1], size[2], 100.0 * double(owned) / double(points),
      *clip));
  return out;
}

}  // namespace tesk_bake::apex::lighting
