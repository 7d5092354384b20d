// The read-only queries of a parsed map: props of the game lumps, face polygons, the
// brushes of a model and ambient light at a point.
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "engines/source/bsp/bsp.h"

namespace tesk_bake::source::bsp {

namespace {

// The first match wins, and the pointer leads into `lumps`, so it holds only while that vector is
// unchanged.
const GameLump* find_game_lump(const std::vector<GameLump>& lumps, uint32_t id) {
  for (const GameLump& g : lumps)
    if (g.id == id) return &g;
  return nullptr;
}

// A count followed by that many records of at least `min_bytes` each: room is reserved
// only for what the rest of the lump could hold.
size_t room_for(const Reader& r, int32_t count, size_t min_bytes) {
  // The position is clamped so that one past the end gives 0 bytes left, not a wrapped difference.
  // A count of 1,000,000 with 1000 bytes left at 128 each reserves 7 entries. Callers reject
  // negative counts first, since the cast would turn them into huge ones.
  const size_t left = r.data.size() - std::min(r.pos, r.data.size());
  return std::min(size_t(count), left / min_bytes);
}

}  // namespace

// No lump gives nullopt, while a lump with no props still returns its dictionary and leaves. The
// record size is worked out from the bytes left rather than from the version.
std::optional<StaticProps> Bsp::static_props() const {
  const GameLump* g = find_game_lump(game_lumps, SPRP);
  if (!g) return std::nullopt;
  const uint16_t v = g->version;
  Reader r{g->data};
  auto step = [&](const char* label, auto&& f) { return tesk::with_context(fmt::format("sprp v{}: {}", v, label), f); };
  StaticProps out;
  out.version = v;

  const int32_t dict_count = step("dict count", [&] { return r.i32(); });
  if (dict_count < 0) tesk::fail("sprp: negative dict count");
  out.dictionary.reserve(room_for(r, dict_count, 128));
  step("dict", [&] {
    for (int32_t i = 0; i < dict_count; ++i) out.dictionary.push_back(r.cstr());
  });
  const int32_t leaf_count = step("leaf count", [&] { return r.i32(); });
  if (leaf_count < 0) tesk::fail("sprp: negative leaf count");
  out.leaves.reserve(room_for(r, leaf_count, 2));
  step("leafs", [&] {
    for (int32_t i = 0; i < leaf_count; ++i) out.leaves.push_back(r.u16());
  });
  const int32_t prop_count = step("prop count", [&] { return r.i32(); });
  if (prop_count < 0) tesk::fail("sprp: negative prop count");
  if (prop_count == 0) return out;

  // `r` stays at the first record from here on, and every record is addressed from `r.pos`. With
  // 760 bytes left and 10 props the stride is 76.
  const size_t remaining = g->data.size() - std::min(r.pos, g->data.size());
  const size_t stride = remaining / size_t(prop_count);
  if (remaining % size_t(prop_count) != 0)
    tesk::fail("sprp v{}: {} bytes is not a multiple of {} props", v, remaining, prop_count);
  if (stride < 56) tesk::fail("sprp v{}: {} byte props are shorter than the 56 byte v4 layout", v, stride);
  // Version 11 puts a uniform scale after the 76 bytes of version 10 (80-byte records).
  constexpr size_t SCALE_AT = 76;
  // The full count can be reserved here: the checks above prove that each prop has at least 56
  // bytes in the lump.
  out.props.reserve(size_t(prop_count));
  for (size_t i = 0; i < size_t(prop_count); ++i) {
    // The fields read below fill exactly these 56 bytes. Whatever a longer record holds after them
    // is stepped over by the stride.
    Reader p{std::span<const uint8_t>(g->data).subspan(r.pos + i * stride, 56)};
    StaticProp s;
    s.origin = p.vec3();
    s.angles = p.vec3();
    s.model_index = p.u16();
    s.first_leaf = p.u16();
    s.leaf_count = p.u16();
    s.solid = p.u8();
    s.flags = p.u8();
    s.skin = p.i32();
    s.fade_min = p.f32();
    s.fade_max = p.f32();
    s.lighting_origin = p.vec3();
    // Both tests are needed: a version 11 lump with 76-byte records has no room for a scale, and
    // its props keep the default.
    if (v >= 11 && stride >= SCALE_AT + 4) {
      Reader q{std::span<const uint8_t>(g->data).subspan(r.pos + i * stride + SCALE_AT, 4)};
      const float k = q.f32();
      s.scale = std::isfinite(k) && k > 0 ? k : 1.0f;  // any other scale would draw nothing
    }
    // One bad index fails the whole lump, and the check must come before the dictionary is indexed
    // below.
    if (s.model_index >= out.dictionary.size())
      tesk::fail("sprp: prop {}: type {} of {}", i, s.model_index, out.dictionary.size());
    s.model = out.dictionary[s.model_index];
    out.props.push_back(std::move(s));
  }
  return out;
}

std::optional<DetailProps> Bsp::detail_props() const {
  const GameLump* g = find_game_lump(game_lumps, DPRP);
  if (!g) return std::nullopt;
  Reader r{g->data};
  auto count = [&](const char* label) {
    const int32_t n = tesk::with_context(fmt::format("dprp: {} count", label), [&] { return r.i32(); });
    if (n < 0) tesk::fail("dprp: negative {} count", label);
    return n;
  };
  DetailProps out;
  const int32_t models = count("model");
  out.models.reserve(room_for(r, models, 128));
  for (int32_t i = 0; i < models; ++i) out.models.push_back(r.cstr());
  const int32_t sprites = count("sprite");
  out.sprites.reserve(room_for(r, sprites, 32));
  for (int32_t i = 0; i < sprites; ++i) {
    DetailSprite s;
    for (auto* pair : {&s.ul, &s.lr, &s.tex_ul, &s.tex_lr}) {
      (*pair)[0] = r.f32();
      (*pair)[1] = r.f32();
    }
    out.sprites.push_back(s);
  }
  const int32_t objects = count("object");
  // This return also keeps the stride division below from dividing by zero.
  if (objects == 0) return out;
  const size_t remaining = g->data.size() - std::min(r.pos, g->data.size());
  const size_t stride = remaining / size_t(objects);
  // A remainder is accepted here, unlike for static props: 105 bytes for 2 objects give a stride
  // of 52 and leave the last byte unread.
  if (stride < 52)
    tesk::fail("dprp v{}: {} byte objects are shorter than the {} byte v4 layout", g->version, stride, 52);
  out.objects.reserve(size_t(objects));
  for (size_t i = 0; i < size_t(objects); ++i) {
    Reader p{std::span<const uint8_t>(g->data).subspan(r.pos + i * stride, 52)};
    DetailObject o;
    o.origin = p.vec3();
    o.angles = p.vec3();
    o.model = p.u16();
    // Read only to step over two bytes, so that the lighting comes from offset 28.
    p.u16();
    o.lighting = p.bytes4();
    // Setting the position skips the bytes between the fields that are kept: orientation is at 40,
    // type at 44 and scale at 48, ending the 52-byte view.
    p.pos = 40;
    o.orientation = p.u8();
    p.pos = 44;
    o.type = p.u8();
    p.pos = 48;
    o.scale = p.f32();
    out.objects.push_back(o);
  }
  return out;
}

std::optional<Plane> Bsp::face_plane(const Face& face) const {
  if (face.plane >= planes.size()) return std::nullopt;
  Plane p = planes[face.plane];
  // Negating normal and distance together keeps the same plane but turns its front around: (0, 0,
  // 1) at 64 becomes (0, 0, -1) at -64, still z = 64.
  if (face.side != 0) {
    p.normal = {-p.normal[0], -p.normal[1], -p.normal[2]};
    p.dist = -p.dist;
  }
  return p;
}

std::vector<Vec3> Bsp::face_vertices(const Face& face) const {
  std::vector<Vec3> out;
  face_vertices(face, out);
  return out;
}

// `out` is replaced, not appended to. The first reference out of range ends the walk, so a damaged
// face yields the vertices found before it.
void Bsp::face_vertices(const Face& face, std::vector<Vec3>& out) const {
  out.clear();
  if (face.edge_count <= 0 || face.first_edge < 0) return;
  out.reserve(size_t(face.edge_count));
  for (int32_t k = 0; k < face.edge_count; ++k) {
    const uint64_t s = uint64_t(face.first_edge) + uint64_t(k);
    if (s >= surfedges.size()) break;
    const int32_t e = surfedges[s];
    // The sign gives the direction along the edge: 5 takes the first vertex of edge 5, -5 its
    // second. Unsigned negation also handles the lowest int32, which has no positive counterpart.
    const uint32_t edge = e < 0 ? 0u - uint32_t(e) : uint32_t(e);
    if (edge >= edges.size()) break;
    const uint16_t vert = edges[edge][e >= 0 ? 0 : 1];
    if (vert >= vertices.size()) break;
    out.push_back(vertices[vert]);
  }
}

std::vector<uint32_t> Bsp::model_brushes(const Model& model) const {
  // The leaves' brush ranges are merged before they are read, so the work is bounded by the
  // leaf-brush list however many leaves share a range, and nothing scales with the
  // map's brush count (a map may hold many small models).
  std::vector<std::pair<size_t, size_t>> ranges;
  std::vector<int32_t> stack{model.head_node};
  // In a proper tree each node and leaf is visited once, so this bound is never reached early; it
  // ends the walk when child references form a loop.
  const uint64_t steps = uint64_t(nodes.size()) + leaves.size() + 1;
  for (uint64_t i = 0; i < steps && !stack.empty(); ++i) {
    const int32_t ref = stack.back();
    if (ref >= 0) {
      if (size_t(ref) < nodes.size()) {
        // The node's own slot is reused for child 0, so the stack grows by at most one entry per
        // step.
        stack.back() = nodes[size_t(ref)].children[0];
        stack.push_back(nodes[size_t(ref)].children[1]);
      } else {
        stack.pop_back();
      }
      continue;
    }
    stack.pop_back();
    // Negative references name leaves: -1 is leaf 0 and -8 is leaf 7.
    const uint32_t leaf = uint32_t(-1 - int64_t(ref));
    if (leaf >= leaves.size()) continue;
    const Leaf& l = leaves[leaf];
    const size_t end = std::min<size_t>(size_t(l.first_leaf_brush) + l.leaf_brush_count, leaf_brushes.size());
    if (l.first_leaf_brush < end) ranges.emplace_back(l.first_leaf_brush, end);
  }
  // Sorting by start lets a single mark, `done`, prevent repeated reads: (0, 5), (3, 8), (10, 12)
  // read entries 0-4, 5-7 and 10-11.
  std::sort(ranges.begin(), ranges.end());
  std::vector<uint32_t> out;
  size_t done = 0;  // leaf-brush entries below this are read
  for (const auto& [first, end] : ranges) {
    for (size_t k = std::max(first, done); k < end; ++k)
      if (leaf_brushes[k] < brushes.size()) out.push_back(leaf_brushes[k]);
    done = std::max(done, end);
  }
  // Different leaf-brush entries can name the same brush, so duplicates are removed here; the
  // result is in ascending order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// One cube face colour, linear, weighted.
void add_colour(float* out, const std::array<uint8_t, 4>& c, float weight) {
  const std::array<float, 3> l = rgbexp_linear(c);
  out[0] += l[0] * weight;
  out[1] += l[1] * weight;
  out[2] += l[2] * weight;
}

}  // namespace

// Finds the leaf holding the point, picks its range of samples and averages them by closeness.
// Face f's red, green and blue are at 3f to 3f + 2.
std::optional<std::array<float, 18>> Bsp::ambient_cube_l(const Vec3& point) const {
  // The leaf under the point.
  int64_t child = 0;
  uint64_t descents = 0;
  while (child >= 0) {
    // A path without a loop cannot pass more nodes than exist, so a longer one is given up.
    if (descents++ > nodes.size()) return std::nullopt;
    if (uint64_t(child) >= nodes.size()) return std::nullopt;
    const Node& n = nodes[size_t(child)];
    const size_t plane = n.plane < 0 ? 0 : size_t(n.plane);
    if (plane >= planes.size()) return std::nullopt;
    const Plane& p = planes[plane];
    const float d = p.normal[0] * point[0] + p.normal[1] * point[1] + p.normal[2] * point[2] - p.dist;
    // A point exactly on the plane goes to child 0.
    child = d >= 0 ? n.children[0] : n.children[1];
  }
  const uint64_t leaf = uint64_t(-1 - child);
  if (leaf >= leaves.size()) return std::nullopt;

  const bool hdr = !hdr_lighting.empty();
  const auto& index = hdr && !hdr_leaf_ambient_index.empty() ? hdr_leaf_ambient_index : leaf_ambient_index;
  const auto& samples = hdr && !hdr_leaf_ambient.empty() ? hdr_leaf_ambient : leaf_ambient;

  // Uses the cube stored in the leaf itself, at full weight, when the sample lists give nothing
  // usable.
  auto fallback = [&]() -> std::optional<std::array<float, 18>> {
    const Leaf& l = leaves[leaf];
    if (!l.ambient) return std::nullopt;
    std::array<float, 18> out{};
    for (size_t f = 0; f < 6; ++f) add_colour(&out[3 * f], (*l.ambient)[f], 1.0f);
    return out;
  };

  uint64_t first = 0, count = 0, box = leaf;
  // Without an index, one sample per leaf means that the leaf number is also the sample number.
  if (index.empty() && samples.size() == leaves.size()) {
    first = leaf;
    count = 1;
  } else if (leaf < index.size()) {
    count = index[leaf].count;
    first = index[leaf].first;
    // A zero count with a nonzero `first` redirects to another leaf's entry. {0, 12} reads entry
    // 12; if that is {4, 30}, samples 30 to 33 are used, placed in leaf 12's box. Only one
    // redirect is followed.
    if (count == 0 && first != 0) {
      if (first >= index.size()) return fallback();
      box = first;
      count = index[box].count;
      first = index[box].first;
    }
    if (count == 0 || first + count > samples.size()) return fallback();
  } else {
    return fallback();
  }
  if (box >= leaves.size()) return std::nullopt;

  const Leaf& b = leaves[box];
  std::array<float, 18> sum{};
  float weights = 0;
  for (uint64_t s = first; s < first + count; ++s) {
    const LeafAmbientLighting& a = samples[s];
    float d2 = 0;
    for (int k = 0; k < 3; ++k) {
      const float lo = float(b.mins[k]);
      // The byte runs from the box's low side to its high side: 51 in a box from 0 to 510 lies at
      // 102.
      const float at = lo + float(a.pos[k]) / 255.0f * (float(b.maxs[k]) - lo);
      d2 += (at - point[k]) * (at - point[k]);
    }
    // Adding 1 keeps the weight finite when the point is on the sample: distance 0 weighs 1,
    // distance 3 weighs 0.1.
    const float w = 1.0f / (d2 + 1.0f);
    for (size_t f = 0; f < 6; ++f) add_colour(&sum[3 * f], a.cube[f], w);
    weights += w;
  }
  // Written as a negation so that a NaN total is refused along with zero.
  if (!(weights > 0)) return std::nullopt;
  for (float& c : sum) c /= weights;
  return sum;
}

}  // namespace tesk_bake::source::bsp
