// Collision brushes (IW3, T5): a brush's sides inline, as a run of the clip map's side
// array, or read straight from the zone; and the brushes of a submodel through the
// leaf-brush tree.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.h"
#include "engines/iw/zone/reader_support.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone {

using namespace detail;

namespace {

// The side record holds only a pointer to its plane, so the caller finds the plane and passes it
// in. T5 sides carry two flag words and leave material at its default; IW3 sides carry a material
// and leave the flags alone.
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

// Gives one entry per record, in record order, because the walk below finds children by their
// distance in this list. Dropping a record would shift the nodes behind it.
template <typename Game>
std::vector<LeafBrushNode> load_leaf_brush_nodes(Zone<Game>& z, const std::optional<stream::Arr>& nodes) {
  std::vector<LeafBrushNode> out;
  if (!nodes) return out;
  const layout::Record& r = record<Game>("CLeafBrushNode");
  out.reserve(nodes->bytes.size() / r.size);
  for (size_t at = 0; at + r.size <= nodes->bytes.size(); at += r.size) {
    Rec<Game> x{r, nodes->bytes.subspan(at, r.size)};
    LeafBrushNode n;
    n.axis = x.u8("axis");
    n.contents = x.u32("contents");
    // The count is signed and also tells the kind of node: above zero is a leaf with that many
    // brush ids, zero or below is an inner node. The word 0xFFFF reads as -1 and so selects the
    // child offsets.
    const int16_t count = static_cast<int16_t>(x.u16("leafBrushCount"));
    if (count > 0) {
      // In an array that is not fresh the ids are not followed, and the leaf keeps an empty brush
      // list.
      if (nodes->fresh) {
        View ids = bytes_of(follow(z, x, "leafBrushes", static_cast<uint64_t>(count)));
        for (size_t k = 0; k + 2 <= ids.size(); k += 2) n.brushes.push_back(le<uint16_t>(ids.data() + k));
      }
    } else {
      const size_t c = field(r, "childOffsets").offset;
      // The offsets are relative to the node's own index, and zero stands for no child; the tree
      // walks add them to the index.
      n.children = {le<uint16_t>(x.bytes.data() + c), le<uint16_t>(x.bytes.data() + c + 2)};
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

// Loads what hangs off one brush record and returns the index in `sides` where its sides begin.
// The sides may be inline in the stream, a run of the clip map's own side array, or elsewhere in
// the zone; the first and last are appended to `sides`, the middle one is only indexed.
// `side_base` is the byte offset of the side array in the zone data, and `direct` must be one
// counter kept across the brushes of a clip map.
template <typename Game>
uint64_t load_brush(Zone<Game>& z, View bytes, std::optional<uint64_t> side_base, std::vector<Side>& sides,
                    uint64_t& direct) {
  stream::Stream& s = z.stream;
  static constexpr const layout::Record& BR = record<Game>("CBrush");
  Rec<Game> b{BR, bytes};
  const uint64_t n = le<uint32_t>(bytes.data() + field(BR, "sideCount").offset);
  const uint64_t p = s.ptr_at(bytes, field(BR, "sides").offset);
  constexpr size_t SIDE = 12;
  uint64_t first = 0;
  // Inline sides go to the end of the list, so their start is the size before the loop. If nothing
  // is loaded, the start is still valid as a position but no side is added.
  if (s.inline_ptr(p)) {
    first = sides.size();
    if (auto got = load_brush_sides(z, p, n))
      for (size_t k = 0; k < got->planes.size(); ++k)
        sides.push_back(side_of<Game>(got->sides.bytes.subspan(k * SIDE, SIDE), got->planes[k]));
  } else if (p != 0) {
    const uint64_t o = s.resolve(p);
    // With a base of 1000, an offset of 1036 is 36 bytes in, so the brush begins at side 3. This
    // index fits only because load_clipmap put the whole array into `sides` first, from index 0.
    // An offset before the base or between two records is read directly instead.
    if (side_base && o >= *side_base && (o - *side_base) % SIDE == 0) {
      first = (o - *side_base) / SIDE;
    } else {
      // The count is the record's word: bound it by the bytes the zone has from o, and
      // the whole clip map's direct sides by what the zone could hold, before reserving.
      const uint64_t room = o < s.data.size() ? (s.data.size() - o) / SIDE : 0;
      // With 1200 bytes of data and o at 1190, the 10 bytes left hold no whole side, so even a
      // count of 1 fails.
      if (n > room) throw s.fail(fmt::format("{} bytes at 0x{:x} run past the zone", SIDE, o + room * SIDE));
      // The min keeps the unsigned subtraction from wrapping. With room for 100 sides in the zone
      // and 90 already read, a brush with 11 is refused and one with 10 passes.
      if (n > s.data.size() / SIDE - std::min<uint64_t>(direct, s.data.size() / SIDE))
        throw s.fail(fmt::format("brush sides read outside brushsides pass {} in all, more than the zone holds",
                                 s.data.size() / SIDE));
      direct += n;
      first = sides.size();
      // Collected apart and appended at the end, so a read that throws halfway adds no partial
      // brush to `sides`.
      std::vector<Side> got;
      got.reserve(n);
      for (uint64_t k = 0; k < n; ++k) {
        View side = s.bytes_at(o + k * SIDE, SIDE);
        const uint64_t q = le<uint32_t>(side.data());
        Plane plane;
        // The first word of a side is its plane pointer. Only one that resolves to an offset in
        // the zone can be copied here; a null or inline pointer leaves the plane as constructed.
        if (q != 0 && !s.inline_ptr(q)) std::memcpy(plane.bytes.data(), s.bytes_at(s.resolve(q), Plane::SIZE).data(), Plane::SIZE);
        got.push_back(side_of<Game>(side, plane));
      }
      sides.insert(sides.end(), got.begin(), got.end());
    }
  }
  // The result is dropped, but the call still has to be made, and after the sides, because the
  // stream is read in order. T5 brushes have points here, IW3 brushes adjacent sides.
  if constexpr (Game::IS_T5) {
    static constexpr const layout::Field& POINTS = field(BR, "points");
    follow(z, b, POINTS, le<uint32_t>(bytes.data() + field(BR, "pointCount").offset));
  } else {
    static constexpr const layout::Field& ADJACENT = field(BR, "adjacentSides");
    follow(z, b, ADJACENT, 1);
  }
  return first;
}

namespace {

// Reads each float through le, so p needs no alignment; the caller must have 4 * N bytes there.
template <typename Game, size_t N>
std::array<float, N> floats_at(const uint8_t* p) {
  std::array<float, N> out;
  for (size_t k = 0; k < N; ++k) out[k] = le<float>(p + 4 * k);
  return out;
}

// One of a pair (or four) of pointers at a field: the i-th pointer's array or runtime.
template <typename Game>
std::optional<stream::Arr> follow_nth(Zone<Game>& z, const Rec<Game>& h, Name f, size_t i, uint64_t n) {
  // The field describes the pointed-to elements, and the pointers themselves lie 4 bytes apart
  // from its offset: index 1 is read at offset + 4.
  const layout::Field& fd = field(h.r, f);
  return z.stream.array(z.stream.ptr_at(h.bytes, fd.offset + 4 * i), fd.shared, fd.align, fd.elem_size, n);
}
// Counterpart of follow_nth for data handed to the stream's runtime(); nothing comes back to the
// caller.
template <typename Game>
void runtime_nth(Zone<Game>& z, const Rec<Game>& h, Name f, size_t i, uint64_t n) {
  const layout::Field& fd = field(h.r, f);
  z.stream.runtime(z.stream.ptr_at(h.bytes, fd.offset + 4 * i), fd.align, fd.elem_size, n);
}

// Reads one dynamic entity and loads the assets it points to. `slots` is true when the array
// holding the record is fresh; otherwise the asset calls get no slot. The asset and piece calls
// share one stream, so their order must stay as it is, also for those whose result is unused.
template <typename Game>
DynEnt load_dynent(Zone<Game>& z, const Rec<Game>& d, bool slots) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto slot = [&](Name f) { return slots ? std::optional<uint64_t>(d.slot(f, s)) : std::nullopt; };
  DynEnt e;
  e.kind = d.u32("kindWord");
  e.quat = floats_at<Game, 4>(d.bytes.data() + field(d.r, "quat").offset);
  e.origin = d.vec3("origin");
  e.model = z.asset(AT::XModel, d.ptr("xmodel", s), slot("xmodel"));
  if constexpr (Game::IS_T5) z.asset(AT::XModel, d.ptr("destroyedXmodel", s), slot("destroyedXmodel"));
  e.brush_models = d.u32("brushModels");
  z.asset(AT::Fx, d.ptr("destroyFx", s), slot("destroyFx"));
  auto pieces = follow(z, d, "destroyPieces", 1);
  // Pieces that are not fresh are not walked again.
  if (pieces && pieces->fresh) load_pieces(z, pieces->bytes);
  z.asset(AT::PhysPreset, d.ptr("physPreset", s), slot("physPreset"));
  e.health = d.i32("health");
  e.contents = d.u32("contents");
  return e;
}

}  // namespace

// Clip map loader for IW3 and T5; IW4 has its own overload below. It follows the header's arrays
// one after another through the shared stream, so a call whose result is ignored is still needed
// to get to the next array, and moving one would misread the rest. The parts that are wanted go
// into a ClipMap, which is linked to the zone at the end. The enter and leave calls must stay
// paired.
template <typename Game>
uint32_t load_clipmap(Zone<Game>& z, typename Game::AssetType type) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "ClipMap");
  std::string nm = z.name(type, h.ptr("name", s));
  s.enter("clipmap", nm);
  ClipMap m;
  m.planes = bytes_of(follow(z, h, "planes", non_negative(h.i32("planeCount"))));
  if (auto sm = follow(z, h, "staticModels", h.u32("staticModelCount"))) {
    const layout::Record& r = record<Game>("cStaticModel_t");
    for (size_t at = 0; at + r.size <= sm->bytes.size(); at += r.size) {
      Rec<Game> x{r, sm->bytes.subspan(at, r.size)};
      StaticModel st;
      // A slot is passed only for a fresh array; for one seen before, the model pointer is looked
      // up without it.
      st.model = z.asset(AT::XModel, x.ptr("xmodel", s), sm->fresh ? std::optional<uint64_t>(x.slot("xmodel", s)) : std::nullopt);
      st.origin = x.vec3("origin");
      st.inv_scaled_axis = floats_at<Game, 9>(x.bytes.data() + field(r, "invScaledAxis").offset);
      st.mins = x.vec3("absmin");
      st.maxs = x.vec3("absmax");
      m.static_models.push_back(st);
    }
  }
  if (auto mats = follow(z, h, "materials", h.u32("materialCount"))) {
    const layout::Record& r = record<Game>("ClipMaterial");
    const size_t width = field(r, "name").width;
    for (size_t at = 0; at + r.size <= mats->bytes.size(); at += r.size) {
      Rec<Game> x{r, mats->bytes.subspan(at, r.size)};
      const char* text = reinterpret_cast<const char*>(x.bytes.data());
      // The name lies at the start of the record in a field of fixed width. It may fill the field
      // with no NUL, so strnlen stops at the width.
      m.materials.push_back({tesk::text::lossy_utf8(std::string_view(text, strnlen(text, width))),
                             x.u32("surfaceFlags"), x.u32("contents")});
    }
  }
  s.enter("brushsides");
  // Stays unset when the array is missing or empty; load_brush then reads each non-inline side
  // pointer straight from the zone.
  std::optional<uint64_t> side_base;
  if (auto got = load_brush_sides(z, h.ptr("brushsides", s), h.u32("brushsideCount"))) {
    for (size_t k = 0; k < got->planes.size(); ++k)
      m.sides.push_back(side_of<Game>(got->sides.bytes.subspan(k * 12, 12), got->planes[k]));
    // The distance of the array from the start of the zone data, the same measure s.resolve()
    // gives for a brush's side pointer, so load_brush can compare the two.
    if (!got->sides.bytes.empty()) side_base = static_cast<uint64_t>(got->sides.bytes.data() - s.data.data());
  }
  s.leave();
  if constexpr (!Game::IS_T5) follow(z, h, "brushEdges", h.u32("brushEdgeCount"));
  // A node takes 8 bytes and begins with its plane pointer. The planes are loaded for the stream's
  // sake and not kept.
  if (auto nodes = follow(z, h, "nodes", h.u32("nodeCount")))
    for (size_t at = 0; at + 8 <= nodes->bytes.size(); at += 8)
      load_plane(z, le<uint32_t>(nodes->bytes.data() + at), nodes->fresh);
  m.leafs = bytes_of(follow(z, h, "leafs", h.u32("leafCount")));
  follow(z, h, "leafbrushes", h.u32("leafbrushCount"));
  m.leaf_brush_nodes = load_leaf_brush_nodes(z, follow(z, h, "leafbrushNodes", h.u32("leafbrushNodeCount")));
  follow(z, h, "leafsurfaces", h.u32("leafsurfaceCount"));
  m.verts = bytes_of(follow(z, h, "verts", h.u32("vertCount")));
  if constexpr (Game::IS_T5) {
    follow(z, h, "extraPoints", h.u32("extraPointCount"));
    follow(z, h, "extraIndices", h.u32("extraIndexCount"));
  }
  // Three indices per triangle; the same number serves as the edge count below.
  const uint64_t tri = 3 * non_negative(h.i32("triCount"));
  m.tri_indices = bytes_of(follow(z, h, "triIndices", tri));
  // One bit per edge, rounded up to whole 32-bit words: 11 triangles have 33 edges, (33 + 31) / 32
  // gives 2 words, hence 8 bytes.
  m.walkable_edges = bytes_of(follow(z, h, "triEdgeIsWalkable", (tri + 31) / 32 * 4));
  m.borders = bytes_of(follow(z, h, "borders", non_negative(h.i32("borderCount"))));
  if (auto parts = follow(z, h, "partitions", non_negative(h.i32("partitionCount")))) {
    const layout::Record& r = record<Game>("CollisionPartition");
    for (size_t at = 0; at + r.size <= parts->bytes.size(); at += r.size) {
      Rec<Game> x{r, parts->bytes.subspan(at, r.size)};
      // Borders are followed only for fresh partitions, while the partition itself is listed in
      // both cases.
      if (parts->fresh) follow(z, x, "borders", x.u8("borderCount"));
      m.partitions.push_back({x.u32("firstTri"), x.u8("triCount"), x.u8("borderCount")});
    }
  }
  m.aabb_trees = bytes_of(follow(z, h, "aabbTrees", non_negative(h.i32("aabbTreeCount"))));
  m.cmodels = bytes_of(follow(z, h, "cmodels", h.u32("cmodelCount")));
  const layout::Record& br = record<Game>("CBrush");
  // Shared by the brushes and the box brush below, so the limit in load_brush holds for their sum.
  uint64_t direct = 0;
  s.enter("brushes");
  if (auto brushes = follow(z, h, "brushes", h.u16("brushCount"))) {
    m.brushes.reserve(brushes->bytes.size() / br.size);
    // Held as a constant so that the field offsets are looked up at compile time and not once per
    // brush.
    static constexpr const layout::Record& BR = record<Game>("CBrush");
    constexpr size_t COUNT = field(BR, "sideCount").offset, MINS = field(BR, "mins").offset;
    constexpr size_t MAXS = field(BR, "maxs").offset, CONTENTS = field(BR, "contents").offset;
    // Only whole records are taken; a shorter rest at the end is ignored.
    for (size_t i = 0; (i + 1) * br.size <= brushes->bytes.size(); ++i) {
      s.enter_index("brush", i);
      const View x = brushes->bytes.subspan(i * br.size, br.size);
      const uint8_t* p = x.data();
      Brush b;
      // This may append to m.sides, so no reference into that list may be held across the call.
      // The index stays right when the list grows.
      b.first_side = load_brush(z, x, side_base, m.sides, direct);
      b.side_count = le<uint32_t>(p + COUNT);
      b.mins = floats_at<Game, 3>(p + MINS);
      b.maxs = floats_at<Game, 3>(p + MAXS);
      b.contents = le<uint32_t>(p + CONTENTS);
      if constexpr (Game::IS_T5) {
        constexpr size_t AXIAL = field(BR, "axialFlags").offset;
        // T5 has a 32-bit flag pair for each of the six axial sides, 12 words; IW3 has one 16-bit
        // material number for each.
        for (size_t k = 0; k < 12; ++k) b.axial_flags[k] = le<uint32_t>(p + AXIAL + 4 * k);
      } else {
        constexpr size_t AXIAL = field(BR, "axialMaterials").offset;
        for (size_t k = 0; k < 6; ++k) b.axial_materials[k] = le<int16_t>(p + AXIAL + 2 * k);
      }
      m.brushes.push_back(b);
      s.leave();
    }
  }
  s.leave();
  follow(z, h, "visibility", non_negative(h.i32("visRowCount")) * non_negative(h.i32("visRowBytes")));
  m.map_ents = z.asset(AT::MapEnts, h.ptr("mapEnts", s), h.slot("mapEnts", s));
  auto box = follow(z, h, "boxBrush", 1);
  // The box brush is loaded for what it points to: its sides may be appended to m.sides, but no
  // entry joins m.brushes. The size test matters because load_brush reads the record at fixed
  // offsets.
  if (box && box->fresh && box->bytes.size() == br.size) load_brush(z, box->bytes, side_base, m.sides, direct);
  const size_t counts_at = field(h.r, "dynEntCounts").offset;
  // The counts are 16-bit words in a row in the header; k picks the k-th.
  auto count = [&](size_t k) { return uint64_t{le<uint16_t>(h.bytes.data() + counts_at + 2 * k)}; };
  const layout::Record& dr = record<Game>("DynEntityDef");
  // Two lists of entities, with counts 0 and 1. A list that is absent leaves its half of dyn_ents
  // empty.
  for (size_t i = 0; i < 2; ++i) {
    auto defs = follow_nth(z, h, "dynEntDefs", i, count(i));
    if (!defs) continue;
    const bool slots = defs->fresh && !defs->bytes.empty();
    for (size_t j = 0; (j + 1) * dr.size <= defs->bytes.size(); ++j) {
      s.enter(fmt::format("dynent[{}][{}]", i, j));
      m.dyn_ents[i].push_back(load_dynent(z, Rec<Game>{dr, defs->bytes.subspan(j * dr.size, dr.size)}, slots));
      s.leave();
    }
  }
  for (size_t i = 0; i < 2; ++i) {
    runtime_nth(z, h, "dynEntRuntimeA", i, count(i));
    runtime_nth(z, h, "dynEntRuntimeB", i, count(i));
    // In T5 the third runtime array has counts of its own: list 0 uses count 2 and list 1 uses
    // count 3. IW3 reuses counts 0 and 1.
    runtime_nth(z, h, "dynEntRuntimeC", i, count(Game::IS_T5 ? 2 + i : i));
  }
  if constexpr (Game::IS_T5) {
    for (size_t k = 0; k < 4; ++k) runtime_nth(z, h, "dynEntRuntimeD", k, count(k));
    s.enter("constraints");
    auto cs = follow(z, h, "constraints", non_negative(h.i32("constraintCount")));
    // The strings and the material hang off fresh records only, and they are read past without
    // being kept.
    if (cs && cs->fresh) {
      const layout::Record& r = record<Game>("PhysConstraint");
      for (size_t at = 0; at + r.size <= cs->bytes.size(); at += r.size) {
        Rec<Game> x{r, cs->bytes.subspan(at, r.size)};
        s.skip_string(x.ptr("firstName", s));
        s.skip_string(x.ptr("secondName", s));
        z.asset(AT::Material, x.ptr("material", s), x.slot("material", s));
      }
    }
    s.leave();
    runtime_nth(z, h, "extraRuntime", 0, non_negative(h.i32("extraRuntimeCount")));
  }
  s.leave();
  s.pop();
  // The stripped name has to be made before nm is moved into the link call.
  m.name = strip_commas(nm);
  return z.link(type, std::move(nm), std::move(m));
}

namespace {
// Sorts a list made of a few ascending runs (one per leaf, as a tree usually numbers its
// brushes) by merging the runs pairwise; many runs fall back to a plain sort.
void sort_runs(std::vector<uint64_t>& v) {
  // bounds[r] is where run r starts, and one more entry holds the end. The list 5 6 1 2 gives 0,
  // 2, 4 for two runs.
  constexpr size_t MAX_RUNS = 16;
  std::array<size_t, MAX_RUNS + 1> bounds{};
  size_t runs = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] < v[i - 1]) {
      // Each descent starts another run, so 15 descents make the 16 runs the arrays can hold. The
      // 16th descent would need a 17th run and goes to the plain sort.
      if (++runs == MAX_RUNS) {
        std::sort(v.begin(), v.end());
        return;
      }
      bounds[runs] = i;
    }
  // No descent means the list is sorted already; this covers empty and single-element lists too.
  if (runs == 0) return;
  bounds[++runs] = v.size();
  // Kept per thread so that repeated calls reuse its memory. The swaps below trade buffers with v,
  // so neither buffer is tied to one owner.
  thread_local std::vector<uint64_t> scratch;
  scratch.resize(v.size());
  // Runs whose value ranges do not overlap (subtrees over separate brush blocks) only
  // need reordering: copy them out by their first value.
  std::array<size_t, MAX_RUNS> order;
  for (size_t r = 0; r < runs; ++r) order[r] = r;
  std::sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(runs),
            [&](size_t a, size_t b) { return v[bounds[a]] < v[bounds[b]]; });
  bool disjoint = true;
  // Compares the last value of each run with the first of the next in the new order. For 5 6 1 2
  // the order is run 1, run 0, and 2 < 5 holds, so copying gives 1 2 5 6. Equal values at a border
  // fail the strict test and go to the merge.
  for (size_t k = 1; k < runs && disjoint; ++k) disjoint = v[bounds[order[k - 1] + 1] - 1] < v[bounds[order[k]]];
  if (disjoint) {
    auto at = scratch.begin();
    for (size_t k = 0; k < runs; ++k)
      at = std::copy(v.begin() + static_cast<ptrdiff_t>(bounds[order[k]]),
                     v.begin() + static_cast<ptrdiff_t>(bounds[order[k] + 1]), at);
    v.swap(scratch);
    return;
  }
  // Each pass merges neighbouring runs and about halves their number: 5 runs become 3, then 2,
  // then 1.
  while (runs > 1) {
    size_t out_runs = 0;
    for (size_t r = 0; r < runs; r += 2) {
      // With an odd number of runs the last has no partner; the capped indices make mid equal hi,
      // and merging with an empty range just copies it.
      const size_t lo = bounds[r], mid = bounds[std::min(r + 1, runs)], hi = bounds[std::min(r + 2, runs)];
      std::merge(v.begin() + static_cast<ptrdiff_t>(lo), v.begin() + static_cast<ptrdiff_t>(mid),
                 v.begin() + static_cast<ptrdiff_t>(mid), v.begin() + static_cast<ptrdiff_t>(hi),
                 scratch.begin() + static_cast<ptrdiff_t>(lo));
      // Rewriting the bounds in place is sound because out_runs never passes r, and the bounds of
      // this pair have been read already.
      bounds[out_runs++] = lo;
    }
    bounds[out_runs] = v.size();
    runs = out_runs;
    // The merged pass is in scratch; the swap puts it back in v, which therefore holds the result
    // whichever pass is the last.
    v.swap(scratch);
  }
}
}  // namespace

