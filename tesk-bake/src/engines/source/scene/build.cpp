/*
 * Builds the complete scene of one map from its file, the mounted folders and the map's own
 * pakfile. Textures are classified first, then SceneBuild runs its stages over one shared scene,
 * entity list, material table and texture cache. Brush entities come before geometry, because they
 * decide which models are emitted, which of them draw or collide, and which entity owns them; Emit
 * then turns each job's faces and brushes into scene records. Props, overlays, ropes and decals
 * still ask for materials, so the table is finished, and the indices remapped, only after them.
 * The last stage moves the entity list into the scene, so nothing may read it afterwards.
 */
#include "engines/source/scene/build.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "assembly/assemble/colliders.h"
#include "engines/source/disp/disp.h"
#include "engines/source/grid/grid.h"
#include "engines/source/io/io.h"
#include "engines/source/lights/lights.h"
#include "engines/source/post/post.h"
#include "engines/source/probe/probe.h"
#include "engines/source/props/props.h"
#include "engines/source/ropes/ropes.h"
#include "engines/source/scene/doors.h"
#include "engines/source/scene/overlays.h"
#include "engines/source/skybox3d/skybox3d.h"
#include "passes/play/sites.h"
#include "passes/sourceents/sites.h"
#include "passes/sourceents/spawns.h"
#include "scene/ir/keys.h"
#include "scene/ir/names.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/vfs/vfs.h"
#include "images/materials/finish.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "scene/ir/utility.h"
#include "symbols/symbols.h"

namespace tesk_bake::source::scene {

using bake::sourceents::brush_site_of;
using bake::sourceents::map_briefing;
using bake::sourceents::note_spawn_values;
using bake::sourceents::trim_space;
using bake::sourceents::site_of;
using bake::sourceents::spawn_of;

namespace {

constexpr std::string_view LOG = "tesk_bake::source::scene";
// The flag masks here are tested with &, so any one of their bits is enough.
constexpr int32_t FACE_NOT_DRAWN = 0x3C0;
constexpr int32_t SKY_FLAGS = 0x2 | 0x4;
constexpr int32_t BUMPED = 0x800;
// Compared with the stored size plus one: a stored size of 1023 is accepted, 1024 is not.
constexpr int32_t MAX_LUXELS = 1024;

// One per texture-data record, at the same index, so a record that nothing classified still needs
// its entry. Without a material its faces are dropped, but the ladder mark and the symbol still
// serve the brush sides that use it.
struct Texture {
  std::optional<uint32_t> material;
  uint32_t surface = 0;
  uint8_t ladder = 0;
  uint8_t blend = 0;
  uint8_t water = 0;
  uint32_t symbol = ir::NONE;
};

// What one build may emit, from the sizes of the lumps that back it: a well-formed map
// reads each face's edges, each lightmap page and each brush side about once, so a
// hostile map whose records all point at one range cannot multiply its own size.
struct Budget {
  uint64_t points = 0;   // polygon corners
  uint64_t luxels = 0;   // decoded lightmap luxels
  uint64_t sides = 0;    // brush sides read for colliders and volumes
  uint64_t grid = 0;     // displacement grid points

  static Budget of(const bsp::Bsp& map) {
    constexpr uint64_t SLACK = uint64_t{1} << 20;
    const auto& lump = map.hdr_lighting.empty() ? map.lighting : map.hdr_lighting;
    // Each allowance is a multiple of the lump's record count plus 2^20, so small maps are not
    // held to a tight limit. 1000 surfedges allow 2000 + 1048576 = 1050576 corners. A luxel takes
    // four bytes, hence the division of the lighting lump's size.
    return {2 * uint64_t(map.surfedges.size()) + SLACK, 2 * uint64_t(lump.size() / 4) + SLACK,
            4 * uint64_t(map.brush_sides.size()) + SLACK, 2 * uint64_t(map.disp_verts.size()) + SLACK};
  }
  // Takes `n` when that much is left.
  static bool take(uint64_t& left, uint64_t n) {
    // A refused request takes nothing, so a smaller one that comes later can still pass.
    if (n > left) return false;
    left -= n;
    return true;
  }
};

// Models whose brushes collide nowhere, and models whose faces are never drawn.
struct ModelSets {
  std::set<uint32_t> never_solid;
  // Brushes of these models are still emitted unless the model is in never_solid too; Emit::brush
  // adds 0x10 to their flags.
  std::set<uint32_t> clip_only;
};

void tally(bake::report::Counts& counts, std::string_view key) {
  // Looked up by view first, so a string is made only the first time a key is counted.
  auto it = counts.find(key);
  if (it == counts.end()) counts.emplace(std::string(key), 1);
  else ++it->second;
}

tesk::Vec3 to_vec3(const Vec3& v) { return {v[0], v[1], v[2]}; }

float dot4(const std::array<float, 4>& a, const Vec3& p) { return a[0] * p[0] + a[1] * p[1] + a[2] * p[2] + a[3]; }

// A displacement vertex's stored alpha (0 to 255) as its blend byte, cut to an integer.
uint8_t blend_byte(float alpha) {
  // Written as a negated test so that NaN gives 0 too; casting NaN or a negative value to a byte
  // would be undefined. 254.9 gives 254.
  if (!(alpha > 0)) return 0;
  return alpha >= 255 ? uint8_t(255) : uint8_t(alpha);
}

// A point of the face through its lightmap axes: luxel centres from 0 at the lightmap
// mins to 1 at the last luxel; 0 along an axis only one luxel long.
std::array<float, 2> lightmap_uv(const bsp::Face& f, const bsp::TexInfo& ti, const Vec3& p) {
  std::array<float, 2> uv{};
  for (size_t a = 0; a < 2; ++a) {
    const int32_t extent = f.lightmap_size[a];
    // The stored size is one less than the luxel count, so dividing by it puts the last luxel's
    // centre at 1. With size 15 and mins 32, a point that projects to 47 gives (47 - 32) / 15 = 1.
    // A size of 0 would divide by zero, hence the fixed 0.
    uv[a] = extent + 1 < 2 ? 0.0f : (dot4(ti.lightmap_vecs[a], p) - float(f.lightmap_mins[a])) / float(extent);
  }
  return uv;
}

// LDR luxels are shown by the game through an 8-bit gamma page; this repeats its
// rounding so baked light matches what players see.
float ldr_channel(uint8_t byte, float scale) {
  float v = std::min(float(byte) * scale, 3.9951f);
  // The page holds half the gamma-encoded value, which leaves room for light above 1. The closing
  // factor is about 2^2.2 and undoes that half in linear light. An input of 1.0 encodes to 0.5,
  // rounds to 128 of 255, decodes to about 0.216 and returns as about 0.992; that small loss is
  // the rounding being reproduced.
  v = std::pow(v, 0.45454544f) * 0.5f;
  const float q = std::clamp(std::round(std::min(v, 1.0f) * 255.0f), 0.0f, 255.0f);
  const float t = q / 255.0f;
  const float linear = t <= 0.04045f ? t / 12.92f : std::pow((t + 0.055f) / 1.055f, 2.4f);
  return linear * 4.594793f;
}

// Every (exponent byte, channel byte) pair decoded once: the page rounding makes each
// luxel channel a function of those two bytes alone.
const std::vector<float>& ldr_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(256 * 256);
    for (int e = 0; e < 256; ++e) {
      const float scale = bsp::rgbexp_scale(uint8_t(e));
      // The exponent byte picks a row of 256 and the channel byte a column. lightmap_plane indexes
      // the table the same way, so the two must change together. The static is filled once, on the
      // first call.
      for (int b = 0; b < 256; ++b) t[size_t(e) * 256 + size_t(b)] = ldr_channel(uint8_t(b), scale);
    }
    return t;
  }();
  return table;
}

// Emits the faces and brushes of one job. A new Emit is made for each job, while the report, the
// symbol context and the budget are shared by them all. Tiles gather here under indices that start
// at 0, and the caller passes the tile_base that turns them into scene indices.
struct Emit {
  const bsp::Bsp& map;
  const std::vector<bsp::Face>& faces;
  const std::vector<Texture>& textures;
  const ModelSets& sets;
  bool hdr = false;
  bake::report::Report& report;
  ir::SymCtx& ctx;
  Budget& budget;
  std::vector<ir::LightmapTile> tiles;
  std::vector<ir::LightmapLayers> layers;
  std::vector<Vec3> points;  // the current face's polygon, its buffer kept between faces

  void drop(std::string_view why) { tally(report.skipped_faces, why); }

  // The job's own index of the face's new tile. None means the face is still drawn, but without a
  // lightmap: that covers sky, a negative light offset, a size over the limit, a range outside the
  // lump and a spent budget.
  std::optional<uint32_t> tile_of(const bsp::Face& f, const bsp::TexInfo& ti) {
    if (ti.flags & SKY_FLAGS) return std::nullopt;
    if (f.light_offset < 0) return std::nullopt;
    if (f.lightmap_size[0] + 1 > MAX_LUXELS || f.lightmap_size[1] + 1 > MAX_LUXELS) return std::nullopt;
    // This count must equal the one in lightmap_plane, since it is what the budget is charged.
    // Stored sizes 15 and 7 mean 16 x 8 = 128 luxels.
    const uint64_t n = uint64_t(std::max(f.lightmap_size[0] + 1, 1)) * uint64_t(std::max(f.lightmap_size[1] + 1, 1));
    const auto page = [&](uint32_t layer) -> std::optional<std::vector<ir::Rgb>> {
      // Charged before decoding, so a refused page costs no allocation. A page that then turns out
      // to lie outside the lump has still been paid for.
      if (!Budget::take(budget.luxels, n)) return std::nullopt;
      return lightmap_plane(map, f, layer, hdr);
    };
    auto base = page(0);
    // Nothing is added to either list before the base page exists, which keeps tiles and layers
    // the same length; a tile's layers are found at the tile's own index.
    if (!base) return std::nullopt;
    // The tile and its layers are made in their lists, not moved there.
    ir::LightmapTile& tile = tiles.emplace_back();
    tile.width = size_t(std::max(f.lightmap_size[0] + 1, 1));
    tile.height = size_t(std::max(f.lightmap_size[1] + 1, 1));
    tile.texels = std::move(*base);
    ir::LightmapLayers& l = layers.emplace_back();
    const bool bumped = (ti.flags & BUMPED) != 0;
    if (bumped) {
      auto a = page(1), b = page(2), c = page(3);
      // The three directional pages are kept together or not at all; one that cannot be read drops
      // the other two.
      if (a && b && c) l.bump = std::array{std::move(*a), std::move(*b), std::move(*c)};
    }
    // Style 0 is the base page already read. A bumped face stores four pages for each style, the
    // flat one first, so styles 1, 2 and 3 start at pages 4, 8 and 12; on other faces they are
    // pages 1, 2 and 3. The value 255 ends the list.
    for (uint32_t k = 1; k < 4; ++k) {
      if (f.styles[k] == 255) break;
      if (auto p = page(bumped ? k * 4 : k)) l.styles.push_back({f.styles[k], std::move(*p)});
    }
    return uint32_t(tiles.size() - 1);
  }

