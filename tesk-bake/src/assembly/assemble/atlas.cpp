/*
 * Packs lightmap tiles onto one power-of-two page and encodes its planes. layout works out
 * positions and sizes alone, fill allocates the planes from that layout and copies the texels in,
 * and bake encodes each plane as an image. fit_atlas drives the first two, halving the tiles and
 * laying them out again until the page fits. Rects stay in tile order with the white block last,
 * and fill, page_uv and white_uv rely on that order. Layers pair with tiles by index, and the
 * layer list may be the shorter one.
 */
#include "assembly/assemble/atlas.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/error.h"
#include "core/pool.h"
#include "images/atlas/atlas.h"
#include "images/bcenc/bcenc.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {

namespace {

using ir::LightmapLayers;
using ir::LightmapTile;
using ir::Rgb;

constexpr uint64_t BIG = uint64_t(1) << 62;  // sizes past this saturate; no page gets near

// Capping b before the sum keeps it from wrapping as long as a is itself a saturated value: two
// terms of at most 2^62 stay within 2^63.
uint64_t sat_add(uint64_t a, uint64_t b) { return std::min(BIG, a + std::min(BIG, b)); }
uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? BIG : std::min(BIG, r);
}

// A side of n texels with four gutter texels each way, rounded up to whole 4-texel steps.
uint64_t footprint(uint64_t n) { return sat_add((std::min(n, BIG) + 3) & ~uint64_t(3), 8); }

// Smallest power of two not below n: 79 gives 128, 128 stays 128 and 0 gives 1. Stopping at BIG
// keeps p from being shifted out to zero, which would loop forever.
uint64_t next_pow2(uint64_t n) {
  uint64_t p = 1;
  while (p < n && p < BIG) p <<= 1;
  return p;
}

// Copies one plane of a tile with its gutter: page row y - 4 + r takes source row
// clamp(r - 4), its first and last texels repeated four times each way. `get` reads a
// source texel by index.
template <typename T, typename Get>
void copy_tile(std::vector<T>& page, size_t pw, const Rect& r, Get&& get) {
  // Needs w and h of at least 1, since h - 1 would wrap at zero, and a rect at least 4 texels from
  // the page's left and top edges. With h = 2 the ten page rows read source rows 0, 0, 0, 0, 0, 1,
  // 1, 1, 1, 1.
  const size_t w = r.w, h = r.h;
  for (size_t row = 0; row < h + 8; ++row) {
    const size_t sr = std::min(row < 4 ? 0 : row - 4, h - 1);
    T* dst = page.data() + (r.y - 4 + row) * pw + (r.x - 4);
    const size_t base = sr * w;
    std::fill(dst, dst + 4, get(base));
    for (size_t c = 0; c < w; ++c) dst[4 + c] = get(base + c);
    std::fill(dst + 4 + w, dst + 8 + w, get(base + w - 1));
  }
}

// The same, for a plain list of values with one value for missing entries.
template <typename T>
void copy_plane(std::vector<T>& page, size_t pw, const Rect& r, const std::vector<T>& src, const T& missing) {
  const size_t w = r.w, h = r.h, n = src.size();
  // A complete plane is copied by whole rows, which needs a T that memcpy may copy. A short plane,
  // even an empty one, takes the per-texel path below, where indices past its end give the missing
  // value.
  if (n >= w * h) {
    for (size_t row = 0; row < h + 8; ++row) {
      const size_t sr = std::min(row < 4 ? 0 : row - 4, h - 1);
      T* dst = page.data() + (r.y - 4 + row) * pw + (r.x - 4);
      const T* s = src.data() + sr * w;
      std::fill(dst, dst + 4, s[0]);
      std::memcpy(dst + 4, s, w * sizeof(T));
      std::fill(dst + 4 + w, dst + 8 + w, s[w - 1]);
    }
    return;
  }
  copy_tile(page, pw, r, [&](size_t i) { return i < n ? src[i] : missing; });
}

