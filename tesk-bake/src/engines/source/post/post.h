// A Source map's post-processing and fog, read from its tonemap and fog controllers and
// from the values its start-up logic sends the tonemap controller.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "readers/entities/entities.h"

namespace tesk_bake::source::post {

struct Tonemap {
  std::optional<float> bloom_exponent;
  float exposure_min = 0.5f;
  float exposure_max = 2.0f;
  float scale = 1.0f;
  float rate = 1.0f;
  float bloom_scale = 1.0f;
  bool operator==(const Tonemap&) const = default;
};

struct Fog {
  std::array<float, 3> colour{};  // linear RGB, scaled
  float start = 0, end = 0;       // end above start
  float max_density = 1;          // 0..1
  bool operator==(const Fog&) const = default;
};

// None without an "env_tonemap_controller"; defaults when it has no name.
std::optional<Tonemap> tonemap_of(const std::vector<q3::entities::RawEntity>& entities);
// The first enabled "env_fog_controller", none when its distances are unusable; `hdr`
// lets "HDRColorScale" scale the colour.
std::optional<Fog> fog_of(const std::vector<q3::entities::RawEntity>& entities, bool hdr);

}  // namespace tesk_bake::source::post
