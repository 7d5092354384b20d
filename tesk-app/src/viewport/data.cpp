/*
 * Turns a decoded level into the record that the viewport's picking, drawing and reports read.
 * `DebugData::load` drives it: it keeps the retained level and builds the index from it, then
 * derives the light grid, marker boxes, box trees and collider chunks, and finally moves the
 * remaining lists out of the level. Both trees come from `box_tree_of`, and `marker_tree_of` adds
 * group masks so that a walk can skip hidden kinds. Items tie the results together: a kind plus a
 * position in that kind's own list, which `DebugData::bounds` turns back into a box.
 */
#include "viewport/data.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/text.h"
#include "file/level_file.h"
#include "index/index.h"
#include "level/build.h"
#include "props/props.h"
#include "shell/rgba.h"
#include "symbols/sidecar.h"
#include "text/unicode.h"

namespace tesk_app::view::data {
namespace {

using tesk::Box3;
using tesk_diag::Ref;
using tesk_diag::RefKind;

// Indexed by kind minus `ItemKind::Site`, so the order must follow the enum from Site on. A new
// kind needs its word at the same position.
constexpr std::string_view WORDS[] = {"site", "hurt", "ladder", "use", "ride", "probe", "camera", "problem"};

Box3 around(Vec3 p, float h) { return {p - tesk::splat(h), p + tesk::splat(h)}; }

// A NaN coordinate loses against a number (fmin/fmax).
Box3 join(const Box3& a, const Box3& b) { return tesk::joined(a, b); }

// Each path point contributes a cube of half-size 16: points at x 0 and x 100 give a box from -16
// to 116 along x. A ride without a path has no box, and so no marker either.
std::optional<Box3> ride_box(const tesk::BakedRide& ride) {
  if (ride.path.empty()) return std::nullopt;
  Box3 b = around(ride.path.front(), 16);
  for (size_t i = 1; i < ride.path.size(); ++i) b = join(b, around(ride.path[i], 16));
  return b;
}

void add(std::vector<Marker>& out, ItemKind kind, uint32_t number, uint32_t group, Vec3 lo, Vec3 hi) {
  out.push_back(Marker{Item::of(kind, number), group, lo, hi});
}

}  // namespace

// The plain cast relies on the first `ItemKind` values being those of `RefKind`, in the same
// order. `ref` makes the same assumption in the other direction.
Item Item::of(Ref r) { return of(static_cast<ItemKind>(r.kind), r.number); }

// A section number keeps its low 16 bits alone, so 0x10002 and 2 name the same item and compare
// equal.
Item Item::of(ItemKind kind, uint32_t number) {
  if (kind == ItemKind::Section) number &= 0xffffu;
  return Item(kind, number);
}

// Kinds up to Prop have a reference counterpart. The later ones exist for the viewport alone and
// give none.
std::optional<Ref> Item::ref() const {
  if (static_cast<uint8_t>(kind_) > static_cast<uint8_t>(ItemKind::Prop)) return std::nullopt;
  return Ref::of(static_cast<RefKind>(kind_), number_);
}

// A kind with a reference is written as its letter and number, the others as word and number, such
// as "ladder2". `ref` fails just for kinds above Prop, which keeps the subtraction from going
// below zero.
std::string Item::tag() const {
  if (auto r = ref()) return std::string(1, tesk_diag::kind_letter(r->kind)) + std::to_string(r->number);
  return std::string(WORDS[static_cast<uint8_t>(kind_) - static_cast<uint8_t>(ItemKind::Site)]) +
         std::to_string(number_);
}

// Three cases: a colour the image held, black for a cell of the grid that the image was too short
// for, and mid grey for an index outside the grid.
Rgb8 GridColours::at(uint64_t i) const {
  if (i < colours.size()) return colours[i];
  if (i < cells) return {0, 0, 0};
  return {128, 128, 128};
}

// The first "origin" key decides, even when its value is bad; later ones are not looked at. Pieces
// that are not numbers are skipped, so "1 x 2 3" still counts as three numbers, while two or four
// numbers give no origin.
std::optional<Vec3> origin_of(const tesk::Entity& entity) {
  for (const auto& [key, value] : entity.keys) {
    if (key != "origin") continue;
    float v[3];
    size_t n = 0;
    for (std::string_view piece : text::split_white(value)) {
      const auto f = tesk::text::parse_f32(piece);
      if (!f) continue;
      if (n == 3) return std::nullopt;  // a fourth number
      v[n++] = *f;
    }
    if (n != 3) return std::nullopt;
    // For example "10 20 30" becomes (10, 30, -20).
    return Vec3{v[0], v[2], -v[1]};  // z up in the map, y up in the level
  }
  return std::nullopt;
}

// Each marker's number is its index in its own source list, not its position in the result, so
// skipped entries do not shift the numbers. Each kind has a group bit of its own, which lets
// `marker_tree_of` combine them with OR.
std::vector<Marker> markers_of(const tesk::BakedLevel& l, const std::vector<std::optional<Vec3>>& origins) {
  std::vector<Marker> m;
  auto n = [](size_t i) { return static_cast<uint32_t>(i); };
  for (size_t i = 0; i < l.spawns.size(); ++i) {
    const Vec3 p = l.spawns[i].pos;
    // The position is the middle of the box's floor, not its centre: a spawn at the origin spans y
    // 0 to 72 and 16 units to each side.
    add(m, ItemKind::Spawn, n(i), 0x1, {p.x - 16, p.y, p.z - 16}, {p.x + 16, p.y + 72, p.z + 16});
  }
  for (size_t i = 0; i < l.triggers.size(); ++i) add(m, ItemKind::Trigger, n(i), 0x2, l.triggers[i].lo, l.triggers[i].hi);
  for (size_t i = 0; i < l.teleport_dests.size(); ++i) {
    const Vec3 p = l.teleport_dests[i].pos;
    add(m, ItemKind::Teleport, n(i), 0x4, {p.x - 16, p.y, p.z - 16}, {p.x + 16, p.y + 32, p.z + 16});
  }
  for (size_t i = 0; i < l.doors.size(); ++i) add(m, ItemKind::Door, n(i), 0x8, l.doors[i].lo, l.doors[i].hi);
  for (size_t i = 0; i < l.breakables.size(); ++i)
    add(m, ItemKind::Breakable, n(i), 0x10, l.breakables[i].lo, l.breakables[i].hi);
  for (size_t i = 0; i < l.hurt_volumes.size(); ++i)
    add(m, ItemKind::Hurt, n(i), 0x20, l.hurt_volumes[i].lo, l.hurt_volumes[i].hi);
  for (size_t i = 0; i < l.climbs.size(); ++i) add(m, ItemKind::Ladder, n(i), 0x40, l.climbs[i].lo, l.climbs[i].hi);
  for (size_t i = 0; i < l.uses.size(); ++i) add(m, ItemKind::Use, n(i), 0x80, l.uses[i].lo, l.uses[i].hi);
  for (size_t i = 0; i < l.sites.size(); ++i) add(m, ItemKind::Site, n(i), 0x200, l.sites[i].lo, l.sites[i].hi);
  // `origins` runs parallel to the level's entities, so `i` stays the entity number although
  // entities without an origin get no marker.
  for (size_t i = 0; i < origins.size(); ++i)
    if (origins[i]) {
      const Box3 b = around(*origins[i], 8);
      add(m, ItemKind::Entity, n(i), 0x400, b.lo, b.hi);
    }
  for (size_t i = 0; i < l.punctual_lights.size(); ++i) {
    const Box3 b = around(l.punctual_lights[i].pos, 8);
    add(m, ItemKind::Light, n(i), 0x800, b.lo, b.hi);
  }
  for (size_t i = 0; i < l.probes.size(); ++i) {
    const Box3 b = around(l.probes[i].pos, 10);
    add(m, ItemKind::Probe, n(i), 0x1000, b.lo, b.hi);
  }
  for (size_t i = 0; i < l.rides.size(); ++i)
    if (auto b = ride_box(l.rides[i])) add(m, ItemKind::Ride, n(i), 0x100, b->lo, b->hi);
  for (size_t i = 0; i < l.cameras.size(); ++i) {
    const Box3 b = around(l.cameras[i].pos, 12);
    add(m, ItemKind::Camera, n(i), 0x10000, b.lo, b.hi);
  }
  return m;
}

// Files each collider under the one cell holding its centre in x and z; height is ignored. A
// collider reaching over a cell border is still listed once, so a cell's list does not cover
// everything that overlaps it. Numbers within a cell ascend.
std::map<ChunkKey, std::vector<uint32_t>> chunks_of(std::span<const tesk::BakedCollider> colliders) {
  std::map<ChunkKey, std::vector<uint32_t>> out;
  constexpr float INV = 1.0f / CHUNK;
  for (size_t i = 0; i < colliders.size(); ++i) {
    const auto& c = colliders[i];
    // cell_of's floor, saturation and NaN rule, over a unit cell.
    const int32_t x = tesk_diag::index::cell_of((c.lo.x + c.hi.x) * 0.5f * INV, 1.0f);
    const int32_t z = tesk_diag::index::cell_of((c.lo.z + c.hi.z) * 0.5f * INV, 1.0f);
    out[{x, z}].push_back(static_cast<uint32_t>(i));
  }
  return out;
}

// Builds a binary tree first, then packs its leaves into quads and its inner nodes into four-lane
// wide nodes. In a binary node a count above zero marks a leaf, with `first` an offset into
// `items`; a count of zero marks an inner node whose children are `first` and `first + 1`. Empty
// or non-finite boxes would spoil the bounds and split costs, so they go to `loose`, which a walk
// must test separately.
BoxTree box_tree_of(std::span<const Box3> boxes) {
  BoxTree t;
  t.boxes = boxes.size();
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < boxes.size(); ++i) {
    const Box3& b = boxes[i];
    (tesk::finite(b.lo) && tesk::finite(b.hi) && !tesk::is_empty(b) ? order : t.loose).push_back(i);
  }
  // Without a usable box there is not even a root: `nodes` stays empty and `loose` holds whatever
  // was given.
  if (order.empty()) return t;
  constexpr uint32_t LEAF = 4;  // the pick reads a leaf as one quad of lanes
  static_assert(LEAF <= 4);
  // An estimate, not a limit: leaves may hold fewer than four boxes. Nodes are therefore addressed
  // by index throughout, since `emplace_back` may move them.
  t.nodes.reserve(2 * order.size() / LEAF + 2);
  t.nodes.emplace_back();
  // Children laid out in pairs. Deep paths split at the median, so that no path is
  // longer than 24 + log2 of the box count.
  struct Todo {
    uint32_t node, from, to, depth;
  };
  // Each entry is a node already made but not filled, with the half-open range of `order` it
  // covers. Splitting reorders only within that range, so the ranges of other entries stay valid.
  std::vector<Todo> todo{{0, 0, uint32_t(order.size()), 0}};
  while (!todo.empty()) {
    const Todo w = todo.back();
    todo.pop_back();
    Box3 box = boxes[order[w.from]], centres{tesk::center(box), tesk::center(box)};
    for (uint32_t k = w.from; k < w.to; ++k) {
      box = tesk::joined(box, boxes[order[k]]);
      centres = tesk::grown(centres, tesk::center(boxes[order[k]]));
    }
    t.nodes[w.node].lo = box.lo;
    t.nodes[w.node].hi = box.hi;
    if (w.to - w.from <= LEAF) {
      t.nodes[w.node].first = w.from;
      t.nodes[w.node].count = w.to - w.from;
      continue;
    }
    // The split of least surface-area cost over 16 bins of the centres per axis (rays
    // meet a box about in proportion to its area), else the median of the widest axis.
    const Vec3 e = tesk::extent(centres);
    constexpr int BINS = 16;
    auto area = [](const Box3& b) {
      const Vec3 x = tesk::extent(b);
      return x.x * x.y + x.y * x.z + x.z * x.x;
    };
    float best_cost = std::numeric_limits<float>::infinity();
    int best_axis = -1, best_bin = 0;
    for (int axis = 0; axis < 3 && w.depth < 24; ++axis) {
      // All centres share this coordinate, so no plane can separate them, and the bin formula
      // would divide by zero.
      if (!(e[axis] > 0)) continue;
      std::array<Box3, BINS> bin_box;
      std::array<uint32_t, BINS> bin_count{};
      bin_box.fill(tesk::empty_box());
      auto bin_of = [&](uint32_t i) {
        // The centre's place between the lowest and highest centre, from 0 to 1. With centres from
        // 0 to 80, a centre at 40 falls in bin 8; the one at 80 computes as 16 and is clamped to
        // 15.
        const float f = (tesk::center(boxes[i])[axis] - centres.lo[axis]) / e[axis];
        return std::clamp(int(f * BINS), 0, BINS - 1);
      };
      for (uint32_t k = w.from; k < w.to; ++k) {
        const int bi = bin_of(order[k]);
        bin_box[size_t(bi)] = tesk::joined(bin_box[size_t(bi)], boxes[order[k]]);
        ++bin_count[size_t(bi)];
      }
      // `right_cost[b]` is the cost of bins b to 15 together, gathered from the far end so that
      // the forward sweep can price each split in one step.
      std::array<float, BINS> right_cost{};
      Box3 acc = tesk::empty_box();
      uint32_t n = 0;
      for (int bi = BINS - 1; bi > 0; --bi) {
        acc = tesk::joined(acc, bin_box[size_t(bi)]);
        n += bin_count[size_t(bi)];
        right_cost[size_t(bi)] = n ? area(acc) * float(n) : 0;
      }
      acc = tesk::empty_box();
      n = 0;
      for (int bi = 0; bi + 1 < BINS; ++bi) {
        acc = tesk::joined(acc, bin_box[size_t(bi)]);
        n += bin_count[size_t(bi)];
        // A split with all boxes on one side is no split. Skipping it guarantees two non-empty
        // children, and so that the loop ends.
        if (n == 0 || n == w.to - w.from) continue;
        // Three boxes in area 10 against five in area 4 cost 30 + 20 = 50. `area` is half the true
        // surface, which does not change the comparison. A cost that is infinite or NaN never
        // wins, which leaves the median split.
        const float cost = area(acc) * float(n) + right_cost[size_t(bi + 1)];
        if (cost < best_cost) best_cost = cost, best_axis = axis, best_bin = bi;
      }
    }
    uint32_t mid;
    if (best_axis >= 0) {
      const int axis = best_axis;
      // The bin formula must stay the same as in `bin_of`: the counts that ruled out an empty side
      // were made with it.
      const auto split = std::partition(order.begin() + w.from, order.begin() + w.to, [&](uint32_t i) {
        const float f = (tesk::center(boxes[i])[axis] - centres.lo[axis]) / e[axis];
        return std::clamp(int(f * BINS), 0, BINS - 1) <= best_bin;
      });
      mid = uint32_t(split - order.begin());
    } else {
      const int axis = e.x >= e.y && e.x >= e.z ? 0 : e.y >= e.z ? 1 : 2;
      mid = w.from + (w.to - w.from) / 2;
      // Reached when the centres coincide, the path is deep or no cost was finite. Nine boxes
      // split into four and five. Breaking ties by box number keeps the order strict and the
      // halves repeatable even for identical centres.
      std::nth_element(order.begin() + w.from, order.begin() + mid, order.begin() + w.to, [&](uint32_t a, uint32_t b) {
        const float ca = tesk::center(boxes[a])[axis], cb = tesk::center(boxes[b])[axis];
        return ca < cb || (ca == cb && a < b);
      });
    }
    // Children are appended after their parent, so a child's index is always higher.
    // `marker_tree_of` depends on this when it walks the nodes backwards.
    const uint32_t first = uint32_t(t.nodes.size());
    t.nodes[w.node].first = first;
    t.nodes.emplace_back();
    t.nodes.emplace_back();
    todo.push_back({first, w.from, mid, w.depth + 1});
    todo.push_back({first + 1, mid, w.to, w.depth + 1});
  }
  t.items = std::move(order);
  // The leaves are at most LEAF boxes each: the splits above never leave more.
  std::vector<uint32_t> quad_of(t.nodes.size(), 0);
  // Coordinates are stored by axis, lows in 0 to 2 and highs in 3 to 5, with one lane per box. A
  // short leaf repeats its last box, so a and b become a, b, b, b and each lane holds a real box.
  for (size_t k = 0; k < t.nodes.size(); ++k) {
    const BoxTree::Node& n = t.nodes[k];
    if (n.count == 0) continue;
    quad_of[k] = uint32_t(t.quads.size());
    BoxTree::Quad& q = t.quads.emplace_back();
    for (uint32_t j = 0; j < 4; ++j) {
      const uint32_t i = t.items[n.first + std::min(j, n.count - 1)];
      q.items[j] = i;
      for (int x = 0; x < 3; ++x) {
        q.coords[size_t(x)][j] = boxes[i].lo[x];
        q.coords[size_t(3 + x)][j] = boxes[i].hi[x];
      }
    }
  }
  // Wide nodes for the root and every inner node two levels below one, by level.
  if (t.nodes[0].count == 0) {
    // A queue that is also the numbering: each turn appends one wide node, so a position here
    // equals the index in `t.wides`. When the root is itself a leaf there are no wide nodes, just
    // one quad.
    std::vector<uint32_t> todo_wide{0};
    for (size_t w = 0; w < todo_wide.size(); ++w) {
      const BoxTree::Node& g = t.nodes[todo_wide[w]];
      std::array<uint32_t, 4> lanes{};
      uint32_t used = 0;
      // A leaf child takes one lane and an inner child is replaced by its own two children, so two
      // to four lanes are used.
      for (const uint32_t c : {g.first, g.first + 1}) {
        if (t.nodes[c].count > 0) {
          lanes[used++] = c;
          continue;
        }
        lanes[used++] = t.nodes[c].first;
        lanes[used++] = t.nodes[c].first + 1;
      }
      BoxTree::Wide wide{};
      for (uint32_t j = 0; j < used; ++j) {
        const uint32_t k = lanes[j];
        const BoxTree::Node& n = t.nodes[k];
        for (int x = 0; x < 3; ++x) {
          wide.coords[size_t(x)][j] = n.lo[x];
          wide.coords[size_t(3 + x)][j] = n.hi[x];
        }
        // For an inner node this is the index it is about to get, so it must be read before the
        // push below. Index 0 is the root, which is nobody's child, so a lane with `first` and
        // `count` both 0 is unused.
        wide.first[j] = n.count > 0 ? quad_of[k] : uint32_t(todo_wide.size());
        wide.count[j] = n.count;
        if (n.count == 0) todo_wide.push_back(k);
      }
      t.wides.push_back(wide);
      t.wide_nodes.push_back(lanes);
    }
  }
  return t;
}

