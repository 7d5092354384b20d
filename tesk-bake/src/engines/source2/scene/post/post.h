// The camera look of a Source 2 map: the exposure range of its post-processing volume
// (or tonemap controller) and the compiled post-processing resource it names, with its
// filmic tone curve, bloom, vignette and colour-correction volume, read into the
// level's post-processing record, a colour-correction strip and report notes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/source2/resources/kv3/kv3.h"
#include "engines/source2/scene/entities/entities.h"
#include "lighting/lighting.h"
#include "scene/ir/rgba.h"

namespace tesk_bake::source2::post {

// Shoulder strength, linear strength, linear angle, toe strength, toe numerator, toe
// denominator, white point, exposure bias.
using Curve = std::array<float, 8>;
inline constexpr Curve STOCK_CURVE = {0.15f, 0.5f, 0.1f, 0.2f, 0.02f, 0.3f, 4.0f, 0.0f};

struct Bloom {
  float strength = 0, threshold = 1.05f, width = 1.661f;
  bool operator==(const Bloom&) const = default;
};

struct VpostSettings {
  std::optional<Curve> tonemap;
  std::optional<Bloom> bloom;
  float vignette = 0;
  uint32_t lut_size = 0;
  std::optional<bake::atlas::RgbaImage> strip;
};

struct PostReading {
  std::optional<bake::atlas::RgbaImage> strip;  // n·n wide, n high
  uint32_t lut_size = 0;
  tesk::PostProcess post;  // every field set; `lut` left to the caller
  std::vector<std::string> notes;
};

// The map's post-processing. Never fails: a missing or unreadable resource or an
// undecodable block becomes a note and the stock settings.
PostReading read(const entities::ResourceReader& read, const std::vector<entities::RawEntity>& entities);
PostReading read(const vfs::Source2Vfs& vfs, const std::vector<entities::RawEntity>& entities);
// The entity of class `cls` whose trimmed "master" is "1", else the first of the class.
const entities::RawEntity* volume(const std::vector<entities::RawEntity>& entities, std::string_view cls);
// The settings of a decoded resource; a malformed member takes its default.
VpostSettings parse_vpost(const kv3::Value& value);
// The volume (x fastest, then y, then slice z) as a strip: (x, y, z) at row y, column
// z·n + x. None for n 0 or a length other than 4·n³ (an n whose 4·n³ passes 64 bits
// never matches).
std::optional<bake::atlas::RgbaImage> lut_strip(std::span<const uint8_t> bytes, uint32_t n);
// The mean distance of a strip's colours from the identity, in steps of 0..255; 0 for
// n below 2 or a strip of the wrong length.
double lut_strength(std::span<const uint8_t> strip, uint32_t n);

}  // namespace tesk_bake::source2::post
