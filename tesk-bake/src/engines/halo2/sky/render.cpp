#include "engines/halo2/sky/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/pool.h"
#include "core/unfilled.h"

namespace tesk_bake::halo2::sky {
namespace {

const tesk::Vec3 AXES[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Whether p lies in front of the face, and its face coordinates when it does.
bool project(int face, tesk::Vec3 p, float& s, float& t) {
  const float len = std::max(std::sqrt(tesk::dot(p, p)), 1e-9f);
  const float x = p.x, y = p.y, z = p.z;
  switch (face) {
    case 0: if (!(x > 0.05f * len)) return false; s = -z / x; t = -y / x; return true;
    case 1: if (!(-x > 0.05f * len)) return false; s = z / -x; t = y / x; return true;
    case 2: if (!(y > 0.05f * len)) return false; s = x / y; t = z / y; return true;
    case 3: if (!(-y > 0.05f * len)) return false; s = x / -y; t = z / y; return true;
    case 4: if (!(z > 0.05f * len)) return false; s = x / z; t = -y / z; return true;
    default: if (!(-z > 0.05f * len)) return false; s = x / z; t = y / z; return true;
  }
}

int32_t sat_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

uint32_t bound_tile(float b) { return uint32_t(std::clamp(sat_i32((b + 1) * 0.5f * TILES), 0, int32_t(TILES - 1))); }

bool usable(const Layer& l) {
  return l.width > 0 && l.height > 0 && l.pixels.size() / 4 / l.width >= l.height;
}

float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

}  // namespace

tesk::Vec3 face_direction(int face, float s, float t) {
  switch (face) {
    case 0: return {1, -t, -s};
    case 1: return {-1, -t, s};
    case 2: return {s, 1, t};
    case 3: return {s, -1, -t};
    case 4: return {s, -t, 1};
    default: return {-s, -t, -1};
  }
}

uint32_t tile_of(float s, float t) {
  auto index = [](float v) {
    const float x = (v + 1) * 0.5f * TILES;
    return x > 0 ? std::min(uint32_t(std::min(x, 1e9f)), TILES - 1) : 0u;
  };
  return index(t) * TILES + index(s);
}

namespace {

// Where triangle k of a piece goes on one face: into no tile, into the tiles of a
// rectangle, or into every tile.
struct Reach {
  enum Kind : uint8_t { NONE, RECT, ALL } kind = NONE;
  uint8_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;  // columns and rows, inclusive
};

Reach reach(const Piece& p, int f, uint32_t k) {
  const size_t n = p.positions.size();
  const uint32_t* v = &p.triangles[3 * size_t(k)];
  if (v[0] >= n || v[1] >= n || v[2] >= n) return {};
  const tesk::Vec3 c[3] = {p.positions[v[0]], p.positions[v[1]], p.positions[v[2]]};
  float s[3], t[3];
  bool front = true;
  for (int j = 0; j < 3 && front; ++j) front = project(f, c[j], s[j], t[j]);
  if (front) {
    float s0 = INFINITY, s1 = -INFINITY, t0 = INFINITY, t1 = -INFINITY;
    for (int j = 0; j < 3; ++j) {
      if (!std::isnan(s[j])) s0 = std::min(s0, s[j]), s1 = std::max(s1, s[j]);
      if (!std::isnan(t[j])) t0 = std::min(t0, t[j]), t1 = std::max(t1, t[j]);
    }
    if (s1 < -1 || s0 > 1 || t1 < -1 || t0 > 1) return {};
    return {Reach::RECT, uint8_t(bound_tile(s0)), uint8_t(bound_tile(s1)), uint8_t(bound_tile(t0)),
            uint8_t(bound_tile(t1))};
  }
  for (int j = 0; j < 3; ++j) {
    const float inv = 1.0f / std::sqrt(tesk::dot(c[j], c[j]));
    const tesk::Vec3 d = std::isfinite(inv) && inv > 0 ? c[j] * inv : tesk::Vec3{};
    if (tesk::dot(d, AXES[f]) > -0.2f) return {Reach::ALL};
  }
  return {};
}

}  // namespace

Bins Bins::of(const Piece& p) {
  Bins b;
  for (auto& f : b.tiles) f.resize(TILES * TILES);
  // The faces are independent; each still lists its triangles in increasing order.
  tesk::pool::for_each(6, [&](size_t face) {
    auto& tiles = b.tiles[face];
    for (uint32_t k = 0; k < p.triangles.size() / 3; ++k) {
      const Reach r = reach(p, int(face), k);
      if (r.kind == Reach::ALL)
        for (auto& tile : tiles) tile.push_back(k);
      else if (r.kind == Reach::RECT)
        for (uint32_t row = r.r0; row <= r.r1; ++row)
          for (uint32_t col = r.c0; col <= r.c1; ++col) tiles[row * TILES + col].push_back(k);
    }
  });
  return b;
}

std::array<float, 4> sample(const Layer& l, float x, float y) {
  auto wrap = [](float v) {
    const float g = v - std::trunc(v) + 1;
    return g - std::trunc(g);
  };
  const float px = float(l.width) * wrap(x) - 0.5f, py = float(l.height) * wrap(y) - 0.5f;
  const int32_t x0 = sat_i32(std::floor(px)), y0 = sat_i32(std::floor(py));
  const float fx = px - float(x0), fy = py - float(y0);
  auto mod = [](int64_t a, uint32_t m) { return uint32_t(((a % m) + m) % m); };
  const uint32_t xa = mod(x0, l.width), xb = mod(int64_t(x0) + 1, l.width);
  const uint32_t ya = mod(y0, l.height), yb = mod(int64_t(y0) + 1, l.height);
  std::array<float, 4> out;
  for (int ch = 0; ch < 4; ++ch) {
    auto at = [&](uint32_t cx, uint32_t cy) { return float(l.pixels[(size_t(cy) * l.width + cx) * 4 + ch]) / 255.0f; };
    const float top = at(xa, ya) + (at(xb, ya) - at(xa, ya)) * fx;
    const float bottom = at(xa, yb) + (at(xb, yb) - at(xa, yb)) * fx;
    out[ch] = top + (bottom - top) * fy;
  }
  return out;
}

cubemap::Cube render(const std::vector<Piece>& pieces, uint32_t size) {
  if (pieces.empty()) tesk::fail("the sky model holds no drawn geometry");
  // Each triangle's corner and edges side by side, so a ray's test reads one record
  // instead of three scattered positions; the arithmetic is the same.
  struct Tri {
    tesk::Vec3 a, e1, e2;
    uint32_t i0, i1, i2;
  };
  // The triangle grown by the hit test's tolerances, and per corner the margin by which
  // it must lie beyond a side plane of a tile's cone of rays to be dropped there.
  struct Grown {
    tesk::Vec3 p[3];
    float margin[3];
  };
  // Per face, in increasing order: the triangles in a rectangle of tiles and those in
  // every tile (what the bins list, without a copy of the latter per tile).
  struct Listed {
    uint32_t k;
    Reach r;
  };
  struct Faced {
    std::array<std::vector<Listed>, 6> rect;
    std::array<std::vector<uint32_t>, 6> all;
  };
  std::vector<std::vector<Tri>> tris(pieces.size());
  std::vector<std::vector<Grown>> grown(pieces.size());
  std::vector<Faced> faced(pieces.size());
  for (size_t pi = 0; pi < pieces.size(); ++pi) {
    const Piece& p = pieces[pi];
    const size_t n = p.positions.size(), count = p.triangles.size() / 3;
    // Written whole by the jobs below, so that no fill on one thread comes first.
    tris[pi] = tesk::unfilled_vector<Tri>(count);
    grown[pi] = tesk::unfilled_vector<Grown>(count);
    std::vector<std::array<Reach, 6>> reaches = tesk::unfilled_vector<std::array<Reach, 6>>(count);
    tesk::pool::for_ranges(count, 1024, [&](size_t k0, size_t k1) {
      for (size_t k = k0; k < k1; ++k) {
        for (int f = 0; f < 6; ++f) reaches[k][f] = reach(p, f, uint32_t(k));
        Tri& t = tris[pi][k];
        t.i0 = p.triangles[3 * k], t.i1 = p.triangles[3 * k + 1], t.i2 = p.triangles[3 * k + 2];
        Grown& g = grown[pi][k];
        // A triangle naming a missing vertex is in no bin.
        if (t.i0 >= n || t.i1 >= n || t.i2 >= n) {
          t.a = t.e1 = t.e2 = {};
          g = {};
          continue;
        }
        t.a = p.positions[t.i0];
        t.e1 = p.positions[t.i1] - t.a;
        t.e2 = p.positions[t.i2] - t.a;
        constexpr float GROW = 0.001f;  // ten times the tolerance of u and v
        g.p[0] = t.a - t.e1 * GROW - t.e2 * GROW;
        g.p[1] = t.a + t.e1 * (1 + 2 * GROW) - t.e2 * GROW;
        g.p[2] = t.a - t.e1 * GROW + t.e2 * (1 + 2 * GROW);
        for (int j = 0; j < 3; ++j) g.margin[j] = -0.0001f * std::sqrt(tesk::dot(g.p[j], g.p[j]));
      }
    });
    tesk::pool::for_each(6, [&](size_t f) {
      for (uint32_t k = 0; k < count; ++k) {
        const Reach r = reaches[k][f];
        if (r.kind == Reach::RECT) faced[pi].rect[f].push_back({k, r});
        else if (r.kind == Reach::ALL) faced[pi].all[f].push_back(k);
      }
    });
  }
  // Every texel is written below.
  cubemap::Faces faces;
  for (auto& f : faces) f = tesk::unfilled_vector<float>(size_t(size) * size * 3);
  std::atomic<bool> any{false};
  // The tile rows (and columns) that hold a texel centre: below one texel a tile, most
  // tiles are never looked at and get no list.
  std::array<bool, TILES> used{};
  for (uint32_t c = 0; c < size; ++c) used[tile_of(2 * (float(c) + 0.5f) / float(size) - 1, -1)] = true;
  // A bin may list triangles its tile's rays cannot reach (all those not wholly in front
  // of the face). Per tile, a triangle grown by the hit test's tolerances that lies
  // wholly outside one side plane of the tile's cone of rays meets none of them and is
  // dropped; the rest keep their order, so every ray finds the same nearest hit. Below
  // one texel a tile the bins serve as they are: culling would cost more than it saves.
  const bool cull = size >= TILES;
  std::vector<std::array<std::vector<std::vector<uint32_t>>, 6>> near(pieces.size());
  for (auto& piece : near)
    for (auto& face : piece) face.resize(TILES * TILES);
  // One job per tile row of a face: it picks the row's rectangles once for its tiles.
  tesk::pool::for_each(6 * TILES, [&](size_t job) {
    const size_t face = job / TILES;
    const uint32_t row = uint32_t(job % TILES);
    if (!used[row]) return;
    std::vector<Listed> in_row;
    for (size_t pi = 0; pi < pieces.size(); ++pi) {
      in_row.clear();
      for (const Listed& l : faced[pi].rect[face])
        if (l.r.r0 <= row && row <= l.r.r1) in_row.push_back(l);
      const std::vector<uint32_t>& all = faced[pi].all[face];
      for (uint32_t col = 0; col < TILES; ++col) {
        if (!used[col]) continue;
        const uint32_t tile = row * TILES + col;
        tesk::Vec3 side[4];
        if (cull) {
          const float s0 = 2.0f * float(tile % TILES) / TILES - 1, s1 = s0 + 2.0f / TILES;
          const float t0 = 2.0f * float(tile / TILES) / TILES - 1, t1 = t0 + 2.0f / TILES;
          const tesk::Vec3 corner[4] = {face_direction(int(face), s0, t0), face_direction(int(face), s1, t0),
                                        face_direction(int(face), s1, t1), face_direction(int(face), s0, t1)};
          const tesk::Vec3 centre = face_direction(int(face), (s0 + s1) / 2, (t0 + t1) / 2);
          for (int k = 0; k < 4; ++k) {
            tesk::Vec3 n = tesk::cross(corner[k], corner[(k + 1) % 4]);
            if (tesk::dot(n, centre) < 0) n = -n;
            side[k] = n / std::sqrt(tesk::dot(n, n));
          }
        }
        std::vector<uint32_t>& out = near[pi][face][tile];
        auto keep = [&](uint32_t k) {
          if (cull) {
            const Grown& g = grown[pi][k];
            for (int j = 0; j < 4; ++j) {
              bool outside = true;
              for (int q = 0; q < 3 && outside; ++q) outside = tesk::dot(side[j], g.p[q]) < g.margin[q];
              if (outside) return;
            }
          }
          out.push_back(k);
        };
        // The two lists merged in increasing order, as the tile's bin lists them.
        size_t a = 0;
        for (const Listed& l : in_row) {
          if (l.r.c0 > col || col > l.r.c1) continue;
          for (; a < all.size() && all[a] < l.k; ++a) keep(all[a]);
          keep(l.k);
        }
        for (; a < all.size(); ++a) keep(all[a]);
      }
    }
  });
  tesk::pool::for_each(6, [&](size_t face) {
    tesk::pool::for_ranges(size, 1, [&](size_t row0, size_t row1) {
      bool hit_rows = false;
      for (size_t r = row0; r < row1; ++r)
        for (uint32_t c = 0; c < size; ++c) {
          const float s = 2 * (float(c) + 0.5f) / float(size) - 1, t = 2 * (float(r) + 0.5f) / float(size) - 1;
          tesk::Vec3 d = face_direction(int(face), s, t);
          d = d / std::sqrt(tesk::dot(d, d));
          const uint32_t tile = tile_of(s, t);
          float acc[3] = {0, 0, 0};
          bool hit = false;
          for (size_t pi = 0; pi < pieces.size(); ++pi) {
            const Piece& p = pieces[pi];
            bool found = false;
            float best = 0, U = 0, V = 0;
            const Tri* pt = tris[pi].data();
            const std::vector<uint32_t>& listed = near[pi][face][tile];
            for (uint32_t k : listed) {
              const Tri& tri = pt[k];
              const uint32_t i0 = tri.i0, i1 = tri.i1, i2 = tri.i2;
              const tesk::Vec3 A = tri.a, e1 = tri.e1, e2 = tri.e2;
              const tesk::Vec3 P = tesk::cross(d, e2);
              const float det = tesk::dot(e1, P);
              if (std::fabs(det) < 1e-9f) continue;
              const float inv = 1 / det;
              const tesk::Vec3 T = -A;
              const float u = tesk::dot(T, P) * inv;
              if (u < -0.0001f || u > 1.0001f) continue;
              const tesk::Vec3 Q = tesk::cross(T, e1);
              const float v = tesk::dot(d, Q) * inv;
              if (v < -0.0001f || u + v > 1.0001f) continue;
              const float dist = tesk::dot(e2, Q) * inv;
              if (!(dist > 0.001f)) continue;
              if (found && best <= dist) continue;
              const size_t m = p.texcoords.size();
              if (i0 >= m || i1 >= m || i2 >= m) continue;
              found = true;
              best = dist;
              const float w = 1 - u - v;
              U = w * p.texcoords[i0][0] + u * p.texcoords[i1][0] + v * p.texcoords[i2][0];
              V = w * p.texcoords[i0][1] + u * p.texcoords[i1][1] + v * p.texcoords[i2][1];
            }
            if (!found) continue;
            hit = true;
            // A layer without texels is never sampled: it counts as absent (white for
            // the colour map).
            std::array<float, 4> col{1, 1, 1, 1};
            if (usable(p.colour)) col = sample(p.colour, U * p.colour.scale[0], V * p.colour.scale[1]);
            float rgb[3] = {col[0] * p.tint.x, col[1] * p.tint.y, col[2] * p.tint.z};
            float a = col[3];
            if (p.detail && usable(*p.detail)) {
              const auto dl = sample(*p.detail, U * p.detail->scale[0], V * p.detail->scale[1]);
              for (int ch = 0; ch < 3; ++ch) rgb[ch] = std::min(2 * rgb[ch] * dl[ch], 1.0f);
            }
            if (p.alpha && usable(*p.alpha)) a *= sample(*p.alpha, U * p.alpha->scale[0], V * p.alpha->scale[1])[3];
            a = std::clamp(a, 0.0f, 1.0f);
            for (int ch = 0; ch < 3; ++ch)
              acc[ch] = p.additive ? std::min(acc[ch] + rgb[ch] * a, 1.0f) : acc[ch] + (rgb[ch] - acc[ch]) * a;
          }
          float* out = &faces[face][(r * size + c) * 3];
          // Not-a-number texture coordinates or tints from the map give black, never NaN.
          for (int ch = 0; ch < 3; ++ch) out[ch] = srgb_decode(acc[ch] >= 0 ? std::min(acc[ch], 1.0f) : 0.0f);
          hit_rows |= hit;
        }
      if (hit_rows) any.store(true, std::memory_order_relaxed);
    });
  });
  if (!any.load()) tesk::fail("the sky model covers no direction from the level's centre");
  return cubemap::Cube::from_faces(size, std::move(faces));
}

}  // namespace tesk_bake::halo2::sky
