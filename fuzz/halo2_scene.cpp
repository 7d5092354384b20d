// Halo 2 scene builds over arbitrary map caches: the input is written as a map beside a
// fixed small shared.map and baked with the smallest sky; every fault is an error or a
// note, never a crash.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "core/error.h"
#include "engines/halo2/lockout.h"
#include "engines/halo2/scene/scene.h"
#include "scene/report/options.h"
#include "scratch.h"

using namespace tesk_bake;
using namespace tesk_bake::halo2::testing;

namespace {

// The floor shader and its 8 x 8 bitmap at the tag numbers lockout names them by.
std::vector<uint8_t> shared_map() {
  std::vector<Tag> tags(L_TAGS);
  for (Tag& t : tags) t.empty = true;
  tags[L_FLOOR_SHADER] = shader_tag("shaders\\lockout\\metal_floor", L_TEMPLATE, {L_FLOOR_BITMAP}, {}, L_FLOOR_BITMAP);
  Tag bitmap = bitmap_tag("bitmaps\\lockout\\metal_floor", 8, 8, 0);
  const size_t pixels = bitmap.append(solid(8, 8, {150, 140, 130, 255}));
  bitmap.positions.emplace_back(bitmap.block_of(68) + 56, pixels);
  tags[L_FLOOR_BITMAP] = bitmap;
  return write_tags(tags, "scenarios\\shared\\shared");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path dir = fuzz_scratch::folder("halo2-scene");
    save(dir / "shared.map", shared_map());
    return dir;
  }();
  std::ofstream(root / "fuzz.map", std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  try {
    bake::report::Options options;
    options.map = "fuzz";
    options.sky_max = 64;
    bake::report::Report report;
    (void)halo2::scene::build(halo2::vfs::Halo2Vfs::open(root), options, report, {});
  } catch (const tesk::Error&) {
  }
  return 0;
}