// Box numbers are the world's collider numbers. The boxes are padded by 1 unit, so meeting one
// does not yet mean meeting the collider.
BoxTree collider_tree_of(const tesk_trace::World& world) {
  std::vector<Box3> bounds(world.collider_count());
  for (uint32_t i = 0; i < bounds.size(); ++i) bounds[i] = tesk::padded(world.collider(i).bounds, tesk::splat(1));
  return box_tree_of(bounds);
}

// Gives each node the OR of the group bits below it: a leaf with a spawn (0x1) and a door (0x8)
// gets 0x9. The tree's items are positions in `markers`, not item numbers. Markers in `loose` have
// no node, so their group has to be read from the marker itself.
BoxTree marker_tree_of(std::span<const Marker> markers) {
  std::vector<Box3> boxes;
  boxes.reserve(markers.size());
  for (const Marker& m : markers) boxes.push_back({m.min, m.max});
  BoxTree t = box_tree_of(boxes);
  // Children come after their parents.
  t.groups.assign(t.nodes.size(), 0);
  for (size_t k = t.nodes.size(); k-- > 0;) {
    const auto& n = t.nodes[k];
    if (n.count > 0)
      for (uint32_t j = n.first; j < n.first + n.count; ++j) t.groups[k] |= markers[t.items[j]].group;
    else
      t.groups[k] = t.groups[n.first] | t.groups[n.first + 1];
  }
  t.wide_groups.resize(t.wides.size());
  // Copies the masks to the lanes, passing over unused ones by the zero `first` and `count` that
  // `box_tree_of` leaves there.
  for (size_t w = 0; w < t.wides.size(); ++w)
    for (size_t j = 0; j < 4; ++j)
      if (t.wides[w].first[j] != 0 || t.wides[w].count[j] != 0) t.wide_groups[w][j] = t.groups[t.wide_nodes[w][j]];
  return t;
}

