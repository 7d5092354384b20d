// An IWI file: the header, its levels, `decode` and `load`. Each fails with an error or
// gives levels inside the file and pictures of exactly their extent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "core/error.h"
#include "engines/iw/iwi/iwi.h"

namespace iwi = tesk_bake::iw::iwi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  try {
    const iwi::Header h = iwi::parse(in);
    for (const iwi::Level& l : iwi::levels(h, in)) {
      if (l.bytes.data() < in.data() + h.header_len || l.bytes.data() + l.bytes.size() > in.data() + in.size())
        __builtin_trap();
      if (l.bytes.size() != iwi::face_bytes(h.format, l.width, l.height) * h.faces()) __builtin_trap();
    }
  } catch (const tesk::Error&) {
  }
  try {
    const auto img = iwi::decode(in);
    if (img.pixels.size() != size_t(img.width) * img.height * 4) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  try {
    const auto t = iwi::load("fuzz", in);
    if (t.pixels.pixels.size() != size_t(t.pixels.width) * t.pixels.height * 4) __builtin_trap();
    if (t.source) {
      const auto& b = std::get<tesk_bake::bake::atlas::SourceBlocks>(*t.source);
      if (b.mips.empty() || b.width != t.pixels.width || b.height != t.pixels.height) __builtin_trap();
      // The chain copied during the decode is the file's levels, byte for byte, and the
      // pixels are the plain decode's.
      const auto ls = iwi::levels(iwi::parse(in), in);
      if (ls.size() != b.mips.size()) __builtin_trap();
      for (size_t i = 0; i < ls.size(); ++i)
        if (!std::equal(ls[i].bytes.begin(), ls[i].bytes.end(), b.mips[i].begin(), b.mips[i].end())) __builtin_trap();
      if (t.pixels.pixels != iwi::decode(in).pixels) __builtin_trap();
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
