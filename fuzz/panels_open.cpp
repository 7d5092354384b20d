// The Library's card builder and the Inspect view's open thread over untrusted bytes
// as a level or blob-store file, then the Level or blob-store body drawn in a toolkit
// frame without a window. Refusals are fine; crashes, hangs and unbounded allocations
// are not.
#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "panels/inspect/inspect.h"
#include "panels/library/library.h"
#include "scratch.h"
#include "shell/window/frame.h"

namespace {

void draw(tesk_app::ui::inspect::Opened& opened) {
  static ImGuiContext* ctx = [] {
    ImGuiContext* c = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640, 480);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    return c;
  }();
  ImGui::SetCurrentContext(ctx);
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImGui::SetNextWindowSize(ImVec2(400, 400));
  ImGui::Begin("fuzz");
  tesk_app::shell::Frame f;
  tesk_app::ui::inspect::Inspect in;
  for (auto tab : {tesk_app::ui::inspect::Tab::Level, tesk_app::ui::inspect::Tab::Probe})
    tesk_app::ui::inspect::panel(opened, tab, {{"triangles", "1 world, 0 in props"}}, in, {}, f);
  ImGui::End();
  ImGui::Render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = fuzz_scratch::folder("panels_open");
  static const bool made = [] {
    tesk::log::set_sink({});
    return true;
  }();
  (void)made;
  const std::filesystem::path file = root / "x.tesk";
  {
    tesk::fs::File f(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f.valid()) return 0;
    try {
      f.write_at(0, std::span<const uint8_t>(data, size));
    } catch (const tesk::Error&) {
      return 0;
    }
  }
  const auto card = tesk_app::ui::library::card(file);
  if (card.picture && card.picture->pixels.width > tesk_app::ui::library::CARD_WIDTH) std::abort();
  if (card.picture) {
    // Again into a larger spare buffer of stale bytes, as a refresh reuses those of the
    // cards it replaces: the buffer taken, the picture the same to the byte.
    const tesk_app::ui::Rgba& px = card.picture->pixels;
    std::vector<std::vector<uint8_t>> stale(1, std::vector<uint8_t>(px.pixels.size() * 3 / 2 + 1, 0xA5));
    tesk_app::ui::library::Spares spares;
    spares.replace(std::move(stale));
    const auto again = tesk_app::ui::library::card(file, &spares);
    if (spares.bytes() != 0 || !again.picture || again.picture->pixels.width != px.width ||
        again.picture->pixels.height != px.height || again.picture->pixels.pixels != px.pixels)
      std::abort();
  }
  auto got = tesk_app::ui::inspect::read(file);
  if (auto* o = std::get_if<tesk_app::ui::inspect::Opened>(&got)) {
    if (auto* l = std::get_if<tesk_app::ui::inspect::Opened::Level>(&o->v)) {
      uint64_t texels = 0;
      for (const auto& p : l->pictures) texels += uint64_t(p.pixels.width) * p.pixels.height;
      if (texels > tesk_app::ui::inspect::PICTURE_TEXELS) std::abort();
    }
    draw(*o);
  }
  return 0;
}
