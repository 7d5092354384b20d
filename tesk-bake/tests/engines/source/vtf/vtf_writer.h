// A writer of VTF textures for tests: versions 7.0 to 7.5, any header field, a DXT1
// low-resolution image, resource lists (with extra or repeated entries) and the
// image data as given.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tesk_test::vtf {

using Bytes = std::vector<uint8_t>;

struct VtfWriter {
  uint32_t major = 7, minor = 2;
  uint16_t width = 4, height = 4;
  uint32_t flags = 0;
  uint16_t frames = 1;
  uint8_t mips = 1;
  uint32_t format = 0;
  uint32_t low_format = 0xFFFFFFFF;
  uint8_t low_width = 0, low_height = 0;
  uint16_t depth = 1;
  // 7.3 on: entries before the high-resolution one (tag, offset); a zero tag offset
  // with `hi_res` false leaves the high-resolution entry out.
  std::vector<std::pair<std::array<uint8_t, 3>, uint32_t>> resources;
  bool hi_res = true;
  Bytes data;  // the high-resolution levels, smallest first

  size_t header_size() const { return minor >= 3 ? 80 + 8 * (resources.size() + (hi_res ? 1 : 0)) : minor == 2 ? 80 : 64; }
  size_t low_size() const {
    if (low_format == 0 || low_format == 0xFFFFFFFF) return 0;
    return size_t((std::max<uint32_t>(low_width, 1) + 3) / 4) * ((std::max<uint32_t>(low_height, 1) + 3) / 4) * 8;
  }

  Bytes build() const {
    Bytes b(header_size(), 0);
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto u16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    std::memcpy(b.data(), "VTF\0", 4);
    u32(4, major);
    u32(8, minor);
    u32(12, uint32_t(b.size()));
    u16(16, width);
    u16(18, height);
    u32(20, flags);
    u16(24, frames);
    u32(52, format);
    b[56] = mips;
    u32(57, low_format);
    b[61] = low_width;
    b[62] = low_height;
    if (minor >= 2) u16(63, depth);
    if (minor >= 3) {
      u32(68, uint32_t(resources.size() + (hi_res ? 1 : 0)));
      size_t at = 80;
      auto entry = [&](std::array<uint8_t, 3> tag, uint32_t offset) {
        std::memcpy(&b[at], tag.data(), 3);
        u32(at + 4, offset);
        at += 8;
      };
      for (const auto& [tag, offset] : resources) entry(tag, offset);
      if (hi_res) entry({0x30, 0, 0}, uint32_t(b.size() + low_size()));
    }
    b.resize(b.size() + low_size(), 0x55);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

}  // namespace tesk_test::vtf
