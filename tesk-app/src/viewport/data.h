// The debug data of an opened level: everything of it a user can point at, a box for
// each, the diagnostics' tables and spatial index, the symbols sidecar and the few
// lists the renderer does not keep. Built once per level by `DebugData::load` on the
// viewport's load thread, then only read (shared as std::shared_ptr<const DebugData>)
// by drawing, picking, framing, the dump, the checks and the panels.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/index.h"
#include "level/level.h"
#include "root/finding.h"
#include "symbols/symbols.h"
#include "view/header.h"
#include "view/view.h"

namespace tesk::file {
class LevelFile;
}

namespace tesk_app::view::data {

using tesk::Vec3;

// The kinds of item in tag order: 0-12 are the element reference kinds of the
// diagnostics (RefKind, same values), 13-20 the things without an element reference.
enum class ItemKind : uint8_t {
  Collider = 0,
  Surface = 1,
  Material = 2,
  Texture = 3,
  Breakable = 4,
  Door = 5,
  Trigger = 6,
  Teleport = 7,
  Spawn = 8,
  Entity = 9,
  Light = 10,
  Section = 11,
  Prop = 12,
  Site = 13,
  Hurt = 14,
  Ladder = 15,
  Use = 16,
  Ride = 17,
  Probe = 18,
  Camera = 19,
  Problem = 20,
};

// One selectable thing of the viewport: a kind and a number into its list (a section
// keeps only 16 bits of its number, as its element reference does). Small and
// copyable; equal when kind and number are.
class Item {
 public:
  Item() = default;  // collider 0
  // The element reference's item (its number normalised by Ref::of).
  static Item of(tesk_diag::Ref r);
  static Item of(ItemKind kind, uint32_t number);

  ItemKind kind() const { return kind_; }
  uint32_t number() const { return number_; }
  // The element reference of kinds 0-12; none for the others.
  std::optional<tesk_diag::Ref> ref() const;
  // The short name: the kind letter and the number ("C12", "X3"), or the word and the
  // index ("site3", "problem0"), nothing between.
  std::string tag() const;

  bool operator==(const Item&) const = default;

 private:
  Item(ItemKind k, uint32_t n) : kind_(k), number_(n) {}
  ItemKind kind_ = ItemKind::Collider;
  uint32_t number_ = 0;
};

// A precomputed world box for an item, in its marker group (one bit of the view
// settings' `show` mask).
struct Marker {
  Item item;
  uint32_t group = 0;
  Vec3 min;
  Vec3 max;
  bool operator==(const Marker&) const = default;
};

using Rgb8 = std::array<uint8_t, 3>;

// The light grid reduced to one RGB8 colour per cell, x fastest, then y, then z.
struct GridColours {
  // Only the cells the decoded ambient image holds colours for: never more than
  // `cells`, often fewer (empty when the image does not decode).
  std::vector<Rgb8> colours;
  Vec3 origin;
  Vec3 cell;  // the size of one cell
  std::array<uint32_t, 3> dims{};
  uint64_t cells = 0;  // dims x × dims y × dims z

