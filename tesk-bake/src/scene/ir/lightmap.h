// Lightmap tiles of the scene: one rectangle of texels per lightmapped surface group,
// their light-style layers and bump planes, and a small rasteriser that paints vertex
// colours into a tile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/vec.h"

namespace tesk_bake::ir {

using Rgb = tesk::Vec3;

struct LightmapTile {
  std::vector<Rgb> texels;  // row-major, width × height
  std::optional<std::vector<std::array<uint8_t, 9>>> l1;  // three RGB8 band-1 planes; 128 is zero
  std::optional<std::vector<uint8_t>> sun;                // 255 full sun
  size_t width = 0;
  size_t height = 0;

  // Bytes R, G, B per texel, row-major, kept in their encoding (byte / 255). Fails when
  // fewer than 3 × width × height bytes are given; extra bytes are ignored.
  static LightmapTile from_rgb8_gamma(size_t width, size_t height, std::span<const uint8_t> bytes);
  // sRGB bytes with an overbright shift, to linear light: a shifted texel whose
  // brightest channel passes 255 is scaled down so that channel is 255.
  static LightmapTile from_rgb8(size_t width, size_t height, std::span<const uint8_t> bytes, uint32_t shift);

  // Half size (at least 1) by 2 × 2 means; an odd last column or row is dropped.
  LightmapTile halved() const;

  bool operator==(const LightmapTile&) const = default;
};

struct LightmapLayers {
  struct Style {
    uint8_t style = 0;
    std::vector<Rgb> texels;
    bool operator==(const Style&) const = default;
  };
  std::vector<Style> styles;
  std::optional<std::array<std::vector<Rgb>, 3>> bump;

  // The layers of the tile halved from `width` × `height`.
  LightmapLayers halved(size_t width, size_t height) const;
  // Fails on the first plane of the wrong size or a style given twice.
  void check(size_t width, size_t height) const;

  bool operator==(const LightmapLayers&) const = default;
};

struct Splat {
  std::vector<Rgb> texels;
  std::vector<uint8_t> covered;  // 1 where painted or filled
  size_t width = 0;
  size_t height = 0;

  static Splat make(size_t width, size_t height);
  // Paints one triangle; `uv` in tile space, (0, 0) top left, (1, 1) bottom right. A
  // later triangle overwrites the texels it shares with an earlier one.
  void triangle(const std::array<std::array<float, 2>, 3>& uv, const std::array<Rgb, 3>& colours);
  // Grows the painted area by `passes` one-texel rings.
  void dilate(size_t passes);
};

// Halves a row-major grid of RGB texels by 2 × 2 means; to max(w/2, 1) × max(h/2, 1).
// Samples past the end of a short list read as zero.
std::vector<Rgb> halve_plane(size_t w, size_t h, std::span<const Rgb> texels);

}  // namespace tesk_bake::ir