  // Emits one face, or tallies it under the first reason that rules it out, so the order of the
  // tests decides which reason the report shows. `world` is passed for model 0 only and collects
  // each lit face with its scene tile index, which overlays and decals look up later.
  void face(uint32_t index, ir::SceneModel& out, uint32_t tile_base, std::vector<std::pair<uint32_t, uint32_t>>* world) {
    const bsp::Face& f = faces[index];
    // A negative index reads record 0 instead of dropping the face; the texdata index below and
    // the brush sides follow the same rule.
    const size_t tix = size_t(std::max<int16_t>(f.texinfo, 0));
    if (tix >= map.texinfo.size()) return drop("texinfo out of range");
    const bsp::TexInfo& ti = map.texinfo[tix];
    if (ti.flags & FACE_NOT_DRAWN) return drop("shader not drawn");
    const size_t tdx = size_t(std::max(ti.texdata, 0));
    if (tdx >= map.texdata.size()) return drop("texdata out of range");
    if (tdx >= textures.size() || !textures[tdx].material) return drop("shader not drawn");
    // Charged from the declared edge count before the polygon is read, so many faces that point at
    // one long edge range are stopped before the work is done.
    if (!Budget::take(budget.points, uint64_t(std::max<int16_t>(f.edge_count, 0))))
      return drop("past the map's edge list");
    map.face_vertices(f, points);
    if (points.size() < 3) return drop("fewer than three vertices");
    const std::optional<bsp::Plane> plane = map.face_plane(f);
    // Without a usable plane the face is taken to point straight up in map axes.
    const tesk::Vec3 normal = plane ? to_vec3(plane->normal) : tesk::Vec3{0, 0, 1};
    const bsp::TexData& td = map.texdata[tdx];

    const std::optional<uint32_t> tile = tile_of(f, ti);
    // Recorded before the branch for displacements, so their lightmap tiles can be found by face
    // index as well.
    if (tile && world) world->emplace_back(index, tile_base + *tile);
    if (f.dispinfo >= 0) return displacement(index, f, ti, td, tdx, normal, tile, tile_base, out);
    // Sizes below 2 divide by 1, which keeps a zero or negative size out of the division.
    const float w = td.width < 2 ? 1.0f : float(td.width), h = td.height < 2 ? 1.0f : float(td.height);
    ir::SceneFace sf;
    sf.vertices.reserve(points.size());
    for (const Vec3& p : points) {
      // Filled in place: a vertex made on the stack and copied in stalls on its own stores.
      ir::SceneVertex& v = sf.vertices.emplace_back();
      v.position = to_vec3(p);
      v.normal = normal;
      // The texture axes give texels, and the division turns them into repeats: 96 texels along a
      // 128-wide texture is 0.75.
      v.uv = {dot4(ti.texture_vecs[0], p) / w, dot4(ti.texture_vecs[1], p) / h};
      if (tile) v.lightmap_uv = lightmap_uv(f, ti, p);
      v.color = {255, 255, 255, 255};
    }
    // A fan around the first corner. Five corners give three triangles, 0 1 2, 0 2 3 and 0 3 4, so
    // nine indices. The test for three vertices above keeps the subtraction from wrapping.
    sf.indices.resize(3 * (points.size() - 2));
    uint32_t* o = sf.indices.data();
    for (uint32_t k = 2; k < points.size(); ++k, o += 3) o[0] = 0, o[1] = k - 1, o[2] = k;
    // 1 marks a face with a lightmap tile and 2 one without; the tile index is 0 and means nothing
    // in the second case.
    sf.lighting = tile ? 1 : 2;
    sf.lightmap = tile ? tile_base + *tile : 0;
    sf.material = *textures[tdx].material;
    sf.normal = normal;
    const uint32_t row = ctx.row(uint8_t(tesk::symbols::SourceKind::Face), index, ir::NONE, textures[tdx].symbol,
                                 uint32_t(ti.flags), 0);
    out.push_face_fog(std::move(sf), row, std::nullopt);
  }

  // Emits a displaced face as a grid mesh plus one collision prism for each grid cell. The face's
  // own polygon gives the undisplaced surface, and disp::build returns both that base grid and the
  // displaced one. Mesh and prisms share one provenance row. Refusals come before the count of
  // displacements, so the report counts only those that are emitted.
  void displacement(uint32_t index, const bsp::Face& f, const bsp::TexInfo& ti, const bsp::TexData& td, size_t tdx,
                    const tesk::Vec3& normal, std::optional<uint32_t> tile, uint32_t tile_base, ir::SceneModel& out) {
    if (size_t(f.dispinfo) >= map.dispinfos.size()) return drop("displacement out of range");
    const bsp::DispInfo& info = map.dispinfos[size_t(f.dispinfo)];
    const std::vector<Vec3> polygon = map.face_vertices(f);
    const auto corners = disp::rotate_corners(polygon, info.start_position);
    if (!corners) return drop("displacement on a face that is not a quad");
    const auto grid = disp::build(*corners, info, map.disp_verts);
    if (!grid) return drop("displacement with a bad power or vertex range");
    // A grid of side 9 costs 81 points here and then gives 81 vertices and 64 prisms.
    if (!Budget::take(budget.grid, grid->side * grid->side)) return drop("past the map's displacement vertices");
    ++report.displacements;
    const float w = td.width < 1 ? 1.0f : float(td.width), h = td.height < 1 ? 1.0f : float(td.height);
    const uint64_t side = grid->side;
    // A blending material mixes its two layers by the vertex alpha the map stores.
    const bool blend = textures[tdx].blend != 0;
    ir::SceneFace sf;
    sf.vertices.reserve(side * side);
    for (uint64_t r = 0; r < side; ++r)
      for (uint64_t c = 0; c < side; ++c) {
        const uint64_t i = r * side + c;
        ir::SceneVertex& v = sf.vertices.emplace_back();
        v.position = to_vec3(grid->positions()[i]);
        v.normal = to_vec3(grid->normals()[i]);
        // Texture coordinates come from the flat base grid, so raising a point does not slide the
        // texture across the surface.
        v.uv = {dot4(ti.texture_vecs[0], grid->base()[i]) / w, dot4(ti.texture_vecs[1], grid->base()[i]) / h};
        // Lit in the base face's lightmap space, as the compiler lights it.
        if (tile) v.lightmap_uv = lightmap_uv(f, ti, grid->base()[i]);
        // Alpha carries the blend weight only for a blending material. Others stay at 255, and
        // vertex_colors below is set by the same condition.
        v.color = {255, 255, 255, blend ? blend_byte(grid->alphas()[i]) : uint8_t(255)};
      }
    sf.indices = grid->indices();
    sf.vertex_colors = blend;
    sf.lighting = tile ? 1 : 2;
    sf.lightmap = tile ? tile_base + *tile : 0;
    sf.material = *textures[tdx].material;
    sf.normal = normal;
    const uint32_t row = ctx.row(uint8_t(tesk::symbols::SourceKind::Displacement), index, uint32_t(f.dispinfo),
                                 textures[tdx].symbol, uint32_t(ti.flags), 0);
    out.push_face_fog(std::move(sf), row, std::nullopt);
    const uint32_t flags = textures[tdx].surface;
    for (uint64_t r = 0; r + 1 < side; ++r)
      for (uint64_t c = 0; c + 1 < side; ++c) {
        // The corners go around the cell rather than row by row: with side 9 the first cell is 0,
        // 1, 10, 9. The loops stop one short of the side because each cell reaches to the next row
        // and column.
        const uint64_t k[4] = {r * side + c, r * side + c + 1, (r + 1) * side + c + 1, (r + 1) * side + c};
        ir::Prism p;
        for (int j = 0; j < 4; ++j) {
          p.corners[size_t(j)] = to_vec3(grid->positions()[k[j]]);
          p.normals[size_t(j)] = to_vec3(grid->normals()[k[j]]);
        }
        p.flags = flags;
        out.push_prism(p, row);
      }
  }

