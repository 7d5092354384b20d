/*
 * Writes small effect files in memory and checks what effect::parse makes of them: the decoded
 * mesh nodes and lights, or the exact error text. sample_nodes supplies the six nodes that the
 * tests share, write_effect wraps them with three section counts and offsets, and error_of turns a
 * thrown tesk::Error into a string to compare. The nodes stand back to back, so one body read at
 * the wrong length shifts those after it.
 */
#include "engines/reflex/assets/effect.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>

#include "core/error.h"
#include "engines/reflex/writers.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;

// Only tesk::Error is caught; another exception type escapes and fails the test. The text "no
// error" stands for a parse that succeeded.
std::string error_of(const std::vector<uint8_t>& bytes) {
  try {
    effect::parse(bytes);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

std::vector<EffectNode> sample_nodes() {
  EffectNode mesh{1, effect_body(1)};
  put_name(mesh.body, 0, std::string(128, 'm'));  // no NUL: all 128 bytes
  for (int k = 0; k < 8; ++k) {
    for (int c = 0; c < 4; ++c) put_f32(mesh.body, 768 + 16 * k + 4 * c, float(k * 10 + c));
    if (k != 3) put_name(mesh.body, 1024 + 128 * k, "mat/" + std::to_string(k));
  }
  EffectNode point{3, effect_body(3)};
  for (int c = 0; c < 3; ++c) put_f32(point.body, 4 * c, 0.1f * float(c + 1));
  put_f32(point.body, 16, 5);
  put_f32(point.body, 20, 6);
  put_f32(point.body, 24, 700);
  // Byte 0xff is not valid UTF-8; the decoded name must carry U+FFFD, the bytes ef bf bd, in its
  // place.
  put_name(point.body, 32, "bulb\xff");
  EffectNode spot{4, effect_body(4)};
  put_f32(spot.body, 16, 2);
  put_f32(spot.body, 24, 300);
  put_f32(spot.body, 36, 20);
  put_f32(spot.body, 40, 45);
  put_name(spot.body, 44, "cone");
  // Types 0, 9 and 10 add nothing to the three lists checked below, but they lie between the other
  // nodes, so their bodies have to be stepped over by the right length.
  return {EffectNode{0, effect_body(0)}, mesh, EffectNode{9, effect_body(9)}, point, EffectNode{10, effect_body(10)}, spot};
}

TEST(ReflexEffect, DecodesTheNodeSection) {
  const auto nodes = sample_nodes();
  // Sections 0 and 2 below the header: section 1 is the one read.
  const auto e = effect::parse(write_effect(nodes, {99, 6, 99}, {0, 44, 43}));
  ASSERT_EQ(e.mesh_nodes.size(), 1u);
  EXPECT_EQ(e.mesh_nodes[0].mesh, std::string(128, 'm'));
  EXPECT_EQ(e.mesh_nodes[0].tints[2], (std::array<float, 4>{20, 21, 22, 23}));
  EXPECT_EQ(e.mesh_nodes[0].materials[7], "mat/7");
  EXPECT_EQ(e.mesh_nodes[0].materials[3], "");
  ASSERT_EQ(e.point_lights.size(), 1u);
  EXPECT_EQ(e.point_lights[0].name, "bulb\xef\xbf\xbd");
  EXPECT_EQ(e.point_lights[0].colour, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(e.point_lights[0].intensity, 5);
  EXPECT_EQ(e.point_lights[0].near, 6);
  EXPECT_EQ(e.point_lights[0].far, 700);
  ASSERT_EQ(e.spot_lights.size(), 1u);
  EXPECT_EQ(e.spot_lights[0].name, "cone");
  EXPECT_EQ(e.spot_lights[0].inner_degrees, 20);
  EXPECT_EQ(e.spot_lights[0].outer_degrees, 45);
  EXPECT_EQ(e.spot_lights[0].far, 300);

  // The last section at or past the header wins; a count of 0 is an empty effect.
  auto two = write_effect(nodes, {6, 0, 0}, {44, 0, 100});
  // Sections 0 and 2 both qualify here; section 2 is taken although its count is 0, so the six
  // nodes of section 0 are not read.
  EXPECT_TRUE(effect::parse(two).mesh_nodes.empty());
  EXPECT_EQ(effect::parse(write_effect(nodes, {6, 0, 0}, {44, 0, 0})).spot_lights.size(), 1u);
}

TEST(ReflexEffect, RefusedFiles) {
  const auto nodes = sample_nodes();
  // A node is one type byte and a body: node 0 ends at 44 + 1 + 360 = 405, where the mesh node
  // starts, and the six nodes end at 3031, the size of the file.
  const size_t mesh_at = 44 + 1 + 360, end = 44 + 6 + 360 + 2140 + 1 + 168 + 128 + 184;
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  auto with_type = [&](uint8_t t) {
    auto b = write_effect(nodes, {6, 0, 0}, {44, 0, 0});
    b[mesh_at] = t;
    return b;
  };
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {std::vector<uint8_t>(43, 0), "effect of 43 bytes is shorter than its 44 byte header"},
      {write_effect({}, {0, 0, 0}, {44, 0, 0}, 0xd00b), "effect header 51/0xd00b is not 51/0xd00c"},
      {write_effect({}, {5, 5, 5}, {0, 43, 12}), "effect has no node section inside the file"},
      {with_type(11), fmt::format("effect node 1 at {} has unknown type 11", mesh_at)},
      {write_effect(nodes, {7, 0, 0}, {44, 0, 0}), fmt::format("effect node 6 at {}: truncated: 1 bytes wanted at {} of {}", end, end, end)},
      {cut(write_effect(nodes, {6, 0, 0}, {44, 0, 0}), mesh_at + 100),
       fmt::format("effect node 1 of type 1 at {}: truncated: 2140 bytes wanted at {} of {}", mesh_at, mesh_at + 1, mesh_at + 100)},
      {write_effect({}, {0, 0, 1}, {44, 0, 0xffffffff}), "effect node 0 at 4294967295: truncated: 1 bytes wanted at 4294967295 of 44"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(error_of(bytes), message);
}

TEST(ReflexEffect, EveryPrefixFails) {
  // The last node ends at the last byte, so a prefix one byte short already cuts the spot body.
  const auto bytes = write_effect(sample_nodes(), {6, 0, 0}, {44, 0, 0});
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_NE(error_of(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)), "no error") << n;
}

}  // namespace
