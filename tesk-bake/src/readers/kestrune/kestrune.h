// Kestrune-compressed data of known decompressed size: whole streams into a new or a
// caller buffer, and seekable streams decoded chunk by chunk on the pool.
//
// Every decoder failure is one `tesk::Error` whose message begins "kestrune: " and holds
// the decoder's whole multi-line error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stream/mod.h"

namespace tesk_bake::kestrune {

// A new buffer of exactly `size` bytes holding the decompressed stream (size 0 reads no
// input). Fails as `decompress_into`.
std::vector<uint8_t> decompress(std::span<const uint8_t> input, size_t size);

// Fills all of `output` from `input` (trailing input is ignored) with a fresh decoder.
// Fails with "kestrune: {}" (the decoder's error text) or "kestrune: {} bytes out of {}
// wanted"; on failure `output` holds whatever was decoded before the fault.
void decompress_into(std::span<const uint8_t> input, std::span<uint8_t> output);

// Cuts `input` into seek chunks and decodes them in parallel, each into its own slice
// of `output`. Fails with "kestrune seek walk: {}", "kestrune: seek chunk at {} is out
// of order" (also for a chunk that ends before it starts), or the first failing chunk in
// list order: "a seek chunk runs past the stream", or "kestrune seek chunk at raw byte
// {}" over the chunk's "kestrune: " error.
void decompress_seekable_into(std::span<const uint8_t> input, std::span<uint8_t> output);

// The same over a given chunk list (tests reach the order check with it).
void decompress_seekable_into(std::span<const uint8_t> input, std::span<uint8_t> output,
                              std::span<const ::kestrune::stream::SeekChunk> chunks);

namespace detail {
// The filled-size check of `decompress_into`: "kestrune: {} bytes out of {} wanted".
void check_filled(size_t written, size_t wanted);
}  // namespace detail

}  // namespace tesk_bake::kestrune
