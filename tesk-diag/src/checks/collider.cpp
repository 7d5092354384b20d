/*
 * Checks a level's colliders for broken shapes, odd sizes and places, walls or clips with no art,
 * and repeated boxes. The run first derives the drawn hull and the level volume, then tests
 * colliders one by one on the pool, in chunks that merge back in collider order. Two passes over
 * the whole level follow, because hollow clips and duplicates show only when colliders are
 * grouped. Both passes use the symbols to group by source row; without them the first leaves a
 * note and the second reports each group on its own.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "checks/checks.h"
#include "checks/ids.h"
#include "core/pool.h"
#include "core/text.h"
#include "symbols/symbols.h"
#include "text/text.h"

namespace tesk_diag::checks::collider {
namespace {

using tesk::BakedCollider;

// The longest side a box may have before it counts as huge; beyond it a clip is no longer reported
// as a wall the player cannot see.
constexpr float BIG = 4096;

bool finite_box(const BakedCollider& c) { return tesk::finite(c.lo) && tesk::finite(c.hi); }

// Why the shape cannot bound a volume, as "{} planes" and the like; none when it can.
struct ShapeText {
  bool malformed = false;
  std::string words;
};

// A hull stores its faces end to end: sizes holds the corner count of each face and loops the
// point indices. A box has six sizes of 4, so 24 loops entries, each below its 8 points. A sum
// that differs, an index out of range or fewer than 4 points marks it malformed. The words are
// filled in either way, since the degenerate finding prints them even when only the box is at
// fault.
ShapeText shape_of(const BakedCollider& c, size_t models) {
  ShapeText out;
  if (const auto* p = std::get_if<tesk::ColliderPlanes>(&c.shape)) {
    out.malformed = p->planes.size() < 4;
    out.words = fmt::format("{} planes", p->planes.size());
  } else if (const auto* h = std::get_if<tesk::BakedHull>(&c.shape)) {
    uint64_t sum = 0;
    for (uint16_t s : h->sizes) sum += s;
    bool bad_corner = false;
    for (uint16_t k : h->loops) bad_corner |= k >= h->points.size();
    out.malformed = sum != h->loops.size() || bad_corner || h->points.size() < 4;
    out.words = fmt::format("{} planes", h->sizes.size());
  } else if (const auto* m = std::get_if<tesk::BakedMesh>(&c.shape)) {
    bool bad_index = false;
    for (uint32_t i : m->indices) bad_index |= i >= m->vertices.size();
    out.malformed = m->indices.size() % 3 != 0 || bad_index || m->indices.size() < 3;
    out.words = fmt::format("{} triangles", m->indices.size() / 3);
  } else if (const auto* in = std::get_if<tesk::ColliderInstance>(&c.shape)) {
    out.malformed = in->model >= models;
    out.words = fmt::format("collision model {}", in->model);
  }
  return out;
}

bool convex(const BakedCollider& c) {
  return std::holds_alternative<tesk::ColliderPlanes>(c.shape) || std::holds_alternative<tesk::BakedHull>(c.shape);
}

size_t plane_count(const BakedCollider& c) {
  if (const auto* p = std::get_if<tesk::ColliderPlanes>(&c.shape)) return p->planes.size();
  if (const auto* h = std::get_if<tesk::BakedHull>(&c.shape)) return h->sizes.size();
  return 0;
}

// Clamping x at zero keeps the result from going below zero when every side is negative.
float largest_of(Vec3 size) { return std::max({std::max(size.x, 0.0f), size.y, size.z}); }

Finding boxed(std::string_view id, Severity sev, std::string msg, uint32_t i, const BakedCollider& c) {
  return Finding(id, sev, std::move(msg)).item(Ref::of(RefKind::Collider, i)).with_extent(c.lo, c.hi);
}

// Filled once before the chunks start, then only read by them, so the workers can share it.
struct Shared {
  const Context& cx;
  double level_volume = 0;
  Aabb drawn = tesk::empty_box();  // around every batch's stored box
};

// Whether the box stands amid drawn space: along each axis both ways, from its centre,
// the first drawn triangle met shows its front. A box past the drawn hull sees backs, or
// nothing, on some side.
bool amid_drawn(const Shared& sh, const BakedCollider& c) {
  const Vec3 centre = (c.lo + c.hi) * 0.5f;
  for (int a = 0; a < 3; ++a)
    for (bool up : {false, true}) {
      // The ray stops at the drawn hull, since no batch box reaches past it. Any result other than
      // 1, a miss included, fails the whole test at once, so all six directions must agree.
      const float length = up ? sh.drawn.hi[a] - centre[a] : centre[a] - sh.drawn.lo[a];
      if (sh.cx.index.drawn.first_side(sh.cx.mesh, centre, a, up, length) != 1) return false;
    }
  return true;
}

// Steps 2 to 8 of one collider, after its validity.
void one(const Shared& sh, uint32_t i, Sink& out) {
  // Findings go to the chunk's own sink. The early returns matter: each one narrows which kinds of
  // collider the later tests may assume.
  const Context& cx = sh.cx;
  const BakedCollider& c = cx.level.colliders[i];
  const Vec3 size = c.hi - c.lo;
  // Formatted only for a collider that gets a finding: most get none.
  auto st = [&] { return text::fmt_size(c.lo, c.hi); };
  const ShapeText shape = shape_of(c, cx.level.collision_models.size());
  // Leaving here keeps infinite or NaN corners and unusable shapes out of the size arithmetic and
  // the index queries below.
  if (!finite_box(c) || !valid(c.lo, c.hi) || shape.malformed) {
    out.push(boxed(COLLIDER_DEGENERATE, Severity::Error, fmt::format("{} with {} cannot bound a volume", st(), shape.words),
                   i, c));
    return;
  }
  // One unit of slack on each side lets a box that just touches or slightly overshoots the bounds
  // pass: with a low bound of 0, -0.5 passes and -1.5 is reported.
  const Aabb& lb = cx.level.bounds;
  if (c.lo.x < lb.lo.x - 1 || c.lo.y < lb.lo.y - 1 || c.lo.z < lb.lo.z - 1 || c.hi.x > lb.hi.x + 1 ||
      c.hi.y > lb.hi.y + 1 || c.hi.z > lb.hi.z + 1)
    out.push(boxed(COLLIDER_OUTSIDE_BOUNDS, Severity::Warn, fmt::format("{} reaches outside the level bounds", st()), i, c));
  if (cx.level.kill_y > c.hi.y)
    out.push(boxed(COLLIDER_BELOW_KILL, Severity::Info, fmt::format("{} sits entirely below the kill plane", st()), i, c));
  // Only one of the two tiny findings can come out: sides of 0.5, 0.2 and 0.9 warn, sides of 3, 2
  // and 0.5 give the info, and a thin 100 by 1 by 1 strip gives neither.
  const float largest = largest_of(size);
  if (largest < 1)
    out.push(boxed(COLLIDER_TINY, Severity::Warn, fmt::format("{} is thinner than a unit on every axis", st()), i, c));
  else if (size.x < 4 && size.y < 4 && size.z < 4)
    out.push(boxed(COLLIDER_TINY, Severity::Info, fmt::format("{} is smaller than {}u on every axis", st(), 4), i, c));
  const bool water = c.flags & tesk::COLLIDER_WATER, sky = c.flags & tesk::COLLIDER_SKY;
  if (water && !c.material)
    out.push(boxed(WATER_NO_MATERIAL, Severity::Info, fmt::format("{} water volume names no surface material", st()), i, c));
  // Computed in double, as the product of three large sides soon exceeds what a float holds
  // exactly. In a level of 1000 units a side, a box of 600 by 600 by 400 is 144 million against a
  // limit of 125 million, so it is reported although no side passes the length limit. A level
  // volume of zero turns the volume test off and leaves the length test.
  const double volume = double(size.x) * double(size.y) * double(size.z);
  if (!sky && !water && (largest > BIG || (sh.level_volume > 0 && volume > sh.level_volume * 0.125)))
    out.push(boxed(COLLIDER_HUGE, Severity::Info, fmt::format("{} covers an unusually large part of the level", st()), i, c)
                 .with_value(largest));
  // Triangle meshes and model instances stop here; the art tests below are for solids made of
  // planes.
  if (!convex(c)) return;
  // A ladder's or a clip's art stands near its volume; a drawn solid's art is drawn by
  // its own faces or crosses it, so the floor it stands on does not count. Triangles are
  // tested, so a long one with no vertex near counts too.
  const Vec3 glo = c.lo - tesk::splat(16), ghi = c.hi + tesk::splat(16);
  const bool ladder = c.flags & tesk::COLLIDER_LADDER;
  const bool near_only = ladder || (c.flags & tesk::COLLIDER_NODRAW);
  // The art result has three states: true, false and unknown. Unknown arises when the solid query
  // gives no answer, and it must not be read as false, which would report a wall as invisible
  // without evidence. The pair's first part is tested as a count and its second is the box of that
  // art.
  const auto own = near_only ? std::nullopt : cx.index.drawn.art_of_solid(cx.mesh, c.lo, c.hi);
  const std::optional<bool> art = near_only ? cx.index.drawn.has_art(cx.mesh, glo, ghi)
                                            : own ? std::optional<bool>(own->first > 0) : std::nullopt;
  if (ladder && art == false)
    out.push(boxed(LADDER_NO_ART, Severity::Warn, fmt::format("{} ladder volume has nothing drawn near it", st()), i, c)
                 .with_value(float(volume)));
  // The ladder test stands before this line on purpose, so a ladder that is also a breakable, a
  // door, water or sky is still checked for art.
  if (water || sky || c.breakable || c.door) return;
  if (c.flags & tesk::COLLIDER_NODRAW) {
    // An unknown result compares unequal to false, so it falls to the plain info finding. The same
    // happens to a clip above the length limit or one whose source name marks it as caulk, nodraw
    // or sky.
    if (art == false && largest <= BIG && !caulk_like(source_name(cx.symbols, i)))
      out.push(boxed(COLLIDER_CLIP_NO_ART, Severity::Warn,
                     fmt::format("{} clip volume has nothing drawn inside it: a wall the player cannot see", st()), i, c)
                   .with_value(float(volume)));
    else
      out.push(boxed(COLLIDER_CLIP, Severity::Info, fmt::format("{} is solid and never drawn by design", st()), i, c));
    return;
  }
  // From here the art result is known and came from the solid query, so its pair is present when
  // the result is true.
  if (ladder || !art || c.kind == tesk::ColliderKind::Volume) return;
  if (*art) {
    const Aabb& a = own->second;
    float fat = 0;
    // Takes the largest gap between the box and its art over all six sides. A box from 0 to 100
    // with art from 10 to 60 has gaps of 10 and 40, so it is reported with 40. Art reaching past
    // the box gives a negative gap, which the starting zero discards.
    for (int k = 0; k < 3; ++k) fat = std::max({fat, a.lo[k] - c.lo[k], c.hi[k] - a.hi[k]});
    if (fat > 32)
      out.push(boxed(COLLIDER_FAT, Severity::Info, fmt::format("{} reaches {:.0f}u past the art inside it", st(), fat), i, c)
                   .with_value(fat));
  } else if (cx.index.drawn.faced(cx.mesh, c.lo, c.hi) == true ||
             (overlaps(c.lo, c.hi, sh.drawn.lo, sh.drawn.hi) && cx.index.art.has_art(glo, ghi) == false &&
              cx.index.drawn.has_art(cx.mesh, glo, ghi) == false && amid_drawn(sh, c))) {
    // A box in drawn, open space is a wall the player meets: one standing on a floor,
    // against a wall or under a ceiling that looks at it, or one amid the drawn world
    // with nothing drawn anywhere near. A box just behind the drawn hull, inside other
    // solids or out past everything drawn has no face the compiler had to draw.
    out.push(boxed(COLLIDER_INVISIBLE, Severity::Warn,
                   fmt::format("{} has no drawn art inside it: a wall the player cannot see", st()), i, c)
                 .with_value(float(volume)));
  }
}

// Groups convex colliders by a key of box, plane count and flags, then reports groups of two or
// more. Groups that can be traced to source rows come first, the rest after them.
void duplicates(const Context& cx, Sink& sink) {
  using Key = std::array<int64_t, 8>;
  // The hash only picks the bucket; equality of the whole key decides membership, so a collision
  // cannot join two different boxes.
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 0x9e3779b97f4a7c15ull;
      for (int64_t v : k) h = (h ^ uint64_t(v)) * 0x100000001b3ull;
      return size_t(h ^ (h >> 29));
    }
  };
  std::unordered_map<Key, std::vector<uint32_t>, KeyHash> groups;
  // Pointers into the map stay valid while it grows, because an unordered map does not move its
  // elements on a rehash. Walking this list instead of the map keeps the findings in a stable
  // order.
  std::vector<const std::vector<uint32_t>*> order;  // by lowest member: first met
  const auto& cs = cx.level.colliders;
  for (size_t i = 0; i < cs.size(); ++i) {
    const BakedCollider& c = cs[i];
    if (!convex(c)) continue;
    Key k{};
    for (int a = 0; a < 3; ++a) {
      // Corners are rounded to half units, so tiny differences do not hide a duplicate: 10.1 and
      // 10.2 both become 20, while 10.3 becomes 21. Saturation keeps huge coordinates within range
      // of the integer key.
      k[a] = tesk::text::saturate_i32(std::round(double(c.lo[a]) * 2));
      k[3 + a] = tesk::text::saturate_i32(std::round(double(c.hi[a]) * 2));
    }
    k[6] = int64_t(plane_count(c));
    k[7] = c.flags;
    auto [it, fresh] = groups.try_emplace(k);
    if (fresh) order.push_back(&it->second);
    it->second.push_back(uint32_t(i));
  }
  // With the sidecar, the groups whose members all name a source row are joined by the
  // set of rows they come from: two duplicated patches give one finding, not one per
  // prism pair.
  std::map<std::vector<uint32_t>, std::vector<const std::vector<uint32_t>*>> by_sources;
  std::vector<const std::vector<uint32_t>*> alone;
  std::vector<std::vector<uint32_t>> keys_in_order;
  for (const auto* members : order) {
    if (members->size() < 2) continue;
    std::vector<uint32_t> rows;
    // A single member without a valid source row sends the whole group to the plain list, since
    // its set of rows would be incomplete.
    bool known = cx.symbols != nullptr;
    for (uint32_t m : *members) {
      if (!known) break;
      const uint32_t row = m < cx.symbols->colliders.size() ? cx.symbols->colliders[m].source : tesk::symbols::NONE;
      known = row < cx.symbols->sources.size();
      rows.push_back(row);
    }
    if (!known) {
      alone.push_back(members);
      continue;
    }
    // Sorting and removing repeats makes the rows a set. If colliders 3 and 9 match and come from
    // rows 5 and 7, and colliders 4 and 10 match and come from rows 7 and 5, both groups get the
    // key 5, 7 and end in one finding of four colliders.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    auto [it, fresh] = by_sources.try_emplace(rows);
    if (fresh) keys_in_order.push_back(rows);
    it->second.push_back(members);
  }
  for (const auto& rows : keys_in_order) {
    const auto& groups = by_sources.at(rows);
    std::vector<Ref> refs;
    Aabb u = tesk::empty_box();
    for (const auto* members : groups)
      for (uint32_t m : *members) {
        refs.push_back(Ref::of(RefKind::Collider, m));
        u = tesk::joined(u, Aabb{cs[m].lo, cs[m].hi});
      }
    // The first group met holds the lowest collider of the joined ones, so the place named in the
    // message does not depend on hashing.
    const BakedCollider& first = cs[groups.front()->front()];
    std::string names;
    // Names at most four sources, to bound the message when many objects overlap.
    for (size_t k = 0; k < rows.size() && k < 4; ++k) {
      if (!names.empty()) names += ", ";
      names += cx.symbols->describe_source(cx.symbols->sources[rows[k]]);
    }
    if (rows.size() > 4) names += ", ...";
    sink.push(Finding(COLLIDER_DUPLICATE, Severity::Info,
                      fmt::format("{} colliders of {} source objects ({}) repeat each other's box, plane count and "
                                  "flags, first at {}",
                                  refs.size(), rows.size(), names,
                                  text::fmt_point(tesk::center(Aabb{first.lo, first.hi}))))
                  .with_items(refs)
                  .with_extent(u.lo, u.hi)
                  .with_value(float(refs.size())));
  }
  for (const auto* members : alone) {
    const BakedCollider& first = cs[members->front()];
    std::vector<Ref> refs;
    refs.reserve(members->size());
    for (uint32_t m : *members) refs.push_back(Ref::of(RefKind::Collider, m));
    sink.push(Finding(COLLIDER_DUPLICATE, Severity::Info,
                      fmt::format("{} colliders share the same box, plane count and flags at {}", members->size(),
                                  text::fmt_point(tesk::center(Aabb{first.lo, first.hi}))))
                  .with_items(refs)
                  .with_extent(first.lo, first.hi)
                  .with_value(float(members->size())));
  }
}

}  // namespace

bool caulk_like(std::string_view name) {
  return name.find("caulk") != std::string_view::npos || name.find("nodraw") != std::string_view::npos ||
         name.find("sky") != std::string_view::npos;
}

// Every index is checked against its table, so a missing sidecar, an unlinked collider or a row
// without a name ends in the fallback or an empty view. The view points into the symbols and must
// not outlive them.
std::string_view source_name(const tesk::symbols::Symbols* symbols, size_t collider) {
  if (!symbols || collider >= symbols->colliders.size()) return {};
  const uint32_t row = symbols->colliders[collider].source;
  if (row >= symbols->sources.size()) return {};
  const tesk::symbols::Source& s = symbols->sources[row];
  if (s.name < symbols->strings.size()) return symbols->strings[s.name];
  if (s.material < symbols->materials.size()) return symbols->materials[s.material].name;
  return {};
}

void hollow_clips(const Context& cx, Sink& sink) {
  if (!cx.symbols) {
    sink.note(COLLIDER_HOLLOW_CLIP, "the .quib sidecar is missing, so clip volumes cannot be grouped");
    return;
  }
  const auto& cs = cx.level.colliders;
  const auto& links = cx.symbols->colliders;
  // Clip parts are gathered by source row. Indices are added in rising order, so the front of each
  // list is its lowest collider, which the sort below relies on.
  std::map<uint32_t, std::vector<uint32_t>> by_row;
  for (size_t i = 0; i < cs.size() && i < links.size(); ++i) {
    const BakedCollider& c = cs[i];
    if (!(c.flags & tesk::COLLIDER_NODRAW) || c.breakable || c.door || links[i].source == tesk::symbols::NONE) continue;
    by_row[links[i].source].push_back(uint32_t(i));
  }
  std::vector<const std::vector<uint32_t>*> groups;
  // Fewer than four parts are not treated as a shell.
  for (const auto& [row, members] : by_row)
    if (members.size() >= 4) groups.push_back(&members);
  std::sort(groups.begin(), groups.end(), [](auto* a, auto* b) { return a->front() < b->front(); });
  for (const auto* members : groups) {
    Aabb u = tesk::empty_box();
    bool ok = true;
    for (uint32_t m : *members) {
      u = tesk::joined(u, Aabb{cs[m].lo, cs[m].hi});
      // One oversized part, or one with a caulk, nodraw or sky name, rules out the whole group.
      ok &= !(largest_of(cs[m].hi - cs[m].lo) > BIG) && !caulk_like(source_name(cx.symbols, m));
    }
    const Vec3 s = u.hi - u.lo;
    // The minimum side of 48 leaves room for the inset below: taking 16 off both ends still leaves
    // at least 16 units to search.
    for (int a = 0; a < 3; ++a) ok &= std::isfinite(s[a]) && s[a] >= 48;
    if (!ok || largest_of(s) > BIG) continue;
    const auto art = cx.index.drawn.art_bounds(cx.mesh, u.lo + tesk::splat(16), u.hi - tesk::splat(16));
    // No answer is skipped like found art; only a definite count of zero leads to a finding.
    if (!art || art->first != 0) continue;
    std::vector<Ref> refs;
    for (uint32_t m : *members) refs.push_back(Ref::of(RefKind::Collider, m));
    sink.push(Finding(COLLIDER_HOLLOW_CLIP, Severity::Warn,
                      fmt::format("{} clip volume is a {}-part shell with nothing drawn inside it: an invisible box the "
                                  "player walks into",
                                  text::fmt_size(u.lo, u.hi), members->size()))
                  .with_items(refs)
                  .with_extent(u.lo, u.hi)
                  .with_value(float(double(s.x) * double(s.y) * double(s.z))));
  }
}

void run(const Context& cx, Sink& sink) {
  Shared sh{cx};
  // A batch with fewer than three indices has no triangle, and a box that is not finite would
  // spoil the hull for every collider.
  for (const tesk::Batch& b : cx.level.batches)
    if (b.index_count >= 3 && tesk::finite(b.bounds.lo) && tesk::finite(b.bounds.hi))
      sh.drawn = tesk::joined(sh.drawn, Aabb{b.bounds.lo, b.bounds.hi});
  const Aabb& lb = cx.level.bounds;
  sh.level_volume = 1;
  // A flat or inverted axis counts as zero, which makes the whole volume zero.
  for (int a = 0; a < 3; ++a) sh.level_volume *= double(std::fmax(lb.hi[a] - lb.lo[a], 0.0f));
  const size_t n = cx.level.colliders.size();
  // Rounds up so the last, partly filled chunk is kept: 130 colliders give 3 chunks, the last
  // holding colliders 128 and 129. A full wave covers 4096 colliders.
  const size_t chunks = (n + CHUNK - 1) / CHUNK;
  for (size_t w0 = 0; w0 < chunks; w0 += WAVE) {
    const size_t w1 = std::min(chunks, w0 + WAVE);
    // Each chunk fills a sink of its own with the same cap as the group's. The results come back
    // by chunk number, so merging them in turn gives the order a single thread would.
    std::vector<Sink> wave = tesk::pool::map_ordered<Sink>(w1 - w0, [&](size_t k) {
      Sink part(sink.cap);
      const size_t c0 = (w0 + k) * CHUNK, c1 = std::min(n, c0 + CHUNK);
      for (size_t i = c0; i < c1; ++i) one(sh, uint32_t(i), part);
      return part;
    });
    for (Sink& part : wave) sink.merge(std::move(part));
  }
  hollow_clips(cx, sink);
  duplicates(cx, sink);
}

}  // namespace tesk_diag::checks::collider
