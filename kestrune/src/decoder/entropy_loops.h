// The unchecked inner loops of the Huffman and tANS decoders: straight-line decoding with
// no bounds checks, for stretches whose callers have shown that every byte read and
// written lies inside its buffer. Each loop has a form for the baseline x86-64 processor
// and one for processors with BMI1, BMI2 and LZCNT, chosen once by a processor check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::decoder::loops {

// Where the three streams of a Huffman group go on: the forward streams' next bits
// (byte * 8 + bit, from the start of the input), and the backward one's position counted
// downwards (byte * 8 + bits left in it: its next bit is bit (-back) mod 8 of byte
// ceil(back / 8) - 1).
struct HuffBits {
  size_t front, middle, back;
};

// Decodes exactly k symbols from each stream of a Huffman group, least significant bits
// first; returns the streams' new positions. Symbol i of the front stream goes to
// out[3i], of the back one to out[3i + 1], of the middle to out[3i + 2]. `pairs` is the
// `HuffPairs` table, `singles` the `HuffLut` of the same code.
//
// Reads 8-byte words from the byte of each forward stream's next bit, and ending at the
// byte of the backward one's, so at most 11k / 8 + 9 bytes past each position; writes
// out[0, 3k + 3), the last three bytes with leftovers that the caller writes over.
HuffBits huff_group(const uint8_t* in, HuffBits at, uint8_t* out, size_t k, const uint32_t* pairs,
                    const uint16_t* singles, bool baseline);

// The tANS decoder's state between whole cycles: the five states and the two streams'
// positions, in the forms of `HuffBits`.
struct TansRun {
  uint32_t states[5];
  size_t fwd;
  size_t bwd;
};

// Runs `cycles` ten-step cycles: five symbols from the forward stream, then five from the
// backward one, into out[0, 10 * cycles). `table` has one entry per state: bit count
// (bits 0-7), symbol (8-15), next state's base (16-31); every state it can reach is
// below its size.
//
// A cycle takes at most 55 bits of each stream, read as 8-byte words from the byte of the
// next bit (forward) or ending at it (backward).
void tans_cycles(const uint8_t* in, TansRun& run, uint8_t* out, size_t cycles, const uint32_t* table, bool baseline);

// BMI1, BMI2 and LZCNT: asked once.
bool has_bmi2();

}  // namespace kestrune::decoder::loops
