/*
 * Decodes a level image into pixels up front and leaves the texture to the first draw, which has
 * the frame needed for uploading.
 */
#include "shell/ui/picture.h"

#include <imgui.h>

#include "shell/window/frame.h"

namespace tesk_app::ui {

uint64_t Picture::texture(shell::Frame& f) {
  // A result of 0 is stored too, so a failed or unavailable upload is not tried again on later
  // frames.
  if (!handle) handle = f.upload ? f.upload(pixels.width, pixels.height, pixels.pixels) : 0;
  return *handle;
}

std::optional<Picture> picture(const tesk::BakedImage& image) {
  auto px = rgba(image);
  if (!px) return std::nullopt;
  Picture p;
  p.pixels = std::move(*px);
  return p;
}

std::optional<Picture> picture(std::string name, const tesk::BakedImage& image, uint64_t max_texels) {
  auto px = rgba(image, max_texels);
  if (!px) return std::nullopt;
  Picture p;
  p.name = std::move(name);
  p.pixels = std::move(*px);
  return p;
}

void show(Picture& p, shell::Frame& f, float width, float height) {
  const uint64_t h = p.texture(f);
  if (h == 0) {
    // Takes up the same space as the image would, so the layout around it does not shift.
    ImGui::Dummy(ImVec2(width, height));
    return;
  }
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(h)), ImVec2(width, height));
}

}  // namespace tesk_app::ui
