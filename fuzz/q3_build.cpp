// A map and a shader script, mutated, in an in-memory file system through the Quake 3
// scene build and the level assembly without its post passes; never a crash. Input: a
// little-endian u16 script length, the script, then the map file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "assembly/assemble/assemble.h"
#include "core/error.h"
#include "core/log.h"
#include "engines/q3/scene/build.h"
#include "images/sky/sky.h"
#include "readers/pk3/pk3.h"
#include "readers/pk3/zip_writer.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

// Returns an 18-byte TGA header followed by 16 four-byte pixels, 82 bytes in all. Type 2 is
// uncompressed true colour, and 0x28 declares 8 alpha bits and a top-left origin. TGA stores blue
// first, so each pixel reads as red 120, green 80, blue 40, opaque.
std::vector<uint8_t> tga4() {
  std::vector<uint8_t> b(18, 0);
  b[2] = 2, b[12] = 4, b[14] = 4, b[16] = 32, b[17] = 0x28;
  for (int i = 0; i < 16; ++i) b.insert(b.end(), {40, 80, 120, 255});
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake;
  namespace zip = tesk_test::zip;
  // The static initialiser runs on the first input only, and the log level then holds for the rest
  // of the process.
  static const bool quiet = [] {
    tesk::log::set_max_level(tesk::log::Level::Error);
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  // The size check above keeps size - 2 from wrapping. A length past the end is cut to what is
  // there: 10 input bytes starting FF FF give an 8-byte script and an empty map.
  const size_t script = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
  const std::span<const uint8_t> shader(data + 2, script), map(data + 2 + script, size - 2 - script);

  q3::pk3::Vfs vfs;
  const auto archive = zip::build({zip::stored("maps/fuzz.bsp", std::vector<uint8_t>(map.begin(), map.end())),
                                   zip::stored("scripts/fuzz.shader", std::vector<uint8_t>(shader.begin(), shader.end())),
                                   zip::stored("textures/base/floor.tga", tga4())});
  vfs.sources.push_back(
      q3::pk3::Archive{std::make_shared<const q3::pk3::Pk3>(q3::pk3::Pk3::index("fuzz.pk3", q3::pk3::Data::of_bytes(archive)))});

  bake::report::Options options;
  options.map = "fuzz";
  options.no_post = true;
  options.textures_max = 16;
  options.normal_max = options.orm_max = options.emissive_max = 16;
  options.sky_max = 16;
  options.lightmap_max = 256;
  options.lightmap_atlas = 256;
  options.probe_size = 8;
  options.probe_samples = 4;
  bake::report::Report report;
  // Only the build and the assembly may refuse with tesk::Error. The archive is set up outside the
  // try, so an error thrown there would end the run as a crash.
  try {
    ir::Scene scene = q3::scene::build(vfs, options, report, {});
    const sky::VfsSky sky(vfs);
    (void)assemble::assemble(std::move(scene), sky, options, report, {});
  } catch (const tesk::Error&) {
  }
  return 0;
}