  // Emits one brush as a collider with its planes, flags and kind. Contents with none of the
  // tested bits emit nothing. The sides are walked once to collect planes, surface, symbol and the
  // water material, and the flags are then put together in an order that matters.
  void brush(uint32_t index, uint32_t model, ir::SceneModel& out) {
    const bsp::Brush& b = map.brushes[index];
    const int32_t c = b.contents;
    const int32_t main = c & (0x1 | 0x2 | 0x8 | 0x20 | 0x10000);
    // Water only when no other tested bit is set: contents 0x20 are water, while 0x21 is handled
    // as a solid brush.
    const bool water = main == 0x20;
    if (!(c & (0x1 | 0x2 | 0x8 | 0x10000)) && !water) return;
    // Added in 64 bits, so a large first side and count cannot overflow. A range that leaves the
    // lump becomes an empty one: the brush goes on without planes, and with no valid side it gets
    // flag 0x10 below.
    int64_t first = std::max(b.first_side, 0), end = std::max<int64_t>(int64_t(b.first_side) + b.side_count, 0);
    if (end < first || size_t(end) > map.brush_sides.size()) first = end = 0;
    if (!Budget::take(budget.sides, uint64_t(end - first))) return;

    uint32_t sides = 0, or_flags = 0, symbol = ir::NONE, side_bits = 0;
    std::optional<uint32_t> surface;
    bool any_valid = false, all_not_drawn = true;
    std::vector<ir::Plane> planes;
    planes.reserve(size_t(end - first));  // within the budget just taken
    std::optional<uint32_t> water_material, first_material;
    float water_z = -INFINITY;
    for (int64_t s = first; s < end; ++s) {
      const bsp::BrushSide& side = map.brush_sides[size_t(s)];
      if (side.plane < map.planes.size()) {
        const auto& p = map.planes[side.plane];
        // Planes are taken from bevel sides too, so this comes before the bevel test. Only the
        // remaining sides count toward the side total, the surface and the material.
        planes.push_back({p.normal[0], p.normal[1], p.normal[2], p.dist});
      }
      if (side.bevel) continue;
      ++sides;
      const size_t tix = size_t(std::max<int16_t>(side.texinfo, 0));
      if (tix >= map.texinfo.size()) continue;
      const bsp::TexInfo& ti = map.texinfo[tix];
      const size_t tdx = size_t(std::max(ti.texdata, 0));
      const Texture* tex = tdx < textures.size() ? &textures[tdx] : nullptr;
      // The symbol can come only from the first side whose texinfo is in range, which is why
      // any_valid is set after this line.
      if (!any_valid && tex) symbol = tex->symbol;
      any_valid = true;
      or_flags |= uint32_t(ti.flags);
      if (!(ti.flags & FACE_NOT_DRAWN)) all_not_drawn = false;
      if (ti.flags & SKY_FLAGS) side_bits |= 0x8;
      if (!tex) continue;
      // Read before the material test, so a ladder texture that has no material still marks the
      // brush.
      side_bits |= tex->ladder ? 0x1u : 0u;
      if (!tex->material) continue;
      if (!surface) surface = tex->surface;
      if (!first_material) first_material = tex->material;
      const float z = side.plane < map.planes.size() ? map.planes[side.plane].normal[2] : -INFINITY;
      // The most upward-facing water side supplies the material: of sides with normal z 0, 1 and
      // -1, the one with 1 wins. On a tie the earlier side stays. A side with no valid plane
      // counts as minus infinity and serves only until a better one appears.
      if (tex->water && (!water_material || z > water_z)) {
        water_material = tex->material;
        water_z = z;
      }
    }
    const uint32_t row = ctx.row(uint8_t(tesk::symbols::SourceKind::Brush), index, sides, symbol, or_flags, uint32_t(c));

    // Bit 0x1 comes from a ladder side or from the contents, and it brings 0x20 with it. Bit 0x10
    // is set when no side was valid or when none of the valid ones is drawn.
    uint32_t flags = side_bits | ((c & 0x20000000) ? 0x1u : 0u);
    if (flags & 0x1) flags |= 0x20;
    if (!any_valid || all_not_drawn) flags |= 0x10;
    if (!(c & (0x1 | 0x2))) {
      if (c & (0x8 | 0x10000 | 0x20000)) flags |= 0x20;
      if (c & (0x10000 | 0x20000)) flags |= 0x100;
    }
    if (surface) flags |= *surface;
    if (sets.clip_only.count(model)) flags |= 0x10;
    // This has to be the last step, since the surface, the undrawn test and clip_only may each
    // have set 0x10. Water loses that bit and gains 0x40: 0x31 becomes 0x61.
    if (water) flags = (flags & ~0x50u) | 0x40;

    ir::SceneBrush sb;
    sb.planes = std::move(planes);
    sb.flags = flags;
    // Kind 5 has none of the three contents bits tested here, which includes water; the others are
    // 1 or 0 by bit 0x8000000.
    sb.kind = !(c & (0x1 | 0x2 | 0x8)) ? 5 : (c & 0x8000000) ? 1 : 0;
    if (water) sb.material = water_material ? water_material : first_material;
    out.push_brush(std::move(sb), row);
  }
};

std::string lower_ascii_copy(std::string_view s);

// The game from the options, else from the mounted folders' names; its code and name.
std::pair<uint8_t, std::string_view> detect_game(const vfs::SourceVfs& vfs, const bake::report::Options& options) {
  using G = bake::report::Game;
  // A game named in the options wins over anything the folders suggest.
  if (options.game) {
    switch (options.game->id) {
      case G::Q3: return {1, "q3"};
      case G::Urt: return {2, "urt"};
      case G::Css: return {8, "css"};
      case G::Csgo: return {9, "csgo"};
      case G::Tf2: return {10, "tf2"};
      case G::Hl2: return {11, "hl2"};
    }
  }
  // Only the last path component counts, in lower case and without trailing slashes:
  // "/games/CStrike/" gives "cstrike".
  std::set<std::string> last;
  for (const std::string& d : vfs.dirs()) {
    std::string_view v = d;
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    const size_t slash = v.find_last_of('/');
    last.insert(lower_ascii_copy(slash == std::string_view::npos ? v : v.substr(slash + 1)));
  }
  // The order settles a search path with several game folders: cstrike together with hl2 is css,
  // because hl2 is asked last.
  if (last.count("csgo")) return {9, "csgo"};
  if (last.count("cstrike")) return {8, "css"};
  if (last.count("tf")) return {10, "tf2"};
  if (last.count("hl2")) return {11, "hl2"};
  return {3, "source"};
}

std::string lower_ascii_copy(std::string_view s) { return tesk::text::lower_ascii(s); }

bool is_one_of(std::string_view cls, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), cls) != list.end();
}

// Map axes have z up and level axes have y up: (1, 2, 3) becomes (1, 3, -2). add_ladder_volumes
// holds the inverse, so the two must agree.
tesk::Vec3 level_of(const tesk::Vec3& v) { return {v.x, v.z, -v.y}; }

// The entity's model box moved by its origin, in level axes.
tesk::Box3 world_box(const bsp::Model& m, const tesk::Vec3& origin) {
  const tesk::Vec3 a = level_of(to_vec3(m.mins) + origin), b = level_of(to_vec3(m.maxs) + origin);
  // Negating y swaps which corner is lower on that axis, so the corners are sorted again: y from 0
  // to 10 becomes z from 0 to -10.
  return {tesk::vmin(a, b), tesk::vmax(a, b)};
}

// The planes of a brush, bevel sides included, under the same range rule as Emit::brush. A range
// outside the lump gives an empty list, which callers must expect.
std::vector<ir::Plane> brush_planes(const bsp::Bsp& map, const bsp::Brush& b) {
  int64_t first = std::max(b.first_side, 0), end = std::max<int64_t>(int64_t(b.first_side) + b.side_count, 0);
  if (end < first || size_t(end) > map.brush_sides.size()) return {};
  std::vector<ir::Plane> out;
  for (int64_t s = first; s < end; ++s) {
    const uint16_t p = map.brush_sides[size_t(s)].plane;
    if (p < map.planes.size()) out.push_back({map.planes[p].normal[0], map.planes[p].normal[1], map.planes[p].normal[2], map.planes[p].dist});
  }
  return out;
}

// The box of a brush model's own brushes (map axes, before the origin): the compiler
// pads the model's box by a unit on every side. None when no brush closes a box.
std::optional<tesk::Box3> brushes_box(const bsp::Bsp& map, const bsp::Model& model, Budget& budget) {
  std::optional<tesk::Box3> out;
  for (const uint32_t b : map.model_brushes(model)) {
    const std::vector<ir::Plane> planes = brush_planes(map, map.brushes[b]);
    // One more than the plane count, so brushes with no planes also use up the budget and a long
    // list of them comes to an end. When it runs out, the box of the brushes read so far is
    // returned.
    if (!Budget::take(budget.sides, planes.size() + 1)) break;
    const auto box = assemble::plane_bounds(planes);
    if (!box) continue;
    out = out ? tesk::Box3{tesk::vmin(out->lo, box->lo), tesk::vmax(out->hi, box->hi)} : *box;
  }
  return out;
}

tesk::BreakableKind breakable_kind(const RawEntity& e, std::string_view cls) {
  using K = tesk::BreakableKind;
  if (cls == "func_breakable_surf") return trim_space(e.get("surfacetype").value_or("")) == "1" ? K::Tile : K::Glass;
  const std::string_view m = trim_space(e.get("material").value_or(""));
  // The length is tested as well as the digit, so "10" is Other and is not read as "1". This test
  // also keeps the table index within its nine entries.
  if (m.size() != 1 || m[0] < '0' || m[0] > '8') return K::Other;
  constexpr K table[] = {K::Glass, K::Wood, K::Metal, K::Flesh, K::Stone, K::Tile, K::Metal, K::Glass, K::Stone};
  return table[m[0] - '0'];
}

