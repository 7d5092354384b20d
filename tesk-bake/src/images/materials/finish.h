// Texture decisions and encoding at the end of a frontend's material work: what each
// texture is used for, its level image and preview, and the merged materials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "bc/image.h"
#include "core/progress.h"
#include "geometry/material.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::ir {

using bake::atlas::TexUse;

// Use of a texture that no material names.
inline constexpr TexUse USE_NONE = 255;

struct TexDecisions {
  std::vector<TexUse> uses;
  std::vector<bool> no_mips;
  std::vector<bool> alpha;       // transparency is read from the alpha
  std::vector<bool> alpha_mask;  // the alpha carries a mask that must survive
};

struct EncodedTex {
  tesk::BakedImage image;
  bake::atlas::RgbaImage preview;  // at most 64 a side; 0 x 0 without a minimap
  bool kept_as_found = false;
  bool mips = true;
  bool alpha = false;
  bool alpha_mask = false;
  TexUse use = 0;
};

using TexEntry = std::variant<bake::atlas::Loaded, EncodedTex>;

struct FinishedMaterials {
  std::vector<tesk::BakedImage> textures;
  std::vector<bake::atlas::RgbaImage> previews;
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> flags;
  std::vector<uint32_t> remap;
};

// Produces a texture again from its source file, or nothing.
using Reload = std::function<std::optional<bake::atlas::Loaded>(size_t index)>;

TexDecisions decide_textures(const std::vector<tesk::Material>& materials, size_t texture_count);

EncodedTex encode_texture(bake::atlas::Loaded loaded, TexUse use, bool alpha, bool alpha_mask, bool no_mips,
                          const bake::report::Options& options);

FinishedMaterials finish_materials(std::vector<TexEntry> textures, std::vector<tesk::Material> materials,
                                   std::vector<uint8_t> flags, const bake::report::Options& options,
                                   bake::report::Report& report, const tesk::Progress& progress, const Reload& reload);

// The report's name of a use: "albedo", "normal", ... "data".
const char* use_name(TexUse use);
// "sort 3   opaque   depthwrite ge128 twosided" and the like.
std::string kind_key(const tesk::MaterialKind& kind);
// The preview of an image: a copy up to 64 a side, else a triangle-filtered resample.
bake::atlas::RgbaImage preview_of(const bake::atlas::RgbaImage& image);

}  // namespace tesk_bake::ir
