// The synthetic Quake 3 map of the bake tests, and a pk3 holding it: a walled room
// under a sky with a sun, a 3 x 3 patch, a door, a plat, a train, a jump pad and a
// teleporter, lava, water, a fog, a light grid and two lightmap pages; shaders with a
// far box sky, a surface light, deforms, an animMap, a nodraw and a nonsolid surface;
// the textures and sky faces are Pillow's TGA files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "engines/q3/readers/bsp_writer.h"
#include "scene/report/options.h"
#include "support/pillow.h"

namespace tesk_test::q3fix {

using tesk::Vec3;
using tesk_bake::q3::bsp::Bsp;
namespace q3bsp = tesk_bake::q3::bsp;

// Surface and content flags as map compilers store them.
inline constexpr int32_t SURF_SKY = 0x4, SURF_NODRAW = 0x80, SURF_NONSOLID = 0x4000;
inline constexpr int32_t CONT_SOLID = 1, CONT_LAVA = 8, CONT_WATER = 32, CONT_FOG = 64, CONT_TRIGGER = 0x40000000;

struct Maker {
  Bsp m;

  int32_t texture(std::string name, int32_t flags, int32_t contents) {
    m.textures.push_back({std::move(name), flags, contents});
    return int32_t(m.textures.size() - 1);
  }
  int32_t plane(Vec3 n, float d) {
    m.planes.push_back({n, d});
    return int32_t(m.planes.size() - 1);
  }
  // An axial box brush: sides +x, -x, +y, -y, +z, -z.
  int32_t box(Vec3 lo, Vec3 hi, int32_t tex) {
    const int32_t first = int32_t(m.brush_sides.size());
    for (int a = 0; a < 3; ++a) {
      Vec3 n{};
      n[a] = 1;
      m.brush_sides.push_back({plane(n, hi[a]), tex});
      n[a] = -1;
      m.brush_sides.push_back({plane(n, -lo[a]), tex});
    }
    m.brushes.push_back({first, 6, tex});
    return int32_t(m.brushes.size() - 1);
  }
  q3bsp::Vertex vertex(Vec3 p, Vec3 n, int32_t page) {
    q3bsp::Vertex v;
    v.position = p;
    v.st = {(p.x + p.y) / 64, (p.z + p.y) / 64};
    v.lightmap_st = {page == 0 ? 0.25f : 0.75f, 0.5f};
    v.normal = n;
    v.color = {200, 200, 200, 255};
    return v;
  }
  // A planar quad a, b, c, d (counter-clockwise seen from the normal's side).
  void quad(int32_t tex, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, int32_t page = 0) {
    q3bsp::Face f;
    f.texture = tex;
    f.surface_type = 1;
    f.first_vertex = int32_t(m.vertices.size());
    f.vertex_count = 4;
    f.first_meshvert = int32_t(m.meshverts.size());
    f.meshvert_count = 6;
    f.lightmap = page;
    f.normal = n;
    for (const Vec3& p : {a, b, c, d}) m.vertices.push_back(vertex(p, n, page));
    // Quake 3 winds front faces clockwise.
    for (int32_t i : {0, 2, 1, 0, 3, 2}) m.meshverts.push_back(i);
    m.faces.push_back(f);
  }
  // The top (+z) face of a box.
  void top(int32_t tex, Vec3 lo, Vec3 hi, int32_t page = 0) {
    quad(tex, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, {0, 0, 1}, page);
  }
  // The six outer faces of a box.
  void box_faces(int32_t tex, Vec3 lo, Vec3 hi, int32_t page = 0) {
    top(tex, lo, hi, page);
    quad(tex, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}, {0, 0, -1}, page);
    quad(tex, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, {1, 0, 0}, page);
    quad(tex, {lo.x, hi.y, lo.z}, {lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {-1, 0, 0}, page);
    quad(tex, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {0, 1, 0}, page);
    quad(tex, {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}, {0, -1, 0}, page);
  }
  // A 3 x 3 control grid: a bump over the square lo..hi at height z.
  void patch(int32_t tex, Vec3 lo, Vec3 hi, int32_t page) {
    q3bsp::Face f;
    f.texture = tex;
    f.surface_type = 2;
    f.first_vertex = int32_t(m.vertices.size());
    f.vertex_count = 9;
    f.lightmap = page;
    f.patch_size = {3, 3};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const float x = lo.x + (hi.x - lo.x) * float(i) / 2, y = lo.y + (hi.y - lo.y) * float(j) / 2;
        const float z = lo.z + (i == 1 && j == 1 ? 48.f : (i == 1 || j == 1 ? 16.f : 0.f));
        m.vertices.push_back(vertex({x, y, z}, {0, 0, 1}, page));
      }
    m.faces.push_back(f);
  }
  // Model from the faces and brushes added since the marks.
  void model(int32_t face0, int32_t brush0, Vec3 lo, Vec3 hi) {
    m.models.push_back(
        {lo, hi, face0, int32_t(m.faces.size()) - face0, brush0, int32_t(m.brushes.size()) - brush0});
  }
  int32_t faces() const { return int32_t(m.faces.size()); }
  int32_t brushes() const { return int32_t(m.brushes.size()); }
};

