// Turning an opened level file back into the level model: one accessor per section
// (find, version rule, unpack, decode, wrap failures in the section's name) and the
// builders that run them in a fixed order.
#pragma once

#include <optional>
#include <vector>

#include "file/level_file.h"
#include "level/level.h"
#include "sim/sim.h"

namespace tesk::file {

// Section accessors. `sim` and `geometry` are required; every other section that is
// absent or of a version this build does not read gives its empty value.
Sim sim(const LevelFile& lf);  // upgrades collider flags of sections of version 6 and older
Geometry geometry(const LevelFile& lf);
Lighting lighting(const LevelFile& lf);
std::vector<BakedLightmap> lightmaps(const LevelFile& lf);
std::optional<BakedMinimap> minimap(const LevelFile& lf);
std::vector<BakedCamera> cameras(const LevelFile& lf);
std::vector<BakedSite> sites(const LevelFile& lf);
Variants variants(const LevelFile& lf);
std::vector<Entity> entities(const LevelFile& lf);
std::vector<BakedImage> cubemaps(const LevelFile& lf);
BakedAcoustics acoustics(const LevelFile& lf);
BakedProps props(const LevelFile& lf);

// The meta section's value; none without one or for another version than 0.
std::optional<LevelInfo> typed_meta(const LevelFile& lf);
// The inline images of a textures or cubemaps section; none without one.
std::optional<std::vector<BakedImage>> typed_images(const LevelFile& lf, SectionKind kind);

// Name and metadata: from the meta section, else from the sim section.
LevelInfo info(const LevelFile& lf);
// The texture images; keyed ones resolved through the stores at hand.
std::vector<BakedImage> textures_with(const LevelFile& lf, bool lenient);

// Every section in the fixed order, with the given textures and skies; the first
// failure ends it.
BakedLevel build(const LevelFile& lf, std::vector<BakedImage> textures, std::vector<BakedSky> skies);
// Lenient and unvalidated: images whose blobs are not at hand come without bytes.
BakedLevel level_at_hand(const LevelFile& lf);
// Strict, with the level's own blob records filled and the whole model validated.
BakedLevel level(const LevelFile& lf);
// Strict skies around textures the caller already has.
BakedLevel level_with_textures(const LevelFile& lf, std::vector<BakedImage> textures);

}  // namespace tesk::file
