/*
 * Checks the choice of adapter, the device limits and the refusal rules on made-up adapter
 * descriptions, then buffers, textures and error reports on a real headless device. Device tests
 * start with GPU_OR_SKIP, which also empties the shared error list, so what take_errors returns
 * later was logged during that test. Results are read back by recording a copy in an Encoder,
 * submitting it and waiting for the device before the mapped bytes are touched. Tests that expect
 * no trouble end by requiring an empty list, which turns a validation message into a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/error.h"
#include "gpu/gpu.h"
#include "gpu/vk.h"
#include "gpu_env.h"

namespace {

using namespace tesk_render::gpu;

// An adapter that passes refusal() and offers every feature; the tables copy it and spoil one
// thing at a time. Limits not set here keep the defaults of AdapterDesc, which the device
// descriptor tests count on.
AdapterDesc adapter(std::string name, AdapterKind kind = AdapterKind::Discrete) {
  AdapterDesc a;
  a.name = std::move(name);
  a.kind = kind;
  a.api_version = VK_API_VERSION_1_3;
  a.features = {true, true, true, true, true, true};
  a.limits.max_image_dimension_2d = 32768;
  a.limits.max_image_dimension_cube = 32768;
  a.limits.max_image_array_layers = 2048;
  a.limits.max_bound_descriptor_sets = 32;
  a.limits.max_uniform_buffer_range = 1 << 30;
  // Unsigned, because 1 << 31 doesn't fit an int; the buffer size below needs 64 bits for the same
  // reason.
  a.limits.max_storage_buffer_range = 1u << 31;
  a.limits.max_buffer_size = 1ull << 34;
  a.limits.min_uniform_buffer_offset_alignment = 64;
  a.rgba16f_blend = a.d32_depth = true;
  return a;
}

TEST(RenderGpu, AdapterChoiceTable) {
  std::vector<AdapterDesc> three = {adapter("llvmpipe (LLVM 15.0.6, 256 bits)", AdapterKind::Cpu),
                                    adapter("AMD Radeon RX 6600 (RADV NAVI23)"),
                                    adapter("Intel(R) UHD Graphics 630", AdapterKind::Integrated)};
  // Both names contain "gpu" once case is ignored, so only their order can decide.
  std::vector<AdapterDesc> twins = {adapter("GPU one"), adapter("GPU two")};
  // The least wanted kind stands first, so the answer 2 shows that kind outranks position.
  std::vector<AdapterDesc> slow_first = {adapter("soft", AdapterKind::Cpu), adapter("igpu", AdapterKind::Integrated),
                                         adapter("dgpu")};
  // `index` counts only where `error` is null. An unset `wanted` chooses by kind, a set one by
  // name.
  struct Case {
    const char* name;
    const std::vector<AdapterDesc>* adapters;
    std::optional<std::string> wanted;
    size_t index;
    const char* error;
  };
  std::vector<AdapterDesc> none;
  const Case cases[] = {
      {"capitals match mixed case", &three, "LLVMPIPE", 0, nullptr},
      {"substring in the middle", &three, "rAdEoN", 1, nullptr},
      {"empty takes the first", &three, "", 0, nullptr},
      {"two matches take the earlier", &twins, "gpu", 0, nullptr},
      {"no match names the lower-cased value", &three, "NoSuch GPU", 0, "no GPU adapter is called nosuch gpu"},
      {"no adapters with a name", &none, "x", 0, "no GPU adapter is called x"},
      {"unset prefers discrete", &slow_first, std::nullopt, 2, nullptr},
      {"unset takes a CPU driver when alone", &three, std::nullopt, 1, nullptr},
      {"unset without adapters", &none, std::nullopt, 0, "no GPU adapter: no adapter was found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      try {
        choose_adapter(*c.adapters, c.wanted);
        // Reached only when choose_adapter returns; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const tesk::Error& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    } else {
      EXPECT_EQ(choose_adapter(*c.adapters, c.wanted), c.index);
    }
  }
}

TEST(RenderGpu, DeviceDescriptorTable) {
  const Limits defaults;
  struct Case {
    const char* name;
    AdapterDesc a;
    // Gets the adapter as well as the result, so that a check can compare the two instead of
    // repeating numbers.
    std::function<void(const AdapterDesc&, const DeviceDescriptor&)> check;
  };
  AdapterDesc full = adapter("full");
  AdapterDesc no_bc = full;
  no_bc.features.bc = false;
  AdapterDesc no_lines = full;
  no_lines.features.lines = false;
  // One limit under the default is enough to matter, but the expected result is the adapter's
  // whole set of limits, not a mix with the defaults.
  AdapterDesc low = full;  // an old or software adapter
  low.limits.max_per_stage_sampled_images = 8;
  low.limits.max_image_dimension_cube = 2048;
  low.limits.max_image_dimension_2d = 4096;
  AdapterDesc coarse = full;  // an alignment above the default also falls short
  // For an alignment the smaller number is the more capable one, the reverse of the size limits
  // above.
  coarse.limits.min_uniform_buffer_offset_alignment = 512;
  const Case cases[] = {
      {"full adapter: defaults with five limits lifted", full,
       [&](const AdapterDesc& a, const DeviceDescriptor& d) {
         EXPECT_EQ(d.label, "tesk");
         EXPECT_EQ(d.features, a.features);
         // Starts from the defaults and changes five fields, so lifting any other limit fails the
         // comparison. The adapter's 32 descriptor sets, for one, must not come through.
         Limits want = defaults;
         want.max_image_dimension_2d = 32768;
         want.max_image_array_layers = 2048;
         want.max_uniform_buffer_range = 1 << 30;
         want.max_storage_buffer_range = 1u << 31;
         want.max_buffer_size = 1ull << 34;
         EXPECT_EQ(d.limits, want);
         // The adapter offers 32768 here, so 8192 can only be the default.
         EXPECT_EQ(d.limits.max_image_dimension_cube, 8192u) << "the cube side is not lifted";
       }},
      {"without block compression", no_bc,
       [](const AdapterDesc&, const DeviceDescriptor& d) {
         EXPECT_FALSE(d.features.bc);
         EXPECT_TRUE(d.features.lines);
       }},
      {"without lines", no_lines,
       [](const AdapterDesc&, const DeviceDescriptor& d) {
         EXPECT_FALSE(d.features.lines);
         EXPECT_TRUE(d.features.bc);
       }},
      {"below the defaults: the adapter's own limits", low,
       [](const AdapterDesc& a, const DeviceDescriptor& d) { EXPECT_EQ(d.limits, a.limits); }},
      {"coarse uniform alignment falls short too", coarse,
       [](const AdapterDesc& a, const DeviceDescriptor& d) { EXPECT_EQ(d.limits, a.limits); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDescriptor d = device_descriptor(c.a);
    c.check(c.a, d);
    // A second call with the same adapter must give an equal descriptor, so nothing may carry over
    // between calls.
    EXPECT_EQ(device_descriptor(c.a), d) << "pure";
  }
}

TEST(RenderGpu, RefusalAndBackendsTables) {
  AdapterDesc ok = adapter("ok");
  AdapterDesc old = ok;
  old.api_version = VK_API_VERSION_1_2;
  AdapterDesc no_half = ok;
  no_half.rgba16f_blend = false;
  AdapterDesc no_depth = ok;
  no_depth.d32_depth = false;
  // Each bad adapter differs from `ok` in a single field, which ties each reason to one cause. An
  // empty optional means the adapter is accepted.
  struct R {
    const AdapterDesc* a;
    std::optional<std::string> why;
  } refusals[] = {
      {&ok, std::nullopt},
      {&old, "Vulkan 1.3 is needed, the adapter offers 1.2"},
      {&no_half, "no RGBA16F colour target with blending"},
      {&no_depth, "no D32 depth target"},
  };
  for (const R& r : refusals) EXPECT_EQ(refusal(*r.a), r.why) << r.a->name;

  // An unset list allows Vulkan, while a set one must name it. Names are compared whole, without
  // regard to case or the space after a comma: "metal, Vulkan" passes and "vulkanx" does not.
  struct B {
    std::optional<std::string> list;
    bool vulkan;
  } backends[] = {
      {std::nullopt, true}, {"vulkan", true}, {"metal, Vulkan", true}, {"gl", false}, {"", false}, {"vulkanx", false},
  };
  for (const B& b : backends) EXPECT_EQ(backends_include_vulkan(b.list), b.vulkan) << b.list.value_or("(unset)");
}

TEST(RenderGpu, LavapipeOffersEverything) {
  GPU_OR_SKIP(gpu);
  auto all = describe_adapters();
  // Searched by part of the name, since the driver adds details to it, as in "llvmpipe (LLVM
  // 15.0.6, 256 bits)".
  auto it = std::find_if(all.begin(), all.end(), [](auto& a) { return lower(a.name).find("llvmpipe") != std::string::npos; });
  // Must stop the test here, as the next line dereferences the iterator.
  ASSERT_NE(it, all.end());
  const AdapterDesc& a = *it;
  printf("adapter %s, Vulkan %u.%u: bc %d lines %d anisotropy %d (max %.0f) full index %d robust buffers %d "
         "robust images %d, rgba16f blend %d, d32 %d, 2d %llu, layers %llu, buffer %llu\n",
         a.name.c_str(), VK_API_VERSION_MAJOR(a.api_version), VK_API_VERSION_MINOR(a.api_version), a.features.bc,
         a.features.lines, a.features.anisotropy, a.max_anisotropy, a.features.full_draw_index,
         a.features.robust_buffers, a.features.robust_images, a.rgba16f_blend, a.d32_depth,
         (unsigned long long)a.limits.max_image_dimension_2d, (unsigned long long)a.limits.max_image_array_layers,
         (unsigned long long)a.limits.max_buffer_size);
  EXPECT_EQ(a.features, (Features{true, true, true, true, true, true}));
  EXPECT_FALSE(refusal(a).has_value());
  EXPECT_TRUE(gpu->bc_textures);
  EXPECT_TRUE(gpu->decode_bc);  // lavapipe is a CPU device
  EXPECT_TRUE(gpu->lines());
  // The opened device must have the adapter's full 2D side, not the lower default.
  EXPECT_EQ(gpu->max_texture_side, a.limits.max_image_dimension_2d);
  EXPECT_NE(lower(gpu->adapter_name).find("llvmpipe"), std::string::npos);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderGpu, HeadlessNamesAMissingAdapter) {
  // The shared device is opened here, before the variables change. It is opened once per process,
  // so the settings below can't affect other tests through it.
  GPU_OR_SKIP(gpu);
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string old = getenv("TESK_GPU_ADAPTER") ? getenv("TESK_GPU_ADAPTER") : "";
  setenv("TESK_GPU_ADAPTER", "No Such Card", 1);
  try {
    Gpu::headless();
    ADD_FAILURE() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "no GPU adapter is called no such card");
  }
  setenv("TESK_GPU_BACKENDS", "gl", 1);
  // With no name asked for, the failure has to come from the list of backends.
  unsetenv("TESK_GPU_ADAPTER");
  try {
    Gpu::headless();
    ADD_FAILURE() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "no GPU adapter: no backend is enabled by TESK_GPU_BACKENDS");
  }
  // The environment belongs to the whole process: a leftover "gl" would reach any later call of
  // Gpu::headless().
  unsetenv("TESK_GPU_BACKENDS");
  setenv("TESK_GPU_ADAPTER", old.c_str(), 1);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Reads a buffer by way of a second one that the CPU can map, so `src` needs BUF_COPY_SRC but no
// map flag. The order is fixed: the copy is submitted, then waited for, and only then are the
// mapped bytes valid. `size` must not exceed the source.
std::vector<uint8_t> read_buffer(const DevicePtr& d, const std::shared_ptr<Buffer>& src, uint64_t size) {
  auto rb = create_buffer(d, size, BUF_MAP_READ | BUF_COPY_DST, "readback");
  Encoder e(d, "read");
  e.copy_buffer(src, 0, rb, 0, size);
  submit(d, e);
  wait_idle(d);
  auto bytes = mapped_bytes(rb);
  return {bytes.begin(), bytes.begin() + size};
}

TEST(RenderGpu, QueueWritesInOrderAndZeroFill) {
  GPU_OR_SKIP(gpu);
  const DevicePtr& d = gpu->device;
  auto buf = create_buffer(d, 1024, BUF_COPY_SRC | BUF_STORAGE, "data");
  EXPECT_EQ(read_buffer(d, buf, 1024), std::vector<uint8_t>(1024, 0)) << "new buffers read as zero";

  std::vector<uint8_t> a(1024), b(256, 7);
  // The counter is a byte and wraps, so byte i holds i mod 256.
  std::iota(a.begin(), a.end(), uint8_t(0));
  write_buffer(buf, 0, a);
  write_buffer(buf, 512, b);  // a later write wins where they overlap
  auto want = a;
  // The second write covers bytes 512 to 767; the first one's bytes must survive on both sides of
  // it.
  std::fill(want.begin() + 512, want.begin() + 768, 7);
  EXPECT_EQ(read_buffer(d, buf, 1024), want);

  // A write past the end is refused and reported, the buffer unchanged.
  write_buffer(buf, 1000, b);
  // Taking the messages also removes them, so the last check of this test sees only what comes
  // after.
  auto errs = gpu_test::take_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], "GPU error: write of 256 bytes at 1000 is past the end of a 1024-byte buffer");
  // The write would end at 1256. Even the 24 bytes that still fit, 1000 to 1023, must not be
  // written.
  EXPECT_EQ(read_buffer(d, buf, 1024), want);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderGpu, TextureWriteAndReadback) {
  GPU_OR_SKIP(gpu);
  const DevicePtr& d = gpu->device;
  struct Case {
    const char* name;
    VkFormat format;
    uint32_t w, h;
  };
  // Both widths leave padding in the readback: 3 texels are 12 bytes in a 256-byte row, 70 texels
  // are 280 bytes in a 512-byte row.
  const Case cases[] = {{"rgba8 3x2", VK_FORMAT_R8G8B8A8_UNORM, 3, 2}, {"rgba8 70x5", VK_FORMAT_R8G8B8A8_UNORM, 70, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = create_texture(d, {c.w, c.h, 1, 1, c.format, TEX_BINDING | TEX_COPY_SRC, false, "t"});
    // Rounds up to a multiple of 256, the row alignment used for the copy to a buffer.
    uint32_t row = (c.w * 4 + 255) / 256 * 256;
    auto rb = create_buffer(d, uint64_t(row) * c.h, BUF_MAP_READ | BUF_COPY_DST, "rb");
    auto read = [&] {
      Encoder e(d, "read");
      e.copy_texture_to_buffer(t, rb, row, c.h);
      submit(d, e);
      wait_idle(d);
      auto m = mapped_bytes(rb);
      std::vector<uint8_t> out;
      // Takes the texels of each row and drops the padding, so the result compares directly with
      // tightly packed pixels.
      for (uint32_t y = 0; y < c.h; ++y) out.insert(out.end(), m.begin() + y * row, m.begin() + y * row + c.w * 4);
      return out;
    };
    EXPECT_EQ(read(), std::vector<uint8_t>(c.w * c.h * 4, 0)) << "new textures read as zero";
    std::vector<uint8_t> px(c.w * c.h * 4);
    // Row starts differ, so a shifted or repeated row shows up: with 12-byte rows the first begins
    // with 3 and the second with 12 * 7 + 3 = 87.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + 3);
    // The source rows are packed, c.w * 4 bytes apart, unlike the padded rows of the readback.
    write_texture(t, 0, 0, {0, 0}, {c.w, c.h}, px, c.w * 4, c.h);
    EXPECT_EQ(read(), px);
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Host textures: only sampled colour textures the device samples in linear form; mapped,
// every level of every layer is its own stretch of the memory, rows at least as long as
// the level's texels.
TEST(RenderGpu, HostTexturesMapEveryLevelApart) {
  GPU_OR_SKIP(gpu);
  const DevicePtr& d = gpu->device;
  const char* refused[] = {"bc1", "attachment", "copied from", "no levels"};
  TextureDesc bad[] = {{64, 64, 1, 1, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, TEX_BINDING, false, "bc1"},
                       {64, 64, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, TEX_BINDING | TEX_ATTACHMENT, false, "a"},
                       {64, 64, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, TEX_BINDING | TEX_COPY_SRC, false, "c"},
                       {64, 64, 1, 0, VK_FORMAT_R8G8B8A8_UNORM, TEX_BINDING, false, "m"}};
  // A refusal is a null result without a logged message: the loop below expects exactly one
  // message after its first double mapping, and nothing empties the list in between.
  for (size_t i = 0; i < std::size(bad); ++i) EXPECT_EQ(create_host_texture(d, bad[i]), nullptr) << refused[i];
  struct Case {
    uint32_t w, h, layers, mips;
    bool cube;
  };
  // The first three go down to a level of 1x1: 30x17 runs 30, 15, 7, 3, 1 in width, which is 5
  // levels. The third is a cube with its 6 faces as layers, the last an array with a single level.
  const Case cases[] = {{64, 48, 1, 7, false}, {30, 17, 1, 5, false}, {16, 16, 6, 5, true}, {5, 3, 3, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.layers << " mips " << c.mips);
    TextureDesc desc{c.w, c.h, c.layers, c.mips, VK_FORMAT_R8G8B8A8_SRGB, TEX_BINDING, c.cube, "host"};
    auto t = create_host_texture(d, desc);
    if (!t) GTEST_SKIP() << "the device samples no such linear image";
    EXPECT_TRUE(t->host);
    auto levels = map_host_texture(t);
    ASSERT_EQ(levels.size(), size_t(c.mips) * c.layers);
    EXPECT_TRUE(map_host_texture(t).empty()) << "mapped once at a time";
    // The refused second mapping logs one message. It is taken here, so that the next round and
    // the final check start from an empty list.
    EXPECT_EQ(gpu_test::take_errors().size(), 1u);
    std::vector<std::pair<const uint8_t*, const uint8_t*>> spans;
    for (uint32_t m = 0; m < c.mips; ++m)
      for (uint32_t l = 0; l < c.layers; ++l) {
        // Levels come grouped by mip, then by layer: with 6 layers, mip 2 of layer 3 is entry 2 *
        // 6 + 3 = 15.
        const HostLevel& lv = levels[size_t(m) * c.layers + l];
        // Each mip halves the side and stops at 1: 64x48 at mip 6 would be 1x0 without the clamp.
        const uint64_t w = std::max(c.w >> m, 1u), h = std::max(c.h >> m, 1u);
        EXPECT_GE(lv.row_pitch, w * 4);
        // The last row needs only its texels, not a full pitch.
        EXPECT_GE(lv.size, lv.row_pitch * (h - 1) + w * 4);
        std::memset(lv.texels, int(m * 16 + l), size_t(lv.size));  // every byte writable
        spans.push_back({lv.texels, lv.texels + lv.size});
      }
    // Once sorted by start address, comparing each stretch with the one before it is enough to
    // find any overlap.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "levels overlap";
    // Ends the mapping; the level pointers must not be used after this.
    finish_host_texture(t);
    EXPECT_FALSE(t->mapped);
    wait_idle(d);
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Memory of released buffers and textures is handed to the next of a similar size; it
// must read as zero again, and a texture written whole keeps no trace of the last one.
TEST(RenderGpu, ReleasedMemoryIsReusedAndReadsAsZero) {
  GPU_OR_SKIP(gpu);
  const DevicePtr& d = gpu->device;
  const uint64_t size = 64 << 10;
  {
    // The block matters: the buffer is filled with a value that isn't zero, the device is done
    // with it, and the closing brace releases it.
    auto old = create_buffer(d, size, BUF_COPY_SRC | BUF_STORAGE, "old");
    write_buffer(old, 0, std::vector<uint8_t>(size, 0xab));
    wait_idle(d);
  }
  // Read before the next buffer is made, to have a figure to compare with afterwards.
  uint64_t spare = d->spare_memory_bytes;
  EXPECT_GE(spare, size) << "the released buffer's memory is kept";
  auto fresh = create_buffer(d, size, BUF_COPY_SRC | BUF_STORAGE, "fresh");
  // A drop shows that kept memory was used, so the zero check that follows really runs on memory
  // that held something else.
  EXPECT_LT(d->spare_memory_bytes, spare) << "and taken again";
  EXPECT_EQ(read_buffer(d, fresh, size), std::vector<uint8_t>(size, 0));

  // Buffers made with their bytes: those bytes, then zeros over what a dirty spare held.
  struct Filled {
    uint64_t size;
    size_t bytes;
  };
  // Full, nearly empty, a length of 65533 that isn't a multiple of four, and a small buffer given
  // no bytes at all.
  for (const Filled& c : {Filled{size, size}, Filled{size, 5}, Filled{size - 3, size - 3}, Filled{4, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes holding " << c.bytes);
    {
      // Made anew each round so that the spare memory holds 0xee; a tail that wasn't cleared would
      // then show.
      auto dirty = create_buffer(d, size, BUF_COPY_SRC | BUF_STORAGE, "dirty");
      write_buffer(dirty, 0, std::vector<uint8_t>(size, 0xee));
      wait_idle(d);
    }
    std::vector<uint8_t> bytes(c.bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + 7);
    auto b = create_buffer_filled(d, c.size, BUF_COPY_SRC | BUF_STORAGE, "filled", bytes);
    auto want = bytes;
    want.resize(size_t(c.size), 0);
    EXPECT_EQ(read_buffer(d, b, c.size), want);
  }

  const uint32_t w = 64, h = 64;
  // `overwritten` says that the caller will write all the texels itself. With it set, the test
  // reads nothing before the whole texture has been written.
  auto texture = [&](bool overwritten) {
    TextureDesc desc{w, h, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, TEX_BINDING | TEX_COPY_SRC, false, "t"};
    desc.overwritten = overwritten;
    return create_texture(d, desc);
  };
  // 64 texels are exactly 256 bytes, so these rows need no padding and can be copied out in one
  // piece.
  auto rb = create_buffer(d, uint64_t(w) * h * 4, BUF_MAP_READ | BUF_COPY_DST, "rb");
  auto read = [&](const std::shared_ptr<Texture>& t) {
    Encoder e(d, "read");
    e.copy_texture_to_buffer(t, rb, w * 4, h);
    submit(d, e);
    wait_idle(d);
    auto m = mapped_bytes(rb);
    return std::vector<uint8_t>(m.begin(), m.begin() + w * h * 4);
  };
  std::vector<uint8_t> a(w * h * 4, 0xcd), b(w * h * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13 + 1);
  {
    // Leaves released memory full of 0xcd for the texture made after this block.
    auto t = texture(false);
    write_texture(t, 0, 0, {0, 0}, {w, h}, a, w * 4, h);
    EXPECT_EQ(read(t), a);
  }
  EXPECT_EQ(read(texture(false)), std::vector<uint8_t>(w * h * 4, 0)) << "reused memory is cleared";
  {
    auto t = texture(true);
    // The callback fills the staging bytes, 64 * 4 * 64 = 16384 of them, and its return value
    // decides whether they are written to the texture.
    write_texture_with(t, 0, 0, {0, 0}, {w, h}, w * 4, h, [&](std::span<uint8_t> px) {
      EXPECT_EQ(px.size(), b.size());
      std::memcpy(px.data(), b.data(), b.size());
      return true;
    });
    EXPECT_EQ(read(t), b);
    // A dropped fill writes nothing.
    write_texture_with(t, 0, 0, {0, 0}, {w, h}, w * 4, h, [](std::span<uint8_t> px) {
      std::memset(px.data(), 0x11, px.size());
      return false;
    });
    EXPECT_EQ(read(t), b);
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderGpu, FailedObjectsAreReportedAndSkipped) {
  GPU_OR_SKIP(gpu);
  const DevicePtr& d = gpu->device;
  // Larger than any device allows: the creation is reported, every later use skipped.
  uint32_t huge = gpu->max_texture_side + 1;
  // A failed creation still returns an object, only one whose valid() is false, so the calls below
  // can take it without a null check.
  auto t = create_texture(d, {huge, 4, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, TEX_BINDING | TEX_ATTACHMENT, false, "huge"});
  EXPECT_FALSE(t->valid());
  auto v = create_view(t, VK_IMAGE_VIEW_TYPE_2D);
  EXPECT_FALSE(v->valid());
  auto layout = create_layout(d, {{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}}, "l");
  // The bad view reaches the group as a resource. The group logs its own message, since a binding
  // without a valid resource can't be used.
  auto group = create_bind_group(d, layout, {BindEntry{0, nullptr, 0, VK_WHOLE_SIZE, v, nullptr}}, "g");
  EXPECT_FALSE(group->valid());
  std::vector<uint8_t> px(16, 1);
  // The region lies well inside the texture, so only the failed creation can be the reason for
  // skipping it.
  write_texture(t, 0, 0, {0, 0}, {1, 1}, px, 4, 1);
  Encoder e(d, "skip");
  {
    // The block ends the pass before the encoder is submitted.
    RenderPass p = e.begin_render("pass", {v, {0, 0, 0, 1}}, nullptr, 0);
    p.draw(3);
  }
  submit(d, e);
  wait_idle(d);
  auto errs = gpu_test::take_errors();
  // Exactly two messages: one for the texture and one for the group. The view, the write, the pass
  // and the submit must add none, or a single failure would flood the log.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_NE(errs[0].find("GPU error: texture \"huge\""), std::string::npos) << errs[0];
  EXPECT_NE(errs[1].find("GPU error: bind group \"g\": binding 0 holds no valid resource"), std::string::npos) << errs[1];
}

}  // namespace

namespace {

// The harness itself: a hazard recorded behind the layer's back must reach the error log,
// or the silence the other tests check would mean nothing.
TEST(RenderGpu, SynchronizationHazardsAreReported) {
  GPU_OR_SKIP(gpu);
  // The test environment sets this variable when the layer is installed, or the caller does;
  // without the layer there is nobody to report the hazard.
  if (!getenv("VK_INSTANCE_LAYERS")) GTEST_SKIP() << "no validation layer";
  // The calls below go straight to Vulkan through d.vk instead of an Encoder.
  const Device& d = *gpu->device;
  auto a = create_buffer(gpu->device, 256, BUF_COPY_SRC, "a");
  auto b = create_buffer(gpu->device, 256, BUF_COPY_DST, "b");
  wait_idle(gpu->device);
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = d.family;
  VkCommandPool pool;
  // Asserts rather than expects, since a pool that wasn't created can't be used below.
  ASSERT_EQ(d.vk.vkCreateCommandPool(d.device, &pi, nullptr, &pool), VK_SUCCESS);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb;
  ASSERT_EQ(d.vk.vkAllocateCommandBuffers(d.device, &ai, &cb), VK_SUCCESS);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  d.vk.vkBeginCommandBuffer(cb, &bi);
  // Both copies write all 256 bytes of `b`, so they overlap completely.
  VkBufferCopy c{0, 0, 256};
  d.vk.vkCmdCopyBuffer(cb, a->buffer, b->buffer, 1, &c);
  d.vk.vkCmdCopyBuffer(cb, a->buffer, b->buffer, 1, &c);  // write after write, no barrier
  d.vk.vkEndCommandBuffer(cb);
  // Frees the command buffer along with the pool. It was never submitted: the layer finds this
  // hazard while the commands are recorded.
  d.vk.vkDestroyCommandPool(d.device, pool, nullptr);
  auto errs = gpu_test::take_errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_NE(errs[0].find("WRITE_AFTER_WRITE"), std::string::npos) << errs[0];
}

}  // namespace