inline const char* SHADERS = R"(// fixture shaders
textures/fix/sky
{
	qer_editorimage textures/fix/floor.tga
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	q3map_sun 1 0.9 0.8 120 45 60
	skyParms env/fixsky 512 -
}
textures/fix/lava
{
	surfaceparm lava
	surfaceparm nolightmap
	q3map_surfacelight 600
	{
		map textures/fix/lava.tga
	}
}
textures/fix/water
{
	surfaceparm water
	surfaceparm trans
	surfaceparm nonsolid
	deformVertexes wave 64 sin 0 2 0 0.5
	{
		map textures/fix/water.tga
		blendfunc blend
	}
}
textures/fix/fog
{
	surfaceparm fog
	surfaceparm trans
	surfaceparm nonsolid
	fogparms ( 0.5 0.4 0.3 ) 256
}
textures/fix/flag
{
	deformVertexes wave 100 sin 0 4 0 1
	{
		map textures/fix/wall.tga
	}
	{
		map $lightmap
		blendfunc filter
	}
}
textures/fix/anim
{
	{
		animMap 2 textures/fix/a1.tga textures/fix/a2.tga
	}
	{
		map $lightmap
		blendfunc filter
	}
}
textures/fix/glow
{
	q3map_surfacelight 300
	{
		map textures/fix/glow.tga
	}
}
textures/fix/clip
{
	surfaceparm nodraw
	surfaceparm playerclip
}
textures/fix/grate
{
	surfaceparm nonsolid
	surfaceparm alphashadow
	{
		map textures/fix/grate.tga
		alphaFunc GE128
	}
}
textures/fix/trigger
{
	surfaceparm nodraw
	surfaceparm trigger
}
)";

inline const char* ENTITIES = R"({
"classname" "worldspawn"
"message" "synthetic room"
"gridsize" "64 64 128"
}
{
"classname" "info_player_deathmatch"
"origin" "64 64 24"
"angle" "45"
}
{
"classname" "info_player_deathmatch"
"origin" "440 440 24"
"angle" "225"
}
{
"classname" "func_door"
"model" "*1"
"angle" "-1"
"lip" "8"
"targetname" "door1"
}
{
"classname" "func_plat"
"model" "*2"
"height" "64"
}
{
"classname" "func_train"
"model" "*3"
"target" "p1"
"speed" "100"
}
{
"classname" "path_corner"
"targetname" "p1"
"origin" "116 416 72"
"target" "p2"
}
{
"classname" "path_corner"
"targetname" "p2"
"origin" "116 220 72"
"target" "p1"
}
{
"classname" "trigger_push"
"model" "*4"
"target" "jp"
}
{
"classname" "target_position"
"targetname" "jp"
"origin" "166 166 224"
}
{
"classname" "trigger_teleport"
"model" "*5"
"target" "td"
}
{
"classname" "misc_teleporter_dest"
"targetname" "td"
"origin" "64 448 24"
"angle" "-90"
}
{
"classname" "team_CTF_redflag"
"origin" "256 64 24"
}
{
"classname" "light"
"origin" "256 256 200"
"light" "300"
}
)";