namespace {
// The root has depth 0 and nodes at depth 64 are still expanded; whatever lies deeper is skipped
// without an error.
constexpr uint32_t MAX_DEPTH = 64;

// Any tree: expanded nodes marked in an array as long as the node list.
void leaf_brushes_any(const std::vector<LeafBrushNode>& nodes, uint64_t root, std::vector<uint64_t>& out) {
  out.clear();
  // Child offsets only point forward, so a tree may share subtrees: each node is
  // expanded at most once, which bounds the walk by the node count. The marks are
  // stamped with a per-walk number so a walk costs its own nodes, not the whole array.
  struct Scratch {
    // Zero means never visited, as the first walk is stamped 1. Marks of earlier walks, even over
    // other node lists, are smaller than the current stamp and so count as unvisited.
    std::vector<uint64_t> marks;
    uint64_t walk = 0;
    // These point into the node list of the current call and are cleared at the start of the next
    // one, before any use.
    std::vector<const std::vector<uint16_t>*> leaves;
  };
  thread_local Scratch scratch;
  auto& [marks, walk, leaves] = scratch;
  if (marks.size() < nodes.size()) marks.resize(nodes.size(), 0);
  const uint64_t stamp = ++walk;
  leaves.clear();
  // Each expansion pops one entry and pushes at most two one level deeper, and nothing
  // is pushed below depth 65: the stack never holds more than two entries per level.
  struct Entry {
    uint64_t n;
    uint32_t d;
  };
  Entry stack[2 * (MAX_DEPTH + 2)];  // left uninitialised: only pushed entries are read
  size_t top = 0;
  stack[top++] = {root, 0};
  size_t total = 0;
  while (top != 0) {
    auto [n, d] = stack[--top];
    // Entries are checked when popped, not when pushed, so child indices past the end, too deep or
    // already expanded are dropped here. A root out of range gives an empty result the same way.
    if (n >= nodes.size() || d > MAX_DEPTH || marks[n] == stamp) continue;
    marks[n] = stamp;
    const LeafBrushNode& node = nodes[n];
    // A node with brushes is a leaf, and its children are not looked at. This also makes front()
    // valid on each collected leaf.
    if (!node.brushes.empty()) {
      leaves.push_back(&node.brushes);
      total += node.brushes.size();
      continue;
    }
    // Offsets count from the node itself: node 5 with children 1 and 4 leads to nodes 6 and 9.
    if (node.children[0] != 0) stack[top++] = {n + node.children[0], d + 1};
    if (node.children[1] != 0) stack[top++] = {n + node.children[1], d + 1};
  }
  // Leaves usually hold separate ascending blocks of brushes: taken by their first
  // brush, one pass copies them out and checks the whole stays strictly ascending.
  const auto by_first = [](const auto* a, const auto* b) { return a->front() < b->front(); };
  if (leaves.size() > 16) {
    std::sort(leaves.begin(), leaves.end(), by_first);
  } else {
    for (size_t i = 1; i < leaves.size(); ++i)  // few leaves: insertion sort
      for (size_t j = i; j > 0 && by_first(leaves[j], leaves[j - 1]); --j) std::swap(leaves[j], leaves[j - 1]);
  }
  out.resize(total);
  uint64_t* at = out.data();
  bool ascending = true;
  // Starts at -1, in a signed type, so that brush 0 in the first leaf passes as larger.
  int64_t last = -1;
  for (const auto* leaf : leaves) {
    // Widening copy and order check as two branch-free passes the compiler vectorises.
    const uint16_t* p = leaf->data();
    const size_t n = leaf->size();
    for (size_t i = 0; i < n; ++i) at[i] = p[i];
    // The first brush is compared with the last one of the previous leaf, the others with their
    // neighbour in the leaf. Each must be strictly greater, so a duplicate counts as a fault.
    unsigned bad = static_cast<int64_t>(p[0]) <= last;
    for (size_t i = 1; i < n; ++i) bad |= p[i] <= p[i - 1];
    at += n;
    last = p[n - 1];
    if (bad) {
      ascending = false;
      break;
    }
  }
  // Strictly ascending output is both sorted and free of duplicates, so nothing is left to do.
  if (ascending) return;
  // The loop stopped at the first fault and left the rest uncopied, so the list is built again.
  // Leaves 1 5 and 3 5 become 1 5 3 5, sorted 1 3 5 5, and finally 1 3 5.
  out.clear();
  for (const auto* leaf : leaves) out.insert(out.end(), leaf->begin(), leaf->end());
  sort_runs(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
}


// Copies n > 0 brushes out widened and tells whether they are strictly ascending: one
// pass, eight at a time where SSE2 is there.
bool widen_ascending(const uint16_t* p, size_t n, uint64_t* at) {
  size_t i = 0;
  unsigned bad = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i faults = zero;
  // A round reads eight values and, shifted by one, their eight successors, so it needs nine. With
  // n = 9 one round runs and only the last value is left; with n = 8 the scalar loop does it all.
  for (; i + 9 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    // SSE2 compares 16-bit lanes only as signed, so the test is a saturating unsigned subtraction,
    // which is zero exactly when b <= a: 7 - 3 gives 4 and passes, 3 - 7 gives 0 and is a fault.
    faults = _mm_or_si128(faults, _mm_cmpeq_epi16(_mm_subs_epu16(b, a), zero));  // b <= a
    // Interleaving with zero widens each value, here from 16 to 32 bits and below to 64, keeping
    // the order. One load of eight fills four stores of two.
    const __m128i lo = _mm_unpacklo_epi16(a, zero), hi = _mm_unpackhi_epi16(a, zero);
    auto* o = reinterpret_cast<__m128i*>(at + i);
    _mm_storeu_si128(o, _mm_unpacklo_epi32(lo, zero));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(lo, zero));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(hi, zero));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(hi, zero));
  }
  bad = _mm_movemask_epi8(faults) != 0;
