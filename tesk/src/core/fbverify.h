// FlatBuffers verification of our own, driven by the binary schema that flatc embeds
// (`<name>_bfbs_generated.h`). Limits: table depth 64, at most len/4 + 1024 tables,
// apparent size at most max(2 * len, 65536), strings NUL-terminated valid UTF-8, a
// union's type and value present together. A failure names the field path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tesk::fbv {

// Throws tesk::Error when `buf` is not a valid buffer whose root is the schema's root
// table.
void verify(std::span<const uint8_t> buf, const uint8_t* bfbs, size_t bfbs_size);

// verify_as<fb::FooBinarySchema>(buf)
template <typename Schema>
void verify_as(std::span<const uint8_t> buf) {
  verify(buf, Schema::data(), Schema::size());
}

}  // namespace tesk::fbv
