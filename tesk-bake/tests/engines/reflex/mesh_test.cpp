#include "engines/reflex/assets/mesh.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "engines/reflex/writers.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;

std::string error_of(const std::vector<uint8_t>& bytes) {
  try {
    mesh::parse(bytes);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

TEST(ReflexMesh, DecodesLevelsSlotsAndBones) {
  MeshFile f = write_mesh(sample_mesh());
  f.bytes.insert(f.bytes.end(), {1, 2, 3});  // left over after the last animation
  const mesh::Mesh m = mesh::parse(f.bytes);
  EXPECT_EQ(m.slots, (std::vector<std::string>{"body", "glass"}));
  ASSERT_EQ(m.levels.size(), 2u);
  ASSERT_EQ(m.levels[0].size(), 2u);
  ASSERT_EQ(m.levels[1].size(), 2u);
  // Bits 0x3f: a stride of 80 bytes.
  EXPECT_EQ(f.block_at[1] - f.block_at[0], 16u + 3 * 80 + 4 * 2);
  const mesh::SubMesh& full = m.levels[0][0];
  ASSERT_EQ(full.vertices.size(), 3u);
  EXPECT_EQ(full.vertices[0].position, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(full.vertices[0].normal, (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(full.vertices[0].uv, (std::array<float, 2>{0.25f, 0.75f}));
  EXPECT_EQ(full.vertices[2].position, (std::array<float, 3>{7, 8, 9}));
  EXPECT_EQ(full.indices, (std::vector<uint16_t>{0, 1, 2, 2}));
  const mesh::SubMesh& bare = m.levels[0][1];
  EXPECT_EQ(bare.vertices[0].position, (std::array<float, 3>{-1, -2, -3}));
  EXPECT_EQ(bare.vertices[0].normal, (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(bare.vertices[0].uv, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(m.levels[1][1].indices, full.indices);
  EXPECT_TRUE(m.skinned);
  ASSERT_EQ(m.bones.size(), 2u);
  EXPECT_EQ(m.bones[0].name, "root");
  EXPECT_EQ(m.bones[1].parent, 0);
  EXPECT_EQ(m.bones[0].position, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(m.bones[1].position, (std::array<float, 3>{1, 2, 8}));
}

TEST(ReflexMesh, ShapesOfTheFile) {
  struct Case {
    std::string what;
    MeshSpec spec;
    std::function<void(const mesh::Mesh&)> check;
  };
  MeshSpec child_first = sample_mesh();
  child_first.bones = {{1, "tip", {0, 0, 5}}, {-1, "root", {1, 2, 3}}};
  MeshSpec only_bit3;
  only_bit3.slots = {"s"};
  only_bit3.mask = 8;
  only_bit3.blocks = {{MeshBlock{{{{1, 1, 1}, {}, {}}}, {0}, 0x20}}};
  MeshSpec empty;
  empty.mask = 15;
  const Case cases[] = {
      {"child listed first", child_first,
       [](const mesh::Mesh& m) {
         EXPECT_EQ(m.bones[0].position, (std::array<float, 3>{1, 2, 8}));
         EXPECT_EQ(m.bones[1].position, (std::array<float, 3>{1, 2, 3}));
       }},
      {"only a skipped skinned block", only_bit3,
       [](const mesh::Mesh& m) {
         EXPECT_TRUE(m.levels.empty());
         EXPECT_TRUE(m.skinned);
       }},
      {"a bare header with every bit", empty,
       [](const mesh::Mesh& m) {
         EXPECT_EQ(m.levels.size(), 3u);
         EXPECT_TRUE(m.levels[0].empty());
         EXPECT_FALSE(m.skinned);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(mesh::parse(write_mesh(c.spec).bytes));
  }
}

TEST(ReflexMesh, RefusedFiles) {
  const MeshFile good = write_mesh(sample_mesh());
  const size_t b0 = good.block_at[0], b1 = good.block_at[1];
  struct Case {
    std::string what;
    std::function<void(MeshSpec&)> spec;
    std::function<void(std::vector<uint8_t>&)> bytes;
    std::string message;
  };
  auto none = [](MeshSpec&) {};
  auto keep = [](std::vector<uint8_t>&) {};
  auto cut = [](size_t n) { return [n](std::vector<uint8_t>& b) { b.resize(n); }; };
  const size_t total = good.bytes.size();
  const Case cases[] = {
      {"short", none, cut(43), "mesh of 43 bytes is shorter than its 44 byte header"},
      {"version", [](MeshSpec& s) { s.version = 0xd00b; }, keep, "mesh header 35/0xd00b is not 35/0xd00a"},
      {"magic", [](MeshSpec& s) { s.magic = 34; }, keep, "mesh header 34/0xd00a is not 35/0xd00a"},
      {"mask before counts", [](MeshSpec& s) { s.mask = 16, s.claim_slots = 5000; }, keep,
       "mesh block mask 0x10 has unknown bits"},
      {"slots", [](MeshSpec& s) { s.claim_slots = 4097; }, keep, "mesh claims 4097 slots, 2 bones, 1 anims"},
      {"bones", [](MeshSpec& s) { s.claim_bones = 65537; }, keep, "mesh claims 2 slots, 65537 bones, 1 anims"},
      {"anims", [](MeshSpec& s) { s.claim_anims = 65537; }, keep, "mesh claims 2 slots, 2 bones, 65537 anims"},
      {"slot name", none, cut(47), "mesh slot name 0: unterminated string at 44"},
      {"fourth word", [](MeshSpec& s) { s.blocks[0][0].fourth = 3; }, keep,
       fmt::format("mesh slot 0 block bit 0: mesh block at {} has 3 where 4 was expected", b0)},
      {"attribute bits", [](MeshSpec& s) { s.blocks[0][1].bits = 0x40; }, keep,
       fmt::format("mesh slot 0 block bit 1: mesh block at {}: vertex format 0x40 has unknown attribute bits", b1)},
      {"vertex claim", none, [&](std::vector<uint8_t>& b) { std::memcpy(b.data() + b0, "\xff\xff\xff\x0f", 4); },
       fmt::format("mesh slot 0 block bit 0: mesh block at {} claims 268435455 vertices", b0)},
      {"index claim", none, [&](std::vector<uint8_t>& b) { std::memcpy(b.data() + b1 + 4, "\0\0\0\x40", 4); },
       fmt::format("mesh slot 0 block bit 1: mesh block at {} claims 1073741824 indices", b1)},
      {"block start", none, cut(b1 + 2),
       fmt::format("mesh slot 0 block bit 1: mesh block at {}: truncated: 4 bytes wanted at {} of {}", b1, b1, b1 + 2)},
      {"cycle", [](MeshSpec& s) { s.bones[0].parent = 1; }, keep, "bone 0 has parent 1 outside the 2 bone skeleton"},
      {"bad parent", [](MeshSpec& s) { s.bones[1].parent = 7; }, keep, "bone 1 has parent 7 outside the 2 bone skeleton"},
      {"parents", none, cut(good.parents_at + 5),
       fmt::format("bone parents: truncated: 4 bytes wanted at {} of {}", good.parents_at + 4, good.parents_at + 5)},
      {"bone name", none, cut(good.names_at + 6), fmt::format("bone name 1: unterminated string at {}", good.names_at + 5)},
      {"inverse", none, cut(good.inverse_at + 1),
       fmt::format("bone inverse bind matrices: truncated: 128 bytes wanted at {} of {}", good.inverse_at, good.inverse_at + 1)},
      {"bind", none, cut(good.bind_at + 64),
       fmt::format("bone 1 bind matrix: truncated: 4 bytes wanted at {} of {}", good.bind_at + 64, good.bind_at + 64)},
      {"prs", none, cut(good.anims_at - 1),
       fmt::format("bone position/rotation/scale: truncated: 80 bytes wanted at {} of {}", good.prs_at, good.anims_at - 1)},
      {"anim head", none, cut(good.anims_at + 2),
       fmt::format("anim 0 at {}: truncated: 4 bytes wanted at {} of {}", good.anims_at, good.anims_at, good.anims_at + 2)},
      {"anim skip", none, cut(good.anims_at + 10),
       fmt::format("truncated: 12 bytes wanted at {} of {}", good.anims_at + 4, good.anims_at + 10)},
      {"anim name", none, cut(good.anims_at + 18), fmt::format("anim 0 name: unterminated string at {}", good.anims_at + 16)},
      {"anim frames", none, cut(total - 1),
       fmt::format("anim 0 frames: truncated: {} bytes wanted at {} of {}", 2 * (2 * 40 + 4), good.anims_at + 21, total - 1)},
      {"huge frame count", none, [&](std::vector<uint8_t>& b) { std::memcpy(b.data() + good.anims_at, "\xff\xff\xff\xff", 4); },
       fmt::format("anim 0 frames: truncated: {} bytes wanted at {} of {}", 2 * (uint64_t{0xffffffff} * 40 + 4),
                   good.anims_at + 21, total)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MeshSpec s = sample_mesh();
    c.spec(s);
    std::vector<uint8_t> bytes = write_mesh(s).bytes;
    c.bytes(bytes);
    EXPECT_EQ(error_of(bytes), c.message);
  }
}

TEST(ReflexMesh, EveryPrefixFails) {
  const std::vector<uint8_t> bytes = write_mesh(sample_mesh()).bytes;
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_NE(error_of(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)), "no error") << n;
}

}  // namespace
