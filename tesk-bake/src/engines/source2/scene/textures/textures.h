// The Source 2 scene's textures: resources decoded once to RGBA8 under the size limit
// (alone or darkened by an occlusion companion), images the material table generates,
// a short list of recent source images for derived maps, and the encoding of the
// pending textures that materials use. Indices are stable; the build's thread owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "geometry/material.h"
#include "images/atlas/atlas.h"
#include "images/materials/finish.h"
#include "engines/source2/resources/resource/resource.h"

namespace tesk_bake::bake::report {
struct Options;
}
namespace tesk_bake::source2::vfs {
class Source2Vfs;
}

namespace tesk_bake::source2::scene {

using bake::atlas::RgbaImage;
// A resource by name (the file system appends "_c"), none when absent.
using ResourceReader = std::function<std::optional<resource::Resource>(std::string_view)>;

struct TexSource {
  struct Generated {
    bool operator==(const Generated&) const = default;
  };
  struct Single {
    std::string name;
    bool operator==(const Single&) const = default;
  };
  struct WithAo {
    std::string color, occlusion;
    bool operator==(const WithAo&) const = default;
  };
  using Kind = std::variant<Generated, Single, WithAo>;
};

// A 4 x 4 image of one colour; each channel 255 above 1, else max(v, 0) x 255 rounded.
RgbaImage solid_image(tesk::Vec3 color, float alpha);
// The 64 x 64 checkerboard of 8 x 8 cells, magenta at the top left, dark grey between.
RgbaImage checkerboard();
// A triangle-filtered resample to width x height (each at least 1), edges clamped.
RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height);

class Textures {
 public:
  Textures(ResourceReader read, uint32_t limit);
  Textures(const vfs::Source2Vfs& vfs, uint32_t limit);

  // (loaded, index) of one resource, memoised by the lower-cased name, failures too.
  std::pair<bool, uint32_t> texture(std::string_view name);
  // The colour darkened by its occlusion; the colour alone when the occlusion fails.
  std::pair<bool, uint32_t> texture_with_ao(std::string_view color, std::string_view occlusion);
  // A source image kept among the 6 most recently used; failures are not remembered.
  std::shared_ptr<const RgbaImage> raw(std::string_view name);
  // A copy of a pending entry's pixels, else decoded again from its source.
  std::optional<RgbaImage> rgba(uint32_t index) const;
  uint32_t generated(RgbaImage image);
  uint32_t placeholder();
  std::optional<bake::atlas::Loaded> reload(size_t index) const;
  // The mean colour of an entry's texels as first decoded (texels of alpha 0 left out;
  // white when none is left, and past the entries): kept, since an encoded entry's
  // preview is empty when no minimap is drawn.
  tesk::Vec3 mean_color(uint32_t index) const;
  // Encodes on the pool the pending entries the materials use; a failed encode warns
  // "texture {}: {error chain}" and leaves a checkerboard pending in its place.
  void settle(const std::vector<tesk::Material>& materials, const bake::report::Options& options);

  // Missing: none, silently; a read or decode error warns "{}: {error chain}".
  static std::optional<RgbaImage> decode(const ResourceReader& read, uint32_t limit, std::string_view name);
  static std::optional<RgbaImage> decode_with_ao(const ResourceReader& read, uint32_t limit, std::string_view color,
                                                 std::string_view occlusion);

  std::vector<ir::TexEntry>& entries() { return entries_; }
  const std::vector<ir::TexEntry>& entries() const { return entries_; }
  const std::vector<TexSource::Kind>& sources() const { return sources_; }

 private:
  std::optional<RgbaImage> from_source(const TexSource::Kind& s) const;
  uint32_t push(RgbaImage image, TexSource::Kind source);

  ResourceReader read_;
  uint32_t limit_ = 0;
  std::vector<ir::TexEntry> entries_;
  std::vector<TexSource::Kind> sources_;
  std::vector<tesk::Vec3> means_;
  std::map<std::string, std::pair<bool, uint32_t>, std::less<>> memo_;
  std::vector<std::pair<std::string, std::shared_ptr<const RgbaImage>>> recent_;  // oldest first
  std::optional<uint32_t> placeholder_;
};

}  // namespace tesk_bake::source2::scene
