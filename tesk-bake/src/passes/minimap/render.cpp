#include "passes/minimap/render.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>

#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"
#include "level/level.h"

namespace tesk_bake::minimap {
namespace {

using tesk::Vec3;

struct Summary {
  uint32_t texture = 0;  // at or past the texture count: none
  std::optional<tesk::AlphaFunc> alpha_test;
  tesk::BlendMode blend = tesk::BlendMode::Opaque;
  bool env_map = false;
  bool polygon_offset = false;
};

// Descending total order of floats (NaN sorts by its bits like any other value).
int32_t order_key(float f) {
  int32_t i;
  std::memcpy(&i, &f, 4);
  return i < 0 ? int32_t(uint32_t(i) ^ 0x7FFFFFFFu) : i;
}

int64_t floor_i(double v) { return tesk::text::saturate_i64(std::floor(v)); }
int64_t ceil_i(double v) { return tesk::text::saturate_i64(std::ceil(v)); }

bool passes(tesk::AlphaFunc f, uint8_t a) {
  switch (f) {
    case tesk::AlphaFunc::Gt0: return a > 0;
    case tesk::AlphaFunc::Lt128: return a < 128;
    default: return a >= 128;
  }
}

float luma(const std::array<float, 3>& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

struct Extent {
  float lo_x, hi_x, lo_z, hi_z;
};

// The first histogram bins from each end whose area passes a quarter percent of the total.
std::pair<uint32_t, uint32_t> trimmed_bins(const std::array<double, 512>& bins, double total) {
  const double t = total * 0.0025;
  uint32_t l = 0;
  double sum = 0;
  bool found = false;
  for (uint32_t b = 0; b < 512; ++b) {
    sum += bins[b];
    if (sum > t) {
      l = b;
      found = true;
      break;
    }
  }
  if (!found) return {0, 512};
  if (l > 510) return {l, 512};
  sum = 0;
  for (uint32_t b = 511; b > l; --b) {
    sum += bins[b];
    if (sum > t) return {l, b + 1};
  }
  return {l, l + 1};
}

atlas::RgbaImage resized(const atlas::RgbaImage& img) {
  const uint32_t w = std::max(img.width, 1u), h = std::max(img.height, 1u), m = std::max(w, h);
  if (m <= 64 || img.width == 0 || img.height == 0) return img;
  const uint32_t pw = std::max(1u, uint32_t(std::lround(double(w) * 64.0 / m)));
  const uint32_t ph = std::max(1u, uint32_t(std::lround(double(h) * 64.0 / m)));
  atlas::RgbaImage out{std::vector<uint8_t>(size_t(pw) * ph * 4), pw, ph};
  stbir_resize_uint8_generic(img.pixels.data(), int(img.width), int(img.height), 0, out.pixels.data(), int(pw),
                             int(ph), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

struct Projected {
  double x[3], y[3];
  double area;  // doubled, signed
};

Projected project(const tesk::BakedLevel& level, const Tri& t, double lx, double lz, double rs, double ox, double oy) {
  Projected p{};
  const uint32_t ix[3] = {t.a, t.b, t.c};
  for (int k = 0; k < 3; ++k) {
    const auto& v = level.vertices[ix[k]].pos;
    p.x[k] = (double(v.x) - lx) * rs - ox;
    p.y[k] = (double(v.z) - lz) * rs - oy;
  }
  p.area = (p.x[1] - p.x[0]) * (p.y[2] - p.y[0]) - (p.x[2] - p.x[0]) * (p.y[1] - p.y[0]);
  return p;
}

// Barycentric weights of (px, py); false when outside.
bool weights(const Projected& p, double px, double py, double w[3]) {
  auto edge = [&](int a, int b) { return (p.x[b] - p.x[a]) * (py - p.y[a]) - (p.y[b] - p.y[a]) * (px - p.x[a]); };
  w[0] = edge(1, 2) / p.area;
  w[1] = edge(2, 0) / p.area;
  w[2] = edge(0, 1) / p.area;
  return w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
}

// Sample rectangle of a projected triangle within [0, cols) x [r0, r1).
struct Rect {
  int64_t c0, c1, r0, r1;  // inclusive
};
Rect rect_of(const Projected& p, int64_t cols, int64_t r0, int64_t r1) {
  const double mnx = std::min({p.x[0], p.x[1], p.x[2]}), mxx = std::max({p.x[0], p.x[1], p.x[2]});
  const double mny = std::min({p.y[0], p.y[1], p.y[2]}), mxy = std::max({p.y[0], p.y[1], p.y[2]});
  return {std::max<int64_t>(floor_i(mnx), 0), std::min<int64_t>(ceil_i(mxx), cols - 1),
          std::max<int64_t>(floor_i(mny), r0), std::min<int64_t>(ceil_i(mxy), r1 - 1)};
}

// Left uninitialised on allocation: each band fills its own rows first, in parallel.
struct Raster {
  std::unique_ptr<float[]> depth;
  std::unique_ptr<std::array<float, 3>[]> color;
  std::unique_ptr<uint8_t[]> covered;
};

// The kept triangles in their drawing order, in a buffer filled in parallel.
struct TriList {
  struct Free {
    void operator()(Tri* p) const { ::operator delete[](p); }
  };
  std::unique_ptr<Tri[], Free> tris;
  size_t n = 0;
  std::span<const Tri> view() const { return {tris.get(), n}; }
};

}  // namespace

Sheet Sheet::of(const atlas::RgbaImage& image) {
  Sheet s;
  s.width = int32_t(std::max(image.width, 1u));
  s.height = int32_t(std::max(image.height, 1u));
  const size_t n = size_t(image.width) * image.height;
  s.texels.resize(n);
  for (size_t i = 0; i < n && i * 4 + 3 < image.pixels.size(); ++i) std::memcpy(&s.texels[i], &image.pixels[i * 4], 4);
  return s;
}

Sheet Sheet::fallback() {
  const uint8_t grey[4] = {153, 153, 153, 255};
  Sheet s;
  s.texels.resize(1);
  std::memcpy(&s.texels[0], grey, 4);
  return s;
}

std::array<float, 4> Sheet::at(int64_t x, int64_t y, bool wrap) const {
  if (wrap) {
    x %= width;
    if (x < 0) x += width;
    y %= height;
    if (y < 0) y += height;
  } else {
    x = std::clamp<int64_t>(x, 0, width - 1);
    y = std::clamp<int64_t>(y, 0, height - 1);
  }
  const size_t i = size_t(y) * size_t(width) + size_t(x);
  if (i >= texels.size()) return {0.6f, 0.6f, 0.6f, 1.0f};
  uint8_t b[4];
  std::memcpy(b, &texels[i], 4);
  return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
}

static TriList kept_list(const tesk::BakedLevel& level) {
  const auto& vs = level.vertices;
  // Triangles are taken in fixed chunks of the level's triangle order, so the work
  // splits the same way at every thread count.
  constexpr uint32_t CHUNK_BITS = 14;
  constexpr uint64_t CHUNK = uint64_t(1) << CHUNK_BITS;
  struct Span {
    uint64_t first_tri;  // in the running count over usable batches
    uint32_t batch;
  };
  std::vector<Span> spans;
  uint64_t total = 0;
  for (uint32_t bi = 0; bi < level.batches.size(); ++bi) {
    const tesk::Batch& b = level.batches[bi];
    if (b.material >= level.materials.size()) continue;
    const auto& kind = level.materials[b.material].kind;
    if (kind.blend != tesk::BlendMode::Opaque && !kind.depth_write) continue;
    if (uint64_t(b.first_index) + b.index_count > level.indices.size()) continue;
    if (b.index_count < 3) continue;
    spans.push_back({total, bi});
    total += b.index_count / 3;
  }
  const size_t chunks = size_t((total + CHUNK - 1) / CHUNK);
  // A key's low half names its chunk and place there, which orders like the place in the
  // whole list and finds the triangle without a search.
  if (chunks > (uint64_t(1) << (32 - CHUNK_BITS)))
    tesk::fail("a plan of {} triangles is more than {}", total, UINT32_MAX);
  std::vector<std::vector<Tri>> parts(chunks);
  // Sort keys: the descending height order, then the position in the level's order,
  // so any correct sort gives the one stable order.
  std::vector<std::vector<uint64_t>> keys(chunks);
  tesk::pool::for_each(chunks, [&](size_t ci) {
    const uint64_t lo = uint64_t(ci) * CHUNK, hi = std::min(total, lo + CHUNK);
    auto sp = std::upper_bound(spans.begin(), spans.end(), lo, [](uint64_t v, const Span& x) { return v < x.first_tri; }) - 1;
    std::vector<Tri>& out = parts[ci];
    out.reserve(size_t(hi - lo));
    for (uint64_t g = lo; g < hi; ++g) {
      while (sp + 1 != spans.end() && (sp + 1)->first_tri <= g) ++sp;
      const tesk::Batch& b = level.batches[sp->batch];
      const uint32_t* ix = &level.indices[size_t(b.first_index) + size_t(g - sp->first_tri) * 3];
      if (ix[0] >= vs.size() || ix[1] >= vs.size() || ix[2] >= vs.size()) continue;
      const Vec3 p0 = vs[ix[0]].pos, p1 = vs[ix[1]].pos, p2 = vs[ix[2]].pos;
      const float c = (p1.x - p0.x) * (p2.z - p0.z) - (p2.x - p0.x) * (p1.z - p0.z);
      if (!(std::fabs(c) >= 1e-6f)) continue;  // edge-on from above (or not a number)
      Vec3 n = vs[ix[0]].normal + vs[ix[1]].normal + vs[ix[2]].normal;
      if (tesk::length_sq(n) < 1e-9f) n = tesk::cross(p1 - p0, p2 - p0);
      const float inv = 1.0f / tesk::length(n);
      const float up = (std::isfinite(inv) && inv > 0) ? n.y * inv : 0.0f;
      if (up < -0.2f) continue;
      out.push_back({ix[0], ix[1], ix[2], b.material, std::max({p0.y, p1.y, p2.y}), up});
    }
    std::vector<uint64_t>& k = keys[ci];
    k.resize(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const uint32_t rank = ~(uint32_t(order_key(out[i].top)) ^ 0x80000000u);  // higher first
      k[i] = uint64_t(rank) << 32 | uint32_t(ci << CHUNK_BITS | i);
    }
    std::sort(k.begin(), k.end());
  });

  std::vector<size_t> offset(chunks + 1, 0);
  for (size_t ci = 0; ci < chunks; ++ci) offset[ci + 1] = offset[ci] + parts[ci].size();
  const size_t n = offset[chunks];
  if (n > UINT32_MAX) tesk::fail("a plan of {} triangles is more than {}", n, UINT32_MAX);
  // The buffers are filled in parallel, so they are taken without a serial clearing pass.
  std::unique_ptr<uint64_t[]> a(new uint64_t[n]), tmp(new uint64_t[n]);
  tesk::pool::for_each(chunks, [&](size_t ci) {
    std::copy(keys[ci].begin(), keys[ci].end(), a.get() + offset[ci]);
    std::vector<uint64_t>().swap(keys[ci]);
  });
  // Merge the sorted runs pairwise. Each merge is cut into pieces of the output at their
  // split points in the two runs, so the last rounds with few pairs still use every
  // thread; the keys are unique, so any cut gives the one order.
  constexpr size_t PIECE = size_t(1) << 16;
  struct Piece {
    size_t a0, a1, b0, b1, out;
  };
  std::vector<Piece> pieces;
  for (size_t width = 1; width < chunks; width *= 2) {
    pieces.clear();
    for (size_t c0 = 0; c0 < chunks; c0 += 2 * width) {
      const size_t c1 = std::min(chunks, c0 + width), c2 = std::min(chunks, c0 + 2 * width);
      const size_t la = offset[c1] - offset[c0], lb = offset[c2] - offset[c1];
      const uint64_t* pa = a.get() + offset[c0];
      const uint64_t* pb = a.get() + offset[c1];
      // The number of the first d outputs that come from the first run.
      auto split = [&](size_t d) {
        size_t lo = d > lb ? d - lb : 0, hi = std::min(d, la);
        while (lo < hi) {
          const size_t mid = lo + (hi - lo) / 2;
          if (pa[mid] < pb[d - mid - 1])
            lo = mid + 1;
          else
            hi = mid;
        }
        return lo;
      };
      size_t prev = 0;
      for (size_t d = 0; d < la + lb; d += PIECE) {
        const size_t e = std::min(la + lb, d + PIECE), next = split(e);
        pieces.push_back({offset[c0] + prev, offset[c0] + next, offset[c1] + (d - prev), offset[c1] + (e - next),
                          offset[c0] + d});
        prev = next;
      }
    }
    tesk::pool::for_each(pieces.size(), [&](size_t pi) {
      const Piece& q = pieces[pi];
      std::merge(a.get() + q.a0, a.get() + q.a1, a.get() + q.b0, a.get() + q.b1, tmp.get() + q.out);
    });
    a.swap(tmp);
  }
  tmp.reset();
  TriList out{std::unique_ptr<Tri[], TriList::Free>(static_cast<Tri*>(::operator new[](std::max<size_t>(n, 1) * sizeof(Tri)))), n};
  tesk::pool::for_ranges(n, 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const uint32_t at = uint32_t(a[i]);
      new (&out.tris[i]) Tri(parts[at >> CHUNK_BITS][at & (CHUNK - 1)]);
    }
  });
  return out;
}

std::vector<Tri> kept(const tesk::BakedLevel& level) {
  const TriList l = kept_list(level);
  return std::vector<Tri>(l.view().begin(), l.view().end());
}

namespace {

// The caller's progress callback, which may be empty.
struct Say {
  const std::function<void(float)>& progress;
  void operator()(float f) const {
    if (progress) progress(f);
  }
};

// The sample tests the raster and the site masks may make together.
struct Budget {
  uint64_t spent = 0;
  void spend(uint64_t n) {
    spent += std::min(n, MAX_TESTS + 1);
    if (spent > MAX_TESTS) tesk::fail("drawing the minimap takes more than {} sample tests", MAX_TESTS);
  }
};

// The plan in the level: its low corner, pixels per unit and its size in pixels.
struct Frame {
  float low_x = 0, low_z = 0, scale = 0;
  uint32_t W = 0, H = 0;
  std::array<float, 4> bounds() const { return {low_x, low_z, low_x + float(W) / scale, low_z + float(H) / scale}; }
};

// The raster over the frame: `s` samples per pixel along each axis.
struct Samples {
  uint64_t s = 1, cols = 0, rows = 0;
  double rs = 0;  // samples per level unit
};

std::vector<Summary> summaries(const tesk::BakedLevel& level) {
  std::vector<Summary> mats;
  mats.reserve(level.materials.size());
  for (const auto& m : level.materials)
    mats.push_back({m.texture, m.kind.alpha_test, m.kind.blend, m.kind.env_map, m.kind.polygon_offset});
  return mats;
}

// The extent of the kept triangles, in fixed chunks; min and max come out the same in
// any order.
Extent full_extent(const tesk::BakedLevel& level, std::span<const Tri> tris) {
  const auto& vs = level.vertices;
  constexpr size_t STEP = 16384;
  const size_t steps = (tris.size() + STEP - 1) / STEP;
  std::vector<Extent> part_ext(steps);
  tesk::pool::for_each(steps, [&](size_t ci) {
    Extent e{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (size_t k = ci * STEP; k < std::min(tris.size(), (ci + 1) * STEP); ++k)
      for (uint32_t i : {tris[k].a, tris[k].b, tris[k].c}) {
        e.lo_x = std::min(e.lo_x, vs[i].pos.x);
        e.hi_x = std::max(e.hi_x, vs[i].pos.x);
        e.lo_z = std::min(e.lo_z, vs[i].pos.z);
        e.hi_z = std::max(e.hi_z, vs[i].pos.z);
      }
    part_ext[ci] = e;
  });
  Extent full{INFINITY, -INFINITY, INFINITY, -INFINITY};
  for (const Extent& e : part_ext) {
    full.lo_x = std::min(full.lo_x, e.lo_x);
    full.hi_x = std::max(full.hi_x, e.hi_x);
    full.lo_z = std::min(full.lo_z, e.lo_z);
    full.hi_z = std::max(full.hi_z, e.hi_z);
  }
  return full;
}

struct Range {
  Extent extent;
  bool trimmed = false;  // the tails cut a sixth or more off either axis
};

// The full extent with thin area tails dropped on each axis, pulled back out around the
// spawns within the full extent. Bins and areas come in parallel; the sums run in the
// triangles' order, so they round the same at every thread count.
Range trimmed_range(const tesk::BakedLevel& level, std::span<const Tri> tris, const Extent& full) {
  const auto& vs = level.vertices;
  std::array<double, 512> hx{}, hz{};
  double total = 0;
  const double ex = double(full.hi_x) - full.lo_x, ez = double(full.hi_z) - full.lo_z;
  auto bin = [](double v) -> uint16_t {
    if (!(v >= 0)) return 0;
    return v >= 511 ? 511 : uint16_t(v);
  };
  struct Binned {
    double area;  // 0: left out
    uint16_t x, z;
  };
  {
    std::unique_ptr<Binned[]> binned(new Binned[tris.size()]);
    tesk::pool::for_ranges(tris.size(), 4096, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const Tri& t = tris[k];
        const Vec3 p0 = vs[t.a].pos, p1 = vs[t.b].pos, p2 = vs[t.c].pos;
        const float c = (p1.x - p0.x) * (p2.z - p0.z) - (p2.x - p0.x) * (p1.z - p0.z);
        const double a = std::fabs(double(c)) * 0.5;
        if (!(a > 0)) {
          binned[k] = {0, 0, 0};
          continue;
        }
        const double cx = (double(p0.x) + p1.x + p2.x) / 3.0, cz = (double(p0.z) + p1.z + p2.z) / 3.0;
        binned[k] = {a, bin(std::floor((cx - full.lo_x) / ex * 512.0)), bin(std::floor((cz - full.lo_z) / ez * 512.0))};
      }
    });
    // Each of the three sums is its own chain in the triangles' order; the chains run
    // side by side.
    const size_t nt = tris.size();
    const Binned* bs = binned.get();
    tesk::pool::join(
        [&] {
          for (size_t k = 0; k < nt; ++k)
            if (bs[k].area > 0) hx[bs[k].x] += bs[k].area;
        },
        [&] {
          tesk::pool::join(
              [&] {
                for (size_t k = 0; k < nt; ++k)
                  if (bs[k].area > 0) hz[bs[k].z] += bs[k].area;
              },
              [&] {
                for (size_t k = 0; k < nt; ++k)
                  if (bs[k].area > 0) total += bs[k].area;
              });
        });
  }
  const auto [lx, ux] = trimmed_bins(hx, total);
  const auto [lz, uz] = trimmed_bins(hz, total);
  const float sx = float(ex) / 512.0f, sz = float(ez) / 512.0f;
  Range out;
  Extent& range = out.extent;
  range = {full.lo_x + float(lx) * sx, full.lo_x + float(ux) * sx, full.lo_z + float(lz) * sz,
           full.lo_z + float(uz) * sz};
  out.trimmed = (range.hi_x - range.lo_x) < 0.85f * float(ex) || (range.hi_z - range.lo_z) < 0.85f * float(ez);

