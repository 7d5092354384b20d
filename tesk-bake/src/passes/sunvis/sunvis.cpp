#include "passes/sunvis/sunvis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"
#include "images/atlas/atlas.h"
#include "level/level.h"
#include "passes/play/play.h"
#include "passes/skyvis/skyvis.h"
#include "scene/report/report.h"
#include "trace/world.h"

namespace tesk_bake::bake::sunvis {
namespace {

// Longest side of a stored plane picture.
constexpr uint64_t SIDE_CAP = 16384;

// Switches the opened colliders back on when the rays are done or have failed.
struct Opened {
  tesk_trace::World& world;
  std::vector<uint32_t> list;
  void restore() {
    for (uint32_t i : list) world.set_enabled(i, true);
    list.clear();
  }
  ~Opened() { restore(); }
};

uint8_t trace(const tesk_trace::World& world, const tesk::Box3& bounds, tesk::Vec3 p,
              const std::array<tesk::Vec3, 4>& dirs) {
  uint32_t misses = 0;
  for (const tesk::Vec3& d : dirs)
    if (!tesk_trace::ray(world, p, d, skyvis::exit_length(bounds, p, d))) ++misses;
  return traced_value(misses);
}

// Texel range [lo, hi) covering [a, b], within [0, limit).
std::pair<uint32_t, uint32_t> span(float a, float b, uint32_t limit) {
  uint32_t lo = tesk::text::saturate_u32(std::floor(a));
  uint32_t hi = std::min(limit, tesk::text::saturate_u32(std::ceil(b)));
  return {lo, hi};
}

// The winner of a texel no triangle samples.
constexpr uint32_t NO_TRIANGLE = UINT32_MAX;

// One triangle of the level with its corners in texel space.
struct Corners {
  const tesk::Vertex *a, *b, *c;
  float ax, ay, bx, by, cx, cy;
  float s;  // twice the signed area
};

// Triangle t of the index list taken in threes; none when it names a missing vertex or
// has no area on the page.
std::optional<Corners> corners(const tesk::BakedLevel& level, size_t t, uint32_t w, uint32_t h) {
  const auto& vs = level.vertices;
  const auto& ix = level.indices;
  const uint32_t i0 = ix[3 * t], i1 = ix[3 * t + 1], i2 = ix[3 * t + 2];
  if (i0 >= vs.size() || i1 >= vs.size() || i2 >= vs.size()) return std::nullopt;
  Corners k{&vs[i0], &vs[i1], &vs[i2], 0, 0, 0, 0, 0, 0, 0};
  k.ax = k.a->lm_uv[0] * float(w), k.ay = k.a->lm_uv[1] * float(h);
  k.bx = k.b->lm_uv[0] * float(w), k.by = k.b->lm_uv[1] * float(h);
  k.cx = k.c->lm_uv[0] * float(w), k.cy = k.c->lm_uv[1] * float(h);
  k.s = (k.cy - k.ay) * (k.bx - k.ax) - (k.cx - k.ax) * (k.by - k.ay);
  if (!(std::fabs(k.s) >= 0.001f)) return std::nullopt;
  return k;
}

struct Sample {
  tesk::Vec3 point;
  tesk::Vec3 normal;
};

// The sample of texel (x, y) when its centre lies in the triangle, edges included, and
// the normal normalises. The sampling only keeps which triangle wins a texel; the rays
// ask here again for the same point and normal, which keeps the per-texel record at
// four bytes.
std::optional<Sample> sample_at(const Corners& k, uint32_t x, uint32_t y) {
  const float px = float(x) + 0.5f - k.ax, py = float(y) + 0.5f - k.ay;
  const float u = ((k.cy - k.ay) * px - (k.cx - k.ax) * py) / k.s;  // weight of b
  const float v = ((k.bx - k.ax) * py - (k.by - k.ay) * px) / k.s;  // weight of c
  const float wa = 1.0f - u - v;
  if (!(wa >= 0 && u >= 0 && v >= 0)) return std::nullopt;
  auto n = tesk::normalized(k.a->normal * wa + k.b->normal * u + k.c->normal * v);
  if (!n) return std::nullopt;
  return Sample{k.a->pos * wa + k.b->pos * u + k.c->pos * v, *n};
}

// Rows [row0, row1) of the winners: per texel the last triangle in index order that
// samples it, or NO_TRIANGLE.
void sample_rows(const tesk::BakedLevel& level, uint32_t w, uint32_t h, uint32_t row0, uint32_t row1,
                 uint32_t* winner) {
  std::fill(winner + size_t(row0) * w, winner + size_t(row1) * w, NO_TRIANGLE);
  // An index list cannot hold NO_TRIANGLE triangles; the bound keeps the numbers apart.
  const size_t triangles = std::min<size_t>(level.indices.size() / 3, NO_TRIANGLE);
  for (size_t t = 0; t < triangles; ++t) {
    const auto k = corners(level, t, w, h);
    if (!k) continue;
    auto [x0, x1] = span(std::min({k->ax, k->bx, k->cx}), std::max({k->ax, k->bx, k->cx}), w);
    auto [y0, y1] = span(std::min({k->ay, k->by, k->cy}), std::max({k->ay, k->by, k->cy}), h);
    y0 = std::max(y0, row0);
    y1 = std::min(y1, row1);
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x)
        if (sample_at(*k, x, y)) winner[size_t(y) * w + x] = uint32_t(t);
  }
}

// The RGBA picture of grey values, made a band of rows at a time.
atlas::RgbaImage grey(const std::vector<uint8_t>& values, uint32_t w, uint32_t h) {
  atlas::RgbaImage pic;
  pic.width = w;
  pic.height = h;
  pic.pixels.resize(values.size() * 4);
  tesk::pool::for_ranges(values.size(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      pic.pixels[i * 4] = pic.pixels[i * 4 + 1] = pic.pixels[i * 4 + 2] = values[i];
      pic.pixels[i * 4 + 3] = 255;
    }
  });
  return pic;
}

}  // namespace

