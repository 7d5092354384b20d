#include "viewport/markers/markers.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

#include "props/props.h"
#include "trace/convex.h"
#include "trace/world.h"
#include "viewport/colliders/colliders.h"

namespace tesk_app::view::markers {

namespace {

using tesk_render::overlay::LineVertex;
using tesk_render::overlay::P3;

P3 p3(Vec3 v) { return {v.x, v.y, v.z}; }

C4 with_alpha(C4 c, float a) { return {c[0], c[1], c[2], a}; }

void line(Overlay& o, bool through, Vec3 a, Vec3 b, C4 c) {
  auto& list = through ? o.lines_through : o.lines;
  list.push_back(LineVertex{p3(a), c});
  list.push_back(LineVertex{p3(b), c});
}

void box(Overlay& o, bool through, Vec3 lo, Vec3 hi, C4 c) { o.aabb(through, p3(lo), p3(hi), c); }

float dist(Vec3 a, Vec3 b) { return tesk::length(a - b); }

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; }

// Whether `w` occurs in `t`, by the plain scan: both are a few letters.
bool holds(std::string_view t, std::string_view w) {
  if (w.size() > t.size()) return false;
  for (size_t i = 0; i + w.size() <= t.size(); ++i) {
    size_t k = 0;
    while (k < w.size() && t[i + k] == w[k]) ++k;
    if (k == w.size()) return true;
  }
  return false;
}

// The square of `box_distance`, by its own sums (its root is `box_distance`).
inline float box_distance2(Vec3 eye, Vec3 lo, Vec3 hi) {
  const Vec3 n{std::clamp(eye.x, lo.x, std::max(lo.x, hi.x)), std::clamp(eye.y, lo.y, std::max(lo.y, hi.y)),
               std::clamp(eye.z, lo.z, std::max(lo.z, hi.z))};
  return tesk::dot(eye - n, eye - n);
}

// The least float whose rounded square root is at least `r`: the root never falls as its
// operand grows, so for a sum of squares s, `std::sqrt(s) < r` exactly when `s < below_root(r)`.
// The pass's distance limits test squares against these instead of taking a root a marker.
float below_root(float r) {
  float t = r * r;
  while (!(std::sqrt(t) >= r)) t = std::nextafter(t, INFINITY);
  while (std::sqrt(std::nextafter(t, 0.0f)) >= r) t = std::nextafter(t, 0.0f);
  return t;
}
const float BELOW_3000 = below_root(3000), BELOW_6000 = below_root(6000);

// The light's colour scaled so its largest channel is 1.
C4 light_colour(Vec3 c, float alpha) {
  const float m = std::max({c.x, c.y, c.z, 0.001f});
  return {c.x / m, c.y / m, c.z / m, alpha};
}

constexpr float RAD = 3.14159265358979f / 180.0f;

Vec3 yaw_tip(Vec3 from, float yaw_deg, float len) {
  const float y = yaw_deg * RAD;
  return {from.x - len * std::sin(y), from.y, from.z - len * std::cos(y)};
}

C4 severity_colour(tesk_diag::Severity s) {
  switch (s) {
    case tesk_diag::Severity::Error: return {1.0f, 0.25f, 0.25f, 1.0f};
    case tesk_diag::Severity::Warn: return {1.0f, 0.7f, 0.2f, 1.0f};
    default: return {0.5f, 0.8f, 1.0f, 0.9f};
  }
}

// The three strokes of the light-grid crosses of cells x0 .. x1 of one row, as
// `Overlay::cross` makes them (c - h, c + h with h zero but on the stroke's axis),
// made a few dozen cells at a time and appended with one copy each: growing the list
// first would fill it twice.
void cross_strokes(std::vector<LineVertex>& list, const data::Rgba* row, float ox, float cx, float py, float pz,
                   int64_t x0, int64_t x1) {
  constexpr float H = 3;
  constexpr int64_t CELLS = 48;
  LineVertex buf[CELLS * 6];
  for (int64_t from = x0; from < x1; from += CELLS) {
    const int64_t to = std::min(x1, from + CELLS);
    LineVertex* out = buf;
    for (int64_t x = from; x < to; ++x, out += 6) {
      const float c0 = ox + float(x) * cx;
      const C4 c = row[x];
      const float p[6][3] = {{c0 - H, py - 0.0f, pz - 0.0f}, {c0 + H, py + 0.0f, pz + 0.0f},
                             {c0 - 0.0f, py - H, pz - 0.0f}, {c0 + 0.0f, py + H, pz + 0.0f},
                             {c0 - 0.0f, py - 0.0f, pz - H}, {c0 + 0.0f, py + 0.0f, pz + H}};
      for (int k = 0; k < 6; ++k) {
        out[k].pos[0] = p[k][0];
        out[k].pos[1] = p[k][1];
        out[k].pos[2] = p[k][2];
        out[k].color[0] = c[0];
        out[k].color[1] = c[1];
        out[k].color[2] = c[2];
        out[k].color[3] = c[3];
      }
    }
    list.insert(list.end(), buf, out);
  }
}

// The largest float whose rounded square root is at most the light grid's reach, 1,200:
// the root is rounded and never falls as its operand grows, so for a sum of squares s,
// `std::sqrt(s) <= 1200` exactly when `s <= ROOT_WITHIN`.
const float ROOT_WITHIN = [] {
  float t = 1200.0f * 1200.0f;
  while (std::sqrt(std::nextafter(t, INFINITY)) <= 1200.0f) t = std::nextafter(t, INFINITY);
  while (!(std::sqrt(t) <= 1200.0f)) t = std::nextafter(t, 0.0f);
  return t;
}();

// `marks` are the grid's cross colours by cell when made for it (else empty): the
// cells of a row within reach are then one run, found from its ends, and their crosses
// are copied in without a test per cell. Given `kept` (the starts of `grid_crosses_of`
// for this grid) and `out`, each run goes to `out` as its range of the kept crosses
// instead, joined to the last range when it starts where that ended.
void light_grid(Overlay& o, const data::GridColours& g, const std::vector<data::Rgba>& marks, bool through, Vec3 eye,
                const GridCrosses* kept, GridRanges* out) {
  constexpr float R = 1200;
  const float cell[3] = {std::max(g.cell.x, 1.0f), std::max(g.cell.y, 1.0f), std::max(g.cell.z, 1.0f)};
  const float e[3] = {eye.x, eye.y, eye.z};
  const float org[3] = {g.origin.x, g.origin.y, g.origin.z};
  int64_t lo[3], hi[3];
  uint64_t total = 1;
  for (int a = 0; a < 3; ++a) {
    const double l = std::floor((double(e[a]) - R - org[a]) / cell[a]);
    const double h = std::ceil((double(e[a]) + R - org[a]) / cell[a]);
    // The upper end stays inside the grid: index `dims` would alias the next row.
    lo[a] = std::isnan(l) ? 0 : int64_t(std::clamp(l, 0.0, double(g.dims[size_t(a)])));
    hi[a] = std::isnan(h) ? 0 : int64_t(std::clamp(h, 0.0, double(g.dims[size_t(a)])));
    if (hi[a] <= lo[a]) return;
    total = total * uint64_t(hi[a] - lo[a]);
    if (total > GRID_WALK_CELLS) return;  // a hostile grid would freeze the frame
  }
  // Most candidate cells lie well inside or well outside the sphere: their squared
  // distance decides without a root, and a row keeps only the cells its chord can
  // reach. Within SLACK of R^2 the exact test decides, so the cells are those of
  // `dist(p, eye) <= R` over the whole box, in the same order.
  constexpr float R2 = R * R, SLACK = 64;
  // The chord bounds need cell positions good to well under a cell: near the origin.
  constexpr double NEAR = 1 << 22;
  const bool chords = std::fabs(double(org[0])) + double(hi[0]) * cell[0] < NEAR && std::fabs(double(e[0])) < NEAR;
  auto cell_at = [&](int64_t x, int64_t y, int64_t z, Vec3 p) {
    const uint64_t i = uint64_t(x) + uint64_t(g.dims[0]) * (uint64_t(y) + uint64_t(g.dims[1]) * uint64_t(z));
    const data::Rgb8 c = i < g.colours.size() ? g.colours[i] : g.at(i);
    const data::Rgba m = data::grid_mark(c);
    if (m[3] == 0) return;
    o.cross(through, p3(p), m, 3);
  };
  const bool marked = g.cells > 0 && marks.size() == g.cells;
  if (!marked || !kept || kept->starts.size() != g.cells + 1) out = nullptr;
  auto& list = through ? o.lines_through : o.lines;
  // A run as its range of the kept crosses, joined to the last when it starts where that
  // ended; written in place, at most one a row.
  const uint32_t* starts = out ? kept->starts.data() : nullptr;
  tesk_render::overlay::Range *w = nullptr, *w0 = nullptr;
  if (out) {
    out->ranges.resize(size_t(hi[1] - lo[1]) * size_t(hi[2] - lo[2]));
    w = w0 = out->ranges.data();
  }
  auto emit = [&](int64_t y, int64_t z, int64_t a, int64_t b) {
    const uint64_t first = uint64_t(g.dims[0]) * (uint64_t(y) + uint64_t(g.dims[1]) * uint64_t(z));
    const uint32_t from = starts[first + uint64_t(a)], to = starts[first + uint64_t(b)];
    if (to <= from) return;
    if (w != w0 && w[-1].second == from)
      w[-1].second = to;
    else
      *w++ = {from, to};
  };
  const double eo = double(e[0]) - double(org[0]), inv = 1.0 / double(cell[0]);
  const __m128 lane_org = _mm_set1_ps(org[0]), lane_cell = _mm_set1_ps(cell[0]), lane_eye = _mm_set1_ps(eye.x);
  const __m128 lane_inside = _mm_set1_ps(R2 - SLACK), lane_outside = _mm_set1_ps(R2 + SLACK);
  // One row by the chord's guess, else by the walk.
  auto row = [&](int64_t y, int64_t z) {
    const float py = org[1] + float(y) * cell[1], pz = org[2] + float(z) * cell[2];
    const float dy = py - eye.y, dz = pz - eye.z;
    const float yz = dy * dy + dz * dz;
    int64_t x0 = lo[0], x1 = hi[0];
    if (yz > R2 + SLACK) return;  // the row's nearest point is already too far
    auto within = [&](int64_t x) {
      const Vec3 p{org[0] + float(x) * cell[0], py, pz};
      const float dx = p.x - eye.x;
      const float d2 = dx * dx + yz;
      return !(d2 > R2 + SLACK) && (d2 < R2 - SLACK || dist(p, eye) <= R);
    };
    if (out && chords && std::isfinite(yz)) {
      // The run's ends guessed from the sphere's own chord, each kept when the cells on
      // both sides of it agree (the cells within reach are one run); else the walk
      // below finds them.
      const double h = std::sqrt(std::max(double(R2) - double(yz), 0.0));
      const double fs = (eo - h) * inv, fe = (eo + h) * inv;
      const double l = double(lo[0]), u = double(hi[0]);
      const int64_t a = !(fs > l) ? lo[0] : fs >= u ? hi[0] : int64_t(fs) + (double(int64_t(fs)) < fs);
      const int64_t b = !(fe >= l) ? lo[0] : fe >= u ? hi[0] : int64_t(fe) + 1;
      if (a < b) {
        // Cells a - 1, a, b - 1 and b in four lanes by `within`'s own sums (the cell
        // numbers fit 32 bits near the origin); a lane whose squared distance lies
        // within SLACK of R^2 leaves the cells to `within` itself.
        const __m128i xs = _mm_setr_epi32(int32_t(a - 1), int32_t(a), int32_t(b - 1), int32_t(b));
        const __m128 dx = _mm_sub_ps(_mm_add_ps(lane_org, _mm_mul_ps(_mm_cvtepi32_ps(xs), lane_cell)), lane_eye);
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_set1_ps(yz));
        const int in = _mm_movemask_ps(_mm_cmplt_ps(d2, lane_inside)), far = _mm_movemask_ps(_mm_cmpgt_ps(d2, lane_outside));
        const bool ends = (in | far) == 15 ? (in & 6) == 6 && (a == lo[0] || !(in & 1)) && (b == hi[0] || !(in & 8))
                                           : within(a) && within(b - 1) && (a == lo[0] || !within(a - 1)) &&
                                                 (b == hi[0] || !within(b));
        if (ends) {
          emit(y, z, a, b);
          return;
        }
      }
    }
    if (chords && std::isfinite(yz)) {
      // The chord, widened by a cell each way against rounding in the cell positions.
      const double half = std::sqrt(std::max(double(R2) + SLACK - double(yz), 0.0)) + 1;
      const double a = std::floor((double(e[0]) - half - org[0]) / cell[0]) - 1;
      const double b = std::ceil((double(e[0]) + half - org[0]) / cell[0]) + 2;
      if (!std::isnan(a) && !std::isnan(b)) {
        x0 = std::max(x0, int64_t(std::clamp(a, double(lo[0]), double(hi[0]))));
        x1 = std::min(x1, int64_t(std::clamp(b, double(lo[0]), double(hi[0]))));
      }
    }
    if (!marked) {
      for (int64_t x = x0; x < x1; ++x)
        if (within(x)) cell_at(x, y, z, {org[0] + float(x) * cell[0], py, pz});
      return;
    }
    // The distance to the eye falls and then rises along the row (the cell positions
    // only grow with x), so the cells within reach are one run between the first and
    // the last.
    int64_t a = x0, b = x1;
    while (a < b && !within(a)) ++a;
    while (b > a && !within(b - 1)) --b;
    if (out) {
      emit(y, z, a, b);
      return;
    }
    const data::Rgba* row = marks.data() + uint64_t(g.dims[0]) * (uint64_t(y) + uint64_t(g.dims[1]) * uint64_t(z));
    for (int64_t x = a; x < b;) {
      if (row[x][3] == 0) {  // black: no cross
        ++x;
        continue;
      }
      int64_t e = x + 1;
      while (e < b && row[e][3] != 0) ++e;
      cross_strokes(list, row, org[0], cell[0], py, pz, x, e);
      x = e;
    }
  };
  // Four rows at once: each one's guessed ends checked in lanes as `row` checks them, the
  // rows whose guesses fail left to `row`. The cell numbers fit 32 bits and float
  // positions near the origin (`chords`).
  const __m128 lane_eo = _mm_set1_ps(float(eo)), lane_inv = _mm_set1_ps(float(inv));
  const __m128 lane_l = _mm_set1_ps(float(lo[0])), lane_u = _mm_set1_ps(float(hi[0]));
  const __m128i lane_lo = _mm_set1_epi32(int32_t(lo[0])), lane_hi = _mm_set1_epi32(int32_t(hi[0]));
  const __m128i one = _mm_set1_epi32(1);
  const __m128 lane_all = _mm_castsi128_ps(_mm_set1_epi32(-1));
  const __m128 lane_org_y = _mm_set1_ps(org[1]), lane_cell_y = _mm_set1_ps(cell[1]), lane_eye_y = _mm_set1_ps(eye.y);
  // Rows y .. y + 3 of a plane whose squared distance across is `zz`, the first of them
  // starting at cell `row0`: the cell numbers of their ends into `as` and `bs` (kept
  // crosses are made for at most GRID_MARK_CELLS cells), and which rows they hold for.
  const int32_t d0 = int32_t(g.dims[0]);
  const __m128i lane_rows = _mm_setr_epi32(0, d0, 2 * d0, 3 * d0);
  const __m128 lane_root = _mm_set1_ps(ROOT_WITHIN);
  auto four = [&](int64_t y, __m128 zz, int32_t row0, int32_t* as, int32_t* bs) {
    const __m128i ys = _mm_add_epi32(_mm_set1_epi32(int32_t(y)), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 dy = _mm_sub_ps(_mm_add_ps(lane_org_y, _mm_mul_ps(_mm_cvtepi32_ps(ys), lane_cell_y)), lane_eye_y);
    const __m128 yy = _mm_mul_ps(dy, dy), yz = _mm_add_ps(yy, zz);
    // `within` of cell x in each row, its own sums in its own order, the root's test as
    // the squared distance's against ROOT_WITHIN.
    auto within4 = [&](__m128i x) {
      const __m128 dx = _mm_sub_ps(_mm_add_ps(lane_org, _mm_mul_ps(_mm_cvtepi32_ps(x), lane_cell)), lane_eye);
      const __m128 xx = _mm_mul_ps(dx, dx), d2 = _mm_add_ps(xx, yz);
      const __m128 exact = _mm_cmple_ps(_mm_add_ps(_mm_add_ps(xx, yy), zz), lane_root);
      return _mm_and_ps(_mm_cmpngt_ps(d2, lane_outside), _mm_or_ps(_mm_cmplt_ps(d2, lane_inside), exact));
    };
    const __m128 h = _mm_sqrt_ps(_mm_max_ps(_mm_sub_ps(_mm_set1_ps(R2), yz), _mm_setzero_ps()));
    // max and min take the bound for a NaN.
    const __m128 fs = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(lane_eo, h), lane_inv), lane_l), lane_u);
    const __m128 fe = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_add_ps(lane_eo, h), lane_inv), lane_l), lane_u);
    __m128i a = _mm_cvttps_epi32(fs);
    a = _mm_sub_epi32(a, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(a), fs)));  // up to the ceiling
    __m128i b = _mm_add_epi32(_mm_cvttps_epi32(fe), one);
    const __m128i past = _mm_cmpgt_epi32(b, lane_hi);
    b = _mm_or_si128(_mm_andnot_si128(past, b), _mm_and_si128(past, lane_hi));
    const __m128 before = within4(_mm_sub_epi32(a, one)), after = within4(b);
    __m128 ok = _mm_and_ps(within4(a), within4(_mm_sub_epi32(b, one)));
    ok = _mm_and_ps(ok, _mm_andnot_ps(_mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, lane_lo)), before), lane_all));
    ok = _mm_and_ps(ok, _mm_andnot_ps(_mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b, lane_hi)), after), lane_all));
    ok = _mm_and_ps(ok, _mm_castsi128_ps(_mm_cmplt_epi32(a, b)));
    const __m128i rows = _mm_add_epi32(_mm_set1_epi32(row0), lane_rows);
    _mm_store_si128(reinterpret_cast<__m128i*>(as), _mm_add_epi32(rows, a));
    _mm_store_si128(reinterpret_cast<__m128i*>(bs), _mm_add_epi32(rows, b));
    // Bits 0-3 the rows that hold, 4-7 those already too far across (as `row` finds).
    return uint64_t(_mm_movemask_ps(ok)) | uint64_t(_mm_movemask_ps(_mm_cmpgt_ps(yz, lane_outside))) << 4;
  };
  const bool lanes = out && chords && hi[1] < INT32_MAX;
  for (int64_t z = lo[2]; z < hi[2]; ++z) {
    int64_t y = lo[1];
    // A plane's rows in chunks: first every row's ends in lanes, without a branch, then
    // the ranges in order.
    constexpr int64_t CHUNK = 64;
    const float dz = org[2] + float(z) * cell[2] - eye.z;
    const __m128 zz = _mm_set1_ps(dz * dz);
    while (lanes && y + 4 <= hi[1]) {
      alignas(16) int32_t as[CHUNK], bs[CHUNK];
      const int64_t n = std::min(CHUNK, (hi[1] - y) / 4 * 4);
      uint64_t held = 0, far = 0;
      const int64_t row0 = int64_t(d0) * (y + int64_t(g.dims[1]) * z);
      for (int64_t k = 0; k < n; k += 4) {
        const uint64_t m = four(y + k, zz, int32_t(row0 + k * d0), as + k, bs + k);
        held |= (m & 15) << k;
        far |= (m >> 4) << k;
      }
      // `emit` by hand, the write pointer in a register.
      tesk_render::overlay::Range* at = w;
      for (int64_t k = 0; k < n; ++k) {
        if (held >> k & 1) {
          const uint32_t from = starts[as[k]], to = starts[bs[k]];
          if (to <= from) continue;
          if (at != w0 && at[-1].second == from)
            at[-1].second = to;
          else
            *at++ = {from, to};
        } else if (!(far >> k & 1)) {
          w = at;
          row(y + k, z);
          at = w;
        }
      }
      w = at;
      y += n;
    }
    for (; y < hi[1]; ++y) row(y, z);
  }
  if (out) out->ranges.resize(size_t(w - w0));
}

