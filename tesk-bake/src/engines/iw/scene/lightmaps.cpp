// The "lightmaps" stage: water volumes under the drawn water surfaces, the sun the
// lighting uses, one level tile per game lightmap page (a grey texel where a page does
// not decode), the floor light and the model lighting context.
#include <fmt/format.h>

#include "engines/iw/scene/stages.h"
#include "symbols/symbols.h"

namespace tesk_bake::iw::scene {
namespace {

using tesk::Vec3;

// Collider bit of water volumes; their surface byte.
constexpr uint32_t WATER_FLAGS = 0x40;
constexpr uint8_t WATER_SURFACE = 5;

// Builds a triangular prism in game axes: points 3 to 5 lie WATER_DEPTH straight below points 0 to
// 2, closed by two caps and three sides.
ir::Hull water_hull(Vec3 p0, Vec3 p1, Vec3 p2, uint32_t material) {
  const Vec3 down{0, 0, WATER_DEPTH};
  ir::Hull h;
  h.points = {p0, p1, p2, p0 - down, p1 - down, p2 - down};
  h.add_faces({{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}});
  h.material = material;
  h.flags = WATER_FLAGS;
  h.kind = WATER_SURFACE;
  return h;
}

}  // namespace

template <typename Game>
void lightmaps_stage(State<Game>& s, bake::report::Report& report, const tesk::Progress& progress) {
  tesk::report(progress, "lightmaps", 0.2f);
  const Traits& t = State<Game>::traits;
  // Fixed up front, so the water scan, the rasterizer and the floor light all work on the same
  // faces.
  const size_t face_count = s.model.faces.size();

  std::vector<ir::Hull> water;
  for (size_t f = 0; f < face_count; ++f) {
    const ir::SceneFace& face = s.model.faces[f];
    // A face whose material index is out of range is passed over like one that isn't water.
    if (face.material >= s.materials.materials.size() || !s.materials.materials[face.material].water) continue;
    // Takes whole triangles and ignores leftover indices: 8 indices give two volumes.
    for (size_t k = 0; k + 3 <= face.indices.size(); k += 3)
      water.push_back(water_hull(face.vertices[face.indices[k]].position, face.vertices[face.indices[k + 1]].position,
                                 face.vertices[face.indices[k + 2]].position, face.material));
  }
  if (!water.empty()) {
    report.note(fmt::format("{} water volumes extruded {} under the drawn water surfaces", water.size(), WATER_DEPTH));
    tesk::symbols::Source row;
    row.kind = static_cast<uint8_t>(tesk::symbols::SourceKind::Synthetic);
    row.name = s.provenance.strings.intern("water volume under a water surface");
    // All the water volumes share this one provenance row, which is pushed first because push_hull
    // needs its index.
    const uint32_t at = s.provenance.push(row);
    for (ir::Hull& h : water) s.model.push_hull(std::move(h), at);
  }

  // The sun must be settled before the page loop, which uses its direction and colour. The scale
  // applies to a sun found in the map; the default colour is used as it stands.
  if (std::optional<Sun> found = game_sun_of(s)) {
    s.sun = {found->direction, found->color * t.found_sun_scale};
  } else {
    s.sun = {DEFAULT_SUN_DIRECTION, t.default_sun_color};
  }

  // A view into s.model.faces, so faces must not be added or removed while it is in use.
  const std::span<const ir::SceneFace> faces(s.model.faces.data(), face_count);
  const lighting::ImageOf images = lighting::images_of(*s.zone);
  const auto& lightmaps = s.world->lightmaps;
  s.pages.reserve(lightmaps.size());
  s.tiles.reserve(lightmaps.size());
  for (size_t k = 0; k < lightmaps.size(); ++k) {
    std::optional<lighting::Pages> p;
    if constexpr (Game::IS_T5)
      p = lighting::Pages::decode_t5(lightmaps[k], images);
    else
      p = lighting::Pages::decode_iw(lightmaps[k], images);
    if (!p) {
      report.note(fmt::format("lightmap {}: pages could not be decoded", k));
      const uint8_t grey[3] = {128, 128, 128};
      // The placeholder tile and the empty page keep both lists in step with the lightmap numbers.
      // Without them, later pages would shift down by one.
      s.tiles.push_back(ir::LightmapTile::from_rgb8(1, 1, grey, 0));
      s.pages.emplace_back();
      continue;
    }
    const lighting::Frames frames = lighting::rasterize(faces, s.sun_flags, static_cast<int32_t>(k), p->shadow_width,
                                                        p->shadow_height, s.sun.direction);
    // The tile has to be baked before the decoded page is moved into s.pages on the next step.
    s.tiles.push_back(lighting::bake_tile(*p, frames, s.sun.color, s.overbright));
    s.pages.push_back(std::move(p));
  }
  report.lightmaps = s.tiles.size();

  // Needs the finished page list, including the empty entries for pages that failed to decode.
  s.floor = lighting::FloorLight::build(s.pages, faces);
  s.lit.t5 = t.t5_lighting ? 1 : 0;
  s.lit.grid_scale = t.t5_lighting ? t.grid_scale : 1.0f;
  // s.lit points into the state and its world instead of copying, so both must stay in place for
  // as long as the lighting context is used, as when entities_stage lights its props.
  s.lit.floor = &s.floor;
  s.lit.grid = &s.world->light_grid;
  s.lit.sun_direction = s.sun.direction;
  s.lit.sun_color = s.sun.color;
}

template void lightmaps_stage(State<zone::Iw3>&, bake::report::Report&, const tesk::Progress&);
template void lightmaps_stage(State<zone::Iw4>&, bake::report::Report&, const tesk::Progress&);
template void lightmaps_stage(State<zone::T5>&, bake::report::Report&, const tesk::Progress&);

}  // namespace tesk_bake::iw::scene