std::vector<uint32_t> open_the_sky(const tesk::BakedLevel& level, tesk_trace::World& world) {
  std::vector<uint32_t> out;
  const size_t n = std::min(level.colliders.size(), world.collider_count());
  for (size_t i = 0; i < n; ++i) {
    const tesk::BakedCollider& c = level.colliders[i];
    bool open = (c.flags & (tesk::COLLIDER_SKY | tesk::COLLIDER_NODRAW)) != 0;
    if (!open && c.breakable && *c.breakable < level.breakables.size())
      open = level.breakables[*c.breakable].kind == tesk::BreakableKind::Glass;
    // A collider already off (the world switches off what it cannot place) stays off.
    if (!open || !world.collider(uint32_t(i)).enabled) continue;
    world.set_enabled(uint32_t(i), false);
    out.push_back(uint32_t(i));
  }
  return out;
}

std::array<tesk::Vec3, 4> cone(tesk::Vec3 d) {
  const tesk::Vec3 ref = std::fabs(d.y) > 0.9f ? tesk::Vec3{1, 0, 0} : tesk::Vec3{0, 1, 0};
  const tesk::Vec3 u = tesk::normalized(tesk::cross(d, ref)).value_or(tesk::Vec3{});
  const tesk::Vec3 v = tesk::cross(d, u);
  std::array<tesk::Vec3, 4> out;
  for (int k = 0; k < 4; ++k) {
    const float theta = (45.0f + 90.0f * float(k)) * 3.14159265f / 180.0f;
    const tesk::Vec3 r = d + (u * std::cos(theta) + v * std::sin(theta)) * 0.026f;
    out[k] = tesk::normalized(r).value_or(d);
  }
  return out;
}

std::optional<tesk::Vec3> sun_direction(const tesk::BakedLevel& level) {
  for (const auto& p : level.profiles)
    if (p.sun) return tesk::normalized(p.sun->direction);
  return std::nullopt;
}

