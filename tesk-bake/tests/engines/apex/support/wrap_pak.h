// A map pak of wrap assets for the tests: names and headers in page 0, wrapped bytes in
// page 1.
#pragma once

#include <string>

#include "engines/apex/support/rpak_writer.h"

namespace apex_test {

struct WrapPak {
  PakSpec spec;
  Bytes heads, data;
  WrapPak() { spec.pages = {{}, {}}; }
  // Puts the NUL-ended name in heads and the header right behind it, so the head offset is read
  // after the NUL goes in and before the header does: for a first path "a" the name is at 0 and
  // the header at 2.
  void add(const std::string& path, const Bytes& bytes, uint32_t stored, uint32_t size, uint16_t skip, uint16_t flags,
           int64_t streamed = -1, int64_t opt_streamed = -1, uint8_t version = 7) {
    uint32_t name_at = uint32_t(heads.size());
    heads.insert(heads.end(), path.begin(), path.end());
    heads.push_back(0);
    uint32_t data_at = uint32_t(data.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    Entry e;
    e.guid = spec.entries.size() + 100;
    e.head = {0, uint32_t(heads.size())};
    e.streamed = streamed;
    e.opt_streamed = opt_streamed;
    e.version = version;
    Bytes h = wrap_header({0, name_at}, {1, data_at}, stored, size, skip, flags);
    heads.insert(heads.end(), h.begin(), h.end());
    spec.entries.push_back(e);
  }
  Bytes file() {
    // Copied in here because heads and data grow with every add.
    spec.pages = {heads, data};
    return write_pak(spec);
  }
};

}  // namespace apex_test