// A collider's outline: edges see-through, faces filled and depth-tested.
void collider_outline(Overlay& o, const DebugData& d, uint32_t i, C4 c) {
  const auto& world = d.index.world;
  if (i >= world.collider_count()) return;
  const C4 face = with_alpha(c, c[3] * 0.18f);
  const auto& col = world.collider(i);
  auto mesh = [&](const tesk_trace::MeshShape* m, const colliders::Placement& place) {
    if (!m) return;
    const auto lines = colliders::shape_of(*m, place);
    for (size_t k = 0; k + 1 < lines.edges.size(); k += 2) line(o, true, lines.edges[k], lines.edges[k + 1], c);
    for (size_t k = 0; k + 2 < lines.triangles.size(); k += 3)
      o.tri(false, p3(lines.triangles[k]), p3(lines.triangles[k + 1]), p3(lines.triangles[k + 2]), face);
  };
  if (const auto* m = std::get_if<tesk_trace::Mesh>(&col.shape)) {
    mesh(m->shape.get(), {});
  } else if (const auto* in = std::get_if<tesk_trace::Instance>(&col.shape)) {
    mesh(in->model.get(), {in->position, in->scale, in->rotation});
  } else if (const auto* pl = std::get_if<tesk_trace::Planes>(&col.shape)) {
    const auto faces = tesk_trace::polytope_faces(pl->planes);
    for (const auto& f : faces)
      for (size_t k = 1; k + 1 < f.corners.size(); ++k) o.tri(false, p3(f.corners[0]), p3(f.corners[k]), p3(f.corners[k + 1]), face);
    for (const auto& [a, b] : tesk_trace::polytope_edges(faces)) line(o, true, a, b, c);
  }
}

}  // namespace

