// The interface renderer on the headless device: colours land unchanged in a UNORM target,
// scissors clip, textures come from the registry and a re-pointed handle shows its new view.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <vector>

#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "stills/stills.h"
#include "ui/ui.h"

namespace {

using namespace tesk_render;

constexpr uint32_t W = 64, H = 48;

struct Context {
  ImGuiContext* ctx;
  Context() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(W), float(H));
    io.DeltaTime = 1.0f / 60;
  }
  ~Context() { ImGui::DestroyContext(ctx); }
};

std::array<uint8_t, 4> at(const std::vector<uint8_t>& px, uint32_t x, uint32_t y) {
  const uint8_t* p = px.data() + (size_t(y) * W + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// One frame whose background list `paint` fills, drawn and read back.
template <class F>
std::vector<uint8_t> frame(const gpu::Gpu& g, ui::Renderer& r, F paint) {
  ImGui::NewFrame();
  paint(ImGui::GetBackgroundDrawList());
  ImGui::Render();
  auto target = stills::Target::create(g, {W, H});
  gpu::Encoder enc(g.device, "ui test");
  r.draw(enc, target.view, ImGui::GetDrawData(), {0, 0, 0, 1});
  return stills::read_back(g, enc, target);
}

TEST(UiRenderer, ColoursScissorsAndTextures) {
  GPU_OR_SKIP(g);
  Context c;
  ui::Renderer r(*g);
  r.upload_fonts();

  // A straight-alpha colour arrives as written (no gamma step), half alpha blends over black.
  auto px = frame(*g, r, [](ImDrawList* dl) {
    dl->AddRectFilled({0, 0}, {32, 48}, IM_COL32(200, 100, 50, 255));
    dl->AddRectFilled({32, 0}, {64, 48}, IM_COL32(200, 100, 50, 128));
  });
  auto a = at(px, 10, 10), b = at(px, 50, 10);
  EXPECT_EQ(a[0], 200);
  EXPECT_EQ(a[1], 100);
  EXPECT_EQ(a[2], 50);
  EXPECT_NEAR(b[0], 100, 2);
  EXPECT_NEAR(b[1], 50, 2);
  EXPECT_EQ(r.stats().skipped, 0u);

  // A clip rectangle limits its command; an empty one draws nothing and counts as skipped.
  px = frame(*g, r, [](ImDrawList* dl) {
    dl->PushClipRect({8, 8}, {16, 16});
    dl->AddRectFilled({0, 0}, {64, 48}, IM_COL32(0, 255, 0, 255));
    dl->PopClipRect();
    dl->PushClipRect({40, 40}, {40, 40});
    dl->AddRectFilled({0, 0}, {64, 48}, IM_COL32(255, 0, 0, 255));
    dl->PopClipRect();
  });
  EXPECT_EQ(at(px, 12, 12)[1], 255);
  EXPECT_EQ(at(px, 20, 12)[1], 0);
  EXPECT_EQ(at(px, 4, 4)[1], 0);
  EXPECT_EQ(at(px, 40, 40)[0], 0);
  EXPECT_GE(r.stats().skipped, 1u);

  // A picture through the registry, then the same handle re-pointed at another picture.
  std::vector<uint8_t> red(4 * 4 * 4), blue(4 * 4 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i] = 255, red[i + 3] = 255;
    blue[i + 2] = 255, blue[i + 3] = 255;
  }
  uint64_t h = r.upload_rgba(4, 4, red);
  ASSERT_NE(h, 0u);
  auto image = [&](ImDrawList* dl) { dl->AddImage(reinterpret_cast<ImTextureID>(uintptr_t(h)), {0, 0}, {64, 48}); };
  px = frame(*g, r, image);
  EXPECT_EQ(at(px, 30, 20)[0], 255);
  EXPECT_EQ(at(px, 30, 20)[2], 0);

  // The handle is kept; only the view behind it changes.
  gpu::TextureDesc td;
  td.width = td.height = 4;
  td.use = gpu::TEX_BINDING | gpu::TEX_COPY_DST;
  auto tex = gpu::create_texture(g->device, td);
  gpu::write_texture(tex, 0, 0, {0, 0}, {4, 4}, blue, 16, 4);
  EXPECT_TRUE(r.repoint(h, gpu::create_view(tex, VK_IMAGE_VIEW_TYPE_2D)));
  px = frame(*g, r, image);
  EXPECT_EQ(at(px, 30, 20)[0], 0);
  EXPECT_EQ(at(px, 30, 20)[2], 255);

  // A forgotten handle is skipped, never drawn with some other texture.
  r.remove(h);
  EXPECT_FALSE(r.repoint(h, nullptr));
  px = frame(*g, r, image);
  EXPECT_EQ(at(px, 30, 20)[2], 0);
  EXPECT_EQ(r.stats().commands, 0u);
  EXPECT_EQ(r.stats().skipped, 1u);

  // Uploads the device cannot hold or the bytes do not fill give no handle.
  EXPECT_EQ(r.upload_rgba(4, 4, std::span(red).first(63)), 0u);
  EXPECT_EQ(r.upload_rgba(0, 4, red), 0u);
  EXPECT_EQ(r.upload_rgba(1u << 30, 1, red), 0u);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Frames submitted back to back without a wait each keep their own vertices, however far
// the device lags; a frame far larger than the last grows the buffers, and a list past
// 65,536 vertices still draws its last commands with their own vertices. The frames run on
// fences the layer reset and kept from finished submissions: one left signalled would free
// a frame's buffers while the device still reads them.
TEST(UiRenderer, FramesInFlightAndGrowth) {
  GPU_OR_SKIP(g);
  Context c;
  ui::Renderer r(*g);
  r.upload_fonts();
  for (int i = 0; i < 8; ++i) {
    gpu::Encoder enc(g->device, "ui test");
    gpu::submit(g->device, enc);
  }
  gpu::wait_idle(g->device);
  const std::array<ImU32, 5> colours = {IM_COL32(255, 0, 0, 255), IM_COL32(0, 255, 0, 255), IM_COL32(0, 0, 255, 255),
                                        IM_COL32(255, 255, 0, 255), IM_COL32(0, 255, 255, 255)};
  std::vector<stills::Target> targets;
  for (size_t i = 0; i < colours.size(); ++i) {
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // Frame 3 holds 17,000 rectangles (68,000 vertices) under its colour.
    const int hidden = i == 3 ? 17000 : 0;
    for (int k = 0; k < hidden; ++k) dl->AddRectFilled({0, 0}, {1, 1}, IM_COL32(9, 9, 9, 255));
    dl->AddRectFilled({0, 0}, {64, 48}, colours[i]);
    ImGui::Render();
    targets.push_back(stills::Target::create(*g, {W, H}));
    gpu::Encoder enc(g->device, "ui test");
    r.draw(enc, targets.back().view, ImGui::GetDrawData(), {0, 0, 0, 1});
    gpu::submit(g->device, enc);
  }
  for (size_t i = 0; i < colours.size(); ++i) {
    gpu::Encoder enc(g->device, "ui test");
    auto px = stills::read_back(*g, enc, targets[i]);
    const ImU32 want = colours[i];
    for (auto [x, y] : {std::pair{5u, 5u}, std::pair{60u, 44u}}) {
      auto got = at(px, x, y);
      EXPECT_EQ(got[0], want & 0xff) << "frame " << i;
      EXPECT_EQ(got[1], (want >> 8) & 0xff) << "frame " << i;
      EXPECT_EQ(got[2], (want >> 16) & 0xff) << "frame " << i;
    }
  }
  EXPECT_EQ(r.stats().commands, 1u);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Text needs the font atlas: a frame with a label draws some non-background pixels.
TEST(UiRenderer, FontAtlasDrawsText) {
  GPU_OR_SKIP(g);
  Context c;
  ui::Renderer r(*g);
  r.upload_fonts();
  auto px = frame(*g, r, [](ImDrawList* dl) { dl->AddText({2, 2}, IM_COL32(255, 255, 255, 255), "tesk"); });
  size_t lit = 0;
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 40; ++x) lit += at(px, x, y)[0] > 128;
  EXPECT_GT(lit, 10u);
  EXPECT_EQ(r.stats().skipped, 0u);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
