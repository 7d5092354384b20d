/*
 * Checks how floats are written as text, first on tables of chosen values and then on two million
 * random ones. The random test turns a bit pattern into a number, formats it and parses it back,
 * counting any change in the bits. It also collects a line of width, hex bits and text for each
 * value, which a Python script reads from a temporary file and answers on its standard output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "core/text.h"

namespace tesk::text {
namespace {

TEST(FloatText, Rule) {
  constexpr float FINF = std::numeric_limits<float>::infinity();
  struct F32 {
    float v;
    const char* text;
  };
  // The table sits on both sides of the switch to exponent form: 1e15 is written out in full and
  // 1e16 is not, 0.0001 stays plain and 0.00009999 does not.
  for (const F32& c : std::vector<F32>{
           {0.0f, "0.0"},
           {-0.0f, "-0.0"},
           {1.0f, "1.0"},
           {2.0f, "2.0"},
           {-12.5f, "-12.5"},
           {0.1f, "0.1"},          // shortest at f32 width, not 0.10000000149011612
           {1.2f, "1.2"},
           {16777216.0f, "16777216.0"},
           {0.0001f, "0.0001"},    // 1e-4 itself stays plain
           {0.00009999f, "9.999e-5"},
           {1e-5f, "1e-5"},
           {1e15f, "1000000000000000.0"},
           {1e16f, "1e16"},
           {3e10f, "30000000000.0"},
           {1.5e20f, "1.5e20"},
           {std::numeric_limits<float>::max(), "3.4028235e38"},
           {std::numeric_limits<float>::denorm_min(), "1e-45"},
           {std::numeric_limits<float>::quiet_NaN(), "NaN"},
           {FINF, "inf"},
           {-FINF, "-inf"},
       })
    EXPECT_EQ(float_text(c.v), c.text) << c.text;
  struct F64 {
    double v;
    const char* text;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it is already the even neighbour
  // ending in 2 when float_text gets it.
  for (const F64& c : std::vector<F64>{
           {0.1, "0.1"},
           {1.0 / 3, "0.3333333333333333"},
           {9007199254740993.0, "9007199254740992.0"},
           {1e16, "1e16"},
           {1.7976931348623157e308, "1.7976931348623157e308"},
           {5e-324, "5e-324"},
           {-2.5e-7, "-2.5e-7"},
           {123456.789, "123456.789"},
       })
    EXPECT_EQ(float_text(c.v), c.text) << c.text;
  std::string s = "x=";
  append_float(s, 0.5f);
  EXPECT_EQ(s, "x=0.5");
}

// Bits must be as wide as F, since sizeof v bytes are copied out of b.
template <typename F, typename Bits>
F from_bits(Bits b) {
  F v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// A million values of each width: our text reads back to the same bits here (at the
// field's width) and in Python's float and struct, and keeps the layout rule.
TEST(FloatText, MillionRandomValuesRoundTrip) {
  const char* python = TESK_PYTHON;
  constexpr int N = 1000000;
  std::mt19937_64 rng(109);
  std::string path = std::string(::testing::TempDir()) + "/floats." + std::to_string(::getpid());
  std::string buf;
  buf.reserve(size_t{N} * 2 * 40);
  char hex[24];
  size_t mismatches = 0;
  for (int k = 0; k < N; ++k) {
    uint32_t b32 = static_cast<uint32_t>(rng());
    // Half of the values near ordinary magnitudes, half anywhere in the bit space.
    if (k & 1) b32 = (b32 & 0x807fffffu) | (static_cast<uint32_t>(100 + rng() % 56) << 23);
    float f = from_bits<float>(b32);
    // NaN and infinity give way to a finite value, with k + 1 keeping the divisor from zero. The
    // bits are then taken again from f so that the hex matches the text.
    if (!std::isfinite(f)) f = 1.0f / static_cast<float>(k + 1);
    std::memcpy(&b32, &f, 4);
    std::string t = float_text(f);
    float back = 0;
    std::from_chars(t.data(), t.data() + t.size(), back);
    // Compares bytes because == would take -0.0 and 0.0 as equal.
    if (std::memcmp(&back, &f, 4) != 0) ++mismatches;
    std::snprintf(hex, sizeof hex, "%08x", b32);
    buf += "f32 ";
    buf += hex;
    buf += ' ';
    buf += t;
    buf += '\n';

    uint64_t b64 = rng();
    // Keeps sign and fraction and sets the biased exponent to 900 to 1149, so magnitudes run from
    // 2^-123 to just under 2^127.
    if (k & 1) b64 = (b64 & 0x800fffffffffffffull) | ((900 + rng() % 250) << 52);
    double d = from_bits<double>(b64);
    if (!std::isfinite(d)) d = 1.0 / (k + 1);
    std::memcpy(&b64, &d, 8);
    t = float_text(d);
    double dback = 0;
    std::from_chars(t.data(), t.data() + t.size(), dback);
    if (std::memcmp(&dback, &d, 8) != 0) ++mismatches;
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(b64));
    buf += "f64 ";
    buf += hex;
    buf += ' ';
    buf += t;
    buf += '\n';
  }
  EXPECT_EQ(mismatches, 0u);
  if (::access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
  {
    // The block closes the stream, so the text is written out before the script opens the file.
    std::ofstream out(path, std::ios::binary);
    out << buf;
  }
  std::string cmd = std::string(python) + " " + TESK_CORE_TEST_DIR + "/json_oracle.py floats " + path;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  ::pclose(p);
  std::remove(path.c_str());
  EXPECT_EQ(out, "ok " + std::to_string(2 * N) + "\n");
}

}  // namespace
}  // namespace tesk::text
