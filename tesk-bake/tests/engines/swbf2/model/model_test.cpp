/*
 * Checks the model reader from raw bytes up to a finished prop model. The first tests build vertex
 * buffers, index strips and material records in memory and read them directly, covering layouts,
 * defaults and damaged input. The strip test also calls the strip conversion by itself. The last
 * test writes a map to a temporary directory and runs the whole path: finding a model by name,
 * reading it, resolving its materials and adding it to the list of models. There, failures show up
 * as an empty result instead of an exception.
 */
#include "engines/swbf2/model/model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../ucfb_writer.h"
#include "core/error.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

// The span borrows the string's memory, so the string must outlive whatever reads the span.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Copies the float's bit pattern into an integer so that u32 can write it.
std::string f32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return u32(v);
}

// Writes the low byte first: 0x0102 becomes 02 01.
std::string u16s(std::vector<uint16_t> is) {
  std::string s;
  for (auto i : is) s += std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)};
  return s;
}

// A VBUF of `count` vertices whose bytes are `fill` repeated to the stride.
std::string vbuf(uint32_t count, uint32_t stride, uint32_t flags, std::string vertices) {
  // Count and stride are written as given and not checked against the vertex bytes, which lets the
  // cases below make false claims.
  return chunk("VBUF", u32(count) + u32(stride) + u32(flags) + vertices);
}
std::string ibuf(std::vector<uint16_t> strip) { return chunk("IBUF", u32(static_cast<uint32_t>(strip.size())) + u16s(strip)); }

// Three position-only vertices.
const std::string POS3 = vbuf(3, 12, 0x2, f32(0) + f32(0) + f32(0) + f32(1) + f32(0) + f32(0) + f32(0) + f32(1) + f32(2));
const std::string TRI = ibuf({0, 1, 2});

// The payload has no chunk header in front, hence offset 0.
model::Model read(const std::string& payload) { return model::read({bytes(payload), 0, ucfb::kind_of("modl")}); }

std::string error_of(const std::string& payload) {
  try {
    read(payload);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  // This text differs from the expected messages, so a read that wrongly succeeds fails the
  // comparison.
  return "no error";
}

}  // namespace

TEST(Swbf2Model, VertexBuffers) {
  auto verts = [](size_t n, size_t stride) { return std::string(n * stride, '\0'); };
  struct Case {
    const char* what;
    std::string segm;
    bool usable;
  };
  // The stride must match what the flags ask for: position 12, normal 12 and uv 8 bytes make 32
  // for 0x222, so 36 is refused. In the wrapping case, 0x40000000 times 16 is 2^34, which is 0 in
  // 32 bits and would seem to fit any payload.
  const Case cases[] = {
      {"0x2|0x20|0x200 stride 32", vbuf(3, 32, 0x222, verts(3, 32)) + TRI, true},
      {"0x2|0x20|0x200 stride 36", vbuf(3, 36, 0x222, verts(3, 36)) + TRI, false},
      {"0x1002 never", vbuf(3, 12, 0x1002, verts(3, 12)) + TRI, false},
      {"no position bit", vbuf(3, 12, 0x0, verts(3, 12)) + TRI, false},
      {"stride 0", vbuf(3, 0, 0x2, "") + TRI, false},
      {"vertices past the payload", vbuf(4, 12, 0x2, verts(3, 12)) + TRI, false},
      {"count x stride wraps 32 bits", vbuf(0x40000000, 16, 0x6, verts(3, 16)) + TRI, false},
      {"the second VBUF used", vbuf(3, 20, 0x2, verts(3, 20)) + POS3 + TRI, true},
      {"no IBUF", POS3, false},
      {"IBUF under 4 bytes", POS3 + chunk("IBUF", "abc"), false},
      {"no triangle left", POS3 + ibuf({0, 1, 1}), false},
  };
  // Each model has one segment. If that one is dropped nothing remains, and the read fails with a
  // message that starts with the model's name.
  for (const auto& c : cases) {
    std::string modl = chunk("NAME", "box") + chunk("segm", c.segm);
    if (c.usable) EXPECT_EQ(read(modl).segments.size(), 1u) << c.what;
    else EXPECT_EQ(error_of(modl), "box: no segment with a readable vertex buffer") << c.what;
  }
}

