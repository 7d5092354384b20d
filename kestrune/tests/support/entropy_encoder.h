// A test-only writer of the Skua family's entropy chunks, from the format alone (it shares
// no code with the decoder): stored, Huffman (one and two stream groups, every table
// form), tANS (both table forms), RLE (plain and coded command regions), recursive
// (plain and multi-array) and multi-array chunks, and Skua-family streams whose
// sub-chunks are raw copies or entropy chunks.
//
// Each writer returns a whole chunk (header and payload), or nothing when the data does
// not fit the form asked for (sizes past a header's fields, a code the table cannot
// state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kestrune_test {

using Bytes = std::vector<uint8_t>;

// The chunk header of `type` (0 stored; 1 to 7 coded) before `payload`. The short form
// is used when `short_form` and the sizes fit it; the long form otherwise.
std::optional<Bytes> chunk(unsigned type, std::span<const uint8_t> payload, size_t decoded, bool short_form);
// A stored chunk; short needs at most 4095 bytes, long at most 262,143.
std::optional<Bytes> stored(std::span<const uint8_t> data, bool short_form = false);

enum class HuffTable : uint8_t { OldSparse, OldDense, New };
struct HuffOptions {
  HuffTable table = HuffTable::New;
  unsigned k = 0;              // Rice parameter of the dense and new forms, 0 to 3
  bool two_groups = false;     // chunk type 4 instead of 2
  bool short_form = false;
  bool reverse_listing = false;  // the sparse form lists symbols in descending order
  // Code lengths to use instead of the data's own (a complete code over these symbols).
  std::vector<std::pair<uint8_t, unsigned>> lengths;
};
std::optional<Bytes> huffman(std::span<const uint8_t> data, const HuffOptions& o);
// The payload alone, for chunks too small to be smaller than their data.
std::optional<Bytes> huffman_payload(std::span<const uint8_t> data, const HuffOptions& o);

enum class TansTable : uint8_t { Sparse, GolombRice };
struct TansOptions {
  TansTable table = TansTable::GolombRice;
  unsigned l_bits = 11;  // 8 to 11
  unsigned q = 2;        // Golomb-Rice base width
  bool short_form = false;
  // The decoder's 4-byte loads run up to 7 bytes past the forward stream's end; unless
  // the caller puts bytes behind the chunk, the backward stream must cover them.
  bool bytes_follow = false;
};
std::optional<Bytes> tans(std::span<const uint8_t> data, const TansOptions& o);
std::optional<Bytes> tans_payload(std::span<const uint8_t> data, const TansOptions& o);

// RLE: the command region stored plainly, or its first `coded_prefix` bytes (all when
// larger than the region) as the given chunk maker's chunk.
struct RleOptions {
  std::function<std::optional<Bytes>(std::span<const uint8_t>)> coder;  // empty: plain region
  size_t coded_prefix = SIZE_MAX;
  size_t min_run = 3;
  bool short_form = false;
};
std::optional<Bytes> rle(std::span<const uint8_t> data, const RleOptions& o);
// An RLE payload that is one byte: every decoded byte is `value`.
std::optional<Bytes> rle_fill(uint8_t value, size_t decoded);
// The bare command region of `data` (literals in front, commands from the back).
Bytes rle_region(std::span<const uint8_t> data, size_t min_run);

// Recursive, plain: the pieces' chunks back to back.
std::optional<Bytes> recursive(const std::vector<Bytes>& pieces, size_t decoded, bool short_form = false);

// Multi-array: arrays split into intervals of at most `piece` bytes, dealt round-robin
// to `streams` entropy streams (0: one chunk per array). `coder` makes each stream's,
// index's and width's chunk. Packed index form, or plain. `terminator_width` gives the
// packed form's terminators a width whose bits are written and ignored.
struct MultiOptions {
  unsigned streams = 2;
  size_t piece = 100;
  bool packed = true;
  unsigned terminator_width = 0;
  bool flag6 = false;  // the header's unread bit 6
  std::function<std::optional<Bytes>(std::span<const uint8_t>)> coder;
};
std::optional<Bytes> multi_array(const std::vector<Bytes>& arrays, const MultiOptions& o);
// The recursive chunk whose payload is one multi-array chunk of the one array `data`.
std::optional<Bytes> recursive_multi(std::span<const uint8_t> data, MultiOptions o);

// A Skua-family stream: blocks of 256 KiB with `code` and restart flags from `restart`,
// each quantum one compressed quantum of sub-chunks of at most 128 KiB; `sub(offset,
// bytes)` gives a sub-chunk's entropy chunk in a long header, or nothing for a raw copy.
Bytes skua_stream(std::span<const uint8_t> data, uint8_t code, const std::function<bool(size_t)>& restart,
                  const std::function<std::optional<Bytes>(size_t, std::span<const uint8_t>)>& sub);

}  // namespace kestrune_test