// Null for a tile past the end of the layer list; such a tile brings only its own planes.
const LightmapLayers* layers_of(std::span<const LightmapLayers> layers, size_t i) {
  return i < layers.size() ? &layers[i] : nullptr;
}

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN to 0

uint8_t unit_byte(float v) { return static_cast<uint8_t>(std::round(clamp01(v) * 255.0f)); }

// Widens RGB to the RGBA image the block encoder takes, with alpha 255 throughout. Bytes past
// width * height * 3 are ignored; too few is an error.
tesk::BakedImage encode_rgb8(std::span<const uint8_t> rgb, size_t width, size_t height, bake::atlas::TexUse use) {
  const size_t n = width * height;
  if (rgb.size() < n * 3) tesk::fail("lightmap plane is the wrong size");
  bake::atlas::RgbaImage img;
  img.width = static_cast<uint32_t>(width);
  img.height = static_cast<uint32_t>(height);
  img.pixels.resize(n * 4);
  tesk::pool::for_ranges(n, 1 << 14, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      std::memcpy(&img.pixels[i * 4], &rgb[i * 3], 3);
      img.pixels[i * 4 + 3] = 255;
    }
  });
  return bake::atlas::encode_blocks(img, use, false, false);
}

tesk::BakedImage encode_float_plane(const std::vector<Rgb>& plane, size_t width, size_t height,
                                    tesk::LightmapEncoding encoding) {
  // Gamma8 stores bytes, so values above 1 are cut to 1 and 0.5 becomes 128; its size check is the
  // one in encode_rgb8. Otherwise the floats go to BC6H without a clamp here, and the size is
  // checked just below.
  if (encoding == tesk::LightmapEncoding::Gamma8) {
    std::vector<uint8_t> rgb(plane.size() * 3);
    tesk::pool::for_ranges(plane.size(), 1 << 14, [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        rgb[i * 3] = unit_byte(plane[i].x);
        rgb[i * 3 + 1] = unit_byte(plane[i].y);
        rgb[i * 3 + 2] = unit_byte(plane[i].z);
      }
    });
    return encode_rgb8(rgb, width, height, bake::atlas::USE_ALBEDO);
  }
  const size_t floats = plane.size() * 3;
  if (floats < width * height * 3) tesk::fail("{} floats for a {}x{} image", floats, width, height);
  tesk::BakedImage img;
  img.bytes = bcenc::bc6h(std::span<const Rgb>(plane), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  img.width = static_cast<uint32_t>(width);
  img.height = static_cast<uint32_t>(height);
  img.color = tesk::ColorSpace::Linear;
  img.encoding = tesk::ImageEncoding::Bc6h;
  img.mips = 1;
  img.layers = 1;
  return img;
}

}  // namespace