// Scales the colour so that its strongest channel is 1, showing hue rather than brightness: (64,
// 32, 0) becomes (1, 0.5, 0) at 0.85 opacity. Black would divide by zero and is returned fully
// transparent.
Rgba grid_mark(Rgb8 c) {
  const uint8_t m = std::max({c[0], c[1], c[2]});
  if (m == 0) return {0, 0, 0, 0};
  return {float(c[0]) / m, float(c[1]) / m, float(c[2]) / m, 0.85f};
}

// A grid above the limit gets no marks at all, so an empty result does not mean an empty grid.
// Cells the image did not reach count as black and become transparent.
std::vector<Rgba> grid_marks_of(const GridColours& g) {
  std::vector<Rgba> out;
  if (g.cells > GRID_MARK_CELLS) return out;
  out.resize(g.cells);
  for (uint64_t i = 0; i < g.cells; ++i) out[i] = grid_mark(i < g.colours.size() ? g.colours[i] : g.at(i));
  return out;
}

// No light grid gives nothing, but a grid with no cells or an image that cannot be read still
// gives its origin, step and dimensions, without colours.
std::optional<GridColours> grid_of(const tesk::BakedLevel& level) {
  if (!level.light_grid) return std::nullopt;
  const tesk::BakedLightGrid& g = *level.light_grid;
  GridColours out;
  out.origin = g.origin;
  out.cell = g.step;
  out.dims = g.dims;
  // In 64 bits: the product of three u32 counts cannot wrap, and no list of that many
  // cells is made; only the colours the image holds are kept.
  const uint64_t xy = uint64_t(g.dims[0]) * g.dims[1];
  // The division tests for overflow before multiplying; a product too large for 64 bits is held at
  // the maximum.
  out.cells = g.dims[2] != 0 && xy > std::numeric_limits<uint64_t>::max() / g.dims[2]
                  ? std::numeric_limits<uint64_t>::max()
                  : xy * g.dims[2];
  if (out.cells == 0) return out;
  const auto px = ui::rgba(g.ambient);
  if (!px || px->width == 0) return out;
  const uint64_t held = px->pixels.size() / 4;  // byte 4i + 2 exists for i below this
  // An image of 6 pixels for 10 cells keeps 6 colours, and one with more pixels than cells is cut
  // to the cell count.
  const uint64_t keep = std::min(held, out.cells);
  out.colours.resize(keep);
  for (uint64_t i = 0; i < keep; ++i)
    out.colours[i] = {px->pixels[4 * i], px->pixels[4 * i + 1], px->pixels[4 * i + 2]};
  return out;
}

