#include "images/bcenc/bcenc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/pool.h"
#include "images/bcenc/kernels.h"

namespace tesk_bake::bcenc {

Padded pad_to_blocks(std::span<const uint8_t> texels, uint32_t width, uint32_t height, uint32_t bpt) {
  TESK_ASSERT(width > 0 && height > 0);
  TESK_ASSERT(texels.size() / bpt >= size_t(width) * height);
  Padded p;
  p.width = (width + 3) & ~3u;
  p.height = (height + 3) & ~3u;
  if (p.width == width && p.height == height) {
    p.texels.assign(texels.begin(), texels.begin() + size_t(width) * height * bpt);
    return p;
  }
  p.texels.resize(size_t(p.width) * p.height * bpt);
  const size_t row = size_t(p.width) * bpt;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* src = texels.data() + size_t(std::min(y, height - 1)) * width * bpt;
    uint8_t* dst = p.texels.data() + y * row;
    std::memcpy(dst, src, size_t(width) * bpt);
    for (uint32_t x = width; x < p.width; ++x) std::memcpy(dst + size_t(x) * bpt, src + size_t(width - 1) * bpt, bpt);
  }
  return p;
}

uint32_t band_rows(uint32_t padded_height, size_t threads) {
  uint64_t t = std::max<size_t>(threads, 1);
  uint64_t band = (padded_height + 2 * t - 1) / (2 * t);
  band = (band + 3) & ~uint64_t(3);
  return uint32_t(std::max<uint64_t>(band, 16));
}

namespace {

// Pads, cuts into bands and runs `kernel(surface, out)` on each; bands write their blocks
// straight into the shared output at their own offset.
template <typename Kernel>
std::vector<uint8_t> run_bands(const uint8_t* texels, uint32_t pw, uint32_t ph, uint32_t bpt, uint32_t block_bytes,
                               Kernel&& kernel) {
  const size_t blocks_across = pw / 4;
  const size_t band_row_bytes = blocks_across * block_bytes;  // one row of blocks
  std::vector<uint8_t> out(band_row_bytes * (ph / 4));
  const size_t stride = size_t(pw) * bpt;
  const uint32_t band = band_rows(ph, tesk::pool::threads());
  auto one = [&](uint32_t y0, uint32_t rows) {
    Surface s{texels + y0 * stride, pw, rows, stride};
    kernel(s, out.data() + (y0 / 4) * band_row_bytes);
  };
  if (band >= ph) {
    one(0, ph);
    return out;
  }
  const size_t bands = (ph + band - 1) / band;
  tesk::pool::for_each(bands, [&](size_t i) {
    uint32_t y0 = uint32_t(i) * band;
    one(y0, std::min(band, ph - y0));
  });
  return out;
}

template <typename Kernel>
std::vector<uint8_t> padded_bands(std::span<const uint8_t> texels, uint32_t width, uint32_t height, uint32_t bpt,
                                  uint32_t block_bytes, Kernel&& kernel) {
  TESK_ASSERT(width > 0 && height > 0);
  if (width % 4 == 0 && height % 4 == 0) {
    TESK_ASSERT(texels.size() / bpt >= size_t(width) * height);
    return run_bands(texels.data(), width, height, bpt, block_bytes, kernel);
  }
  Padded p = pad_to_blocks(texels, width, height, bpt);
  return run_bands(p.texels.data(), p.width, p.height, bpt, block_bytes, kernel);
}

}  // namespace

std::vector<uint8_t> bc4(std::span<const uint8_t> texels, uint32_t width, uint32_t height) {
  return padded_bands(texels, width, height, 1, 8, [](const Surface& s, uint8_t* out) {
    uint8_t v[16];
    for (uint32_t by = 0; by < s.rows / 4; ++by)
      for (uint32_t bx = 0; bx < s.width / 4; ++bx, out += 8) {
        for (int r = 0; r < 4; ++r) std::memcpy(v + 4 * r, s.texels + (by * 4 + r) * s.stride + bx * 4, 4);
        bc4_block(v, out);
      }
  });
}

std::vector<uint8_t> bc5(std::span<const uint8_t> texels, uint32_t width, uint32_t height) {
  return padded_bands(texels, width, height, 2, 16, [](const Surface& s, uint8_t* out) {
    uint8_t r[16], g[16];
    for (uint32_t by = 0; by < s.rows / 4; ++by)
      for (uint32_t bx = 0; bx < s.width / 4; ++bx, out += 16) {
        for (int y = 0; y < 4; ++y) {
          const uint8_t* p = s.texels + (by * 4 + y) * s.stride + bx * 8;
          for (int x = 0; x < 4; ++x) {
            r[4 * y + x] = p[2 * x];
            g[4 * y + x] = p[2 * x + 1];
          }
        }
        bc4_block(r, out);
        bc4_block(g, out + 8);
      }
  });
}

Bc7Settings Bc7Settings::bake(bool alpha) {
  Bc7Settings s;
  s.alpha = alpha;
  s.refine[7] = alpha ? 2 : 0;
  s.tries_mode7 = alpha ? 4 : 0;
  return s;
}

Bc7Settings Bc7Settings::slow(bool alpha) {
  Bc7Settings s;
  s.alpha = alpha;
  for (auto& r : s.refine) r = 4;
  s.skip_mode2 = false;
  s.tries_mode1 = 64;
  s.tries_mode3 = 64;
  s.tries_mode7 = alpha ? 64 : 0;
  s.tries_mode0 = 16;
  s.tries_mode2 = 16;
  s.channel_refine = 4;
  s.ranked_rotations = 3;
  s.polish = 4;
  s.refined_partitions = 64;
  s.good_enough = 0;
  s.skip_two = 0;
  s.skip_three = 0;
  return s;
}

