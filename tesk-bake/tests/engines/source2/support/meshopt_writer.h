// Writes vertex streams of codec version 1 (which libmeshoptimizer 0.18 cannot), with
// chosen channel modes and, when asked, one forced group width for every byte position.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace tesk_bake::source2::test {

// Applied to every byte position of every block. The header field has two bits, so bits must stay
// within 0 to 3; mode 1 with bits 3 reaches width 8, and mode 0 with bits 0 reaches width 0, which
// stores nothing and suits only zero bytes.
struct V1Force {
  unsigned mode = 0;  // control mode 0 or 1
  unsigned bits = 1;  // group header bits: width table index bits + mode
};

namespace v1detail {
// Indexed by header bits plus mode, so mode 0 can pick 0, 1, 2 or 4 bits and mode 1 can pick 1, 2,
// 4 or 8.
constexpr std::array<unsigned, 5> WIDTHS = {0, 1, 2, 4, 8};

// Counts the bytes put_group would write for 16 values. Width 0 can hold only zeros, so anything
// else costs SIZE_MAX and is never picked.
inline size_t group_cost(const uint8_t* v, unsigned width) {
  if (width == 0) return std::all_of(v, v + 16, [](uint8_t x) { return x == 0; }) ? 0 : SIZE_MAX;
  if (width == 8) return 16;
  const unsigned all = (1u << width) - 1;
  // The all-ones value marks an escape, so a value equal to it needs an extra byte too. At width 2
  // with three values of 3 or more, the cost is 4 + 3 = 7.
  return 2 * width + size_t(std::count_if(v, v + 16, [&](uint8_t x) { return x >= all; }));
}

inline void put_group(std::vector<uint8_t>& out, const uint8_t* v, unsigned width) {
  if (width == 0) return;
  if (width == 8) {
    out.insert(out.end(), v, v + 16);
    return;
  }
  const unsigned all = (1u << width) - 1, per = 8 / width;
  std::vector<uint8_t> packed(2 * width, 0), escapes;
  for (unsigned i = 0; i < 16; ++i) {
    unsigned x = v[i] >= all ? all : v[i];
    if (v[i] >= all) escapes.push_back(v[i]);
    // One-bit values fill a byte from the low bit up, wider ones from the high bits down. At width
    // 2, value 5 lands in byte 1 at shift 2 * (3 - 1) = 4.
    unsigned shift = width == 1 ? i % 8 : width * (per - 1 - i % per);
    packed[i / per] = uint8_t(packed[i / per] | (x << shift));
  }
  out.insert(out.end(), packed.begin(), packed.end());
  // Escaped bytes follow the packed part in value order, as the packed part shows only where they
  // belong.
  out.insert(out.end(), escapes.begin(), escapes.end());
}

// The byte's m values as groups at control mode `mode`; each group's width chosen to
// cost least, or forced.
inline std::vector<uint8_t> groups(const std::vector<uint8_t>& v, unsigned mode, std::optional<unsigned> bits) {
  // The length must be a multiple of 16; vertex_v1 pads its byte columns with zeros to ensure it.
  const size_t n = v.size() / 16;
  // Four groups share a header byte, the first in the lowest two bits, and all header bytes
  // precede the first group's data.
  std::vector<uint8_t> header((n + 3) / 4, 0), body;
  for (size_t g = 0; g < n; ++g) {
    unsigned best = bits.value_or(0);
    if (!bits) {
      size_t cost = SIZE_MAX;
      for (unsigned b = 0; b < 4; ++b) {
        size_t c = group_cost(&v[g * 16], WIDTHS[b + mode]);
        // A strict comparison keeps the narrower width on a tie.
        if (c < cost) cost = c, best = b;
      }
    }
    header[g / 4] = uint8_t(header[g / 4] | (best << (2 * (g % 4))));
    put_group(body, &v[g * 16], WIDTHS[best + mode]);
  }
  header.insert(header.end(), body.begin(), body.end());
  return header;
}
}  // namespace v1detail