  // Spawns pull the range back out, within the full extent.
  for (const auto& s : level.spawns) {
    range.lo_x = std::max(full.lo_x, std::min(range.lo_x, s.pos.x - 96.0f));
    range.hi_x = std::min(full.hi_x, std::max(range.hi_x, s.pos.x + 96.0f));
    range.lo_z = std::max(full.lo_z, std::min(range.lo_z, s.pos.z - 96.0f));
    range.hi_z = std::min(full.hi_z, std::max(range.hi_z, s.pos.z + 96.0f));
  }
  return out;
}

// The range with a margin of a hundredth of its longer side, scaled so that side spans
// the resolution. None when the side is not a normal number; fails past MAX_SIDE.
std::optional<Frame> frame_of(const Extent& range, const Options& options) {
  const float rw = range.hi_x - range.lo_x, rd = range.hi_z - range.lo_z;
  const float margin = std::max(rw, rd) * 0.01f;
  const float low_x = range.lo_x - margin, low_z = range.lo_z - margin;
  const float width = rw + 2 * margin, depth = rd + 2 * margin;
  const float side = std::max(width, depth);
  if (!(std::isnormal(side) && side > 0)) return std::nullopt;
  const float scale = float(options.resolution) / side;
  const uint32_t W = std::max(1u, tesk::text::saturate_u32(std::ceil(width * scale)));
  const uint32_t H = std::max(1u, tesk::text::saturate_u32(std::ceil(depth * scale)));
  // The level cannot store a larger image.
  if (W > MAX_SIDE || H > MAX_SIDE)
    tesk::fail("a minimap of {}x{} pixels is larger than {} on a side", W, H, MAX_SIDE);
  return Frame{low_x, low_z, scale, W, H};
}

struct Sheets {
  std::vector<Sheet> textures;  // one per level texture
  std::optional<Sheet> lightmap;
};

// Texture sheets, alpha-tested textures cut to 0 or 255 first, and the first lightmap
// page. They decode side by side; a texture's error (the lowest index) comes first, as
// it would one after the other.
Sheets decode_sheets(const tesk::BakedLevel& level, const std::vector<Summary>& mats,
                     std::span<const atlas::RgbaImage> decoded, const Say& say) {
  const size_t ntex = level.textures.size();
  std::vector<std::optional<tesk::AlphaFunc>> marks(ntex);
  std::vector<uint8_t> marked(ntex, 0);
  for (const auto& m : mats)
    if (m.alpha_test && m.texture < ntex && !marked[m.texture]) {
      marks[m.texture] = m.alpha_test;
      marked[m.texture] = 1;
    }
  const bool use_decoded = decoded.size() == ntex;
  auto sheet_of = [&](size_t i) {
    atlas::RgbaImage px = use_decoded ? decoded[i] : tesk::with_context(fmt::format("decode texture {}", i), [&] {
      return atlas::decode_baked(level.textures[i]);
    });
    // A texture without texels samples as the grey fallback.
    if (px.width == 0 || px.height == 0 || px.pixels.size() < size_t(px.width) * px.height * 4) return Sheet::fallback();
    if (marks[i])
      for (size_t k = 3; k < px.pixels.size(); k += 4) px.pixels[k] = passes(*marks[i], px.pixels[k]) ? 255 : 0;
    return Sheet::of(resized(px));
  };
  Sheets out;
  std::exception_ptr sheets_err, lightmap_err;
  tesk::pool::join(
      [&] {
        try {
          out.textures = tesk::pool::map_ordered<Sheet>(ntex, sheet_of);
        } catch (...) {
          sheets_err = std::current_exception();
        }
      },
      [&] {
        if (level.lightmaps.empty()) return;
        try {
          auto px = tesk::with_context("decode the lightmap atlas",
                                       [&] { return atlas::decode_baked(level.lightmaps[0].color); });
          if (px.width > 0 && px.height > 0 && px.pixels.size() >= size_t(px.width) * px.height * 4)
            out.lightmap = Sheet::of(px);
        } catch (...) {
          lightmap_err = std::current_exception();
        }
      });
  if (sheets_err) std::rethrow_exception(sheets_err);
  say(0.25f);
  if (lightmap_err) std::rethrow_exception(lightmap_err);
  say(0.3f);
  return out;
}

// Supersample within the sample budget; past 4096 the budget is exceeded for any size.
Samples samples_of(const Frame& f, const Options& options) {
  uint64_t s = std::min<uint64_t>(std::max(options.supersample, 1u), 4096);
  while (s >= 2 && uint64_t(f.W) * f.H * s * s > MAX_SAMPLES) --s;
  return {s, uint64_t(f.W) * s, uint64_t(f.H) * s, double(f.scale) * double(s)};
}

// The raster's rows in bands, and for each triangle the first and last band its samples
// reach.
struct Bands {
  uint64_t band = 0, count = 0;  // rows of a band; bands
  std::unique_ptr<std::array<uint16_t, 2>[]> of;  // {1, 0}: none
  uint64_t tests = 0;                              // sample tests the raster makes
};

// A band only projects the triangles whose samples reach it: the first and last band of
// each triangle's sample rectangle (none when it has no sample or no area), kept in two
// u16 so that the scan every band makes over the list stays short. The same pass counts
// the samples the raster will test, before any raster memory is taken.
Bands plan_bands(const tesk::BakedLevel& level, std::span<const Tri> tris, const Frame& f, const Samples& sm) {
  const size_t threads = std::max<size_t>(tesk::pool::threads(), 1);
  Bands b;
  b.band = std::max<uint64_t>(8, (sm.rows + 4 * threads - 1) / (4 * threads));
  b.count = (sm.rows + b.band - 1) / b.band;
  TESK_ASSERT(b.count <= 65536);  // four bands a thread at most: past 16384 threads, out of design
  b.of.reset(new std::array<uint16_t, 2>[tris.size()]);
  std::atomic<uint64_t> tests{uint64_t(tris.size())};  // not per band: the same at every thread count
  tesk::pool::for_ranges(tris.size(), 4096, [&](size_t begin, size_t end) {
    uint64_t here = 0;
    for (size_t k = begin; k < end; ++k) {
      b.of[k] = {1, 0};
      const Projected p = project(level, tris[k], f.low_x, f.low_z, sm.rs, 0, 0);
      if (!(std::fabs(p.area) >= 1e-9)) continue;
      const Rect rc = rect_of(p, int64_t(sm.cols), 0, int64_t(sm.rows));
      if (!(rc.c0 <= rc.c1 && rc.r0 <= rc.r1)) continue;
      here += uint64_t(rc.c1 - rc.c0 + 1) * uint64_t(rc.r1 - rc.r0 + 1);
      b.of[k] = {uint16_t(uint64_t(rc.r0) / b.band), uint16_t(uint64_t(rc.r1) / b.band)};
    }
    tests.fetch_add(here, std::memory_order_relaxed);
  });
  b.tests = tests.load();
  return b;
}

// Draws the triangles highest first into the raster, band by band: at each sample the
// highest surface that passes its alpha, textured, lit by the lightmap and tinted by its
// vertex colours.
Raster rasterize(const tesk::BakedLevel& level, std::span<const Tri> tris, const std::vector<Summary>& mats,
                 const Sheets& sheets, const Frame& f, const Samples& sm, const Bands& bands, const Say& say) {
  const auto& vs = level.vertices;
  const size_t ntex = level.textures.size();
  const uint64_t cols = sm.cols, rows = sm.rows, band = bands.band;
  const std::optional<Sheet>& lightmap = sheets.lightmap;
  const Sheet grey = Sheet::fallback();
  Raster r;
  r.depth.reset(new float[cols * rows]);
  r.color.reset(new std::array<float, 3>[cols * rows]);
  r.covered.reset(new uint8_t[cols * rows]);
  auto draw_band = [&](uint64_t bi) {
    const int64_t r0 = int64_t(bi * band), r1 = int64_t(std::min(rows, (bi + 1) * band));
    std::fill(&r.depth[size_t(r0) * cols], &r.depth[0] + size_t(r1) * cols, -INFINITY);
    std::fill(&r.color[size_t(r0) * cols], &r.color[0] + size_t(r1) * cols, std::array<float, 3>{0, 0, 0});
    std::fill(&r.covered[size_t(r0) * cols], &r.covered[0] + size_t(r1) * cols, uint8_t(0));
    for (size_t k = 0; k < tris.size(); ++k) {
      if (bi < bands.of[k][0] || bi > bands.of[k][1]) continue;
      const Tri& t = tris[k];
      const Summary& m = mats[t.material];
      const bool env = m.env_map || m.texture >= ntex;
      const Sheet& sheet = env ? grey : sheets.textures[m.texture];
      const bool wrap = !m.env_map;
      const float bias = m.polygon_offset ? 0.25f : 0.0f;
      const Projected p = project(level, t, f.low_x, f.low_z, sm.rs, 0, 0);
      if (!(std::fabs(p.area) >= 1e-9)) continue;
      const Rect rc = rect_of(p, int64_t(cols), r0, r1);
      const tesk::Vertex* v[3] = {&vs[t.a], &vs[t.b], &vs[t.c]};
      for (int64_t j = rc.r0; j <= rc.r1; ++j)
        for (int64_t i = rc.c0; i <= rc.c1; ++i) {
          double w[3];
          if (!weights(p, double(i) + 0.5, double(j) + 0.5, w)) continue;
          const size_t at = size_t(j) * cols + size_t(i);
          const float fw[3] = {float(w[0]), float(w[1]), float(w[2])};
          const float h = fw[0] * v[0]->pos.y + fw[1] * v[1]->pos.y + fw[2] * v[2]->pos.y + bias;
          if (r.depth[at] >= h) continue;
          const float u = fw[0] * v[0]->uv[0] + fw[1] * v[1]->uv[0] + fw[2] * v[2]->uv[0];
          const float vv = fw[0] * v[0]->uv[1] + fw[1] * v[1]->uv[1] + fw[2] * v[2]->uv[1];
          const double tx = double(u) * sheet.width - 0.5, ty = double(vv) * sheet.height - 0.5;
          const double fx = std::floor(tx), fy = std::floor(ty);
          const int64_t x0 = floor_i(tx), y0 = floor_i(ty);
          const float ax = float(tx - fx), ay = float(ty - fy);
          const auto t00 = sheet.at(x0, y0, wrap), t10 = sheet.at(x0 + 1, y0, wrap);
          const auto t01 = sheet.at(x0, y0 + 1, wrap), t11 = sheet.at(x0 + 1, y0 + 1, wrap);
          std::array<float, 4> tex;
          for (int c = 0; c < 4; ++c)
            tex[c] = (t00[c] * (1 - ax) + t10[c] * ax) * (1 - ay) + (t01[c] * (1 - ax) + t11[c] * ax) * ay;
          if (m.alpha_test) {
            if (tex[3] < 0.5f) continue;
          } else if (m.blend == tesk::BlendMode::Alpha && tex[3] < 0.125f) {
            continue;
          }
          std::array<float, 3> lm{1, 1, 1};
          if (lightmap) {
            const float lu = fw[0] * v[0]->lm_uv[0] + fw[1] * v[1]->lm_uv[0] + fw[2] * v[2]->lm_uv[0];
            const float lv = fw[0] * v[0]->lm_uv[1] + fw[1] * v[1]->lm_uv[1] + fw[2] * v[2]->lm_uv[1];
            const double lx2 = double(lu) * lightmap->width - 0.5, ly2 = double(lv) * lightmap->height - 0.5;
            const int64_t a0 = floor_i(lx2), b0 = floor_i(ly2);
            const float bx = float(lx2 - std::floor(lx2)), by = float(ly2 - std::floor(ly2));
            const auto l00 = lightmap->at(a0, b0, false), l10 = lightmap->at(a0 + 1, b0, false);
            const auto l01 = lightmap->at(a0, b0 + 1, false), l11 = lightmap->at(a0 + 1, b0 + 1, false);
            for (int c = 0; c < 3; ++c)
              lm[c] = (l00[c] * (1 - bx) + l10[c] * bx) * (1 - by) + (l01[c] * (1 - bx) + l11[c] * bx) * by;
          }
          std::array<float, 3> col;
          for (int c = 0; c < 3; ++c) {
            const float vc = (fw[0] * v[0]->color[c] + fw[1] * v[1]->color[c] + fw[2] * v[2]->color[c]) / 255.0f;
            col[c] = vc * tex[c] * lm[c];
          }
          r.depth[at] = h;
          r.color[at] = col;
          r.covered[at] = 1;
        }
    }
  };
  tesk::pool::for_each_watched(
      bands.count, draw_band, [&](size_t finished) { say(0.3f + 0.55f * float(finished) / float(bands.count)); }, 30,
      "minimap raster");
  return r;
}

// The raster averaged down to pixels: the mean colour and height of the covered samples
// and the share covered.
Plate downsample(const Raster& r, const Frame& f, const Samples& sm) {
  const uint32_t W = f.W, H = f.H;
  const uint64_t s = sm.s, cols = sm.cols;
  Plate plate;
  plate.width = W;
  plate.height_px = H;
  const size_t pixels = size_t(W) * H;
  plate.color.assign(pixels, {0, 0, 0});
  plate.coverage.assign(pixels, 0);
  plate.height.assign(pixels, -INFINITY);
  tesk::pool::for_each(H, [&](size_t y) {
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t n = 0;
      double c[3] = {0, 0, 0}, hsum = 0;
      for (uint64_t sy = 0; sy < s; ++sy)
        for (uint64_t sxx = 0; sxx < s; ++sxx) {
          const size_t at = size_t((uint64_t(y) * s + sy) * cols + uint64_t(x) * s + sxx);
          if (!r.covered[at]) continue;
          ++n;
          for (int k = 0; k < 3; ++k) c[k] += r.color[at][k];
          hsum += r.depth[at];
        }
      if (n == 0) continue;
      const size_t p = size_t(y) * W + x;
      plate.color[p] = {float(c[0] / n), float(c[1] / n), float(c[2] / n)};
      plate.height[p] = float(hsum / n);
      plate.coverage[p] = float(n) / float(s * s);
    }
  });
  return plate;
}

// The gain that brings the covered pixels' mean luma to 0.36, within 0.6 .. 2.5.
float brightness_gain(const Plate& plate) {
  double lsum = 0;
  uint64_t lit = 0;
  for (size_t p = 0; p < plate.coverage.size(); ++p)
    if (plate.coverage[p] > 0) {
      lsum += luma(plate.color[p]);
      ++lit;
    }
  float gain = 1.0f;
  if (lit) gain = std::clamp(float(0.36 / (lsum / double(lit))), 0.6f, 2.5f);
  return gain;
}

// The plate as the RGBA picture: brightened, desaturated and contrasted, darkened where
// a neighbour stands higher or nothing was drawn, alpha from the coverage, edges bled.
atlas::RgbaImage shade(const Plate& plate) {
  const uint32_t W = plate.width, H = plate.height_px;
  const float gain = brightness_gain(plate);
  atlas::RgbaImage img{std::vector<uint8_t>(size_t(W) * H * 4, 0), W, H};
  tesk::pool::for_each(H, [&](size_t y) {
    for (uint32_t x = 0; x < W; ++x) {
      const size_t p = size_t(y) * W + x;
      const float cov = plate.coverage[p];
      if (!(cov > 0)) continue;
      std::array<float, 3> c = plate.color[p];
      for (float& ch : c) ch *= gain;
      const float L = luma(c);
      for (float& ch : c) ch = ((ch - L) * 0.65f + L - 0.5f) * 1.3f + 0.5f;
      const float h = plate.height[p];
      float o = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
          if (nx < 0 || ny < 0 || nx >= int64_t(W) || ny >= int64_t(H)) continue;
          const float w = (dx == 0 || dy == 0) ? 1.0f : 0.7f;
          const size_t q = size_t(ny) * W + size_t(nx);
          const float term = plate.coverage[q] <= 0 ? w : w * std::clamp((plate.height[q] - h - 12.0f) / 52.0f, 0.0f, 1.0f);
          o = std::max(o, term);
        }
      for (int k = 0; k < 3; ++k)
        img.pixels[p * 4 + k] =
            uint8_t(std::lround(std::clamp(c[k] * (1 - 0.65f * o) * 0.94f + 0.06f, 0.0f, 1.0f) * 255.0f));
      img.pixels[p * 4 + 3] = uint8_t(std::clamp(std::lround(cov * 255.0f), 0l, 255l));
    }
  });
  atlas::bleed_alpha_edges(img, 2);
  return img;
}

