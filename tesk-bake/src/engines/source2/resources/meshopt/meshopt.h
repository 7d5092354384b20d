// Decoders of the meshoptimizer vertex-buffer codec (versions 0 and 1) and index-buffer
// codec (versions 0 and 1), in which Source 2 stores many mesh buffers. Every read is
// bounded by the input, and a malformed stream fails whole, never with partial output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tesk_bake::source2::meshopt {

// `count` vertices of `vertex_size` bytes each, vertex after vertex. Fails, in this
// order, with "meshopt: vertex size {} is not a multiple of 4 within 256", "meshopt:
// stream ended at {}" (empty data, or too few bytes for the blocks `count` needs: checked
// before the output is allocated), "meshopt: not a vertex stream ({:#x})", "meshopt:
// vertex codec version {} is not supported", "meshopt: vertex stream shorter than its
// tail", "meshopt: bad group width {}", "meshopt: channel mode 3 is not valid" and
// "meshopt: {} bytes left after the vertex data, expected a {} byte tail".
std::vector<uint8_t> decode_vertex_buffer(std::span<const uint8_t> data, uint64_t count, size_t vertex_size);

// `count` indices. Fails with "meshopt: index count {} is not a multiple of 3",
// "meshopt: index stream too short", "meshopt: not an index stream ({:#x})", "meshopt:
// index codec version {} is not supported", "meshopt: stream ended at {}" (a read that
// would reach the 16-byte code table) and "meshopt: index data ended at {} of {}".
std::vector<uint32_t> decode_index_buffer(std::span<const uint8_t> data, uint64_t count);

}  // namespace tesk_bake::source2::meshopt
