// Kestrune entropy chunks over arbitrary bytes: the first byte picks the destination
// buffer, the unchecked loops' form (the widest the processor has, or the baseline one)
// and a multi-array array count, the next two the output limit (at most 256 KiB);
// the rest is the input. `decode_bytes`, `get_block_size` and `decode_multi_array` each
// return or stop on an internal fault, and never touch outside their buffers: every
// buffer is exactly as large as the core says.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoder/mod.h"
#include "stream/error.h"

namespace kd = kestrune::decoder;

namespace {

template <kd::PointerDest D>
void decode_into(kd::Core& core, size_t at, size_t limit, size_t room) {
  size_t decoded = 0;
  const kd::InPtr end{core.input.size()};
  try {
    auto r = core.decode_bytes(kd::Pointer<D>{at}, kd::InPtr{0}, end, decoded, limit, at + 1);
    if (r.ok() && (decoded > limit || decoded > room || r.value() > core.input.size())) __builtin_trap();
  } catch (const kestrune::stream::Fault&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t pick = data[0];
  const size_t limit = (size_t{data[1]} | size_t{data[2]} << 8) * 4 + 1;
  std::vector<uint8_t> input(data + 3, data + size);
  // The work buffers are always this size; only the output follows the input.
  static std::vector<uint8_t> scratch(kd::WORK_BUFFER), temp(kd::WORK_BUFFER);
  std::vector<uint8_t> output(limit);
  kd::Core core(input, output, scratch, temp, 0, 0, output.size());
  core.baseline_loops = (pick / 3) & 1;
  switch (pick % 3) {
    case 0: decode_into<kd::PointerDest::Output>(core, 0, limit, output.size()); break;
    case 1: decode_into<kd::PointerDest::Scratch>(core, pick, limit, scratch.size() - pick); break;
    default: decode_into<kd::PointerDest::Temp>(core, 0, limit, temp.size()); break;
  }
  try {
    auto n = core.get_block_size(kd::InPtr{0}, kd::InPtr{input.size()}, limit);
    if (n.ok() && n.value() > limit) __builtin_trap();
  } catch (const kestrune::stream::Fault&) {
  }
  try {
    std::vector<std::pair<kd::TempPtr, size_t>> arrays(1 + (pick >> 4));
    size_t total = 0;
    auto m = core.decode_multi_array(kd::InPtr{0}, kd::InPtr{input.size()}, kd::TempPtr{0}, kd::TempPtr{limit},
                                     std::span(arrays), 0, total);
    if (m.ok()) {
      for (auto [p, n] : arrays)
        if (p.index + n > limit) __builtin_trap();
    }
  } catch (const kestrune::stream::Fault&) {
  }
  return 0;
}
