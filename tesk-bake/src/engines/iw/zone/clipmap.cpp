// Collision brushes (IW3, T5): a brush's sides inline, as a run of the clip map's side
// array, or read straight from the zone; and the brushes of a submodel through the
// leaf-brush tree.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engines/iw/zone/reader_support.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone {

using namespace detail;

namespace {

template <typename Game>
Side side_of(View side, const Plane& plane) {
  const layout::Record& r = record<Game>("BrushSide");
  Side out;
  for (size_t k = 0; k < 3; ++k) out.normal[k] = plane.normal(k);
  out.dist = plane.dist();
  if constexpr (Game::IS_T5) {
    const size_t at = field(r, "sideFlags").offset;
    out.flags = {le<uint32_t>(side.data() + at), le<uint32_t>(side.data() + at + 4)};
  } else {
    out.material = le<uint32_t>(side.data() + field(r, "material").offset);
  }
  return out;
}

}  // namespace

template <typename Game>
uint64_t load_brush(Zone<Game>& z, View bytes, std::optional<uint64_t> side_base, std::vector<Side>& sides,
                    uint64_t& direct) {
  stream::Stream& s = z.stream;
  Rec<Game> b{record<Game>("CBrush"), bytes};
  const uint64_t n = b.u32("sideCount");
  const uint64_t p = b.ptr("sides", s);
  constexpr size_t SIDE = 12;
  uint64_t first = 0;
  if (s.inline_ptr(p)) {
    first = sides.size();
    if (auto got = load_brush_sides(z, p, n))
      for (size_t k = 0; k < got->planes.size(); ++k)
        sides.push_back(side_of<Game>(got->sides.bytes.subspan(k * SIDE, SIDE), got->planes[k]));
  } else if (p != 0) {
    const uint64_t o = s.resolve(p);
    if (side_base && o >= *side_base && (o - *side_base) % SIDE == 0) {
      first = (o - *side_base) / SIDE;
    } else {
      // The count is the record's word: bound it by the bytes the zone has from o, and
      // the whole clip map's direct sides by what the zone could hold, before reserving.
      const uint64_t room = o < s.data.size() ? (s.data.size() - o) / SIDE : 0;
      if (n > room) throw s.fail(fmt::format("{} bytes at 0x{:x} run past the zone", SIDE, o + room * SIDE));
      if (n > s.data.size() / SIDE - std::min<uint64_t>(direct, s.data.size() / SIDE))
        throw s.fail(fmt::format("brush sides read outside brushsides pass {} in all, more than the zone holds",
                                 s.data.size() / SIDE));
      direct += n;
      first = sides.size();
      std::vector<Side> got;
      got.reserve(n);
      for (uint64_t k = 0; k < n; ++k) {
        View side = s.bytes_at(o + k * SIDE, SIDE);
        const uint64_t q = le<uint32_t>(side.data());
        Plane plane;
        if (q != 0 && !s.inline_ptr(q)) std::memcpy(plane.bytes.data(), s.bytes_at(s.resolve(q), Plane::SIZE).data(), Plane::SIZE);
        got.push_back(side_of<Game>(side, plane));
      }
      sides.insert(sides.end(), got.begin(), got.end());
    }
  }
  if constexpr (Game::IS_T5)
    follow(z, b, "points", b.u32("pointCount"));
  else
    follow(z, b, "adjacentSides", 1);
  return first;
}

std::vector<uint64_t> ClipMap::model_brushes(uint64_t model) const {
  constexpr size_t CMODEL = 72, ROOT = 64;
  constexpr uint32_t MAX_DEPTH = 64;
  std::vector<uint64_t> out;
  if (model >= cmodels.size() / CMODEL) return out;
  const int32_t root = stream::le<int32_t>(cmodels.data() + model * CMODEL + ROOT);
  std::vector<std::pair<uint64_t, uint32_t>> stack{{root < 0 ? 0 : static_cast<uint64_t>(root), 0}};
  // Child offsets only point forward, so a tree may share subtrees: each node is
  // expanded at most once, which bounds the walk by the node count.
  std::vector<bool> expanded(leaf_brush_nodes.size(), false);
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    if (n >= leaf_brush_nodes.size() || d > MAX_DEPTH || expanded[n]) continue;
    expanded[n] = true;
    const LeafBrushNode& node = leaf_brush_nodes[n];
    if (!node.brushes.empty()) {
      out.insert(out.end(), node.brushes.begin(), node.brushes.end());
      continue;
    }
    if (node.children[0] != 0) stack.push_back({n + node.children[0], d + 1});
    if (node.children[1] != 0) stack.push_back({n + node.children[1], d + 1});
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

template uint64_t load_brush(Zone<Iw3>&, View, std::optional<uint64_t>, std::vector<Side>&, uint64_t&);
template uint64_t load_brush(Zone<T5>&, View, std::optional<uint64_t>, std::vector<Side>&, uint64_t&);

}  // namespace tesk_bake::iw::zone
