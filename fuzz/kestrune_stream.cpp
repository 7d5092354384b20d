// Kestrune streams over arbitrary bytes: a declared size (at most 4 MiB, from the first
// three bytes) and the rest as a stream. The extractor, the seek walk and the parallel
// decode each return or fail, never crash; a walk that succeeds tiles input and output,
// and the extractor leaves its thread's work buffers zero.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "readers/kestrune/kestrune.h"
#include "stream/mod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t declared = (size_t{data[0]} | size_t{data[1]} << 8 | size_t{data[2]} << 16) % ((size_t{4} << 20) + 1);
  std::span<const uint8_t> stream(data + 3, size - 3);
  std::vector<uint8_t> out(declared);
  {
    kestrune::stream::Extractor ex;
    auto r = ex.read_from_slice(stream, out);
    if (r.ok() && r.value() != declared) __builtin_trap();
  }
  // The thread's kept work buffers are zero again: every byte the decode wrote was marked.
  if (!kestrune::stream::kept_work_buffers_zero()) __builtin_trap();
  auto walk = kestrune::stream::seek_chunks(stream, declared);
  if (walk.ok()) {
    const auto& chunks = walk.value();
    if (chunks.empty() || chunks.front().input_start != 0 || chunks.front().output_start != 0) __builtin_trap();
    for (size_t i = 1; i < chunks.size(); ++i)
      if (chunks[i].input_start != chunks[i - 1].input_end || chunks[i].output_start != chunks[i - 1].output_end)
        __builtin_trap();
    if (chunks.back().output_end != declared || chunks.back().input_end > stream.size()) __builtin_trap();
  }
  try {
    tesk_bake::kestrune::decompress_seekable_into(stream, out);
  } catch (const tesk::Error&) {
  }
  return 0;
}
