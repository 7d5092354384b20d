/*
 * Finds the pixels of zone images, converts them to what a request needs and files the results
 * under texture indices. `source` picks where an image comes from. `albedo` uses its answer
 * directly, while `normal`, `multiply` and `specular_stats` go through `rgba`, which also decodes.
 * The keyed requests look in `cache_` first and leave through `remember`, failures included. New
 * textures enter through `push`, which keeps `loaded` and `names` in step; nothing here removes
 * one, so an index stays valid.
 */
#include "engines/iw/matread/textures.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "bc/bc.h"
#include "core/error.h"
#include "core/text.h"
#include "engines/iw/zone/zone.h"
#include "scene/report/report.h"

namespace tesk_bake::iw::matread {

namespace {

// Puts the first character in the low byte, so 'D', 'X', 'T', '1' gives 0x31545844. The casts to
// uint8_t stop a negative char from spreading its sign into the higher bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t FORMAT_A8R8G8B8 = 21, FORMAT_X8R8G8B8 = 22, FORMAT_L8 = 50, FORMAT_A8L8 = 51;
constexpr uint32_t FORMAT_DXT1 = fourcc('D', 'X', 'T', '1');
constexpr uint32_t FORMAT_DXT3 = fourcc('D', 'X', 'T', '3');
constexpr uint32_t FORMAT_DXT5 = fourcc('D', 'X', 'T', '5');
constexpr uint8_t MAP_2D = 3;

RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> texel) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(size_t{w} * h * 4);
  for (size_t i = 0; i < img.pixels.size(); i += 4) std::copy(texel.begin(), texel.end(), img.pixels.begin() + i);
  return img;
}

Loaded plain(RgbaImage img) {
  Loaded l;
  l.pixels = std::move(img);
  return l;
}

// Maps -1..1 to a byte: -1 gives 0, 0 gives 127.5 and rounds to 128, 1 gives 255. The clamp keeps
// the cast in range when rounding error pushes `v` slightly past the ends.
uint8_t encode_unit(double v) {
  double e = std::round((v * 0.5 + 0.5) * 255.0);
  return static_cast<uint8_t>(std::clamp(e, 0.0, 255.0));
}

}  // namespace

std::string ascii_lower(std::string_view s) { return tesk::text::lower_ascii(s); }

std::array<uint8_t, 4> normal_texel(uint8_t green, uint8_t alpha, double* z_out) {
  // The games store the tangent-space x and y in alpha and green with their own
  // scales; z is rebuilt so the vector has unit length.
  const double a = green / 255.0 * 4.06452 - 2.06452;
  // Alpha carries x and green carries y, so `b` ends up in red and `a` in green. For green 255 and
  // alpha 130, a is 2.0 and b about 0; z is then 1/sqrt(5) = 0.447, which stores green as 242 and
  // blue as 185.
  const double b = alpha / 255.0 * 4.08 - 2.08;
  // `a` and `b` are slopes, that is x and y divided by z. Scaling (b, a, 1) by this z gives the
  // unit vector.
  const double z = 1.0 / std::sqrt(a * a + b * b + 1.0);
  if (z_out) *z_out = z;
  if (!(std::isfinite(z) && z > 0)) return {128, 128, 255, 255};
  return {encode_unit(b * z), encode_unit(a * z), encode_unit(z), 255};
}