uint8_t traced_value(uint32_t misses) {
  return uint8_t(std::clamp(std::round(float(misses) * 0.25f * 255.0f), 0.0f, 255.0f));
}

void bake(tesk::BakedLevel& level, tesk_trace::World& world, report::Report& report) {
  if (level.lightmaps.empty() || level.lightmaps[0].sun_visibility) return;
  const uint32_t w = level.lightmaps[0].color.width, h = level.lightmaps[0].color.height;
  if (w == 0 || h == 0 || level.colliders.empty()) return;
  // A page the level could not store gets no plane either.
  if (w > SIDE_CAP || h > SIDE_CAP) return;
  const auto sun = sun_direction(level);
  if (!sun) return;
  const tesk::Vec3 d = *sun;
  const tesk::Box3 bounds = play_bounds(level);
  Opened opened{world, open_the_sky(level, world)};
  const tesk_trace::World& wr = world;

  const size_t texels = size_t(w) * h;
  // Each band fills its own rows, so the page-sized buffer is neither cleared nor first
  // touched on this thread.
  std::unique_ptr<uint32_t[]> winner = std::make_unique_for_overwrite<uint32_t[]>(texels);
  const size_t threads = std::max<size_t>(tesk::pool::threads(), 1);
  const uint32_t band = std::max<uint32_t>(4, uint32_t((h + 4 * threads - 1) / (4 * threads)));
  const uint32_t bands = (h + band - 1) / band;
  tesk::pool::for_each(bands, [&](size_t b) {
    const uint32_t r0 = uint32_t(b) * band;
    sample_rows(level, w, h, r0, std::min(h, r0 + band), winner.get());
  });

  // The rays also lay out the sampled flags, row by row, so that no pass over the
  // whole page runs on this thread.
  const auto dirs = cone(d);
  std::vector<uint8_t> values(texels), sampled_at(texels), mask(texels);
  tesk::pool::for_each(h, [&](size_t y) {
    uint32_t last = NO_TRIANGLE;
    std::optional<Corners> k;
    for (size_t x = 0; x < w; ++x) {
      const size_t at = y * w + x;
      const uint32_t t = winner[at];
      sampled_at[at] = mask[at] = t != NO_TRIANGLE;
      if (t == NO_TRIANGLE) {
        values[at] = 255;
        continue;
      }
      if (t != last) {
        k = corners(level, t, w, h);
        last = t;
      }
      const auto s = k ? sample_at(*k, uint32_t(x), uint32_t(y)) : std::nullopt;
      TESK_ASSERT(s);  // the sampling found this very sample
      values[at] = tesk::dot(d, s->normal) <= 0 ? 0 : trace(wr, bounds, s->point + s->normal, dirs);
    }
  });
  opened.restore();
  winner.reset();

  std::vector<uint8_t> mask2(texels), values2(texels);
  for (int pass = 0; pass < 5; ++pass) {
    tesk::pool::for_each(h, [&](size_t y) {
      for (size_t x = 0; x < w; ++x) {
        const size_t at = y * w + x;
        values2[at] = values[at];
        mask2[at] = mask[at];
        if (mask[at]) continue;
        bool found = false;
        uint8_t best = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= int64_t(w) || ny >= int64_t(h)) continue;
            const size_t n = size_t(ny) * w + size_t(nx);
            if (!mask[n]) continue;
            found = true;
            best = std::max(best, values[n]);
          }
        if (found) {
          values2[at] = best;
          mask2[at] = 1;
        }
      }
    });
    values.swap(values2);
    mask.swap(mask2);
  }

  // Integer counts, so the bands may add up in any order.
  std::atomic<uint64_t> sampled_sum{0}, lit_sum{0}, value_sum{0};
  tesk::pool::for_ranges(texels, 1 << 16, [&](size_t begin, size_t end) {
    uint64_t n = 0, l = 0, v = 0;
    for (size_t i = begin; i < end; ++i) {
      if (!sampled_at[i]) continue;
      ++n;
      if (values[i] >= 8) ++l;
      v += values[i];
    }
    sampled_sum.fetch_add(n, std::memory_order_relaxed);
    lit_sum.fetch_add(l, std::memory_order_relaxed);
    value_sum.fetch_add(v, std::memory_order_relaxed);
  });
  const uint64_t sampled = sampled_sum.load(), lit = lit_sum.load(), sum = value_sum.load();
  if (sampled > 0 && lit * 100 < sampled) {
    report.note(fmt::format(
        "sun visibility: only {} of {} texels see the sun; something occludes the whole map, so the plane is not kept",
        lit, sampled));
    return;
  }
  const uint64_t mean = sum / std::max<uint64_t>(sampled, 1);
  atlas::RgbaImage pic = grey(values, w, h);
  if (pic.pixels.size() != texels * 4) {
    report.note("sun visibility plane is the wrong size");
    return;
  }
  tesk::BakedImage image;
  try {
    // One level, like the lightmap page beside it.
    image = atlas::encode_blocks(pic, atlas::USE_PLANE, false, false);
  } catch (const tesk::Error& e) {
    report.note(std::string("sun visibility did not encode: ") + e.message());
    return;
  }
  const size_t bytes = image.bytes.size();
  level.lightmaps[0].sun_visibility = std::move(image);
  report.note(fmt::format("sun visibility: {}/{} texels lit-traced, mean {}, {} bytes", sampled, texels, mean, bytes));
}

