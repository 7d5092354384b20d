// A level image shown in the interface: its pixels (straight alpha) decoded once, and
// the texture made from them the first time it is displayed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/rgba.h"

namespace tesk {
struct BakedImage;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui {

struct Picture {
  std::string name;  // what captions call it
  Rgba pixels;
  std::optional<uint64_t> handle;  // the texture, once uploaded (0: the upload failed)

  // The texture handle for the toolkit, uploading the pixels on the first call only
  // (linear, clamped, no mips): through the interface renderer's registry, or as a GL
  // texture in the OpenGL window. 0 when nothing can be shown.
  uint64_t texture(shell::Frame& f);
};

// The picture of a level image; none when it does not decode.
std::optional<Picture> picture(const tesk::BakedImage& image);
// The same with a display name, refusing images of more than `max_texels` pixels.
std::optional<Picture> picture(std::string name, const tesk::BakedImage& image, uint64_t max_texels = MAX_TEXELS);

// Draws the picture at `width` x `height` points.
void show(Picture& p, shell::Frame& f, float width, float height);

}  // namespace tesk_app::ui
