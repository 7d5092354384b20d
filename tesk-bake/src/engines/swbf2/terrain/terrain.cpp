#include "engines/swbf2/terrain/terrain.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::swbf2::terrain {

namespace {

using ucfb::f32_at;
using ucfb::u32_at;

uint16_t u16_at(std::span<const uint8_t> d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }

// The grid point a local coordinate lands on: rounded half away from zero, within
// 0.01 of a point, inside 0..8. None otherwise (NaN included).
std::optional<uint32_t> grid_point(float coordinate, float unit) {
  const float q = coordinate / unit;
  const float g = std::round(q);
  if (!(std::fabs(q - g) <= 0.01f) || !(g >= 0.0f && g <= float(PATCH_CELLS))) return std::nullopt;
  return static_cast<uint32_t>(g);
}

Patch patch(std::span<const uint8_t> ptch, float unit) {
  Patch p;
  if (ptch.size() < 8) return p;
  const ucfb::Chunk c{ptch, 0, ucfb::kind_of("PTCH")};
  std::vector<uint8_t> layers;
  if (auto info = c.child("INFO"); info && !info->data.empty()) {
    const size_t k = std::min<size_t>(info->data[0], MAX_PATCH_LAYERS);
    if (k > 0 && info->data.size() > k) layers.assign(info->data.begin() + 1, info->data.begin() + 1 + k);
  }
  std::optional<ucfb::Chunk> vbuf;
  ucfb::Chunks it = c.children();
  while (auto ch = it.next())
    if (ch->is("VBUF") && ch->data.size() >= 8 && u32_at(ch->data, 4) == VERTEX_STRIDE) {
      vbuf = ch;
      break;
    }
  if (!vbuf) return p;
  const auto d = vbuf->data;
  // Vertices are read while they fit, so the loop is bounded by the payload.
  const uint64_t fit = d.size() >= 12 ? (d.size() - 12) / VERTEX_STRIDE : 0;
  const uint64_t n = std::min<uint64_t>(u32_at(d, 0), fit);
  for (uint64_t i = 0; i < n; ++i) {
    const size_t at = 12 + size_t(i) * VERTEX_STRIDE;
    const auto gx = grid_point(f32_at(d, at), unit), gz = grid_point(f32_at(d, at + 8), unit);
    if (!gx || !gz) continue;
    const uint32_t k = PATCH_POINTS * *gz + *gx;
    if (p.present[k]) continue;
    if (p.points.empty()) p.points.resize(POINTS);
    p.present[k] = true;
    ++p.point_count;
    TerrainPoint& t = p.points[k];
    t.height = f32_at(d, at + 4);
    t.normal = {f32_at(d, at + 12), f32_at(d, at + 16), f32_at(d, at + 20)};
    const uint32_t blue = d[at + 24], green = d[at + 25], red = d[at + 26];
    t.colour = 0xFF000000u | blue << 16 | green << 8 | red;
  }
  if (p.point_count > 0) p.layers = std::move(layers);
  return p;
}

}  // namespace

std::vector<std::string> layer_names(std::span<const uint8_t> ltex, size_t count) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= ltex.size() && out.size() < count; ++i) {
    if (i < ltex.size() && ltex[i] != 0) continue;
    if (i > start) {
      const std::string_view piece(reinterpret_cast<const char*>(ltex.data() + start), i - start);
      out.push_back(ucfb::lower(tesk::text::lossy_utf8(piece)));
    }
    start = i + 1;
  }
  return out;
}

std::optional<Terrain> read(const ucfb::Chunk& tern) {
  if (tern.data.size() < 8) return std::nullopt;
  auto info = tern.child("INFO");
  if (!info || info->data.size() < 24) return std::nullopt;
  Terrain t;
  t.grid_unit = f32_at(info->data, 0);
  if (!(t.grid_unit > 0)) return std::nullopt;
  t.grid_size = u16_at(info->data, 16);
  const uint16_t texture_count = u16_at(info->data, 22);
  t.name = tern.asset_name().value_or("");
  if (auto ltex = tern.child("LTEX")) t.layer_names = layer_names(ltex->data, texture_count);
  auto pchs = tern.child("PCHS");
  if (!pchs) return std::nullopt;
  ucfb::Chunks it = pchs->children();
  while (auto c = it.next()) {
    if (!c->is("PTCH")) continue;
    Patch p = patch(c->data, t.grid_unit);
    if (p.point_count > 0 && p.layers.size() > 1) t.extra_layer_uses += p.layers.size() - 1;
    t.patches.push_back(std::move(p));
  }
  if (t.grid_size == 0 || t.patches.empty()) return std::nullopt;
  return t;
}