// Turns a trigger_hurt into one hurt volume for each of its brushes, or tallies why it was left
// out. The model's box is used only when no brush gave a volume.
void hurt_volumes(const RawEntity& e, const bsp::Bsp& map, uint32_t model, const tesk::Vec3& origin, ir::Scene& scene,
                  Budget& budget, bake::report::Report& report) {
  const float damage = e.f32("damage").value_or(10.0f);
  if (trim_space(e.get("StartDisabled").value_or("")) == "1") return tally(report.dropped_brush_entities, "trigger_hurt (starts disabled)");
  if (damage < 0) return tally(report.dropped_brush_entities, "trigger_hurt (heals)");
  // A missing spawnflags key lets the trigger hurt players; only a key that is present without bit
  // 1 rules it out.
  if (e.f32("spawnflags") && !(ir::spawnflags(e, 0) & 1))
    return tally(report.dropped_brush_entities, "trigger_hurt (not for players)");
  const float amount = damage * 0.5f;
  // Half the damage is paired with an interval value of 0.5, and half of 100 or more kills
  // outright: damage 10 gives 5, 199 gives 99.5 and still counts as damage, 200 gives a kill.
  const tesk::HurtKind harm = amount >= 0 && amount < 100 ? tesk::HurtKind{tesk::HurtDamage{amount, 0.5f}} : tesk::HurtKind{tesk::HurtKill{}};
  const std::string name = ir::hurt_name(e);
  bool any = false;
  for (const uint32_t b : map.model_brushes(map.models[model])) {
    const std::vector<ir::Plane> planes = brush_planes(map, map.brushes[b]);
    if (!Budget::take(budget.sides, planes.size() + 1)) break;
    if (auto v = assemble::hurt_volume_from_planes(name, harm, planes, origin, std::nullopt)) {
      scene.hurt_volumes.push_back(std::move(*v));
      any = true;
    }
  }
  // One volume from a brush is enough. The model's own box is looser, so it must not be added on
  // top.
  if (any) return;
  const tesk::Box3 box{to_vec3(map.models[model].mins), to_vec3(map.models[model].maxs)};
  if (auto v = assemble::hurt_volume_from_planes(name, harm, {}, origin, box)) scene.hurt_volumes.push_back(std::move(*v));
  else tally(report.dropped_brush_entities, "trigger_hurt (no volume)");
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii_copy(a) == lower_ascii_copy(b);
}

// Breakables a bomb target's "BombExplode" outputs break are linked to its site: a name
// pattern "x*" takes every name beginning with "x" where a character begins.
uint64_t link_bomb_breaks(const std::vector<RawEntity>& ents, const std::vector<std::pair<uint32_t, uint32_t>>& bombs,
                          const std::vector<std::string>& names, std::vector<tesk::BakedBreakable>& breakables) {
  uint64_t links = 0;
  for (const auto& [entity, site] : bombs) {
    for (const auto& [key, value] : ents[entity].all("bombexplode")) {
      if (!equal_ascii_case(key, "bombexplode")) continue;
      const auto parts = io::output_parts(value);
      // An output needs at least a target and an input; only the input "break", in any case, makes
      // a link.
      if (parts.size() < 2 || !equal_ascii_case(trim_space(parts[1]), "break")) continue;
      const std::string_view target = trim_space(parts[0]);
      if (target.empty()) continue;
      const bool prefix = target.ends_with('*');
      const std::string_view head = prefix ? target.substr(0, target.size() - 1) : target;
      // A lone "*" leaves nothing to compare and would match every name, so it is skipped.
      if (head.empty()) continue;
      for (size_t k = 0; k < names.size() && k < breakables.size(); ++k) {
        const std::string& n = names[k];
        // The first bomb site to claim a breakable keeps it. Unnamed breakables cannot be
        // targeted.
        if (breakables[k].site || n.empty()) continue;
        bool match;
        if (prefix) {
          // The prefix must end where a UTF-8 character begins in the name.
          match = n.size() >= head.size() && equal_ascii_case(std::string_view(n).substr(0, head.size()), head) &&
                  (n.size() == head.size() || (uint8_t(n[head.size()]) & 0xC0) != 0x80);
        } else {
          match = equal_ascii_case(n, head);
        }
        if (!match) continue;
        breakables[k].site = site;
        ++links;
      }
    }
  }
  return links;
}