#endif
  // Takes up where the vector loop stopped. Each value is compared with its successor, which the
  // last one lacks, so that one is copied separately below; this is why n must not be 0.
  for (; i + 1 < n; ++i) {
    at[i] = p[i];
    bad |= p[i + 1] <= p[i];
  }
  at[n - 1] = p[n - 1];
  return bad == 0;
}

// Most submodels hold a handful of nodes: walked with the marks and leaves on the stack,
// the walk costs little more than copying the brushes out. False once the tree
// expands more than SMALL nodes or reaches more than SMALL leaves; `out` is then unset.
bool leaf_brushes_small(const std::vector<LeafBrushNode>& nodes, uint64_t root, std::vector<uint64_t>& out) {
  constexpr size_t SMALL = 16;
  // Left uninitialised, as are the leaves; only the first `expanded` and `leaf_count` entries are
  // read.
  uint64_t seen[SMALL];
  const std::vector<uint16_t>* leaves[SMALL];
  size_t expanded = 0, leaf_count = 0;
  struct Entry {
    uint64_t n;
    uint32_t d;
  };
  // At most SMALL expansions, each pushing two: the stack stays below 2 * SMALL + 1.
  Entry stack[2 * SMALL + 1];
  size_t top = 0;
  stack[top++] = {root, 0};
  while (top != 0) {
    auto [n, d] = stack[--top];
    if (n >= nodes.size() || d > MAX_DEPTH) continue;
    bool again = false;
    // A linear search is enough for 16 entries and needs no marks. A node reached twice is dropped
    // before the limit is tested, so shared subtrees do not use it up.
    for (size_t i = 0; i < expanded; ++i) again |= seen[i] == n;
    if (again) continue;
    // A tree of exactly 16 nodes still fits; the 17th distinct node ends the attempt.
    if (expanded == SMALL) return false;
    seen[expanded++] = n;
    const LeafBrushNode& node = nodes[n];
    if (!node.brushes.empty()) {
      if (leaf_count == SMALL) return false;
      const auto* leaf = &node.brushes;
      // Insertion by first brush keeps the few leaves ordered as they come.
      size_t j = leaf_count++;
      // Larger leaves move up one place until the new one fits, so after the walk the leaves are
      // in order of their first brush, as the copy below expects.
      for (; j > 0 && leaves[j - 1]->front() > leaf->front(); --j) leaves[j] = leaves[j - 1];
      leaves[j] = leaf;
      continue;
    }
    if (node.children[0] != 0) stack[top++] = {n + node.children[0], d + 1};
    if (node.children[1] != 0) stack[top++] = {n + node.children[1], d + 1};
  }
  size_t total = 0;
  for (size_t k = 0; k < leaf_count; ++k) total += leaves[k]->size();
  // Resized, not cleared: a reused buffer of the same length is not zeroed again.
  out.resize(total);
  uint64_t* at = out.data();
  int64_t last = -1;
  bool ascending = true;
  for (size_t k = 0; k < leaf_count; ++k) {
    const uint16_t* p = leaves[k]->data();
    const size_t n = leaves[k]->size();
    const bool inside = widen_ascending(p, n, at);  // copies whatever the answer
    // A leaf must ascend within itself and begin above the end of the one before, for which last
    // starts at -1 to let brush 0 through.
    ascending &= inside && static_cast<int64_t>(p[0]) > last;
    at += n;
    last = p[n - 1];
  }
  if (ascending) return true;
  // This loop has no early exit, so `out` already holds every brush and can be sorted where it is.
  sort_runs(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}
}  // namespace

