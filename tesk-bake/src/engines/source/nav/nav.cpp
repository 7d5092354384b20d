/*
 * Steps through a navigation mesh held in memory and turns its named places into boxes on a
 * 64-unit grid. The first pass must get the width of every field right for the file's version,
 * because the next area is found only by stepping over the current one. Areas with a place keep
 * their bounds, and the cells they cover are counted against a cap. The second pass visits those
 * same cells one by one, with the same rounding, and merges them into rectangles, so the cap also
 * bounds its work.
 */
#include "engines/source/nav/nav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::source::nav {

namespace {

// The skip comes before the index because nothing here checks the bounds: skip has to refuse a
// short file first.
uint8_t read_u8(Reader& r) {
  const size_t at = r.pos;
  r.skip(1);
  return r.data[at];
}

uint16_t read_u16(Reader& r) {
  const size_t at = r.pos;
  r.skip(2);
  return uint16_t(r.data[at] | r.data[at + 1] << 8);
}

float read_f32(Reader& r) { return std::bit_cast<float>(r.u32()); }

// `count` runs of `each` bytes, skipped without overflowing the product.
void skip_runs(Reader& r, uint64_t count, uint64_t each) {
  // A wrapped product would turn a huge count into a short skip and leave the reader inside the
  // wrong field, so it saturates instead. The test for zero guards the division.
  const uint64_t n = each != 0 && count > UINT64_MAX / each ? UINT64_MAX : count * each;
  r.skip(n > SIZE_MAX ? SIZE_MAX : size_t(n));
}

// The grid cells an area covers on one axis: [lo, hi), at least one.
struct Span {
  int64_t lo, hi;
};
// From -10 to 130 gives [-1, 3), four cells. A flat extent on a grid line, 128 to 128, gives lo =
// hi = 2 and is widened to [2, 3), so no area vanishes.
Span cells_of(float mn, float mx) {
  const int64_t lo = tesk::text::saturate_i32(std::floor(double(mn) / 64.0));
  int64_t hi = tesk::text::saturate_i32(std::ceil(double(mx) / 64.0));
  if (hi <= lo) hi = lo + 1;
  return {lo, hi};
}

std::string corner_text(const Vec3& v) {
  return fmt::format("[{}, {}, {}]", tesk::text::f32_point(v[0]), tesk::text::f32_point(v[1]),
                     tesk::text::f32_point(v[2]));
}

}  // namespace

std::vector<Area> areas(std::span<const uint8_t> bytes, uint64_t cell_cap) {
  Reader r{bytes};
  if (r.u32() != 0xFEEDFACE) tesk::fail("not a nav file");
  const uint32_t version = r.u32();
  if (version < 5 || version > 16) tesk::fail("nav version {} is not one the bake reads", version);
  if (version >= 10) {
    const uint32_t sub = r.u32();
    if (version == 16 && sub != 1) tesk::fail("nav subversion {} keeps area data the bake does not read", sub);
  }
  r.skip(4);  // map size
  if (version >= 14) r.skip(1);
  const uint16_t place_count = read_u16(r);
  std::vector<std::string> places;
  // Each name takes at least its two length bytes, so the bytes left limit the reservation
  // whatever count the file claims.
  places.reserve(std::min<size_t>(place_count, (bytes.size() - r.pos) / 2));
  for (uint16_t i = 0; i < place_count; ++i) {
    const uint16_t n = read_u16(r);
    const size_t at = r.pos;
    r.skip(n);
    std::string_view name(reinterpret_cast<const char*>(bytes.data() + at), n);
    name = name.substr(0, name.find('\0'));
    places.push_back(tesk::text::lossy_utf8(name));
  }
  if (version >= 12) r.skip(1);
  const uint32_t area_count = r.u32();

  std::vector<Area> out;
  uint64_t cells = 0;
  for (uint32_t a = 0; a < area_count; ++a) {
    r.skip(4);  // id
    r.skip(version <= 8 ? 1 : version <= 12 ? 2 : 4);
    const Vec3 c1 = r.vec3();
    const Vec3 c2 = r.vec3();
    const float z3 = read_f32(r);
    const float z4 = read_f32(r);
    for (int d = 0; d < 4; ++d) skip_runs(r, r.u32(), 4);
    skip_runs(r, read_u8(r), 17);
    if (version <= 14) skip_runs(r, read_u8(r), 14);
    const uint32_t paths = r.u32();
    for (uint32_t p = 0; p < paths; ++p) {
      r.skip(10);
      skip_runs(r, read_u8(r), 5);
    }
    const uint16_t place = read_u16(r);
    if (version >= 7)
      for (int d = 0; d < 2; ++d) skip_runs(r, r.u32(), 4);
    if (version >= 8) r.skip(8);
    if (version >= 11) r.skip(16);
    if (version >= 16) {
      skip_runs(r, r.u32(), 5);
      r.skip(4);
      r.skip(1);
    }

    // Areas without a place are checked too. The limit keeps each axis within 15625 cells of the
    // origin, so the cell product below cannot overflow.
    for (float v : {c1[0], c1[1], c1[2], c2[0], c2[1], c2[2], z3, z4})
      if (!std::isfinite(v) || std::fabs(v) >= 1e6f)
        tesk::fail("an area with corners {} {} is not a nav area", corner_text(c1), corner_text(c2));
    // Places count from 1, and 0 means none: place 1 is places[0]. Leaving is fine here because
    // the whole record has been read.
    if (place == 0 || place > places.size()) continue;
    Area area;
    area.place = places[place - 1];
    area.mins = {std::min(c1[0], c2[0]), std::min(c1[1], c2[1]), std::min({c1[2], c2[2], z3, z4})};
    area.maxs = {std::max(c1[0], c2[0]), std::max(c1[1], c2[1]), std::max({c1[2], c2[2], z3, z4})};
    const Span x = cells_of(area.mins[0], area.maxs[0]);
    const Span y = cells_of(area.mins[1], area.maxs[1]);
    // Overlapping areas count their shared cells again, as the second pass will visit them again.
    cells += uint64_t(x.hi - x.lo) * uint64_t(y.hi - y.lo);
    if (cells > cell_cap) tesk::fail("the nav areas cover more than {} cells of 64 units", cell_cap);
    out.push_back(std::move(area));
  }
  return out;
}

