/*
 * Lays overlays and infodecals on the world as thin faces lifted half a unit off the surfaces they
 * cover. Both paths build a textured quad in the plane's own two axes, bring the receiving faces
 * into the same axes, cut the quad with clip_to_convex and hand each piece to LiftedFace, which
 * appends it to the world model. Overlays name their faces, while infodecals search the world's
 * faces round their origin. Face numbers index the list chosen by decal_face_list throughout, and
 * that same number looks up the lightmap tile. Positions stay in map axes.
 */
#include "engines/source/scene/overlays.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "engines/source/bsp/bsp.h"
#include "engines/source/materials/materials.h"
#include "engines/source/scene/box_tree.h"
#include "engines/source/scene/build.h"
#include "engines/source/skybox3d/skybox3d.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf.h"
#include "core/error.h"
#include "core/text.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::source::scene {
namespace {

using q3::entities::RawEntity;

float dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Returns a + k·b; with k = -1 it takes a point relative to an origin.
Vec3 madd(const Vec3& a, const Vec3& b, float k = 1) { return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]}; }
// Unit length, or zero when it has none.
Vec3 unit3(const Vec3& v) {
  const float len = std::sqrt(dot3(v, v));
  // Written as a negated test so that a NaN length also gives zero, which callers detect with
  // is_zero.
  if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0};
  return {v[0] / len, v[1] / len, v[2] / len};
}
bool is_zero(const Vec3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// A polygon lifted off its surface as one world face; nothing below three points.
struct LiftedFace {
  const bsp::Bsp& map;
  const std::vector<bsp::Face>& faces;
  const std::map<uint32_t, uint32_t>& tiles;
  ir::SceneModel& world;

  // `light` set: the lightmap of `face` when it has a tile and texture info, else the
  // packed colour; the position of each point comes from `at`.
  template <typename At>
  bool operator()(const std::vector<ClipPoint>& q, At at, const Vec3& n, std::optional<uint32_t> face, uint32_t colour,
                  uint32_t material, uint32_t row) const {
    if (q.size() < 3) return false;
    std::optional<uint32_t> tile;
    const bsp::TexInfo* ti = nullptr;
    if (face) {
      const bsp::Face& f = faces[*face];
      if (f.texinfo >= 0 && size_t(f.texinfo) < map.texinfo.size()) ti = &map.texinfo[size_t(f.texinfo)];
      if (const auto t = tiles.find(*face); t != tiles.end()) tile = t->second;
    }
    // Both the tile and the texture info are needed: one says where the light is stored, the other
    // how a position maps into it.
    const bool lit = tile && ti;
    ir::SceneFace out;
    out.vertices.reserve(q.size());
    for (const ClipPoint& p : q) {
      const Vec3 pos = at(p);
      ir::SceneVertex v;
      // Only the drawn position is lifted by half a unit; the lightmap coordinates below use the
      // unlifted point on the surface.
      v.position = {pos[0] + n[0] * 0.5f, pos[1] + n[1] * 0.5f, pos[2] + n[2] * 0.5f};
      v.normal = {n[0], n[1], n[2]};
      v.uv = {p.u, p.v};
      uint32_t c = colour;
      if (lit) {
        const bsp::Face& f = faces[*face];
        for (int a = 0; a < 2; ++a) {
          // The texture info's vector gives a lightmap position, which is then made relative to
          // the face's range: a value of 40 with mins 32 and size 16 gives 0.5. A size below 1
          // gives 0 rather than a division by zero.
          const auto& vec = ti->lightmap_vecs[size_t(a)];
          const int32_t size = f.lightmap_size[size_t(a)];
          v.lightmap_uv[size_t(a)] =
              size < 1 ? 0.0f : (vec[0] * pos[0] + vec[1] * pos[1] + vec[2] * pos[2] + vec[3] - float(f.lightmap_mins[size_t(a)])) / float(size);
        }
        // White, so that the lightmap alone sets the light and the fallback colour does not tint
        // it.
        c = 0xFFFFFFFFu;
      }
      v.color = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
      out.vertices.push_back(v);
    }
    // A fan round point 0, right only because the clipped polygon is convex: four points give 0 1
    // 2 and 0 2 3.
    for (uint32_t k = 2; k < q.size(); ++k) out.indices.insert(out.indices.end(), {0u, k - 1, k});
    out.lighting = lit ? 1 : 2;
    out.lightmap = lit ? *tile : 0;
    out.material = material;
    out.normal = tesk::Vec3{n[0], n[1], n[2]};
    world.push_face_fog(std::move(out), row, std::nullopt);
    return true;
  }
};

// The HDR faces are used only when the HDR light lump is there too; otherwise the plain list is
// taken. Both passes must use this list, since their face numbers are looked up in it.
const std::vector<bsp::Face>& decal_face_list(const bsp::Bsp& map) {
  return !map.hdr_lighting.empty() && !map.hdr_faces.empty() ? map.hdr_faces : map.faces;
}

// Records where a decal came from and returns its row, shared by all the pieces cut from it. The
// index is an overlay number or an entity number, depending on the caller.
uint32_t overlay_source_row(ir::Provenance& symbols, uint32_t index, uint32_t material, uint32_t flags) {
  tesk::symbols::Source src;
  src.kind = uint8_t(tesk::symbols::SourceKind::Overlay);
  src.index = index;
  src.material = material;
  src.key_a = flags;
  return symbols.push(src);
}

bool in_room_box(const skybox3d::Sky3d* room, const Vec3& p) { return room && room->contains(p); }

// A decal's width and height: its texture's size times "$decalscale" when that is above
// 0; nothing when the texture is missing or its header does not read.
std::optional<std::pair<float, float>> decal_size(const vfs::SourceVfs& vfs, const std::string& name) {
  const auto def = load_vmt(vfs, name);
  // A material without a texture of its own, or no material at all, leaves the name itself as the
  // texture path.
  const std::string path = def ? def->second.draw_texture().value_or(name) : name;
  const auto file = vfs.find_under(path, "vtf");
  if (!file) return std::nullopt;
  vtf::Header h;
  try {
    h = vtf::header(file->second);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
  // A missing, unreadable or non-positive scale stays 1. A 128 by 64 texture at scale 0.25 makes a
  // decal 32 by 16.
  float scale = 1;
  if (def)
    if (const auto s = def->second.get("$decalscale"))
      if (const auto v = tesk::text::parse_f32(q3::entities::trim(*s)); v && *v > 0) scale = *v;
  return std::pair{float(h.width) * scale, float(h.height) * scale};
}

}  // namespace

// Cuts the subject by each edge line of the clip polygon in turn, keeping the inner side, and
// blends u and v at every new point. The clip polygon must be convex but may wind either way. An
// empty clip polygon returns the subject unchanged; an empty result means no overlap.
std::vector<ClipPoint> clip_to_convex(const std::vector<ClipPoint>& subject, const std::vector<std::array<float, 2>>& clip) {
  const size_t n = clip.size();
  // Twice the signed area, used only for its sign. Faces may be seen from either side in the
  // decal's axes, so their winding is not known beforehand.
  double area = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& p = clip[i];
    const auto& q = clip[(i + 1) % n];
    area += double(p[0]) * q[1] - double(q[0]) * p[1];
  }
  const bool clockwise = area < 0;
  std::vector<ClipPoint> work = subject, next;
  for (size_t i = 0; i < n && !work.empty(); ++i) {
    // The edge runs from b to a, reversed for a clockwise polygon, so the inside is on its left
    // and dist is positive there in both cases.
    const auto& a = clockwise ? clip[i] : clip[(i + 1) % n];
    const auto& b = clockwise ? clip[(i + 1) % n] : clip[i];
    const float ex = a[0] - b[0], ey = a[1] - b[1];
    const float len = std::sqrt(ex * ex + ey * ey);
    // An edge with almost no length has no usable direction and would divide by zero, so it cuts
    // nothing.
    if (!(len >= 1e-6f)) continue;
    const auto dist = [&](const ClipPoint& p) { return ((p.y - b[1]) * ex - (p.x - b[0]) * ey) / len; };
    next.clear();
    for (size_t k = 0; k < work.size(); ++k) {
      const ClipPoint& m = work[k];
      const ClipPoint& l = work[k == 0 ? work.size() - 1 : k - 1];
      const float dl = dist(l), dm = dist(m);
      // The small tolerance keeps points that lie on the edge despite rounding.
      const bool li = dl >= -0.001f, mi = dm >= -0.001f;
      if (li != mi) {
        // Distances 3 and -1 give t = 0.75. The clamp matters because of the tolerance: -0.0005
        // counts as inside and -0.002 as outside, which would give t = -1/3, a point beyond the
        // segment.
        float t = dl / (dl - dm);
        t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
        next.push_back({l.x + t * (m.x - l.x), l.y + t * (m.y - l.y), l.u + t * (m.u - l.u), l.v + t * (m.v - l.v)});
      }
      if (mi) next.push_back(m);
    }
    std::swap(work, next);
  }
  return work;
}