// The level's sites other than places in groups of one kind, name and team, each group
// in the order of its first site, each site in level order.
std::vector<std::vector<uint32_t>> site_groups(const tesk::BakedLevel& level) {
  std::vector<std::vector<uint32_t>> groups;
  std::map<std::tuple<tesk::SiteKind, std::string_view, std::optional<std::string_view>>, size_t> group_of;
  for (uint32_t i = 0; i < level.sites.size(); ++i) {
    const auto& site = level.sites[i];
    if (site.kind == tesk::SiteKind::Place) continue;
    std::optional<std::string_view> team;
    if (site.team) team = *site.team;
    const auto [it, added] = group_of.try_emplace({site.kind, site.name, team}, groups.size());
    if (added)
      groups.push_back({i});
    else
      groups[it->second].push_back(i);
  }
  return groups;
}

// The overlay masks, one per site group, each over a window of the plan around its
// sites: the floors inside the sites, else their footprint, else a disc at their centre.
struct OverlayStage {
  const tesk::BakedLevel& level;
  std::span<const Tri> tris;
  const Frame& f;
  const Samples& sm;
  Budget& budget;

  // A group's window in plan pixels: its sites' box, at least the marker disc around its
  // centre, and two pixels more each way, within the plan.
  struct Window {
    tesk::Box3 box;
    double cxp = 0, cyp = 0;  // the box's centre
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    uint64_t mw = 0, mh = 0, mcols = 0, mrows = 0;
  };

