// Reflection probes of a Source map: one cube per env_cubemap sample, read from the
// cube textures the map compiler stored in the pakfile, turned to level axes, halved to
// the bake's probe size and given a sphere of influence from its nearest neighbour.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "images/cubemap/cubemap.h"
#include "scene/ir/capture.h"

namespace tesk_bake::bake::report {
struct Report;
}
namespace tesk_bake::source::bsp {
struct Bsp;
}
namespace tesk_bake::source::vfs {
class SourceVfs;
}

namespace tesk_bake::source::probe {

// `cube` (faces as the VTF stores them, Source axes) resampled into level axes, each
// texel at its centre.
cubemap::Cube to_level(const cubemap::Cube& cube);

// One request per sample whose "materials/maps/{map}/c{x}_{y}_{z}" cube reads (".hdr.vtf"
// first on an HDR map, then ".vtf"); a cube that does not decode notes "cubemap {}: {:#}"
// and counts as missing, and the missing ones are noted together. `size_limit` 0 keeps
// every size.
std::vector<ir::SceneProbe> probes(const bsp::Bsp& map, const vfs::SourceVfs& vfs, std::string_view map_name,
                                   uint32_t size_limit, bake::report::Report& report);

}  // namespace tesk_bake::source::probe