float box_distance(Vec3 eye, Vec3 lo, Vec3 hi) { return std::sqrt(box_distance2(eye, lo, hi)); }

C4 team_color(const std::optional<std::string>& team, C4 fallback) {
  if (!team) return fallback;
  // Lowered on the stack when short (a team name is), and searched without library calls:
  // the pass asks once a spawn every frame.
  char buf[32];
  std::string longer;
  std::string_view t;
  if (team->size() <= sizeof buf) {
    for (size_t i = 0; i < team->size(); ++i) buf[i] = lower((*team)[i]);
    t = {buf, team->size()};
  } else {
    longer = *team;
    for (char& ch : longer) ch = lower(ch);
    t = longer;
  }
  if (holds(t, "red") || t == "1" || holds(t, "terror") || t == "t") return TEAM_RED;
  if (holds(t, "blue") || t == "2" || holds(t, "counter") || t == "ct") return TEAM_BLUE;
  return fallback;
}

void oriented_box(Overlay& o, bool through, const std::array<Vec3, 8>& k, C4 c) {
  static constexpr int EDGES[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                       {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : EDGES) line(o, through, k[size_t(e[0])], k[size_t(e[1])], c);
}

void frustum(Overlay& o, Vec3 p, C4 c, float yaw, float pitch, float fov_x) {
  const float y = yaw * RAD, pt = pitch * RAD;
  const Vec3 f{-std::cos(pt) * std::sin(y), std::sin(pt), -std::cos(pt) * std::cos(y)};
  const Vec3 r = tesk::normalized(tesk::cross(f, Vec3{0, 1, 0})).value_or(Vec3{1, 0, 0});
  const Vec3 u = tesk::cross(r, f);
  const Vec3 centre = p + f * 64.0f;
  const float w = 64.0f * std::tan(fov_x * RAD / 2);
  const float h = 0.5625f * w;
  const Vec3 k[4] = {centre + r * w + u * h, centre - r * w + u * h, centre - r * w - u * h, centre + r * w - u * h};
  for (const Vec3& q : k) line(o, true, p, q, c);
  for (int i = 0; i < 4; ++i) line(o, true, k[i], k[(i + 1) % 4], c);
}

void surface(Overlay& o, const DebugData& d, std::span<const uint32_t> batches, C4 c) {
  const auto& idx = d.retained.indices;
  const auto& pos = d.retained.positions;
  uint32_t left = SURFACE_TRIANGLES;
  for (const uint32_t b : batches) {
    if (left == 0) return;
    if (b >= d.retained.batches.size()) continue;
    const auto& batch = d.retained.batches[b];
    const uint64_t first = batch.first_index;
    const uint64_t tris = batch.index_count / 3;
    for (uint64_t t = 0; t < tris && left > 0; ++t) {
      const uint64_t at = first + 3 * t;
      if (at + 3 > idx.size()) break;
      --left;
      const uint32_t a = idx[at], bb = idx[at + 1], cc = idx[at + 2];
      if (a >= pos.size() || bb >= pos.size() || cc >= pos.size()) continue;
      line(o, true, pos[a], pos[bb], c);
      line(o, true, pos[bb], pos[cc], c);
      line(o, true, pos[cc], pos[a], c);
    }
  }
}

void outline(Overlay& o, const DebugData& d, const tesk_diag::Findings* findings, const Item& item,
             std::optional<uint32_t> triangle, C4 c) {
  using data::ItemKind;
  const uint32_t n = item.number();
  switch (item.kind()) {
    case ItemKind::Collider: collider_outline(o, d, n, c); return;
    case ItemKind::Surface: {
      if (n >= d.retained.batches.size()) return;
      const uint32_t one[1] = {n};
      surface(o, d, one, c);
      const auto& idx = d.retained.indices;
      const auto& pos = d.retained.positions;
      if (triangle && uint64_t(*triangle) * 3 + 3 <= idx.size()) {
        const uint64_t at = uint64_t(*triangle) * 3;
        const uint32_t a = idx[at], b = idx[at + 1], cc = idx[at + 2];
        if (a < pos.size() && b < pos.size() && cc < pos.size())
          o.tri(true, p3(pos[a]), p3(pos[b]), p3(pos[cc]), with_alpha(c, 0.45f));
      }
      return;
    }
    case ItemKind::Material: {
      std::vector<uint32_t> list;
      for (uint32_t b = 0; b < d.retained.batches.size(); ++b)
        if (d.retained.batches[b].material == n) list.push_back(b);
      surface(o, d, list, c);
      return;
    }
    case ItemKind::Prop:
      if (const auto k = tesk_diag::props::corners(d.retained.props, n)) oriented_box(o, true, *k, c);
      return;
    case ItemKind::Camera:
      if (n < d.cameras.size()) {
        const auto& cam = d.cameras[n];
        frustum(o, cam.pos, c, cam.yaw, cam.pitch, cam.fov_x);
      }
      return;
    case ItemKind::Problem: {
      if (!findings || n >= findings->findings.size()) return;
      const auto& f = findings->findings[n];
      o.cross(true, p3(f.at), c, 24);
      if (f.extent) box(o, true, f.extent->lo, f.extent->hi, c);
      for (const auto& r : f.items)
        if (const auto b = d.bounds(Item::of(r), nullptr)) box(o, true, b->lo, b->hi, with_alpha(c, 0.5f));
      return;
    }
    default:
      if (const auto b = d.bounds(item, findings)) box(o, true, b->lo, b->hi, c);
      return;
  }
}

void outlines(Overlay& o, const DebugData& d, const tesk_diag::Findings* findings, std::span<const Item> selection,
              const std::optional<pick::Hit>& last_click, const std::optional<pick::Hit>& hover) {
  for (const Item& it : selection) {
    const auto tri = last_click && last_click->item == it ? last_click->triangle : std::nullopt;
    outline(o, d, findings, it, tri, SELECTION);
  }
  if (hover && std::find(selection.begin(), selection.end(), hover->item) == selection.end())
    outline(o, d, findings, hover->item, hover->triangle, HOVER);
}

void grid_crosses(Overlay& o, const DebugData& d, bool through, Vec3 eye) {
  if (d.grid) light_grid(o, *d.grid, d.grid_marks, through, eye, nullptr, nullptr);
}

std::optional<GridCrosses> grid_crosses_of(const DebugData& d, uint64_t most) {
  if (!d.grid) return std::nullopt;
  const data::GridColours& g = *d.grid;
  const auto& marks = d.grid_marks;
  if (g.cells == 0 || marks.size() != g.cells) return std::nullopt;
  // The pass finds a cell by its place in the dims: they must hold exactly the cells.
  const uint64_t plane = uint64_t(g.dims[0]) * g.dims[1];
  if (plane == 0 || g.cells % plane != 0 || g.cells / plane != g.dims[2]) return std::nullopt;
  // The pass's cell positions, by the same sums.
  const float cell[3] = {std::max(g.cell.x, 1.0f), std::max(g.cell.y, 1.0f), std::max(g.cell.z, 1.0f)};
  const float org[3] = {g.origin.x, g.origin.y, g.origin.z};
  GridCrosses out;
  out.starts.resize(g.cells + 1);
  uint64_t lit = 0;
  for (uint64_t i = 0; i < g.cells; ++i) {
    out.starts[i] = uint32_t(6 * lit);  // at most 6 * GRID_MARK_CELLS
    lit += marks[i][3] != 0;
  }
  out.starts[g.cells] = uint32_t(6 * lit);
  // A level lit in every cell of a large grid would keep hundreds of MB here and on the
  // device for crosses of which a frame draws a few thousand: it writes them instead.
  if (6 * lit > most) return std::nullopt;
  out.vertices.reserve(6 * lit);
  const uint64_t nx = g.dims[0], rows = g.cells / std::max<uint64_t>(nx, 1);
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t y = r % g.dims[1], z = r / g.dims[1];
    const float py = org[1] + float(int64_t(y)) * cell[1], pz = org[2] + float(int64_t(z)) * cell[2];
    const data::Rgba* row = marks.data() + r * nx;
    for (int64_t x = 0; x < int64_t(nx);) {
      if (row[x][3] == 0) {
        ++x;
        continue;
      }
      int64_t e = x + 1;
      while (e < int64_t(nx) && row[e][3] != 0) ++e;
      cross_strokes(out.vertices, row, org[0], cell[0], py, pz, x, e);
      x = e;
    }
  }
  return out;
}