Layout layout(std::span<const LightmapTile> tiles, std::span<const LightmapLayers> layers) {
  Layout out;
  // Layers past the last tile are not checked and add neither styles nor bump to the page.
  const size_t checked = std::min(tiles.size(), layers.size());
  for (size_t i = 0; i < checked; ++i) {
    tesk::with_context(fmt::format("lightmap tile {}", i), [&] { layers[i].check(tiles[i].width, tiles[i].height); });
    for (const auto& s : layers[i].styles) out.styles.push_back(s.style);
    out.bump = out.bump || layers[i].bump.has_value();
  }
  std::sort(out.styles.begin(), out.styles.end());
  out.styles.erase(std::unique(out.styles.begin(), out.styles.end()), out.styles.end());
  if (out.styles.size() > MAX_STYLES)
    tesk::fail("lightmap tiles use {} light styles, the format holds {} layers", out.styles.size(), MAX_STYLES);

  // The sums start with the white block: 2 texels round up to 4 and gain 8 of gutter, so 12 a side
  // and 144 in area.
  uint64_t area = 144, widest = 12;
  for (const LightmapTile& t : tiles) {
    area = sat_add(area, sat_mul(footprint(t.width), footprint(t.height)));
    widest = std::max(widest, footprint(t.width));
    out.l1 = out.l1 || t.l1.has_value();
    out.sun = out.sun || t.sun.has_value();
  }
  // The factor 1.15 leaves room for space lost on the shelves. One 64 x 64 tile has a footprint of
  // 72, so the area is 144 + 5184 = 5328, the side 79 and the width 128. Taking the widest
  // footprint as a lower bound lets every tile fit on an empty shelf.
  const double s = std::ceil(std::sqrt(1.15 * static_cast<double>(area)));
  const uint64_t side = s >= static_cast<double>(BIG) ? BIG : static_cast<uint64_t>(s);
  out.width = next_pow2(std::max(side, widest));

  // x is the next free column, y the top of the current shelf and m its tallest footprint so far.
  // A tile that would cross the right edge opens a new shelf m rows down. In the 64 x 64 example
  // the tile lands at (4, 4) and the white block at (76, 4), both past their gutters.
  uint64_t x = 0, y = 0, m = 0;
  auto place = [&](uint64_t w, uint64_t h) {
    const uint64_t fw = footprint(w), fh = footprint(h);
    if (sat_add(x, fw) > out.width) {
      y = sat_add(y, m);
      x = 0;
      m = 0;
    }
    out.rects.push_back({static_cast<size_t>(x + 4), static_cast<size_t>(sat_add(y, 4)), static_cast<size_t>(w),
                         static_cast<size_t>(h)});
    m = std::max(m, fh);
    x = sat_add(x, fw);
  };
  out.rects.reserve(tiles.size() + 1);
  for (const LightmapTile& t : tiles) place(t.width, t.height);
  place(2, 2);
  out.height = next_pow2(std::max<uint64_t>(sat_add(y, m), 16));
  return out;
}

Atlas Atlas::build_layered(std::span<const LightmapTile> tiles, std::span<const LightmapLayers> layers,
                           tesk::LightmapEncoding encoding, float gain) {
  return fill(layout(tiles, layers), tiles, layers, encoding, gain);
}

Atlas Atlas::fill(const Layout& lay, std::span<const LightmapTile> tiles, std::span<const LightmapLayers> layers,
                  tesk::LightmapEncoding encoding, float gain) {
  // The layout must come from these same tiles and layers. Only the count is asserted, while the
  // copies below take positions and sizes from the rects.
  TESK_ASSERT(lay.rects.size() == tiles.size() + 1);
  if (lay.width > MAX_PAGE || lay.height > MAX_PAGE)
    tesk::fail("a {}x{} lightmap page is past what a reader accepts", lay.width, lay.height);
  Atlas a;
  a.width = static_cast<size_t>(lay.width);
  a.height = static_cast<size_t>(lay.height);
  a.tiles = tiles.size();
  a.rects = lay.rects;
  a.gain = gain;
  a.encoding = encoding;
  const size_t n = a.width * a.height, pw = a.width;
  a.color.assign(n, Rgb{});
  for (uint8_t s : lay.styles) a.styles.push_back({s, std::vector<Rgb>(n)});
  if (lay.l1) {
    // Texels that no tile covers keep 128 in each byte, the same value l1_missing gives to entries
    // absent from a short plane.
    std::array<uint8_t, 9> zero;
    zero.fill(128);
    a.l1.emplace(n, zero);
  }
  if (lay.sun) a.sun.emplace(n, uint8_t(255));
  if (lay.bump) a.bump.emplace(std::array<std::vector<Rgb>, 3>{std::vector<Rgb>(n), std::vector<Rgb>(n), std::vector<Rgb>(n)});

  std::array<uint8_t, 9> l1_missing;
  l1_missing.fill(128);
  // A tile with its gutter stays inside its own footprint, and footprints never overlap:
  // tiles are copied on the pool without touching each other's texels.
  tesk::pool::for_ranges(tiles.size(), 64, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const LightmapTile& t = tiles[i];
      const Rect& r = a.rects[i];
      // An empty tile has no edge texels to repeat, and h - 1 in copy_plane would wrap.
      if (r.w == 0 || r.h == 0) continue;
      copy_plane(a.color, pw, r, t.texels, Rgb{});
      if (a.l1 && t.l1) copy_plane(*a.l1, pw, r, *t.l1, l1_missing);
      if (a.sun && t.sun) copy_plane(*a.sun, pw, r, *t.sun, uint8_t(255));
      const LightmapLayers* ly = layers_of(layers, i);
      if (a.bump) {
        for (size_t k = 0; k < 3; ++k) {
          // One tile with bump planes gives the whole page bump planes, so a tile without its own,
          // or with a short one, repeats its base texels there.
          const bool own = ly && ly->bump && (*ly->bump)[k].size() >= r.w * r.h;
          copy_plane((*a.bump)[k], pw, r, own ? (*ly->bump)[k] : t.texels, Rgb{});
        }
      }
      if (ly) {
        for (const auto& layer : ly->styles) {
          // The layout gathered these style numbers from the same layers, so each has its plane.
          // If a tile lists a style twice, the later entry overwrites the earlier.
          auto it = std::find_if(a.styles.begin(), a.styles.end(), [&](const auto& s) { return s.style == layer.style; });
          if (it != a.styles.end()) copy_plane(it->texels, pw, r, layer.texels, Rgb{});
        }
      }
    }
  });
  const Rect& wb = a.rects.back();
  // Ten texels a side are the 2 x 2 block and its gutter. Colour and bump turn white, while the
  // style, band-1 and sun planes keep the values they were allocated with.
  for (size_t row = 0; row < 10; ++row)
    for (size_t c = 0; c < 10; ++c) {
      const size_t at = (wb.y - 4 + row) * pw + (wb.x - 4 + c);
      a.color[at] = {1, 1, 1};
      if (a.bump)
        for (auto& plane : *a.bump) plane[at] = {1, 1, 1};
    }
  return a;
}

