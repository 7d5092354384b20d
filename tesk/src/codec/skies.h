// The skies section: named cube images with a cloud height. Version 0 carries the cubes
// inline, version 1 names them by blob.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "bc/image.h"
#include "bc/image_ref.h"

namespace tesk {

// The cube's six layers are +x, -x, +y, -y, +z, -z (y up).
struct BakedSky {
  std::string name;
  BakedImage cube;
  float cloud_height = 0.0f;  // 0 when the sky has none
  bool operator==(const BakedSky&) const = default;
};

// A sky of a keyed level before its cube is resolved.
struct SkyRef {
  std::string name;
  ImageRef cube;
  float cloud_height = 0.0f;
  bool operator==(const SkyRef&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

std::vector<BakedSky> skies_decode(std::span<const uint8_t> bytes);
std::vector<SkyRef> sky_refs_decode(std::span<const uint8_t> bytes);
std::vector<uint8_t> sky_refs_encode(std::span<const SkyRef> skies);

}  // namespace tesk::codec