// The brush-entity pass: each entity owning a "*N" model becomes a ladder, a hurt
// volume, static geometry, a door, a mover or a breakable, or is tallied as left out.
std::vector<ir::Job> brush_entities(const std::vector<RawEntity>& ents, const std::vector<uint8_t>& fates,
                                    const bsp::Bsp& map, ModelSets& sets,
                                    std::map<uint32_t, uint32_t>& owners, std::vector<tesk::Box3>& ladders,
                                    ir::Scene& scene, Budget& budget, bake::report::Report& report,
                                    std::map<std::string, props::DoorParent>& prop_parents) {
  // The list starts with the world's job, and model 0 counts as taken so no entity can claim it.
  std::vector<ir::Job> jobs{ir::Job{}};
  std::set<uint32_t> taken{0};
  std::set<std::string> portal_targets;
  ir::Filters filters;
  // Collected before the main loop, because a trigger may come after the door it opens.
  const std::vector<OpenTrigger> triggers = door_open_triggers(ents, map.models);
  uint64_t touch_doors = 0, team_filters = 0, gates_open = 0, swing_gates = 0, logic_removed = 0, unread_filters = 0;
  // A named door's children follow it: kept doors carry them, opened doors move them.
  struct DoorParent {
    std::optional<uint32_t> door;  // kept door
    tesk::Vec3 open{};             // baked open: the open translation
  };
  std::map<std::string, DoorParent> door_parents;
  std::vector<std::pair<uint32_t, std::string>> parented;  // model, parent name
  std::map<uint32_t, size_t> job_of;                        // model to job index
  std::vector<std::pair<uint32_t, uint32_t>> bomb_targets;  // entity, site
  std::vector<std::string> breakable_names;
  for (const RawEntity& e : ents)
    if (auto site = site_of(e)) scene.sites.push_back(std::move(*site));
  // A first pass over the entities gathers the areaportal windows' targets and the damage filters,
  // since the main loop needs both complete whatever the order in the map. The filter table points
  // into `ents`, so that list must not change while this function runs. For filters of the same
  // name the last one stands.
  for (const RawEntity& e : ents) {
    const std::string cls(e.get("classname").value_or(""));
    if (cls == "func_areaportalwindow") {
      const std::string t = lower_ascii_copy(trim_space(e.get("target").value_or("")));
      if (!t.empty()) portal_targets.insert(t);
    }
    if (cls.starts_with("filter_")) {
      const std::string n = lower_ascii_copy(trim_space(e.get("targetname").value_or("")));
      if (!n.empty()) filters[n] = &e;
    }
  }
  for (uint32_t i = 0; i < ents.size(); ++i) {
    const RawEntity& e = ents[i];
    const auto m = model_index(e, map.models.size());
    if (!m) continue;
    const std::string cls(e.get("classname").value_or(""));
    const tesk::Vec3 origin = e.vec3("origin").value_or(tesk::Vec3{});
    const bsp::Model& model = map.models[*m];
    if (cls == "func_ladder") {
      // The box serves twice: as a climb in level axes here, and as a ladder brush that
      // add_ladder_volumes makes later. The entity gets no job, so its own model is not emitted.
      const tesk::Box3 box = world_box(model, origin);
      ladders.push_back(box);
      tesk::BakedClimb c;
      c.lo = box.lo;
      c.hi = box.hi;
      c.up = {0, 1, 0};
      // Faces along the thinner horizontal side: a box 4 wide in x and 64 in z faces x. When both
      // are equal it faces z.
      c.facing = box.hi.x - box.lo.x < box.hi.z - box.lo.z ? tesk::Vec3{1, 0, 0} : tesk::Vec3{0, 0, 1};
      const float cx = (box.lo.x + box.hi.x) / 2, cz = (box.lo.z + box.hi.z) / 2;
      c.top = {cx, box.hi.y, cz};
      c.bottom = {cx, box.lo.y, cz};
      scene.climbs.push_back(c);
      continue;
    }
    if (cls == "trigger_hurt") {
      hurt_volumes(e, map, *m, origin, scene, budget, report);
      continue;
    }
    const tesk::Vec3 corner_a = level_of(to_vec3(model.mins) + origin), corner_b = level_of(to_vec3(model.maxs) + origin);
    if (auto site = brush_site_of(e, corner_a, corner_b)) {
      // The box of the brushes replaces the padded model box when there is one; otherwise the
      // corners passed in stay.
      if (const auto box = brushes_box(map, model, budget)) {
        const tesk::Vec3 a = level_of(box->lo + origin), b = level_of(box->hi + origin);
        site->lo = tesk::vmin(a, b);
        site->hi = tesk::vmax(a, b);
      }
      // The index is taken before the push below, so it is the one this site is about to get.
      if (cls == "func_bomb_target") bomb_targets.emplace_back(i, uint32_t(scene.sites.size()));
      scene.sites.push_back(std::move(*site));
    }
    const bool kept = is_one_of(cls, {"func_lod", "func_wall", "func_brush", "func_water", "func_detail", "func_physbox",
                                      "func_conveyor", "func_breakable", "func_wall_toggle", "func_illusionary",
                                      "func_water_analog", "func_breakable_surf", "func_physbox_multiplayer"});
    const bool door = cls == "func_door" || cls == "func_door_rotating";
    const bool mover = cls == "func_rotating" || cls == "func_movelinear";
    // A site entity arrives here as well: func_bomb_target is in none of these groups, so its
    // model is tallied as left out although its site was kept.
    if (!kept && !door && !mover) {
      tally(report.dropped_brush_entities, cls);
      continue;
    }
    if (trim_space(e.get("StartDisabled").value_or("")) == "1") {
      tally(report.dropped_brush_entities, fmt::format("{} (starts disabled)", cls));
      continue;
    }
    // Tested before the model is claimed, so an entity that round logic removes does not block
    // another entity with the same model.
    if (i < fates.size() && fates[i] == io::kRemoved) {
      tally(report.dropped_brush_entities, fmt::format("{} (removed by round logic)", cls));
      ++logic_removed;
      continue;
    }
    const std::string name = lower_ascii_copy(trim_space(e.get("targetname").value_or("")));
    if (!name.empty() && portal_targets.count(name)) {
      tally(report.dropped_brush_entities, fmt::format("{} (areaportal window, kept as clip)", cls));
      // There is no continue here: the model still gets its job and its brushes, and only its
      // faces are left out. Render mode 10 below has the same effect without a tally.
      sets.clip_only.insert(*m);
    }
    if (trim_space(e.get("rendermode").value_or("")) == "10") sets.clip_only.insert(*m);
    // A model is emitted once. The first entity that claims it owns it; an entity dropped earlier
    // in the loop has claimed nothing.
    if (taken.count(*m)) continue;
    if ((cls == "func_lod" && trim_space(e.get("Solid").value_or("")) == "1") ||
        (cls == "func_brush" && trim_space(e.get("Solidity").value_or("")) == "1"))
      sets.never_solid.insert(*m);
    ir::Job j;
    j.model = *m;
    j.translation = level_of(origin);
    if (door) {
      auto d = door_of(e, model);
      if (!d) {
        tally(report.dropped_brush_entities, fmt::format("{} (no direction, left open)", cls));
        continue;
      }
      d->model = *m;
      const std::string door_name(trim_space(e.get("targetname").value_or("")));
      bool opened = false;
      // Every matching trigger widens the box, so a door with two touch triggers opens from either
      // of them, and from the space between. A door without a name cannot be a target.
      for (const OpenTrigger& t : triggers) {
        if (door_name.empty() || !io::target_matches(t.target, door_name)) continue;
        const tesk::Box3 box = d->trigger_box ? tesk::Box3{tesk::vmin(d->trigger_box->lo, t.lo), tesk::vmax(d->trigger_box->hi, t.hi)}
                                              : tesk::Box3{t.lo, t.hi};
        d->trigger_box = box;
        d->trigger = tesk::DoorTrigger::Proximity;
        if (t.filtered) ++team_filters;
        opened = true;
      }
      const uint8_t fate = i < fates.size() ? fates[i] : io::kUnchanged;
      const std::string parent_name = lower_ascii_copy(door_name);
      // Kept in map axes, unlike the job's translation, and recorded whether the door stays a door
      // or is baked open below.
      if (!parent_name.empty()) prop_parents[parent_name] = props::DoorParent{*m, {origin.x, origin.y, origin.z}};
      // A touch trigger takes precedence over what round logic decided. After it comes the swing
      // gate, and only then the door that stays open. That last case applies to sliding doors
      // alone, since a translation cannot express a rotation; any other door falls through and is
      // kept as a door.
      if (opened) {
        ++touch_doors;
      } else if (fate == io::kSwingOnApproach) {
        ++swing_gates;
        d->trigger = tesk::DoorTrigger::Proximity;
      } else if (const auto* slide = std::get_if<tesk::DoorSlide>(&d->kind); slide && fate == io::kDoorOpen) {
        // Opened at round start and never closed again: baked where it ends up.
        ++gates_open;
        const tesk::Vec3 open = slide->dir * slide->distance;
        j.translation = j.translation + open;
        if (!parent_name.empty()) door_parents[parent_name] = DoorParent{std::nullopt, open};
        // The claim is repeated here because the continue skips the shared one at the end of the
        // loop. Without it the model could be taken twice, and riders could not find the job.
        taken.insert(*m);
        owners.emplace(*m, i);
        job_of[*m] = jobs.size();
        jobs.push_back(j);
        continue;
      }
      // Both indices are read before the door is pushed, so they name the slot it is about to
      // fill.
      if (!parent_name.empty()) door_parents[parent_name] = DoorParent{uint32_t(scene.doors.size()), {}};
      j.owner.door = uint32_t(scene.doors.size());
      scene.doors.push_back(std::move(*d));
    } else if (mover) {
      auto mv = mover_of(e, model, level_of(origin));
      if (!mv) {
        tally(report.dropped_brush_entities, fmt::format("{} (no direction to travel)", cls));
        continue;
      }
      j.owner.mover = uint32_t(scene.movers.size());
      scene.movers.push_back(std::move(*mv));
    } else if (cls == "func_illusionary") {
      sets.never_solid.insert(*m);
    } else if (cls == "func_breakable" || cls == "func_breakable_surf") {
      tesk::BakedBreakable b;
      b.model = *m;
      b.kind = breakable_kind(e, cls);
      const ir::Harm harm = ir::source_harmed_by(e, filters);
      b.harmed_by = harm.harmed_by;
      if (harm.unread_filter) ++unread_filters;
      const float health = std::max(e.f32("health").value_or(0.0f), 0.0f);
      // The float constant rounds up to 2^32, so everything below it fits the integer; at or above
      // it the cast would be undefined and the maximum is used. Negative and missing health have
      // already become 0.
      b.health = health >= 4294967295.0f ? UINT32_MAX : uint32_t(health);
      b.explodes = std::max(e.f32("explodemagnitude").value_or(0.0f), 0.0f) * 2.5f;
      const tesk::Box3 box = world_box(model, origin);
      b.lo = box.lo;
      b.hi = box.hi;
      j.owner.breakable = uint32_t(scene.breakables.size());
      scene.breakables.push_back(std::move(b));
      // Added for every breakable, named or not, because link_bomb_breaks pairs names with
      // breakables by index.
      breakable_names.emplace_back(trim_space(e.get("targetname").value_or("")));
    }
    // Parents are only written down here and resolved after the loop, since the parent door may
    // come later in the list. Doors and movers keep their own motion and do not follow a parent.
    if (!door && !mover) {
      const std::string parent = lower_ascii_copy(trim_space(e.get("parentname").value_or("")));
      if (!parent.empty()) parented.emplace_back(*m, parent);
    }
    taken.insert(*m);
    owners.emplace(*m, i);
    job_of[*m] = jobs.size();
    jobs.push_back(j);
  }
  if (touch_doors)
    report.notes.push_back(fmt::format("{} doors opened by touch triggers ({} team filters ignored)", touch_doors, team_filters));
  if (gates_open + swing_gates + logic_removed)
    report.notes.push_back(fmt::format("round logic: {} gates baked open, {} swing gates open on approach, {} brush entities left out",
                                       gates_open, swing_gates, logic_removed));
  // Has to run before the count below, which looks at the linked site to tell a breakable that a
  // bomb breaks from one that only logic does.
  const uint64_t bomb_links = link_bomb_breaks(ents, bomb_targets, breakable_names, scene.breakables);
  // A restriction that admits no damage means only logic breaks it.
  uint64_t trigger_only = 0, filtered = 0, logic_only = 0;
  for (const tesk::BakedBreakable& b : scene.breakables) {
    // No value means nothing restricts the damage; 0 means no damage is admitted, and any other
    // value is a filter.
    if (!b.harmed_by) continue;
    if (*b.harmed_by == 0) {
      ++trigger_only;
      if (!b.site) ++logic_only;
    } else {
      ++filtered;
    }
  }
  if (trigger_only + filtered + unread_filters + bomb_links)
    report.notes.push_back(fmt::format("breakables: {} only break on trigger, {} behind a damage filter, {} name a filter not "
                                       "modelled, {} break with a bomb site, {} only logic the level does not carry breaks",
                                       trigger_only, filtered, unread_filters, bomb_links, logic_only));
  uint64_t riders = 0, breakable_riders = 0;
  for (const auto& [model, parent] : parented) {
    const auto p = door_parents.find(parent);
    const auto jt = job_of.find(model);
    // Parents that are not doors, and models that got no job, are passed over without a note.
    if (p == door_parents.end() || jt == job_of.end()) continue;
    ir::Job& job = jobs[jt->second];
    if (job.owner.breakable) {
      ++breakable_riders;
      tesk::BakedBreakable& b = scene.breakables[*job.owner.breakable];
      if (p->second.door) {
        b.door = p->second.door;
      } else {
        b.lo = b.lo + p->second.open;
        b.hi = b.hi + p->second.open;
      }
    } else if (p->second.door) {
      // A kept door carries the rider, so the job only needs the door's index. A door baked open
      // does not move any more, so below the rider is shifted once by the same translation.
      job.owner.door = p->second.door;
    } else {
      job.translation = job.translation + p->second.open;
    }
    ++riders;
  }
  if (riders) report.notes.push_back(fmt::format("{} brush entities ride a door ({} breakable)", riders, breakable_riders));
  // Riders are resolved before this point because job_of holds positions in the unsorted list.
  // Models are unique among the jobs, so the order is definite, with the world first.
  std::sort(jobs.begin(), jobs.end(), [](const ir::Job& a, const ir::Job& b) { return a.model < b.model; });
  return jobs;
}

// The sun props are lit by, in map axes: the first light_environment's colour over 255,
// pointing away from its pitch and yaw; none without a readable colour or direction.
std::optional<props::Sun> props_sun(const std::vector<RawEntity>& ents, bool hdr) {
  const auto e = std::find_if(ents.begin(), ents.end(),
                              [](const RawEntity& x) { return x.get("classname") == "light_environment"; });
  if (e == ents.end()) return std::nullopt;
  const auto colour = lights::linear_light(*e, "_light", hdr);
  if (!colour) return std::nullopt;
  const auto angles = e->vec3("angles");
  const float yaw = (angles ? angles->y : 0.0f) * std::numbers::pi_v<float> / 180.0f;
  const auto p = e->f32("pitch");
  // An explicit pitch key wins; otherwise the pitch from the angles is used with its sign turned.
  // A pitch of -45 with yaw 0 gives about (-0.71, 0, 0.71), which points up towards the sun.
  const float pitch = (p ? *p : -(angles ? angles->x : 0.0f)) * std::numbers::pi_v<float> / 180.0f;
  const float d[3] = {-std::cos(pitch) * std::cos(yaw), -std::cos(pitch) * std::sin(yaw), -std::sin(pitch)};
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The negated test also catches NaN, and the second part an infinite length, so no such
  // direction reaches the prop lighting.
  if (!(len > 0) || !std::isfinite(len)) return std::nullopt;
  return props::Sun{{d[0] / len, d[1] / len, d[2] / len}, {colour->x / 255, colour->y / 255, colour->z / 255}};
}

}  // namespace

