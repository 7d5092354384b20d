// Fuzz bytes as data and codec choices through the test encoder: the stream must decode
// back exactly, whole and cut into seek chunks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "readers/kestrune/kestrune.h"
#include "support/encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  // The data repeated out past a block border now and then, so block headers and long
  // matches come up.
  std::vector<uint8_t> input(data + 1, data + size);
  if ((data[1] & 3) == 0) {
    const size_t want = size_t{300000} + data[1];
    while (input.size() < want) input.insert(input.end(), data + 1, data + std::min(size, want - input.size() + 1));
  }
  static const uint8_t codes[] = {kestrune_test::GANNET, kestrune_test::SKUA, kestrune_test::PETREL,
                                  kestrune_test::FULMAR, kestrune_test::ALBATROSS};
  auto stream = kestrune_test::encode(input, [&](size_t k) {
    const uint8_t c = static_cast<uint8_t>(choice >> (k % 4) | choice << (8 - k % 4));
    return kestrune_test::BlockPlan{codes[c % 5], k == 0 || (c & 8) != 0, (c & 16) != 0, (c & 32) != 0,
                                    (c & 64) != 0 || k == 0};
  });
  if (tesk_bake::kestrune::decompress(stream, input.size()) != input) __builtin_trap();
  std::vector<uint8_t> out(input.size());
  tesk_bake::kestrune::decompress_seekable_into(stream, out);
  if (out != input) __builtin_trap();
  return 0;
}