  std::optional<Window> window_of(const std::vector<uint32_t>& group) const {
    Window w;
    tesk::Box3& bx = w.box;
    bx = tesk::empty_box();
    for (uint32_t i : group) bx = tesk::joined(bx, {level.sites[i].lo, level.sites[i].hi});
    const float low_x = f.low_x, low_z = f.low_z, scale = f.scale;
    const uint32_t W = f.W, H = f.H;
    w.cxp = (double(bx.lo.x + bx.hi.x) * 0.5 - low_x) * scale;
    w.cyp = (double(bx.lo.z + bx.hi.z) * 0.5 - low_z) * scale;
    w.x0 = std::clamp<int64_t>(floor_i(std::min((double(bx.lo.x) - low_x) * scale, w.cxp - 5)) - 2, 0, W);
    w.x1 = std::clamp<int64_t>(ceil_i(std::max((double(bx.hi.x) - low_x) * scale, w.cxp + 5)) + 2, 0, W);
    w.y0 = std::clamp<int64_t>(floor_i(std::min((double(bx.lo.z) - low_z) * scale, w.cyp - 5)) - 2, 0, H);
    w.y1 = std::clamp<int64_t>(ceil_i(std::max((double(bx.hi.z) - low_z) * scale, w.cyp + 5)) + 2, 0, H);
    if (!(w.x0 < w.x1 && w.y0 < w.y1)) return std::nullopt;
    w.mw = uint64_t(w.x1 - w.x0);
    w.mh = uint64_t(w.y1 - w.y0);
    w.mcols = w.mw * sm.s;
    w.mrows = w.mh * sm.s;
    return w;
  }

