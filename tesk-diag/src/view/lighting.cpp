/*
 * Summarises a level's lightmap pages and light grid, with optional minimum, mean and maximum
 * colours per image. Eight-bit texels pass through a lookup table, BC6H floats are taken as they
 * are, and other block formats are decoded to eight bits first; all of them end in the same
 * accumulator. An image that cannot be measured yields no stats instead of failing the whole
 * summary.
 */
#include "view/lighting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bc/bc.h"
#include "core/error.h"
#include "level/level.h"

namespace tesk_diag::view {
namespace {

// Running minimum, maximum and sum per channel. The infinite starting values let the first texel
// set both ends, and the sums are doubles so that large images do not lose small additions. A NaN
// leaves `lo` and `hi` alone but spreads into the mean.
struct Acc {
  double sum[3] = {0, 0, 0};
  float lo[3], hi[3];
  uint64_t n = 0;
  Acc() {
    std::fill(lo, lo + 3, std::numeric_limits<float>::infinity());
    std::fill(hi, hi + 3, -std::numeric_limits<float>::infinity());
  }
  void add(float r, float g, float b) {
    const float c[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], c[i]);
      hi[i] = std::max(hi[i], c[i]);
      sum[i] += c[i];
    }
    ++n;
  }
  std::optional<ImageStats> done() const {
    // Without texels the mean would divide by zero and the range would still be infinite.
    if (n == 0) return std::nullopt;
    const auto mean = [&](int i) { return static_cast<float>(sum[i] / double(n)); };
    return ImageStats{{lo[0], lo[1], lo[2]}, {mean(0), mean(1), mean(2)}, {hi[0], hi[1], hi[2]}};
  }
};

// The standard sRGB curve, linear near black: 0.5 becomes about 0.214.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }


std::optional<ImageStats> stats_of_rgba8(std::span<const uint8_t> texels, tesk::ColorSpace space) {
  // A byte has only 256 values, so `pow` runs at most once per value, not three times per texel.
  // Converting before averaging matters, since the mean of encoded values is not the mean of the
  // light.
  float table[256];
  for (int i = 0; i < 256; ++i) {
    const float c = float(i) / 255.0f;
    table[i] = space == tesk::ColorSpace::Linear ? c : srgb_to_linear(c);
  }
  Acc acc;
  // Alpha is skipped, and a trailing partial texel is ignored.
  for (size_t i = 0; i + 4 <= texels.size(); i += 4) acc.add(table[texels[i]], table[texels[i + 1]], table[texels[i + 2]]);
  return acc.done();
}

BandStats band_of(const ImageStats& s) {
  const auto f = [](Vec3 v) {
    // Maps stored 0..1 values back to signed ones around byte 128: byte 255 gives 1, 128 gives 0
    // and 1 gives -1. Byte 0 falls slightly below -1.
    const auto g = [](float x) { return (x * 255.0f - 128.0f) / 127.0f; };
    return Vec3{g(v.x), g(v.y), g(v.z)};
  };
  return BandStats{f(s.min), f(s.mean), f(s.max)};
}

}  // namespace

std::optional<ImageStats> image_stats(const tesk::BakedImage& image) {
  using tesk::ImageEncoding;
  if (image.encoding == ImageEncoding::Png || image.encoding == ImageEncoding::Jpeg) return std::nullopt;
  if (image.encoding == ImageEncoding::Rgba8) return stats_of_rgba8(image.bytes, image.color);
  const auto start = image.offset(0, 0);
  const auto bpb = tesk::block_bytes(image.encoding);
  if (!start || !bpb || *start >= image.bytes.size()) return std::nullopt;
  // Blocks cover 4x4 texels and partial ones count whole: width 5 needs 2, and width 0 is treated
  // as 1. Widening before the + 3 keeps a width near the 32-bit limit from wrapping.
  const uint64_t across = (uint64_t(std::max<uint32_t>(image.width, 1)) + 3) / 4;
  const uint64_t down = (uint64_t(std::max<uint32_t>(image.height, 1)) + 3) / 4;
  const unsigned __int128 want = (unsigned __int128)(across * down) * *bpb;  // across * down < 2^60
  const uint64_t left = image.bytes.size() - *start;
  // A clipped first mip cannot decode: refuse it before the decoder sizes its output
  // from the claimed width and height.
  if (want > left) return std::nullopt;
  // The cast cannot lose bits, because `want` is at most `left` by now.
  const std::span<const uint8_t> mip(image.bytes.data() + *start, static_cast<size_t>(want));
  try {
    if (image.encoding == ImageEncoding::Bc6h) {
      const std::vector<float> rgb = tesk::bc::decode_hdr(image.width, image.height, mip);
      Acc acc;
      for (size_t i = 0; i + 3 <= rgb.size(); i += 3) acc.add(rgb[i], rgb[i + 1], rgb[i + 2]);
      return acc.done();
    }
    const auto block = tesk::bc::block_of(image.encoding);
    if (!block) return std::nullopt;
    const std::vector<uint8_t> rgba = tesk::bc::decode(*block, image.width, image.height, mip);
    return stats_of_rgba8(rgba, image.color);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

// Without `with_stats` no image is decoded, and the result holds only recorded fields such as
// sizes, gains and encodings.
LightingInfo lighting_info(const tesk::BakedLevel& level, bool with_stats) {
  LightingInfo out;
  out.profiles = level.profiles;
  out.lightmaps.reserve(level.lightmaps.size());
  for (const tesk::BakedLightmap& page : level.lightmaps) {
    LightmapInfo info;
    info.styles = page.styles.size();
    info.width = page.color.width;
    info.height = page.color.height;
    info.gain = page.gain;
    info.encoding = page.encoding;
    info.has_l1 = page.l1.has_value();
    info.has_sun = page.sun_visibility.has_value();
    info.has_bump = page.bump.has_value();
    info.color_encoding = page.color.encoding;
    if (with_stats) {
      info.color_stats = image_stats(page.color);
      if (page.l1) {
        std::array<BandStats, 3> bands;
        bool all = true;
        // The three bands are reported together or not at all; the loop stops at the first image
        // without stats.
        for (size_t i = 0; i < 3 && all; ++i) {
          const auto s = image_stats((*page.l1)[i]);
          if (s)
            bands[i] = band_of(*s);
          else
            all = false;
        }
        if (all) info.l1_stats = bands;
      }
      if (page.sun_visibility) info.sun_stats = image_stats(*page.sun_visibility);
    }
    out.lightmaps.push_back(std::move(info));
  }
  if (level.light_grid) {
    const tesk::BakedLightGrid& g = *level.light_grid;
    GridInfo info;
    info.dims = g.dims;
    info.gain = g.gain;
    info.kind = g.kind;
    info.encoding = g.encoding;
    info.has_faces = g.faces.has_value();
    info.has_sun_visibility = g.sun_visibility.has_value();
    info.origin = {g.origin[0], g.origin[1], g.origin[2]};
    info.step = {g.step[0], g.step[1], g.step[2]};
    if (with_stats) {
      // Each image stands alone here: if one cannot be read, its stats stay empty and the rest of
      // the grid's information is still returned.
      info.ambient_stats = image_stats(g.ambient);
      info.directional_stats = image_stats(g.directional);
    }
    out.grid = std::move(info);
  }
  return out;
}

}  // namespace tesk_diag::view
