// The sky source of the IW games: skies kept in an install's images either as six IWI
// images "<sky>_ft", "_bk", "_up", "_dn", "_rt", "_lf" or as one cube-map IWI "<sky>_ft",
// scored by the brightness of their front face, proposed for a time of day, and loaded as
// a cube in level orientation. Reads through the install's `ImageFiles`; keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/cubemap/cubemap.h"
#include "scene/ir/rgba.h"
#include "scene/ir/sky_source.h"

namespace tesk_bake::iw {
struct ImageFiles;
}

namespace tesk_bake::iw::sky {

// Face suffixes in the order `load` reads them, handed on as +x, -x, +y, -y, +z, -z.
inline constexpr std::string_view FACES[6] = {"ft", "bk", "up", "dn", "rt", "lf"};

struct Candidate {
  std::string base;  // the sky name, without "_ft"
  float score = 0;   // mean Rec. 709 luma of the front face's 8-bit values, 0 to 1
  bool operator==(const Candidate&) const = default;
};

// Six RGBA8 faces in the games' cube order and orientation (z up) turned into a cube of
// the level's (y up); faces are first stretched to the largest side, the result halved
// while larger than `limit` (0: no limit). Fails as `cube_from_rgba` does (six faces, none
// empty).
cubemap::Cube cube_from_game_faces(std::vector<bake::atlas::RgbaImage> faces, uint32_t limit);

class Skies final : public ir::SkySource {
 public:
  // `files` must outlive this source.
  explicit Skies(const ImageFiles& files) : files_(files) {}

  // The skies of the install in byte order of their names: bases listed at least six
  // times with a face suffix whose "_ft" decodes, and bases listed fewer times whose
  // "_ft" is a cube map. Never fails: an unreadable front face leaves its sky out.
  std::vector<Candidate> candidates() const;

  // Day (`bright`): the brightest candidate scored 0.35 to 0.75; night: the darkest scored
  // 0.03 to 0.25 (ends included); never `leave_out`; equal scores keep name order.
  std::optional<std::pair<std::string, float>> pick(bool bright, std::string_view leave_out) const override;

  // The sky `name` as a cube whose faces are at most `limit` (0: as decoded): a cube-map
  // "_ft" is split into its six faces and reoriented, anything else is read as six images
  // taken as they are. Fails with the IWI parse error of a "_ft" that is not an IWI,
  // "no images/{}.iwi for sky {}" for a missing face image, and with the context
  // "sky {} face {}" (cube map) or "sky face {}" (six images) over a face's decode error.
  cubemap::Cube load(std::string_view name, uint32_t limit) const override;

 private:
  const ImageFiles& files_;
};

}  // namespace tesk_bake::iw::sky
