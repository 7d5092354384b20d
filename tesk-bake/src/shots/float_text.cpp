#include "shots/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tesk_bake::shots {
namespace {

template <typename T>
std::string debug_float(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  T a = std::fabs(v);
  char buf[64];
  if (a == 0 || (a >= T(1e-4) && a < T(1e16))) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Shortest scientific digits, exponent without "+" or leading zeros: 1e-7, 1.5e16.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  std::string out(s.substr(0, e));
  std::string_view ex = s.substr(e + 1);
  bool neg = ex.front() == '-';
  if (ex.front() == '-' || ex.front() == '+') ex.remove_prefix(1);
  while (ex.size() > 1 && ex.front() == '0') ex.remove_prefix(1);
  out += 'e';
  if (neg) out += '-';
  out += ex;
  return out;
}

}  // namespace

std::string debug_f32(float v) { return debug_float(v); }
std::string debug_f64(double v) { return debug_float(v); }

}  // namespace tesk_bake::shots
