// Block-compressed (BC1 to BC7) decoding to plain texels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bc/image.h"

namespace tesk::bc {

enum class Block : uint8_t { Bc1, Bc2, Bc3, Bc4, Bc5, Bc6h, Bc7 };

// The block kind of a level image's block encoding; nothing for the others.
std::optional<Block> block_of(ImageEncoding e);

struct BlockGrid {
  uint32_t across = 0;
  uint32_t down = 0;
  uint32_t bytes_per_block = 0;
};

// Checks that `data_len` bytes hold a width x height mip of `block`; throws tesk::Error.
BlockGrid blocks_for(Block block, uint32_t width, uint32_t height, size_t data_len);

// width x height x 4 bytes of 8-bit RGBA, rows top to bottom. Block rows decode in
// parallel on the shared pool.
std::vector<uint8_t> decode(Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data);
// The same into a caller's buffer of exactly width x height x 4 bytes (throws
// tesk::Error otherwise), so that repeated decodes can reuse warm memory.
void decode_into(Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                 std::span<uint8_t> out);

// As `decode`, and also copies the blocks it decodes (the first across x down x block
// size bytes of `data`) into `kept`, which must be exactly that long (throws tesk::Error
// otherwise): for callers that keep the blocks as well, the copy then reads `data` from
// the cache rather than from memory a second time.
std::vector<uint8_t> decode_keeping(Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                                    std::span<uint8_t> kept);
// The same through the plain scalar decoder, each run of blocks copied before it is
// decoded, as on a processor without SSSE3. Exposed for tests.
std::vector<uint8_t> decode_keeping_scalar(Block block, uint32_t width, uint32_t height,
                                           std::span<const uint8_t> data, std::span<uint8_t> kept);

// BC6H (unsigned) to width x height x 3 floats, untouched by tone mapping or clamping.
std::vector<float> decode_hdr(uint32_t width, uint32_t height, std::span<const uint8_t> data);

// One block to 16 texels, row by row, through the decoder `decode` takes on this
// processor, and through the plain scalar one. Exposed for tests and the benchmark.
void decode_block(Block block, const uint8_t* src, uint8_t out[64]);
void decode_block_scalar(Block block, const uint8_t* src, uint8_t out[64]);
void decode_bc6h_block(const uint8_t* src, float out[48]);

}  // namespace tesk::bc