std::optional<RgbaImage> embedded_rgba(const zone::Image& image) {
  if (!image.pixels || image.width == 0 || image.height == 0 || image.map_type != MAP_2D) return std::nullopt;
  const std::span<const uint8_t> data = *image.pixels;
  const uint64_t n = uint64_t{image.width} * image.height;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  // Decodes into the shared `out`. Bytes past `cap` never reach the decoder, and the minimum with
  // the data size keeps `first` within the span when the record holds less.
  auto block = [&](tesk::bc::Block kind, uint64_t cap) -> std::optional<RgbaImage> {
    const auto input = data.first(static_cast<size_t>(std::min<uint64_t>(data.size(), cap)));
    try {
      out.pixels = tesk::bc::decode(kind, out.width, out.height, input);
    } catch (const tesk::Error&) {
      return std::nullopt;
    }
    // Only a full width x height x 4 buffer is handed on, as in the uncompressed cases below.
    if (out.pixels.size() < n * 4) return std::nullopt;  // bad block image
    // `out` is captured by reference, so without the move the whole image would be copied; nothing
    // reads it afterwards.
    return std::move(out);
  };
  switch (image.format) {
    case FORMAT_A8R8G8B8:
    case FORMAT_X8R8G8B8: {
      // The stored byte order is blue, green, red, alpha, so the loop swaps bytes 0 and 2. Surplus
      // bytes are ignored; only a shortage is refused.
      if (data.size() < n * 4) return std::nullopt;
      out.pixels.resize(n * 4);
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* s = data.data() + 4 * i;
        uint8_t* d = out.pixels.data() + 4 * i;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
      }
      return out;
    }
    case FORMAT_L8: {
      if (data.size() < n) return std::nullopt;
      out.pixels.resize(n * 4);
      for (uint64_t i = 0; i < n; ++i) {
        uint8_t* d = out.pixels.data() + 4 * i;
        d[0] = d[1] = d[2] = data[i];
        d[3] = 255;
      }
      return out;
    }
    case FORMAT_A8L8: {
      if (data.size() < n * 2) return std::nullopt;
      out.pixels.resize(n * 4);
      for (uint64_t i = 0; i < n; ++i) {
        uint8_t* d = out.pixels.data() + 4 * i;
        d[0] = d[1] = d[2] = data[2 * i];
        d[3] = data[2 * i + 1];
      }
      return out;
    }
    case FORMAT_DXT1:
      // A 4 x 4 block takes 8 bytes in DXT1 and 16 in DXT3 and DXT5, hence n / 2 and n bytes. A 64
      // x 64 DXT1 image is capped at 2048 bytes. The lower bound is one whole block: a 2 x 2 image
      // would otherwise get 2 bytes.
      return block(tesk::bc::Block::Bc1, std::max<uint64_t>(n / 2, 8));
    case FORMAT_DXT3:
      return block(tesk::bc::Block::Bc2, std::max<uint64_t>(n, 16));
    case FORMAT_DXT5:
      return block(tesk::bc::Block::Bc3, std::max<uint64_t>(n, 16));
    default:
      return std::nullopt;
  }
}

Textures::Textures(const ImageFiles& files, uint32_t cap, IwiReader iwi)
    : texture_cap(cap), files_(&files), iwi_(std::move(iwi)) {}

// Returns the answer it stores, so a request can end in one statement. `emplace` would keep an
// existing entry, which is why callers look the key up first.
std::optional<uint32_t> Textures::remember(Key key, std::optional<uint32_t> answer) {
  cache_.emplace(std::move(key), answer);
  return answer;
}

uint32_t Textures::push(std::string name, Loaded image) {
  const auto index = static_cast<uint32_t>(loaded.size());
  loaded.push_back(std::move(image));
  names.push_back(std::move(name));
  return index;
}

// The top byte of `rgb` is ignored and alpha is 255: 0x0000FF gives pure red.
uint32_t Textures::flat(std::string_view name, uint32_t rgb) {
  const std::array<uint8_t, 4> texel = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255};
  return push(fmt::format("$flat/{}", name), plain(solid(4, 4, texel)));
}

std::optional<uint32_t> Textures::builtin(std::string_view name) {
  Key key{ascii_lower(name), false};
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  // Strips every leading "$", so "$$white" compares as "white"; a name made only of "$" leaves an
  // empty string, which matches no built-in.
  const size_t start = name.find_first_not_of('$');
  const std::string_view bare = start == std::string_view::npos ? std::string_view{} : name.substr(start);
  std::optional<std::array<uint8_t, 4>> texel;
  if (bare == "white" || bare == "identitynormalmap") texel = std::array<uint8_t, 4>{255, 255, 255, 255};
  if (bare == "black") texel = std::array<uint8_t, 4>{0, 0, 0, 255};
  if (!texel) return remember(std::move(key), std::nullopt);
  return remember(std::move(key), push(std::string(name), plain(solid(4, 4, *texel))));
}

std::optional<TextureSource> Textures::source(const ImageRef& image, bake::report::Report& report) {
  if (auto dds = files_->read_dds(image.name, texture_cap)) return DdsSource{std::move(*dds)};
  if (auto bytes = files_->read_image(image.name)) return IwiSource{std::move(*bytes)};
  if (image.embedded())
    if (auto rgba = embedded_rgba(*image.record)) return RgbaSource{std::move(*rgba)};
  // Reached only when all three places fail, including a zone record whose pixels `embedded_rgba`
  // refuses. The line is added on each call; it is the caches of the callers that keep it from
  // repeating.
  report.unresolved_textures.push_back(fmt::format("images/{}.iwi: missing", image.name));
  return std::nullopt;
}

std::optional<RgbaImage> Textures::rgba(const ImageRef& image, bake::report::Report& report) {
  auto src = source(image, report);
  if (!src) return std::nullopt;
  if (auto* iwi = std::get_if<IwiSource>(&*src)) {
    try {
      TESK_ASSERT(iwi_.decode);
      return iwi_.decode(iwi->bytes);
    } catch (const tesk::Error& e) {
      // A broken install file ends the request: `source` has already settled on it, so the zone's
      // own pixels are not tried.
      report.unresolved_textures.push_back(fmt::format("images/{}.iwi: {}", image.name, e.message()));
      return std::nullopt;
    }
  }
  if (auto* dds = std::get_if<DdsSource>(&*src)) return std::move(dds->image);
  return std::move(std::get<RgbaSource>(*src).image);
}

