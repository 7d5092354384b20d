// A map of each IW game built in memory for the scene-build tests: a zone holding a
// world of lit, unlit, sky, water, multiply and additive surfaces, surfaces past the
// vertex and index buffers, three lightmap pages of which the second does not decode,
// materials on an install IWI texture and on a zone-held image, and map entities.
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/vec.h"
#include "engines/iw/matread/textures.h"
#include "engines/iw/zone/zone.h"
#include "iwi_writer.h"

namespace tesk_test::iw_scene {

namespace Z = tesk_bake::iw::zone;
using Bytes = std::vector<uint8_t>;

// An install offering IWI files by lower-case name.
struct Files : tesk_bake::iw::ImageFiles {
  std::map<std::string, Bytes> iwi;
  std::optional<Bytes> read_image(std::string_view name) const override {
    auto it = iwi.find(tesk_bake::iw::matread::ascii_lower(name));
    if (it == iwi.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> image_names() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : iwi) out.push_back(k);
    return out;
  }
};

// The packed unit vectors of +z and +x (length 128 × 253 / 32385 ≈ 1).
constexpr uint32_t UP = 127 | 127 << 8 | 255u << 16 | 61u << 24;
constexpr uint32_t EAST = 255 | 127 << 8 | 127u << 16 | 61u << 24;

// Material slots of the map's surfaces.
enum Slot : size_t { LIT, UNLIT, SKY, WATER, MULTIPLY, ADDITIVE, PAST_VERTICES, PAST_INDEX, NO_MATERIAL, LIT_SHADED,
                     LIT_LOST_PAGE, SURFACES };

// The sun's primary light in the map's world.
constexpr uint32_t SUN_LIGHT = 1;
// Vertex colour bytes (blue, green, red) of every world vertex.
constexpr std::array<uint8_t, 3> BGR = {30, 60, 90};

template <typename Game>
struct Map {
  using World = std::conditional_t<Game::IW4, tesk_bake::mw2::zone::world::GfxWorld,
                                   std::conditional_t<Game::IS_T5, tesk_bake::bo1::zone::world::GfxWorld,
                                                      tesk_bake::cod4::zone::world::GfxWorld>>;
  Z::Zone<Game> zone{Z::View{}};
  std::deque<Bytes> keep;  // every view of the zone points here
  Files files;
  std::string entity_text = "{\n\"classname\" \"worldspawn\"\n}\n";

  Z::View own(Bytes b) {
    keep.push_back(std::move(b));
    return Z::View(keep.back());
  }
  uint32_t add(typename Z::Zone<Game>::Asset a) {
    zone.assets.push_back(std::move(a));
    return static_cast<uint32_t>(zone.assets.size() - 1);
  }
  uint32_t image(std::string name, uint32_t format, uint16_t w, uint16_t h, std::optional<Bytes> px) {
    Z::Image img;
    img.name = std::move(name);
    img.format = format;
    img.width = w;
    img.height = h;
    img.depth = 1;
    img.map_type = 3;
    if (px) img.pixels = own(std::move(*px));
    return add(std::move(img));
  }
  uint32_t material(std::string name, std::string techset, uint32_t texture, uint32_t lo = 0) {
    tesk_bake::iw::material::Material m;
    m.name = std::move(name);
    m.techset_name = std::move(techset);
    tesk_bake::iw::material::TexDef t;
    t.usage = 2;
    t.image = texture;
    m.textures = {t};
    m.states = {{lo, 0}};
    m.lit_technique = 9;
    return add(std::move(m));
  }

  // A lightmap page of 4 × 4 texels; `broken` makes its colour image undecodable (odd
  // height; Black Ops: not twice the intensity image's).
  void page(World& w, bool broken) {
    if constexpr (Game::IS_T5) {
      Bytes intensity(4 * 4 * 4);
      for (size_t i = 0; i < intensity.size(); i += 4) intensity[i + 1] = 0x40, intensity[i + 3] = 0x40;
      const uint16_t ch = broken ? 4 : 8;
      Bytes colour(4 * ch * 2);
      for (size_t i = 0; i < colour.size(); i += 2) colour[i] = 0xEF, colour[i + 1] = 0x7B;
      tesk_bake::bo1::zone::world::LightmapTriple t;
      t.images = {std::nullopt, image("lm_c", 23, 4, ch, colour), image("lm_i", 34, 4, 4, intensity)};
      w.lightmaps.push_back(t);
    } else {
      const uint16_t ch = broken ? 7 : 8;
      Bytes colour(4 * ch * 4);
      for (size_t i = 0; i < colour.size(); i += 4)
        colour[i] = 90, colour[i + 1] = 100, colour[i + 2] = 110, colour[i + 3] = 200;
      tesk_bake::iw::world::LightmapPair p;
      p.primary = image("lm_s", 50, 4, 4, Bytes(16, 255));
      p.secondary = image("lm_c", 21, 4, ch, colour);
      w.lightmaps.push_back(p);
    }
  }

  // An empty zone and install: the caller adds the world.
  explicit Map(std::nullptr_t) {}

