/*
 * Measures, for a lattice of points over the play area, what share of 32 upward rays gets out of
 * the bounds unblocked, and stores it as a grey picture on the level. bake takes the bounds, sizes
 * the lattice, switches sky and nodraw colliders off in the shared world, traces in parallel, and
 * switches them back on before anything else can fail. Points inside solid are then filled from
 * their neighbours, the picture is encoded, and the values nearest the spawns give the report
 * summary.
 */
#include "passes/skyvis/skyvis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"
#include "images/atlas/atlas.h"
#include "level/level.h"
#include "passes/play/play.h"
#include "scene/report/report.h"
#include "trace/world.h"

namespace tesk_bake::bake::skyvis {
namespace {

// Scales the share of free rays to a byte, halves rounded up: 16 of 32 gives 127.5, stored as 128.
// rays must not be 0.
uint8_t visibility(uint32_t hits, uint32_t rays) {
  float v = std::round(float(hits) / float(rays) * 255.0f);
  return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

Lattice lattice_for(const tesk::Box3& bounds) {
  // Flat bounds count as 1 unit thick.
  const tesk::Vec3 e = tesk::vmax(bounds.hi - bounds.lo, tesk::splat(1.0f));
  const float largest = std::max({e.x, e.y, e.z});
  Lattice l;
  float cell = 64.0f;
  for (;;) {
    // The two extra points cover the cell before lo and the rounding at hi. An extent of 640 at
    // cell 64 gives 12 points, from lo - 64 up to lo + 640, which is hi.
    for (int a = 0; a < 3; ++a) l.dims[a] = tesk::text::saturate_u32(std::ceil(double(e[a] / cell)) + 2.0);
    const uint64_t slab = uint64_t(l.dims[1]) * l.dims[2];
    // 64-bit products of values below 2^32 each, saturated as a whole.
    const unsigned __int128 total = (unsigned __int128)l.dims[0] * slab;
    // For bounds of 8192 x 2048 x 8192, cell 64 gives 130 x 34 x 130 = 574600 points, over the
    // budget; cell 96 gives 88 x 24 x 88 = 185856, which fits.
    const bool fits = total <= POINT_BUDGET && l.dims[0] <= SIDE_CAP && slab <= SIDE_CAP;
    // A NaN extent never fits and never passes; it stops at an infinite cell.
    if (fits || cell > largest || !std::isfinite(cell)) break;
    cell *= 1.5f;
  }
  l.cell = cell;
  l.origin = bounds.lo - tesk::splat(cell);
  return l;
}

std::array<tesk::Vec3, 32> directions() {
  std::array<tesk::Vec3, 32> out;
  for (uint32_t n = 0; n < 32; ++n) {
    const float u = (float(n) + 0.5f) * 0.03125f;
    const float phi = float(n) * 2.3999631f;
    const float r = std::sqrt(u);
    // The squared radius u and squared height 1 - u add up to 1, so each direction has unit
    // length. The heights run from about 0.99 at n = 0 down to 0.125 at n = 31, so no ray is
    // level.
    out[n] = {std::cos(phi) * r, std::sqrt(1.0f - u), std::sin(phi) * r};
  }
  return out;
}

float exit_length(const tesk::Box3& bounds, tesk::Vec3 p, tesk::Vec3 d) {
  float len = INFINITY;
  for (int a = 0; a < 3; ++a) {
    // An axis the ray hardly moves along cannot bound it, and dividing by its component would blow
    // up; the negated test skips NaN as well.
    if (!(std::fabs(d[a]) >= 0.000001f)) continue;
    // The farther of the two faces is where the ray leaves this axis, and the nearest such exit
    // ends it. With bounds 0 to 100, p 40 and d 0.5 the faces lie at -80 and 120, so 120 counts.
    const float t = std::max((bounds.lo[a] - p[a]) / d[a], (bounds.hi[a] - p[a]) / d[a]);
    len = std::min(len, t);
  }
  return std::max(len, 0.0f);
}

void bake(tesk::BakedLevel& level, tesk_trace::World& world, report::Report& report) {
  if (level.colliders.empty()) return;
  const tesk::Box3 bounds = play_bounds(level);
  const Lattice lat = lattice_for(bounds);
  const uint32_t nx = lat.dims[0], ny = lat.dims[1], nz = lat.dims[2];
  // One z layer of nx * ny points, with x running fastest; in lattice_for the same word means the
  // picture's height.
  const size_t slab = size_t(nx) * ny;
  const size_t total = slab * nz;
  // Only bounds without a finite size give no points; there is nothing to measure then.
  if (total == 0) return;
  const auto dirs = directions();

  // Open the sky. Only colliders that are on are switched, and exactly those go back
  // on: one the world built switched off stays off for the passes after this one.
  std::vector<uint32_t> opened;
  bool any_open_flag = false;
  const size_t count = std::min(level.colliders.size(), world.collider_count());
  for (size_t i = 0; i < level.colliders.size(); ++i) {
    if (!(level.colliders[i].flags & (tesk::COLLIDER_SKY | tesk::COLLIDER_NODRAW))) continue;
    // Set even for a collider that is already off, since the note below is about the level's flags
    // and not about what was switched.
    any_open_flag = true;
    if (i < count && world.collider(uint32_t(i)).enabled) {
      world.set_enabled(uint32_t(i), false);
      opened.push_back(uint32_t(i));
    }
  }
  if (!any_open_flag) report.note("no sky or clip brushes: sky visibility is what escapes the map");

  std::vector<uint8_t> values(total, 0), closed(total, 0);
  const float h = lat.cell * 0.25f;
  auto point = [&](uint32_t i, uint32_t j, uint32_t k) {
    return lat.origin + tesk::Vec3{float(i), float(j), float(k)} * lat.cell;
  };
  auto restore = [&] {
    for (uint32_t i : opened) world.set_enabled(i, true);
    opened.clear();
  };
  try {
    const tesk_trace::World& w = world;
    // A slab's rows may be taken by idle threads: slabs cost very unequal amounts
    // (open air against packed boxes), and a few dear ones would end the loop alone.
    tesk::pool::for_each(nz, [&](size_t k) {
      tesk::pool::for_each(ny, [&](size_t j) {
        for (uint32_t i = 0; i < nx; ++i) {
          const size_t at = k * slab + j * nx + i;
          const tesk::Vec3 p = point(i, uint32_t(j), uint32_t(k));
          // The trace takes the bottom centre of its box, so the start is lowered by h to centre
          // the cube on the point. At cell 64 the cube is 32 wide.
          const tesk::Vec3 foot = p - tesk::Vec3{0, h, 0};
          if (tesk_trace::trace_box(w, tesk::splat(h), foot, foot, 0.0f).start_solid) {
            closed[at] = 1;
            continue;
          }
          uint32_t hits = 0;
          for (const tesk::Vec3& d : dirs)
            if (!tesk_trace::ray(w, p, d, exit_length(bounds, p, d))) ++hits;
          // Each point writes only its own elements of values and closed, so the workers need no
          // lock.
          values[at] = visibility(hits, 32);
        }
      });
    });
  } catch (...) {
    // The world belongs to the caller, so its colliders go back on before the error leaves.
    restore();
    throw;
  }
  restore();

  // Closed points take the best open face neighbour, once.
  const std::vector<uint8_t> snap = values;
  tesk::pool::for_each(nz, [&](size_t k) {
    for (uint32_t j = 0; j < ny; ++j)
      for (uint32_t i = 0; i < nx; ++i) {
        const size_t at = k * slab + size_t(j) * nx + i;
        if (!closed[at]) continue;
        uint8_t best = 0;
        auto take = [&](size_t n) {
          if (!closed[n]) best = std::max(best, snap[n]);
        };
        if (i > 0) take(at - 1);
        if (i + 1 < nx) take(at + 1);
        if (j > 0) take(at - nx);
        if (j + 1 < ny) take(at + nx);
        if (k > 0) take(at - slab);
        if (k + 1 < nz) take(at + slab);
        values[at] = best;
      }
  });

  atlas::RgbaImage pic;
  pic.width = nx;
  // The z layers are stacked downwards: point (i, j, k) is column i of row k * ny + j.
  pic.height = ny * nz;
  pic.pixels.resize(total * 4);
  for (size_t n = 0; n < total; ++n) {
    pic.pixels[n * 4 + 0] = pic.pixels[n * 4 + 1] = pic.pixels[n * 4 + 2] = values[n];
    pic.pixels[n * 4 + 3] = 255;
  }
  tesk::BakedImage image;
  try {
    image = atlas::encode_png(pic);
  } catch (const tesk::Error&) {
    report.note("sky visibility did not encode");
    return;
  }

  float sum = 0;
  uint32_t outdoors = 0;
  for (const auto& s : level.spawns) {
    const tesk::Vec3 q = s.pos + tesk::Vec3{0, 32, 0};
    size_t at = 0, stride = 1;
    for (int a = 0; a < 3; ++a) {
      const float r = std::round((q[a] - lat.origin[a]) / lat.cell);
      // A spawn beyond the far side reads the last point of that axis.
      const uint32_t idx = std::min(tesk::text::saturate_u32(r), lat.dims[a] - 1);
      at += idx * stride;
      stride *= lat.dims[a];
    }
    const float v = float(values[at]) / 255.0f;
    sum += v;
    // Eight free rays of 32 are enough: they store 64, and 64 / 255 is just above 0.25, while
    // seven store 56.
    if (v > 0.25f) ++outdoors;
  }
  const size_t spawns = level.spawns.size();
  report::SkyVis summary;
  summary.nx = nx;
  summary.ny = ny;
  summary.nz = nz;
  summary.cell = lat.cell;
  // Read before the image is moved into the level below.
  summary.bytes = image.bytes.size();
  summary.mean = spawns ? sum / float(spawns) : 0.0f;
  summary.outdoors = spawns ? float(outdoors) / float(spawns) : 0.0f;
  report.sky_vis = summary;
  level.sky_vis = tesk::BakedSkyVis{std::move(image), lat.origin, lat.cell, lat.dims};
}

}  // namespace tesk_bake::bake::skyvis