void marker_pass(Overlay& o, const DebugData& d, const tesk_diag::Findings* findings, const DebugView& view, Vec3 eye,
                 const GridCrosses* kept, GridRanges* grid) {
  const auto& r = d.retained;
  const bool x = view.xray;
  const uint32_t show = view.show;
  auto on = [&](uint32_t bit) { return (show & bit) != 0; };
  auto near_box = [&](Vec3 lo, Vec3 hi) { return box_distance2(eye, lo, hi) < BELOW_6000; };

  if (on(0x1))
    for (const auto& s : r.spawns) {
      const Vec3 lo{s.pos.x - 16, s.pos.y, s.pos.z - 16}, hi{s.pos.x + 16, s.pos.y + 72, s.pos.z + 16};
      if (!near_box(lo, hi)) continue;
      const C4 base = s.kind == tesk::SpawnKind::Start ? C4{1.0f, 0.9f, 0.3f, 0.9f} : C4{0.4f, 1.0f, 0.5f, 0.9f};
      const C4 c = team_color(s.team, base);
      box(o, x, lo, hi, c);
      const Vec3 from{s.pos.x, s.pos.y + 56, s.pos.z};
      o.arrow(x, p3(from), p3(yaw_tip(from, s.yaw, 40)), c);
    }
  if (on(0x2))
    for (const auto& t : r.triggers) {
      if (!near_box(t.lo, t.hi)) continue;
      const Vec3 centre = (t.lo + t.hi) * 0.5f;
      if (const auto* tp = std::get_if<tesk::TriggerTeleport>(&t.kind)) {
        box(o, x, t.lo, t.hi, {1.0f, 0.35f, 1.0f, 0.9f});
        if (tp->dest < r.teleport_dests.size()) {
          const Vec3 to = r.teleport_dests[tp->dest].pos + Vec3{0, 16, 0};
          line(o, true, centre, to, {1.0f, 0.35f, 1.0f, 0.35f});
        }
      } else if (const auto* push = std::get_if<tesk::TriggerPush>(&t.kind)) {
        const C4 c{1.0f, 0.6f, 0.2f, 0.9f};
        box(o, x, t.lo, t.hi, c);
        const float len = tesk::length(push->velocity);
        // A zero push vector gives a zero-length arrow.
        const Vec3 dir = len > 0 && std::isfinite(len) ? push->velocity / len : Vec3{0, 0, 0};
        const float l = std::clamp(std::isnan(len) ? 1.0f : len, 1.0f, 400.0f) * 0.25f;
        o.arrow(x, p3(centre), p3(centre + dir * l), c);
      }
    }
  if (on(0x4))
    for (const auto& t : r.teleport_dests) {
      const C4 c{1.0f, 0.35f, 1.0f, 0.9f};
      box(o, x, {t.pos.x - 16, t.pos.y, t.pos.z - 16}, {t.pos.x + 16, t.pos.y + 32, t.pos.z + 16}, c);
      const Vec3 from{t.pos.x, t.pos.y + 16, t.pos.z};
      o.arrow(x, p3(from), p3(yaw_tip(from, t.yaw, 40)), c);
    }
  if (on(0x8))
    for (const auto& door : r.doors) {
      if (!near_box(door.lo, door.hi)) continue;
      box(o, x, door.lo, door.hi, {0.3f, 1.0f, 0.45f, 0.9f});
      if (door.trigger_box) box(o, x, door.trigger_box->lo, door.trigger_box->hi, {0.3f, 1.0f, 0.45f, 0.35f});
      const tesk::Mat4 m = door.transform(1, false);
      const auto edges = tesk_render::overlay::box_edges(p3(door.lo), p3(door.hi));
      for (size_t k = 0; k + 1 < edges.size(); k += 2)
        line(o, x, tesk::transform_point(m, tesk::to_vec(edges[k])), tesk::transform_point(m, tesk::to_vec(edges[k + 1])),
             {0.3f, 1.0f, 0.45f, 0.3f});
    }
  if (on(0x10))
    for (const auto& b : r.breakables)
      if (near_box(b.lo, b.hi)) box(o, x, b.lo, b.hi, {0.3f, 0.95f, 1.0f, 0.9f});
  if (on(0x20))
    for (const auto& h : r.hurt_volumes)
      if (near_box(h.lo, h.hi))
        box(o, x, h.lo, h.hi, h.kind.index() == 0 ? C4{1.0f, 0.2f, 0.2f, 0.9f} : C4{1.0f, 0.55f, 0.2f, 0.9f});
  if (on(0x40))
    for (const auto& c : d.climbs) {
      if (!near_box(c.lo, c.hi)) continue;
      const C4 col{1.0f, 0.9f, 0.2f, 0.9f};
      box(o, x, c.lo, c.hi, col);
      o.arrow(x, p3(c.bottom), p3(c.top), col);
    }
  if (on(0x80))
    for (const auto& u : d.uses)
      if (near_box(u.lo, u.hi)) box(o, x, u.lo, u.hi, {0.75f, 0.6f, 1.0f, 0.9f});
  if (on(0x100)) {
    // Rides as lines at alpha 0.9, movers as arrows at 0.6 (the marker table's form).
    for (const auto& ride : d.rides)
      for (size_t k = 1; k < ride.path.size(); ++k) line(o, x, ride.path[k - 1], ride.path[k], {0.3f, 0.9f, 1.0f, 0.9f});
    for (const auto& mv : d.movers) {
      // Stage points are offsets from the mover as placed: its box centre.
      const Vec3 base = (mv.lo + mv.hi) * 0.5f;
      for (size_t k = 1; k < mv.path.size(); ++k)
        o.arrow(x, p3(base + mv.path[k - 1].offset), p3(base + mv.path[k].offset), {0.3f, 0.9f, 1.0f, 0.6f});
    }
  }
  if (on(0x200))
    for (const auto& s : r.sites) box(o, true, s.lo, s.hi, team_color(s.team, {1.0f, 0.5f, 0.2f, 0.9f}));
  if (on(0x400))
    for (const auto& org : d.origins)
      if (org && tesk::dot(*org - eye, *org - eye) < BELOW_3000) o.cross(x, p3(*org), {0.9f, 0.9f, 0.9f, 0.8f}, 8);
  if (on(0x800))
    for (const auto& l : r.lights) {
      const float dl = dist(l.pos, eye);
      if (!(dl <= 6000)) continue;
      o.cross(x, p3(l.pos), light_colour(l.color, 0.9f), 10);
      if (dl < 2048 && l.radius > 0) o.circle(x, p3(l.pos), {0, 1, 0}, light_colour(l.color, 0.3f), std::min(l.radius, 4096.0f));
      if (const auto* spot = std::get_if<tesk::LightShape::Spot>(&l.shape.value)) {
        const float L = l.radius > 0 ? std::min(l.radius, 256.0f) : 128.0f;
        // A zero direction gives a zero-length arrow.
        const Vec3 dir = tesk::normalized(spot->dir).value_or(Vec3{0, 0, 0});
        const Vec3 tip = l.pos + dir * L;
        o.arrow(x, p3(l.pos), p3(tip), light_colour(l.color, 0.9f));
        const float c = spot->outer_cos;
        const float ring = std::sqrt(std::max(1 - c * c, 0.0f)) * L / std::max(c, 0.05f);
        o.circle(x, p3(tip), p3(dir), light_colour(l.color, 0.4f), ring);
      }
    }
  if (on(0x1000))
    for (const auto& p : d.probes) {
      if (!(dist(p.pos, eye) <= 6000)) continue;
      o.cross(x, p3(p.pos), {0.6f, 1.0f, 1.0f, 0.9f}, 12);
      box(o, x, p.influence.lo, p.influence.hi, {0.6f, 1.0f, 1.0f, 0.25f});
    }
  if (grid) {
    grid->ranges.clear();
    grid->through = x;
  }
  if (on(0x2000) && d.grid) light_grid(o, *d.grid, d.grid_marks, x, eye, kept, grid);
  if (on(0x4000)) {
    const auto& ac = d.acoustics;
    // Edge ranges are walked in order and never twice: first edges that run backwards
    // (a hostile file) would otherwise walk the edge list once per probe.
    uint64_t walked = 0;
    for (size_t i = 0; i < ac.probes.size(); ++i) {
      const auto& p = ac.probes[i];
      if (!(dist(p.pos, eye) <= 3000)) continue;
      o.cross(x, p3(p.pos), {0.8f, 0.8f, 1.0f, 0.8f}, 6);
      const uint64_t from = p.first_edge;
      const uint64_t to = i + 1 < ac.probes.size() ? ac.probes[i + 1].first_edge : ac.edges.size();
      if (from > to || to > ac.edges.size() || from < walked) continue;  // a range outside the list
      walked = to;
      for (uint64_t e = from; e < to; ++e) {
        const auto& edge = ac.edges[e];
        if (edge.to <= i || edge.to >= ac.probes.size()) continue;
        const C4 c = edge.door ? C4{0.3f, 1.0f, 0.45f, 0.7f}
                     : edge.blocked ? C4{1.0f, 0.6f, 0.2f, 0.7f}
                                    : C4{0.6f, 0.6f, 0.7f, 0.45f};
        line(o, x, p.pos, ac.probes[edge.to].pos, c);
      }
    }
  }
  if (on(0x8000))
    for (uint32_t i = 0; i < r.props.props.size(); ++i)
      if (const auto k = tesk_diag::props::corners(r.props, i))
        if (dist((*k)[0], eye) <= 3000) oriented_box(o, x, *k, {0.6f, 1.0f, 0.5f, 0.6f});
  if (on(0x10000))
    for (const auto& cam : d.cameras) frustum(o, cam.pos, {1.0f, 1.0f, 1.0f, 0.8f}, cam.yaw, cam.pitch, cam.fov_x);
  if (on(0x40000)) {
    const auto& b = r.bounds;
    box(o, true, b.lo, b.hi, {0.6f, 0.6f, 0.6f, 0.5f});
    const float k = r.kill_y;
    if (std::isfinite(k) && k > b.lo.y - 100000) {
      const C4 c{1.0f, 0.25f, 0.25f, 0.35f};
      for (int i = 0; i <= 16; ++i) {
        const float fx = b.lo.x + float(i) / 16 * (b.hi.x - b.lo.x);
        line(o, x, {fx, k, b.lo.z}, {fx, k, b.hi.z}, c);
      }
      for (int i = 0; i <= 16; ++i) {
        const float fz = b.lo.z + float(i) / 16 * (b.hi.z - b.lo.z);
        line(o, x, {b.lo.x, k, fz}, {b.hi.x, k, fz}, c);
      }
    }
  }
  if (on(0x20000) && findings)
    for (const auto& f : findings->findings) {
      if (!(dist(f.at, eye) <= 6000)) continue;
      const C4 c = severity_colour(f.severity);
      if (f.extent)
        box(o, x, f.extent->lo, f.extent->hi, with_alpha(c, 0.7f));
      else
        o.cross(x, p3(f.at), c, 12);
    }
}

}  // namespace tesk_app::view::markers
