// The texture registry of one IW bake: the material classifier hands it the image slots
// of zone materials and gets texture indices back. An image comes from the install (a
// DDS replacement, else its IWI file) or from the zone's own copy; it is turned into
// what the level needs (colour as found, a normal map re-encoded, a multiply texture as
// black coverage, a built-in or flat colour), named, and kept once per request key.
// Failures are quiet: the request answers none and, where said, leaves one line in the
// report's unresolved textures. Keyed requests remember failures too, so an image is
// fetched, decoded and reported at most once per key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engines/iw/vfs/image_files.h"
#include "images/atlas/atlas.h"
#include "scene/ir/rgba.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::iw::zone {
struct Image;
}

namespace tesk_bake::iw::matread {

using bake::atlas::Loaded;
using bake::atlas::RgbaImage;

// A texture slot resolved against the zone: the zone's image record (`record` set; its
// pixels may be absent) or any other asset, of which only the name is known.
struct ImageRef {
  std::string_view name;
  const zone::Image* record = nullptr;
  bool embedded() const { return record != nullptr; }
};

// The IWI reader the registry decodes install files with (the IWI module's `load` and
// `decode`). Both raise `tesk::Error` with causes on a file they refuse; a registry
// without them treats an install IWI file as the caller's fault.
struct IwiReader {
  // A colour texture: the largest level as RGBA8, DXT1/DXT5 chains kept as block data;
  // cube maps refused. `name` is the image's name, for the messages.
  std::function<Loaded(std::string_view name, std::span<const uint8_t> bytes)> load;
  // The first face of the largest level as RGBA8.
  std::function<RgbaImage(std::span<const uint8_t> bytes)> decode;
};

// Where `Textures::source` found an image.
struct DdsSource {
  RgbaImage image;
};
struct IwiSource {
  std::vector<uint8_t> bytes;
};
struct RgbaSource {
  RgbaImage image;
};
using TextureSource = std::variant<DdsSource, IwiSource, RgbaSource>;

// The pixels of a zone-held 2-D image record (formats 21, 22, 50, 51 and DXT1/3/5),
// or none: no pixel bytes, an empty or non-2-D map, too few bytes, an unsupported
// format or block data the decoder refuses. Block input is capped at max(n / 2, 8)
// bytes (DXT1) or max(n, 16) (DXT3/5) for n texels.
std::optional<RgbaImage> embedded_rgba(const zone::Image& image);

class Textures {
 public:
  std::vector<Loaded> loaded;      // a texture's index is its position
  std::vector<std::string> names;  // in step with `loaded`, in the case first asked
  std::optional<uint32_t> white;   // the sky's "$white", once made
  uint64_t relief = 0;             // normal maps with a texel whose z is under 0.98
  uint32_t texture_cap = 0;        // handed to the install's DDS look-up

  // `files` must outlive the registry.
  Textures(const ImageFiles& files, uint32_t texture_cap, IwiReader iwi);

  // The colour (or specular) texture of an image: a "$" name is a built-in; otherwise
  // the install's IWI (a failure leaves "images/{}.iwi: {}") or the zone's pixels.
  // Cached by (lower-case name, false), failures included.
  std::optional<uint32_t> albedo(const ImageRef& image, bake::report::Report& report);
  // The normal map re-encoded from green and alpha into a unit vector per texel, alpha
  // 255; none for a "$" name. Cached by (lower-case name, true).
  std::optional<uint32_t> normal(const ImageRef& image, bake::report::Report& report);
  // Black with alpha 255 - max(R, G, B), named "{}&multiply"; cached apart from the
  // colour texture of the same image.
  std::optional<uint32_t> multiply(const ImageRef& image, bake::report::Report& report);
  // (mean Rec. 709 luminance, mean alpha), each 0..1, summed in double; none for a "$"
  // name or an image that does not decode. Not cached.
  std::optional<std::pair<float, float>> specular_stats(const ImageRef& image, bake::report::Report& report);
  // A new 4 x 4 opaque texture of `rgb` (red in the low byte) named "$flat/{name}";
  // never cached.
  uint32_t flat(std::string_view name, uint32_t rgb);
  // "$white" / "$identitynormalmap" (opaque white) and "$black" (opaque black), any
  // number of leading "$", compared case-sensitively; 4 x 4, pushed under `name`.
  // Any other name answers none. Cached like `albedo`.
  std::optional<uint32_t> builtin(std::string_view name);
  // Appends a texture; its index.
  uint32_t push(std::string name, Loaded image);
  // The image as RGBA8, fetched and decoded on every call; nothing is pushed.
  std::optional<RgbaImage> rgba(const ImageRef& image, bake::report::Report& report);
  // DDS replacement, then the install's IWI (which wins over the zone's copy), then the
  // zone's pixels; none leaves "images/{}.iwi: missing".
  std::optional<TextureSource> source(const ImageRef& image, bake::report::Report& report);

 private:
  struct KeyHash {
    size_t operator()(const std::pair<std::string, bool>& k) const {
      return std::hash<std::string>{}(k.first) * 2 + (k.second ? 1 : 0);
    }
  };
  using Key = std::pair<std::string, bool>;
  std::optional<uint32_t> remember(Key key, std::optional<uint32_t> answer);

  const ImageFiles* files_;
  IwiReader iwi_;
  std::unordered_map<Key, std::optional<uint32_t>, KeyHash> cache_;
};

// The re-encoded normal texel of a stored green and alpha byte, and its z (the texel is
// (128, 128, 255, 255) when z is not a positive finite number).
std::array<uint8_t, 4> normal_texel(uint8_t green, uint8_t alpha, double* z = nullptr);

// ASCII lower case, every other byte as it is.
std::string ascii_lower(std::string_view s);

}  // namespace tesk_bake::iw::matread
