// Writes IWI files for the tests: the header of version 6, 8 or 13, then optional bytes
// the reader must pass over, then the given mip levels smallest first (as the games lay
// them out). Level pixels come from a seeded picture, stored per format; the DXT formats
// are encoded by libsquish, independently of the decoder under test.
#pragma once

#include <squish.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tesk_test::iwi {

using Bytes = std::vector<uint8_t>;

struct Head {
  uint8_t version = 6;
  uint8_t format = 1;
  uint16_t width = 1, height = 1, depth = 1;
  uint8_t flag_byte = 0;  // versions 6 and 13
  uint32_t flags = 0;     // version 8
};

inline size_t header_len(uint8_t version) { return version == 8 ? 32 : version == 13 ? 48 : 28; }

inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

inline Bytes header(const Head& h) {
  Bytes b(header_len(h.version), 0xCD);  // the unread rest of the header is not zero
  b[0] = 'I';
  b[1] = 'W';
  b[2] = 'i';
  b[3] = h.version;
  if (h.version == 8) {
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(h.flags >> (8 * i));
    b[8] = h.format;
    b[9] = 0xEE;
    put16(b, 10, h.width);
    put16(b, 12, h.height);
    put16(b, 14, h.depth);
  } else {
    b[4] = h.format;
    b[5] = h.flag_byte;
    put16(b, 6, h.width);
    put16(b, 8, h.height);
    put16(b, 10, h.depth);
  }
  return b;
}

// Header, `lead` bytes, then `largest_first` reversed.
inline Bytes file(const Head& h, const std::vector<Bytes>& largest_first, const Bytes& lead = {}) {
  Bytes b = header(h);
  b.insert(b.end(), lead.begin(), lead.end());
  for (auto it = largest_first.rbegin(); it != largest_first.rend(); ++it) b.insert(b.end(), it->begin(), it->end());
  return b;
}

// A w x h RGBA8 picture of smooth gradients and noise.
inline Bytes picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes p(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* t = &p[(size_t(y) * w + x) * 4];
      t[0] = uint8_t(x * 255 / std::max(w - 1, 1u));
      t[1] = uint8_t(y * 255 / std::max(h - 1, 1u));
      t[2] = uint8_t(g());
      t[3] = uint8_t(g() | 0x0F);
    }
  return p;
}

inline int squish_flags(uint8_t format) {
  return format == 11 ? squish::kDxt1 : format == 12 ? squish::kDxt3 : squish::kDxt5;
}

// `rgba` as DXT blocks, one 4 x 4 block at a time (libsquish's whole-image call spreads
// over OpenMP threads, which spin on a busy machine); texels past the edge are masked.
inline Bytes squish_blocks(uint8_t format, uint32_t w, uint32_t h, const Bytes& rgba) {
  const int flags = squish_flags(format) | squish::kColourRangeFit;  // quick; any valid blocks do
  const size_t unit = format == 11 ? 8 : 16;
  Bytes out;
  for (uint32_t by = 0; by < h; by += 4)
    for (uint32_t bx = 0; bx < w; bx += 4) {
      uint8_t px[64] = {};
      int mask = 0;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
          if (bx + x < w && by + y < h) {
            mask |= 1 << (4 * y + x);
            std::copy_n(&rgba[(size_t(by + y) * w + bx + x) * 4], 4, px + 4 * (4 * y + x));
          }
      const size_t at = out.size();
      out.resize(at + unit);
      squish::CompressMasked(px, mask, out.data() + at, flags);
    }
  return out;
}

// libsquish's decode of `blocks`, one block at a time.
inline Bytes squish_decode(uint8_t format, uint32_t w, uint32_t h, const Bytes& blocks) {
  const size_t unit = format == 11 ? 8 : 16;
  Bytes out(size_t(w) * h * 4);
  size_t at = 0;
  for (uint32_t by = 0; by < h; by += 4)
    for (uint32_t bx = 0; bx < w; bx += 4, at += unit) {
      uint8_t px[64];
      squish::Decompress(px, blocks.data() + at, squish_flags(format));
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
          if (bx + x < w && by + y < h) std::copy_n(px + 4 * (4 * y + x), 4, &out[(size_t(by + y) * w + bx + x) * 4]);
    }
  return out;
}

// One face of `rgba` stored in `format`.
inline Bytes store(uint8_t format, uint32_t w, uint32_t h, const Bytes& rgba) {
  const size_t n = size_t(w) * h;
  Bytes out;
  switch (format) {
    case 1:
      for (size_t i = 0; i < n; ++i)
        out.insert(out.end(), {rgba[4 * i + 2], rgba[4 * i + 1], rgba[4 * i], rgba[4 * i + 3]});
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out.insert(out.end(), {rgba[4 * i + 2], rgba[4 * i + 1], rgba[4 * i]});
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) out.insert(out.end(), {rgba[4 * i], rgba[4 * i + 3]});
      break;
    case 4:
      for (size_t i = 0; i < n; ++i) out.push_back(rgba[4 * i + 3]);
      break;
    default: out = squish_blocks(format, w, h, rgba);
  }
  return out;
}

// What a reader should give for `rgba` stored in a plain format: the channels it keeps.
inline Bytes expected_plain(uint8_t format, const Bytes& rgba) {
  Bytes e = rgba;
  for (size_t i = 0; i < e.size(); i += 4) {
    if (format == 2) e[i + 3] = 255;
    if (format == 3) e[i + 1] = e[i + 2] = e[i];
    if (format == 4) e[i] = e[i + 1] = e[i + 2] = 255;
  }
  return e;
}

// `count` levels from w x h down (count 0: the whole chain to 1 x 1), each `faces` faces
// of their own picture, largest first.
inline std::vector<Bytes> chain(uint8_t format, uint32_t w, uint32_t h, uint32_t faces, size_t count = 0,
                                uint32_t seed = 1) {
  std::vector<Bytes> out;
  for (;;) {
    Bytes level;
    for (uint32_t f = 0; f < faces; ++f) {
      const Bytes face = store(format, w, h, picture(w, h, seed + 97 * f + 7 * uint32_t(out.size())));
      level.insert(level.end(), face.begin(), face.end());
    }
    out.push_back(level);
    if ((count && out.size() == count) || (!count && w == 1 && h == 1)) break;
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
  }
  return out;
}

}  // namespace tesk_test::iwi
