// A synthetic Halo 2 maps folder with one multiplayer map, "lockout": a shared cache
// holding the floor shader and its bitmap, the map cache chunked with zlib, and a
// textures.dat of zlib segments. The map has one lit cluster with an incident stream,
// an instanced box coloured from a vertex bucket, a box collision BSP, four player
// starts, flags of both teams, a bomb spawn, equipment, a scenery crate, a kill volume
// and a sky dome of two shaders with one light and fog.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "map_writer.h"

namespace tesk_bake::halo2::testing {

enum LockoutTag : int16_t {
  L_SCNR, L_SBSP, L_LTMP, L_PAGE, L_FLOOR_SHADER, L_FLOOR_BITMAP, L_TEMPLATE, L_SKY, L_SKY_MODEL, L_CLOUDS_SHADER,
  L_CLOUDS_TEMPLATE, L_STARS_SHADER, L_STARS_TEMPLATE, L_CLOUDS_BITMAP, L_STARS_BITMAP, L_CRATE, L_CRATE_MODEL,
  L_CRATE_RENDER, L_OVERSHIELD, L_TAGS
};

// Changes a test may make to the map before it is written.
struct LockoutOptions {
  std::function<void(std::vector<Tag>&)> edit;
  bool chunked = true;
  std::string scenario = "scenarios\\multi\\lockout\\lockout";
};

inline std::vector<uint8_t> solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  std::vector<uint8_t> b(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&b[4 * i], px.data(), 4);
  return b;
}

