// Studio models over arbitrary bytes: the input is the .mdl, .vvd and .vtx images, each
// after a little-endian u32 length (the last takes the rest). `load_lod` at LOD 0 and 3
// gives a model or an error; every mesh's lists agree and its indices stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/error.h"
#include "core/log.h"
#include "engines/source/mdl/mdl.h"

namespace {

void check(const tesk_bake::source::mdl::Model& m) {
  if (m.lod >= m.lod_count) __builtin_trap();
  for (const auto& mesh : m.meshes) {
    const size_t n = mesh.positions.size();
    if (mesh.normals.size() != n || mesh.uvs.size() != n || mesh.indices.size() % 3 != 0) __builtin_trap();
    for (uint32_t i : mesh.indices)
      if (i >= n) __builtin_trap();
    if (mesh.material >= m.materials.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mdl = tesk_bake::source::mdl;
  static const bool quiet = [] {
    tesk::log::set_sink({});
    return true;
  }();
  (void)quiet;
  std::span<const uint8_t> rest(data, size);
  std::array<std::span<const uint8_t>, 3> files;
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      files[i] = rest;
      break;
    }
    if (rest.size() < 4) return 0;
    uint32_t n;
    std::memcpy(&n, rest.data(), 4);
    rest = rest.subspan(4);
    n = uint32_t(std::min<size_t>(n, rest.size()));
    files[i] = rest.first(n);
    rest = rest.subspan(n);
  }
  for (uint32_t lod : {0u, 3u}) {
    try {
      check(mdl::load_lod(files, lod));
    } catch (const tesk::Error&) {
    }
  }
  return 0;
}
