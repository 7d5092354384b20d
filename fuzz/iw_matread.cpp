// Zone-held images of the IW texture registry over arbitrary bytes: the first byte picks
// the format code, the next four the width and height (u16 each), the sixth the map
// type; the rest are the pixel bytes. A decode either gives none or exactly
// width x height texels, and the colour, normal, multiply and specular requests over
// the record never fail.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engines/iw/matread/textures.h"
#include "engines/iw/zone/zone.h"
#include "scene/report/report.h"

namespace {

struct NoFiles : tesk_bake::iw::ImageFiles {
  std::optional<std::vector<uint8_t>> read_image(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> image_names() const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace M = tesk_bake::iw::matread;
  if (size < 6) return 0;
  static constexpr uint32_t FORMATS[] = {21, 22, 50, 51, 0x31545844, 0x33545844, 0x35545844, 23, 34, 0};
  tesk_bake::iw::zone::Image img;
  img.name = "fuzz";
  img.format = FORMATS[data[0] % std::size(FORMATS)];
  img.width = static_cast<uint16_t>(data[1] | data[2] << 8);
  img.height = static_cast<uint16_t>(data[3] | data[4] << 8);
  img.map_type = data[5] & 1 ? 3 : 5;
  img.pixels = std::span<const uint8_t>(data + 6, size - 6);
  if (auto rgba = M::embedded_rgba(img))
    if (rgba->width != img.width || rgba->height != img.height ||
        rgba->pixels.size() != size_t{img.width} * img.height * 4)
      __builtin_trap();
  NoFiles files;
  M::Textures textures(files, 0, {});
  tesk_bake::bake::report::Report report;
  const M::ImageRef ref{img.name, &img};
  textures.albedo(ref, report);
  textures.normal(ref, report);
  textures.multiply(ref, report);
  textures.specular_stats(ref, report);
  return 0;
}