std::vector<PlaceBox> place_boxes(const std::vector<Area>& areas) {
  // The keys and pointers refer into `areas`, which outlives them.
  std::map<std::string_view, std::vector<const Area*>> groups;
  for (const Area& a : areas) groups[a.place].push_back(&a);

  constexpr float BIG = std::numeric_limits<float>::max();
  struct Heights {
    // Inverted limits, so the first widen takes over the area's own heights.
    float lo = BIG, hi = -BIG;
    void widen(float l, float h) {
      lo = std::min(lo, l);
      hi = std::max(hi, h);
    }
  };
  struct Run {
    int64_t y, x0, x1;
    Heights z;
  };
  struct Rect {
    int64_t y0, y1, x0, x1;
    Heights z;
  };

  std::vector<PlaceBox> out;
  for (const auto& [name, members] : groups) {
    // The key order yields cells row by row with x ascending, which lets the run step compare with
    // the last run alone.
    std::map<std::pair<int64_t, int64_t>, Heights> cells;  // (y, x)
    for (const Area* a : members) {
      const Span xs = cells_of(a->mins[0], a->maxs[0]);
      const Span ys = cells_of(a->mins[1], a->maxs[1]);
      for (int64_t y = ys.lo; y < ys.hi; ++y)
        for (int64_t x = xs.lo; x < xs.hi; ++x) cells[{y, x}].widen(a->mins[2], a->maxs[2]);
    }
    std::vector<Run> runs;
    for (const auto& [key, z] : cells) {
      const auto [y, x] = key;
      if (!runs.empty() && runs.back().y == y && runs.back().x1 == x) {
        runs.back().x1 = x + 1;
        runs.back().z.widen(z.lo, z.hi);
      } else {
        runs.push_back({y, x, x + 1, z});
      }
    }
    std::vector<Rect> rects;
    for (const Run& run : runs) {
      // A run extends a rectangle that ends at its row and has exactly its columns. Rows 0 and 1
      // both spanning [2, 5) become one box, while [2, 6) in row 1 starts another.
      auto it = std::find_if(rects.begin(), rects.end(), [&](const Rect& q) {
        return q.y1 == run.y && q.x0 == run.x0 && q.x1 == run.x1;
      });
      if (it != rects.end()) {
        it->y1 = run.y + 1;
        it->z.widen(run.z.lo, run.z.hi);
      } else {
        rects.push_back({run.y, run.y + 1, run.x0, run.x1, run.z});
      }
    }
    for (const Rect& q : rects)
      out.push_back({std::string(name),
                     {float(q.x0 * 64), float(q.y0 * 64), q.z.lo},
                     {float(q.x1 * 64), float(q.y1 * 64), q.z.hi + 72.0f}});
  }
  return out;
}

}  // namespace tesk_bake::source::nav
