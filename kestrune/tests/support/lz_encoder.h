// A test-only writer of the Skua family's LZ sub-chunks (Skua, Petrel, Albatross), from
// the format alone: a greedy hash-chain parse with reuse of recent offsets and a few
// far probes, steered to reach every command form rather than to compress well, and the
// three codecs' table writers. Side streams go through the entropy chunk writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/entropy_encoder.h"

namespace kestrune_test {

struct LzOptions {
  unsigned mode = 0;            // literal mode: Skua and Petrel 0 or 1, Albatross 0 to 5
  uint32_t scale = 0;           // Skua, Albatross: offset coding; 0 plain, 1 scaled, 2 to 128 with low bits
  bool command_arrays = false;  // Albatross: 8 command arrays behind the 0x83 marker
  bool coded_near = false;      // Petrel: near offsets as two entropy-coded byte streams
  bool entropy = true;          // side streams Huffman-coded where that is smaller, else stored
};

// The sub-chunk (3-byte header and body) for data[pos, pos + n), n at most 131,072, no
// match reaching before `floor` (the window start; the sub-chunk at it opens with 8 raw
// bytes). Nothing when the LZ form is not smaller than n or the data does not fit it.
std::optional<Bytes> lz_sub_chunk(uint8_t codec, std::span<const uint8_t> data, size_t floor, size_t pos, size_t n,
                                  const LzOptions& o);

// A quantum payload of data[pos, pos + q): LZ sub-chunks where they are smaller, raw
// copies elsewhere.
Bytes lz_quantum(uint8_t codec, std::span<const uint8_t> data, size_t floor, size_t pos, size_t q, const LzOptions& o);

}  // namespace kestrune_test
