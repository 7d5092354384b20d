/*
 * Computes a material's normal, ORM and emissive images texel by texel from decoded images and
 * scalars. The three public functions share no state and end in the same byte helpers, which turn
 * a float into 0 to 255 with NaN and negatives at 0. Where orm or emissive combine images of
 * different sizes, nearest stretches each over the output grid, and usable must accept an image
 * before nearest reads it.
 */
#include "engines/source2/resources/slots/slots.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tesk_bake::source2::slots {

namespace {

// The first two channels saturate above 1; NaN gives 0.
uint8_t open_byte(float c) {
  if (!(c > 0)) c = 0;
  if (c > 1) return 255;
  return static_cast<uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}
// The third channel is clamped first.
uint8_t clamped_byte(float c) {
  if (!(c > 0)) c = 0;
  c = std::min(c, 1.0f);
  return static_cast<uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

// The nearest texel of `img` for output texel (x, y) of W x H, in integer arithmetic.
const uint8_t* nearest(const Rgba& img, uint64_t x, uint64_t y, uint64_t W, uint64_t H) {
  // With a 2-wide image under a 4-wide output, x = 0..3 reads columns 0, 0, 1, 1. The products are
  // 64-bit, so 32-bit sides cannot wrap them.
  const uint64_t sx = std::min<uint64_t>(x * img.width / W, img.width - 1);
  const uint64_t sy = std::min<uint64_t>(y * img.height / H, img.height - 1);
  return img.pixels.data() + (sy * img.width + sx) * 4;
}

// The buffer length is checked too, because nearest indexes the pixels from width and height
// alone.
bool usable(const std::optional<Rgba>& i) {
  return i && i->width > 0 && i->height > 0 && i->pixels.size() >= uint64_t{i->width} * i->height * 4;
}

}  // namespace

Rgba normal_map(const Rgba& image, bool hemi) {
  Rgba out{std::vector<uint8_t>(image.pixels.size()), image.width, image.height};
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const float R = image.pixels[i], G = image.pixels[i + 1], B = image.pixels[i + 2];
    float x, y, z;
    if (hemi) {
      const float r = R / 255.0f, g = G / 255.0f;
      const float a = r + g - 1.003922f, b = r - g;
      // R = G = 128 sums to 256/255, about 1.003922, so a and b are near 0 and z near 1: the
      // normal points straight out.
      z = 1 - std::fabs(a) - std::fabs(b);
      x = a;
      y = -b;
    } else {
      x = R / 127.5f - 1, y = G / 127.5f - 1, z = B / 127.5f - 1;
    }
    const float L = std::sqrt(x * x + y * y + z * z);
    if (L < 0.000001f)
      x = 0, y = 0, z = 1;
    else
      x /= L, y /= L, z /= L;
    out.pixels[i] = open_byte(x * 0.5f + 0.5f);
    out.pixels[i + 1] = open_byte(y * 0.5f + 0.5f);
    out.pixels[i + 2] = clamped_byte(z * 0.5f + 0.5f);
    out.pixels[i + 3] = 255;
  }
  return out;
}

std::optional<Rgba> orm(const OrmInputs& in) {
  const std::optional<Rgba>* images[3] = {&in.occlusion_image, &in.roughness_image, &in.metalness_image};
  uint32_t W = 0, H = 0;
  for (const auto* i : images)
    if (usable(*i)) W = std::max(W, (*i)->width), H = std::max(H, (*i)->height);
  // W stays 0 only when no image is usable. Width and height grow separately, so 256x512 beside
  // 512x256 gives 512x512.
  if (W == 0) {
    if (!in.roughness && !in.metalness) return std::nullopt;
    W = H = 4;
  }
  Rgba out{std::vector<uint8_t>(uint64_t{W} * H * 4), W, H};
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      float occ = 1, rough = in.roughness.value_or(0.8f), metal = in.metalness.value_or(0.0f);
      if (usable(in.occlusion_image)) occ = nearest(*in.occlusion_image, x, y, W, H)[0] / 255.0f * in.occlusion_scale;
      // Contrast pivots on 0.5 and brightness scales afterwards, with no clamp between: byte 204
      // (0.8) at contrast 2 becomes 1.1, and brightness 0.5 brings it to 0.55.
      if (usable(in.roughness_image))
        rough = ((nearest(*in.roughness_image, x, y, W, H)[2] / 255.0f - 0.5f) * in.roughness_contrast + 0.5f) *
                in.roughness_brightness;
      if (usable(in.metalness_image)) metal = nearest(*in.metalness_image, x, y, W, H)[1] / 255.0f;
      uint8_t* o = out.pixels.data() + (uint64_t{y} * W + x) * 4;
      o[0] = open_byte(occ), o[1] = open_byte(rough), o[2] = clamped_byte(metal), o[3] = 255;
    }
  return out;
}

Rgba emissive(const Rgba& color, const std::optional<Rgba>& mask, std::array<float, 3> tint, float weight) {
  Rgba out{std::vector<uint8_t>(uint64_t{color.width} * color.height * 4), color.width, color.height};
  const bool masked = usable(mask) && weight > 0;
  for (uint32_t y = 0; y < color.height; ++y)
    for (uint32_t x = 0; x < color.width; ++x) {
      const size_t at = (uint64_t{y} * color.width + x) * 4;
      if (at + 3 >= color.pixels.size()) break;
      const uint8_t* c = color.pixels.data() + at;
      const float v = std::max({c[0], c[1], c[2]}) / 255.0f;
      const uint8_t* m = masked ? nearest(*mask, x, y, color.width, color.height) : nullptr;
      float val[3];
      for (int k = 0; k < 3; ++k) {
        // The weight moves the factor from 1 toward the mask: a mask byte of 0 gives 0.5 at weight
        // 0.5 and 0 at weight 1.
        const float f = m ? (m[k] / 255.0f - 1) * weight + 1 : 1.0f;
        val[k] = v * f * tint[k];
      }
      uint8_t* o = out.pixels.data() + at;
      o[0] = open_byte(val[0]), o[1] = open_byte(val[1]), o[2] = clamped_byte(val[2]), o[3] = 255;
    }
  return out;
}

}  // namespace tesk_bake::source2::slots