// World bounds (-16, -16, -16) to (528, 528, 272) with grid size (64, 64, 128): 9 x 9 x 3
// cells.
inline constexpr uint32_t GRID_X = 9, GRID_Y = 9, GRID_Z = 3;

inline Bsp map() {
  Maker k;
  k.m.entities = ENTITIES;
  const int32_t floor = k.texture("textures/fix/floor", 0, CONT_SOLID);
  const int32_t wall = k.texture("textures/fix/wall", 0, CONT_SOLID);
  const int32_t sky = k.texture("textures/fix/sky", SURF_SKY, CONT_SOLID);
  const int32_t lava = k.texture("textures/fix/lava", 0, CONT_LAVA);
  const int32_t water = k.texture("textures/fix/water", SURF_NONSOLID, CONT_WATER);
  const int32_t fog = k.texture("textures/fix/fog", SURF_NONSOLID, CONT_FOG);
  const int32_t flag = k.texture("textures/fix/flag", 0, CONT_SOLID);
  const int32_t anim = k.texture("textures/fix/anim", 0, CONT_SOLID);
  const int32_t glow = k.texture("textures/fix/glow", 0, CONT_SOLID);
  const int32_t clip = k.texture("textures/fix/clip", SURF_NODRAW, 0x10000);
  const int32_t grate = k.texture("textures/fix/grate", SURF_NONSOLID, 0);
  const int32_t trigger = k.texture("textures/fix/trigger", SURF_NODRAW, CONT_TRIGGER);

  // World: floor, sky ceiling, four walls, then what stands in the room.
  int32_t f0 = k.faces(), b0 = k.brushes();
  k.box(Vec3{-16, -16, -16}, Vec3{528, 528, 0}, floor);
  k.top(floor, {0, 0, -16}, {512, 512, 0}, 0);
  k.box({-16, -16, 256}, {528, 528, 272}, sky);
  k.quad(sky, {0, 512, 256}, {512, 512, 256}, {512, 0, 256}, {0, 0, 256}, {0, 0, -1}, 1);
  k.box({-16, -16, 0}, {0, 528, 256}, wall);
  k.quad(wall, {0, 0, 0}, {0, 512, 0}, {0, 512, 256}, {0, 0, 256}, {1, 0, 0}, 1);
  k.box({512, -16, 0}, {528, 528, 256}, wall);
  k.quad(wall, {512, 512, 0}, {512, 0, 0}, {512, 0, 256}, {512, 512, 256}, {-1, 0, 0}, 1);
  k.box({0, -16, 0}, {512, 0, 256}, flag);
  k.quad(flag, {512, 0, 0}, {0, 0, 0}, {0, 0, 256}, {512, 0, 256}, {0, 1, 0}, 1);
  k.box({0, 512, 0}, {512, 528, 256}, glow);
  k.quad(glow, {0, 512, 0}, {512, 512, 0}, {512, 512, 256}, {0, 512, 256}, {0, -1, 0}, 1);
  k.patch(anim, {100, 100, 0}, {164, 164, 0}, 0);
  k.box({300, 50, 0}, {364, 114, 8}, lava);
  k.top(lava, {300, 50, 0}, {364, 114, 8}, 0);
  k.box({50, 300, 0}, {114, 364, 32}, water);
  k.top(water, {50, 300, 0}, {114, 364, 32}, 0);
  const int32_t fog_brush = k.box({200, 200, 0}, {300, 300, 100}, fog);
  k.box({400, 400, 0}, {416, 416, 64}, clip);
  k.box({450, 50, 0}, {466, 66, 64}, grate);
  k.box_faces(grate, {450, 50, 0}, {466, 66, 64}, 1);
  k.model(f0, b0, {-16, -16, -16}, {528, 528, 272});

  // *1 door, *2 plat, *3 train, *4 jump pad, *5 teleporter.
  auto solid_model = [&](Vec3 lo, Vec3 hi, int32_t tex) {
    const int32_t f = k.faces(), b = k.brushes();
    k.box(lo, hi, tex);
    k.box_faces(tex, lo, hi, 1);
    k.model(f, b, lo, hi);
  };
  solid_model({240, 464, 0}, {304, 480, 128}, wall);
  solid_model({400, 200, 0}, {464, 264, 16}, floor);
  solid_model({100, 400, 64}, {132, 432, 80}, wall);
  for (auto [lo, hi] : {std::pair<Vec3, Vec3>{{150, 150, 0}, {182, 182, 8}}, {{450, 450, 0}, {480, 480, 64}}}) {
    const int32_t b = k.brushes();
    k.box(lo, hi, trigger);
    k.model(k.faces(), b, lo, hi);
  }

  k.m.fogs = {{"textures/fix/fog", fog_brush, 5}};
  for (int p = 0; p < 2; ++p) {
    std::vector<uint8_t> page(q3bsp::LIGHTMAP_BYTES);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(p == 0 ? 64 + (i % 3) * 40 : 160 - (i % 3) * 30);
    k.m.lightmaps.push_back(std::move(page));
  }
  k.m.light_grid.resize(size_t(GRID_X) * GRID_Y * GRID_Z * 8);
  for (size_t c = 0; c < k.m.light_grid.size() / 8; ++c) {
    uint8_t* cell = &k.m.light_grid[c * 8];
    cell[0] = 40, cell[1] = 50, cell[2] = 60, cell[3] = 180, cell[4] = 170, cell[5] = 160;
    cell[6] = 32, cell[7] = uint8_t(c);
  }
  return k.m;
}