  // A floor triangle that may reach the window's sites, projected into the window's
  // samples with its sample rectangle; none for any other.
  std::optional<std::pair<Projected, Rect>> floor_in(const Tri& t, const Window& w) const {
    const auto& vs = level.vertices;
    const tesk::Box3& bx = w.box;
    if (t.up < 0.6f) return std::nullopt;
    const Vec3 p0 = vs[t.a].pos, p1 = vs[t.b].pos, p2 = vs[t.c].pos;
    if (std::min({p0.x, p1.x, p2.x}) > bx.hi.x || std::max({p0.x, p1.x, p2.x}) < bx.lo.x) return std::nullopt;
    if (std::min({p0.z, p1.z, p2.z}) > bx.hi.z || std::max({p0.z, p1.z, p2.z}) < bx.lo.z) return std::nullopt;
    if (std::min({p0.y, p1.y, p2.y}) > bx.hi.y || t.top < bx.lo.y - 24.0f) return std::nullopt;
    const Projected p = project(level, t, f.low_x, f.low_z, sm.rs, double(w.x0) * sm.s, double(w.y0) * sm.s);
    if (!(std::fabs(p.area) >= 1e-9)) return std::nullopt;
    return std::pair{p, rect_of(p, int64_t(w.mcols), 0, int64_t(w.mrows))};
  }

