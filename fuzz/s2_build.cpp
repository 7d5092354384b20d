// The scene build of the synthetic Source 2 map with one of its files, chosen by the
// first byte, replaced by the rest of the input: the build ends in a scene or an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "engines/source2/scene/build/build.h"
#include "engines/source2/support/cs2_map.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

struct Fixture {
  tesk_bake::source2::test::Cs2Map map;
  std::vector<std::string> files;  // relative to the map folder, sorted
  Fixture() {
    const std::filesystem::path root = map.f.scratch.dir("g");
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  if (size == 0) return 0;
  const std::string& name = fx.files[data[0] % fx.files.size()];
  const std::string over = "o" + std::to_string(data[0] % fx.files.size());
  fx.map.f.scratch.put(over + "/" + name, std::vector<uint8_t>(data + 1, data + size));
  tesk_bake::source2::vfs::Source2Vfs vfs;
  vfs.add_plain_dir(fx.map.f.scratch.dir("g"));
  vfs.add_plain_dir(fx.map.f.scratch.dir(over));  // mounted last, so it wins
  tesk_bake::bake::report::Options options;
  options.map = "m";
  options.textures_max = 64;
  tesk_bake::bake::report::Report report;
  tesk::log::Capture quiet(tesk::log::Level::Warn);
  try {
    const tesk_bake::ir::Scene scene = tesk_bake::source2::scene::build(vfs, options, report, {});
    (void)scene;
  } catch (const tesk::Error&) {
  }
  return 0;
}
