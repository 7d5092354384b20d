/*
 * Finds six-image skies in a layered file system, scores them by brightness, and turns a named one
 * into a cube map. Choosing is lenient: a sky whose front face cannot be found or decoded just
 * drops out. Loading is strict and throws on the first face that is missing. The file system is
 * held by reference in the sky source, so it must outlive that object.
 */
#include "images/sky/sky.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "core/error.h"
#include "core/pool.h"
#include "readers/pk3/pk3.h"

namespace tesk_bake {

cubemap::Cube cube_from_rgba(std::vector<bake::atlas::RgbaImage> faces, uint32_t limit) {
  if (faces.size() != 6) tesk::fail("a sky needs six faces, got {}", faces.size());
  uint32_t size = 0;
  for (const auto& f : faces) size = std::max({size, f.width, f.height});
  if (size == 0) tesk::fail_text("a sky face is empty");
  // Checked before the faces are stretched, so a huge face never costs its square.
  if (size > cubemap::MAX_SIZE) tesk::fail("a cube of size {} is past the limit of {}", size, cubemap::MAX_SIZE);
  std::array<std::vector<uint8_t>, 6> square;
  for (size_t k = 0; k < 6; ++k) {
    auto& f = faces[k];
    size_t have = size_t(f.width) * f.height * 4;
    // A short buffer is refused because the resize and the conversion read width times height
    // texels. A longer one is trimmed, so a face moved on unchanged holds exactly size * size * 4
    // bytes.
    if (f.pixels.size() < have) tesk::fail("a cube face has {} bytes, not {}", f.pixels.size(), have);
    f.pixels.resize(have);
    if (f.width == size && f.height == size) {
      square[k] = std::move(f.pixels);
      continue;
    }
    // Nothing to stretch from: a face with no texels beside faces that have some.
    if (f.width == 0 || f.height == 0) tesk::fail_text("a sky face is empty");
    square[k].resize(size_t(size) * size * 4);
    // Strides of 0 mean tightly packed rows. The linear colour space setting makes the filter
    // blend the stored sRGB values as they are; from_srgb8 converts them afterwards. Alpha is
    // filtered like any other channel.
    stbir_resize_uint8_generic(f.pixels.data(), int(f.width), int(f.height), 0, square[k].data(), int(size), int(size), 0,
                               4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
  }
  // Halving can end well below the limit: a cube of 2048 under a limit of 600 goes to 1024, then
  // 512.
  cubemap::Cube cube = cubemap::from_srgb8(square, size);
  while (limit != 0 && cube.size > limit) cube = cube.resize(cube.size / 2);
  return cube;
}

}  // namespace tesk_bake

namespace tesk_bake::sky {

namespace {

bool is_face(std::string_view s) {
  return std::find(std::begin(FACES), std::end(FACES), s) != std::end(FACES);
}

std::vector<std::string> env_names(const q3::pk3::Vfs& vfs) {
  auto env = [](std::string_view k) { return k.size() > 3 && k.starts_with("env/"); };
  std::vector<std::string> names;
  for (const auto& s : vfs.sources) {
    if (auto* a = std::get_if<q3::pk3::Archive>(&s)) {
      for (const auto& [key, e] : a->pk3->entries)
        if (env(key)) names.push_back(key);
    } else {
      q3::pk3::list(std::get<q3::pk3::Dir>(s), env, names);
    }
  }
  // A file present in several sources is listed once per source, and must count as one face below.
  // Sorting first is what lets unique drop every repeat.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<Candidate> candidates(const q3::pk3::Vfs& vfs) {
  std::map<std::string, int> faces;
  for (const std::string& n : env_names(vfs)) {
    std::string_view stem = n;
    // "env/my_sky_ft.tga" loses its extension, then splits at the last underscore into base
    // "env/my_sky" and face "ft", so a base may itself contain underscores.
    if (size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
    size_t us = stem.rfind('_');
    if (us == std::string_view::npos || !is_face(stem.substr(us + 1))) continue;
    faces[std::string(stem.substr(0, us))] += 1;
  }
  std::vector<std::string> bases;
  for (const auto& [base, count] : faces)
    if (count >= 6) bases.push_back(base);
  // One decode per sky: the pool takes them side by side, collected in name order.
  auto scored = tesk::pool::map_ordered<std::optional<Candidate>>(bases.size(), [&](size_t i) -> std::optional<Candidate> {
    auto found = vfs.find_image(bases[i] + "_ft");
    if (!found) return std::nullopt;
    bake::atlas::RgbaImage img;
    try {
      img = bake::atlas::decode(found->first, found->second);
    } catch (const tesk::Error&) {
      return std::nullopt;
    }
    // The weights add up to 1, so an all-white face scores 255 per texel and a brightness of 1.
    // The test on t * 4 + 2 keeps the reads inside a pixel buffer shorter than the stated size.
    double sum = 0;
    size_t texels = size_t(img.width) * img.height;
    for (size_t t = 0; t < texels && t * 4 + 2 < img.pixels.size(); ++t) {
      const uint8_t* p = img.pixels.data() + t * 4;
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
    return Candidate{bases[i], static_cast<float>(sum / (double(texels) * 255.0))};
  });
  std::vector<Candidate> out;
  for (auto& c : scored)
    if (c) out.push_back(std::move(*c));
  return out;
}

// The bounds are inclusive and apply before the choice: by day, skies of 0.4, 0.6 and 0.8 give the
// one of 0.6. None is returned when no sky lies in the range.
std::optional<std::pair<std::string, float>> pick(const q3::pk3::Vfs& vfs, bool day, std::string_view exclude) {
  float lo = day ? 0.35f : 0.03f, hi = day ? 0.75f : 0.25f;
  std::vector<Candidate> keep;
  for (Candidate& c : candidates(vfs))
    if (c.base != exclude && c.brightness >= lo && c.brightness <= hi) keep.push_back(std::move(c));
  if (keep.empty()) return std::nullopt;
  // Candidates arrive in name order and the sort is stable, so ties resolve the same way on each
  // run: the last name by day, the first by night.
  std::stable_sort(keep.begin(), keep.end(), [](const Candidate& a, const Candidate& b) { return a.brightness < b.brightness; });
  const Candidate& c = day ? keep.back() : keep.front();
  return std::pair{c.base, c.brightness};
}

cubemap::Cube load_cube(const q3::pk3::Vfs& vfs, std::string_view name, uint32_t limit) {
  std::vector<bake::atlas::RgbaImage> faces;
  // FACES is in cube face order, and cube_from_rgba knows a face only by its position, so this
  // order decides which side each image lands on.
  for (std::string_view suffix : FACES) {
    std::string face = fmt::format("{}_{}", name, suffix);
    auto found = vfs.find_image(face);
    if (!found) tesk::fail("no {} for sky {}", face, name);
    faces.push_back(tesk::with_context(fmt::format("sky face {}", face), [&] {
      return bake::atlas::load_texture(found->first, std::move(found->second), limit).pixels;
    }));
  }
  return cube_from_rgba(std::move(faces), limit);
}

std::optional<std::pair<std::string, float>> VfsSky::pick(bool want_day, std::string_view current) const {
  // The qualifier is needed: a plain pick would find this member instead of the free function.
  return sky::pick(vfs, want_day, current);
}

cubemap::Cube VfsSky::load(std::string_view name, uint32_t max_face) const { return load_cube(vfs, name, max_face); }

}  // namespace tesk_bake::sky