// For each overlay, builds its axes and quad, then emits one piece for each listed face it
// overlaps. Overlays in the sky room, or with a bad index, name, material or basis, are passed
// over without being counted.
void add_overlays(const DecalInputs& in, ir::SceneModel& world, bake::report::Report& report, ir::Provenance& symbols) {
  const bsp::Bsp& map = in.map;
  const std::vector<bsp::Face>& faces = decal_face_list(map);
  const LiftedFace emit{map, faces, in.tiles, world};
  uint64_t baked = 0, unclipped = 0, dropped = 0;
  for (uint32_t i = 0; i < map.overlays.size(); ++i) {
    const bsp::Overlay& o = map.overlays[i];
    if (in_room_box(in.room, o.origin)) continue;
    if (o.texinfo < 0 || size_t(o.texinfo) >= map.texinfo.size()) continue;
    const bsp::TexInfo& ti = map.texinfo[size_t(o.texinfo)];
    if (ti.texdata < 0 || size_t(ti.texdata) >= map.texdata.size()) continue;
    const std::string name = texdata_name(map, map.texdata[size_t(ti.texdata)]);
    if (name.empty()) continue;
    const auto material = in.materials.classify_overlay(in.vfs, name, in.textures, report);
    if (!material) continue;
    const uint32_t symbol = in.materials.sym_for(in.vfs, name, true, *material);
    const Vec3 n = unit3(o.basis_normal);
    // The u axis is stored in the third components of the first three uv points. Its part along
    // the normal is removed so that u lies in the plane, and v = n × u then completes the pair.
    const Vec3 u_axis{o.uv_points[0][2], o.uv_points[1][2], o.uv_points[2][2]};
    const Vec3 u = unit3(madd(u_axis, n, -dot3(n, u_axis)));
    if (is_zero(n) || is_zero(u)) continue;
    const Vec3 v = cross3(n, u);
    // Light sampled once at the overlay's origin, used for pieces whose face has no lightmap.
    const uint32_t colour = props::lit_color(props::PropLight::at(map, o.origin, in.sun), n);
    const std::vector<ClipPoint> quad = {{o.uv_points[0][0], o.uv_points[0][1], o.u[0], o.v[0]},
                                         {o.uv_points[1][0], o.uv_points[1][1], o.u[0], o.v[1]},
                                         {o.uv_points[2][0], o.uv_points[2][1], o.u[1], o.v[1]},
                                         {o.uv_points[3][0], o.uv_points[3][1], o.u[1], o.v[0]}};
    const uint32_t row = overlay_source_row(symbols, i, symbol, uint32_t(ti.flags));
    const auto in_plane = [&](const ClipPoint& q) { return madd(madd(o.origin, u, q.x), v, q.y); };

    std::set<int32_t> taken;
    bool tried = false, made = false;
    // Only the low seven bits are taken as the count, and at most 64 faces are read. The set below
    // skips a face listed twice, which would otherwise lay the same piece twice.
    const size_t used = std::min<size_t>(o.face_count & 0x7F, 64);
    for (size_t k = 0; k < used; ++k) {
      const int32_t fi = o.faces[k];
      if (fi < 0 || !taken.insert(fi).second) continue;
      if (size_t(fi) >= faces.size()) continue;
      const bsp::Face& f = faces[size_t(fi)];
      if (f.plane >= map.planes.size()) continue;
      const bsp::Plane& plane = map.planes[f.plane];
      const Vec3& m = plane.normal;
      // Passes over faces tilted more than about 45 degrees from the overlay. The absolute value
      // lets a face pointing the opposite way through.
      if (std::abs(dot3(m, n)) < 0.7f) continue;
      const std::vector<Vec3> points = map.face_vertices(f);
      if (points.size() < 3) continue;
      std::vector<std::array<float, 2>> poly;
      poly.reserve(points.size());
      for (const Vec3& p : points) {
        // Dropping the part along n projects the face's corners straight onto the overlay plane,
        // into the same axes as the quad.
        const Vec3 d = madd(p, o.origin, -1);
        poly.push_back({dot3(u, d), dot3(v, d)});
      }
      tried = true;
      const float b = dot3(m, n);
      // Slides a clipped point along the overlay normal until it meets the face's plane, so a
      // piece follows a tilted face. With m equal to n, a plane distance of 10 and a point at 7,
      // it moves 3.
      const auto onto = [&](const ClipPoint& q) {
        const Vec3 p = in_plane(q);
        return std::abs(b) >= 1e-6f ? madd(p, n, (plane.dist - dot3(m, p)) / b) : p;
      };
      // The call stands before "|| made" so that it runs for every face; the other way round, the
      // first success would stop the rest.
      made = emit(clip_to_convex(quad, poly), onto, n, uint32_t(fi), colour, *material, row) || made;
    }
    // With no usable face, the whole quad is laid in its own plane with the sampled colour. If
    // faces were tried but none overlapped, the overlay is dropped instead.
    if (!tried) {
      ++baked;
      if (emit(quad, in_plane, n, std::nullopt, colour, *material, row)) ++unclipped;
    } else if (made) {
      ++baked;
    } else {
      ++dropped;
    }
  }
  if (baked)
    report.notes.push_back(fmt::format("{} overlays baked as decals ({} with no face to clip to, {} dropped for missing "
                                       "their own faces)",
                                       baked, unclipped, dropped));
}