  // Cell i's colour: stored, black for a cell below `cells` the image had no colour
  // for, grey (128, 128, 128) past `cells`.
  Rgb8 at(uint64_t i) const;
  bool operator==(const GridColours&) const = default;
};

// A tree of boxes for ray queries, built once per level. An inner node holds the box
// around its two children (nodes `first` and `first + 1`), a leaf `count` numbers of
// `items` from `first`; node 0 is the root. Boxes not finite or inverted on some axis
// are in `loose`, tested by every query.
struct BoxTree {
  struct Node {
    Vec3 lo, hi;
    uint32_t first = 0;
    uint32_t count = 0;  // 0 for an inner node
  };
  std::vector<Node> nodes;
  std::vector<uint32_t> items;
  // A leaf's boxes by coordinate (lo x, y, z, hi x, y, z) in four lanes, lanes past
  // its count repeating the last box, and its numbers of `items`' entries.
  struct alignas(16) Quad {
    std::array<std::array<float, 4>, 6> coords;
    std::array<uint32_t, 4> items;
  };
  // The tree two levels a step, as the pick's walks read it: wide node w holds the up to
  // four nodes two levels below an inner node, a child that is a leaf standing for
  // itself, the first child's side first. Their boxes by coordinate in four lanes as in a quad, and
  // each one's `first` and `count`: a leaf's quad number and box count, an inner
  // node's wide node and 0; first 0 and count 0 for a lane left empty (wide node 0 is
  // the root's, never a lane). The lanes' node numbers are in `wide_nodes`.
  struct alignas(64) Wide {
    std::array<std::array<float, 4>, 6> coords;
    std::array<uint32_t, 4> first;
    std::array<uint32_t, 4> count;
  };
  std::vector<Wide> wides;
  std::vector<std::array<uint32_t, 4>> wide_nodes;  // per wide node, its lanes' node numbers
  std::vector<Quad> quads;  // the leaves in node order
  std::vector<uint32_t> loose;
  std::vector<uint32_t> groups;  // per node, the marker groups under it (marker trees)
  std::vector<std::array<uint32_t, 4>> wide_groups;  // the same per wide node's lane (0 when empty)
  size_t boxes = 0;              // how many boxes it was built over
};
BoxTree box_tree_of(std::span<const tesk::Box3> boxes);

// The light grid's cross colours by cell, as the marker pass draws them: the largest
// channel scaled to 1 at alpha 0.85, alpha 0 for a black cell. Made once per level for
// grids of at most GRID_MARK_CELLS cells (the frame copies them out), else empty.
using Rgba = std::array<float, 4>;
inline constexpr uint64_t GRID_MARK_CELLS = uint64_t(1) << 20;
Rgba grid_mark(Rgb8 c);
std::vector<Rgba> grid_marks_of(const GridColours& g);

// The column of a collider chunk: floor of the box centre over 512 on x and z.
using ChunkKey = std::pair<int32_t, int32_t>;
inline constexpr float CHUNK = 512;

struct DebugData {
  tesk_diag::view::Retained retained;
  tesk_diag::index::Index index;
  std::optional<tesk::symbols::Symbols> symbols;  // only when the sidecar matches and reads
  std::string status;                             // the one-line symbols status
  tesk_diag::view::Header header;                 // of the text dump
  std::vector<tesk::BakedClimb> climbs;
  std::vector<tesk::BakedUse> uses;
  std::vector<tesk::BakedRide> rides;
  std::vector<tesk::BakedMover> movers;
  tesk::BakedAcoustics acoustics;
  std::vector<tesk::ReflectionProbe> probes;
  std::vector<tesk::BakedCamera> cameras;
  std::optional<GridColours> grid;  // none without a light grid
  std::vector<Marker> markers;
  BoxTree marker_tree;     // of `markers`, by `marker_tree_of`
  BoxTree collider_tree;   // of the collision world's collider bounds grown by 1
  std::vector<Rgba> grid_marks;  // of `grid`, by `grid_marks_of`
  std::vector<std::optional<Vec3>> origins;  // per entity, in level coordinates
  std::map<ChunkKey, std::vector<uint32_t>> chunks;  // collider indices, ascending
  uint32_t indexed_ms = 0;                           // how long `load` took

  // Builds the record of the level at `path`, opened as `file` (with whatever blob
  // stores the caller attached for its missing blobs). The only error is the level
  // decoder's (tesk::Error, unchanged); a missing, stale, foreign or unreadable sidecar
  // shows in `status` instead.
  static DebugData load(const std::filesystem::path& path, const tesk::file::LevelFile& file);

  // The world box of one item; none for textures, sections, entities without an
  // origin, problems without `findings`, and any number past the end of its list.
  std::optional<tesk::Box3> bounds(const Item& item, const tesk_diag::Findings* findings) const;
};

// How the viewport and the panels hold a loaded record.
using SharedData = std::shared_ptr<const DebugData>;

// The pieces of one load, exposed for tests and the benchmark.
// An entity's "origin" in level coordinates: the first key exactly "origin", three
// numbers (a, b, c) among its white-space separated pieces give (a, c, -b).
std::optional<Vec3> origin_of(const tesk::Entity& entity);
// The markers of a decoded level (and its entity origins), in the fixed list order.
std::vector<Marker> markers_of(const tesk::BakedLevel& level, const std::vector<std::optional<Vec3>>& origins);
// The tree over a collision world's collider bounds, each grown by the unit its own
// ray walk keeps around a box.
BoxTree collider_tree_of(const tesk_trace::World& world);
// The tree over the markers' boxes for the ray tests, with their groups.
BoxTree marker_tree_of(std::span<const Marker> markers);
// The collider columns.
std::map<ChunkKey, std::vector<uint32_t>> chunks_of(std::span<const tesk::BakedCollider> colliders);
// The light-grid colours; none without a grid.
std::optional<GridColours> grid_of(const tesk::BakedLevel& level);

}  // namespace tesk_app::view::data