// The order matters: the retained copy comes before the index built from it, the origins before
// the markers, the markers before their tree. The lists are moved out of `level` last, because the
// steps above still read them.
DebugData DebugData::load(const std::filesystem::path& path, const tesk::file::LevelFile& file) {
  const auto started = std::chrono::steady_clock::now();
  tesk::BakedLevel level = tesk::file::level_at_hand(file);

  DebugData d;
  // Against the opened file's identity, not a second read of the path: the symbols
  // must belong to the level decoded here.
  tesk::symbols::Loaded side = tesk::symbols::load_for_hash(path, file.identity());
  d.symbols = std::move(side.symbols);
  d.status = d.symbols ? "baked by " + d.symbols->bake.generator : side.status.text();

  d.retained = tesk_diag::view::Retained::from_baked(level);
  d.retained.sections = tesk_diag::view::SectionInfo::of_file(file, {});
  d.index = tesk_diag::index::Index::build(d.retained.level(), d.retained.mesh());

  auto& h = d.header;
  h.hash = file.identity();
  h.name = level.name;
  h.id = level.name;
  h.origin = "file";
  h.symbols = d.status;
  h.build = {{"offline", true}};
  h.notes.clear();
  h.file = tesk::text::lossy_utf8(path.native());
  h.container = 0;
  h.stand = {15, 28, 15};
  h.crouch = {15, 20, 15};
  h.step = 18;
  h.skin = 0.125f;
  h.eye = 50;

  d.grid = grid_of(level);
  if (d.grid) d.grid_marks = grid_marks_of(*d.grid);
  d.collider_tree = collider_tree_of(d.index.world);
  // One entry per entity, present or not, so that an entity's number indexes this list directly.
  d.origins.reserve(level.entities.size());
  for (const auto& e : level.entities) d.origins.push_back(origin_of(e));
  d.markers = markers_of(level, d.origins);
  d.marker_tree = marker_tree_of(d.markers);
  d.chunks = chunks_of(level.colliders);

  // Measured before the moves below, and clamped to fit 32 bits.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  d.indexed_ms = ms <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(ms, std::numeric_limits<uint32_t>::max()));

  d.cameras = std::move(level.cameras);
  d.movers = std::move(level.movers);
  d.rides = std::move(level.rides);
  d.climbs = std::move(level.climbs);
  d.uses = std::move(level.uses);
  d.probes = std::move(level.probes);
  d.acoustics = std::move(level.acoustics);
  return d;
}

