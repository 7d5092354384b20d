/*
 * Turns per-cell light samples into the PNG images of a level's light grid, where cell i is texel
 * (i mod X, i div X) of an image X wide and Y·Z high. The planes are filled by a sampler on the
 * calling thread, by samples made on the pool, or slice by slice so that compression overlaps the
 * sampling. Oversized dimensions are refused before pixels are allocated, and one image that fails
 * to encode drops the whole grid. The ambient cube path builds its three base images through the
 * sampler route, then adds face and sun images and replaces the kind, encoding and gain.
 */
#include "images/lightgrid/lightgrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "images/atlas/atlas.h"
#include "scene/ir/scene.h"
#include "scene/report/report.h"

namespace tesk_bake::ir {

using tesk::Vec3;
using RgbaImage = bake::atlas::RgbaImage;

namespace {

constexpr std::string_view TARGET = "tesk_bake::ir";

// An encoder error becomes an empty result, so it costs the level its grid and does not end the
// bake. Exceptions other than tesk::Error still pass through.
std::optional<tesk::BakedImage> png(const RgbaImage& image) {
  try {
    return bake::atlas::encode_png(image);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

// 0..1 with NaN as 0.
float unit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Rounds to the nearest byte: 0.5 gives 127.5, stored as 128. Callers pass the value through
// `unit` first, because lround has no specified result for NaN.
uint8_t round_byte(float v) { return uint8_t(std::clamp<long>(std::lround(v * 255.0f), 0, 255)); }

// LinearHdr values go through the sRGB curve before rounding, so 0.5 becomes about 0.735 and is
// stored as 188; under another encoding 0.5 is stored as 128.
uint8_t encode_channel(float v, tesk::LightmapEncoding encoding) {
  if (encoding == tesk::LightmapEncoding::LinearHdr)
    v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  return round_byte(v);
}

// Maps -1..1 to 0..255: -1 gives 0, 1 gives 255, and 0 gives 127.5, cut to 127 where `round_byte`
// would give 128.
uint8_t direction_byte(float d) {
  float v = (d * 0.5f + 0.5f) * 255.0f;
  return v > 0.0f ? uint8_t(std::min(v, 255.0f)) : 0;  // truncated; NaN as 0
}

// Callers have passed `too_big` by now, so h fits the 32-bit height. Alpha starts at 0 as well and
// has to be written with the colour.
RgbaImage blank(uint32_t w, uint64_t h) {
  RgbaImage img;
  img.width = w;
  img.height = uint32_t(h);
  img.pixels.assign(size_t(w) * h * 4, 0);
  return img;
}

}  // namespace

namespace {

// Three encoded images into a grid of kind AmbientDirectional; none if one failed.
std::optional<tesk::BakedLightGrid> grid_from(Vec3 origin, Vec3 cell, std::array<uint32_t, 3> dims,
                                              std::array<std::optional<tesk::BakedImage>, 3>& encoded) {
  // Checked before anything is moved out, so a failure leaves `encoded` as it was.
  for (const auto& e : encoded)
    if (!e) return std::nullopt;
  tesk::BakedLightGrid grid;
  grid.ambient = std::move(*encoded[0]);
  grid.directional = std::move(*encoded[1]);
  grid.direction = std::move(*encoded[2]);
  grid.origin = origin;
  grid.step = cell;
  grid.dims = dims;
  // Sample bytes are stored as given, so nothing has to be scaled back. `light_grid_cube_images`
  // replaces these three values afterwards.
  grid.gain = 1.0f;
  grid.encoding = tesk::LightmapEncoding::LinearHdr;
  grid.kind = tesk::GridKind::AmbientDirectional;
  return grid;
}

// The three images as PNGs, encoded side by side, into a grid of kind AmbientDirectional.
std::optional<tesk::BakedLightGrid> grid_of(Vec3 origin, Vec3 cell, std::array<uint32_t, 3> dims,
                                            const std::array<const RgbaImage*, 3>& images) {
  std::array<std::optional<tesk::BakedImage>, 3> encoded;
  // Each task writes its own slot, so no lock is needed.
  tesk::pool::for_each(3, [&](size_t i) { encoded[i] = png(*images[i]); });
  return grid_from(origin, cell, dims, encoded);
}

// Tests the image sides X and Y·Z, not the grid's sides: 128x128x128 passes with a height of
// exactly 16384, while 128x129x128 needs 16512 rows and is refused. A zero side passes.
bool too_big(std::array<uint32_t, 3> dims) {
  uint64_t nx = dims[0], ny = dims[1], nz = dims[2];
  // In 64 bits: Y·Z of 65536 × 65536 wraps to 0 in 32.
  if (nx > MAX_GRID_SIDE || ny * nz > MAX_GRID_SIDE) {
    tesk::log::error(TARGET, "a {}x{}x{} light grid is past what a reader accepts: the level goes without one", nx, ny,
                     nz);
    return true;
  }
  return false;
}

struct Planes {
  RgbaImage ambient, directional, direction;
  // The three images are cleared side by side: fresh pages are slow to touch.
  explicit Planes(std::array<uint32_t, 3> dims) {
    const uint64_t h = uint64_t(dims[1]) * dims[2];
    RgbaImage* images[3] = {&ambient, &directional, &direction};
    tesk::pool::for_each(3, [&](size_t i) { *images[i] = blank(dims[0], h); });
  }
  // Different cells touch different bytes, so several threads may put at once.
  void put(size_t cell, const GridSample& s) {
    const size_t at = cell * 4;
    for (int c = 0; c < 3; ++c) {
      ambient.pixels[at + c] = s.ambient[c];
      directional.pixels[at + c] = s.directional[c];
      direction.pixels[at + c] = direction_byte(s.direction[c]);
    }
    ambient.pixels[at + 3] = directional.pixels[at + 3] = direction.pixels[at + 3] = 255;
  }
};

}  // namespace

// Runs on the calling thread, so the sampler may keep state between calls. In a 4x3x2 grid, cell
// (1, 2, 1) lands at (1·3 + 2)·4 + 1 = 21.
std::optional<tesk::BakedLightGrid> light_grid_images(Vec3 origin, Vec3 cell, std::array<uint32_t, 3> dims,
                                                      const GridSampler& sampler) {
  if (too_big(dims)) return std::nullopt;
  const uint64_t nx = dims[0], ny = dims[1];
  Planes planes(dims);
  for (uint32_t z = 0; z < dims[2]; ++z)
    for (uint32_t y = 0; y < dims[1]; ++y)
      for (uint32_t x = 0; x < dims[0]; ++x) planes.put((uint64_t(z) * ny + y) * nx + x, sampler(x, y, z));
  return grid_of(origin, cell, dims, {&planes.ambient, &planes.directional, &planes.direction});
}

std::optional<tesk::BakedLightGrid> light_grid_images(Vec3 origin, Vec3 cell, std::array<uint32_t, 3> dims,
                                                      std::span<const GridSample> samples) {
  if (too_big(dims)) return std::nullopt;
  // Has to follow `too_big`: a non-empty grid then has at most 16384 · 16384 = 2^28 cells, so the
  // product cannot wrap and match by accident.
  TESK_ASSERT(samples.size() == uint64_t(dims[0]) * dims[1] * dims[2]);
  return light_grid_images_made(origin, cell, dims, [&](size_t i) { return samples[i]; });
}

std::optional<tesk::BakedLightGrid> light_grid_images_made(Vec3 origin, Vec3 cell, std::array<uint32_t, 3> dims,
                                                           tesk::pool::FnRef<GridSample(size_t)> sample) {
  if (too_big(dims)) return std::nullopt;
  const uint64_t cells = uint64_t(dims[0]) * dims[1] * dims[2];
  Planes planes(dims);
  // The order in which ranges run does not matter, since `put` finds its bytes from the cell index
  // alone.
  tesk::pool::for_ranges(cells, 1 << 14, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) planes.put(i, sample(i));
  });
  return grid_of(origin, cell, dims, {&planes.ambient, &planes.directional, &planes.direction});
}

// Compression state of one image. `done` sets the ready flags from any thread; the deflate
// position and `next` belong to whoever holds `busy`.
struct GridSlices::Stream {
  explicit Stream(const RgbaImage& image, uint32_t slices) : png(image), ready(new std::atomic<bool>[slices]) {
    // Relaxed is enough, as no other thread can see the object during construction.
    for (uint32_t z = 0; z < slices; ++z) ready[z].store(false, std::memory_order_relaxed);
  }
  bake::atlas::PngStream png;
  std::unique_ptr<std::atomic<bool>[]> ready;
  std::atomic<bool> busy{false};
  // Set when `pump` catches an encoder error; `finish` then leaves the image empty, which drops
  // the grid.
  std::atomic<bool> failed{false};
  uint32_t next = 0;  // the first slice not in the stream; the busy holder's
};

// A grid with a zero side gives null too, without a log line. The constructor is private, so
// make_unique could not call it.
std::unique_ptr<GridSlices> GridSlices::make(std::array<uint32_t, 3> dims) {
  if (too_big(dims) || dims[0] == 0 || dims[1] == 0 || dims[2] == 0) return nullptr;
  return std::unique_ptr<GridSlices>(new GridSlices(dims));
}

GridSlices::GridSlices(std::array<uint32_t, 3> dims) : dims_(dims) {
  // Every byte is set before it is read, so the planes are not cleared: their pages are
  // first touched by the threads that fill them.
  const uint64_t h = uint64_t(dims[1]) * dims[2];
  for (size_t i = 0; i < 3; ++i) {
    planes_[i].width = dims[0];
    planes_[i].height = uint32_t(h);
    // `set` writes four bytes per texel, alpha included, so setting every cell leaves no byte
    // undefined.
    planes_[i].pixels = tesk::unfilled_bytes(size_t(dims[0]) * h * 4);
    streams_[i] = std::make_unique<Stream>(planes_[i], dims[2]);
  }
}

// Defined here because destroying the unique_ptrs needs the complete Stream type.
GridSlices::~GridSlices() = default;

// Shares its conversion with `Planes::put`, which keeps the bytes of both routes equal.
std::array<uint8_t, 3> GridSlices::direction_bytes(Vec3 d) {
  return {direction_byte(d.x), direction_byte(d.y), direction_byte(d.z)};
}

void GridSlices::done(Image image, uint32_t z) {
  Stream& s = *streams_[image];
  // All rows but the first: it is filtered against the slice before, which may not be
  // final yet.
  const size_t rows = dims_[1];
  // With 4 rows a slice, slice 2 covers rows 8 to 11: rows 9 to 11 are filtered here and row 8 in
  // `pump`. With one row a slice the range is empty.
  s.png.filter(size_t(z) * rows + 1, size_t(z + 1) * rows);
  // Stored last, so a thread that loads true also sees the slice's pixels and filtered rows.
  s.ready[z].store(true);
}

void GridSlices::pump(uint32_t most) {
  for (const std::unique_ptr<Stream>& s : streams_) pump(*s, most);
}

// Whoever finds the stream free takes it and feeds it the slices ready in order. Without
// a bound, a slice made ready while the holder lets go is seen by the holder's check
// after it has let go (both sides are sequentially consistent), so none is left behind;
// with one, `finish` takes whatever is left.
void GridSlices::pump(Stream& s, uint32_t most) {
  const uint32_t slices = dims_[2];
  const size_t rows = dims_[1];
  for (;;) {
    bool free = false;
    // The strong form matters: a spurious failure would return with ready slices waiting and
    // nobody holding the stream.
    if (!s.busy.compare_exchange_strong(free, true)) return;
    uint32_t z = s.next;
    try {
      // Compared by subtraction because z + most would wrap for UINT32_MAX. With 10 slices, z = 4
      // and most = 3 the end is 7; unbounded it is 10. The loop stops at the first slice not
      // ready.
      for (const uint32_t end = slices - z > most ? z + most : slices; z < end && s.ready[z].load(); ++z) {
        // Slice z - 1 is already in the stream here, so the row above is final and the first row
        // can be filtered.
        s.png.filter(size_t(z) * rows, size_t(z) * rows + 1);
        s.png.deflate_to(size_t(z + 1) * rows);
      }
    } catch (const tesk::Error&) {
      s.failed.store(true);
      z = slices;  // nothing more goes in
    }
    // `next` is a plain integer: it is written before `busy` is released, so the next holder reads
    // the new value.
    s.next = z;
    s.busy.store(false);
    // Tests the local z, since another thread may already hold the stream and be changing `next`.
    if (most != UINT32_MAX || !(z < slices && s.ready[z].load())) return;
  }
}

// No other thread may still be in `pump`: a held stream would make the call below return at once,
// before `next` has reached the last slice.
std::optional<tesk::BakedLightGrid> GridSlices::finish(Vec3 origin, Vec3 cell) {
  std::array<std::optional<tesk::BakedImage>, 3> encoded;
  tesk::pool::for_each(3, [&](size_t i) {
    Stream& s = *streams_[i];
    pump(s, UINT32_MAX);
    TESK_ASSERT(s.next == dims_[2]);
    if (s.failed.load()) return;
    try {
      encoded[i] = s.png.finish();
    } catch (const tesk::Error&) {
    }
  });
  return grid_from(origin, cell, dims_, encoded);
}

std::optional<tesk::BakedLightGrid> light_grid_cube_images(const GridCubeVolume& volume) {
  // Three u32 sides can pass 2^64 cells; no list can hold that many.
  unsigned __int128 cells = (unsigned __int128)volume.dims[0] * volume.dims[1] * volume.dims[2];
  if (cells == 0 || cells > SIZE_MAX) return std::nullopt;
  size_t n = size_t(cells);
  for (const auto& f : volume.faces)
    if (f.size() != n) return std::nullopt;

  float peak = 0.0f;
  for (const auto& f : volume.faces)
    for (const Vec3& c : f)
      for (int ch = 0; ch < 3; ++ch)
        if (c[ch] > peak) peak = c[ch];  // NaN never compares greater
  // Colours are stored divided by p, which becomes the gain: with a peak of 4, a 2 is stored as
  // 0.5. The floor of 1 keeps dim volumes unscaled and avoids dividing by zero.
  float p = std::max(peak, 1.0f);
  float s = 1.0f / p;
  const auto enc = volume.encoding;

  uint32_t nx = volume.dims[0], ny = volume.dims[1];
  static const Vec3 AXES[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  auto sampler = [&](uint32_t x, uint32_t y, uint32_t z) {
    size_t i = size_t(x) + size_t(nx) * (size_t(y) + size_t(ny) * z);
    Vec3 m{};
    size_t brightest = 0;
    float best = 0.0f;
    for (size_t k = 0; k < 6; ++k) {
      Vec3 c = volume.faces[k][i];
      m = m + c;
      float lum = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
      // On a tie the earlier axis stays.
      if (k == 0 || lum > best) best = lum, brightest = k;
    }
    m = m / 6.0f;
    Vec3 ck = volume.faces[brightest][i];
    GridSample out;
    out.direction = AXES[brightest];
    for (int ch = 0; ch < 3; ++ch) {
      out.ambient[ch] = encode_channel(unit(m[ch] * s), enc);
      // The brightest face is chosen by luminance, so one of its channels can lie below the mean;
      // that difference is held at 0.
      out.directional[ch] = encode_channel(unit(std::max(ck[ch] - m[ch], 0.0f) * s), enc);
    }
    return out;
  };
  // Oversized volumes end here, before the face images are allocated.
  auto grid = light_grid_images(volume.origin, volume.cell, volume.dims, sampler);
  if (!grid) return std::nullopt;

  // Same layout as the cell index: texel (i mod X, i div X).
  size_t h = n / nx;
  std::array<tesk::BakedImage, 6> faces;
  for (size_t k = 0; k < 6; ++k) {
    RgbaImage img = blank(nx, h);
    for (size_t i = 0; i < n; ++i) {
      const Vec3& c = volume.faces[k][i];
      for (int ch = 0; ch < 3; ++ch) img.pixels[i * 4 + ch] = encode_channel(unit(c[ch] * s), enc);
      img.pixels[i * 4 + 3] = 255;
    }
    auto e = png(img);
    if (!e) return std::nullopt;
    faces[k] = std::move(*e);
  }
  grid->faces = std::move(faces);
  // A sun list of another length is no error: the grid goes without the image. Its values skip
  // both the gain and the transfer curve.
  if (volume.sun.size() == n) {
    RgbaImage img = blank(nx, h);
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = round_byte(unit(volume.sun[i]));
      img.pixels[i * 4] = img.pixels[i * 4 + 1] = img.pixels[i * 4 + 2] = b;
      img.pixels[i * 4 + 3] = 255;
    }
    auto e = png(img);
    if (!e) return std::nullopt;
    grid->sun_visibility = std::move(*e);
  }
  grid->kind = tesk::GridKind::AmbientCube;
  grid->encoding = enc;
  grid->gain = p;
  return grid;
}

// The volume leaves the scene even when encoding fails, so a second call goes straight to the
// frontend's grid.
std::optional<tesk::BakedLightGrid> scene_light_grid(Scene& scene, bake::report::Report& report) {
  if (scene.grid_cubes) {
    GridCubeVolume volume = std::move(*scene.grid_cubes);
    scene.grid_cubes.reset();
    if (auto grid = light_grid_cube_images(volume)) return grid;
    report.note("the ambient cube light grid could not be encoded");
  }
  return scene.light_grid;
}

}  // namespace tesk_bake::ir