// Follows two steps: the record names a slot in the string table, and the slot holds the byte
// offset of the text. A bad step or invalid UTF-8 gives an empty name, so callers still get one
// name for each record. Only ASCII letters are lowered.
std::string texdata_name(const bsp::Bsp& map, const bsp::TexData& t) {
  const int32_t i = t.name_index;
  if (i < 0 || size_t(i) >= map.texdata_string_table.size()) return {};
  const int32_t at = map.texdata_string_table[size_t(i)];
  const auto& data = map.texdata_string_data;
  if (at < 0 || size_t(at) > data.size()) return {};
  size_t end = size_t(at);
  while (end < data.size() && data[end] != 0) ++end;
  std::string name(reinterpret_cast<const char*>(data.data()) + at, end - size_t(at));
  if (!tesk::text::valid_utf8(name)) return {};
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return name;
}

// Shrinks the model's box to the vertices of its faces. It never widens: bounds of -4096 to 4096
// with faces from -512 to 1024 become -512 to 1024, while a face beyond the old box leaves that
// side alone. A model with no vertices keeps its box. Comparisons with NaN are false, so such
// coordinates have no effect.
void narrow_to_faces(ir::SceneModel& model) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  tesk::Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  bool any = false;
  for (const ir::SceneFace& f : model.faces)
    for (const ir::SceneVertex& v : f.vertices) {
      any = true;
      for (int a = 0; a < 3; ++a) {
        if (v.position[a] < lo[a]) lo[a] = v.position[a];
        if (v.position[a] > hi[a]) hi[a] = v.position[a];
      }
    }
  if (!any) return;
  for (int a = 0; a < 3; ++a) {
    if (lo[a] > model.bounds[0][a]) model.bounds[0][a] = lo[a];
    if (hi[a] < model.bounds[1][a]) model.bounds[1][a] = hi[a];
  }
}

// Accepts "*3" when the map has more than three models. "*0" is refused because the world is not
// an entity's own model, and so are a bare "*", an index out of range and a plain model path.
std::optional<uint32_t> model_index(const RawEntity& e, size_t model_count) {
  const auto v = e.get("model");
  if (!v || v->size() < 2 || (*v)[0] != '*') return std::nullopt;
  const auto n = tesk::text::parse_u64(v->substr(1));
  if (!n || *n == 0 || *n >= model_count) return std::nullopt;
  return uint32_t(*n);
}

// Decodes one page of a face's lightmap, or gives none when the page is not entirely inside the
// lump. `layer` counts pages of this face's size from its light offset; tile_of works out which
// page holds which basis or style.
std::optional<std::vector<ir::Rgb>> lightmap_plane(const bsp::Bsp& map, const bsp::Face& face, uint32_t layer,
                                                   bool hdr) {
  if (face.light_offset < 0) return std::nullopt;
  const int64_t sw = int64_t(face.lightmap_size[0]) + 1, sh = int64_t(face.lightmap_size[1]) + 1;
  if (sw > MAX_LUXELS || sh > MAX_LUXELS) return std::nullopt;
  const uint64_t n = uint64_t(std::max<int64_t>(sw, 1)) * uint64_t(std::max<int64_t>(sh, 1));
  const std::vector<uint8_t>& lump = map.hdr_lighting.empty() ? map.lighting : map.hdr_lighting;
  // Pages follow one another at four bytes a luxel: for 16 x 8 luxels at offset 1000, layer 2
  // starts at 1000 + 128 * 2 * 4 = 2024.
  const uint64_t start = uint64_t(face.light_offset) + n * layer * 4;
  // The start is tested first so that the subtraction cannot wrap.
  if (start > lump.size() || n * 4 > lump.size() - start) return std::nullopt;
  std::vector<ir::Rgb> out(n);
  const uint8_t* p = lump.data() + start;
  if (hdr) {
    for (uint64_t i = 0; i < n; ++i, p += 4) {
      const auto l = bsp::rgbexp_linear({p[0], p[1], p[2], p[3]});
      out[i] = {l[0], l[1], l[2]};
    }
  } else {
    const float* table = ldr_table().data();
    for (uint64_t i = 0; i < n; ++i, p += 4) {
      // The fourth byte is the exponent and picks the row; the three colour bytes then index into
      // it.
      const float* row = table + size_t(p[3]) * 256;
      out[i] = {row[p[0]], row[p[1]], row[p[2]]};
    }
  }
  return out;
}

// Cuts the whole map down to three light styles, because the limit holds for the level and not for
// each tile. Three or fewer are left untouched, without a note.
void prune_styles(std::vector<ir::LightmapLayers>& layers, const std::vector<std::string>& patterns,
                  bake::report::Report& report) {
  std::map<uint8_t, uint64_t> length;
  for (const auto& l : layers)
    for (const auto& st : l.styles) length[st.style] += st.texels.size();
  if (length.size() < 4) return;
  const auto off = [&](uint8_t style) {
    // A style without a pattern counts as lit; only a pattern made entirely of "a" is off.
    if (style >= patterns.size() || patterns[style].empty()) return false;
    const std::string& p = patterns[style];
    return std::all_of(p.begin(), p.end(), [](char c) { return c == 'a'; });
  };
  std::vector<uint8_t> order;
  for (const auto& [style, n] : length) order.push_back(style);
  std::sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
    // Lit styles come first, then those that cover more texels, then the lower number, which makes
    // the result definite. With style 1 off at 9000 texels, 32 and 33 at 500 each and 34 at 800,
    // the kept ones are 34, 32 and 33.
    if (off(a) != off(b)) return !off(a);
    if (length[a] != length[b]) return length[a] > length[b];
    return a < b;
  });
  const std::set<uint8_t> kept(order.begin(), order.begin() + 3);
  for (auto& l : layers)
    std::erase_if(l.styles, [&](const ir::LightmapLayers::Style& st) { return !kept.count(st.style); });
  report.notes.push_back(fmt::format("{} of {} light styles dropped, the format holds {}", order.size() - 3, order.size(), 3));
}

namespace {

// The map file parsed; its progress runs over the read and the parse.
bsp::Bsp read_map(const vfs::SourceVfs& vfs, const std::string& path, const tesk::Progress& progress) {
  tesk::report(progress, "bsp", 0.0f);
  const auto bytes = vfs.read(path);
  if (!bytes) tesk::fail("{} is not in the search path", path);
  bsp::Bsp map = tesk::with_context(path, [&] { return bsp::Bsp::parse(*bytes); });
  tesk::report(progress, "bsp", 1.0f);
  return map;
}

// The caller's file system with the map's own pakfile over it, when the map carries one
// that opens; a pakfile that does not open only warns.
std::optional<vfs::SourceVfs> mount_pakfile(const vfs::SourceVfs& caller_vfs, bsp::Bsp& map, const std::string& path) {
  if (map.pakfile.size() < 23) return std::nullopt;
  try {
    // The pakfile is added to a copy, so the caller's file system stays as it was. Its bytes are
    // moved out of the map, which no longer holds them afterwards.
    vfs::SourceVfs copy = caller_vfs;
    copy.add_pakfile(std::move(map.pakfile));
    return copy;
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "{}: pakfile: {}", path, e.message());
  }
  return std::nullopt;
}

void count_map(const bsp::Bsp& map, const std::vector<bsp::Face>& faces, bool hdr, bake::report::Report& report) {
  report.shaders = map.texdata.size();
  report.faces = faces.size();
  report.brushes = map.brushes.size();
  report.lightmaps = uint64_t(std::count_if(faces.begin(), faces.end(), [](const bsp::Face& f) { return f.light_offset >= 0; }));
  report.notes.push_back(hdr ? "lit from the HDR lightmaps" : "lit from the LDR lightmaps, through the 8-bit page the game builds");
}

// Each texture-data record's material class and symbol, in record order; a name no
// material file classifies is a ladder when it says so.
std::vector<Texture> classify_textures(const bsp::Bsp& map, const vfs::SourceVfs& vfs, MaterialTable& table,
                                       TextureCache& cache, bake::report::Report& report,
                                       const tesk::Progress& progress) {
  std::vector<Texture> textures;
  textures.reserve(map.texdata.size());
  for (size_t i = 0; i < map.texdata.size(); ++i) {
    tesk::report(progress, "textures", float(i) / float(map.texdata.size()));
    // A name that cannot be read is empty and still goes through, because faces and brush sides
    // index the result by texture-data record and no entry may be left out.
    const std::string name = texdata_name(map, map.texdata[i]);
    Texture t;
    if (const auto c = table.classify(vfs, name, cache, report)) {
      t.material = c->material;
      t.surface = c->surface;
      t.ladder = c->ladder;
      t.blend = c->blend;
      t.water = c->water;
    } else {
      t.ladder = name.find("ladder") != std::string::npos ? 1 : 0;
    }
    t.symbol = table.sym_for(vfs, name, t.material.has_value(), t.material.value_or(0));
    textures.push_back(t);
  }
  return textures;
}

// Model 0 belongs to the first worldspawn record, when there is one.
std::map<uint32_t, uint32_t> world_owner(const std::vector<RawEntity>& ents) {
  std::map<uint32_t, uint32_t> owners;
  for (uint32_t i = 0; i < ents.size(); ++i)
    if (ents[i].get("classname") == "worldspawn") {
      owners.emplace(0, i);
      break;
    }
  return owners;
}

// The 3D skybox room, its note into the report.
skybox3d::Outcome find_sky_room(const bsp::Bsp& map, const std::vector<RawEntity>& ents, bake::report::Report& report) {
  skybox3d::Outcome sky3d = skybox3d::find(map, ents, [](const RawEntity& e) { return spawn_of(e).has_value(); });
  if (auto n = skybox3d::note(sky3d)) report.notes.push_back(std::move(*n));
  return sky3d;
}