// Fills `out` with the brushes reached from root, ascending and each once, replacing what it held.
// When the small walk gives up, the general one starts again from the root and owes nothing to the
// partial work.
void leaf_brushes(const std::vector<LeafBrushNode>& nodes, uint64_t root, std::vector<uint64_t>& out) {
  if (!leaf_brushes_small(nodes, root, out)) leaf_brushes_any(nodes, root, out);
}

std::vector<uint64_t> leaf_brushes(const std::vector<LeafBrushNode>& nodes, uint64_t root) {
  std::vector<uint64_t> out;
  leaf_brushes(nodes, root, out);
  return out;
}

namespace {
// The root leaf-brush node of a submodel; none for an unknown submodel.
std::optional<uint64_t> iw3_root(View cmodels, uint64_t model) {
  constexpr size_t CMODEL = 72, ROOT = 64;
  // The division counts whole records, so a model past the end, or one cut short at the end, has
  // no root.
  if (model >= cmodels.size() / CMODEL) return std::nullopt;
  const int32_t root = stream::le<int32_t>(cmodels.data() + model * CMODEL + ROOT);
  // A negative root is read as node 0.
  return root < 0 ? 0 : static_cast<uint64_t>(root);
}
}  // namespace

// An unknown submodel empties `out`, so a caller that reuses one buffer does not see the previous
// model's brushes.
void ClipMap::model_brushes(uint64_t model, std::vector<uint64_t>& out) const {
  if (auto root = iw3_root(cmodels, model))
    leaf_brushes(leaf_brush_nodes, *root, out);
  else
    out.clear();
}

