// A writer of NAV files for tests, any version from 5 to 16: the header fields that
// version has, a place table, and areas with every stepped-over part filled in.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tesk_test::navw {

using Bytes = std::vector<uint8_t>;

// The counts start above zero so that each variable-length part is present and must be stepped
// over. Those held as uint8_t are stored in the file as a single byte.
struct AreaSpec {
  std::array<float, 3> a{}, b{};
  float z3 = 0, z4 = 0;
  uint16_t place = 0;
  uint32_t connections = 1;  // per direction
  uint8_t hiding = 1, approach = 1, spots = 2;
  uint32_t paths = 1, ladders = 1, visible = 2;
};

struct NavWriter {
  uint32_t magic = 0xFEEDFACE;
  uint32_t version = 16;
  uint32_t subversion = 1;
  std::vector<Bytes> places;  // the stored name bytes of each place
  std::vector<AreaSpec> areas;

  // The wider writers build on this one, low byte first, so the default magic is stored as CE FA
  // ED FE.
  static void u8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
  static void u16(Bytes& b, uint32_t v) { u8(b, v), u8(b, v >> 8); }
  static void u32(Bytes& b, uint32_t v) { u16(b, v), u16(b, v >> 16); }
  static void f32(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(b, v);
  }
  // The filler is not zero, so a reader that loses its position is likely to meet absurd counts
  // instead of empty parts.
  static void fill(Bytes& b, size_t n) { b.insert(b.end(), n, 0xA5); }

  // The zero added here is part of the stored length: Bomb takes 5 bytes.
  NavWriter& place(const std::string& name) {
    places.emplace_back(name.begin(), name.end());
    places.back().push_back(0);
    return *this;
  }

  Bytes build() const {
    Bytes b;
    u32(b, magic);
    u32(b, version);
    if (version >= 10) u32(b, subversion);
    u32(b, 12345);  // map size
    if (version >= 14) u8(b, 1);
    u16(b, uint32_t(places.size()));
    for (const Bytes& p : places) {
      u16(b, uint32_t(p.size()));
      b.insert(b.end(), p.begin(), p.end());
    }
    if (version >= 12) u8(b, 0);
    u32(b, uint32_t(areas.size()));
    for (size_t i = 0; i < areas.size(); ++i) {
      const AreaSpec& a = areas[i];
      u32(b, uint32_t(i + 1));
      fill(b, version <= 8 ? 1 : version <= 12 ? 2 : 4);
      for (float v : a.a) f32(b, v);
      for (float v : a.b) f32(b, v);
      f32(b, a.z3);
      f32(b, a.z4);
      // Each of the four directions repeats the count, so 3 connections take 4 * (4 + 12) = 64
      // bytes.
      for (int d = 0; d < 4; ++d) u32(b, a.connections), fill(b, 4 * a.connections);
      u8(b, a.hiding), fill(b, 17 * a.hiding);
      if (version <= 14) u8(b, a.approach), fill(b, 14 * a.approach);
      u32(b, a.paths);
      // The spot count sits inside each path, so a reader must walk the paths one by one; 2 spots
      // make a path of 10 + 1 + 10 = 21 bytes.
      for (uint32_t p = 0; p < a.paths; ++p) fill(b, 10), u8(b, a.spots), fill(b, 5 * a.spots);
      u16(b, a.place);
      if (version >= 7)
        for (int d = 0; d < 2; ++d) u32(b, a.ladders), fill(b, 4 * a.ladders);
      if (version >= 8) fill(b, 8);
      if (version >= 11) fill(b, 16);
      // With 2 visible entries this tail is 4 + 14 + 1 = 19 bytes.
      if (version >= 16) u32(b, a.visible), fill(b, 5 * a.visible + 4), fill(b, 1);
    }
    return b;
  }
};

}  // namespace tesk_test::navw
