/*
 * Fills one scene model from one BSP model, faces first and then brushes. Flat and mesh faces copy
 * their vertices and triangles, patches are tessellated for drawing and turned into prisms for
 * collision, and brushes become plane sets with collider flags. Each of these is pushed with a row
 * from the shared symbol context, which ties it to its source in the map. Lava and slime outside
 * doors and movers are also appended to a list that the caller turns into damage volumes. Faces
 * that are left out are tallied by reason in the report, while brushes are passed over silently.
 */
#include "engines/q3/scene/faces.h"

#include <fmt/core.h>

#include <algorithm>

#include "engines/q3/scene/flags.h"
#include "core/text.h"
#include "engines/q3/scene/patch.h"
#include "scene/report/report.h"

namespace tesk_bake::q3::scene {
namespace {

// Contents bits of a map texture. A brush needs at least one bit of COLLIDABLE to be kept; DETAIL
// alone is not enough and only refines the kind of a solid brush.
constexpr uint32_t SOLID = 0x1, LAVA = 0x8, SLIME = 0x10, WATER = 0x20, PLAYERCLIP = 0x10000, DETAIL = 0x8000000;
constexpr uint32_t COLLIDABLE = SOLID | LAVA | SLIME | WATER | PLAYERCLIP;
// Collider flags of the scene, a separate set of bits from the contents above: 0x10 is slime there
// but nodraw here, so the two must not be mixed.
constexpr uint32_t F_SKY = 0x8, F_NODRAW = 0x10, F_SHOOTTHROUGH = 0x20, F_WATER = 0x40;

ir::SceneVertex scene_vertex(const bsp::Vertex& v) {
  ir::SceneVertex s;
  s.position = v.position;
  s.normal = v.normal;
  s.uv = v.st;
  s.lightmap_uv = v.lightmap_st;
  s.color = v.color;
  return s;
}

// [first, first + count) clamped below at 0, or none when it ends past `size`.
std::optional<std::pair<size_t, size_t>> range(int32_t first, int32_t count, size_t size) {
  // Widened to 64 bits before adding, so the sum cannot wrap. First -2 and count 5 become 0 and 5,
  // which fits a size of 5 but gives none for a size of 4. A negative count gives an empty range.
  const auto f = static_cast<uint64_t>(std::max(first, 0));
  const auto n = static_cast<uint64_t>(std::max(count, 0));
  if (f + n > size) return std::nullopt;
  return std::pair{static_cast<size_t>(f), static_cast<size_t>(n)};
}

void skip(bake::report::Report& report, std::string_view reason) {
  bake::report::Report::tally(report.skipped_faces, reason);
}

// A side the map compiler added to bevel a brush for collision carries this name.
bool bevel(const bsp::Texture& t) { return tesk::text::lower_ascii(t.name) == "noshader"; }

// Either the map's surface flag or the shader's own kind is enough.
bool shader_sky(const bsp::Texture& t, const shader::ShaderSet& shaders) {
  if (static_cast<uint32_t>(t.flags) & 0x4) return true;
  const auto* def = shaders.get(t.name);
  return def && def->kind().sky;
}

}  // namespace

void fill_model(const bsp::Bsp& bsp, const shader::ShaderSet& shaders, const TextureMap& textures,
                size_t fog_count, uint32_t model, bool door_or_mover, ir::SceneModel& out, ir::SymCtx& ctx,
                bake::report::Report& report, std::vector<Liquid>& liquids) {
  if (model >= bsp.models.size()) return;
  const bsp::Model& m = bsp.models[model];
  // The smallest of the three sizes, so one comparison makes an index valid in all three lists.
  const size_t ntex = std::min({bsp.textures.size(), textures.materials.size(), textures.symbols.size()});

  // The end is clamped to the lump: first face 10 and count 5 in a lump of 12 visits faces 10 and
  // 11.
  const uint64_t face_end = std::min<uint64_t>(
      static_cast<uint64_t>(std::max(m.first_face, 0)) + static_cast<uint64_t>(std::max(m.face_count, 0)),
      bsp.faces.size());
  for (uint64_t fi = static_cast<uint64_t>(std::max(m.first_face, 0)); fi < face_end; ++fi) {
    const bsp::Face& f = bsp.faces[fi];
    if (f.texture < 0 || static_cast<size_t>(f.texture) >= ntex) {
      skip(report, "shader index out of range");
      continue;
    }
    const auto ti = static_cast<size_t>(f.texture);
    const auto material = textures.materials[ti];
    const bsp::Texture& tex = bsp.textures[ti];
    const bool patch_face = f.surface_type == 2;
    const auto vr = range(f.first_vertex, f.vertex_count, bsp.vertices.size());
    auto face_row = [&] {
      // The first argument tells patches (3) from other faces (2); brushes pass 1 further down.
      return ctx.row(patch_face ? 3 : 2, static_cast<uint32_t>(fi), ir::NONE, textures.symbols[ti],
                     static_cast<uint32_t>(tex.flags), static_cast<uint32_t>(tex.contents));
    };
    // Solid patches collide whether or not they are drawn.
    auto patch_collides = [&] {
      const auto* def = shaders.get(tex.name);
      // Without a shader definition the contents alone decide.
      return (static_cast<uint32_t>(tex.contents) & SOLID) && !(def && def->surface_parms.contains("nonsolid"));
    };
    // `extra` is added to the texture's own collider flags: F_NODRAW for an undrawn patch, nothing
    // for a drawn one. All prisms of a patch share one row.
    auto push_patch_prisms = [&](std::span<const bsp::Vertex> points, uint32_t row, uint32_t extra) {
      for (auto& p : patch_prisms(points, f.patch_size[0], f.patch_size[1], collider_flags_of(tex, shaders) | extra))
        out.push_prism(p, row);
    };
    if (!material) {
      // Tallied even when the patch still gives collision below. This branch comes before the
      // vertex range check, so it has to test `vr` itself.
      skip(report, "shader not drawn");
      // A compiler that draws a patch as triangles keeps the patch itself, undrawn, as
      // the surface's only collision.
      if (patch_face && vr && patch::usable(vr->second, f.patch_size[0], f.patch_size[1]) && patch_collides())
        push_patch_prisms({bsp.vertices.data() + vr->first, vr->second}, face_row(), F_NODRAW);
      continue;
    }
    if (!vr) {
      skip(report, "vertex range outside the vertex lump");
      continue;
    }
    if (vr->second < 1) {
      skip(report, "no vertices");
      continue;
    }
    std::optional<uint32_t> fog;
    // A negative index or one past the fog volumes means no fog.
    if (f.fog >= 0 && static_cast<size_t>(f.fog) < fog_count) fog = static_cast<uint32_t>(f.fog);
    const uint32_t row = face_row();
    const std::span<const bsp::Vertex> verts(bsp.vertices.data() + vr->first, vr->second);
    auto base_face = [&] {
      ir::SceneFace face;
      face.lighting = f.lightmap >= 0 ? 1 : 0;
      // A negative index turns into a huge number here (-1 becomes 4294967295), so the lightmap
      // has a meaning only when lighting is 1.
      face.lightmap = static_cast<uint32_t>(f.lightmap);
      face.material = *material;
      return face;
    };
    if (f.surface_type == 1 || f.surface_type == 3) {
      if (f.meshvert_count < 3) {
        skip(report, "fewer than three meshverts");
        continue;
      }
      ir::SceneFace face = base_face();
      face.normal = f.normal;
      face.vertices.reserve(verts.size());
      for (const auto& v : verts) face.vertices.push_back(scene_vertex(v));
      if (auto mr = range(f.first_meshvert, f.meshvert_count, bsp.meshverts.size())) {
        // Drops a partial triangle at the end: 8 meshverts give 8 / 3 * 3 = 6, so two triangles.
        const size_t whole = mr->second / 3 * 3;
        face.indices.reserve(whole);
        for (size_t k = 0; k < whole; k += 3) {
          const auto* t = bsp.meshverts.data() + mr->first + k;
          const uint32_t a = static_cast<uint32_t>(t[0]), b = static_cast<uint32_t>(t[1]),
                         c = static_cast<uint32_t>(t[2]);
          // Meshverts count from the face's own first vertex, hence the comparison with its vertex
          // count. A negative one has become a large unsigned number and fails the same test; only
          // that triangle is lost.
          if (a >= verts.size() || b >= verts.size() || c >= verts.size()) continue;
          face.indices.insert(face.indices.end(), {a, b, c});
        }
      }
      out.push_face_fog(std::move(face), row, fog);
    } else if (patch_face) {
      const int32_t w = f.patch_size[0], h = f.patch_size[1];
      if (!patch::usable(verts.size(), w, h)) {
        skip(report, "patch control grid is not an odd grid of at least 3x3");
        continue;
      }
      // One patch can give several scene faces, all with the same row, fog and material.
      for (const auto& g : patch::tessellate_face(verts, w, h, 6)) {
        ir::SceneFace face = base_face();
        face.vertices.reserve(g.vertices.size());
        for (const auto& v : g.vertices) face.vertices.push_back(scene_vertex(v));
        face.indices = g.indices();
        out.push_face_fog(std::move(face), row, fog);
      }
      // The prisms are built from the control points, not from the tessellated grids.
      if (patch_collides()) push_patch_prisms(verts, row, 0);
    } else {
      skip(report, fmt::format("face type {} (billboard/unknown)", f.surface_type));
    }
  }

  const uint64_t brush_end = std::min<uint64_t>(
      static_cast<uint64_t>(std::max(m.first_brush, 0)) + static_cast<uint64_t>(std::max(m.brush_count, 0)),
      bsp.brushes.size());
  for (uint64_t bi = static_cast<uint64_t>(std::max(m.first_brush, 0)); bi < brush_end; ++bi) {
    const bsp::Brush& b = bsp.brushes[bi];
    if (b.texture < 0 || static_cast<size_t>(b.texture) >= ntex) continue;
    const auto ti = static_cast<size_t>(b.texture);
    const bsp::Texture& tex = bsp.textures[ti];
    const auto contents = static_cast<uint32_t>(tex.contents);
    if (!(contents & COLLIDABLE)) continue;
    // The mask test above leaves only lava, slime or water when neither solid nor playerclip is
    // set. A brush that is both water and solid is handled as solid.
    const bool liquid = !(contents & (SOLID | PLAYERCLIP));
    // Sides whose plane or texture is out of range are passed over.
    const auto sr = range(b.first_side, b.side_count, bsp.brush_sides.size());
    std::vector<const bsp::BrushSide*> sides;
    if (sr)
      for (size_t s = 0; s < sr->second; ++s) sides.push_back(&bsp.brush_sides[sr->first + s]);
    auto side_tex = [&](const bsp::BrushSide* s) -> const bsp::Texture* {
      return s->texture >= 0 && static_cast<size_t>(s->texture) < ntex ? &bsp.textures[static_cast<size_t>(s->texture)]
                                                                        : nullptr;
    };
    auto side_plane = [&](const bsp::BrushSide* s) -> const bsp::Plane* {
      return s->plane >= 0 && static_cast<size_t>(s->plane) < bsp.planes.size()
                 ? &bsp.planes[static_cast<size_t>(s->plane)]
                 : nullptr;
    };
    ir::SceneBrush brush;
    brush.material = textures.materials[ti];
    if (liquid) {
      const bsp::BrushSide* top = nullptr;
      float best = 0;
      // Looks for the side that faces up the most, so that the liquid takes the material of its
      // surface. Of sides with normal z of -1, 0 and 1 the last one wins, and of equal ones the
      // later. If that side is not drawn, the brush keeps the material of its own texture.
      for (const auto* s : sides) {
        const auto* t = side_tex(s);
        const auto* p = side_plane(s);
        if (!t || !p || !(static_cast<uint32_t>(t->contents) & (LAVA | SLIME | WATER))) continue;
        if (!top || p->normal.z >= best) {
          top = s;
          best = p->normal.z;
        }
      }
      if (top && textures.materials[static_cast<size_t>(top->texture)])
        brush.material = textures.materials[static_cast<size_t>(top->texture)];
    }
    const uint32_t row = ctx.row(1, static_cast<uint32_t>(bi), static_cast<uint32_t>(std::max(b.side_count, 0)),
                                 textures.symbols[ti], static_cast<uint32_t>(tex.flags), contents);
    for (const auto* s : sides)
      if (const auto* p = side_plane(s)) brush.planes.push_back({p->normal.x, p->normal.y, p->normal.z, p->dist});
    // Detail only matters together with solid: contents 0x8000001 give 1 and 0x1 gives 0.
    // Playerclip without solid (0x10000) and all liquids give 5.
    brush.kind = (contents & SOLID) ? ((contents & DETAIL) ? 1 : 0) : 5;
    uint32_t flags = collider_flags_of(tex, shaders);
    if (!liquid) {
      // One sky side is enough to flag the brush as sky, while nodraw needs every side that counts
      // to be invisible. If no side counts, all_invisible stays true.
      bool sky = false, all_invisible = true;
      for (const auto* s : sides) {
        const auto* t = side_tex(s);
        // The compiler's bevel sides are never drawn and say nothing of the brush.
        if (!t || bevel(*t)) continue;
        sky = sky || shader_sky(*t, shaders);
        all_invisible = all_invisible && is_invisible(*t, shaders);
      }
      if (sky) flags |= F_SKY;
      if (all_invisible) flags |= F_NODRAW;
    } else {
      // Lava and slime get the water flag too, and a liquid loses the shoot-through flag even if
      // its texture had set it.
      flags = (flags & ~F_SHOOTTHROUGH) | F_WATER;
      if ((contents & (LAVA | SLIME)) && !door_or_mover) {
        // A brush with both bits counts as lava and gets 30 instead of 10. The planes are copied
        // into the list, because the brush itself is moved into the model below.
        const bool lava = contents & LAVA;
        const char* word = lava ? "lava" : "slime";
        liquids.push_back({fmt::format("{} {}", word, bi), tesk::HurtDamage{lava ? 30.0f : 10.0f, 1.0f},
                           brush.planes});
      }
    }
    brush.flags = flags;
    out.push_brush(std::move(brush), row);
  }
}

}  // namespace tesk_bake::q3::scene