// Colliders, surfaces, props, rides and findings are looked up by number, and a number past the
// end of those lists checked here gives nothing. The remaining kinds are searched among the
// markers, so an entity without an origin, or a kind that has no markers, has no box.
std::optional<Box3> DebugData::bounds(const Item& item, const tesk_diag::Findings* findings) const {
  const uint32_t n = item.number();
  switch (item.kind()) {
    case ItemKind::Collider:
      if (n >= retained.colliders.size()) return std::nullopt;
      return Box3{retained.colliders[n].lo, retained.colliders[n].hi};
    case ItemKind::Surface:
      if (n >= retained.batches.size()) return std::nullopt;
      return retained.batches[n].bounds;
    // A material has no box of its own: the result joins the batches that use it, and is none when
    // no batch does.
    case ItemKind::Material: {
      std::optional<Box3> b;
      for (const auto& batch : retained.batches)
        if (batch.material == n) b = b ? join(*b, batch.bounds) : batch.bounds;
      return b;
    }
    case ItemKind::Prop: return tesk_diag::props::bounds(retained.props, n);
    case ItemKind::Ride:
      if (n >= rides.size()) return std::nullopt;
      return ride_box(rides[n]);
    // Needs the findings the number was taken from. A finding without an extent gets a cube of
    // half-size 24 around its point.
    case ItemKind::Problem: {
      if (!findings || n >= findings->findings.size()) return std::nullopt;
      const auto& f = findings->findings[n];
      if (f.extent) return *f.extent;
      return around(f.at, 24);
    }
    default:
      for (const Marker& m : markers)
        if (m.item == item) return Box3{m.min, m.max};
      return std::nullopt;
  }
}

}  // namespace tesk_app::view::data
