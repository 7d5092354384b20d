#include "core/error.h"
#include "dispatch/q3_scene.h"
#include "ir/scene.h"

namespace tesk_bake::bake {

// Built when the Quake 3 scene builder is not part of the tree.
ir::Scene q3_scene(const q3::pk3::Vfs&, const report::Options&, report::Report&, const tesk::Progress&) {
  tesk::fail("this build has no Quake 3 scene builder");
}

}  // namespace tesk_bake::bake
