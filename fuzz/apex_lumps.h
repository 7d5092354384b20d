// The lump stream of the Apex level-build fuzz targets: repeated records of a lump index
// byte, a u16 length and that many bytes (cut short at the end of the input); lump 0
// is the entity text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/apex/bsp/bsp.h"
#include "readers/entities/entities.h"

namespace fuzz_apex {

inline tesk_bake::apex::bsp::Rbsp lumps_of(const uint8_t* data, size_t size) {
  tesk_bake::apex::bsp::Rbsp r;
  r.name = "fuzz";
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t lump = data[at];
    uint16_t n;
    std::memcpy(&n, data + at + 1, 2);
    at += 3;
    const size_t take = n < size - at ? n : size - at;
    r.put(lump, std::vector<uint8_t>(data + at, data + at + take));
    at += take;
  }
  return r;
}

inline std::vector<tesk_bake::q3::entities::RawEntity> entities_of(const tesk_bake::apex::bsp::Rbsp& r) {
  const auto text = r.bytes(0x00);
  if (!text) return {};
  return tesk_bake::q3::entities::parse(std::string(reinterpret_cast<const char*>(text->data()), text->size()));
}

}  // namespace fuzz_apex
