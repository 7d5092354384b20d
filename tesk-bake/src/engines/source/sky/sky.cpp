/*
 * Turns the six face textures of a skybox into one cube, and rates skyboxes by the average luma of
 * a single face. A face travels from material to base texture name to decoded VTF, and is then
 * halved under a size limit; cube loading and the candidate scan share that path with different
 * limits. Nothing is cached, so each pick lists and decodes again through the file system that
 * Skies holds by reference, which has to outlive it.
 */
#include "engines/source/sky/sky.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vmt/vmt.h"
#include "engines/source/vtf/vtf.h"
#include "images/atlas/atlas.h"
#include "images/cubemap/cubemap.h"
#include "images/sky/sky.h"

namespace tesk_bake::source::sky {
namespace {

using bake::atlas::RgbaImage;

std::string text_of(const std::vector<uint8_t>& bytes) {
  return tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The loop ends at the first size where neither side exceeds the limit, so the result can be
// smaller than asked: a 1024 square with limit 300 goes through 512 to 256.
RgbaImage halve_to(RgbaImage image, uint32_t limit) {
  while (limit != 0 && (image.width > limit || image.height > limit))
    image = bake::atlas::downsample(image, bake::atlas::USE_ALBEDO);
  return image;
}

}  // namespace

RgbaImage face_image(const vfs::SourceVfs& vfs, std::string_view name, std::string_view suffix) {
  const std::string face = fmt::format("skybox/{}{}", name, suffix);
  std::string texture = face;
  if (auto found = vfs.find_under(face, "vmt")) {
    vmt::MaterialDef m = tesk::with_context(found->first, [&] { return vmt::parse(text_of(found->second)); });
    std::vector<std::string> chain;
    m = vmt::resolve_depth(
        std::move(m),
        [&](std::string_view path) -> std::optional<std::string> {
          auto bytes = vfs.read(path);
          if (!bytes) return std::nullopt;
          return text_of(*bytes);
        },
        0, chain);
    std::optional<std::string> base = m.get("$basetexture");
    // A $basetexture of nothing but blanks counts as missing. If $basetexture2 is no better,
    // `texture` keeps the face's own path, the same as when there is no material.
    if (!base || trim_ascii(*base).empty()) base = m.get("$basetexture2");
    if (base && !trim_ascii(*base).empty()) texture = vmt::normalise_texture(*base);
  }
  const auto vtf = vfs.find_under(texture, "vtf");
  if (!vtf) tesk::fail("no {}.vtf for sky face {}", texture, face);
  const vtf::Image image = tesk::with_context(vtf->first, [&] { return vtf::decode(vtf->second); });
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels = image.rgba;
  return out;
}

cubemap::Cube load_cube(const vfs::SourceVfs& vfs, std::string_view name, uint32_t limit) {
  std::vector<RgbaImage> faces;
  // The loop order decides which side of the cube each image becomes, so it must stay the order of
  // FACES.
  for (std::string_view suffix : FACES) faces.push_back(halve_to(face_image(vfs, name, suffix), limit));
  return cube_from_rgba(std::move(faces), limit);
}

std::vector<Candidate> candidates(const vfs::SourceVfs& vfs) {
  constexpr std::string_view dir = "materials/skybox/";
  std::map<std::string, int> counts;
  for (const std::string& path : vfs.list(dir)) {
    if (!path.ends_with(".vmt")) continue;
    const size_t at = path.find(dir);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(path).substr(at + dir.size());
    rest.remove_suffix(4);
    // Two characters or fewer would leave no sky name once the suffix is cut.
    // "materials/skybox/duskft.vmt" leaves "duskft", which splits into "dusk" and "ft".
    if (rest.size() <= 2) continue;
    const std::string_view tail = rest.substr(rest.size() - 2);
    if (std::find(std::begin(FACES), std::end(FACES), tail) == std::end(FACES)) continue;
    const std::string_view base = rest.substr(0, rest.size() - 2);
    // A slash left in the name means a subfolder of the skybox directory; those skies are not
    // offered.
    if (base.find('/') != std::string_view::npos) continue;
    ++counts[std::string(base)];
  }
  std::vector<Candidate> out;
  for (const auto& [base, n] : counts) {
    if (n < 6) continue;
    RgbaImage image;
    try {
      // Only an average is needed, so a small copy of the face will do.
      image = halve_to(face_image(vfs, base, "ft"), 64);
    } catch (const tesk::Error&) {
      continue;  // an unreadable front face leaves the sky out
    }
    const size_t pixels = size_t(image.width) * image.height;
    double sum = 0;
    for (size_t p = 0; p < pixels && p * 4 + 2 < image.pixels.size(); ++p)
      sum += 0.2126 * image.pixels[p * 4] + 0.7152 * image.pixels[p * 4 + 1] + 0.0722 * image.pixels[p * 4 + 2];
    // The three weights add up to 1, so dividing by 255 per pixel keeps the result in 0..1: a
    // uniform grey of 51 gives 0.2. The floor of one pixel keeps an empty image from dividing by
    // zero.
    out.push_back({base, float(sum / (double(std::max<size_t>(pixels, 1)) * 255.0))});
  }
  return out;
}

std::optional<std::pair<std::string, float>> Skies::pick(bool day, std::string_view name) const {
  // The ranges leave a gap, so a sky at 0.3 is picked for neither day nor night.
  const float lo = day ? 0.35f : 0.03f, hi = day ? 0.75f : 0.25f;
  std::vector<Candidate> kept;
  for (Candidate& c : candidates(vfs_))
    if (c.name != name && c.brightness >= lo && c.brightness <= hi) kept.push_back(std::move(c));
  if (kept.empty()) return std::nullopt;
  // Candidates arrive in name order and the sort is stable, so among equally bright skies night
  // takes the first name and day the last.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    return std::strong_order(a.brightness, b.brightness) < 0;
  });
  const Candidate& c = day ? kept.back() : kept.front();
  return std::pair{c.name, c.brightness};
}

cubemap::Cube Skies::load(std::string_view name, uint32_t limit) const { return load_cube(vfs_, name, limit); }

}  // namespace tesk_bake::source::sky
