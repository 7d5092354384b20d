// The container of every compiled Source 2 file (names ending in "_c"): a small header
// and a table of typed blocks ("DATA", "CTRL", "MDAT", "PHYS", ...), most of them KV3.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engines/source2/resources/kv3/kv3.h"

namespace tesk_bake::source2::resource {

struct Block {
  uint32_t kind = 0;    // the four ASCII letters in file order, read little-endian
  uint64_t offset = 0;  // absolute; offset + size never passes the file's end
  uint64_t size = 0;
};

class Resource {
 public:
  // Takes the whole file. Fails with the cursor's "truncated: {} bytes wanted at {} of
  // {}", "not a Source 2 resource (header version {})" and "block {} {} runs past the
  // file ({}+{} of {})" (index, code as text, absolute offset, size, file size).
  static Resource parse(std::vector<uint8_t> bytes);

  // The bytes of every block of `kind` in table order; empty unless `kind` has four
  // characters.
  std::vector<std::span<const uint8_t>> blocks(std::string_view kind) const;
  // The first block of `kind` as KV3: "no {} block", or "{} block" over the decoder's
  // error.
  kv3::Value kv3(std::string_view kind) const;

  const std::vector<Block>& table() const { return table_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint16_t version() const { return version_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<Block> table_;
  uint16_t version_ = 0;
};

// The code of a four-character kind; none for another length.
std::optional<uint32_t> code_of(std::string_view kind);

}  // namespace tesk_bake::source2::resource