std::vector<uint64_t> ClipMap::model_brushes(uint64_t model) const {
  std::vector<uint64_t> out;
  model_brushes(model, out);
  return out;
}

// Same contract as ClipMap::model_brushes, but the submodels were decoded into structs at load
// time, so the root is read from the entry and not from raw bytes.
void Iw4ClipMap::model_brushes(uint64_t model, std::vector<uint64_t>& out) const {
  if (model >= cmodels.size()) return out.clear();
  const int32_t root = cmodels[model].root_node;
  leaf_brushes(leaf_brush_nodes, root < 0 ? 0 : static_cast<uint64_t>(root), out);
}

std::vector<uint64_t> Iw4ClipMap::model_brushes(uint64_t model) const {
  std::vector<uint64_t> out;
  model_brushes(model, out);
  return out;
}

namespace {

// IW4 stores a box as its middle and half size: 10 and 4 on an axis give 6 to 14. The result is
// the low and then the high corner, which callers tie to mins and maxs.
std::pair<std::array<float, 3>, std::array<float, 3>> box_of(const Rec<Iw4>& r) {
  const auto mid = r.vec3("boundsMid"), half = r.vec3("boundsHalf");
  std::array<float, 3> lo, hi;
  for (int k = 0; k < 3; ++k) lo[k] = mid[k] - half[k], hi[k] = mid[k] + half[k];
  return {lo, hi};
}

}  // namespace

