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

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A stored ZIP archive of `files`.
Bytes zip_of(const std::vector<std::pair<std::string, Bytes>>& files) {
  Bytes out, dir;
  for (const auto& [name, data] : files) {
    const auto at = uint32_t(out.size());
    for (Bytes* b : {&out, &dir}) {
      put32(*b, b == &out ? 0x04034b50 : 0x02014b50);
      if (b == &dir) put16(*b, 20);
      put16(*b, 20);
      put16(*b, 0);
      put16(*b, 0);
      put32(*b, 0);
      put32(*b, 0);
      put32(*b, uint32_t(data.size()));
      put32(*b, uint32_t(data.size()));
      put16(*b, uint32_t(name.size()));
      put16(*b, 0);
      if (b == &dir) {
        put16(*b, 0), put16(*b, 0), put16(*b, 0), put32(*b, 0), put32(*b, at);
      }
      b->insert(b->end(), name.begin(), name.end());
    }
    out.insert(out.end(), data.begin(), data.end());
  }
  const auto dir_at = uint32_t(out.size());
  out.insert(out.end(), dir.begin(), dir.end());
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, uint32_t(files.size())), put16(out, uint32_t(files.size()));
  put32(out, uint32_t(dir.size())), put32(out, dir_at), put16(out, 0);
  return out;
}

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
