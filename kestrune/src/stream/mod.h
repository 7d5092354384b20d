// Kestrune streams: block and quantum headers, the extractor that decodes a stream
// quantum by quantum, and the seek walk that cuts a stream where it may be decoded
// apart.
//
// A stream is a run of blocks. A 2-byte block header stands wherever the output written
// so far is a multiple of 256 KiB; it names the codec and three flags. Each block's
// output is cut into quanta of at most 256 KiB (Skua, Petrel, Albatross) or 16 KiB
// (Gannet, Fulmar); unless the block is stored raw, each quantum opens with a quantum
// header saying how it is stored. Multi-byte header fields are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algorithm/fulmar.h"
#include "algorithm/gannet.h"
#include "algorithm/lz.h"
#include "decoder/mod.h"
#include "stream/error.h"
#include "stream/input.h"

namespace kestrune::stream {

inline constexpr size_t BLOCK_SPAN = 0x40000;       // output between block headers
inline constexpr size_t SKUA_QUANTUM = 0x40000;     // Skua-family quantum limit
inline constexpr size_t GANNET_QUANTUM = 0x4000;    // Gannet and Fulmar quantum limit
inline constexpr size_t SUB_CHUNK = 0x20000;        // Skua-family sub-chunk output limit

enum class DecoderType : uint8_t { Gannet = 5, Skua = 6, Petrel = 10, Fulmar = 11, Albatross = 12 };

// "Gannet", "Skua", ...
const char* to_text(DecoderType t);
// Skua, Petrel and Albatross: one quantum per block, no state between quanta.
bool skua_family(DecoderType t);
// 256 KiB for the Skua family, 16 KiB for Gannet and Fulmar.
size_t quantum_limit(DecoderType t);

struct BlockHeader {
  DecoderType decoder_type = DecoderType::Gannet;
  bool restart_decoder = false;
  bool uncompressed = false;
  bool use_checksums = false;  // kept and shown; no checksum is ever read
};
// "BlockHeader { decoder_type: Skua, restart_decoder: true, uncompressed: false, use_checksums: false }"
std::string to_text(const BlockHeader& h);

struct QuantumHeader {
  enum class Kind : uint8_t { Compressed, WholeMatch, Memset, Uncompressed } kind;
  uint64_t compressed_size = 0;       // Compressed
  uint64_t whole_match_distance = 0;  // WholeMatch
  uint8_t value = 0;                  // Memset
};
// "Compressed { compressed_size: 1200 }", "WholeMatch { whole_match_distance: 5 }",
// "Memset { value: 65 }", "Uncompressed".
std::string to_text(const QuantumHeader& q);

// The parts of a block header and a quantum header that the extractor and the seek walk
// share; the callers word the failures.
struct ParsedBlock {
  enum class Fault : uint8_t { None, BadBits, BadType } fault = Fault::None;
  BlockHeader header;
  uint8_t code = 0;  // the 7-bit decoder type code
};
ParsedBlock parse_block_header(uint8_t b0, uint8_t b1);

// Decodes one compressed Skua-family quantum of q bytes at output position p: a run of
// sub-chunks of at most 128 KiB, each one entropy chunk straight into the output, a raw
// copy, or an LZ sub-chunk for `codec`, whose matches reach no further back than
// `dst_start`. Returns the payload bytes walked.
// `marks`, when given, is raised over every byte written into scratch and temp, a throw
// included.
Result<size_t> decode_skua_quantum(const algorithm::Algorithm& codec, std::span<uint8_t> scratch,
                                   std::span<uint8_t> temp, std::span<const uint8_t> payload,
                                   std::span<uint8_t> output, size_t p, size_t q, size_t dst_start,
                                   decoder::WorkMarks* marks = nullptr);

// The Skua-family codecs' two work buffers of SKUA_QUANTUM bytes. Every stream decodes as
// if they were freshly zeroed: an extractor takes its thread's pair (a new zeroed one when
// that is in use) at its first compressed Skua-family quantum, and gives it back zeroed
// over the bytes its decode wrote, which is little or nothing for most streams where a
// fresh pair costs 512 KiB of clearing or page faults per stream.
struct WorkBuffers;
struct WorkBuffersReturn {
  void operator()(WorkBuffers* w) const;
};

// Test hooks over the calling thread's kept pair: whether it is all zero (true when the
// thread keeps none), and dropping it so the next stream takes a new one.
bool kept_work_buffers_zero();
void drop_kept_work_buffers();

// One decoder of a Kestrune stream. Keeps its block header, codec states and the count
// of input bytes read from one call to the next; make a fresh one per stream (it is
// cheap: the work buffers are the thread's).
class Extractor : public ErrorContext<Extractor> {
 public:
  Extractor();

  // Decodes `input` into the whole of `output` and returns the bytes written. Internal
  // faults become "the decoder rejected the stream" unless KESTRUNE_PANIC is set (to
  // anything, the empty text included), in which case a `Fault` escapes.
  Result<size_t> read_from_slice(std::span<const uint8_t> input, std::span<uint8_t> output);
  // The decode loop without the guard.
  Result<size_t> read_sync(Slice& input, std::span<uint8_t> output);
  // Decodes the one quantum starting at output position `p` and returns its size.
  Result<size_t> extract_block(Slice& input, std::span<uint8_t> output, size_t p);
  // The decoder type of a 7-bit code, or "Unknown decoder type {}" (hexadecimal).
  Built<DecoderType> decoder_type(uint8_t code) const;

  // "block header: {:?}, input bytes read: {}".
  std::optional<std::string> context_text() const;

  const BlockHeader& block_header() const { return header_; }
  // The output position the Skua-family codecs get as the earliest a match may reach.
  size_t lz_floor() const { return restart_at_; }
  uint64_t input_bytes_read() const { return read_; }

 private:
  // Reads n (at most N) bytes into the last n places of N zeros; "Expected {} <= {}"
  // when n > N.
  template <size_t N>
  Result<std::array<uint8_t, N>> read_bytes(Slice& input, size_t n);
  Result<size_t> decode_compressed(std::span<const uint8_t> payload, std::span<uint8_t> output, size_t p,
                                   size_t q);

  std::optional<algorithm::GannetState> gannet_;
  std::optional<algorithm::FulmarState> fulmar_;
  std::unique_ptr<WorkBuffers, WorkBuffersReturn> work_;  // taken at the first Skua-family quantum
  BlockHeader header_;
  uint64_t read_ = 0;
  // Output position of the latest Skua-family block with the restart flag: the earliest
  // byte its LZ sub-chunks may use, so a serial decode agrees with one that starts a
  // fresh extractor at every such block.
  size_t restart_at_ = 0;
};

// A piece of a stream that decodes on its own: input and output as half-open ranges.
struct SeekChunk {
  size_t input_start = 0;
  size_t input_end = 0;
  size_t output_start = 0;
  size_t output_end = 0;
  bool operator==(const SeekChunk&) const = default;
};

// Cuts a stream of `size` decompressed bytes at every Skua-family block with the restart
// flag, by reading headers only. The list tiles input and output from 0 and is never
// empty. Fails with "invalid block header {}", "unknown decoder type {}", "invalid
// quantum header {}", "unexpected match type {}" (context "seek walk at input byte {}"),
// "a block runs {} bytes past the stream", or a bare error when a header is cut.
Result<std::vector<SeekChunk>> seek_chunks(std::span<const uint8_t> input, size_t size);

}  // namespace kestrune::stream
