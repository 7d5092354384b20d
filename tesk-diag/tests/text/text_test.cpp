/*
 * Checks how flag bits, sizes, boxes and points are written as text.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tesk_diag::text {
namespace {

TEST(DiagText, ParmWordsInBitOrder) {
  // Each set bit adds its word, lowest bit first: 0x18 is 0x8 + 0x10, slick and lava.
  const struct {
    uint32_t bits;
    const char* words;
  } cases[] = {
      {0, "-"},
      {0x1, "metalsteps"},
      {0x18, "slick lava"},
      {0x78, "slick lava slime flesh"},
      {0x1ff, "metalsteps nolightmap water slick lava slime flesh dust alphashadow"},
      {0x200 | 0x80000000u, "-"},  // bits without a word
  };
  for (const auto& c : cases) EXPECT_EQ(parms_of(c.bits), c.words) << c.bits;
}

TEST(DiagText, WholeUnitsRoundTiesToEvenAndKeepNegativeZero) {
  // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
  EXPECT_EQ(fmt_size({0, 0, 0}, {2.5f, 3.5f, 0.4f}), "2x4x0");
  EXPECT_EQ(fmt_aabb({-0.4f, 1, 2}, {10, 20.5f, 30}), "-0..10 1..20 2..30");
  EXPECT_EQ(fmt_point({-1.5f, NAN, INFINITY}), "-2,nan,inf");
}

}  // namespace
}  // namespace tesk_diag::text
