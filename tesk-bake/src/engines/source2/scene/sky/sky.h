// The Source 2 sky source: sky materials loaded as linear cubes (tinted, exposed, limited
// in size and with turned or mirrored faces set right by matching their seams), a day or
// night counterpart picked among the game's skyboxes by brightness, and the tint env_sky
// gives its cube, kept process-wide between a map's scene build (which writes it) and
// the sky source of the same bake (which reads it).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/source2/scene/entities/entities.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/rgba.h"
#include "scene/ir/sky_source.h"

namespace tesk_bake::source2::sky {

// A three-float linear colour behind a lock; both calls hold it only while copying, with
// a scoped lock, so a fault never leaves it held.
class Tint {
 public:
  void set(std::array<float, 3> value) {
    std::lock_guard l(lock_);
    value_ = value;
  }
  std::array<float, 3> get() const {
    std::lock_guard l(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  std::array<float, 3> value_{1, 1, 1};
};

inline Tint SKY_TINT;

using Face = bake::atlas::RgbaImage;
using Faces = std::array<Face, 6>;  // cube slot order +x, -x, +y, -y, +z, -z

// Face a's edge meets face b's edge, b's running the other way when `reversed`. Edges:
// 0 top row and 1 bottom row left to right, 2 left and 3 right column top to bottom.
struct Seam {
  uint8_t a = 0, edge_a = 0, b = 0, edge_b = 0;
  bool reversed = false;
  bool operator==(const Seam&) const = default;
};

// The twelve seams of a cube, found by matching the directions along every pair of
// edges.
const std::vector<Seam>& seams();
// An edge's texels as R, G, B floats of their byte values.
std::vector<std::array<float, 3>> edge_px(const Face& face, int edge);
// The mean over the seams of each seam's mean channel difference, 0..255.
float seam_error(const Faces& faces, std::span<const Seam> seams);
// Face turned clockwise by (code mod 4) quarter turns, then mirrored left to right for
// codes 4 and above. Square faces only.
Face oriented(const Face& face, uint8_t code);
// A linear face of side n (n x n x 3 floats) turned by `code` as `oriented` turns a
// Face, where it lies; a shorter buffer is left alone.
void orient(std::vector<float>& rgb, uint32_t n, uint8_t code);

// The 32 x 32 triangle-filter preview the search scores: stb_image_resize's linear,
// edge-clamped RGBA output for the face, byte for byte; black for an empty or short
// face.
Face preview(const Face& face);
// The preview of a linear face of side n (n x n x 3 floats): its `tone_byte`s with
// alpha 255, shrunk as above.
Face preview(const std::vector<float>& rgb, uint32_t n);
// The previews' four edges alone, byte for byte, the inner texels black: all the search
// reads, from the rows near the top and bottom and the ends of the others.
Face preview_edges(const Face& face);
Face preview_edges(const std::vector<float>& rgb, uint32_t n);

struct Orientation {
  std::array<uint8_t, 6> codes{};
  float error = 0;
};
// The codes that best join the faces' seams, searched over 32 x 32 previews in at most
// four passes; a code must lower the error by more than 0.001.
Orientation solve_orientation(const Faces& faces);

// The preview byte of a linear value: round(255 (v / (v + 1))^(1/2.2)) in double of v
// raised to 0, a NaN giving 0 and +inf 255.
uint8_t tone_byte(float v);

// Mean tone-mapped luminance of the four side faces.
float side_luminance(const cubemap::Cube& cube);

// A sky material's cube: its sky (else colour) texture's faces nearest-resampled to the
// smallest face, times tint and the material's exposure bias, halved to `max_side` (0:
// no limit), and with `solve` its faces turned by `solve_orientation`. Fails "no {}"
// for a missing material or texture, "{} has no sky texture", "{} has an empty face",
// and with the material or texture path over decode errors.
cubemap::Cube load_cube(const entities::ResourceReader& read, std::string_view material, uint32_t max_side,
                        std::array<float, 3> tint, bool solve);

struct Candidate {
  std::string name;  // ends in ".vmat"
  float luminance = 0;
  bool operator==(const Candidate&) const = default;
};
// Every "materials/skybox/*.vmat_c" loaded at 32 with the exposure as tint and no
// search, in listing order; skies that fail to load are left out.
std::vector<Candidate> candidates(const vfs::Source2Vfs& vfs, float exposure);

// The Source 2 sky source of one bake.
struct Skies : ir::SkySource {
  Skies(const vfs::Source2Vfs& vfs, float exposure) : vfs(vfs), exposure(exposure) {}
  // The brightest sky of side luminance 0.35..0.75 (`want_day`) or the darkest of
  // 0.03..0.25, never `current`.
  std::optional<std::pair<std::string, float>> pick(bool want_day, std::string_view current) const override;
  // `load_cube` with the stored `SKY_TINT` and the orientation search.
  cubemap::Cube load(std::string_view name, uint32_t max_face) const override;

  const vfs::Source2Vfs& vfs;
  float exposure = 1;
};

}  // namespace tesk_bake::source2::sky