// The build after the map is read and its textures classified, stage by stage; each
// stage adds to the scene and the report in the order the level's bytes depend on.
struct SceneBuild {
  const bsp::Bsp& map;
  const vfs::SourceVfs& vfs;
  const bake::report::Options& options;
  bake::report::Report& report;
  const tesk::Progress& progress;
  // Picks the decoder for lightmap pages and is passed on to the sun and the fog. It must agree
  // with the lump lightmap_plane chooses, and does so because both depend on whether the HDR lump
  // is empty.
  bool hdr = false;
  const std::vector<bsp::Face>& faces;
  MaterialTable& table;
  TextureCache& cache;
  // Not const, since titles moves the list into the scene as the last step.
  std::vector<RawEntity>& ents;
  // Starts with the world's entry alone; brush_entities adds the entity that claims each model,
  // and emit_models reads it for the provenance rows.
  std::map<uint32_t, uint32_t>& owners;
  const skybox3d::Sky3d* room = nullptr;  // the skybox room when one was culled

  ir::Scene scene;
  // Round logic, evaluated once for the brush entities and the props.
  std::vector<uint8_t> fates;
  std::map<std::string, props::DoorParent> prop_parents;
  // The world's faces with the tile each was given.
  std::vector<std::pair<uint32_t, uint32_t>> world_tiles;
  // Counted at the end of props_and_decals and reported in lighting.
  size_t tiles_with_bump = 0;
  // Set in lighting and read in post_process, so those two stages cannot change places.
  uint8_t game_code = 0;

  std::optional<std::pair<Vec3, Vec3>> room_box() const {
    return room ? std::optional<std::pair<Vec3, Vec3>>(std::pair{room->mins, room->maxs}) : std::nullopt;
  }

  void geometry(const std::vector<Texture>& textures);
  void emit_models(const std::vector<Texture>& textures, const ModelSets& sets, Budget& budget);
  void add_ladder_volumes(const std::vector<tesk::Box3>& ladders);
  void props_and_decals();
  void finish_materials();
  void gameplay();
  void lighting();
  void post_process();
  void titles();
};

// The brush entities, then every job's faces and brush colliders, then the ladder volumes.
void SceneBuild::geometry(const std::vector<Texture>& textures) {
  ModelSets sets;
  std::vector<tesk::Box3> ladders;
  // One budget for the brush-entity pass and all the jobs, so repeated reads add up across models.
  Budget budget = Budget::of(map);
  // Must come before brush_entities, and it is kept in the member because the props ask for it
  // again.
  fates = io::round_fates(ents);
  scene.jobs = brush_entities(ents, fates, map, sets, owners, ladders, scene, budget, report, prop_parents);
  // Every model gets its slot before anything is emitted, because jobs write by model index and
  // the prop doors are appended after these.
  scene.models.resize(map.models.size());
  for (size_t m = 0; m < map.models.size(); ++m)
    scene.models[m].bounds = {to_vec3(map.models[m].mins), to_vec3(map.models[m].maxs)};
  emit_models(textures, sets, budget);
  add_ladder_volumes(ladders);
  tesk::report(progress, "geometry", 1.0f);
}

void SceneBuild::emit_models(const std::vector<Texture>& textures, const ModelSets& sets, Budget& budget) {
  ir::NameCache names;
  ir::SymCtx ctx{scene.provenance, names, [](uint32_t surface, uint32_t contents) {
                   return bsp::describe(static_cast<int32_t>(surface), static_cast<int32_t>(contents));
                 }};
  const size_t n_jobs = std::max<size_t>(scene.jobs.size(), 1);
  for (size_t j = 0; j < scene.jobs.size(); ++j) {
    tesk::report(progress, "geometry", float(j) / float(n_jobs));
    const uint32_t m = scene.jobs[j].model;
    // The context is shared by all jobs, so the model and its owning entity are set again for each
    // one before any row is made.
    ctx.model = m;
    const auto owner = owners.find(m);
    ctx.entity = owner == owners.end() ? ir::NONE : owner->second;
    Emit emit{map, faces, textures, sets, hdr, report, ctx, budget, {}, {}};
    const bsp::Model& model = map.models[m];
    // The skybox room is culled from the world model only, silently.
    const skybox3d::Sky3d* cull = m == 0 ? room : nullptr;
    if (!sets.clip_only.count(m)) {
      const size_t first = size_t(std::max(model.first_face, 0));
      // Negative values count as 0 and the end is cut to the face list, so a range that runs too
      // far is shortened, not refused.
      const size_t end = std::min(first + size_t(std::max(model.face_count, 0)), faces.size());
      // Read before this job adds its tiles, which join the scene only after its faces. With 200
      // tiles already there, the job's third tile becomes 202, the index its faces already hold.
      const uint32_t base = uint32_t(scene.lightmap_tiles.size());
      if (m == 0) {
        // Most of the world's faces are drawn and lit: room for all of them up front (the
        // world alone, so models sharing one hostile face range reserve nothing).
        // A first face past the lump leaves `end` below `first`.
        const size_t n = end > first ? end - first : 0;
        ir::SceneModel& out = scene.models[m];
        out.faces.reserve(n);
        out.face_rows.reserve(n);
        out.face_fog.reserve(n);
        emit.tiles.reserve(n);
        emit.layers.reserve(n);
        world_tiles.reserve(n);
      }
      for (size_t f = first; f < end; ++f)
        if (!cull || !cull->culled_faces[f])
          emit.face(uint32_t(f), scene.models[m], base, m == 0 ? &world_tiles : nullptr);
    }
    // The budget test avoids walking further brush lists once no sides are left to read.
    if (!sets.never_solid.count(m) && budget.sides > 0)
      for (const uint32_t b : map.model_brushes(model))
        if (!cull || b >= cull->culled_brushes.size() || !cull->culled_brushes[b]) emit.brush(b, m, scene.models[m]);
    // Tiles into an empty list (the world's, most of them) are taken whole, not moved one by one.
    const auto append = [](auto& to, auto& from) {
      if (to.empty()) return std::swap(to, from);
      std::move(from.begin(), from.end(), std::back_inserter(to));
    };
    // Both lists are appended in the same job order, so a tile and its layers keep one index in
    // the scene as well.
    append(scene.lightmap_tiles, emit.tiles);
    append(scene.lightmap_layers, emit.layers);
  }
}

// Each func_ladder's box as a ladder brush of the world, with a synthetic source row.
void SceneBuild::add_ladder_volumes(const std::vector<tesk::Box3>& ladders) {
  for (const tesk::Box3& box : ladders) {
    tesk::symbols::Source row;
    row.kind = uint8_t(tesk::symbols::SourceKind::Synthetic);
    row.name = scene.provenance.strings.intern("func_ladder volume");
    const uint32_t r = scene.provenance.push(row);
    // Back to map axes: x = X, y = -Z, z = up.
    const float x0 = box.lo.x, x1 = box.hi.x, y0 = -box.hi.z, y1 = -box.lo.z, z0 = box.lo.y, z1 = box.hi.y;
    ir::SceneBrush b;
    // Two planes for each axis, with the outward normal and the distance along it: x from 10 to 14
    // gives (1, 0, 0, 14) and (-1, 0, 0, -10).
    b.planes = {{1, 0, 0, x1}, {-1, 0, 0, -x0}, {0, 1, 0, y1}, {0, -1, 0, -y0}, {0, 0, 1, z1}, {0, 0, -1, -z0}};
    // 35 is 0x20, 0x2 and 0x1; the first and last are the pair Emit::brush sets for a ladder.
    b.flags = 35;
    b.kind = 5;
    scene.models[0].push_brush(std::move(b), r);
  }
}

// Props in the pass order: static, dynamic, model doors (each adds its own scene model
// after the BSP models, a door record and a job riding it; locked or posed-open ones
// are baked into the world), physics; then overlays, detail props, ropes and decals.
void SceneBuild::props_and_decals() {
  const std::optional<props::Sun> sun = props_sun(ents, hdr);
  const std::optional<props::Room> prop_room =
      room ? std::optional<props::Room>(props::Room{&room->culled_leaves, room->mins, room->maxs}) : std::nullopt;
  props::add_static_props(map, vfs, table, cache, scene.models[0], prop_room, sun, options, report, progress,
                          scene.provenance);
  props::add_dynamic_props(map, vfs, ents, fates, table, cache, scene.models, prop_parents, prop_room, sun, options,
                           report, scene.provenance);
  // The call has returned before the loop starts, so its reference to the world model is no longer
  // in use when the pushes below move the model list.
  for (props::PropDoor& d : props::add_prop_doors(map, vfs, ents, fates, table, cache, scene.models[0], room_box(),
                                                  sun, options.prop_lod, report, scene.provenance)) {
    ir::Job j;
    // Both indices are read before the pushes, so they name the slots this door is about to fill.
    // New models have the highest index, so the job list stays sorted by model.
    j.model = uint32_t(scene.models.size());
    j.translation = d.origin;
    j.owner.door = uint32_t(scene.doors.size());
    d.door.model = j.model;
    scene.models.push_back(std::move(d.model));
    scene.doors.push_back(std::move(d.door));
    scene.jobs.push_back(j);
  }
  scene.props = props::add_physics_props(vfs, ents, fates, table, cache, scene.models[0], prop_room, options, report,
                                         scene.provenance);
  // Only overlays and decals look tiles up by face.
  const std::map<uint32_t, uint32_t> tile_of =
      !map.overlays.empty() || has_infodecal(ents) ? std::map<uint32_t, uint32_t>(world_tiles.begin(), world_tiles.end())
                                                   : std::map<uint32_t, uint32_t>{};
  // Overlays and decals share these inputs, which hold the face-to-tile map built just above from
  // the world's faces.
  const DecalInputs decal_inputs{map, vfs, table, cache, tile_of, room, sun};
  add_overlays(decal_inputs, scene.models[0], report, scene.provenance);
  props::add_detail_props(map, vfs, ents, table, cache, scene.models[0], prop_room, sun, options, report,
                          scene.provenance);
  ropes::add_ropes(map, vfs, ents, table, cache, scene.models[0], room_box(), sun, report, scene.provenance);
  add_decals(decal_inputs, ents, scene.models[0], report, scene.provenance);
  // Runs after everything that adds world faces, since a later one would not be counted. The light
  // grid later covers these narrowed bounds.
  if (room) narrow_to_faces(scene.models[0]);
  tiles_with_bump = size_t(std::count_if(scene.lightmap_layers.begin(), scene.lightmap_layers.end(),
                                         [](const ir::LightmapLayers& l) { return l.bump.has_value(); }));
}