// The size must be a multiple of 4 and at most 512, and channel needs one byte for each 4 bytes of
// a vertex: the low two bits choose the delta mode, the high four the rotation used by the xor
// mode.
inline std::vector<uint8_t> vertex_v1(const std::vector<uint8_t>& vertices, size_t size,
                                      const std::vector<uint8_t>& channel, std::optional<V1Force> force = {}) {
  using namespace v1detail;
  const size_t count = vertices.size() / size, channels = size / 4;
  // A block takes at most 8192 bytes of vertices, rounded down to whole groups: size 12 gives 256
  // vertices, size 64 gives 128.
  const size_t block = std::min<size_t>(256, (8192 / size) / 16 * 16);
  std::vector<uint8_t> out{0xA1}, prev(size, 0);
  for (size_t start = 0; start < count; start += block) {
    // The last block may be short: 20 vertices give n = 20 and m = 32, and the 12 extra entries
    // stay zero.
    const size_t n = std::min(block, count - start), m = (n + 15) / 16 * 16;
    std::vector<std::vector<uint8_t>> d(size, std::vector<uint8_t>(m, 0));
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* v = &vertices[(start + i) * size];
      for (size_t c = 0; c < channels; ++c) {
        const unsigned mode = channel[c] & 3;
        if (mode == 0) {
          for (size_t b = 0; b < 4; ++b) {
            uint8_t delta = uint8_t(v[4 * c + b] - prev[4 * c + b]);
            // Zigzag puts the sign in the lowest bit so that small steps either way stay small: a
            // delta of 1 becomes 2, and 0xFF, meaning -1, becomes 1.
            d[4 * c + b][i] = uint8_t((delta << 1) ^ (int8_t(delta) >> 7));
          }
        } else if (mode == 1) {
          for (size_t h = 0; h < 2; ++h) {
            // Working on 16-bit halves lets a carry cross the byte border: going from 255 to 256
            // is a delta of 1, stored as 2 with a zero high byte, where byte deltas would change
            // both bytes.
            uint16_t cur = uint16_t(v[4 * c + 2 * h] | v[4 * c + 2 * h + 1] << 8);
            uint16_t old = uint16_t(prev[4 * c + 2 * h] | prev[4 * c + 2 * h + 1] << 8);
            uint16_t delta = uint16_t(cur - old);
            uint16_t z = uint16_t((delta << 1) ^ uint16_t(int16_t(delta) >> 15));
            d[4 * c + 2 * h][i] = uint8_t(z);
            d[4 * c + 2 * h + 1][i] = uint8_t(z >> 8);
          }
        } else {
          uint32_t cur, old;
          std::memcpy(&cur, v + 4 * c, 4);
          std::memcpy(&old, &prev[4 * c], 4);
          const unsigned r = channel[c] >> 4;
          uint32_t x = cur ^ old;
          // Rotation by 0 is handled apart because shifting a 32-bit value by 32 is undefined.
          uint32_t w = r ? (x << r) | (x >> (32 - r)) : x;
          for (size_t b = 0; b < 4; ++b) d[4 * c + b][i] = uint8_t(w >> (8 * b));
        }
      }
      // Deltas run on across block borders, as prev is not reset when a new block starts.
      std::memcpy(prev.data(), v, size);
    }
    std::vector<uint8_t> control(channels, 0);
    std::vector<std::vector<uint8_t>> coded(size);
    for (size_t k = 0; k < size; ++k) {
      unsigned mode;
      if (force) {
        mode = force->mode;
        coded[k] = groups(d[k], mode, force->bits);
      } else if (std::all_of(d[k].begin(), d[k].end(), [](uint8_t x) { return x == 0; })) {
        // Mode 2 stands for an all-zero column and leaves coded[k] empty, so the control bits are
        // its whole cost.
        mode = 2;
      } else {
        auto g0 = groups(d[k], 0, {}), g1 = groups(d[k], 1, {});
        mode = g0.size() <= g1.size() ? 0 : 1;
        coded[k] = mode == 0 ? g0 : g1;
        // Raw storage holds the n real bytes without padding. With n = 16 and all values large,
        // mode 1 needs 1 + 16 = 17 bytes, so the raw 16 win.
        if (n < coded[k].size()) {
          mode = 3;
          coded[k].assign(d[k].begin(), d[k].begin() + ptrdiff_t(n));
        }
      }
      control[k / 4] = uint8_t(control[k / 4] | (mode << (2 * (k % 4))));
    }
    out.insert(out.end(), control.begin(), control.end());
    for (const auto& c : coded) out.insert(out.end(), c.begin(), c.end());
  }
  // The tail takes at least 24 bytes, with the padding in front of the base vertex. Size 12 has a
  // tail of 12 + 3 = 15 and so gets 9 zeros. The zero base vertex matches the zeros prev starts
  // from.
  const size_t tail = size + channels, padded = std::max<size_t>(tail, 24);
  out.resize(out.size() + padded - tail, 0);
  out.resize(out.size() + size, 0);  // base vertex: zeros
  out.insert(out.end(), channel.begin(), channel.end());
  return out;
}

}  // namespace tesk_bake::source2::test
