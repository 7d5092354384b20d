// A Reflex install over arbitrary bytes: the first two bytes give the length of a map
// text, the rest is the base/ archive. Both go to a scratch folder and the scene build
// runs with props on; every fault must end as an error or a note.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/error.h"
#include "engines/reflex/build/build.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "scratch.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t n = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
  const std::string text(reinterpret_cast<const char*>(data + 2), n);
  static const std::filesystem::path root = fuzz_scratch::folder("reflex-scene");
  std::filesystem::create_directories(root / "base");
  std::filesystem::create_directories(root / "maps");
  std::ofstream(root / "maps/f.map", std::ios::binary) << text;
  std::ofstream(root / "base/assets.pak", std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 2 + n), std::streamsize(size - 2 - n));
  try {
    const auto vfs = reflex::vfs::ReflexVfs::open({root.string()});
    bake::report::Options options;
    options.map = "f";
    options.textures_max = 64;
    options.reflex_props = true;
    options.reflex_prop_tris = 20000;
    bake::report::Report report;
    (void)reflex::scene::build(vfs, options, report, nullptr);
  } catch (const tesk::Error&) {
  }
  return 0;
}
