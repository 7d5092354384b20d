// A test-only Kestrune stream writer, written from the format alone (it shares no code
// with the decoder): block headers of every type and flag, uncompressed blocks, and
// stored, memset and whole-match quanta. The only producer of the streams the tests,
// fuzzers and benchmarks decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "support/lz_encoder.h"

namespace kestrune_test {

inline constexpr size_t BLOCK = 0x40000;
inline constexpr size_t SMALL_QUANTUM = 0x4000;

enum Codec : uint8_t { GANNET = 5, SKUA = 6, PETREL = 10, FULMAR = 11, ALBATROSS = 12 };

inline bool skua_like(uint8_t code) { return code != GANNET && code != FULMAR; }

// Low-level pieces, appended to `out`.
void put_block_header(std::vector<uint8_t>& out, uint8_t code, bool restart = false, bool uncompressed = false,
                      bool checksums = false);
// Skua family: a memset quantum header and its value.
void put_skua_memset(std::vector<uint8_t>& out, uint8_t value);
// Skua family: a compressed quantum header of `size` payload bytes (1 to 262,143).
void put_skua_compressed(std::vector<uint8_t>& out, uint32_t size);
// Gannet and Fulmar: memset, stored and compressed quantum headers.
void put_small_memset(std::vector<uint8_t>& out, uint8_t value);
void put_small_stored(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
void put_small_compressed(std::vector<uint8_t>& out, uint32_t size);
// Gannet and Fulmar: a whole-match quantum header with distance `d` (at least 1): the
// two-byte form up to 32,768, else the continuation bytes.
void put_whole_match(std::vector<uint8_t>& out, uint64_t d);

// How one block of a whole stream is written.
struct BlockPlan {
  uint8_t code = SKUA;
  bool restart = false;
  bool uncompressed = false;
  bool checksums = false;
  bool compress = false;  // code quanta with the test encoders where they can
  LzOptions lz;           // Skua, Petrel, Albatross: how a compressed quantum's LZ sub-chunks are written
};

// Writes `data` as a stream whose block k follows plan(k). In a stored block the bytes
// go raw. Otherwise each quantum is a memset when its bytes are all one value, else
// (Gannet and Fulmar) a whole match of an earlier, non-overlapping copy of it when there
// is one among a few distances, else a stored quantum; a Skua-family quantum that is
// none of these makes its block stored. A compressing Gannet or Fulmar block codes each
// quantum that is none of these with that codec's encoder when the decoder has models
// for it (a restart block of the codec came since the last Skua-family restart block, so
// seek chunks hold them too) and the payload fits. A compressing Skua-family block is one
// quantum of LZ sub-chunks, matches reaching no further back than the latest Skua-family
// restart block; stored when the payload does not fit.
std::vector<uint8_t> encode(std::span<const uint8_t> data, const std::function<BlockPlan(size_t)>& plan);

}  // namespace kestrune_test
