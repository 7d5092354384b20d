/*
 * Stores cubes, either as one BC6H image with all mips or as a PNG strip for viewing. bake checks
 * the cube, has prefilter build the full chain and hands it to encode, which also accepts chains
 * made elsewhere and so checks the level sizes itself. write_png works apart from these, on a
 * single cube.
 */
#include <spng.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "images/bcenc/bcenc.h"
#include "images/cubemap/cubemap.h"

namespace tesk_bake::cubemap {

tesk::BakedImage bake(const Cube& cube, uint32_t samples) {
  // A cube's fields are open to whoever made it (a sky loader, say): check them before
  // the filter samples them.
  if (cube.size > MAX_SIZE) tesk::fail("a cube of size {} is past the limit of {}", cube.size, MAX_SIZE);
  const size_t want = size_t(cube.size) * cube.size * 3;
  for (const auto& f : cube.faces)
    if (f.size() != want) tesk::fail("a cube face has {} floats, not {}", f.size(), want);
  // Counts the halvings down to side 1: 256 gives 9 levels, and 5 gives 3 (5, 2, 1). An empty cube
  // gives one level of side 0, which encode refuses because it expects at least 1.
  uint32_t levels = uint32_t(std::bit_width(std::max<uint32_t>(1, cube.size)));
  return encode(prefilter(cube, levels, samples));
}

tesk::BakedImage encode(const std::vector<Cube>& levels) {
  if (levels.empty()) tesk::fail("a cubemap needs at least one level");
  uint32_t base = levels[0].size;
  for (size_t i = 0; i < levels.size(); ++i) {
    uint32_t want = i < 32 ? std::max<uint32_t>(1, base >> i) : 1;
    if (levels[i].size != want) tesk::fail("level {} is {} where {} was expected", i, levels[i].size, want);
  }
  // The image records its level count in a byte.
  if (levels.size() > 255) tesk::fail("a cubemap of {} levels is past 255", levels.size());
  // Faces vary fastest, so all six faces of a level sit together before the next, smaller level: k
  // = 8 is level 1, face 2 (+Y).
  auto parts = tesk::pool::map_ordered<std::vector<uint8_t>>(levels.size() * 6, [&](size_t k) {
    const Cube& c = levels[k / 6];
    return bcenc::bc6h(c.faces[k % 6], c.size, c.size);
  });
  tesk::BakedImage out;
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  out.bytes.reserve(total);
  for (const auto& p : parts) out.bytes.insert(out.bytes.end(), p.begin(), p.end());
  out.width = base;
  out.height = base;
  out.color = tesk::ColorSpace::Linear;
  out.encoding = tesk::ImageEncoding::Bc6h;
  out.mips = uint8_t(levels.size());
  out.layers = 6;
  return out;
}

namespace {

uint8_t tone_byte(float c) {
  float p = c > 0.0f ? c : 0.0f;  // NaN too
  // Infinity is set apart because inf / inf would be NaN. A value of 1 becomes 0.5, then about
  // 0.73 after gamma, and is stored as 186.
  float v = std::isinf(p) ? 1.0f : std::pow(p / (p + 1.0f), 0.45454544f);
  return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

bool ends_with_png(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return ext == ".png";
}

}  // namespace

void write_png(const Cube& cube, const std::string& path) {
  tesk::with_context("write " + path, [&] {
    if (!ends_with_png(path)) tesk::fail("only .png images can be written");
    uint32_t n = cube.size;
    uint32_t w = 6 * n;
    std::vector<uint8_t> rgb(size_t(w) * n * 3);
    for (uint32_t f = 0; f < 6; ++f)
      for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t ch = 0; ch < 3; ++ch)
            rgb[(size_t(j) * w + size_t(f) * n + i) * 3 + ch] = tone_byte(cube.faces[f][(size_t(j) * n + i) * 3 + ch]);
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx) tesk::fail("out of memory");
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = n;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int r = spng_set_ihdr(ctx.get(), &ihdr);
    // SPNG_FMT_PNG means the pixels are already in the layout the header declares, so rgb must
    // hold exactly w * n * 3 bytes. If setting the header failed, encoding is skipped and that
    // first error is reported.
    if (!r) r = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (r) tesk::fail("encode png: {}", spng_strerror(r));
    size_t len = 0;
    int err = 0;
    // The encoder hands over ownership of this buffer, which comes from malloc, hence std::free.
    std::unique_ptr<void, void (*)(void*)> buf(spng_get_png_buffer(ctx.get(), &len, &err), std::free);
    if (!buf || err) tesk::fail("encode png: {}", spng_strerror(err));
    tesk::fs::write_file(path, std::span<const uint8_t>(static_cast<const uint8_t*>(buf.get()), len));
  });
}

}  // namespace tesk_bake::cubemap
