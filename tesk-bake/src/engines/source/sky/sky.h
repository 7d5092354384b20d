// Source skyboxes: the six face materials of "materials/skybox/<name><face>.vmt" made into
// a cube, and a counterpart day or night sky chosen among the game's skyboxes by the
// brightness of their front face.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/ir/rgba.h"
#include "scene/ir/sky_source.h"

namespace tesk_bake::source::vfs {
class SourceVfs;
}

namespace tesk_bake::source::sky {

// Face suffixes in cube order (+x, -x, +y, -y, +z, -z), none rotated.
inline constexpr std::string_view FACES[6] = {"ft", "bk", "up", "dn", "rt", "lf"};

// One face as RGBA: its material's base texture, else the face's own name as a texture.
// Fails "no {}.vtf for sky face {}", or with the material or texture file as context.
bake::atlas::RgbaImage face_image(const vfs::SourceVfs& vfs, std::string_view name, std::string_view suffix);
// The six faces halved to `limit` (0: as they are), then made a cube.
cubemap::Cube load_cube(const vfs::SourceVfs& vfs, std::string_view name, uint32_t limit);

struct Candidate {
  std::string name;
  float brightness = 0;  // 0..1, Rec.709 luma of the front face
  bool operator==(const Candidate&) const = default;
};
// Skyboxes with all six face materials directly in materials/skybox/ whose front face
// loads, in name order.
std::vector<Candidate> candidates(const vfs::SourceVfs& vfs);

class Skies final : public ir::SkySource {
 public:
  explicit Skies(const vfs::SourceVfs& vfs) : vfs_(vfs) {}
  // Day: the brightest in [0.35, 0.75]; night: the darkest in [0.03, 0.25]; never `name`.
  std::optional<std::pair<std::string, float>> pick(bool day, std::string_view name) const override;
  cubemap::Cube load(std::string_view name, uint32_t limit) const override;

 private:
  const vfs::SourceVfs& vfs_;
};

}  // namespace tesk_bake::source::sky
