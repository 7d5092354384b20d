// One first-generation Source map from a mounted file system to the bake's
// intermediate scene: world and brush-entity faces with their lightmap tiles, brush
// colliders, the model jobs, spawns, and the materials finished for the level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "engines/source/bsp/bsp.h"
#include "readers/entities/entities.h"
#include "scene/ir/scene.h"
#include "sim/types.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report
namespace tesk_bake::source::vfs {
class SourceVfs;
}

namespace tesk_bake::source::scene {

using q3::entities::RawEntity;

// Only three errors leave it: "maps/x.bsp is not in the search path", a parse error
// under that path, and a material finishing error. Everything else is tallied or noted.
ir::Scene build(const vfs::SourceVfs& vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress);

// The name of a texture-data record through the string table, lower-cased; empty when
// an index is out of range or the bytes are not UTF-8.
std::string texdata_name(const bsp::Bsp& map, const bsp::TexData& t);

// The model's box narrowed to the box of its face vertices on each side, when it has
// any; a comparison with a NaN keeps the old value.
void narrow_to_faces(ir::SceneModel& model);

// The brush model an entity owns: "model" is "*" and an unsigned decimal, 0 < n < count.
std::optional<uint32_t> model_index(const RawEntity& e, size_t model_count);

// One page of the face's lightmap (layer 0 is the base page) as linear RGB, from the
// HDR lump when it is not empty, else the LDR lump through the game's 8-bit page;
// nothing when the page is not wholly inside the lump.
std::optional<std::vector<ir::Rgb>> lightmap_plane(const bsp::Bsp& map, const bsp::Face& face, uint32_t layer,
                                                   bool hdr);

// Keeps at most three light styles over all tiles' style layers: styles not switched
// off (pattern not all "a") first, then by their summed page length, then by number.
// Pushes "{} of {} light styles dropped, the format holds {}" when it drops any.
void prune_styles(std::vector<ir::LightmapLayers>& layers, const std::vector<std::string>& patterns,
                  bake::report::Report& report);

// A spawn point in level axes, or nothing for other classes, disabled ones and ones
// without an origin. "origin" and "angles" are read as the game reads vectors
// (`game_vec3`); each value that needed it adds to `notes`, when given, the line
// "{entity} {key} {value} read as {x} {y} {z}".
std::optional<tesk::Spawn> spawn_of(const RawEntity& e, std::vector<std::string>* notes = nullptr);

// The notes `spawn_of` gave, into the report: the first 16, then a count of the rest.
void note_spawn_values(std::vector<std::string>& notes, bake::report::Report& report);

// A vector as the game reads one: the value's white-space separated pieces in order,
// each read as far as it parses as a number (0 when no number starts it), pieces past the
// third ignored and missing ones 0. `exact` is false when a piece was read only in part
// or not at all, or fewer than three were given.
struct GameVec3 {
  tesk::Vec3 v{};
  bool exact = true;
};
GameVec3 game_vec3(std::string_view value);

}  // namespace tesk_bake::source::scene