bool has_infodecal(const std::vector<RawEntity>& entities) {
  return std::any_of(entities.begin(), entities.end(), [](const RawEntity& e) {
    return e.get("classname") == std::optional<std::string_view>("infodecal");
  });
}

// Gathers the world's flat faces once, then for each unnamed infodecal finds the faces in reach,
// picks the best one as reference and lays the decal on it and on its near-coplanar neighbours.
void add_decals(const DecalInputs& in, const std::vector<RawEntity>& entities, ir::SceneModel& world,
                bake::report::Report& report, ir::Provenance& symbols) {
  if (!has_infodecal(entities)) return;  // nothing to lay: the world's faces go ungathered
  const bsp::Bsp& map = in.map;
  const std::vector<bsp::Face>& faces = decal_face_list(map);
  const LiftedFace emit{map, faces, in.tiles, world};
  struct Candidate {
    uint32_t face;
    Vec3 normal;
    float dist;
    std::vector<Vec3> points;
    Vec3 lo, hi;  // the polygon's box, to pass over faces out of a decal's reach
  };
  std::vector<Candidate> candidates;
  if (!map.models.empty()) {
    // Negative numbers count as 0 and the end is capped at the list: first 10 and count 50 in a
    // list of 40 covers faces 10 to 39.
    const size_t first = size_t(std::max(map.models[0].first_face, 0));
    const size_t end = std::min(first + size_t(std::max(map.models[0].face_count, 0)), faces.size());
    for (size_t f = first; f < end; ++f) {
      if (in.room && f < in.room->culled_faces.size() && in.room->culled_faces[f]) continue;
      const bsp::Face& face = faces[f];
      // Displacement faces are left out, as their flat base polygon is not the surface that is
      // drawn.
      if (face.dispinfo >= 0) continue;
      if (face.texinfo < 0 || size_t(face.texinfo) >= map.texinfo.size()) continue;
      if (map.texinfo[size_t(face.texinfo)].flags & 0x23CE) continue;
      const std::optional<bsp::Plane> plane = map.face_plane(face);
      if (!plane) continue;
      std::vector<Vec3> points = map.face_vertices(face);
      if (points.size() < 3) continue;
      Vec3 lo = points[0], hi = points[0];
      for (const Vec3& p : points)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
      candidates.push_back(
          {uint32_t(f), plane->normal, plane->dist, std::move(points), lo, hi});
    }
  }

  // Kept in the order of the candidates, so an index from the tree is also an index into
  // candidates.
  std::vector<Vec3> los, his;
  los.reserve(candidates.size()), his.reserve(candidates.size());
  for (const Candidate& c : candidates) los.push_back(c.lo), his.push_back(c.hi);
  const BoxTree tree(los, his);
  std::vector<uint32_t> near;

  uint64_t laid = 0, unreached = 0, sizeless = 0, named = 0;
  // A failed size is cached as well, so a missing texture is looked up once, though each decal
  // using it is still reported.
  std::map<std::string, std::optional<std::pair<float, float>>> sizes;
  for (uint32_t e = 0; e < entities.size(); ++e) {
    const RawEntity& ent = entities[e];
    if (ent.get("classname") != std::optional<std::string_view>("infodecal")) continue;
    if (!q3::entities::trim(ent.get("targetname").value_or("")).empty()) {
      ++named;
      continue;
    }
    const auto texture = ent.get("texture");
    const auto o = ent.vec3("origin");
    if (!texture || !o) continue;
    const Vec3 origin{o->x, o->y, o->z};
    if (in_room_box(in.room, origin)) continue;
    std::string name(q3::entities::trim(*texture));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const auto material = in.materials.classify_overlay(in.vfs, name, in.textures, report);
    if (!material) continue;
    // Decals repeat a few textures many times: each name's size is read once.
    auto sized = sizes.find(name);
    if (sized == sizes.end()) sized = sizes.emplace(name, decal_size(in.vfs, name)).first;
    if (!sized->second) {
      ++sizeless;
      report.unresolved_textures.push_back(fmt::format("{} (a decal with no size)", name));
      continue;
    }
    const auto [w, h] = *sized->second;
    const uint32_t row = overlay_source_row(symbols, e, in.materials.sym_for(in.vfs, name, true, *material), 0);
    // Centred on the origin, with x along the decal's right and y down it, so v grows downwards.
    const std::vector<ClipPoint> quad = {{-w / 2, -h / 2, 0, 0}, {-w / 2, h / 2, 0, 1}, {w / 2, h / 2, 1, 1}, {w / 2, -h / 2, 1, 0}};
    // Half the diagonal, the farthest a corner can be from the centre: 64 by 48 gives 40.
    const float reach = 0.5f * std::sqrt(w * w + h * h);

    struct Hit {
      std::vector<ClipPoint> polygon;
      uint32_t face;
      float d;
      Vec3 n, p0, r, down;
      bool centre;
    };
    std::vector<Hit> hits;
    // Only the faces the box test below can keep, in the same order.
    const double bound = decal_gap_bound(reach);
    // With a bound or origin that is not finite, the tree is not asked and every candidate is
    // tested.
    const bool indexed = std::isfinite(bound) && std::isfinite(origin[0]) && std::isfinite(origin[1]) &&
                         std::isfinite(origin[2]);
    if (indexed) tree.near(origin, bound, near);
    const size_t visits = indexed ? near.size() : candidates.size();
    for (size_t k = 0; k < visits; ++k) {
      const Candidate& c = candidates[indexed ? near[k] : k];
      const Vec3& n = c.normal;
      // Signed distance of the origin from the plane: up to one unit behind the face or up to
      // reach in front of it is accepted, and NaN is refused.
      const float d = dot3(n, origin) - c.dist;
      if (!(d >= -1 && d <= reach)) continue;
      // Every point of the quad lies within √(reach² + d²) of the origin; a face whose
      // box is farther away (with a unit to spare) cannot be cut by it.
      float gap = 0;
      for (int a = 0; a < 3; ++a) {
        const float out = std::max({c.lo[a] - origin[a], origin[a] - c.hi[a], 0.0f});
        gap += out * out;
      }
      // Both sides are squared; the right side is (√(reach² + d²) + 1)². With reach 40 and d 30,
      // the root is 50 and boxes up to 51 away are kept.
      if (gap > reach * reach + d * d + 2 * std::sqrt(reach * reach + d * d) + 1) continue;
      Vec3 r, down;
      // On floors and ceilings the map's z is nearly parallel to the normal and its cross product
      // would vanish, so x is the guide there. A floor facing +z gets right = +x and down = -y; a
      // wall facing +x gets right = +y and down = -z.
      if (std::abs(n[2]) > 0.70710677f) {
        down = unit3(cross3({1, 0, 0}, n));
        r = unit3(cross3(n, down));
      } else {
        r = unit3(cross3({0, 0, 1}, n));
        down = unit3(cross3(r, n));
      }
      if (is_zero(r) || is_zero(down)) continue;
      // The origin dropped onto the face's plane, which is the centre of the quad.
      const Vec3 p0 = madd(origin, n, -d);
      std::vector<std::array<float, 2>> poly;
      poly.reserve(c.points.size());
      for (const Vec3& p : c.points) {
        const Vec3 q = madd(p, p0, -1);
        poly.push_back({dot3(r, q), dot3(down, q)});
      }
      std::vector<ClipPoint> clipped = clip_to_convex(quad, poly);
      if (clipped.size() < 3) continue;
      // Clips a single point at (0, 0); it survives only if the decal's centre falls on this face.
      const bool centre = !clip_to_convex({ClipPoint{}}, poly).empty();
      hits.push_back({std::move(clipped), c.face, d, n, p0, r, down, centre});
    }
    if (hits.empty()) {
      ++unreached;
      continue;
    }
    // The nearest face under the centre is the reference; only when no face holds the centre does
    // the second pass take the nearest of all. On a tie the earlier face stays.
    const Hit* ref = nullptr;
    for (const bool need_centre : {true, false}) {
      for (const Hit& h : hits)
        if ((!need_centre || h.centre) && (!ref || std::abs(h.d) < std::abs(ref->d))) ref = &h;
      if (ref) break;
    }
    bool any = false;
    for (const Hit& h : hits) {
      // Keeps faces within half a unit of the reference distance and about 2.5 degrees of its
      // normal, so a decal runs over a seam between faces but does not wrap round a corner.
      if (!(std::abs(h.d - ref->d) <= 0.5f) || !(dot3(h.n, ref->n) >= 0.999f)) continue;
      const auto at = [&](const ClipPoint& q) { return madd(madd(h.p0, h.r, q.x), h.down, q.y); };
      any = emit(h.polygon, at, h.n, h.face, 0xFFFFFFFFu, *material, row) || any;
    }
    ++(any ? laid : unreached);
  }
  if (laid + unreached + sizeless + named)
    report.notes.push_back(fmt::format("{} infodecals laid on the world ({} with no surface in reach, {} whose texture "
                                       "has no size, {} named and left for an input)",
                                       laid, unreached, sizeless, named));
}

}  // namespace tesk_bake::source::scene
