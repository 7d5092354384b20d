// Decoding the games' lightmap pages, and filtered look-ups into them.
#include <cmath>

#include "core/error.h"
#include "core/sat.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/zone/zone.h"
#include "engines/iw/lighting/taps.h"
#include "images/bcdecode/bcdecode.h"

namespace tesk_bake::iw::lighting {

namespace {

// Null for an unset reference and for an empty callback alike, so the decoders need only one null
// test for both.
const zone::Image* image_at(const world::Asset& ref, const ImageOf& images) {
  return ref && images ? images(*ref) : nullptr;
}

// The image's pixel bytes when it has at least `need` of them.
std::optional<std::span<const uint8_t>> bytes_of(const zone::Image& img, uint64_t need) {
  // The span only views the image's pixels, so it must not outlive them; the decoders copy what
  // they keep.
  if (!img.pixels || img.pixels->size() < need) return std::nullopt;
  return *img.pixels;
}

// Low byte first, and read bytewise so that `p` needs no alignment: bytes 0x34, 0x12 give 0x1234.
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::array<float, 2> direction(bool t5, const Texel& a, const Texel& b) {
  // `decode_t5` has already spread its alphas over -2 to 2; the other pages still hold 0 to 1,
  // which the line below maps to about -2.08 to 2 and -2.06 to 2.
  if (t5) return {a[3], b[3]};
  return {a[3] * 4.08f - 2.08f, b[3] * 4.06452f - 2.06452f};
}

// How much of the secondary light a surface facing straight out receives. With both T5 alphas at
// 0, e is about 0.707 and the product about 1.019, hence the cap at 1; at ±2 it falls to about
// 0.5.
float flat_factor(bool t5, const Texel& a, const Texel& b) {
  if (t5) {
    const float e = std::exp2(-(a[3] * a[3] + b[3] * b[3] + 0.5f));
    return std::min(1.0f, (e * 0.6f + 0.4f) * 0.82426405f * 1.5f);
  }
  const auto [dx, dy] = direction(false, a, b);
  // The z part of the normalised vector (dx, dy, 1): dx = dy = 2 gives 1/3.
  const float k = 1.0f / std::sqrt(dx * dx + dy * dy + 1.0f);
  return std::isfinite(k) && k > 0 ? k : 1.0f;
}

std::optional<Pages> Pages::decode_iw(const world::LightmapPair& record, const ImageOf& images) {
  // The roles cross over here: the record's secondary image holds both colour pages, its primary
  // one the shadow.
  const zone::Image* colour = image_at(record.secondary, images);
  // A colour image without texels would leave a page no look-up can read.
  if (!colour || colour->format != FORMAT_A8R8G8B8 || colour->width == 0 || colour->height == 0 ||
      colour->height % 2 != 0)
    return std::nullopt;
  // Two pages are stacked in one image, the primary above the secondary, so 512 x 1024 gives two
  // of 512 x 512. This is why an odd height is refused.
  const size_t w = colour->width, h = colour->height / 2u;
  const auto px = bytes_of(*colour, uint64_t(w) * h * 2 * 4);
  if (!px) return std::nullopt;
  Pages p;
  p.width = w;
  p.height = h;
  const size_t n = w * h;
  p.primary.resize(n);
  p.secondary.resize(n);
  // Bytes lie as B, G, R, A and are reordered to R, G, B, A.
  auto texel = [](const uint8_t* s) -> Texel { return {s[2] / 255.0f, s[1] / 255.0f, s[0] / 255.0f, s[3] / 255.0f}; };
  for (size_t i = 0; i < n; ++i) {
    p.primary[i] = texel(px->data() + 4 * i);
    p.secondary[i] = texel(px->data() + 4 * (n + i));
  }
  const zone::Image* sh = image_at(record.primary, images);
  std::optional<std::span<const uint8_t>> sb;
  if (sh && sh->format == FORMAT_L8 && sh->width != 0 && sh->height != 0)
    sb = bytes_of(*sh, uint64_t(sh->width) * sh->height);
  // The shadow is optional and may differ in size from the colour; without a usable one the page
  // still decodes, with every texel at 255, fully sunlit.
  if (sb) {
    p.shadow_width = sh->width;
    p.shadow_height = sh->height;
    p.shadow_bytes.assign(sb->begin(), sb->begin() + p.shadow_width * p.shadow_height);
  } else {
    p.shadow_width = w;
    p.shadow_height = h;
    p.shadow_bytes.assign(n, 255);
  }
  p.t5 = false;
  return p;
}

std::optional<Pages> Pages::decode_t5(const bo1::zone::world::LightmapTriple& record, const ImageOf& images) {
  const zone::Image* intensity = image_at(record.images[2], images);
  if (!intensity || intensity->format != FORMAT_G16R16 || intensity->width == 0 || intensity->height == 0)
    return std::nullopt;
  const size_t w = intensity->width, h = intensity->height;
  const auto ib = bytes_of(*intensity, uint64_t(w) * h * 4);
  if (!ib || !record.images[1]) return std::nullopt;
  const zone::Image* colour = image_at(record.images[1], images);
  // Colour stacks its two pages vertically, while intensity packs both into one texel's two
  // channels, so colour must be exactly twice as high.
  if (!colour || colour->format != FORMAT_R5G6B5 || colour->width != w || colour->height != 2 * h) return std::nullopt;
  const auto cb = bytes_of(*colour, uint64_t(w) * 2 * h * 2);
  if (!cb) return std::nullopt;

  Pages p;
  p.width = w;
  p.height = h;
  const size_t n = w * h;
  p.primary.resize(n);
  p.secondary.resize(n);
  // The high-range intensities are linear already; 31.875 / 16 brings them to the light
  // scale of the other games' pages.
  constexpr float SCALE = 31.875f * 0.0625f;
  // Red and blue are stored as shares and green is what they leave of 1; the stored green field
  // carries the alpha instead. For example, c = 0 gives {0, 2l, 0, -2}.
  auto texel = [](uint16_t c, float l) -> Texel {
    const float r = float(c >> 11) / 31.0f, g = float(c >> 5 & 63) / 63.0f, b = float(c & 31) / 31.0f;
    return {4 * r * l, 2 * (1 - r - b) * l, 4 * b * l, 4 * g - 2};
  };
  for (size_t i = 0; i < n; ++i) {
    const float l1 = u16_at(ib->data() + 4 * i) / 65535.0f * SCALE;
    const float l2 = u16_at(ib->data() + 4 * i + 2) / 65535.0f * SCALE;
    p.primary[i] = texel(u16_at(cb->data() + 2 * i), l1);
    p.secondary[i] = texel(u16_at(cb->data() + 2 * (n + i)), l2);
  }

  // Set before the shadow is tried, so every failure below leaves a complete page.
  p.shadow_width = w;
  p.shadow_height = h;
  p.shadow_bytes.assign(n, 255);
  const zone::Image* sh = image_at(record.images[0], images);
  if (sh && sh->format == FORMAT_DXT1 && sh->width != 0 && sh->height != 0) {
    // Blocks cover 4 x 4 texels in 8 bytes, with partial blocks rounded up: 5 x 5 texels need 2 *
    // 2 * 8 = 32 bytes.
    const uint64_t need = tesk::sat_mul((uint64_t(sh->width) + 3) / 4 * ((uint64_t(sh->height) + 3) / 4), 8);
    if (const auto sb = bytes_of(*sh, need)) {
      try {
        const std::vector<uint8_t> rgba = bcdecode::decode(tesk::bc::Block::Bc1, sh->width, sh->height, *sb);
        const size_t sn = size_t(sh->width) * sh->height;
        p.shadow_bytes.resize(sn);
        for (size_t i = 0; i < sn; ++i) p.shadow_bytes[i] = rgba[4 * i + 1];
        // The size changes only after decoding has succeeded, so a throw cannot leave it
        // disagreeing with the bytes.
        p.shadow_width = sh->width;
        p.shadow_height = sh->height;
      } catch (const tesk::Error&) {
        // An undecodable shadow leaves the page fully sunlit.
      }
    }
  }
  p.t5 = true;
  return p;
}

std::pair<Texel, Texel> Pages::sample(float u, float v) const {
  if (!detail::has_texels(*this)) return {};
  return detail::sample_taps(*this, detail::tap(u, width), detail::tap(v, height));
}

float Pages::shadow(float u, float v) const {
  if (!detail::has_shadow(*this)) return 1.0f;
  // Taps use the shadow's own size, which need not match `width` and `height`.
  return detail::shadow_taps(*this, detail::tap(u, shadow_width), detail::tap(v, shadow_height));
}

tesk::Vec3 Pages::mean() const {
  const size_t n = std::min(primary.size(), secondary.size());
  double sum[3] = {0, 0, 0};
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const Texel& a = primary[i];
    const Texel& b = secondary[i];
    // Near-black texels are left out of both sum and count, so they don't drag the average down.
    if (a[0] + a[1] + a[2] + b[0] + b[1] + b[2] < 0.02f) continue;
    const float k = flat_factor(t5, a, b);
    for (int c = 0; c < 3; ++c) sum[c] += double(a[c] + b[c] * k);
    ++count;
  }
  // Reached for an empty page as well as an all-dark one; it also avoids dividing by zero.
  if (count == 0) return {0.3f, 0.3f, 0.3f};
  return {float(sum[0] / double(count)), float(sum[1] / double(count)), float(sum[2] / double(count))};
}

}  // namespace tesk_bake::iw::lighting