// The tags of lockout with their textures.dat entries appended to `dat`.
inline std::vector<Tag> lockout_tags(std::vector<uint8_t>& dat) {
  using tesk::Vec3;
  std::vector<Tag> t(L_TAGS);
  dat.assign(8, 0);  // no entry at offset 0

  // Scenario.
  Tag& sc = t[L_SCNR] = Tag("scnr", "scenarios\\multi\\lockout\\lockout", 900);
  {
    const size_t sky = sc.block(8, 1, 8);
    sc.ref(sky, "sky ", L_SKY);
    const size_t names = sc.block(72, 1, 36);
    put_text(sc.bytes, names, "crate_1");
    const size_t scenery = sc.block(80, 1, 92);
    sc.u16(scenery, 0);
    sc.u16(scenery + 2, 0);
    sc.vec(scenery + 8, {2, -2, 0});
    sc.vec(scenery + 20, {0.5f, 0, 0});
    sc.f32(scenery + 32, 1);
    const size_t palette = sc.block(88, 1, 40);
    sc.ref(palette, "scen", L_CRATE);
    const size_t starts = sc.block(256, 4, 52);
    const Vec3 at[4] = {{-5, -5, 0.1f}, {5, -5, 0.1f}, {5, 5, 0.1f}, {-5, 5, 0.1f}};
    for (int k = 0; k < 4; ++k) {
      sc.vec(starts + 52 * k, at[k]);
      sc.f32(starts + 52 * k + 12, 0.5f * float(k));
      sc.u16(starts + 52 * k + 16, uint16_t(k % 2));
      sc.u16(starts + 52 * k + 18, 0xFFFF);
    }
    const size_t volumes = sc.block(264, 1, 68);
    sc.u32(volumes, 0);  // string id 0
    sc.vec(volumes + 12, {1, 0, 0});
    sc.vec(volumes + 24, {0, 0, 1});
    sc.vec(volumes + 36, {-12, -12, -1.5f});
    sc.vec(volumes + 48, {24, 24, 2});
    sc.u16(volumes + 64, 0);
    const size_t flags = sc.block(280, 3, 32);
    const struct {
      Vec3 p;
      uint16_t type;
      int16_t team;
    } fl[3] = {{{-8, 0, 0}, 1, 0}, {{8, 0, 0}, 1, 1}, {{0, 8, 0}, 3, 0}};
    for (int k = 0; k < 3; ++k) {
      sc.vec(flags + 32 * k, fl[k].p);
      sc.u16(flags + 32 * k + 16, fl[k].type);
      sc.u16(flags + 32 * k + 18, uint16_t(fl[k].team));
    }
    const size_t equipment = sc.block(288, 1, 144);
    sc.u16(equipment + 12, 0xFFFF);
    sc.u16(equipment + 14, 30);
    sc.bytes[equipment + 20] = 2;
    sc.vec(equipment + 64, {0, -8, 0.5f});
    sc.ref(equipment + 80, "eqip", L_OVERSHIELD);
    const size_t bsps = sc.block(528, 1, 68);
    sc.ref(bsps + 16, "sbsp", L_SBSP);
    sc.ref(bsps + 24, "ltmp", L_LTMP);
    const size_t kill = sc.block(560, 1, 2);
    sc.u16(kill, 0);
  }

  // Structure: one floor cluster, one instanced box, a box of collision.
  Tag& bsp = t[L_SBSP] = Tag("sbsp", "scenarios\\multi\\lockout\\lockout", 340);
  {
    bsp.vec(52, {});
    bsp.f32(52, -10);
    bsp.f32(56, 10);
    bsp.f32(60, -10);
    bsp.f32(64, 10);
    bsp.f32(68, -5);
    bsp.f32(72, 5);
    const size_t cm = bsp.block(12, 1, 20);
    bsp.ref(cm, "shad", L_FLOOR_SHADER);
    const size_t coll = bsp.block(20, 1, 64);
    write_collision_box(bsp, coll, {8, 40, 48, 56}, {-10, -10, -1}, {10, 10, 0});
    const size_t cluster = bsp.block(156, 1, 176);
    write_section(bsp, cluster, floor_section({-10, -10, 0}, {10, 10, 0}, {0.3f, 0.2f, 0.9f}), Layout::Cluster);
    const size_t mats = bsp.block(164, 1, 32);
    bsp.ref(mats + 8, "shad", L_FLOOR_SHADER);
    const size_t def = bsp.block(312, 1, 200);
    write_section(bsp, def, box_section({0, 0, 0}, {1, 1, 1}), Layout::Cluster);
    write_collision_box(bsp, def, {120, 152, 160, 168}, {0, 0, 0}, {1, 1, 1});
    const size_t inst = bsp.block(320, 1, 88);
    bsp.f32(inst, 1);
    bsp.vec(inst + 4, {1, 0, 0});
    bsp.vec(inst + 16, {0, 1, 0});
    bsp.vec(inst + 28, {0, 0, 1});
    bsp.vec(inst + 40, {3, 3, 0});
    bsp.u16(inst + 52, 0);
  }

  // Lightmap: page 0 for the cluster, a bucket of vertex colours for the instance.
  Tag& lm = t[L_LTMP] = Tag("ltmp", "scenarios\\multi\\lockout\\lockout_lightmap", 136);
  {
    const size_t g = lm.block(128, 1, 104);
    lm.ref(g + 24, "bitm", L_PAGE);
    const size_t cri = lm.block(g + 40, 1, 4);
    lm.u16(cri, 0);
    const size_t bucket = lm.block(g + 64, 1, 48);
    SectionSpec colours;
    colours.vertices = 8;
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 8; ++k) bytes.insert(bytes.end(), {uint8_t(30 * k), 100, 200, 255});
    colours.streams = {{0x30, 4, bytes}};
    write_section(lm, bucket, colours, Layout::Bucket);
    const size_t iri = lm.block(g + 72, 1, 4);
    lm.u16(iri, 0xFFFF);
    const size_t refs = lm.block(g + 80, 1, 12);
    lm.u16(refs + 2, 0);
    const size_t first = lm.block(refs + 4, 1, 2);
    lm.u16(first, 0);
  }
  {
    std::vector<uint8_t> page(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t v = uint8_t(90 + 8 * x);
        const uint8_t px[4] = {v, uint8_t(80 + 6 * y), 120, 255};
        std::memcpy(&page[4 * (16 * y + x)], px, 4);
      }
    t[L_PAGE] = bitmap_tag("scenarios\\multi\\lockout\\lockout_lightmap_truecolor_bitmaps", 16, 16, texture_entry(dat, page));
  }

  // The floor shader and its bitmap live in shared.map.
  t[L_FLOOR_SHADER] = shader_tag("shaders\\lockout\\metal_floor", L_TEMPLATE, {L_FLOOR_BITMAP}, {}, L_FLOOR_BITMAP);
  t[L_FLOOR_BITMAP] = bitmap_tag("bitmaps\\lockout\\metal_floor", 8, 8, texture_entry(dat, solid(8, 8, {150, 140, 130, 255})));
  t[L_TEMPLATE] = Tag("stem", "shaders\\shader_templates\\opaque\\tex_bump", 8);

  // Sky: a dome of two parts, one per shader, with a light and fog.
  Tag& sky = t[L_SKY] = Tag("sky ", "sky\\lockout\\lockout_sky", 128);
  {
    sky.ref(0, "mode", L_SKY_MODEL);
    const size_t fog = sky.block(72, 1, 24);
    sky.vec(fog, {0.5f, 0.6f, 0.7f});
    sky.f32(fog + 12, 0.5f);
    sky.f32(fog + 16, 10);
    sky.f32(fog + 20, 100);
    const size_t light = sky.block(120, 1, 52);
    sky.f32(light + 12, 0.5f);
    sky.f32(light + 16, 0.8f);
    const size_t colour = sky.block(light + 44, 1, 40);
    sky.vec(colour + 4, {1, 0.9f, 0.8f});
    sky.f32(colour + 16, 2);
  }
  Tag& dome = t[L_SKY_MODEL] = Tag("mode", "sky\\lockout\\sky_dome", 104);
  {
    const size_t sec = dome.block(36, 1, 92);
    SectionSpec s = box_section({-100, -100, -100}, {100, 100, 100});
    std::vector<float> uv;
    for (int k = 0; k < 8; ++k) uv.insert(uv.end(), {float(k & 1), float((k >> 1) & 1)});
    s.streams.push_back({23, 8, floats(uv)});
    s.parts = {{3, 0, 0, 18}, {4, 1, 18, 18}};
    write_section(dome, sec, s, Layout::Model);
    const size_t mats = dome.block(96, 2, 32);
    dome.ref(mats + 8, "shad", L_CLOUDS_SHADER);
    dome.ref(mats + 32 + 8, "shad", L_STARS_SHADER);
  }
  t[L_CLOUDS_SHADER] = shader_tag("sky\\lockout\\shaders\\clouds", L_CLOUDS_TEMPLATE, {L_CLOUDS_BITMAP}, {{2, 0, 0, 0}, {0, 3, 0, 0}});
  t[L_CLOUDS_TEMPLATE] = Tag("stem", "shaders\\shader_templates\\sky\\two_alpha_clouds", 8);
  t[L_STARS_SHADER] = shader_tag("sky\\lockout\\shaders\\stars", L_STARS_TEMPLATE, {L_STARS_BITMAP});
  t[L_STARS_TEMPLATE] = Tag("stem", "shaders\\shader_templates\\sky\\add", 8);
  t[L_CLOUDS_BITMAP] = bitmap_tag("sky\\lockout\\bitmaps\\clouds", 8, 8, texture_entry(dat, solid(8, 8, {120, 150, 220, 255})));
  t[L_STARS_BITMAP] = bitmap_tag("sky\\lockout\\bitmaps\\stars", 8, 8, texture_entry(dat, solid(8, 8, {20, 20, 40, 255})));

  // A scenery crate: object, model, render model of one box section.
  Tag& crate = t[L_CRATE] = Tag("scen", "scenery\\crate\\crate", 64);
  crate.ref(52, "hlmt", L_CRATE_MODEL);
  Tag& model = t[L_CRATE_MODEL] = Tag("hlmt", "scenery\\crate\\crate", 16);
  model.ref(0, "mode", L_CRATE_RENDER);
  Tag& render = t[L_CRATE_RENDER] = Tag("mode", "scenery\\crate\\crate", 104);
  {
    const size_t sec = render.block(36, 1, 92);
    write_section(render, sec, box_section({-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}), Layout::Model);
    const size_t mats = render.block(96, 1, 32);
    render.ref(mats + 8, "shad", L_FLOOR_SHADER);
    const size_t regions = render.block(28, 1, 16);
    const size_t perms = render.block(regions + 8, 1, 16);
    render.u16(perms + 14, 0);
  }
  t[L_OVERSHIELD] = Tag("eqip", "objects\\powerups\\overshield", 16);
  return t;
}

// Writes <root>/h2_maps_win64_dx11 and returns its path.
inline std::filesystem::path write_lockout(const std::filesystem::path& root, const LockoutOptions& o = {}) {
  const std::filesystem::path dir = root / "h2_maps_win64_dx11";
  std::vector<uint8_t> dat;
  std::vector<Tag> tags = lockout_tags(dat);
  if (o.edit) o.edit(tags);
  std::vector<Tag> shared = tags;
  for (size_t i = 0; i < tags.size(); ++i) {
    const bool in_shared = i == L_FLOOR_SHADER || i == L_FLOOR_BITMAP;
    tags[i].shared = in_shared;
    shared[i].empty = !in_shared;
  }
  const auto body = write_tags(tags, o.scenario, {"kill_floor"});
  save(dir / "lockout.map", o.chunked ? chunked(body, {{(body.size() - INDEX) / 2, true}, {0, true}}) : body);
  save(dir / "shared.map", write_tags(shared, "scenarios\\shared\\shared"));
  save(dir / "textures.dat", dat);
  return dir;
}

}  // namespace tesk_bake::halo2::testing
