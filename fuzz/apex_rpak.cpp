// Apex paks over arbitrary bytes: open through the in-memory constructor, then `at` and
// `string` of every entry's pointers, txtr headers, mips and small loads, and every
// wrap asset's bytes, and every matl asset's header and texture list. Streaming files are looked up in a folder that does not exist,
// so streamed reads fail their open.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engines/apex/material/material.h"
#include "engines/apex/rpak/rpak.h"
#include "engines/apex/texture/texture.h"
#include "engines/apex/vfs/vfs.h"

using namespace tesk_bake::apex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    std::vector<rpak::Rpak> paks;
    paks.push_back(rpak::Rpak::from_bytes(std::vector<uint8_t>(data, data + size), "fuzz.rpak"));
    const rpak::Rpak& r = paks[0];
    for (const auto& e : r.assets) {
      for (rpak::PagePtr p : {e.head, e.data}) {
        try {
          auto s = r.at(p, 64);
          if (s.size() != 64) __builtin_trap();
          r.string(p);
        } catch (const tesk::Error&) {
        }
      }
      e.kind_str();
    }
    vfs::ApexVfs v("/nonexistent-apex-fuzz", "fuzz", std::move(paks));
    for (const auto& e : v.paks[0].assets) {
      if (e.kind_str() != "txtr") continue;
      try {
        auto t = texture::read(v.paks[0], e);
        t.slot();
        t.is_mask();
        texture::mips(t, e);
        // Limited to small mips, so a fuzz run does not decode huge (valid) textures.
        texture::load_txtr(v, v.paks[0], e, t, 64);
      } catch (const tesk::Error&) {
      }
    }
    for (const auto& e : v.paks[0].assets) {
      if (e.kind_str() != "matl") continue;
      try {
        auto m = material::read(v.paks[0], e);
        if (m.textures.size() > material::MAX_TEXTURES) __builtin_trap();
      } catch (const tesk::Error&) {
      }
      material::resolve_guid(v, e.guid);
    }
    for (const auto& w : v.wraps()) {
      try {
        auto b = v.wrap_bytes(w);
        if (b.size() != w.size) __builtin_trap();
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
