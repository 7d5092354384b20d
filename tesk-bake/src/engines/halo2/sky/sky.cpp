/*
 * Follows a sky tag to its render model, turns the model's drawn parts into textured pieces and
 * hands them to render for the cube. bake drives this: pieces reads each section's vertices once,
 * then for each part picks triangles, reads the shader, and asks recipe which of the shader's maps
 * fill which layer. recipe goes by words in the template's name and takes scales and tint from the
 * shader's constants. Problems with one section or part mostly cost just that section or part,
 * with a note in the report, while a model that yields nothing is an error. Sky then serves a
 * finished cube that must have been put into it first.
 */
#include "engines/halo2/sky/sky.h"

#include <fmt/core.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/error.h"
#include "core/text.h"
#include "engines/halo2/material/materials.h"
#include "engines/halo2/section/section.h"
#include "engines/halo2/tags/tags.h"

namespace tesk_bake::halo2::sky {
namespace {

using tesk::Vec3;
using Constants = std::vector<std::array<float, 4>>;

std::string last_component(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Record i counts only when its x is positive. Its own y is used if positive; a y near zero may
// instead be taken from the next record, provided that record's x is near zero too. So {4, 0}
// followed by {0, 3} gives 3, while {4, -1} gives none.
std::optional<float> accepted_y(const Constants& c, size_t i) {
  if (i >= c.size() || !(c[i][0] > 0)) return std::nullopt;
  if (c[i][1] > 0) return c[i][1];
  if (std::fabs(c[i][1]) < 0.001f && i + 1 < c.size() && std::fabs(c[i + 1][0]) < 0.001f && c[i + 1][1] > 0)
    return c[i + 1][1];
  return std::nullopt;
}

std::array<float, 2> first_record_scale(const Constants& c) {
  if (const auto y = accepted_y(c, 0)) return {c[0][0], *y};
  return {1, 1};
}

// Unlike first_record_scale, this walks past records that do not fit and also wants x above 1, so
// {1, 1} followed by {8, 8} gives {8, 8}. Without a match the scale stays neutral.
std::array<float, 2> scan_scale(const Constants& c) {
  for (size_t i = 0; i < c.size(); ++i)
    if (const auto y = accepted_y(c, i); y && c[i][0] > 1) return {c[i][0], *y};
  return {1, 1};
}

// The fifth constant is taken as a tint only if all three channels lie above 0 and at most 1. One
// channel outside that range, even a plain 0, drops the whole tint to white.
Vec3 tint_of(const Constants& c) {
  if (c.size() < 5) return {1, 1, 1};
  auto unit = [](float v) { return v > 0 && v <= 1; };
  if (unit(c[4][0]) && unit(c[4][1]) && unit(c[4][2])) return {c[4][0], c[4][1], c[4][2]};
  return {1, 1, 1};
}

// Maps -1..1 linearly onto lo..hi: with lo 2 and hi 6, -1 gives 2, 0 gives 4 and 1 gives 6.
float expand(float v, float lo, float hi) { return (v + 1) * (hi - lo) * 0.5f + lo; }

// A read past the end of the stream gives 0 rather than failing, so a short stream yields zero
// coordinates for its last vertices. The memcpy is there because the offset need not be aligned
// for a float.
float read_f32(const section::Stream& s, uint64_t at) {
  if (at + 4 > s.data.size()) return 0;
  float f;
  std::memcpy(&f, s.data.data() + at, 4);
  return f;
}

}  // namespace

Recipe recipe(const material::Shader& shader, size_t maps, bool base) {
  using M = Recipe::Map;
  const std::string word = lower(last_component(shader.template_));
  Recipe r;
  // The fallback colour map: a usable base wins, then the first non-utility bitmap, then nothing,
  // in which case the part is left out by pieces.
  const M plain = base ? M::Base : (maps > 0 ? M::First : M::None);
  // The order of these tests matters. "add_illum_detail" also contains "add", so it has to be
  // tried before the bare "add" or its detail map, scale and tint would be lost.
  if (word.find("two_alpha_clouds") != std::string::npos) {
    r.colour = maps > 0 ? M::First : M::None;
    if (maps >= 2) r.alpha = M::Second;
    r.colour_scale = first_record_scale(shader.constants);
  } else if (word.find("two_plus_two") != std::string::npos) {
    // With two maps the roles are swapped: the second is the colour and the first the alpha. With
    // one map, that map is the colour and there is no alpha.
    r.colour = maps >= 2 ? M::Second : (maps > 0 ? M::First : M::None);
    if (maps >= 2) r.alpha = M::First;
    r.additive = true;
  } else if (word.find("add_illum_detail") != std::string::npos) {
    r.colour = maps > 0 ? M::First : M::None;
    if (maps >= 2) r.detail = M::Second;
    r.detail_scale = scan_scale(shader.constants);
    r.tint = tint_of(shader.constants);
    r.additive = true;
  } else if (word.find("add") != std::string::npos) {
    r.colour = plain;
    r.additive = true;
  } else {
    r.colour = plain;
  }
  return r;
}

std::vector<Piece> pieces(const vfs::Maps& maps, uint32_t model, bake::report::Report& report) {
  const cache::Ref r = maps.meta(model);
  const cache::Block sections = r.block(cache::RENDER_MODEL.sections);
  const cache::Block materials = r.block(cache::RENDER_MODEL.materials);
  const std::optional<tags::Compression> bounds = tags::compression(r);
  material::Textures textures(maps);
  std::vector<Piece> out;
  uint64_t total = 0;
  for (uint32_t si = 0; si < sections.count; ++si) {
    const cache::Ref element = sections.at(si);
    section::Section s;
    try {
      // A section that cannot be read is skipped without a note, whereas one whose streams fail
      // below is noted. Errors from the later index and part reads are not caught here and end the
      // whole call.
      s = section::read_model(element);
    } catch (const tesk::Error&) {
      continue;
    }
    if (s.data.empty() || s.vertex_count == 0) continue;
    std::vector<section::Stream> streams;
    try {
      streams = s.streams();
    } catch (const tesk::Error& e) {
      report.note(fmt::format("a sky section: {}", e.message()));
      continue;
    }
    // These point into `streams`, which must stay alive and unchanged until the vertices are read.
    // The first stream of each format wins; without a position stream the section is skipped,
    // without a texcoord stream the coordinates start as zero.
    const section::Stream *pos = nullptr, *tex = nullptr;
    for (const section::Stream& st : streams) {
      if (st.format == 1 && !pos) pos = &st;
      if (st.format == 23 && !tex) tex = &st;
    }
    if (!pos) continue;
    const std::vector<uint16_t> indices = s.indices();
    const uint16_t flags = tags::section_compression(element);
    // Bit 0 marks packed positions and bit 1 packed texture coordinates. Without bounds from the
    // model neither can be expanded, so the stored values are used as they are.
    const bool cpos = bounds && (flags & 1), ctex = bounds && (flags & 2);
    std::vector<Vec3> positions(s.vertex_count);
    std::vector<std::array<float, 2>> uvs(s.vertex_count);
    for (uint32_t v = 0; v < s.vertex_count; ++v) {
      Vec3 p{read_f32(*pos, v * pos->stride), read_f32(*pos, v * pos->stride + 4), read_f32(*pos, v * pos->stride + 8)};
      if (cpos)
        for (int a = 0; a < 3; ++a) p[a] = expand(p[a], bounds->position_min[a], bounds->position_max[a]);
      // The turn to level axes comes after the expansion, because the bounds are in the stored
      // axes. A stored (1, 2, 3) becomes (1, 3, -2).
      positions[v] = {p.x, p.z, -p.y};
      std::array<float, 2> t{};
      if (tex) t = {read_f32(*tex, v * tex->stride), read_f32(*tex, v * tex->stride + 4)};
      if (ctex)
        for (int a = 0; a < 2; ++a) t[a] = expand(t[a], bounds->texcoord_min[a], bounds->texcoord_max[a]);
      uvs[v] = t;
    }
    const std::vector<section::Part> parts = s.parts();
    // Exactly three indices per triangle means a plain triangle list. The product is taken in 64
    // bits so that a huge triangle count cannot wrap and match by accident.
    const bool list = indices.size() == 3 * uint64_t(s.triangle_count);
    for (const section::Part& part : parts) {
      if (part.part_type == 0 || part.part_type == 1 || part.part_type == 5) continue;
      const auto tris = section::triangles(indices, part.strip_start, part.strip_length, list);
      if (tris.empty()) continue;
      // Counted before the shader is looked up, so parts that are left out further down use up the
      // limit as well.
      total += tris.size();
      if (total > MAX_TRIANGLES) {
        report.note(fmt::format("the sky model is over {} triangles; the rest is left out", MAX_TRIANGLES));
        return out;
      }
      // A negative shader index is treated as 0, so such a part is drawn with the first material.
      const uint32_t m = uint32_t(std::max<int16_t>(int16_t(part.shader), 0));
      std::optional<material::Shader> shader;
      if (m < materials.count)
        if (const auto tag = materials.at(m).tag(cache::MATERIAL.shader)) shader = material::read_shader(maps, *tag);
      if (!shader) {
        report.note("a sky part names no shader; left out");
        continue;
      }
      // First and Second in a recipe are positions in this filtered list, not in the shader's own
      // bitmap list. Its order must therefore stay that of the shader.
      std::vector<uint32_t> usable;
      for (const material::Bitmap& b : shader->bitmaps)
        if (!material::is_utility(b.name)) usable.push_back(b.tag);
      const bool base = shader->base && !material::is_utility(maps.tag_name(*shader->base));
      const Recipe rc = recipe(*shader, usable.size(), base);
      auto tag_of = [&](Recipe::Map which) -> std::optional<uint32_t> {
        switch (which) {
          case Recipe::Map::Base: return shader->base;
          case Recipe::Map::First: return usable.empty() ? std::nullopt : std::optional<uint32_t>(usable[0]);
          case Recipe::Map::Second: return usable.size() < 2 ? std::nullopt : std::optional<uint32_t>(usable[1]);
          case Recipe::Map::None: return std::nullopt;
        }
        return std::nullopt;
      };
      // Gives none when the recipe names no map or the bitmap cannot be had. The pixels are copied
      // into the layer, since `textures` ends with this function while the pieces live on.
      auto layer = [&](Recipe::Map which, std::array<float, 2> scale) -> std::optional<Layer> {
        const auto tag = tag_of(which);
        if (!tag) return std::nullopt;
        const auto [found, index] = textures.bitmap(*tag, report);
        if (!found || index >= textures.images.size()) return std::nullopt;
        const auto& px = textures.images[index].pixels;
        return Layer{px.pixels, px.width, px.height, scale};
      };
      const std::string shader_name = last_component(shader->name);
      std::optional<Layer> colour = layer(rc.colour, rc.colour_scale);
      if (!colour) {
        report.note(fmt::format("sky shader {} has no readable colour map; left out", shader_name));
        continue;
      }
      Piece piece;
      piece.colour = std::move(*colour);
      // Only the colour layer is required. A detail or alpha map that cannot be read just leaves
      // its layer empty, and the piece is still drawn.
      piece.detail = layer(rc.detail, rc.detail_scale);
      piece.alpha = layer(rc.alpha, {1, 1});
      piece.tint = rc.tint;
      piece.additive = rc.additive;
      report.sky_shaders.push_back(shader_name);
      // Each piece keeps only the vertices its triangles use, renumbered: a copy of the
      // whole section per part would let many small parts of a large section take memory
      // quadratic in the input.
      std::unordered_map<uint32_t, uint32_t> renumber;
      piece.triangles.reserve(3 * tris.size());
      for (const auto& t : tris) {
        // A triangle naming a missing vertex draws nothing.
        if (t[0] >= s.vertex_count || t[1] >= s.vertex_count || t[2] >= s.vertex_count) continue;
        for (uint32_t v : t) {
          // The number offered is the next free slot, and emplace keeps the old one if the vertex
          // was seen before. Triangles (10, 12, 15) and (12, 15, 20) become (0, 1, 2) and (1, 2,
          // 3), with four vertices stored. Positions and texture coordinates must be pushed
          // together to stay in step.
          const auto [it, fresh] = renumber.emplace(v, uint32_t(piece.positions.size()));
          if (fresh) {
            piece.positions.push_back(positions[v]);
            piece.texcoords.push_back(uvs[v]);
          }
          piece.triangles.push_back(it->second);
        }
      }
      out.push_back(std::move(piece));
    }
  }
  if (out.empty()) tesk::fail("the sky model has no drawn part");
  return out;
}

cubemap::Cube bake(const vfs::Maps& maps, uint32_t sky, uint32_t size, bake::report::Report& report) {
  const cache::Ref r = maps.meta(sky);
  const std::optional<uint32_t> model = r.tag(cache::SKY.render_model);
  if (!model) tesk::fail("the sky tag names no render model");
  return render(pieces(maps, *model, report), size);
}

std::optional<std::pair<std::string, float>> Sky::pick(bool, std::string_view) const { return std::nullopt; }

cubemap::Cube Sky::load(std::string_view name, uint32_t max_face) const {
  if (!cube) tesk::fail("{}: no sky was rendered for this map", name);
  return cubemap::halve_to(*cube, max_face);
}

}  // namespace tesk_bake::halo2::sky