  // One 44-byte world vertex.
  static Bytes vertex(tesk::Vec3 p, std::array<uint8_t, 4> bgra, uint32_t normal = UP, uint32_t tangent = EAST,
                      float binormal_sign = 1, std::array<float, 2> uv = {0, 0}) {
    Bytes x(44, 0);
    std::memcpy(x.data(), &p, 12);
    std::memcpy(x.data() + 12, &binormal_sign, 4);
    std::memcpy(x.data() + 16, bgra.data(), 4);
    std::memcpy(x.data() + 20, uv.data(), 8);
    std::memcpy(x.data() + 28, uv.data(), 8);
    std::memcpy(x.data() + 36, &normal, 4);
    std::memcpy(x.data() + 40, &tangent, 4);
    return x;
  }

  Map() {
    constexpr uint8_t version = Game::IW4 ? 8 : Game::IS_T5 ? 13 : 6;
    const Bytes brick_px = {200, 100, 50, 255, 200, 100, 50, 255, 200, 100, 50, 255, 200, 100, 50, 255};
    files.iwi["brick"] = tesk_test::iwi::file({version, 1, 2, 2, 1, 0, 0}, {tesk_test::iwi::store(1, 2, 2, brick_px)});
    const uint32_t brick = image("brick", 0, 2, 2, std::nullopt);
    const uint32_t held = image("held", 21, 2, 2, Bytes(16, 0x80));
    const uint32_t OP_ADD = 0x100 | 2 | 2 << 4;
    std::array<std::optional<uint32_t>, SURFACES> mats{};
    mats[LIT] = mats[LIT_SHADED] = mats[LIT_LOST_PAGE] = mats[PAST_VERTICES] = mats[PAST_INDEX] =
        material("brick_wall", "wc_l_sm_r0c0", brick);
    mats[UNLIT] = material("held_sign", "wc_unlit", held);
    mats[WATER] = material("pond", "wc_water", brick);
    mats[MULTIPLY] = material("grime", "wc_multiply", brick);
    mats[ADDITIVE] = material("glow", "wc_unlit_add_ua", held, OP_ADD);

    auto w = std::make_unique<World>();
    w->name = "maps/mp/yard.d3dbsp";
    w->sun_primary_light = SUN_LIGHT;
    w->bounds = {-100, -100, -10, 100, 100, 10};
    if constexpr (Game::IW4) {
      tesk_bake::mw2::zone::world::Sky sky;
      sky.start_surfaces = {-1, SKY};
      w->skies = {tesk_bake::mw2::zone::world::Sky{}, sky};
    } else {
      w->sky_start_surfaces = {-4, SKY};
    }
    for (int k = 0; k < 3; ++k) page(*w, k == 1);

    Bytes verts, indices;
    for (size_t s = 0; s < SURFACES; ++s) {
      tesk_bake::iw::world::Surface surf;
      surf.material = mats[s];
      surf.first_vertex = static_cast<uint32_t>(4 * s);
      surf.base_index = static_cast<uint32_t>(6 * s);
      surf.vertex_count = 4;
      surf.tri_count = 2;
      surf.lightmap = s == LIT ? 0 : s == LIT_SHADED ? 2 : s == LIT_LOST_PAGE ? 1 : s == WATER ? 7 : 0xFF;
      // Probe, primary light, flags.
      surf.index_bytes = {0, 0xFF, static_cast<uint8_t>(0x50 + s)};
      if (s == LIT) surf.index_bytes[1] = SUN_LIGHT;
      if (s == LIT_SHADED) surf.index_bytes = {0xFF, 2, 0x5A};
      if (s == PAST_VERTICES) surf.first_vertex = Game::IW4 ? 0xFFFFFFFFu : 0x7FFFFFFFu;
      w->surfaces.push_back(surf);
      const std::array<std::array<float, 2>, 4> corners = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
      for (size_t v = 0; v < 4; ++v) {
        Bytes x(44, 0);
        const float p[3] = {64 * corners[v][0] + 100 * float(s), 64 * corners[v][1], 0};
        std::memcpy(x.data(), p, 12);
        const float sign = v == 0 ? -1.0f : 1.0f;
        std::memcpy(x.data() + 12, &sign, 4);
        x[16] = BGR[0], x[17] = BGR[1], x[18] = BGR[2], x[19] = v % 2 == 0 ? 0 : 255;
        std::memcpy(x.data() + 20, corners[v].data(), 8);
        std::memcpy(x.data() + 28, corners[v].data(), 8);
        std::memcpy(x.data() + 36, &UP, 4);
        std::memcpy(x.data() + 40, &EAST, 4);
        verts.insert(verts.end(), x.begin(), x.end());
      }
      const uint16_t last = s == PAST_INDEX ? 4 : 3;
      for (uint16_t i : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(0), uint16_t(2), last})
        indices.push_back(static_cast<uint8_t>(i)), indices.push_back(0);
    }
    w->vertices.bytes = own(verts);
    w->indices.bytes = own(indices);
    add(std::move(w));
  }

  // The zone as the build takes it, with the map entities last.
  Z::Zone<Game> take() {
    Z::MapEnts ents;
    ents.name = "maps/mp/yard.d3dbsp";
    keep.push_back(Bytes(entity_text.begin(), entity_text.end()));
    ents.entity_text = std::string_view(reinterpret_cast<const char*>(keep.back().data()), keep.back().size());
    add(std::move(ents));
    return std::move(zone);
  }
};

}  // namespace tesk_test::iw_scene