void Stage::run(const std::optional<std::string>& terrain_name) {
  if (!terrain_name) return;
  const std::string& name = *terrain_name;
  auto chunk = level.asset("tern", name, mode_layer);
  if (!chunk) {
    report.unresolved_textures.push_back(fmt::format("terrain {}: not in this map's files", name));
    return;
  }
  const std::optional<Terrain> terrain = read(*chunk);
  if (!terrain) {
    report.note(fmt::format("terrain {} is empty, as an interior map's is", name));
    return;
  }
  if (terrain->layer_names.empty()) {
    report.note("the terrain names no texture layer, so it is not drawn");
    return;
  }
  draw(*terrain);
}

void Stage::draw(const Terrain& t) {
  std::vector<uint32_t> layer_materials;
  layer_materials.reserve(t.layer_names.size());
  for (const std::string& l : t.layer_names) layer_materials.push_back(materials.terrain_layer(l, report));

  const uint64_t side = std::max<uint32_t>(t.grid_size / PATCH_CELLS, 1);
  uint64_t empty = 0, cells = 0, cut = 0;
  if (t.patches.size() != side * side) {
    empty = t.patches.size();
  } else {
    // Room for every face, prism and row at once: growing these lists prism by prism
    // moves each one built so far many times over.
    size_t filled = 0;
    for (const Patch& p : t.patches) filled += p.point_count > 0;
    const size_t cells_at_most = filled * PATCH_CELLS * PATCH_CELLS;
    world.faces.reserve(world.faces.size() + filled);
    world.face_rows.reserve(world.face_rows.size() + filled);
    world.face_fog.reserve(world.face_fog.size() + filled);
    world.prisms.reserve(world.prisms.size() + cells_at_most);
    world.prism_rows.reserve(std::max(world.prism_rows.size(), world.prisms.size()) + cells_at_most);
    ctx.provenance.sources.reserve(ctx.provenance.sources.size() + filled + cells_at_most);
    const float u = t.grid_unit, s = scale;
    const float h = -float(t.grid_size) * u / 2;
    // When both factors are NaN the processor keeps its first operand's, and which one
    // the compiler puts first is not fixed: the choice the drawing was first built with
    // is made here explicitly (a grid coordinate's NaN over the scale's, the scale's
    // over a height's).
    const bool s_nan = std::isnan(s);
    auto scaled_grid = [s](float x) { return std::isnan(x) ? x + 0.0f : x * s; };
    auto scaled_height = [s, s_nan](float y) { return s_nan ? s + 0.0f : s * y; };
    // A patch is built here, in cache, and copied in whole; fields no patch sets stay
    // at their defaults.
    std::array<ir::SceneVertex, POINTS> built{};
    std::array<ir::Prism, PATCH_CELLS * PATCH_CELLS> prisms{};
    for (size_t i = 0; i < t.patches.size(); ++i) {
      const Patch& p = t.patches[i];
      if (p.point_count == 0) {
        ++empty;
        continue;
      }
      const uint32_t pc = uint32_t(i % side), pr = uint32_t(i / side);
      const size_t l = p.layers.empty() ? 0 : std::min<size_t>(p.layers[0], t.layer_names.size() - 1);
      const uint32_t m = layer_materials[l];
      const float x0 = float(pc) * 8 * u + h, z0 = float(pr) * 8 * u + h;

      float xs[PATCH_POINTS], zs[PATCH_POINTS];
      for (uint32_t k = 0; k < PATCH_POINTS; ++k) {
        xs[k] = scaled_grid(x0 + float(k) * u);
        zs[k] = scaled_grid(z0 + float(k) * u);
      }
      ir::SceneFace face;
      face.vertices.reserve(POINTS);
      face.indices.reserve(6 * PATCH_CELLS * PATCH_CELLS);
      // The room the patch's records go to is new memory, which the stage is bound by:
      // its lines are fetched while the patch is built, and each is then written once
      // (no zero fill ahead of the values).
      {
        const char* room = reinterpret_cast<const char*>(face.vertices.data());
        for (size_t at = 0; at < POINTS * sizeof(ir::SceneVertex); at += 64) __builtin_prefetch(room + at, 1);
        const char* index_room = reinterpret_cast<const char*>(face.indices.data());
        for (size_t at = 0; at < 6 * PATCH_CELLS * PATCH_CELLS * 4; at += 64) __builtin_prefetch(index_room + at, 1);
        const char* rows = reinterpret_cast<const char*>(ctx.provenance.sources.data() + ctx.provenance.sources.size());
        for (size_t at = 0; at < (PATCH_CELLS * PATCH_CELLS + 1) * sizeof(tesk::symbols::Source); at += 64)
          __builtin_prefetch(rows + at, 1);
      }
      for (uint32_t j = 0; j < PATCH_POINTS; ++j)
        for (uint32_t k = 0; k < PATCH_POINTS; ++k) {
          const TerrainPoint& g = p.points[PATCH_POINTS * j + k];
          ir::SceneVertex& v = built[PATCH_POINTS * j + k];
          v.position = {xs[k], zs[j], scaled_height(g.height)};
          v.normal = {g.normal.x, g.normal.z, g.normal.y};
          v.uv = {float(k) * 0.25f, float(j) * 0.25f};
          v.color = {uint8_t(g.colour), uint8_t(g.colour >> 8), uint8_t(g.colour >> 16), uint8_t(g.colour >> 24)};
        }
      face.vertices.assign(built.begin(), built.end());
      const ir::SceneVertex* vs = built.data();
      // The cells that get a prism, by their first corner; the prisms follow the face's row.
      std::array<uint8_t, PATCH_CELLS * PATCH_CELLS> prism_cells;
      size_t prism_count = 0;
      std::array<uint32_t, 6 * PATCH_CELLS * PATCH_CELLS> indices;
      size_t index_count = 0;
      for (uint32_t q = 0; q < PATCH_CELLS; ++q)
        for (uint32_t k = 0; k < PATCH_CELLS; ++k) {
          const uint32_t a = PATCH_POINTS * q + k, b = a + 1, c = a + PATCH_POINTS, d = c + 1;
          if (!(p.present[a] && p.present[b] && p.present[c] && p.present[d])) {
            ++cut;
            continue;
          }
          uint32_t* o = indices.data() + index_count;
          o[0] = a, o[1] = d, o[2] = b, o[3] = a, o[4] = c, o[5] = d;
          index_count += 6;
          ++cells;
          if (tesk::length(vs[a].position - vs[d].position) > 1.0f) prism_cells[prism_count++] = uint8_t(a);
        }
      face.indices.assign(indices.begin(), indices.begin() + index_count);
      face.lighting = 2;
      face.material = m;
      face.vertex_colors = true;
      const uint32_t row = ctx.row(3, uint32_t(i), 0, m, 0, 0);
      world.push_face_fog(std::move(face), row, std::nullopt);
      if (prism_count == 0) continue;
      // Prisms go in with their rows side by side; rows missing for prisms appended
      // before are filled in first, as a push does.
      if (world.prism_rows.size() < world.prisms.size()) world.prism_rows.resize(world.prisms.size(), ir::NONE);
      // Every prism of a patch has the same source row: the first is made, the others
      // are copies of it, and the prisms' rows run on from it.
      const uint32_t first = ctx.row(3, uint32_t(i), 1, m, 0, 0);
      TESK_ASSERT(uint64_t{first} + prism_count < ir::NONE);
      // Copied one by one from a local: a counted insert of the record rebuilds it
      // through the stack per copy and stalls on every reload.
      std::vector<tesk::symbols::Source>& sources = ctx.provenance.sources;
      const tesk::symbols::Source source = sources[first];
      for (size_t n = 1; n < prism_count; ++n) sources.push_back(source);
      for (size_t n = 0; n < prism_count; ++n) {
        const uint32_t a = prism_cells[n];
        const uint32_t corners[4] = {a, a + PATCH_POINTS, a + PATCH_POINTS + 1, a + 1};
        for (size_t k = 0; k < 4; ++k) {
          prisms[n].corners[k] = built[corners[k]].position;
          prisms[n].normals[k] = built[corners[k]].normal;
        }
      }
      world.prisms.insert(world.prisms.end(), prisms.begin(), prisms.begin() + prism_count);
      for (size_t n = 0; n < prism_count; ++n) {
        if (world.prism_rows.size() == world.prism_rows.capacity()) __builtin_unreachable();
        world.prism_rows.push_back(first + uint32_t(n));
      }
    }
  }
  report.note(fmt::format(
      "terrain {}: {} patches, {} cells, {} texture layers, drawn one layer per patch ({} further layer uses not "
      "blended)",
      t.name, t.patches.size() - empty, cells, t.layer_names.size(), t.extra_layer_uses));
  if (empty != 0 || cut != 0)
    report.note(fmt::format("{} terrain patches are empty and {} cells were cut away under buildings", empty, cut));
}

}  // namespace tesk_bake::swbf2::terrain
