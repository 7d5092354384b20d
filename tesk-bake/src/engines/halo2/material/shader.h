// Halo 2 shader tags: their template, bitmaps and constants, the template's words and
// known families, and the picks of base, bump, self-illumination and detail bitmaps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/halo2/vfs/vfs.h"

namespace tesk_bake::halo2::material {

struct Bitmap {
  uint32_t tag = 0;
  std::string name;
};

struct Shader {
  std::string name;
  std::string template_;  // the template tag's name; empty for none
  std::vector<Bitmap> bitmaps;
  std::vector<std::array<float, 4>> constants;
  std::optional<uint32_t> base, bump, illum, detail;
  std::array<float, 4> first_constant{1, 1, 0, 0};
};

struct TemplateFlags {
  bool sky = false, transparent = false, additive = false, alpha_test = false, two_sided = false, decal = false,
       illum = false, env = false;
  bool operator==(const TemplateFlags&) const = default;
};

struct TemplateFamily {
  std::string_view name;
  uint8_t blend = 0;        // 0 opaque, 1 alpha, 2 additive
  uint8_t tiling_slot = 1;  // 0 the first constant, 1 the third, 2 none preferred
  bool detail = false, env = false, illum = false, alpha_test = false, lightmapped = true;
  bool operator==(const TemplateFamily&) const = default;
};

bool is_utility(std::string_view name);
bool is_bump(std::string_view name);
bool is_detail(std::string_view name);
TemplateFlags classify_template(std::string_view name);
std::optional<TemplateFamily> family_of(std::string_view name);
// The detail texture's repeat count from the constants; 1 when none is found.
float detail_tiling(const std::vector<std::array<float, 4>>& constants, uint8_t slot);
// None when the tag or its two blocks cannot be read.
std::optional<Shader> read_shader(const vfs::Maps& maps, uint32_t tag);

}  // namespace tesk_bake::halo2::material