std::optional<uint32_t> Textures::albedo(const ImageRef& image, bake::report::Report& report) {
  // Built-ins leave before `source` is asked, so they touch no file and add no report line.
  if (image.name.starts_with('$')) return builtin(image.name);
  Key key{ascii_lower(image.name), false};
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  auto src = source(image, report);
  std::optional<Loaded> got;
  if (src) {
    if (auto* iwi = std::get_if<IwiSource>(&*src)) {
      try {
        // Uses `load` and not `decode`, since a colour texture may stay as block data; the
        // requests that rewrite texels need RGBA8 and go through `rgba`.
        TESK_ASSERT(iwi_.load);
        got = iwi_.load(image.name, iwi->bytes);
      } catch (const tesk::Error& e) {
        report.unresolved_textures.push_back(fmt::format("images/{}.iwi: {}", image.name, e.message()));
      }
    } else if (auto* dds = std::get_if<DdsSource>(&*src)) {
      got = plain(std::move(dds->image));
    } else {
      got = plain(std::move(std::get<RgbaSource>(*src).image));
    }
  }
  // Remembering the failure stops a second request from fetching the image again and repeating the
  // report line.
  if (!got) return remember(std::move(key), std::nullopt);
  return remember(std::move(key), push(std::string(image.name), std::move(*got)));
}

std::optional<uint32_t> Textures::normal(const ImageRef& image, bake::report::Report& report) {
  // The `true` half of the key keeps the normal map apart from a colour texture made from the same
  // image.
  Key key{ascii_lower(image.name), true};
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  if (image.name.starts_with('$')) return remember(std::move(key), std::nullopt);
  auto img = rgba(image, report);
  if (!img) return remember(std::move(key), std::nullopt);
  bool deep = false;
  // The smaller of the declared size and the bytes present, so a short pixel buffer is never
  // overrun.
  const size_t texels = std::min(size_t{img->width} * img->height, img->pixels.size() / 4);
  for (size_t i = 0; i < texels; ++i) {
    uint8_t* t = img->pixels.data() + 4 * i;
    double z = 1;
    // Green and alpha are read before the copy below overwrites the texel in place.
    const auto out = normal_texel(t[1], t[3], &z);
    // z under 0.98 means a tilt of more than about 11.5 degrees. One such texel is enough, and the
    // cache makes each image count once in `relief`.
    if (z < 0.98) deep = true;
    std::copy(out.begin(), out.end(), t);
  }
  if (deep) ++relief;
  return remember(std::move(key), push(std::string(image.name), plain(std::move(*img))));
}

std::optional<uint32_t> Textures::multiply(const ImageRef& image, bake::report::Report& report) {
  std::string lower = ascii_lower(image.name);
  // The zero byte separates name and suffix, so the key for "wall" differs from that of an image
  // really called "wallmultiply".
  lower.push_back('\0');
  lower += "multiply";
  Key key{std::move(lower), false};
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  auto img = rgba(image, report);
  if (!img) return remember(std::move(key), std::nullopt);
  // Multiply darkening drawn with alpha blending: black whose coverage is how much the
  // texel darkens.
  const size_t texels = std::min(size_t{img->width} * img->height, img->pixels.size() / 4);
  for (size_t i = 0; i < texels; ++i) {
    uint8_t* t = img->pixels.data() + 4 * i;
    // The brightest channel decides: (200, 100, 50) gives alpha 55, white gives 0 and leaves the
    // background as it is, black gives 255. The texel's own alpha and its tint are dropped.
    const uint8_t m = std::max({t[0], t[1], t[2]});
    t[0] = t[1] = t[2] = 0;
    t[3] = static_cast<uint8_t>(255 - m);
  }
  return remember(std::move(key), push(fmt::format("{}&multiply", image.name), plain(std::move(*img))));
}

// Each call fetches and decodes anew, and a failing image adds its report line each time, so a
// caller should hold on to the result.
std::optional<std::pair<float, float>> Textures::specular_stats(const ImageRef& image,
                                                                bake::report::Report& report) {
  if (image.name.starts_with('$')) return std::nullopt;
  auto img = rgba(image, report);
  if (!img) return std::nullopt;
  const size_t texels = std::min(size_t{img->width} * img->height, img->pixels.size() / 4);
  double lum = 0, alpha = 0;
  for (size_t i = 0; i < texels; ++i) {
    const uint8_t* t = img->pixels.data() + 4 * i;
    lum += (0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2]) / 255.0;
    alpha += t[3] / 255.0;
  }
  // At least 1, so an image without texels gives (0, 0) instead of dividing by zero.
  const double count = static_cast<double>(std::max<size_t>(texels, 1));
  return std::pair{static_cast<float>(lum / count), static_cast<float>(alpha / count)};
}

}  // namespace tesk_bake::iw::matread