std::vector<uint8_t> bc7(std::span<const uint8_t> texels, uint32_t width, uint32_t height, bool alpha) {
  return bc7_with(texels, width, height, Bc7Settings::bake(alpha));
}

std::vector<uint8_t> bc7_with(std::span<const uint8_t> texels, uint32_t width, uint32_t height, const Bc7Settings& st) {
  return padded_bands(texels, width, height, 4, 16, [&](const Surface& s, uint8_t* out) {
    uint8_t px[64];
    for (uint32_t by = 0; by < s.rows / 4; ++by)
      for (uint32_t bx = 0; bx < s.width / 4; ++bx, out += 16) {
        for (int r = 0; r < 4; ++r) std::memcpy(px + 16 * r, s.texels + (by * 4 + r) * s.stride + bx * 16, 16);
        bc7_block(px, st, out);
      }
  });
}

uint16_t to_unsigned_half(float v) {
  if (!(v > 0.0f)) return 0;  // negatives, zero, NaN
  if (v >= 65536.0f) return 0x7BFF;
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  // Below 2^-14 the halves are subnormal, whole units of 2^-24: exact in double.
  if (bits < 0x38800000u) return uint16_t(double(v) * 16777216.0 + 0.5);
  // Otherwise the float's top 10 mantissa bits, rounded on the 13 dropped ones (adding
  // half of them rounds ties away from zero; a carry moves into the exponent), with
  // the exponent rebiased from 127 to 15; past the largest half is the largest half.
  const uint32_t h = ((bits + 0x1000u) >> 13) - ((127u - 15u) << 10);
  return uint16_t(std::min<uint32_t>(h, 0x7BFF));
}

namespace {

// Encodes a width x height image whose texel i gives its three floats through
// `texel(i, rgb)`; rows from `have_rows` on are black. Each block row
// turns its own four source rows into halves (the padding repeating the last column and
// row), so no pass over the whole image runs before the blocks, and block rows are
// scheduled on the pool one range at a time: every block lands at its own offset.
template <typename Texel>
std::vector<uint8_t> bc6h_texels(uint32_t width, uint32_t height, size_t have_rows, Texel&& texel,
                                 const Bc6hSettings& st) {
  TESK_ASSERT(width > 0 && height > 0);
  const uint32_t pw = (width + 3) & ~3u, ph = (height + 3) & ~3u;
  const size_t across = pw / 4, block_rows = ph / 4;
  std::vector<uint8_t> out(across * block_rows * 16);
  // Enough blocks per task that scheduling stays cheap next to the kernel.
  const size_t grain = std::max<size_t>(1, 256 / across);
  tesk::pool::for_ranges(block_rows, grain, [&](size_t b0, size_t b1) {
    std::vector<uint16_t> rows(size_t(pw) * 4 * 3);
    uint16_t h[48];
    for (size_t by = b0; by < b1; ++by) {
      for (uint32_t r = 0; r < 4; ++r) {
        const size_t y = std::min<size_t>(by * 4 + r, height - 1);
        uint16_t* dst = rows.data() + size_t(r) * pw * 3;
        if (y >= have_rows) {
          std::fill(dst, dst + size_t(pw) * 3, uint16_t(0));
          continue;
        }
        float rgb[3];
        for (uint32_t x = 0; x < width; ++x) {
          texel(y * width + x, rgb);
          for (int c = 0; c < 3; ++c) dst[3 * x + c] = to_unsigned_half(rgb[c]);
        }
        for (uint32_t x = width; x < pw; ++x) std::memcpy(dst + 3 * x, dst + 3 * (width - 1), 6);
      }
      uint8_t* block = out.data() + by * across * 16;
      for (size_t bx = 0; bx < across; ++bx, block += 16) {
        for (int y = 0; y < 4; ++y) std::memcpy(h + 12 * y, rows.data() + (size_t(y) * pw + bx * 4) * 3, 24);
        bc6h_block(h, st, block);
      }
    }
  });
  return out;
}

}  // namespace

std::vector<uint8_t> bc6h(std::span<const float> texels, uint32_t width, uint32_t height) {
  return bc6h_with(texels, width, height, Bc6hSettings::bake());
}

std::vector<uint8_t> bc6h(std::span<const tesk::Vec3> texels, uint32_t width, uint32_t height) {
  TESK_ASSERT(width > 0 && height > 0);
  const size_t have_rows = std::min<size_t>(height, texels.size() / width);
  return bc6h_texels(
      width, height, have_rows,
      [&](size_t i, float rgb[3]) {
        rgb[0] = texels[i].x;
        rgb[1] = texels[i].y;
        rgb[2] = texels[i].z;
      },
      Bc6hSettings::bake());
}

std::vector<uint8_t> bc6h_with(std::span<const float> texels, uint32_t width, uint32_t height, const Bc6hSettings& st) {
  TESK_ASSERT(width > 0 && height > 0);
  const size_t have_rows = std::min<size_t>(height, texels.size() / 3 / width);
  return bc6h_texels(
      width, height, have_rows, [&](size_t i, float rgb[3]) { std::memcpy(rgb, texels.data() + 3 * i, 12); }, st);
}

}  // namespace tesk_bake::bcenc
