// Shader scripts over arbitrary text: parsing never fails, and every derived query of
// every definition answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "engines/q3/readers/shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::q3::shader;
  std::string text = tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const ShaderDef& d : parse(text)) {
    for (const Stage& s : d.stages)
      if (s.frames.size() > 8) __builtin_trap();
    (void)d.kind();
    (void)d.parms();
    (void)d.glow_map();
    const Stage* diffuse = d.diffuse_stage();
    if (diffuse && !diffuse->textured()) __builtin_trap();
  }
  return 0;
}
