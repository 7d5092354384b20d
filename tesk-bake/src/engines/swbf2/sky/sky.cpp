/*
 * Reads a sky chunk into optional settings and renders them as a cube map in linear colour. A
 * texel of the cube gets its colour from the dome image, or from a flat colour without one, and is
 * then blended towards the ground by its height. The fog range and the finished cube are handed
 * out separately, the cube under the map's single sky name.
 */
#include "engines/swbf2/sky/sky.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "engines/swbf2/cfg/cfg.h"
#include "engines/swbf2/light/light.h"

namespace tesk_bake::swbf2::sky {

namespace {

constexpr uint32_t DOME_INFO = 0x185AB6C2, TEXTURE = 0x3C6468F4, ANGLE = 0xAD544418, AMBIENT = 0x1C9640EB,
                   SKY_INFO = 0x06C0D3E6, FOG_COLOR = 0x023B1FCE, FOG_RANGE = 0xCF49A8D4,
                   NEAR_SCENE_RANGE = 0x50551C9A, FAR_SCENE_RANGE = 0x01192B7B;

// Needs at least two values and ignores any further ones; a shorter entry counts as absent.
std::optional<std::array<float, 2>> pair_of(cfg::Node parent, uint32_t hash) {
  if (auto c = parent.child(hash); c && c->values().size() >= 2) return std::array{c->values().f32(0), c->values().f32(1)};
  return std::nullopt;
}

std::optional<cfg::Node> first(cfg::Node root, uint32_t hash) { return root.child(hash); }

}  // namespace

Sky read(const ucfb::Chunk& chunk) {
  Sky s;
  s.name = chunk.asset_name().value_or("");
  const cfg::Tree tree = cfg::parse(chunk.data);
  const cfg::Node root = tree.root();
  if (auto dome = first(root, DOME_INFO)) {
    if (auto t = dome->child(TEXTURE))
      if (auto text = t->text()) s.dome_texture = ucfb::lower(*text);
    // An angle entry without values leaves the turn at 0 degrees.
    if (auto a = dome->child(ANGLE); a && !a->values().empty()) s.dome_angle = a->values().f32(0);
    if (auto a = dome->child(AMBIENT)) s.ambient = light::colour(a->values());
  }
  if (auto info = first(root, SKY_INFO)) {
    if (auto c = info->child(FOG_COLOR)) s.fog_colour = light::colour(c->values());
    s.fog_range = pair_of(*info, FOG_RANGE);
    s.near_scene_range = pair_of(*info, NEAR_SCENE_RANGE);
    s.far_scene_range = pair_of(*info, FAR_SCENE_RANGE);
  }
  return s;
}

cubemap::Cube cube(const Sky& sky, const bake::atlas::RgbaImage* dome, tesk::Vec3 ground, uint32_t size) {
  // Sizes below 4 are raised to 4, and one above the limit gives a black cube of the largest size
  // instead of an error.
  const uint32_t n = std::max<uint32_t>(size, 4);
  if (n > cubemap::MAX_SIZE) return cubemap::Cube::black(cubemap::MAX_SIZE);
  const float angle = sky.dome_angle * 3.14159265358979f / 180.0f;
  // The buffer must hold four bytes per pixel for the stated size, since the sampling below
  // indexes it without further checks.
  const bool has_dome = dome && dome->width > 0 && dome->height > 0 &&
                        dome->pixels.size() >= size_t(dome->width) * dome->height * 4;
  // The sRGB curve as a table, one entry per byte value: 10 is 0.039 and takes the straight part,
  // 11 is 0.043 and takes the power.
  float linear[256];
  for (int b = 0; b < 256; ++b) {
    const float c = float(b) / 255.0f;
    linear[b] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
  const tesk::Vec3 flat = sky.ambient.value_or(DEFAULT_SKY);
  constexpr float TWO_PI = 6.28318530717959f;
  cubemap::Faces faces;
  for (uint32_t f = 0; f < 6; ++f) {
    std::vector<float>& out = faces[f];
    out.resize(size_t(n) * n * 3);
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        const tesk::Vec3 raw = cubemap::texel_direction(f, i, j, n);
        const tesk::Vec3 d = raw / tesk::length(raw);
        tesk::Vec3 c = flat;
        if (has_dome) {
          const float a = std::atan2(d.z, d.x) + angle;
          const float turns = a / TWO_PI;
          // The part after floor wraps negative angles: without a dome turn, direction (0, 0, -1)
          // gives -0.25 turns, so 0.75, column 768 of 1024.
          const float frac = turns - std::floor(turns);
          const uint32_t w = dome->width, h = dome->height;
          const uint32_t col = std::min(uint32_t(frac * float(w)), w - 1);
          const float y = std::clamp(d.y, -1.0f, 1.0f);
          // Rows follow height, not angle: y = 0.5 with 256 rows gives row 128. At or below the
          // horizon the product is 256, which the minimum brings back to 255.
          const uint32_t row = std::min(uint32_t((1.0f - std::max(y, 0.0f)) * float(h)), h - 1);
          const uint8_t* px = dome->pixels.data() + (size_t(row) * w + col) * 4;
          c = {linear[px[0]], linear[px[1]], linear[px[2]]};
        }
        // The blend starts above the horizon: y = 0.17 is all sky, 0 is half and half, and -0.17
        // is all ground.
        const float t = std::clamp((0.17f - d.y) / 0.34f, 0.0f, 1.0f);
        // Exact at both ends: the sky alone above, the ground alone below.
        c = {std::lerp(c.x, ground.x, t), std::lerp(c.y, ground.y, t), std::lerp(c.z, ground.z, t)};
        float* o = out.data() + (size_t(j) * n + i) * 3;
        o[0] = c.x, o[1] = c.y, o[2] = c.z;
      }
  }
  try {
    return cubemap::Cube::from_faces(n, std::move(faces));
  } catch (const tesk::Error&) {
    return cubemap::Cube::black(n);
  }
}

std::optional<std::array<float, 2>> fog(const Sky& sky, float scale) {
  // Written as a negated "greater than" so that equal ends and NaNs are refused too.
  if (!sky.fog_colour || !sky.fog_range || !((*sky.fog_range)[1] > (*sky.fog_range)[0])) return std::nullopt;
  return std::array{(*sky.fog_range)[0] * scale, (*sky.fog_range)[1] * scale};
}

cubemap::Cube Skies::load(std::string_view asked, uint32_t max_face) const {
  // Names are compared without regard to case.
  if (ucfb::lower(asked) != ucfb::lower(name)) tesk::fail("{}: this map has only the sky `{}`", asked, name);
  // With a limit of 100, a 256 cube goes to 128 and then 64.
  return cubemap::halve_to(cube, max_face);
}

}  // namespace tesk_bake::swbf2::sky
