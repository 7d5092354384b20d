// The Apex Legends level build: one map's storage view through the Apex readers, in a
// fixed order of progress stages, into the intermediate scene; its sky source, which
// holds no skies; and the bake of one map from its paks folder end to end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/apex/vfs/vfs.h"
#include "level/level.h"
#include "scene/ir/scene.h"
#include "scene/ir/sky_source.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::apex::scene {

// Apex maps draw no sky of their own yet: nothing is proposed and every load fails with
// "{}: this build reads no Apex skies yet".
struct NoSkies final : ir::SkySource {
  std::optional<std::pair<std::string, float>> pick(bool want_day, std::string_view current) const override;
  cubemap::Cube load(std::string_view name, uint32_t max_face) const override;
};

// The map's scene. Progress goes through the stages "paks", "lumps", "materials",
// "entities", "models", "textures", "props", "lightmaps", "world", "brushes",
// "collision", "entities" and "probes", each at 0 and 1; a failing stage ends the build
// before its closing call, leaving what was noted in `report`. Fails with the errors of
// the pak chunks, the rBSP, the material table, the static-prop lump, material
// finishing, the world model, a glass pane's model and the world collision.
ir::Scene build(const vfs::ApexVfs& vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress);

}  // namespace tesk_bake::apex::scene

namespace tesk_bake::bake {

// The paks folder of `path`, the map's paks ("{map}.rpak", which must exist: "{} does
// not exist"; "_client_perm" and "_client_temp" where present; an open failure in the
// context "read {}"), the level build, assembly with `NoSkies`, then attach.
Baked bake_apex_with(const std::string& path, const report::Options& options, const tesk::Progress& progress);

}  // namespace tesk_bake::bake
