// The vertex codec: blocks of up to 256 vertices stored byte position by byte position,
// each position's values in groups of 16 at a width of 0 to 8 bits with escapes, then
// rebuilt per 4-byte channel from the previous vertex by delta or rotated XOR.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/error.h"
#include "engines/source2/resources/meshopt/meshopt.h"

namespace tesk_bake::source2::meshopt {

namespace {

// In version 1 the two header bits are added to control mode 0 or 1 to index this table, so mode 0
// picks from 0, 1, 2, 4 and mode 1 from 1, 2, 4, 8.
constexpr std::array<uint8_t, 5> WIDTHS_V1 = {0, 1, 2, 4, 8};
constexpr std::array<uint8_t, 4> WIDTHS_V0 = {0, 2, 4, 8};
constexpr size_t MAX_BLOCK = 256;

struct In {
  std::span<const uint8_t> data;
  size_t pos = 0;

  [[noreturn, gnu::cold]] void ended() const { tesk::fail("meshopt: stream ended at {}", pos); }
  uint8_t byte() {
    if (pos >= data.size()) ended();
    return data[pos++];
  }
  const uint8_t* take(size_t n) {
    // pos never passes data.size(), since it moves only after a check, so the subtraction cannot
    // wrap. Comparing pos + n with the size could overflow.
    if (n > data.size() - pos) ended();
    const uint8_t* p = data.data() + pos;
    pos += n;
    return p;
  }
};

// The low bit is the sign: 0, 1, 2, 3 become 0, -1, 1, -2, with negatives held modulo 256.
uint8_t unzigzag8(uint8_t v) { return static_cast<uint8_t>((v >> 1) ^ (0u - (v & 1u))); }
uint16_t unzigzag16(uint16_t v) { return static_cast<uint16_t>((v >> 1) ^ (0u - (v & 1u))); }
// Zero is handled apart because a shift by 32 bits is undefined for a 32-bit value.
uint32_t rotr(uint32_t v, unsigned r) { return r == 0 ? v : (v >> r) | (v << (32 - r)); }

// One group of 16 values at `width` bits into `out`.
void group(In& in, unsigned width, uint8_t* out) {
  switch (width) {
    case 0:
      std::memset(out, 0, 16);
      return;
    case 8:
      std::memcpy(out, in.take(16), 16);
      return;
    case 1: case 2: case 4: {
      const uint8_t* packed = in.take(2 * width);
      const unsigned per = 8 / width, all = (1u << width) - 1;
      for (unsigned i = 0; i < 16; ++i) {
        const uint8_t b = packed[i / per];
        // Width 1 is packed from the low bit up, widths 2 and 4 from the high bits down: at width
        // 2, value 0 sits at shift 6 and value 3 at shift 0.
        const unsigned shift = width == 1 ? i % 8 : width * (per - 1 - i % per);
        out[i] = static_cast<uint8_t>((b >> shift) & all);
      }
      // A value of all ones is an escape whose real byte follows the packed bytes. The escapes
      // stand in value order, so at width 2 each 3 is replaced by the next unread byte.
      for (unsigned i = 0; i < 16; ++i)
        if (out[i] == all) out[i] = in.byte();
      return;
    }
    default:
      tesk::fail("meshopt: bad group width {}", width);
  }
}

// The m values (m a multiple of 16) of one byte position at control mode `mode`.
void byte_values(In& in, unsigned version, unsigned mode, size_t n, size_t m, uint8_t* out) {
  if (version == 1 && mode == 2) {
    std::memset(out, 0, m);
    return;
  }
  if (version == 1 && mode == 3) {
    // Raw mode stores only the n real values, not the padded m. Those past n keep stale bytes,
    // which the rebuild never reads.
    std::memcpy(out, in.take(n), n);
    return;
  }
  const size_t groups = m / 16;
  // The width bits of all groups come before the first group's data, four groups to a byte: 256
  // values make 16 groups and 4 header bytes.
  const uint8_t* header = in.take((groups + 3) / 4);
  for (size_t g = 0; g < groups; ++g) {
    const unsigned bits = (header[g / 4] >> (2 * (g % 4))) & 3;
    const unsigned index = bits + mode;
    unsigned width;
    if (version == 1)
      width = index < WIDTHS_V1.size() ? WIDTHS_V1[index] : 255;
    else
      width = index < WIDTHS_V0.size() ? WIDTHS_V0[index] : 255;
    group(in, width, out + g * 16);
  }
}

}  // namespace

std::vector<uint8_t> decode_vertex_buffer(std::span<const uint8_t> data, uint64_t count, size_t vertex_size) {
  if (vertex_size < 4 || vertex_size > 256 || vertex_size % 4 != 0)
    tesk::fail("meshopt: vertex size {} is not a multiple of 4 within 256", vertex_size);
  if (data.empty()) tesk::fail("meshopt: stream ended at 0");
  const uint8_t head = data[0];
  if ((head & 0xF0) != 0xA0) tesk::fail("meshopt: not a vertex stream ({:#x})", head);
  const unsigned version = head & 0x0F;
  if (version > 1) tesk::fail("meshopt: vertex codec version {} is not supported", version);
  const size_t channels = vertex_size / 4;
  // The stream ends with the vertex that seeds the deltas and, in version 1, one mode byte per
  // channel. Padding goes in front of them: at vertex size 16 in version 1 the tail is 20 bytes,
  // padded to 24.
  const size_t tail = vertex_size + (version == 1 ? channels : 0);
  const size_t padded = std::max<size_t>(tail, version == 1 ? 24 : 32);
  if (data.size() < 1 + padded) tesk::fail("meshopt: vertex stream shorter than its tail");

  // A block holds at most 8192 bytes, rounded down to whole groups: 256 vertices at size 32, 160
  // at size 48, 32 at size 256. It is never zero, as vertex_size is at most 256.
  const size_t block = std::min(MAX_BLOCK, (8192 / vertex_size) / 16 * 16);
  // Every block costs at least a control byte per channel (version 1) or a group header
  // byte per vertex byte (version 0): a count the stream cannot hold fails here, before
  // the output is allocated.
  const uint64_t blocks = (count + block - 1) / block;
  const uint64_t least = version == 1 ? channels : vertex_size;
  if (blocks > (data.size() - 1 - padded) / least) tesk::fail("meshopt: stream ended at {}", data.size());

  // The last rebuilt vertex, seeded from the tail and carried from block to block, so blocks must
  // be decoded in order.
  std::array<uint8_t, 256> prev{};
  std::memcpy(prev.data(), data.data() + data.size() - tail, vertex_size);
  std::array<uint8_t, 64> channel{};
  if (version == 1) std::memcpy(channel.data(), data.data() + data.size() - channels, channels);

  std::vector<uint8_t> out(static_cast<size_t>(count) * vertex_size);
  // Byte position k of the block's vertex i at values[k * MAX_BLOCK + i].
  std::vector<uint8_t> values(vertex_size * MAX_BLOCK);
  In in{data, 1};
  for (uint64_t start = 0; start < count; start += block) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, count - start));
    // Values are stored in whole groups of 16, so a last block of 20 vertices decodes 32 values
    // per byte position and uses 20.
    const size_t m = (n + 15) / 16 * 16;
    const uint8_t* control = version == 1 ? in.take(channels) : nullptr;
    for (size_t k = 0; k < vertex_size; ++k) {
      // Each control byte covers one channel, two bits for each of its four byte positions, lowest
      // first.
      const unsigned mode = version == 1 ? (control[k / 4] >> (2 * (k % 4))) & 3 : 0;
      byte_values(in, version, mode, n, m, values.data() + k * MAX_BLOCK);
    }
    uint8_t* dst = out.data() + static_cast<size_t>(start) * vertex_size;
    for (size_t c = 0; c < channels; ++c) {
      const unsigned mode = version == 1 ? channel[c] & 3 : 0;
      const uint8_t* v0 = values.data() + (4 * c) * MAX_BLOCK;
      uint8_t* p = prev.data() + 4 * c;
      if (mode == 0) {
        for (size_t i = 0; i < n; ++i)
          for (size_t b = 0; b < 4; ++b) {
            p[b] = static_cast<uint8_t>(p[b] + unzigzag8(v0[b * MAX_BLOCK + i]));
            dst[i * vertex_size + 4 * c + b] = p[b];
          }
      } else if (mode == 1) {
        for (size_t i = 0; i < n; ++i)
          for (size_t h = 0; h < 2; ++h) {
            // Here the delta is added to a 16-bit little-endian half, so a carry crosses bytes: FF
            // 00 plus a stored 2, which means +1, gives 00 01.
            uint16_t d = static_cast<uint16_t>(v0[(2 * h) * MAX_BLOCK + i] | (v0[(2 * h + 1) * MAX_BLOCK + i] << 8));
            uint16_t pv = static_cast<uint16_t>(p[2 * h] | (p[2 * h + 1] << 8));
            pv = static_cast<uint16_t>(pv + unzigzag16(d));
            p[2 * h] = static_cast<uint8_t>(pv);
            p[2 * h + 1] = static_cast<uint8_t>(pv >> 8);
            dst[i * vertex_size + 4 * c + 2 * h] = p[2 * h];
            dst[i * vertex_size + 4 * c + 2 * h + 1] = p[2 * h + 1];
          }
      } else if (mode == 3) {
        tesk::fail("meshopt: channel mode 3 is not valid");
      } else {
        // The high four bits give the rotation, 0 to 15. XOR runs on the whole channel in pv,
        // which goes back to prev after the loop so that the next block continues from it.
        const unsigned r = channel[c] >> 4;
        uint32_t pv;
        std::memcpy(&pv, p, 4);
        for (size_t i = 0; i < n; ++i) {
          uint32_t w = uint32_t(v0[i]) | uint32_t(v0[MAX_BLOCK + i]) << 8 | uint32_t(v0[2 * MAX_BLOCK + i]) << 16 |
                       uint32_t(v0[3 * MAX_BLOCK + i]) << 24;
          pv ^= rotr(w, r);
          std::memcpy(dst + i * vertex_size + 4 * c, &pv, 4);
        }
        std::memcpy(p, &pv, 4);
      }
    }
  }
  // Reads are bounded by the end of the data, not by the start of the tail, so a block that ran
  // into the tail is caught only here, as is data left over before it.
  const size_t left = data.size() - in.pos;
  if (left != padded) tesk::fail("meshopt: {} bytes left after the vertex data, expected a {} byte tail", left, padded);
  return out;
}

}  // namespace tesk_bake::source2::meshopt