TEST(Swbf2Model, VertexLayoutAndMaterial) {
  // 0x2|0x80|0x200, stride 24: colour at 12, uv at 16.
  std::string v = f32(1) + f32(2) + f32(3) + std::string("\x10\x20\x30\x40", 4) + f32(0.25f) + f32(0.75f);
  // The MTRL holds flags, four diffuse bytes and two bytes more, too few for a specular colour.
  // The TNAM records cover a repeated slot, a name with a zero byte inside, a slot number out of
  // range and an empty name.
  std::string segm = vbuf(3, 24, 0x282, v + v + v) + TRI + chunk("MTRL", u32(0x44) + std::string("\x01\x02\x03\x04\x05\x06", 6)) +
                     chunk("TNAM", u32(0) + "Rock") + chunk("TNAM", u32(3) + std::string("Bump\0x", 6)) +
                     chunk("TNAM", u32(7) + "seven") + chunk("TNAM", u32(0) + "Rock2") + chunk("TNAM", u32(1) + "");
  auto m = read(chunk("segm", segm));
  EXPECT_EQ(m.name, "");
  ASSERT_EQ(m.segments.size(), 1u);
  const auto& s = m.segments[0];
  ASSERT_EQ(s.vertices.size(), 3u);
  EXPECT_EQ(s.vertices[2].position, (std::array<float, 3>{1, 2, 3}));
  // Colours are stored as blue, green, red, alpha, so 10 20 30 40 reads as 30 20 10 40.
  EXPECT_EQ(s.vertices[2].colour, (model::Rgba8{0x30, 0x20, 0x10, 0x40}));
  EXPECT_EQ(s.vertices[2].uv, (std::array<float, 2>{0.25f, 0.75f}));
  // The flags have no normal bit, so the normal falls back to straight up on y.
  EXPECT_EQ(s.vertices[2].normal, (std::array<float, 3>{0, 1, 0}));
  // 0x80 gives the vertices a colour but doesn't mark it as kept; 0x100 in the second model does.
  EXPECT_FALSE(s.keeps_colours);
  // A 10-byte MTRL: flags and diffuse read; specular and power keep their defaults.
  EXPECT_EQ(s.material_flags, 0x44u);
  EXPECT_EQ(s.diffuse, (model::Rgba8{3, 2, 1, 4}));
  EXPECT_EQ(s.specular, (model::Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(s.specular_power, 50.0f);
  // The later name for slot 0 replaces the earlier one, and names are put in lower case. Slot 3
  // ends at its zero byte, so the x after Bump is lost.
  EXPECT_EQ(s.textures[0], "rock2");
  EXPECT_FALSE(s.textures[1]);
  EXPECT_FALSE(s.textures[2]);
  EXPECT_EQ(s.textures[3], "bump");

  // Normals after the 0x4/0x8 bytes; 0x100 keeps colours; a whole MTRL; no MTRL gives defaults.
  std::string w = f32(0) + f32(0) + f32(0) + std::string(12, 'x') + f32(0) + f32(0) + f32(-1) +
                  std::string("\x00\x00\xff\x80", 4);
  // Flags 0x12E with stride 40: position 12, twelve bytes to skip for 0x4 and 0x8, normal 12,
  // colour 4. Reading the normal too early would pick up the x bytes.
  auto k = read(chunk("segm", vbuf(3, 40, 0x12E, w + w + w) + TRI +
                                  chunk("MTRL", u32(2) + u32(0) + std::string("\x09\x08\x07\x06", 4) + u32(128))) +
                chunk("segm", POS3 + TRI));
  ASSERT_EQ(k.segments.size(), 2u);
  EXPECT_EQ(k.segments[0].vertices[0].normal, (std::array<float, 3>{0, 0, -1}));
  EXPECT_EQ(k.segments[0].vertices[0].colour, (model::Rgba8{0xff, 0, 0, 0x80}));
  EXPECT_TRUE(k.segments[0].keeps_colours);
  EXPECT_EQ(k.segments[0].specular, (model::Rgba8{7, 8, 9, 6}));
  EXPECT_EQ(k.segments[0].specular_power, 128.0f);
  EXPECT_EQ(k.segments[1].material_flags, 1u);
  EXPECT_EQ(k.segments[1].diffuse, (model::Rgba8{255, 255, 255, 255}));
}

TEST(Swbf2Model, Strips) {
  struct Case {
    std::vector<uint16_t> strip;
    size_t count;
    std::vector<uint32_t> want;
  };
  // Every run of three indices is a triangle, and the odd ones swap their last two to keep the
  // winding: 0 1 2 3 gives 0 1 2, then 1 2 3 as 1 3 2. Runs with a repeated index are dropped, so
  // 0 1 2 2 3 leaves one triangle.
  const Case cases[] = {
      {{0, 1, 2, 3}, 4, {0, 1, 2, 1, 3, 2}},
      {{0, 1, 2, 2, 3}, 4, {0, 1, 2}},
      {{0, 1, 4, 2, 3}, 4, {}},  // index 4 equals the count: all three triangles using it go
      {{0, 1, 2, 4, 3, 0, 1}, 5, {0, 1, 2, 1, 4, 2, 2, 4, 3, 4, 0, 3, 3, 0, 1}},
      {{0, 1}, 4, {}},
      {{}, 4, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(model::strip_to_list(c.strip, c.count), c.want);

  // An IBUF count of 100 in a 24-byte payload reads 10 indices: 8 triangles over 0..9.
  std::string verts;
  for (int i = 0; i < 10; ++i) verts += f32(static_cast<float>(i)) + f32(0) + f32(0);
  std::vector<uint16_t> strip;
  for (uint16_t i = 0; i < 10; ++i) strip.push_back(i);
  // The indices are all different and below the vertex count of 10, so no triangle is dropped and
  // the result depends on the index count alone: 10 - 2 = 8.
  auto m = read(chunk("segm", vbuf(10, 12, 0x2, verts) + chunk("IBUF", u32(100) + u16s(strip))));
  ASSERT_EQ(4 + 2 * strip.size(), 24u);
  EXPECT_EQ(m.segments[0].triangles.size(), 8u * 3);
}

namespace {

struct Map {
  std::filesystem::path dir;
  tesk_bake::swbf2::vfs::Level level;
  // Writes the given chunks as the map's content, pads the file with zeros to MIN_MAP_BYTES and
  // then loads it; the files must be complete before the load.
  explicit Map(const std::string& body) {
    char tmpl[] = "/tmp/tesk-swbf2-modl-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    std::ofstream(dir / "common.lvl", std::ios::binary) << container("");
    std::filesystem::create_directories(dir / "m");
    std::ofstream(dir / "m/map.lvl", std::ios::binary) << container(body);
    std::filesystem::resize_file(dir / "m/map.lvl", vfs::MIN_MAP_BYTES);
    level = vfs::Swbf2Vfs::open(dir.string()).load("map");
  }
  ~Map() { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST(Swbf2Model, PropModels) {
  // Position, normal and colour (0x2|0x20|0x80), stride 28.
  std::string v = f32(1) + f32(2) + f32(3) + f32(0.6f) + f32(0.8f) + f32(0) + std::string("\x10\x20\x30\x40", 4);
  // The MTRL holds only the flags, so a segment's colours and power stay at their defaults and two
  // segments differ in flags alone.
  auto segm = [&](uint32_t flags) {
    return chunk("segm", vbuf(3, 28, 0xA2, v + v + v) + TRI + chunk("MTRL", u32(flags)) + chunk("TNAM", u32(0) + "Rock"));
  };
  // The broken model has vertices but no index buffer, so it can be found by name but not read.
  Map map(chunk("modl", chunk("NAME", "Tat_Box") + segm(0x200) + segm(0x1)) +
          chunk("modl", chunk("NAME", "broken") + chunk("segm", POS3)));
  tesk_bake::bake::report::Report report;
  material::Materials mats(map.level, std::nullopt);
  std::vector<tesk_bake::ir::PropModel> models;
  auto idx = model::prop_model(map.level, std::nullopt, "tat_box", mats, models, 2, report);
  // The result is the index of the model just added to the list. The lookup uses lower case
  // although the file says Tat_Box.
  ASSERT_EQ(idx, 0u);
  const auto& p = models[0];
  EXPECT_EQ(p.name, "tat_box");
  EXPECT_TRUE(p.lods.empty());
  EXPECT_TRUE(p.hulls.empty());
  ASSERT_EQ(p.faces.size(), 2u);
  const auto& a = p.faces[0].vertices[0];
  // Scale 2 applies and y and z change places: 1 2 3 becomes 2 6 4. The normal changes axes in the
  // same way but is not scaled.
  EXPECT_EQ(a.position, (tesk::Vec3{2, 6, 4}));
  EXPECT_EQ(a.normal, (tesk::Vec3{0.6f, 0, 0.8f}));
  // 0x200 keeps the vertex colours; the other segment's vertices are white.
  EXPECT_EQ(a.color, (std::array<uint8_t, 4>{0x30, 0x20, 0x10, 0x40}));
  EXPECT_EQ(p.faces[1].vertices[0].color, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(p.faces[0].indices, (std::vector<uint32_t>{0, 1, 2}));
  // Same texture, different flags, so the faces get separate materials; the missing texture is
  // still listed once.
  EXPECT_NE(p.faces[0].material, p.faces[1].material);
  EXPECT_EQ(mats.side_pack_textures, std::vector<std::string>{"rock"});

  EXPECT_FALSE(model::prop_model(map.level, std::nullopt, "broken", mats, models, 2, report));
  EXPECT_EQ(report.unresolved_models,
            std::vector<std::string>{"broken: broken: no segment with a readable vertex buffer"});
  // A name that isn't in the map also gives no result, but unlike a model that can't be read it
  // adds no report line, so the count below stays at 1.
  EXPECT_FALSE(model::prop_model(map.level, std::nullopt, "absent", mats, models, 2, report));
  EXPECT_EQ(models.size(), 1u);
  EXPECT_EQ(report.unresolved_models.size(), 1u);
}