// The IW4 loader: the same walk through the header's arrays as the template above, with the order
// of the follow calls just as binding, but with different records. Boxes are middle and half size,
// material names are strings behind pointers, and brush bounds and contents lie in arrays of their
// own.
uint32_t load_clipmap(Zone<Iw4>& z, mw2::zone::AssetType type) {
  using AT = mw2::zone::AssetType;
  using G = Iw4;
  stream::Stream& s = z.stream;
  auto h = open_header<G>(z, "ClipMap");
  std::string nm = z.name(type, h.ptr("name", s));
  s.enter("clipmap", nm);
  Iw4ClipMap m;
  // Wraps each part in a matching enter and leave. An early return inside a body leaves only the
  // lambda, so leave() still runs.
  auto group = [&](const char* name, auto&& body) {
    s.enter(name);
    body();
    s.leave();
  };
  group("planes", [&] { m.planes = bytes_of(follow(z, h, "planes", non_negative(h.i32("planeCount")))); });
  group("staticModels", [&] {
    auto sm = follow(z, h, "staticModels", h.u32("staticModelCount"));
    if (!sm) return;
    const layout::Record& r = record<G>("cStaticModel_t");
    for (size_t at = 0; at + r.size <= sm->bytes.size(); at += r.size) {
      Rec<G> x{r, sm->bytes.subspan(at, r.size)};
      StaticModel st;
      st.model = z.asset(AT::XModel, x.ptr("xmodel", s), sm->fresh ? std::optional<uint64_t>(x.slot("xmodel", s)) : std::nullopt);
      st.origin = x.vec3("origin");
      for (size_t k = 0; k < 9; ++k) st.inv_scaled_axis[k] = le<float>(x.bytes.data() + field(r, "invScaledAxis").offset + 4 * k);
      std::tie(st.mins, st.maxs) = box_of(x);
      m.static_models.push_back(st);
    }
  });
  group("materials", [&] {
    auto mats = follow(z, h, "materials", h.u32("materialCount"));
    // The names are pointers followed through the stream, so an array that is not fresh gives no
    // materials at all. A name that yields nothing becomes an empty string.
    if (!mats || !mats->fresh) return;
    const layout::Record& r = record<G>("ClipMaterial");
    for (size_t at = 0; at + r.size <= mats->bytes.size(); at += r.size) {
      Rec<G> x{r, mats->bytes.subspan(at, r.size)};
      m.materials.push_back({s.xstring(x.ptr("name", s)).value_or(""), x.u32("surfaceFlags"), x.u32("contents")});
    }
  });
  group("brushsides", [&] {
    auto sides = follow(z, h, "brushsides", h.u32("brushsideCount"));
    if (!sides) return;
    const layout::Record& r = record<G>("BrushSide");
    m.sides.reserve(sides->bytes.size() / r.size);
    for (size_t at = 0; at + r.size <= sides->bytes.size(); at += r.size) {
      Rec<G> x{r, sides->bytes.subspan(at, r.size)};
      Iw4BrushSide side;
      // Without a fresh array, or with a plane shorter than 16 bytes, the side keeps its default
      // normal and distance. It is still added, since brushes address the sides by index.
      if (sides->fresh) {
        View p = bytes_of(follow(z, x, "plane", 1));
        if (p.size() >= 16) {
          for (size_t k = 0; k < 3; ++k) side.normal[k] = le<float>(p.data() + 4 * k);
          side.dist = le<float>(p.data() + 12);
        }
      }
      side.material = x.u16("material");
      m.sides.push_back(side);
    }
  });
  group("brushEdges", [&] { follow(z, h, "brushEdges", h.u32("brushEdgeCount")); });
  group("nodes", [&] {
    auto nodes = follow(z, h, "nodes", h.u32("nodeCount"));
    // The planes are followed only to advance through fresh nodes; nothing of the nodes is kept.
    if (!nodes || !nodes->fresh) return;
    const layout::Record& r = record<G>("cNode_t");
    for (size_t at = 0; at + r.size <= nodes->bytes.size(); at += r.size)
      follow(z, Rec<G>{r, nodes->bytes.subspan(at, r.size)}, "plane", 1);
  });
  group("leafs", [&] { follow(z, h, "leafs", h.u32("leafCount")); });
  group("leafbrushes", [&] { follow(z, h, "leafbrushes", h.u32("leafbrushCount")); });
  group("leafbrushNodes", [&] {
    m.leaf_brush_nodes = load_leaf_brush_nodes(z, follow(z, h, "leafbrushNodes", h.u32("leafbrushNodeCount")));
  });
  group("leafsurfaces", [&] { follow(z, h, "leafsurfaces", h.u32("leafsurfaceCount")); });
  group("verts", [&] { m.verts = bytes_of(follow(z, h, "verts", h.u32("vertCount"))); });
  const uint64_t tri = 3 * non_negative(h.i32("triCount"));
  group("triIndices", [&] { m.tri_indices = bytes_of(follow(z, h, "triIndices", tri)); });
  group("triEdgeIsWalkable", [&] { m.walkable_edges = bytes_of(follow(z, h, "triEdgeIsWalkable", (tri + 31) / 32 * 4)); });
  group("borders", [&] { follow(z, h, "borders", non_negative(h.i32("borderCount"))); });
  group("partitions", [&] {
    auto parts = follow(z, h, "partitions", non_negative(h.i32("partitionCount")));
    // The records are kept raw, before the early return, so they are there even when the borders
    // are not followed.
    m.partitions = bytes_of(parts);
    if (!parts || !parts->fresh) return;
    const layout::Record& r = record<G>("CollisionPartition");
    for (size_t at = 0; at + r.size <= parts->bytes.size(); at += r.size) {
      Rec<G> x{r, parts->bytes.subspan(at, r.size)};
      follow(z, x, "borders", x.u8("borderCount"));
    }
  });
  group("aabbTrees", [&] { m.aabb_trees = bytes_of(follow(z, h, "aabbTrees", non_negative(h.i32("aabbTreeCount")))); });
  group("cmodels", [&] {
    View cm = bytes_of(follow(z, h, "cmodels", h.u32("cmodelCount")));
    const layout::Record& r = record<G>("cmodel_t");
    for (size_t at = 0; at + r.size <= cm.size(); at += r.size) {
      Rec<G> x{r, cm.subspan(at, r.size)};
      CModel c;
      std::tie(c.mins, c.maxs) = box_of(x);
      c.radius = x.f32("radius");
      c.leaf_word = x.u32("leafWord");
      // Kept signed; model_brushes() turns a negative root into node 0.
      c.root_node = x.i32("rootNode");
      m.cmodels.push_back(c);
    }
  });
  group("brushes", [&] {
    const uint16_t n = h.u16("brushCount");
    View raw = bytes_of(follow(z, h, "brushes", n));
    View bounds = bytes_of(follow(z, h, "brushBounds", n));
    View contents = bytes_of(follow(z, h, "brushContents", n));
    const layout::Record& br = record<G>("CBrush");
    const layout::Record& bb = record<G>("Bounds");
    // Brush sides are taken as consecutive runs of the side array in brush order, so a running sum
    // gives each start: side counts of 6, 8 and 6 give starts 0, 6 and 14.
    uint64_t first = 0;
    for (size_t i = 0; (i + 1) * br.size <= raw.size(); ++i) {
      Rec<G> x{br, raw.subspan(i * br.size, br.size)};
      Brush b;
      b.first_side = first;
      b.side_count = x.u16("sideCount");
      first += b.side_count;
      // Bounds and contents are parallel to the brushes by index. Where either array is shorter or
      // absent, the brush keeps its defaults for that part.
      if ((i + 1) * bb.size <= bounds.size()) std::tie(b.mins, b.maxs) = box_of(Rec<G>{bb, bounds.subspan(i * bb.size, bb.size)});
      if ((i + 1) * 4 <= contents.size()) b.contents = static_cast<uint32_t>(le<int32_t>(contents.data() + 4 * i));
      for (size_t k = 0; k < 6; ++k) b.axial_materials[k] = le<int16_t>(x.bytes.data() + field(br, "axialMaterials").offset + 2 * k);
      m.brushes.push_back(b);
    }
  });
  group("smodelNodes", [&] {
    follow(z, h, "smodelNodes", h.u16("smodelNodeCount"));
    // Follows smodelNodes directly, as the stream is read in that order.
    m.map_ents = z.asset(AT::MapEnts, h.ptr("mapEnts", s), h.slot("mapEnts", s));
  });
  group("dynEnts", [&] {
    const size_t counts_at = field(h.r, "dynEntCounts").offset;
    auto count = [&](size_t k) { return uint64_t{le<uint16_t>(h.bytes.data() + counts_at + 2 * k)}; };
    const layout::Field& defs_f = field(h.r, "dynEntDefs");
    const layout::Record& dr = record<G>("DynEntityDef");
    for (size_t i = 0; i < 2; ++i) {
      // The two list pointers are read 8 bytes apart here, where the template loader steps by 4,
      // so follow_nth cannot serve.
      auto defs = s.array(s.ptr_at(h.bytes, defs_f.offset + 8 * i), defs_f.shared, defs_f.align, defs_f.elem_size, count(i));
      if (!defs) continue;
      for (size_t at = 0; at + dr.size <= defs->bytes.size(); at += dr.size) {
        Rec<G> d{dr, defs->bytes.subspan(at, dr.size)};
        DynEnt e;
        e.quat = {le<float>(d.bytes.data() + 4), le<float>(d.bytes.data() + 8), le<float>(d.bytes.data() + 12),
                  le<float>(d.bytes.data() + 16)};
        e.origin = d.vec3("origin");
        // Assets are loaded only for a fresh array. Otherwise the entity is still listed, with its
        // model at the default.
        if (defs->fresh) {
          e.model = z.asset(AT::XModel, d.ptr("xmodel", s), d.slot("xmodel", s));
          z.asset(AT::Fx, d.ptr("destroyFx", s), d.slot("destroyFx", s));
          z.asset(AT::PhysPreset, d.ptr("physPreset", s), d.slot("physPreset", s));
        }
        e.health = d.i32("health");
        e.contents = d.u32("contents");
        m.dyn_ents[i].push_back(e);
      }
    }
    for (Name f : {Name("dynEntRuntimeA"), Name("dynEntRuntimeB"), Name("dynEntRuntimeC")}) {
      const layout::Field& fd = field(h.r, f);
      for (size_t i = 0; i < 2; ++i) s.runtime(s.ptr_at(h.bytes, fd.offset + 8 * i), fd.align, fd.elem_size, count(i));
    }
  });
  s.leave();
  s.pop();
  // Must come before nm is moved away in the link call.
  m.name = strip_commas(nm);
  return z.link(type, std::move(nm), std::move(m));
}

// The template bodies are visible only in this source file, so the two games that use them are
// instantiated here for other callers to link against. IW4 needs no entry, as its load_clipmap is
// a plain overload.
template uint32_t load_clipmap(Zone<Iw3>&, cod4::zone::AssetType);
template uint32_t load_clipmap(Zone<T5>&, bo1::zone::AssetType);
template uint64_t load_brush(Zone<Iw3>&, View, std::optional<uint64_t>, std::vector<Side>&, uint64_t&);
template uint64_t load_brush(Zone<T5>&, View, std::optional<uint64_t>, std::vector<Side>&, uint64_t&);

}  // namespace tesk_bake::iw::zone