// Writes the map, the shader script and Pillow's textures as a pk3 at `out`; false when
// the Python script fails.
inline bool write_pk3(const std::filesystem::path& out, const std::string& map_name = "fixture") {
  namespace fs = std::filesystem;
  const fs::path stage = tesk_bake::testing::temp_path("tesk_q3fix_stage_");
  fs::create_directories(stage / "maps");
  fs::create_directories(stage / "scripts");
  {
    const auto bytes = tesk_test::bsp::write(map());
    std::ofstream(stage / "maps" / (map_name + ".bsp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(stage / "scripts" / "fixture.shader") << SHADERS;
  }
  const int status = tesk_bake::testing::run_python(
      {tesk_bake::testing::PYTHON, TESK_MAKE_PK3, "fixture", stage.string(), out.string()});
  fs::remove_all(stage);
  return status == 0;
}

// The pk3 of the synthetic map in a temporary folder of its own, removed at exit.
struct Pk3Fixture {
  std::filesystem::path dir;
  std::filesystem::path pk3;
  bool made = false;
  explicit Pk3Fixture(const std::string& stem)
      : dir(tesk_bake::testing::temp_path(stem)), pk3(dir / "fixture.pk3") {
    std::filesystem::create_directories(dir);
    made = write_pk3(pk3);
  }
  ~Pk3Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Options small enough for the synthetic map to bake quickly in a sanitized build.
inline tesk_bake::bake::report::Options small_options() {
  tesk_bake::bake::report::Options o;
  o.map = "fixture";
  o.textures_max = 64;
  o.sky_max = 32;
  o.probe_size = 16;
  o.probe_samples = 4;
  o.minimap.resolution = 64;
  return o;
}

}  // namespace tesk_test::q3fix
