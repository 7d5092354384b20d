// Fuzz bytes as data and codec choices through the test encoder: the stream must decode
// back exactly, whole and cut into seek chunks. A first byte with its top two bits set
// makes a Skua-family stream of entropy-only and raw sub-chunks; otherwise compressing
// Skua, Petrel and Albatross blocks are LZ sub-chunks of modes and forms the block's
// choice bits pick.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "readers/kestrune/kestrune.h"
#include "support/encoder.h"
#include "support/entropy_encoder.h"

namespace {

// A Skua-family stream of entropy-only and raw sub-chunks, forms picked by `choice`.
std::vector<uint8_t> entropy_stream(const std::vector<uint8_t>& input, uint8_t choice) {
  namespace kt = kestrune_test;
  static const uint8_t codes[] = {kt::SKUA, kt::PETREL, kt::ALBATROSS};
  auto sub = [&](size_t offset, std::span<const uint8_t> d) -> std::optional<kt::Bytes> {
    switch (((offset >> 17) + choice) % 8) {
      case 0: return kt::stored(d);
      case 1: return kt::huffman(d, {kt::HuffTable::New, static_cast<unsigned>(choice & 3)});
      case 2: return kt::huffman(d, {kt::HuffTable::OldDense, static_cast<unsigned>(choice >> 2 & 3), true});
      case 3: return kt::tans(d, {kt::TansTable::GolombRice, 8 + (choice & 3u), 2});
      case 4: return kt::rle(d, {});
      case 5: {
        kt::RleOptions o;
        o.coder = [](auto r) { return kt::huffman(r, {kt::HuffTable::OldSparse}); };
        return kt::rle(d, o);
      }
      case 6: {
        kt::MultiOptions o;
        o.streams = 1 + (choice & 3u);
        o.piece = 64 + choice;
        return kt::recursive_multi(d, o);
      }
      default: return std::nullopt;
    }
  };
  return kt::skua_stream(input, codes[choice % 3], [&](size_t b) { return b == 0 || (choice & 8) != 0; }, sub);
}

}  // namespace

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
  if ((choice & 0xC0) == 0xC0) {
    auto stream = entropy_stream(input, choice);
    if (tesk_bake::kestrune::decompress(stream, input.size()) != input) __builtin_trap();
    std::vector<uint8_t> out(input.size());
    tesk_bake::kestrune::decompress_seekable_into(stream, out);
    if (out != input) __builtin_trap();
    return 0;
  }
  static const uint8_t codes[] = {kestrune_test::GANNET, kestrune_test::SKUA, kestrune_test::PETREL,
                                  kestrune_test::FULMAR, kestrune_test::ALBATROSS};
  auto stream = kestrune_test::encode(input, [&](size_t k) {
    const uint8_t c = static_cast<uint8_t>(choice >> (k % 4) | choice << (8 - k % 4));
    const uint8_t code = codes[c % 5];
    static const uint32_t scales[] = {0, 1, 3, 128};
    kestrune_test::LzOptions lz;
    lz.mode = (c >> 1) % (code == kestrune_test::ALBATROSS ? 6u : 2u);
    lz.scale = scales[(c >> 5) & 3];
    lz.command_arrays = lz.coded_near = (c & 4) != 0;
    lz.entropy = (c & 2) != 0;
    return kestrune_test::BlockPlan{code, k == 0 || (c & 8) != 0, (c & 16) != 0, (c & 32) != 0,
                                    (c & 64) != 0 || k == 0, lz};
  });
  if (tesk_bake::kestrune::decompress(stream, input.size()) != input) __builtin_trap();
  std::vector<uint8_t> out(input.size());
  tesk_bake::kestrune::decompress_seekable_into(stream, out);
  if (out != input) __builtin_trap();
  return 0;
}
