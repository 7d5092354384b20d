// The Halo 2 sky rasteriser over pieces decoded from arbitrary bytes: any vertex
// positions (NaN and infinities too), triangles naming missing vertices, layers of zero
// size and any texture coordinates render a 16-texel cube of finite values in 0..1, or
// fail with one of the rasteriser's errors, never crash. The input is read as:
//   u8 piece count (up to 4); per piece: u8 flags (1 additive, 2 a detail layer, 4 an
//   alpha layer), u8 vertex count (up to 48), u8 triangle vertex count (up to 96),
//   three f32 tint, then per vertex five f32 (position, texture coordinates), one u8
//   vertex number per triangle corner, and per layer u8 width and height (up to 8), two
//   f32 scales and width x height RGBA8 texels. A short input ends the list.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/error.h"
#include "engines/halo2/sky/render.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  bool ok = true;
  uint8_t u8() {
    if (n < 1) return ok = false, 0;
    --n;
    return *p++;
  }
  float f32() {
    if (n < 4) return ok = false, 0.0f;
    float v;
    std::memcpy(&v, p, 4);
    p += 4, n -= 4;
    return v;
  }
};

tesk_bake::halo2::sky::Layer layer(Reader& r) {
  tesk_bake::halo2::sky::Layer l;
  l.width = r.u8() % 9;
  l.height = r.u8() % 9;
  l.scale = {r.f32(), r.f32()};
  for (uint32_t k = 0; k < l.width * l.height * 4; ++k) l.pixels.push_back(r.u8());
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2;
  Reader r{data, size};
  std::vector<sky::Piece> pieces;
  const uint8_t count = r.u8() % 5;
  for (uint8_t i = 0; i < count && r.ok; ++i) {
    sky::Piece p;
    const uint8_t flags = r.u8(), vertices = r.u8() % 49, corners = r.u8() % 97;
    p.additive = flags & 1;
    p.tint = {r.f32(), r.f32(), r.f32()};
    for (uint8_t v = 0; v < vertices; ++v) {
      p.positions.push_back({r.f32(), r.f32(), r.f32()});
      p.texcoords.push_back({r.f32(), r.f32()});
    }
    for (uint8_t c = 0; c < corners; ++c) p.triangles.push_back(r.u8());
    p.colour = layer(r);
    if (flags & 2) p.detail = layer(r);
    if (flags & 4) p.alpha = layer(r);
    if (r.ok) pieces.push_back(std::move(p));
  }
  try {
    const auto cube = sky::render(pieces, 16);
    if (cube.size != 16) __builtin_trap();
    for (const auto& face : cube.faces) {
      if (face.size() != 16 * 16 * 3) __builtin_trap();
      for (float v : face)
        if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();  // a clamped colour, decoded
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
