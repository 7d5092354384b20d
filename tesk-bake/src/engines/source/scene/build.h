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

}  // namespace tesk_bake::source::scene
