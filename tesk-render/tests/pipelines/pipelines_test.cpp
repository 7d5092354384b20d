/*
 * Checks the pipelines against shader reflection text, hand-written tables and a real device.
 * reflect() gathers uniform offsets and block sizes from the compiled programs' dumps, and the
 * first test holds them against offsetof and sizeof of the C++ structs. The two table tests need
 * no device: they pin how a PipelineKey packs into a byte and what the pre-pass predicates read
 * back out of it. The device tests skip without a GPU, create Pipelines, look entries up by those
 * packed bytes, and end by requiring that no errors were recorded.
 */
#include "pipelines/pipelines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "gpu/vk.h"
#include "gpu/gpu_env.h"
#include "pipelines/uniforms.h"

namespace {

using tesk_render::pipelines::Draw;
using tesk_render::pipelines::Frame;
using tesk_render::pipelines::PipelineKey;
using tesk_render::pipelines::Pipelines;

// "Block.member: offset N" and "Block: ... size N" lines of every program's reflection.
struct Reflected {
  std::map<std::string, long> offsets;
  std::map<std::string, long> sizes;
};

// Merges the dumps of all the listed programs into one table. Member offsets are taken outside the
// uniform block section and block sizes inside it. A line starting "Draw.x: offset 16," would be
// stored as 16 under "Draw.x".
Reflected reflect() {
  Reflected r;
  std::regex member(R"(^(\w+)\.(\w+): offset (\d+),)");
  std::regex block(R"(^(\w+): offset -1, type \w+, size (\d+),)");
  for (const char* prog : {"world_vs", "world_fs", "sky_vs", "sky_fs", "post_fs", "overlay_vs", "wire_vs", "depth_vs"}) {
    // A dump that cannot be opened fails the expectation but does not stop the loop: getline then
    // fails at once and that program adds nothing.
    std::ifstream in(std::string(TESK_SHADER_OUT) + "/" + prog + ".refl");
    EXPECT_TRUE(in.good()) << prog;
    std::string line;
    bool in_blocks = false;
    while (std::getline(in, line)) {
      if (line.rfind("Uniform block reflection", 0) == 0) in_blocks = true;
      if (line.rfind("Buffer variable reflection", 0) == 0) in_blocks = false;
      std::smatch m;
      if (!in_blocks && std::regex_search(line, m, member)) {
        auto key = m[1].str() + "." + m[2].str();
        long off = std::stol(m[3]);
        // emplace leaves an existing entry alone, so the first program to mention a member sets
        // its offset and later programs are compared with that one.
        auto [it, fresh] = r.offsets.emplace(key, off);
        EXPECT_EQ(it->second, off) << key << " differs between programs";
      } else if (in_blocks && std::regex_search(line, m, block)) {
        r.sizes[m[1].str()] = std::stol(m[2]);
      }
    }
  }
  return r;
}

TEST(RenderPipelines, BlockOffsetsMatchTheMirrors) {
  Reflected r = reflect();
// The name and the offset come from one token, so a table row cannot pair one member's name with
// another member's offset.
#define F(name) {"Frame." #name, offsetof(Frame, name)}
#define D(name) {"Draw." #name, offsetof(Draw, name)}
  const std::pair<const char*, size_t> want[] = {
      F(view_proj), F(inv_view_proj), F(eye), F(fog), F(fog_params), F(lm_gain), F(style), F(gamma), F(sun_dir),
      F(sun_color), F(grid_origin), F(grid_step), F(grid_dims), F(ambient), F(sky), F(post),
      D(model), D(flags), D(tint), D(uv_scale), D(mask),
  };
#undef F
#undef D
  for (const auto& [name, off] : want) {
    auto it = r.offsets.find(name);
    // This has to be an ASSERT, since the next line dereferences the iterator.
    ASSERT_NE(it, r.offsets.end()) << name << " is not read by any program";
    EXPECT_EQ(size_t(it->second), off) << name;
  }
  // A block absent from the dumps reads as 0 through operator[], so it fails the comparison
  // instead of crashing.
  EXPECT_EQ(r.sizes["Frame"], long(sizeof(Frame)));
  EXPECT_EQ(r.sizes["Draw"], long(sizeof(Draw)));
}

// The alpha test takes bits 0-1, the blend bits 2-3, and the four flags bits 4 to 7. Values out of
// range must become 0, neither spilling nor being masked: blend 4 shifted by two would be 16, the
// depth write bit, and alpha test 9 masked to two bits would be 1.
TEST(RenderPipelines, KeyPackingTable) {
  struct Case {
    PipelineKey key;
    uint8_t packed;
  };
  const Case cases[] = {
      {{0, 0, false, false, false, false}, 0},
      {{3, 0, false, false, false, false}, 3},
      {{0, 3, false, false, false, false}, 12},
      {{0, 0, true, false, false, false}, 16},
      {{0, 0, false, true, false, false}, 32},
      {{0, 0, false, false, true, false}, 64},
      {{0, 0, false, false, false, true}, 128},
      {{2, 1, true, true, true, true}, 2 | 4 | 16 | 32 | 64 | 128},
      {{0, 4, false, false, false, false}, 0},       // past the last blend: opaque, not depth write
      {{0, 5, true, false, false, false}, 16},       // not alpha
      {{9, 0, false, false, false, false}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key.packed(), c.packed) << int(c.key.blend) << "/" << int(c.key.alpha_test);
}

// Both predicates take the packed byte, not the key. The pre-pass takes opaque, untested keys that
// write depth and have no offset; blends_with_depth wants a blend of 1 to 3 together with depth
// write.
TEST(RenderPipelines, WhatThePrepassTakes) {
  struct Case {
    PipelineKey key;
    bool prepassed, blends_with_depth;
  };
  const Case cases[] = {
      {{0, 0, true, false, false, false}, true, false},
      {{0, 0, true, true, false, false}, true, false},    // two-sided
      {{0, 0, false, false, false, false}, false, false},  // no depth written
      {{1, 0, true, false, false, false}, false, false},   // alpha-tested
      {{3, 0, true, false, false, false}, false, false},
      {{0, 0, true, false, true, false}, false, false},    // offset
      {{0, 1, true, false, false, false}, false, true},
      {{0, 2, true, false, false, false}, false, true},
      {{0, 3, true, false, false, false}, false, true},
      {{0, 1, false, true, false, true}, false, false},    // water
      {{0, 7, true, false, false, false}, true, false},    // past the last blend: opaque
  };
  for (const Case& c : cases) {
    // Names the packed byte on failure. The first and last rows both show 16, because blend 7
    // packs as 0.
    SCOPED_TRACE(int(c.key.packed()));
    EXPECT_EQ(tesk_render::pipelines::prepassed(c.key.packed()), c.prepassed);
    EXPECT_EQ(tesk_render::pipelines::blends_with_depth(c.key.packed()), c.blends_with_depth);
  }
}

// The steps build on one another: the size checks count entries left by earlier prepare calls, so
// a new prepare before them changes the expected numbers.
TEST(RenderPipelines, BuildAndCacheOnTheDevice) {
  GPU_OR_SKIP(gpu);
  Pipelines p = Pipelines::create(*gpu);
  for (auto* pl : {&p.sky, &p.post_pipeline, &p.lum_pipeline, &p.overlay[0], &p.overlay[1], &p.overlay[2],
                   &p.overlay[3]})
    EXPECT_TRUE(*pl && (*pl)->valid());
  ASSERT_TRUE(p.wire) << "lavapipe draws lines";
  EXPECT_TRUE(p.wire->valid());
  EXPECT_TRUE(p.world.empty());

  PipelineKey opaque;
  PipelineKey tested = opaque;
  tested.alpha_test = 2;
  p.prepare(*gpu, opaque);
  p.prepare(*gpu, tested);
  ASSERT_EQ(p.world.size(), 2u) << "keys differing in the alpha test get their own entries";
  // The lit view's: after the pre-pass for the opaque key, which the pre-pass takes;
  // plain for the tested key; none for lightmapped runs, which were not asked for.
  const uint8_t o = opaque.packed(), t = tested.packed();
  // The arguments after the packed byte are whether the run is lightmapped and whether it is drawn
  // after the pre-pass.
  EXPECT_EQ(p.lookup_lit(Pipelines::lit_key(o, false, false)), nullptr);
  EXPECT_NE(p.lookup_lit(Pipelines::lit_key(o, false, true)), nullptr);
  EXPECT_NE(p.lookup_depth(o), nullptr);
  EXPECT_NE(p.lookup_lit(Pipelines::lit_key(t, false, false)), nullptr);
  EXPECT_EQ(p.lookup_lit(Pipelines::lit_key(t, false, true)), nullptr);
  EXPECT_EQ(p.lookup_depth(t), nullptr);
  EXPECT_EQ(p.lit.size(), 2u);
  EXPECT_EQ(p.lookup_lit(Pipelines::lit_key(o, true, true)), nullptr);
  // The third argument asks for the lightmapped variant too. It adds one lit entry, while the
  // world entry is shared and stays as it was.
  p.prepare(*gpu, opaque, true);
  EXPECT_NE(p.lookup_lit(Pipelines::lit_key(o, true, true)), nullptr);
  EXPECT_EQ(p.lit.size(), 3u);
  EXPECT_EQ(p.world.size(), 2u);
  // Taken by value, to be compared with what later lookups return.
  auto first = *p.lookup(opaque.packed());
  p.prepare(*gpu, opaque);
  EXPECT_EQ(p.world.size(), 2u);
  EXPECT_EQ(*p.lookup(opaque.packed()), first) << "a cached key makes no pipeline";
  PipelineKey odd = opaque;
  odd.blend = 7;
  p.prepare(*gpu, odd);
  EXPECT_EQ(*p.lookup(odd.packed()), first) << "a blend above 3 is the opaque pipeline";
  // Every blend with and without the other states (each pipeline costs the CPU driver a compile).
  for (uint32_t blend = 0; blend < 4; ++blend)
    for (int bits : {0, 15}) {
      // bits is 0 or 15, so the four flags are all off or all on. Blend 2 with 15 packs to 8 + 240
      // = 248.
      PipelineKey k{0, blend, bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8)};
      p.prepare(*gpu, k);
      ASSERT_NE(p.lookup(k.packed()), nullptr) << int(k.packed());
    }
  // Alpha test 1 was not prepared above, so this shows that a lookup reports a miss and does not
  // build.
  EXPECT_EQ(p.lookup(1), nullptr);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderPipelines, SharedDeviceWithoutLinesHasNoWire) {
  GPU_OR_SKIP(gpu);
  using namespace tesk_render::gpu;
  const Device& d = *gpu->device;
  // Wraps the handles of the test's own device, so the shared Gpu runs on a device that is already
  // known to work.
  External ext;
  ext.get_instance_proc_addr = reinterpret_cast<void*>(d.vk.vkGetInstanceProcAddr);
  ext.instance = d.instance;
  ext.physical_device = d.physical;
  ext.device = d.device;
  ext.queue = d.queue;
  ext.queue_family = d.family;
  ext.descriptor = d.descriptor;
  // Only the copied descriptor loses the feature. The missing wire pipeline therefore shows that
  // the choice follows what the descriptor says.
  ext.descriptor.features.lines = false;
  Gpu shared = Gpu::shared(ext, "window");
  EXPECT_EQ(shared.adapter_name, "window");
  EXPECT_FALSE(shared.lines());
  EXPECT_EQ(shared.max_texture_side, gpu->max_texture_side);
  EXPECT_EQ(shared.bc_textures, gpu->bc_textures);
  Pipelines p = Pipelines::create(shared);
  EXPECT_FALSE(p.wire);
  EXPECT_TRUE(p.sky->valid());
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
