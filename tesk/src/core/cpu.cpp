/*
 * Asks the processor through CPUID and XGETBV whether AVX2 is usable, and keeps the answer in a
 * function-local static.
 */
#include "core/cpu.h"

#include <cpuid.h>

namespace tesk::cpu {
namespace {

bool ask_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // XGETBV faults unless OSXSAVE is set, so this test must come first.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // Bits 1 and 2 say the system saves the XMM and YMM registers.
  if ((lo & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

}  // namespace

bool has_avx2() {
  static const bool yes = ask_avx2();
  return yes;
}

}  // namespace tesk::cpu
