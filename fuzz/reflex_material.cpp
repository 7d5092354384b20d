// Reflex .material files over arbitrary bytes: `parse_material`, then `resolve` of the
// same bytes as the only file of a one-file archive, with its textures looked up.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>

#include "core/error.h"
#include "engines/reflex/material/material.h"
#include "engines/reflex/vfs/vfs.h"
#include "readers/pk3/zip_writer.h"
#include "scene/report/report.h"
#include "scratch.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    (void)reflex::material::parse_material(bytes);
  } catch (const tesk::Error&) {
  }
  static const std::filesystem::path root = fuzz_scratch::folder("reflex-material");
  std::filesystem::create_directories(root / "base");
  std::filesystem::create_directories(root / "maps");
  std::ofstream(root / "maps/m.map") << "global\n";
  const auto pak = tesk_test::zip::build({tesk_test::zip::stored("m/a.material", bytes)});
  std::ofstream(root / "base/assets.pak", std::ios::binary)
      .write(reinterpret_cast<const char*>(pak.data()), std::streamsize(pak.size()));
  try {
    const auto vfs = reflex::vfs::ReflexVfs::open({root.string()});
    reflex::material::Materials m(vfs);
    bake::report::Report report;
    (void)m.resolve("m/a", report);
    (void)m.resolve("M/A", report);
  } catch (const tesk::Error&) {
  }
  return 0;
}