  // Counts a group's mask work against the budget; the footprint fallback is counted as
  // if taken.
  void plan(const std::vector<uint32_t>& group) const {
    const std::optional<Window> w = window_of(group);
    if (!w) return;
    budget.spend(tris.size() + w->mcols * w->mrows * (1 + uint64_t(group.size())));
    for (const Tri& t : tris)
      if (const auto hit = floor_in(t, *w)) {
        const Rect& rc = hit->second;
        if (rc.c0 <= rc.c1 && rc.r0 <= rc.r1) budget.spend(uint64_t(rc.c1 - rc.c0 + 1) * uint64_t(rc.r1 - rc.r0 + 1));
      }
  }

  // The group's samples inside its sites: on a floor within their height, else (no
  // floor inside them) their footprint.
  std::vector<uint8_t> site_samples(const std::vector<uint32_t>& group, const Window& w) const {
    const auto& vs = level.vertices;
    const uint64_t s = sm.s, mcols = w.mcols, mrows = w.mrows;
    std::vector<uint8_t> mask(mcols * mrows, 0);
    auto world_x = [&](int64_t i) { return double(f.low_x) + (double(i) + double(w.x0) * s + 0.5) / sm.rs; };
    auto world_z = [&](int64_t j) { return double(f.low_z) + (double(j) + double(w.y0) * s + 0.5) / sm.rs; };
    auto inside_xz = [&](const tesk::BakedSite& st, double wx, double wz) {
      return wx >= st.lo.x && wx <= st.hi.x && wz >= st.lo.z && wz <= st.hi.z;
    };
    bool any = false;
    for (const Tri& t : tris) {
      const auto hit = floor_in(t, w);
      if (!hit) continue;
      const auto& [p, rc] = *hit;
      const Vec3 p0 = vs[t.a].pos, p1 = vs[t.b].pos, p2 = vs[t.c].pos;
      for (int64_t j = rc.r0; j <= rc.r1; ++j)
        for (int64_t i = rc.c0; i <= rc.c1; ++i) {
          double wt[3];
          uint8_t& m = mask[size_t(j) * mcols + size_t(i)];
          if (m || !weights(p, double(i) + 0.5, double(j) + 0.5, wt)) continue;
          const double hy = wt[0] * p0.y + wt[1] * p1.y + wt[2] * p2.y;
          const double wx = world_x(i), wz = world_z(j);
          for (uint32_t si : group) {
            const auto& st = level.sites[si];
            if (inside_xz(st, wx, wz) && hy >= double(st.lo.y) - 24.0 && hy <= st.hi.y) {
              m = 1;
              any = true;
              break;
            }
          }
        }
    }
    if (!any)  // No floor inside the sites: their footprint.
      for (uint64_t j = 0; j < mrows; ++j)
        for (uint64_t i = 0; i < mcols; ++i)
          for (uint32_t si : group)
            if (inside_xz(level.sites[si], world_x(int64_t(i)), world_z(int64_t(j)))) {
              mask[j * mcols + i] = 1;
              break;
            }
    return mask;
  }