// Spawn points and objective sites, named and noted.
void SceneBuild::gameplay() {
  std::vector<std::string> spawn_notes;
  for (const RawEntity& e : ents)
    if (auto s = spawn_of(e, &spawn_notes)) scene.spawns.push_back(std::move(*s));
  note_spawn_values(spawn_notes, report);
  bake::sites::autoname(scene.sites);
  bake::sites::note(report, scene.sites);
}

// The sun, the game the map is for, light styles and punctual lights, cube-map probes,
// the leaf ambient grid, and the style layers pruned to what the format holds.
void SceneBuild::lighting() {
  for (const RawEntity& e : ents)
    if (e.get("classname") == "light_environment") {
      // Only the first light_environment gives the sun, the same record that props_sun reads.
      scene.sun = lights::sun_of(e, hdr);
      break;
    }
  const auto [code, game_name] = detect_game(vfs, options);
  game_code = code;
  report.notes.push_back(fmt::format("game: {}", game_name));
  scene.map_kind = game_code;
  // The styles come first: the punctual lights take them as input, and prune_styles below reads
  // their patterns.
  scene.light_styles = lights::light_styles_of(map, ents);
  scene.punctual_lights = lights::punctual_lights(map, scene.light_styles);
  scene.probes = probe::probes(map, vfs, options.map, options.probe_size, report);
  // Over the world box, narrowed to what is left when a skybox room was culled.
  const auto& world = scene.models[0].bounds;
  scene.grid_cubes = grid::light_grid_cube(map, {world[0].x, world[0].y, world[0].z},
                                           {world[1].x, world[1].y, world[1].z});
  if (!scene.grid_cubes) report.notes.push_back("no leaf ambient lighting: meshes take the sun alone");
  // Pruned before the count below, so the note tells how many tiles still carry a style.
  prune_styles(scene.lightmap_layers, scene.light_styles, report);
  const size_t tiles_with_styles = size_t(std::count_if(scene.lightmap_layers.begin(), scene.lightmap_layers.end(),
                                                        [](const ir::LightmapLayers& l) { return !l.styles.empty(); }));
  if (tiles_with_bump || tiles_with_styles)
    report.notes.push_back(
        fmt::format("{} lightmap tiles carry the three basis pages, {} carry style layers", tiles_with_bump, tiles_with_styles));
}

// Fog and tone mapping from their controllers.
void SceneBuild::post_process() {
  if (const auto fog = post::fog_of(ents, hdr)) {
    scene.fog_mode = tesk::FogMode::Linear;
    // Density is one over the fog's depth: from 500 to 2500 it is 1 / 2000 = 0.0005. A depth under
    // 1, or an end before the start, is taken as 1, which avoids dividing by zero.
    scene.fog = std::pair{fog->colour, 1.0f / std::max(fog->end - fog->start, 1.0f)};
    scene.fog_start = fog->start;
    scene.fog_end = fog->end;
    scene.fog_max = fog->max_density;
  } else {
    scene.fog_mode = tesk::FogMode::None;
  }
  const auto tonemap = post::tonemap_of(ents);
  if (!tonemap) report.notes.push_back("no env_tonemap_controller: the engine's own exposure bounds");
  const post::Tonemap tm = tonemap.value_or(post::Tonemap{});
  tesk::PostProcess pp;
  pp.exposure = tm.scale;
  pp.exposure_rate = tm.rate;
  pp.bloom_scale = tm.bloom_scale;
  // A value from the controller wins; otherwise the exponent depends on the game, 2.5 for code 9
  // and 1 for the rest.
  pp.bloom_exponent = tm.bloom_exponent.value_or(game_code == 9 ? 2.5f : 1.0f);
  // Only HDR maps carry an exposure range; LDR ones are drawn as their pages hold them.
  if (hdr) {
    pp.exposure_min = tm.exposure_min;
    pp.exposure_max = tm.exposure_max;
  }
  scene.post = pp;
}

// The level's textures, previews and materials encoded into the scene, and every
// material index it holds remapped to the finished list.
void SceneBuild::finish_materials() {
  std::vector<ir::TexEntry> entries;
  entries.reserve(cache.images.size());
  // The images are moved out, and the table's materials go the same way below. After this stage
  // neither may be used to classify anything, which is why every stage that adds geometry runs
  // before it.
  for (auto& l : cache.images) entries.emplace_back(std::move(l));
  cache.images.clear();
  ir::FinishedMaterials fin = ir::finish_materials(std::move(entries), std::move(table.materials), std::move(table.unlit),
                                                   options, report, progress,
                                                   [](size_t) { return std::optional<bake::atlas::Loaded>{}; });
  // Gives the finished index for an old one, or none when the old one is out of range. Faces then
  // fall back to material 0, while brushes, hulls and symbols are left without one.
  auto remap = [&](uint32_t m) -> std::optional<uint32_t> {
    return m < fin.remap.size() ? std::optional<uint32_t>(fin.remap[m]) : std::nullopt;
  };
  // Every place that stores a material index has to be visited here exactly once: the scene's
  // models, the physics props and the symbol rows. A new holder of such an index needs its own
  // loop, or it keeps pointing into the old list.
  for (auto& model : scene.models) {
    for (auto& f : model.faces) f.material = remap(f.material).value_or(0);
    for (auto& b : model.brushes)
      if (b.material) b.material = remap(*b.material);
    for (auto& h : model.hulls)
      if (h.material) h.material = remap(*h.material);
  }
  for (auto& model : scene.props.models)
    for (auto& f : model.faces) f.material = remap(f.material).value_or(0);
  scene.provenance.materials = std::move(table.symbols);
  for (auto& s : scene.provenance.materials)
    if (s.baked) s.baked = remap(*s.baked);
  scene.textures = std::move(fin.textures);
  scene.images = std::move(fin.previews);
  scene.materials = std::move(fin.materials);
  scene.white_vertex = std::move(fin.flags);
}

// The level's name, the dev-shot cameras, the title and sky name from worldspawn, the
// briefing text over them when the map ships one, and the entities.
void SceneBuild::titles() {
  scene.name = options.map;
  scene.cameras = ir::devshot_cameras(ents, report);
  // Without a worldspawn record there is no owner 0, and title and sky stay unset.
  if (owners.count(0)) {
    if (auto msg = ents[owners[0]].get("message")) scene.title = std::string(*msg);
    // Assembly bakes the named skybox at this cloud height; a blank name asks for none
    // that exists, so it is noted there.
    if (auto sky = ents[owners[0]].get("skyname"))
      scene.sky = std::pair{lower_ascii_copy(q3::entities::trim(*sky)), 512.0f};
  }
  if (const auto text = vfs.read(fmt::format("maps/{}.txt", options.map))) {
    const std::string utf8 =
        tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    auto [title, body] = map_briefing(utf8);
    // Title and body are taken as a pair, and a text that yields neither leaves the worldspawn
    // title in place.
    if (title || body) {
      scene.title = std::move(title);
      scene.description = std::move(body);
    }
  }
  // Last, because the reads above still need the list.
  scene.entities = std::move(ents);
}

}  // namespace

ir::Scene build(const vfs::SourceVfs& caller_vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress) {
  const std::string path = fmt::format("maps/{}.bsp", options.map);
  // Read through the caller's files, since the pakfile that is laid over them is inside this very
  // map.
  bsp::Bsp map = read_map(caller_vfs, path, progress);
  const std::optional<vfs::SourceVfs> mounted = mount_pakfile(caller_vfs, map, path);
  const vfs::SourceVfs& vfs = mounted ? *mounted : caller_vfs;
  const bool hdr = !map.hdr_lighting.empty();
  // A reference into `map`, which therefore has to stay in place until the build ends. A map can
  // have HDR lighting without a separate HDR face list; its ordinary faces are used then.
  const std::vector<bsp::Face>& faces = hdr && !map.hdr_faces.empty() ? map.hdr_faces : map.faces;
  count_map(map, faces, hdr, report);

  TextureCache cache(vfs, options.textures_max);
  MaterialTable table;
  const std::vector<Texture> textures = classify_textures(map, vfs, table, cache, report, progress);

  std::vector<RawEntity> ents = q3::entities::parse(map.entities);
  std::map<uint32_t, uint32_t> owners = world_owner(ents);
  const skybox3d::Outcome sky3d = find_sky_room(map, ents, report);
  // The later stages use model 0 without testing for it, so a map without models has to stop here.
  if (map.models.empty()) tesk::fail("{}: the map has no world model", path);

  // The last member is null unless a sky room was found; otherwise it points into `sky3d`. The
  // other references are to this function's locals and parameters, so the builder must not outlive
  // the call.
  SceneBuild b{map, vfs, options, report, progress, hdr, faces, table, cache, ents, owners,
               std::get_if<skybox3d::Sky3d>(&sky3d)};
  b.geometry(textures);
  b.props_and_decals();
  b.finish_materials();
  b.gameplay();
  b.lighting();
  b.post_process();
  b.titles();
  // A member is not moved implicitly on return, so without std::move the whole scene would be
  // copied.
  return std::move(b.scene);
}

}  // namespace tesk_bake::source::scene
