// A lightmap page of either decoder from fuzzed image records (format, extent and bytes
// each), then a few fuzzed lightmapped triangles rasterized at the page's shadow extent,
// a tile baked from both, and floor-light look-ups over the same faces. Nothing may read
// outside a list; the tile must have the frames' extent.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "engines/iw/lighting/lighting.h"
#include "engines/iw/zone/zone.h"

namespace lighting = tesk_bake::iw::lighting;

namespace {

// Reads past the end give 0 from u8 and a shortened span from take, so a short input still fills
// every record. `at` never passes in.size(), which keeps the subtraction in take from wrapping.
struct Cursor {
  std::span<const uint8_t> in;
  size_t at = 0;
  uint8_t u8() { return at < in.size() ? in[at++] : 0; }
  float unit() { return float(u8()) / 255.0f; }
  std::span<const uint8_t> take(size_t n) {
    n = std::min(n, in.size() - at);
    auto s = in.subspan(at, n);
    at += n;
    return s;
  }
};

constexpr uint32_t FORMATS[] = {lighting::FORMAT_A8R8G8B8, lighting::FORMAT_L8,   lighting::FORMAT_G16R16,
                                lighting::FORMAT_R5G6B5,   lighting::FORMAT_DXT1, 22};

}  // namespace

// One cursor feeds every step in a fixed order, so a byte's meaning depends on the choices before
// it. No call is guarded: an exception from any of them fails the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor c{{data, size}};
  const bool t5 = c.u8() & 1;
  std::deque<tesk_bake::iw::zone::Image> images;
  for (int k = 0; k < 3; ++k) {
    tesk_bake::iw::zone::Image img;
    img.format = FORMATS[c.u8() % 6];
    img.width = c.u8() % 17;
    img.height = c.u8() % 33;
    // The byte count, 0 to 2040 in steps of 8, is drawn apart from the extent, so the data may be
    // shorter or longer than the picture needs.
    const size_t n = size_t(c.u8()) * 8;
    if (n) img.pixels = c.take(n);
    images.push_back(img);
  }
  const lighting::ImageOf of = [&](uint32_t i) -> const tesk_bake::iw::zone::Image* {
    return i < images.size() ? &images[i] : nullptr;
  };
  const uint8_t present = c.u8();
  // Bits 0 to 2 of `present` say which references exist; bit 4 moves them past the list. With it
  // set, k = 0 gives 5, for which `of` answers null as there are three images.
  auto ref = [&](int k) -> tesk_bake::iw::world::Asset {
    if (!(present >> k & 1)) return std::nullopt;
    return (present >> 4 & 1) ? uint32_t(k + 5) : uint32_t(k);  // sometimes past the list
  };
  std::optional<lighting::Pages> page = t5 ? lighting::Pages::decode_t5({{ref(0), ref(1), ref(2)}}, of)
                                           : lighting::Pages::decode_iw({ref(0), ref(1)}, of);

  std::vector<tesk_bake::ir::SceneFace> faces;
  std::vector<uint8_t> sunlit;
  const size_t tris = c.u8() % 8;
  for (size_t t = 0; t < tris; ++t) {
    tesk_bake::ir::SceneFace f;
    f.lighting = c.u8() % 3;
    f.lightmap = c.u8() % 2;
    for (int v = 0; v < 3; ++v) {
      tesk_bake::ir::SceneVertex x;
      // Coordinates run from -0.25 to 1.25, so triangles can cross the page's edges. Braced lists
      // evaluate left to right, which fixes the order the bytes are used in.
      x.lightmap_uv = {c.unit() * 1.5f - 0.25f, c.unit() * 1.5f - 0.25f};
      x.position = {c.unit() * 1000 - 500, c.unit() * 1000 - 500, c.unit() * 100};
      x.normal = {c.unit() - 0.5f, c.unit() - 0.5f, c.unit() - 0.5f};
      if (c.u8() & 1)
        x.tangent = std::array<float, 4>{c.unit() - 0.5f, c.unit() - 0.5f, c.unit() - 0.5f, c.unit() - 0.5f};
      f.vertices.push_back(x);
    }
    f.indices = {0, 1, 2};
    faces.push_back(f);
    sunlit.push_back(c.u8() % 2);
  }
  const tesk::Vec3 sun =
      tesk::normalized({c.unit() - 0.5f, c.unit() - 0.5f, c.unit() - 0.5f}).value_or(tesk::Vec3{0, 0, 1});

  // Without a page the sides are 0 to 8, so empty frames are met too.
  const size_t w = page ? page->shadow_width : c.u8() % 9, h = page ? page->shadow_height : c.u8() % 9;
  const lighting::Frames fr = lighting::rasterize(faces, sunlit, 0, w, h, sun);
  if (fr.sun.size() != w * h || fr.covered.size() != w * h || fr.sunlit.size() != w * h) __builtin_trap();
  const lighting::Pages none;
  const auto tile = lighting::bake_tile(page ? *page : none, fr, {1, 0.9f, 0.8f}, c.u8() % 12);
  // `l1` and `sun` are dereferenced, so bake_tile must set both even for the default page.
  if (tile.texels.size() != w * h || tile.l1->size() != w * h || tile.sun->size() != w * h) __builtin_trap();

  std::vector<std::optional<lighting::Pages>> pages{page, std::nullopt};
  const auto floor = lighting::FloorLight::build(pages, faces);
  // Points come from the same ranges as the vertex positions, so look-ups land among the faces.
  for (int k = 0; k < 4; ++k) (void)floor.at({c.unit() * 1000 - 500, c.unit() * 1000 - 500, c.unit() * 100});
  if (page) (void)page->mean();
  return 0;
}