  // The group's overlay: the mask's pixel coverage, widened to a disc at the centre when
  // it covers less than 8 pixels either way, cut to its covered box; none when nothing
  // is covered even then.
  std::optional<tesk::MinimapOverlay> cut(const std::vector<uint32_t>& group) const {
    const std::optional<Window> win = window_of(group);
    if (!win) return std::nullopt;
    const Window& w = *win;
    const uint64_t s = sm.s, mw = w.mw, mh = w.mh, mcols = w.mcols;
    const std::vector<uint8_t> mask = site_samples(group, w);
    std::vector<float> cov(mw * mh, 0);
    for (uint64_t py = 0; py < mh; ++py)
      for (uint64_t px = 0; px < mw; ++px) {
        uint64_t n = 0;
        for (uint64_t sy = 0; sy < s; ++sy)
          for (uint64_t sxx = 0; sxx < s; ++sxx) n += mask[(py * s + sy) * mcols + px * s + sxx];
        cov[py * mw + px] = float(n) / float(s * s);
      }
    auto bbox = [&](uint64_t& bx0, uint64_t& by0, uint64_t& bx1, uint64_t& by1) {
      bx0 = by0 = UINT64_MAX;
      bx1 = by1 = 0;
      for (uint64_t py = 0; py < mh; ++py)
        for (uint64_t px = 0; px < mw; ++px)
          if (cov[py * mw + px] > 0) {
            bx0 = std::min(bx0, px);
            by0 = std::min(by0, py);
            bx1 = std::max(bx1, px + 1);
            by1 = std::max(by1, py + 1);
          }
      return bx0 != UINT64_MAX;
    };
    uint64_t bx0, by0, bx1, by1;
    if (!bbox(bx0, by0, bx1, by1) || bx1 - bx0 < 8 || by1 - by0 < 8) {
      for (uint64_t py = 0; py < mh; ++py)
        for (uint64_t px = 0; px < mw; ++px) {
          const double dx = double(w.x0) + double(px) + 0.5 - w.cxp, dy = double(w.y0) + double(py) + 0.5 - w.cyp;
          const float disc = std::clamp(float(4.5 - std::sqrt(dx * dx + dy * dy)), 0.0f, 1.0f);
          cov[py * mw + px] = std::max(cov[py * mw + px], disc);
        }
      if (!bbox(bx0, by0, bx1, by1)) return std::nullopt;
    }
    atlas::RgbaImage mimg{std::vector<uint8_t>((bx1 - bx0) * (by1 - by0) * 4), uint32_t(bx1 - bx0),
                          uint32_t(by1 - by0)};
    for (uint64_t py = by0; py < by1; ++py)
      for (uint64_t px = bx0; px < bx1; ++px) {
        uint8_t* o = &mimg.pixels[((py - by0) * (bx1 - bx0) + (px - bx0)) * 4];
        o[0] = o[1] = o[2] = 255;
        o[3] = uint8_t(std::clamp(std::lround(cov[py * mw + px] * 255.0f), 0l, 255l));
      }
    tesk::MinimapOverlay ov;
    ov.sites = group;
    ov.mask = atlas::encode_png(mimg);
    ov.x = uint32_t(uint64_t(w.x0) + bx0);
    ov.y = uint32_t(uint64_t(w.y0) + by0);
    return ov;
  }

