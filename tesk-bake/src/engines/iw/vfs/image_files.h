// The image-file questions the IW texture and sky code asks of an install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/ir/rgba.h"

namespace tesk_bake::iw {

struct ImageFiles {
  virtual ~ImageFiles() = default;
  // The bytes of "images/{name}.iwi" (name lower-cased), or none.
  virtual std::optional<std::vector<uint8_t>> read_image(std::string_view name) const = 0;
  // Every image name the install offers, sorted, each once.
  virtual std::vector<std::string> image_names() const = 0;
  // A decoded image for the caller's parameter; none unless an install offers one.
  virtual std::optional<bake::atlas::RgbaImage> read_dds(std::string_view name, uint32_t parameter) const {
    (void)name;
    (void)parameter;
    return std::nullopt;
  }
};

}  // namespace tesk_bake::iw
