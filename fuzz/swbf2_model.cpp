// A Battlefront II model chunk over arbitrary payload bytes: every triangle of a
// segment read must index one of its vertices. Then the bytes as the "modl" asset of
// a scratch map, turned into a prop model with its materials.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"
#include "engines/swbf2/model/model.h"
#include "bytes.h"
#include "swbf2_scratch.h"

using namespace tesk_bake::swbf2;
namespace fs = std::filesystem;

namespace {

using fuzz_bytes::chunk;
using fuzz_bytes::u32;

// A readable 1x1 texture and a broken one for the materials to find.
std::string common() {
  return fuzz_swbf2::one_pixel_texture("rock", u32(0) + u32(0)) + chunk("tex_", chunk("NAME", "bump"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    model::Model m = model::read({{data, size}, 0, ucfb::kind_of("modl")});
    for (const auto& s : m.segments) {
      if (s.triangles.empty() || s.triangles.size() % 3) __builtin_trap();
      for (uint32_t i : s.triangles)
        if (i >= s.vertices.size()) __builtin_trap();
    }
  } catch (const tesk::Error&) {
  }

  static const fuzz_swbf2::Scratch s("swbf2m", "map", common());
  std::string body = chunk("modl", std::string_view(reinterpret_cast<const char*>(data), size));
  s.write_container(body);
  vfs::Level level = s.v.load("map");
  tesk_bake::bake::report::Report report;
  material::Materials mats(level, std::nullopt);
  std::vector<tesk_bake::ir::PropModel> models;
  for (const auto& c : level.all("modl", std::nullopt)) {
    std::string cls = c.asset_name().value_or("");
    if (cls.empty()) cls = "@0:16";
    auto i = model::prop_model(level, std::nullopt, cls, mats, models, 32, report);
    if (i) {
      for (const auto& f : models[*i].faces)
        if (f.material >= mats.materials.size()) __builtin_trap();
    } else if (report.unresolved_models.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
