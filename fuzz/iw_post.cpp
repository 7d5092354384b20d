// The IW post-settings readers over fuzzed text, read as a vision file, as a script
// with fog and vision-set calls, and through the call finder with a name taken from the
// text's first line. Call arguments must lie inside the text; a fog must have a start
// of at least 0, a halfway distance above 0 and an opacity within [0, 1]; a vision set
// name must be non-empty and read no variable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/iw/post/post.h"
#include "readers/entities/entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace P = tesk_bake::iw::post;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)P::parse_vision(text);

  if (auto fog = P::parse_exp_fog(text)) {
    if (!(fog->start >= 0) || !(fog->halfway > 0)) __builtin_trap();
    if (fog->max_opacity && (*fog->max_opacity < 0 || *fog->max_opacity > 1)) __builtin_trap();
  }
  if (auto name = P::parse_vision_name(text)) {
    if (name->empty() || tesk_bake::q3::entities::lower_ascii(*name).find("getdvar") != std::string::npos)
      __builtin_trap();
  }

  const std::string_view name = text.substr(0, std::min(text.find('\n'), text.size()));
  const std::string_view rest = text.substr(std::min(name.size() + 1, text.size()));
  if (auto args = P::call_args(rest, name)) {
    if (args->data() < rest.data() || args->data() + args->size() > rest.data() + rest.size()) __builtin_trap();
    if (args->find(')') != std::string_view::npos) __builtin_trap();
  }
  return 0;
}