void bake_grid(tesk::BakedLevel& level, tesk_trace::World& world, report::Report& report) {
  if (!level.light_grid || level.light_grid->sun_visibility) return;
  const auto& grid = *level.light_grid;
  const uint64_t nx = grid.dims[0], ny = grid.dims[1], nz = grid.dims[2];
  const uint64_t cells = nx * ny * nz;  // each factor below 2^32; checked before use
  if (nx == 0 || ny == 0 || nz == 0 || level.colliders.empty()) return;
  const auto sun = sun_direction(level);
  if (!sun) return;
  // A ready grid from a frontend may be larger than a picture the level can hold.
  if (nx > SIDE_CAP || ny * nz > SIDE_CAP) return;
  const tesk::Box3 bounds = play_bounds(level);
  Opened opened{world, open_the_sky(level, world)};
  const tesk_trace::World& wr = world;
  const auto dirs = cone(*sun);

  std::vector<uint8_t> values(cells, 0);
  tesk::pool::for_ranges(cells, 64, [&](size_t begin, size_t end) {
    for (size_t c = begin; c < end; ++c) {
      const uint64_t i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
      const tesk::Vec3 p = grid.origin + tesk::mul(grid.step, tesk::Vec3{float(i), float(j), float(k)}) +
                           tesk::Vec3{0, 1, 0};
      values[c] = trace(wr, bounds, p, dirs);
    }
  });
  opened.restore();

  uint64_t lit = 0, sum = 0;
  for (uint8_t v : values) {
    if (v >= 8) ++lit;
    sum += v;
  }
  if (lit == 0) {
    report.note("light grid sun visibility: no cell sees the sun, so the plane is not kept");
    return;
  }
  atlas::RgbaImage pic = grey(values, uint32_t(nx), uint32_t(cells / nx));
  if (pic.pixels.size() != cells * 4) {
    report.note("light grid sun visibility plane is the wrong size");
    return;
  }
  tesk::BakedImage image;
  try {
    image = atlas::encode_png(pic);
  } catch (const tesk::Error& e) {
    report.note(std::string("light grid sun visibility did not encode: ") + e.message());
    return;
  }
  const size_t bytes = image.bytes.size();
  level.light_grid->sun_visibility = std::move(image);
  report.note(fmt::format("light grid sun visibility: {}/{} cells lit-traced, mean {}, {} bytes", lit, cells,
                          sum / cells, bytes));
}

}  // namespace tesk_bake::bake::sunvis
