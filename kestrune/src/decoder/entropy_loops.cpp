/*
 * Picks at run time between two builds of the same unchecked loops. The shared loop source is
 * included here under the baseline namespace, while the bmi2 copies are only declared and are
 * built in a source file of their own. Both entry points use the bmi2 copy only when the caller
 * did not ask for baseline and the processor check passes.
 */
#include "decoder/entropy_loops.h"

#include <cpuid.h>

namespace kestrune::decoder::loops {
namespace baseline {
HuffBits huff_group(const uint8_t*, HuffBits, uint8_t*, size_t, const uint32_t*, const uint16_t*);
void tans_cycles(const uint8_t*, TansRun&, uint8_t*, size_t, const uint32_t*);
}  // namespace baseline
namespace bmi2 {
HuffBits huff_group(const uint8_t*, HuffBits, uint8_t*, size_t, const uint32_t*, const uint16_t*);
void tans_cycles(const uint8_t*, TansRun&, uint8_t*, size_t, const uint32_t*);
}  // namespace bmi2
}  // namespace kestrune::decoder::loops

#define KESTRUNE_LOOPS_NS baseline
#include "decoder/entropy_loops.inl"
#undef KESTRUNE_LOOPS_NS

namespace kestrune::decoder::loops {
namespace {

bool ask_bmi2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_BMI) || !(b & bit_BMI2)) return false;
  // LZCNT has its own flag in an extended leaf. A processor without it runs the instruction as
  // BSR, which gives different results and raises no fault.
  return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
}

}  // namespace

bool has_bmi2() {
  static const bool yes = ask_bmi2();
  return yes;
}

HuffBits huff_group(const uint8_t* in, HuffBits at, uint8_t* out, size_t k, const uint32_t* pairs,
                    const uint16_t* singles, bool baseline) {
  if (!baseline && has_bmi2()) return bmi2::huff_group(in, at, out, k, pairs, singles);
  return baseline::huff_group(in, at, out, k, pairs, singles);
}

void tans_cycles(const uint8_t* in, TansRun& run, uint8_t* out, size_t cycles, const uint32_t* table, bool baseline) {
  if (!baseline && has_bmi2()) return bmi2::tans_cycles(in, run, out, cycles, table);
  baseline::tans_cycles(in, run, out, cycles, table);
}

}  // namespace kestrune::decoder::loops
