// The `Image` table every section stores its images in, and the textures and cubemaps
// sections, which are nothing but a list of images.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bc/image.h"
#include "bc/image_ref.h"
#include "codec/fb_fwd.h"
#include "core/fbverify.h"

namespace tesk::codec {

inline constexpr uint32_t IMAGE_SIDE_CAP = 16384;
inline constexpr uint32_t IMAGE_MIPS_CAP = 32;

// Adds an inline `Image` table (bytes present even when empty, no blob).
flatbuffers::Offset<fb::Image> image_out(flatbuffers::FlatBufferBuilder& b, const BakedImage& image);

// The inline image of a table inside a verified buffer; throws tesk::Error.
BakedImage image_in(const fb::Image& table);

// The keyed image of a table inside a verified buffer; throws tesk::Error.
ImageRef image_ref_in(const fb::Image& table);

// Adds a keyed `Image` table: no bytes, the blob when the ref names one.
flatbuffers::Offset<fb::Image> image_ref_out(flatbuffers::FlatBufferBuilder& b, const ImageRef& ref);

// The limits every image read meets; throws tesk::Error.
void image_extent_ok(uint32_t width, uint32_t height, uint32_t mips, uint32_t layers);

// The images of an `items` vector (absent: empty), in order; the first bad one throws.
std::vector<BakedImage> images_in(const flatbuffers::Vector<flatbuffers::Offset<fb::Image>>* items);

// The payload of a cubemaps section (the form of a version-0 textures section).
std::vector<uint8_t> images_encode(std::span<const BakedImage> images);

// A version-0 textures payload or a cubemaps payload.
std::vector<BakedImage> images_decode(std::span<const uint8_t> bytes);

// Where each image of an images payload keeps its bytes (in item order; n = 0 for none),
// found from its tables through `need`, so that a reader can unpack the bytes straight
// into the images' buffers; none when the ranges are not plainly apart.
struct ImageBytesAt {
  uint64_t at = 0;
  uint32_t n = 0;
};
std::optional<std::vector<ImageBytesAt>> image_bytes_at(uint64_t size, fbv::Need need);
// images_decode of a payload whose image bytes, at `at`, were unpacked into `bytes`
// (one buffer per item) instead of `payload`. None, leaving `bytes` as they are, when
// anything else of the payload reaches into those ranges.
std::optional<std::vector<BakedImage>> images_decode_placed(std::span<const uint8_t> payload,
                                                            std::span<const ImageBytesAt> at,
                                                            std::vector<std::vector<uint8_t>>& bytes);

// The payload of a version-1 (keyed) textures section.
std::vector<uint8_t> image_refs_encode(std::span<const ImageRef> refs);

// A version-1 textures payload.
std::vector<ImageRef> image_refs_decode(std::span<const uint8_t> bytes);

}  // namespace tesk::codec
