// Shader scripts of arbitrary text classified against a small archive of images, one
// of which does not decode: every texture the script names, with surface flags taken
// from the input, gets a symbol and an in-range material or none; never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "engines/q3/readers/shader.h"
#include "engines/q3/scene/classify.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "bytes.h"

namespace {

using fuzz_bytes::Bytes;
using fuzz_bytes::zip_of;

// The header keeps only the low byte of each side, so w and h must stay below 256. Every third
// pixel, starting with the first, has alpha 0 whatever the argument: the 4 x 4 image asked for at
// alpha 255 still has six clear pixels, and a 1 x 1 image is wholly clear.
Bytes tga(uint32_t w, uint32_t h, uint8_t alpha) {
  Bytes b(18, 0);
  b[2] = 2, b[12] = uint8_t(w), b[14] = uint8_t(h), b[16] = 32, b[17] = 0x28;
  for (uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), {uint8_t(i * 40), 90, uint8_t(255 - i), i % 3 ? alpha : uint8_t(0)});
  return b;
}

const tesk_bake::q3::pk3::Vfs& vfs() {
  using namespace tesk_bake::q3::pk3;
  static const Vfs v = [] {
    Vfs out;
    Bytes z = zip_of({{"textures/a.tga", tga(4, 4, 255)},
                      {"textures/b.tga", tga(2, 8, 128)},
                      {"textures/c.tga", tga(1, 1, 0)},
                      {"textures/bad.tga", Bytes{0, 0, 2, 0, 0}}});
    out.sources.push_back(Archive{std::make_shared<const Pk3>(Pk3::index("fuzz.pk3", Data::of_bytes(std::move(z))))});
    return out;
  }();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake;
  if (size < 1) return 0;
  const uint8_t flag_seed = data[0];
  const std::string text = tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  q3::shader::ShaderSet shaders;
  std::vector<q3::bsp::Texture> textures;
  for (auto& def : q3::shader::parse(text)) {
    // Definitions past the 64th are dropped, which bounds the work one script can cause.
    if (textures.size() >= 64) break;
    const auto k = uint32_t(textures.size());
    // Surface flags cycle through sky, nodraw, nolightmap and nothing.
    const int32_t flags = int32_t(std::array<uint32_t, 4>{0x4, 0x80, 0x400, 0}[(flag_seed + k) % 4]);
    // Bit 2 of the seed turns flags on and its low two bits choose where the cycle starts. Seed 5
    // gives 0x80, 0x400, 0, 0x4 and round again; seed 3 gives 0 for every texture. The name is
    // copied here, before def is moved from below.
    textures.push_back({def.name, (flag_seed >> 2) & 1 ? flags : 0, 1});
    std::string name = def.name;
    // A repeated name replaces the earlier definition, while both of its entries stay in textures.
    shaders.defs[name] = std::move(def);
  }
  // These two need no script: one names an image in the archive, the other nothing. They also keep
  // the list from being empty when the script parses to no definitions.
  textures.push_back({"textures/a", 0, 1});
  textures.push_back({"textures/missing", 0, 1});
  bake::report::Options options;
  bake::report::make_fast(options);
  // Set after make_fast so that the preset cannot replace it.
  options.textures_max = 16;
  bake::report::Report report;
  try {
    const auto out = q3::scene::classify(textures, shaders, vfs(), options, report, {});
    // Both results run parallel to textures, so the loop below can index them with the same i.
    if (out.texture_materials.size() != textures.size() || out.material_symbols.size() != textures.size())
      __builtin_trap();
    for (size_t i = 0; i < textures.size(); ++i) {
      const auto& m = out.texture_materials[i];
      if (m && *m >= out.materials.size()) __builtin_trap();
      // Compares optionals: a texture without a material must have a symbol without one too.
      if (out.material_symbols[i].baked != m) __builtin_trap();
    }
    for (const auto& m : out.materials)
      if (m.texture >= out.images.size()) __builtin_trap();
    if (out.white_vertex.size() != out.materials.size()) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