tesk::BakedLightmap Atlas::bake() const {
  // The planes encode side by side on the pool; when several fail, the error is the one
  // of the first in this order, as if they were encoded one after another.
  std::array<tesk::BakedImage, 3> l1_images, bump_images;
  // Sized before any job exists, because the jobs write into their own slots by reference and the
  // vector must not reallocate meanwhile.
  std::vector<tesk::BakedImage> style_images(styles.size());
  tesk::BakedImage color_image, sun_image;
  std::vector<std::function<void()>> jobs;
  if (l1) {
    for (size_t k = 0; k < 3; ++k)
      jobs.push_back([&, k] {
        std::vector<uint8_t> rgb(l1->size() * 3);
        tesk::pool::for_ranges(l1->size(), 1 << 14, [&](size_t b, size_t e) {
          // Image k takes bytes 3k to 3k + 2 of the nine, so k = 1 holds bytes 3, 4 and 5.
          for (size_t i = b; i < e; ++i) std::memcpy(&rgb[i * 3], &(*l1)[i][k * 3], 3);
        });
        l1_images[k] = encode_rgb8(rgb, width, height, bake::atlas::USE_DIRECTION);
      });
  }
  if (bump) {
    for (size_t k = 0; k < 3; ++k)
      jobs.push_back([&, k] { bump_images[k] = encode_float_plane((*bump)[k], width, height, encoding); });
  }
  for (size_t k = 0; k < styles.size(); ++k)
    jobs.push_back([&, k] { style_images[k] = encode_float_plane(styles[k].texels, width, height, encoding); });
  jobs.push_back([&] { color_image = encode_float_plane(color, width, height, encoding); });
  if (sun) {
    jobs.push_back([&] {
      std::vector<uint8_t> rgb(sun->size() * 3);
      tesk::pool::for_ranges(sun->size(), 1 << 14, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) std::memset(&rgb[i * 3], (*sun)[i], 3);
      });
      sun_image = encode_rgb8(rgb, width, height, bake::atlas::USE_PLANE);
    });
  }
  // The jobs hold references to locals of this function, so they must all have ended here, before
  // the images are moved into the page.
  tesk::pool::each_ordered(jobs.size(), [&](size_t i) { jobs[i](); });

  tesk::BakedLightmap page;
  if (l1) page.l1.emplace(std::move(l1_images));
  if (bump) page.bump.emplace(std::move(bump_images));
  for (size_t k = 0; k < styles.size(); ++k) page.styles.push_back({std::move(style_images[k]), styles[k].style});
  page.color = std::move(color_image);
  if (sun) page.sun_visibility = std::move(sun_image);
  page.gain = gain;
  page.encoding = encoding;
  return page;
}

