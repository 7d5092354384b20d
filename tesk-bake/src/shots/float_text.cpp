/*
 * Splits a float's shortest round-trip digits from their exponent, then places the decimal point
 * or writes the exponent itself.
 */
#include "shots/float_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tesk_bake::shots {
namespace {

template <typename T>
std::string debug_float(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest digits first ("d.ddde[+-]xx"), then placed by the exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  // The sign comes from the text, so negative zero keeps it: "-0.0".
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // stoi takes the sign and padding: "-07" gives -7, printed later as "e-7".
  int exp = std::stoi(std::string(s.substr(e + 1)));
  T a = std::fabs(v);
  // Zero is below 1e-4 but must still print as "0.0".
  if (a == 0 || (a >= T(1e-4) && a < T(1e16))) {
    if (exp < 0) {
      out += "0.";
      // 0.00123 has digits "123" and exponent -3: two zeros go first.
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(exp) + 1);
      out += '.';
      out += digits.substr(static_cast<size_t>(exp) + 1);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exp);
  return out;
}

}  // namespace

// Stays at float width: widened to double, 0.1f would print as 0.10000000149011612.
std::string debug_f32(float v) { return debug_float(v); }
std::string debug_f64(double v) { return debug_float(v); }

}  // namespace tesk_bake::shots
