// Writes VTEX texture resources: the DATA header (with a stored-size list when asked)
// and the levels after the blocks, smallest first, each raw or one LZ4 block.
#pragma once

#include <lz4hc.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engines/source2/support/resource_writer.h"

namespace tesk_bake::source2::test {

struct VtexSpec {
  uint16_t width = 4, height = 4, depth = 1, flags = 0;
  uint8_t format = 4, mips = 1;
  std::vector<std::vector<uint8_t>> levels;  // level 0 first, each every face and slice, raw
  bool lz4 = false;                          // store each level as one LZ4 block
  bool sizes = false;                        // write the type-4 stored-size list (implied by lz4)
  uint16_t version = 1;
};

inline std::vector<uint8_t> vtex_file(const VtexSpec& s) {
  std::vector<std::vector<uint8_t>> stored;
  for (const auto& l : s.levels) stored.push_back(s.lz4 ? lz4_hc(l) : l);
  std::vector<uint8_t> data;
  put_u16(data, s.version);
  put_u16(data, s.flags);
  data.resize(20, 0);
  put_u16(data, s.width);
  put_u16(data, s.height);
  put_u16(data, s.depth);
  data.push_back(s.format);
  data.push_back(s.mips);
  put_u32(data, 0);
  const bool list = s.lz4 || s.sizes;
  put_u32(data, list ? 8 : 0);  // entries right after the header (40 = 32 + 8)
  put_u32(data, list ? 2 : 0);
  if (list) {
    // An entry of another type first, then the sizes: type, offset from its field, size.
    put_u32(data, 1);
    put_u32(data, 0);
    put_u32(data, 0);
    put_u32(data, 4);
    put_u32(data, 8);  // the list at 52 + 8 = 60, after both entries
    put_u32(data, 0);
    put_u32(data, 0);
    put_u32(data, 0);
    put_u32(data, uint32_t(stored.size()));
    for (const auto& l : stored) put_u32(data, uint32_t(l.size()));
  }
  std::vector<uint8_t> file = resource_file({{"DATA", data}});
  for (size_t i = stored.size(); i-- > 0;) file.insert(file.end(), stored[i].begin(), stored[i].end());
  return file;
}

}  // namespace tesk_bake::source2::test
