/*
 * Decodes an effect file by finding its node section from the header and walking the nodes one
 * after another, each a type byte followed by a body of fixed size for that type. Mesh, point
 * light and spot light bodies go to their decoders; other known types are stepped over. The
 * decoders read at fixed offsets without checking the length, so they rely on parse to hand them a
 * body of the full size.
 */
#include "engines/reflex/assets/effect.h"

#include <fmt/core.h>

#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::reflex::effect {

namespace {

// Copied because a node may start at any byte, so the float can be unaligned. The caller must
// ensure that four bytes are there.
float f32_at(std::span<const uint8_t> b, size_t at) {
  float f;
  std::memcpy(&f, b.data() + at, 4);
  return f;
}

uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A 128-byte name: the bytes before its first NUL, or all of them.
std::string name_at(std::span<const uint8_t> b, size_t at) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  const void* nul = std::memchr(p, 0, 128);
  const size_t n = nul ? size_t(static_cast<const char*>(nul) - p) : 128;
  return tesk::text::lossy_utf8(std::string_view(p, n));
}

}  // namespace

MeshNode mesh_node(std::span<const uint8_t> body) {
  MeshNode n;
  n.mesh = name_at(body, 0);
  // Slot k has its tint at 768 + 16k and its material name at 1024 + 128k. The last name ends at
  // 2048, inside the 2140-byte body.
  for (size_t k = 0; k < 8; ++k) {
    for (size_t c = 0; c < 4; ++c) n.tints[k][c] = f32_at(body, 768 + 16 * k + 4 * c);
    n.materials[k] = name_at(body, 1024 + 128 * k);
  }
  return n;
}

PointLight point_light(std::span<const uint8_t> body) {
  PointLight l;
  for (size_t c = 0; c < 3; ++c) l.colour[c] = f32_at(body, 4 * c);
  l.intensity = f32_at(body, 16);
  l.near = f32_at(body, 20);
  l.far = f32_at(body, 24);
  l.name = name_at(body, 32);
  return l;
}

SpotLight spot_light(std::span<const uint8_t> body) {
  SpotLight l;
  for (size_t c = 0; c < 3; ++c) l.colour[c] = f32_at(body, 4 * c);
  l.intensity = f32_at(body, 16);
  l.near = f32_at(body, 20);
  l.far = f32_at(body, 24);
  l.inner_degrees = f32_at(body, 36);
  l.outer_degrees = f32_at(body, 40);
  // The name fills bytes 44 to 171 of the 184-byte body, while a point light's starts at 32.
  l.name = name_at(body, 44);
  return l;
}

Effect parse(std::span<const uint8_t> data) {
  if (data.size() < HEADER_BYTES)
    tesk::fail("effect of {} bytes is shorter than its {} byte header", data.size(), HEADER_BYTES);
  const uint16_t magic = uint16_t(data[0] | data[1] << 8), version = uint16_t(data[2] | data[3] << 8);
  if (magic != 51 || version != 0xd00c) tesk::fail("effect header {}/{:#x} is not {}/{:#x}", magic, version, 51, 0xd00c);
  uint32_t count = 0, offset = 0;
  bool found = false;
  // Tries the three sections from last to first and takes the first whose offset lies past the
  // header. Section 2 has its count at byte 16 and its offset at byte 28.
  for (size_t s = 3; s-- > 0;) {
    const uint32_t off = u32_at(data, 20 + 4 * s);
    if (off >= HEADER_BYTES) {
      count = u32_at(data, 8 + 4 * s);
      offset = off;
      found = true;
      break;
    }
  }
  if (!found) tesk::fail("effect has no node section inside the file");
  Effect e;
  bytes::Bytes c{data, offset};
  for (uint32_t i = 0; i < count; ++i) {
    const size_t p = c.pos;
    const uint8_t t = tesk::with_context(fmt::format("effect node {} at {}", i, p), [&] { return c.u8(); });
    // Must come before the size lookup, since the table has entries for types 0 to 10 only.
    if (t > 10) tesk::fail("effect node {} at {} has unknown type {}", i, p, t);
    const auto body = tesk::with_context(fmt::format("effect node {} of type {} at {}", i, t, p),
                                         [&] { return c.take(BODY_BYTES[t]); });
    // Other types need no branch: taking their body has already moved the cursor to the next node.
    if (t == 1) e.mesh_nodes.push_back(mesh_node(body));
    else if (t == 3) e.point_lights.push_back(point_light(body));
    else if (t == 4) e.spot_lights.push_back(spot_light(body));
  }
  return e;
}

}  // namespace tesk_bake::reflex::effect
