// Writes Source 2 resource containers: header version 12, a block table right after the
// header, and the blocks' bytes after the table, each aligned to 16.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engines/source2/support/kv3_writer.h"

namespace tesk_bake::source2::test {

struct BlockData {
  std::string kind;  // four letters
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> resource_file(const std::vector<BlockData>& blocks, uint16_t header_version = 12) {
  std::vector<uint8_t> out;
  put_u32(out, 0);
  put_u16(out, header_version);
  put_u16(out, 0);
  put_u32(out, 8);  // the table at 16
  put_u32(out, uint32_t(blocks.size()));
  size_t data = 16 + 12 * blocks.size();
  std::vector<size_t> at;
  for (const auto& b : blocks) {
    data = (data + 15) / 16 * 16;
    at.push_back(data);
    data += b.bytes.size();
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t entry = out.size();
    for (int k = 0; k < 4; ++k) out.push_back(k < int(blocks[i].kind.size()) ? uint8_t(blocks[i].kind[size_t(k)]) : 0);
    put_u32(out, uint32_t(at[i] - (entry + 4)));
    put_u32(out, uint32_t(blocks[i].bytes.size()));
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    out.resize(at[i], 0);
    out.insert(out.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
  }
  uint32_t size = uint32_t(out.size());
  std::memcpy(out.data(), &size, 4);
  return out;
}

// A resource whose DATA block is `value` as KV3.
inline std::vector<uint8_t> kv3_resource(const kv3::Value& value, Kv3Options o = {}) {
  return resource_file({{"DATA", kv3_block(value, o)}});
}

}  // namespace tesk_bake::source2::test
