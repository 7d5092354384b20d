// The name and entity-key readers over arbitrary text: never a crash, words are
// non-empty lower-case ASCII letters and digits, a game-type mask is a non-zero 11-bit set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scene/ir/keys.h"
#include "scene/ir/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& w : tesk_bake::ir::name_words(text)) {
    if (w.empty()) __builtin_trap();
    for (char c : w)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) __builtin_trap();
  }
  if (auto m = tesk_bake::ir::gametype_mask(text))
    if (*m == 0 || (*m & ~0x7ffu)) __builtin_trap();
  tesk_bake::ir::RawEntity e;
  e.keys["spawnflags"] = std::string(text);
  e.keys["gamemode_open"] = std::string(text);
  e.keys["only"] = std::string(text);
  (void)tesk_bake::ir::spawnflags(e, 7);
  if (auto m = tesk_bake::ir::door_gametypes(e))
    if (*m & ~0x7ffu) __builtin_trap();
  (void)tesk_bake::ir::only_team(e);
  (void)tesk_bake::ir::surface_from_name(text);
  (void)tesk_bake::ir::breakable_kind_from_name(text);
  (void)tesk_bake::ir::factors_from_evidence(text, {}, {});
  return 0;
}