  // Every group's work is counted first, so a level past the budget stops before any
  // mask is cut.
  std::vector<tesk::MinimapOverlay> run() const {
    const std::vector<std::vector<uint32_t>> groups = site_groups(level);
    for (const auto& group : groups) plan(group);
    std::vector<tesk::MinimapOverlay> overlays;
    for (const auto& group : groups)
      if (auto ov = cut(group)) overlays.push_back(std::move(*ov));
    return overlays;
  }
};

}  // namespace

std::optional<Minimap> render(const tesk::BakedLevel& level, std::span<const atlas::RgbaImage> decoded,
                              const Options& options, const std::function<void(float)>& progress) {
  const Say say{progress};
  if (options.resolution == 0) return std::nullopt;
  const std::vector<Summary> mats = summaries(level);
  const TriList kept_tris = kept_list(level);
  const std::span<const Tri> tris = kept_tris.view();
  if (tris.empty()) return std::nullopt;

  const Extent full = full_extent(level, tris);
  if (!(full.lo_x < full.hi_x) || !(full.lo_z < full.hi_z)) return std::nullopt;
  const Range range = trimmed_range(level, tris, full);
  const std::optional<Frame> frame = frame_of(range.extent, options);
  if (!frame) return std::nullopt;
  say(0.05f);

  const Sheets sheets = decode_sheets(level, mats, decoded, say);
  const Samples sm = samples_of(*frame, options);
  Bands bands = plan_bands(level, tris, *frame, sm);
  Budget budget{bands.tests};
  budget.spend(0);
  Raster raster = rasterize(level, tris, mats, sheets, *frame, sm, bands, say);
  bands.of.reset();
  const Plate plate = downsample(raster, *frame, sm);
  raster = Raster{};
  say(0.85f);
  const atlas::RgbaImage img = shade(plate);
  say(0.9f);

  // The overlays are cut while the image encodes; an overlay's error still comes first,
  // as it would one after the other.
  std::vector<tesk::MinimapOverlay> overlays;
  tesk::BakedImage png;
  std::exception_ptr overlays_err, png_err;
  tesk::pool::join(
      [&] {
        try {
          overlays = OverlayStage{level, tris, *frame, sm, budget}.run();
        } catch (...) {
          overlays_err = std::current_exception();
        }
      },
      [&] {
        try {
          png = atlas::encode_png(img);
        } catch (...) {
          png_err = std::current_exception();
        }
      });
  if (overlays_err) std::rethrow_exception(overlays_err);
  say(0.95f);
  if (png_err) std::rethrow_exception(png_err);

  Minimap out;
  out.minimap.bounds = frame->bounds();
  out.minimap.image = std::move(png);
  out.minimap.overlays = std::move(overlays);
  out.stats = {out.minimap.image.bytes.size(), tris.size(), out.minimap.overlays.size(), frame->W, frame->H,
               uint32_t(sm.s), range.trimmed};
  say(1.0f);
  return out;
}

}  // namespace tesk_bake::minimap
