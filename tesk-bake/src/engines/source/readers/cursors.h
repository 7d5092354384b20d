// The little-endian cursors of the Source binary formats: maps (bsp), studio models
// (mdl, also VVD and VTX), navigation meshes (nav) and texture headers (vtf). Each reads
// bytes the caller owns, never past their end, and fails in its format's own words; a
// failing read leaves the position where it was, and a vector that runs out part-way
// keeps the components already read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tesk_bake::source {

using Vec3 = std::array<float, 3>;

namespace bsp {

// "ran out at byte {pos} of {length}" for every read.
struct Reader {
  std::span<const uint8_t> data;
  size_t pos = 0;

  uint8_t u8();
  uint16_t u16();
  int32_t i32();
  float f32();
  Vec3 vec3();
  std::array<float, 4> vec4();
  std::array<int16_t, 3> i16x3();
  std::array<int32_t, 2> ivec2();
  std::array<uint8_t, 4> bytes4();
  // A 128-byte name field, always consumed whole: the text before its first zero byte,
  // invalid UTF-8 replaced.
  std::string cstr();
};

}  // namespace bsp

namespace mdl {

// "ran out at byte {pos} of {length}" for every read.
struct Reader {
  std::span<const uint8_t> data;
  size_t pos = 0;

  // A reader at `offset`; the length itself is accepted (its first read fails), past it
  // "offset {} past end of {} bytes".
  static Reader at(std::span<const uint8_t> data, uint64_t offset);
  std::span<const uint8_t> take(size_t n);
  uint8_t u8();
  uint16_t u16();
  int32_t i32();
  uint32_t u32();
  Vec3 vec3();
};

// The text at `offset` up to a zero byte or the end, invalid UTF-8 replaced; "string
// offset {} past end of {} bytes" past the length.
std::string cstr_at(std::span<const uint8_t> data, uint64_t offset);

// One 48-byte VVD vertex record.
struct VvdVertex {
  Vec3 weights{};
  std::array<uint8_t, 3> bones{};
  uint8_t bone_count = 0;
  Vec3 position{};
  Vec3 normal{};
  std::array<float, 2> uv{};
};

// Vertex `index` of `count` whose records start at `start`: "vvd vertex {} of {}" before
// any byte is read when index >= count, then the cursor's messages.
VvdVertex vvd_vertex(std::span<const uint8_t> data, uint64_t start, uint64_t count, uint64_t index);

}  // namespace mdl

namespace nav {

// "the nav file ends {} bytes early" (the step's end minus the length).
struct Reader {
  std::span<const uint8_t> data;
  size_t pos = 0;

  uint32_t u32();
  void skip(size_t n);
  Vec3 vec3();
};

}  // namespace nav

namespace vtf {

// "vtf header is truncated" for every read, `take` included.
struct Reader {
  std::span<const uint8_t> data;
  size_t pos = 0;

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  std::span<const uint8_t> take(size_t n);
};

}  // namespace vtf

}  // namespace tesk_bake::source
