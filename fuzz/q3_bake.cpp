// A whole Quake 3 bake over mutated input: the input is a u16 length, that many bytes of
// shader script, then the map file; with one small texture they go into an in-memory
// archive, and the map goes through the scene build and the assembly (no post passes,
// small images). Errors are fine; crashes, hangs and runaway allocations are not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tesk-bake/tests/q3/zip_writer.h"
#include "assemble/assemble.h"
#include "core/error.h"
#include "core/pool.h"
#include "q3/pk3.h"
#include "q3scene/build.h"
#include "report/options.h"
#include "report/report.h"
#include "sky/sky.h"

namespace {

// An uncompressed 4 x 4 RGBA TGA.
std::vector<uint8_t> small_tga() {
  std::vector<uint8_t> t(18, 0);
  t[2] = 2;
  t[12] = 4;
  t[14] = 4;
  t[16] = 32;
  t[17] = 8;
  for (int i = 0; i < 16; ++i) t.insert(t.end(), {uint8_t(i * 16), 80, 200, 255});
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake;
  if (size < 2) return 0;
  static const bool once = [] {
    tesk::pool::set_threads(1);
    return true;
  }();
  (void)once;
  size_t n = size_t(data[0]) | size_t(data[1]) << 8;
  n = std::min(n, size - 2);
  const std::string shaders(reinterpret_cast<const char*>(data + 2), n);
  std::vector<uint8_t> map(data + 2 + n, data + size);

  std::vector<tesk_test::zip::Entry> entries;
  entries.push_back(tesk_test::zip::stored("maps/f.bsp", std::move(map)));
  entries.push_back(tesk_test::zip::stored("scripts/f.shader", shaders));
  for (const char* name : {"textures/fix/floor.tga", "env/s_ft.tga", "env/s_bk.tga", "env/s_up.tga", "env/s_dn.tga",
                           "env/s_rt.tga", "env/s_lf.tga"})
    entries.push_back(tesk_test::zip::stored(name, small_tga()));
  try {
    q3::pk3::Vfs vfs;
    vfs.sources.push_back(q3::pk3::Archive{std::make_shared<const q3::pk3::Pk3>(
        q3::pk3::Pk3::index("fuzz.pk3", q3::pk3::Data::of_bytes(tesk_test::zip::build(entries))))});
    bake::report::Options o;
    o.map = "f";
    bake::report::make_fast(o);
    o.textures_max = 16;
    o.sky_max = 8;
    o.probe_size = 4;
    o.probe_samples = 2;
    o.lightmap_max = 256;
    o.lightmap_atlas = 512;
    bake::report::Report report;
    ir::Scene scene = q3::scene::build(vfs, o, report, {});
    const sky::VfsSky sky(vfs);
    auto out = assemble::assemble(std::move(scene), sky, o, report, {});
    (void)out;
  } catch (const tesk::Error&) {
  }
  return 0;
}
