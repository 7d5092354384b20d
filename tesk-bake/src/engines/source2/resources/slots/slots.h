// The derived images of a Source 2 material besides its colour: the normal map in the
// level's layout, occlusion/roughness/metalness (ORM) and emissive, from decoded 8-bit
// RGBA textures and the material's scalars. Pure per-texel arithmetic; alpha is 255.
#pragma once

#include <array>
#include <optional>

#include "scene/ir/rgba.h"

namespace tesk_bake::source2::slots {

using Rgba = bake::atlas::RgbaImage;

struct OrmInputs {
  std::optional<float> roughness;
  std::optional<float> metalness;
  std::optional<Rgba> occlusion_image;
  std::optional<Rgba> roughness_image;  // roughness in B
  std::optional<Rgba> metalness_image;  // metalness in G
  float roughness_brightness = 1;
  float roughness_contrast = 1;
  float occlusion_scale = 1;
};

// Hemi-octahedral two-channel normals (R, G) or three-channel ones, renormalised.
Rgba normal_map(const Rgba& image, bool hemi_octahedral);
// The size of the largest images present (4 x 4 with scalars only); none with neither
// images nor scalars.
std::optional<Rgba> orm(const OrmInputs& inputs);
// max(R, G, B) of the colour image times the mask factor (when the weight is above 0)
// and the tint, per channel.
Rgba emissive(const Rgba& color_image, const std::optional<Rgba>& mask_image, std::array<float, 3> tint,
              float mask_weight);

}  // namespace tesk_bake::source2::slots
