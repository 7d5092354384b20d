// An open-air yard of each IW game as its multiplayer map zone streams it, for the
// end-to-end bakes of sky, intermission and objective entities: a clip map whose
// concrete floor and walls are closed at the top by a lid of the sky material (a brush
// over the west part, two collision triangles over the east part), a world of no
// surfaces around it, and the map entities.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engines/iw/zone/zone.h"
#include "install_writer.h"
#include "map_assets.h"
#include "rich_map.h"
#include "zone_writer.h"

namespace tesk_test::iw::yard {

// The yard's inside, game units: x 0 to 768, y 0 to 512, floor top at 0, lid at 192;
// the brush lid covers x up to 512, the triangles the rest.
inline constexpr float WIDE = 768, DEEP = 512, LID = 192, SPLIT = 512, THICK = 16;

// Clip materials: (name, surface flags, contents). The sky material carries the sky
// surface flag with noimpact and nomarks, as the games' sky materials do; Black Ops
// brushes list these same words on their faces.
struct Material {
  const char* name;
  uint32_t flags, contents;
};
inline constexpr Material MATERIALS[] = {
    {"concrete_wall", 5u << 20, 1},
    {"sky_yard", 0x4 | 0x10 | 0x20, 1},
};
enum : uint16_t { CONCRETE, SKY };

struct Brush {
  uint16_t material;
  std::array<float, 6> box;
};
inline constexpr Brush BRUSHES[] = {
    {CONCRETE, {0, 0, -THICK, WIDE, DEEP, 0}},                                   // floor
    {CONCRETE, {-THICK, -THICK, -THICK, 0, DEEP + THICK, LID + THICK}},          // west wall
    {CONCRETE, {WIDE, -THICK, -THICK, WIDE + THICK, DEEP + THICK, LID + THICK}},  // east wall
    {CONCRETE, {0, -THICK, -THICK, WIDE, 0, LID + THICK}},                       // south wall
    {CONCRETE, {0, DEEP, -THICK, WIDE, DEEP + THICK, LID + THICK}},              // north wall
    {SKY, {0, 0, LID, SPLIT, DEEP, LID + THICK}},                                // the lid's brush
};
inline constexpr size_t LID_BRUSH = 5;

template <typename Game>
std::string_view clip_map_type() {
  return Game::IW4 ? "col_map_mp" : "clipmap_pvs";
}

// The clip map `name`: the materials, the brushes of the world (submodel 0, every brush
// listed by its one leaf-brush node) and the lid's two triangles in one partition, which
// one tree leaf names after the sky material.
template <typename Game>
void clip_map(ZoneWriter& w, std::string_view name) {
  using rich::arr;
  using rich::u16_bytes;
  constexpr bool IW4 = Game::IW4, T5 = Game::IS_T5;
  const uint64_t I = w.inl();
  Rec h(w.rec("ClipMap"));
  h.set("name", I).set("materialCount", std::size(MATERIALS)).set("materials", I);
  h.set("leafbrushNodeCount", 1).set("leafbrushNodes", I).set("vertCount", 4).set("verts", I);
  h.set("triCount", 2).set("triIndices", I).set("triEdgeIsWalkable", I).set("partitionCount", 1).set("partitions", I);
  h.set("aabbTreeCount", 1).set("aabbTrees", I).set("cmodelCount", 1).set("cmodels", I);
  h.set("brushCount", std::size(BRUSHES)).set("brushes", I);
  if constexpr (IW4) h.set("brushBounds", I).set("brushContents", I);
  w.header(h);
  w.str(name);

  Bytes mats;
  for (const Material& m : MATERIALS) {
    Rec r(w.rec("ClipMaterial"));
    if constexpr (IW4)
      r.set("name", I);
    else
      std::memcpy(r.b.data(), m.name, std::strlen(m.name));
    r.set("surfaceFlags", m.flags).set("contents", m.contents);
    mats.insert(mats.end(), r.b.begin(), r.b.end());
  }
  arr(w, h, "materials", mats);
  if constexpr (IW4)
    for (const Material& m : MATERIALS) w.str(m.name);

  std::vector<uint16_t> all;
  for (uint16_t b = 0; b < std::size(BRUSHES); ++b) all.push_back(b);
  Rec node(w.rec("CLeafBrushNode"));
  node.set("leafBrushCount", all.size()).set("leafBrushes", I);
  arr(w, h, "leafbrushNodes", node.b);
  arr(w, node, "leafBrushes", u16_bytes(all));

  Bytes verts;
  for (const auto& p : {std::array<float, 3>{SPLIT, 0, LID}, {WIDE, 0, LID}, {WIDE, DEEP, LID}, {SPLIT, DEEP, LID}}) {
    const Bytes b = floats({p[0], p[1], p[2]});
    verts.insert(verts.end(), b.begin(), b.end());
  }
  arr(w, h, "verts", verts);
  arr(w, h, "triIndices", u16_bytes({0, 2, 1, 0, 3, 2}));
  arr(w, h, "triEdgeIsWalkable", Bytes(4, 0));
  Rec part(w.rec("CollisionPartition"));
  part.set("firstTri", 0).set("triCount", 2);
  arr(w, h, "partitions", part.b);
  Bytes leaf(32, 0);
  put_le(leaf, IW4 ? 12 : 24, SKY, 2), put_le(leaf, 28, 0, 4);
  arr(w, h, "aabbTrees", leaf);

  const std::array<float, 6> world{-THICK, -THICK, -THICK, WIDE + THICK, DEEP + THICK, LID + THICK};
  Rec c(w.rec("cmodel_t"));
  if constexpr (IW4) {
    put_f32s(c, "boundsMid", {(world[0] + world[3]) / 2, (world[1] + world[4]) / 2, (world[2] + world[5]) / 2});
    put_f32s(c, "boundsHalf", {(world[3] - world[0]) / 2, (world[4] - world[1]) / 2, (world[5] - world[2]) / 2});
  } else {
    put_f32s(c, "mins", {world[0], world[1], world[2]}), put_f32s(c, "maxs", {world[3], world[4], world[5]});
  }
  arr(w, h, "cmodels", c.b);

  Bytes brushes, bounds, contents;
  for (const Brush& br : BRUSHES) {
    Rec b(w.rec("CBrush"));
    const auto& x = br.box;
    const size_t axial = layout::field(*b.r, std::string_view(T5 ? "axialFlags" : "axialMaterials")).offset;
    for (size_t k = 0; k < 6; ++k)
      if constexpr (T5)  // the second six words are the faces' surface flags
        put_le(b.b, axial + 4 * (6 + k), MATERIALS[br.material].flags, 4);
      else
        put_le(b.b, axial + 2 * k, br.material, 2);
    if constexpr (IW4) {
      Rec bb(w.rec("Bounds"));
      put_f32s(bb, "boundsMid", {(x[0] + x[3]) / 2, (x[1] + x[4]) / 2, (x[2] + x[5]) / 2});
      put_f32s(bb, "boundsHalf", {(x[3] - x[0]) / 2, (x[4] - x[1]) / 2, (x[5] - x[2]) / 2});
      bounds.insert(bounds.end(), bb.b.begin(), bb.b.end());
      contents.resize(contents.size() + 4, 0);
      put_le(contents, contents.size() - 4, MATERIALS[br.material].contents, 4);
    } else {
      put_f32s(b, "mins", {x[0], x[1], x[2]}), put_f32s(b, "maxs", {x[3], x[4], x[5]});
      b.set("contents", MATERIALS[br.material].contents);
    }
    brushes.insert(brushes.end(), b.b.begin(), b.b.end());
  }
  arr(w, h, "brushes", brushes);
  if constexpr (IW4) {
    arr(w, h, "brushBounds", bounds);
    arr(w, h, "brushContents", contents);
  }
  w.end_asset();
}

// The map zone "maps/mp/{map}.d3dbsp": the clip map, a world of no surfaces whose
// bounds hold the yard, and `entities`.
template <typename Game>
Bytes zone(const std::string& map, std::string_view entities) {
  ZoneWriter w(Game::G);
  const uint64_t I = w.inl();
  const std::string world_name = "maps/mp/" + map + ".d3dbsp";
  w.begin({}, {{type_number<Game>(clip_map_type<Game>()), I},
               {type_number<Game>(Game::IW4 ? "gfx_map" : "gfxworld"), I},
               {type_number<Game>(Game::IW4 ? "map_ents" : "mapents"), I}});
  clip_map<Game>(w, world_name);
  Rec h(w.rec("GfxWorld"));
  h.set("name", I).set("baseName", I);
  if constexpr (Game::IW4) {
    put_f32s(h, "boundsCenter", {WIDE / 2, DEEP / 2, LID / 2});
    put_f32s(h, "boundsHalfSize", {WIDE / 2 + THICK, DEEP / 2 + THICK, LID / 2 + THICK});
  } else {
    put_f32s(h, "mins", {-THICK, -THICK, -THICK}), put_f32s(h, "maxs", {WIDE + THICK, DEEP + THICK, LID + THICK});
  }
  w.header(h);
  w.str(world_name);
  w.str(map);
  w.end_asset();
  w.mapents(world_name, bytes_of(entities));
  return w.done();
}

// The install of `write_install_with` holding the yard `map` with `entities`.
inline std::filesystem::path write_install(const std::filesystem::path& root, InstallGame g, const std::string& map,
                                           std::string_view entities) {
  return write_install_with(
      root, g, map, [&]<typename Game>(Game) { return zone<Game>(map, entities); },
      tesk_test::zip::build({tesk_test::zip::stored("images/x.iwi", "iwi")}));
}

}  // namespace tesk_test::iw::yard
