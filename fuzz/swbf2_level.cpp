// A Battlefront II map level over arbitrary bytes: the input is the map's .lvl in a
// scratch level folder beside small fixed base files; then every query over every
// indexed kind, every mode and sublevel, and each chunk's children.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"
#include "engines/swbf2/vfs/vfs.h"
#include "bytes.h"
#include "swbf2_scratch.h"

using namespace tesk_bake::swbf2;
namespace fs = std::filesystem;

namespace {

using fuzz_bytes::chunk;
using fuzz_bytes::u32;

const char* const KINDS[] = {"wrld", "bnd_", "tex_", "sky_", "path", "modl", "coll", "plan", "tern",
                             "lght", "entc", "expc", "ordc", "prim", "lvl_", "NAME"};

size_t touch(const ucfb::Chunk& c) {
  size_t n = c.data.size();
  if (auto name = c.asset_name()) n += name->size();
  ucfb::Chunks it = c.children();
  while (auto k = it.next()) n += k->data.size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz_swbf2::Scratch s("swbf2", "tat2",
                                      chunk("tex_", chunk("NAME", std::string("rock\0", 5))) +
                                          chunk("wrld", chunk("NAME", "x_y")) + chunk("lght", ""));
  s.write(data, size);
  try {
    vfs::Level l = s.v.load("tat2");
    volatile size_t sink = 0;
    std::vector<std::optional<uint32_t>> subs{std::nullopt};
    for (auto& [h, b] : l.sublevels) subs.push_back(h);
    for (const char* k : KINDS) {
      for (auto sub : subs)
        for (const auto& c : l.all(k, sub)) {
          sink = sink + touch(c);
          if (auto name = c.asset_name())
            if (auto a = l.asset(k, *name, sub)) sink = sink + a->data.size();
        }
      if (auto c = l.singleton(k)) sink = sink + touch(*c);
    }
    for (const auto& m : l.modes())
      if (!l.mode_hash(m)) __builtin_trap();
    sink = sink + l.unnamed_sublevels().size();
  } catch (const tesk::Error&) {
  }
  return 0;
}
