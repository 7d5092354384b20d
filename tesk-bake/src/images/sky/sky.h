// Six-image sky boxes of the Quake 3 family ("env/xyz_ft.tga" and its five siblings):
// finding them in a layered file system, measuring their brightness, picking one for a
// time of day, and loading one into a cube map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/atlas/atlas.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/sky_source.h"

namespace tesk_bake::q3::pk3 {
struct Vfs;
}

namespace tesk_bake {

// Six RGBA8 faces of any sizes in cube face order, stretched to the largest side with a
// tent filter, converted from sRGB, and halved while larger than `limit` (0: no limit).
cubemap::Cube cube_from_rgba(std::vector<bake::atlas::RgbaImage> faces, uint32_t limit);

}  // namespace tesk_bake

namespace tesk_bake::sky {

// Face suffixes in cube face order (+x, -x, +y, -y, +z, -z).
inline constexpr std::string_view FACES[6] = {"ft", "bk", "up", "dn", "rt", "lf"};

struct Candidate {
  std::string base;  // "env/xyz", without face suffix or extension
  float brightness = 0;  // mean luma of the front face, 0 to 1
  bool operator==(const Candidate&) const = default;
};

// The sky boxes of a file system in byte order of their names. Never fails: whatever
// cannot be read is left out.
std::vector<Candidate> candidates(const q3::pk3::Vfs& vfs);
// A sky for the day (brightness 0.35 to 0.75, the brightest) or the night (0.03 to
// 0.25, the darkest), other than `exclude`.
std::optional<std::pair<std::string, float>> pick(const q3::pk3::Vfs& vfs, bool day, std::string_view exclude);
// The sky box `name` as a cube whose faces are at most `limit` (0: no limit).
cubemap::Cube load_cube(const q3::pk3::Vfs& vfs, std::string_view name, uint32_t limit);

// A file system as the sky source of assembly.
struct VfsSky final : ir::SkySource {
  explicit VfsSky(const q3::pk3::Vfs& v) : vfs(v) {}
  std::optional<std::pair<std::string, float>> pick(bool want_day, std::string_view current) const override;
  cubemap::Cube load(std::string_view name, uint32_t max_face) const override;
  const q3::pk3::Vfs& vfs;
};

}  // namespace tesk_bake::sky
