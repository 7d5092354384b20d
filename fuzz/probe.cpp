// Arbitrary bytes written as a level file beside a sidecar-less folder and probed with
// everything on: the material listings, every breakable's report, the filtered listing
// with the texture dump, the lightmap page dump (band from the last byte), the near and
// view reports, provenance lookups, and one dump scope chosen by the input's size. The
// images go into a scratch folder of this process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.h"
#include "core/fs.h"
#include "scratch.h"
#include "tools/probe/probe.h"

namespace {

const std::filesystem::path& scratch() { return fuzz_scratch::folder("probe"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::probe;
  const std::string level = (scratch() / "level.tesk").string();
  try {
    tesk::fs::write_file(level, std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
    return 0;
  }
  Options o = Options::defaults();
  o.material_lists = true;
  o.breakables = true;
  o.problems = true;
  o.material = size % 2 ? std::string() : std::string("a");
  o.texture_out = (scratch() / "texture.png").string();
  o.slot = size % 3 == 0 ? "albedo" : size % 3 == 1 ? "normal" : "detail";
  o.lightmap_out = (scratch() / "lightmap.png").string();
  const uint8_t last = size ? data[size - 1] : 0;
  if (last & 4) o.lightmap_band = last & 3;
  o.at = {{0, 64, 0}};
  o.view = View{0, 64, 0, float(last), -10};
  o.region = Region{0, 0, 1024};
  o.region_scale = 1;
  o.collider = last;
  o.triangle = uint32_t(last) * 3;
  o.select = {"C0", "S0", "M0", "T0", "B0", "D0", "G0", "P0", "W0", "E0", "L0", "X0", "R0", "C4294967295"};
  const char* scopes[] = {"map", "problems", "near", "selection"};
  o.dump = scopes[size % 4];
  try {
    (void)run(level, o, [](std::string_view) {});
  } catch (const tesk::Error&) {
  }
  return 0;
}