std::array<float, 2> Atlas::page_uv(size_t tile, float u, float v) const {
  TESK_ASSERT(tile < rects.size());
  const Rect& r = rects[tile];
  // A tile at x = 4, 64 wide, on a page 128 wide maps u = 0 to 4.5 / 128 and u = 1 to 67.5 / 128.
  // Filtering at the tile's edge then reaches only its own texels and gutter. A tile one texel
  // wide gives its centre for every u.
  const double pu = (static_cast<double>(r.x) + 0.5 + clamp01(u) * (static_cast<double>(r.w) - 1.0)) / static_cast<double>(width);
  const double pv = (static_cast<double>(r.y) + 0.5 + clamp01(v) * (static_cast<double>(r.h) - 1.0)) / static_cast<double>(height);
  return {static_cast<float>(pu), static_cast<float>(pv)};
}

std::array<float, 2> Atlas::white_uv() const {
  TESK_ASSERT(!rects.empty());
  // With two texels a side, 0.5 lands on the corner where the four meet, with white for five
  // texels each way.
  return page_uv(rects.size() - 1, 0.5f, 0.5f);
}

std::optional<Atlas> fit_atlas(std::vector<LightmapTile> tiles, std::vector<LightmapLayers> layers,
                               tesk::LightmapEncoding encoding, float gain, uint32_t limit,
                               bake::report::Report& report) {
  if (tiles.empty()) return std::nullopt;
  // Page sides are powers of two, so a limit of 1000 admits at most 512; a limit of 100 is raised
  // to 256.
  const uint64_t cap = std::clamp<uint64_t>(limit, MIN_LIMIT, MAX_PAGE);
  Layout lay = layout(tiles, layers);
  size_t halvings = 0;
  while (lay.width > cap || lay.height > cap) {
    // Once every tile is down to one texel, halving gains nothing and the loop would not end. A
    // page still above the cap is then accepted up to MAX_PAGE, past which fill throws.
    const bool any = std::any_of(tiles.begin(), tiles.end(), [](const LightmapTile& t) { return t.width > 1 || t.height > 1; });
    if (!any) break;
    const size_t keep = std::min(tiles.size(), layers.size());
    layers.resize(keep);
    // Layers are halved before the tiles, since they need the tile sizes from before this step.
    for (size_t i = 0; i < keep; ++i) layers[i] = layers[i].halved(tiles[i].width, tiles[i].height);
    for (LightmapTile& t : tiles) t = t.halved();
    lay = layout(tiles, layers);
    ++halvings;
  }
  if (halvings > 0) report.note(fmt::format("lightmap tiles halved {} times to fit a {} atlas", halvings, cap));
  return Atlas::fill(lay, tiles, layers, encoding, gain);
}

void record_page(const Atlas& atlas, bake::report::Report& report) {
  report.lightmap = bake::report::LightmapSize{static_cast<uint32_t>(atlas.width), static_cast<uint32_t>(atlas.height)};
  report.lightmap_directional = atlas.l1.has_value();
  std::vector<std::string> items;
  if (atlas.encoding == tesk::LightmapEncoding::Gamma8) items.emplace_back("8-bit gamma pages");
  if (atlas.bump) items.emplace_back("3 bump basis planes");
  if (!atlas.styles.empty()) {
    std::vector<unsigned> numbers;
    for (const auto& s : atlas.styles) numbers.push_back(s.style);
    items.push_back(fmt::format("light style layers {}", fmt::join(numbers, ", ")));
  }
  // A linear page with neither bump nor style planes adds no note.
  if (!items.empty()) report.note(fmt::format("lightmap: {}", fmt::join(items, "; ")));
}

}  // namespace tesk_bake::assemble
