// Source map scene builds over arbitrary map bytes, the map and one material mounted
// from a pakfile with no disk underneath: the build and the assembly give a level or
// one of the build's stated errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "assembly/assemble/assemble.h"
#include "core/error.h"
#include "engines/source/scene/build.h"
#include "engines/source/vfs/vfs.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/sky_source.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "bytes.h"

namespace {

using fuzz_bytes::Bytes;
using fuzz_bytes::zip_of;

struct NoSkies final : tesk_bake::ir::SkySource {
  std::optional<std::pair<std::string, float>> pick(bool, std::string_view) const override { return std::nullopt; }
  tesk_bake::cubemap::Cube load(std::string_view, uint32_t) const override { tesk::fail("no sky"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake;
  const std::string vmt = "\"LightmappedGeneric\" { \"$basetexture\" \"dev/a\" \"$surfaceprop\" \"metal\" }";
  source::vfs::SourceVfs vfs;
  try {
    vfs.add_pakfile(zip_of({{"maps/m.bsp", Bytes(data, data + size)}, {"materials/dev/a.vmt", Bytes(vmt.begin(), vmt.end())}}));
  } catch (const tesk::Error&) {
    __builtin_trap();  // the archive is well formed
  }
  bake::report::Options options;
  options.map = "m";
  options.no_post = true;
  options.textures_max = 64;
  bake::report::Report report;
  ir::Scene scene;
  try {
    scene = source::scene::build(vfs, options, report, {});
  } catch (const tesk::Error& e) {
    // The map is always mounted: the error is its parse error or material finishing's.
    if (e.message().find("is not in the search path") != std::string::npos) __builtin_trap();
    return 0;
  }
  try {
    const NoSkies skies;
    assemble::assemble(std::move(scene), skies, options, report, {});
  } catch (const tesk::Error&) {
  }
  return 0;
}
