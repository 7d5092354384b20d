// Per-record conversions of the lighting and lightmaps sections, for the section codecs
// and their tests. Tables passed in belong to a verified buffer.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "codec/fb_fwd.h"
#include "lighting/lighting.h"

namespace tesk::fb {
struct Post;
struct PunctualLight;
}  // namespace tesk::fb

namespace tesk::codec {

flatbuffers::Offset<fb::Post> post_out(flatbuffers::FlatBufferBuilder& b, const PostProcess& post);
PostProcess post_in(const fb::Post& table);

flatbuffers::Offset<fb::PunctualLight> punctual_light_out(flatbuffers::FlatBufferBuilder& b,
                                                          const PunctualLight& light);
// Throws tesk::Error on a bad shape or falloff.
PunctualLight punctual_light_in(const fb::PunctualLight& table);

// An absent or empty vector gives none; otherwise exactly three images, or "a
// lightmap's {label} needs exactly three images".
std::optional<std::array<BakedImage, 3>> three_images(
    std::string_view label, const flatbuffers::Vector<flatbuffers::Offset<fb::Image>>* images);

// Refuses a vector of `count` entries that cannot fit in a section of `payload` bytes (each
// entry takes at least its 4-byte offset): "{label} claims {count} entries in a {payload} B section".
void check_count(std::string_view label, size_t count, size_t payload);

}  // namespace tesk::codec
