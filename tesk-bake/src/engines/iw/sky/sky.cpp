/*
 * Finds the skies in an install's images, picks one by the brightness of its front face and loads
 * it as a cube. The base name that pick returns is what load takes. Each pick goes through
 * candidates again, which reads and decodes the front faces anew, so it is costly to call often. A
 * cube-map image goes through cube_from_game_faces, which resamples it into the level's axes,
 * while six separate images go straight to cube_from_rgba.
 */
#include "engines/iw/sky/sky.h"

#include <algorithm>
#include <compare>
#include <map>

#include <fmt/format.h>

#include "core/error.h"
#include "core/vec.h"
#include "engines/iw/iwi/iwi.h"
#include "engines/iw/vfs/image_files.h"
#include "images/sky/sky.h"

namespace tesk_bake::iw::sky {
namespace {

using bake::atlas::RgbaImage;
using tesk::Vec3;

// The front face's brightness: Rec. 709 luma of the stored 8-bit values, not linearised.
float score_of(const RgbaImage& image) {
  // The sum stops where the pixel data ends but is divided by the full pixel count, at least 1, so
  // an empty image scores 0. Pure red scores 0.2126.
  const size_t pixels = size_t(image.width) * image.height;
  double sum = 0;
  for (size_t p = 0; p < pixels && p * 4 + 2 < image.pixels.size(); ++p)
    sum += 0.2126 * image.pixels[p * 4] + 0.7152 * image.pixels[p * 4 + 1] + 0.0722 * image.pixels[p * 4 + 2];
  return float(sum / (double(std::max<size_t>(pixels, 1)) * 255.0));
}

// Output face f's direction for face coordinates (a, b), in the games' axes (z up): the
// level's y is the games' z, the level's z the games' -y.
Vec3 game_direction(uint32_t f, float a, float b) {
  // The centre of face 2 gives (0, 0, 1), up in the games' axes, which is the level's +y.
  switch (f) {
    case 0: return {1, a, -b};
    case 1: return {-1, -a, -b};
    case 2: return {a, -b, 1};
    case 3: return {a, b, -1};
    case 4: return {a, -1, -b};
    default: return {-a, 1, -b};
  }
}

}  // namespace

cubemap::Cube cube_from_game_faces(std::vector<RgbaImage> faces, uint32_t limit) {
  // Built with no limit so that sampling reads full detail; the limit applies only to the finished
  // cube.
  const cubemap::Cube source = cube_from_rgba(std::move(faces), 0);
  const uint32_t n = source.size;
  cubemap::Cube out = cubemap::Cube::black(n);
  for (uint32_t f = 0; f < 6; ++f) {
    std::vector<float>& face = out.faces[f];
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t c = 0; c < n; ++c) {
        // Samples at texel centres: with n = 4 the columns give -0.75, -0.25, 0.25 and 0.75.
        const float a = (float(c) + 0.5f) / float(n) * 2 - 1;
        const float b = (float(r) + 0.5f) / float(n) * 2 - 1;
        const Vec3 d = game_direction(f, a, b);
        // One component is always 1 or -1, so the length is at least 1 and the division holds.
        const Vec3 colour = source.sample(d * (1 / tesk::length(d)));
        float* t = &face[(size_t(r) * n + c) * 3];
        t[0] = colour.x, t[1] = colour.y, t[2] = colour.z;
      }
  }
  return cubemap::halve_to(out, limit);
}

std::vector<Candidate> Skies::candidates() const {
  std::map<std::string, uint32_t> counts;  // byte order of the base names
  for (const std::string& name : files_.image_names()) {
    // Splits at the last underscore, so "a_b_ft" belongs to the base "a_b".
    const size_t at = name.rfind('_');
    if (at == std::string::npos) continue;
    const std::string_view suffix = std::string_view(name).substr(at + 1);
    if (std::find(std::begin(FACES), std::end(FACES), suffix) == std::end(FACES)) continue;
    ++counts[name.substr(0, at)];
  }
  std::vector<Candidate> out;
  for (const auto& [base, count] : counts) {
    const auto bytes = files_.read_image(base + "_ft");
    if (!bytes) continue;
    // Parsing and decoding both sit inside, so either failure drops this one sky and the loop goes
    // on.
    try {
      // Fewer than six listed faces: only a cube map holds the whole sky in "_ft".
      if (count < 6 && !iwi::parse(*bytes).cube()) continue;
      out.push_back({base, score_of(iwi::decode(*bytes))});
    } catch (const tesk::Error&) {
      continue;  // an unreadable front face leaves the sky out
    }
  }
  return out;
}

std::optional<std::pair<std::string, float>> Skies::pick(bool bright, std::string_view leave_out) const {
  // A score between the two ranges, such as 0.3, suits neither time of day.
  const float lo = bright ? 0.35f : 0.03f, hi = bright ? 0.75f : 0.25f;
  std::vector<Candidate> kept;
  for (Candidate& c : candidates())
    if (c.base != leave_out && c.score >= lo && c.score <= hi) kept.push_back(std::move(c));
  if (kept.empty()) return std::nullopt;
  // Being stable, the sort leaves equal scores in name order, so a tie goes to the last name by
  // day and the first by night.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return std::strong_order(a.score, b.score) < 0; });
  const Candidate& c = bright ? kept.back() : kept.front();
  return std::pair{c.base, c.score};
}

cubemap::Cube Skies::load(std::string_view name, uint32_t limit) const {
  // A missing "_ft" or one that is not a cube map falls through to the six-image path, which reads
  // it again.
  if (const auto ft = files_.read_image(fmt::format("{}_ft", name))) {
    const iwi::Header header = iwi::parse(*ft);
    if (header.cube()) {
      const iwi::Level full = iwi::levels(header, *ft).front();
      // The largest level holds its six faces one after another in equal parts.
      const size_t part = full.bytes.size() / 6;
      std::vector<RgbaImage> faces;
      for (size_t i = 0; i < 6; ++i)
        faces.push_back(tesk::with_context(fmt::format("sky {} face {}", name, i), [&] {
          return iwi::decode_level(header.format, full.width, full.height, full.bytes.subspan(i * part, part));
        }));
      return cube_from_game_faces(std::move(faces), limit);
    }
  }
  std::vector<RgbaImage> faces;
  // The order of FACES sets which side of the cube each image becomes.
  for (std::string_view suffix : FACES) {
    const std::string face = fmt::format("{}_{}", name, suffix);
    const auto bytes = files_.read_image(face);
    if (!bytes) tesk::fail("no images/{}.iwi for sky {}", face, name);
    faces.push_back(tesk::with_context(fmt::format("sky face {}", face), [&] { return iwi::decode(*bytes); }));
  }
  return cube_from_rgba(std::move(faces), limit);
}

}  // namespace tesk_bake::iw::sky
