/*
 * Turns floats, names, wait statuses and boxes into text, and number text back into values. Two
 * float layouts rest on the library's shortest round-trip digits: `shortest` never writes an
 * exponent and serves the f32/f64 family and the box text, while `rule_text` switches layout by
 * magnitude and serves the `float_text` and `append_float` overloads. A single UTF-8 decoder sits
 * under quoting, lossy repair and validation, so the three agree on which bytes are invalid. The
 * parsers build on one another, the narrow ones calling the wide ones first. The functions keep no
 * state between calls.
 */
#include "core/text.h"

#include "core/box.h"

#include <fmt/core.h>
#include <string.h>
#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tesk::text {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length (0 when invalid).
size_t utf8_at(std::string_view s, size_t i, uint32_t* cp) {
  // The caller passes i < s.size(), since the lead byte is read before any length check. `*cp` is
  // written only on success.
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  uint32_t v, min;
  // The lead byte gives the length, its payload bits and the smallest code point that needs that
  // length. A stray continuation byte (0x80 to 0xbf) or 0xf8 and above matches no pattern and is
  // invalid.
  if ((c & 0xe0) == 0xc0) { n = 2; v = c & 0x1f; min = 0x80; }
  else if ((c & 0xf0) == 0xe0) { n = 3; v = c & 0x0f; min = 0x800; }
  else if ((c & 0xf8) == 0xf0) { n = 4; v = c & 0x07; min = 0x10000; }
  else return 0;
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
  // the view.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
    v = (v << 6) | (b(i + k) & 0x3f);
  }
  // Refuses overlong forms (c0 80 decodes to 0, below its minimum of 0x80), values past the
  // Unicode range and UTF-16 surrogates.
  if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return n;
}

// Decides whether `quoted` copies a character as it is or escapes it. The ranges are fixed here,
// so the answer doesn't depend on the locale.
bool printable(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7f) return false;
  if (cp >= 0x80 && cp < 0xa0) return false;  // C1 controls
  if (cp == 0xad || (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) ||
      (cp >= 0x2060 && cp <= 0x206f) || cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb))
    return false;  // format characters
  // The mask looks at the low 16 bits without the last one, so it catches the final two code
  // points of every plane, such as U+FFFE and U+1FFFF.
  if ((cp & 0xfffe) == 0xfffe) return false;  // noncharacters
  if (cp >= 0xe000 && cp <= 0xf8ff) return false;  // private use
  if (cp >= 0xf0000) return false;
  return true;
}

// Splits the scientific form into bare digits and an exponent, then places the point by hand.
// `point` adds ".0" to whole values. Negative zero keeps its sign and gives "-0".
template <typename F>
std::string shortest(F v, bool point) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out without an exponent (zeros padded).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string s;
  if (sci[0] == '-') {
    s = "-";
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // atoi accepts the "+" and the leading zeros of an exponent such as "+03".
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int point_at = exp + 1;  // digits before the decimal point
  // Below 1 the value needs zeros after the point: 0.00125 is "1.25e-03", so point_at is -2 and
  // the text is "0." + "00" + "125".
  if (point_at <= 0) {
    s += "0.";
    s.append(static_cast<size_t>(-point_at), '0');
    s += digits;
  } else if (static_cast<size_t>(point_at) >= digits.size()) {
    s += digits;
    // Whole values are padded up to the point: 1500 has digits "15" and point_at 4, so two zeros
    // follow.
    s.append(static_cast<size_t>(point_at) - digits.size(), '0');
    if (point) s += ".0";
  } else {
    s += digits.substr(0, point_at);
    s += '.';
    s += digits.substr(point_at);
  }
  return s;
}

// Lays out the shortest scientific digits of `v` by the float rule.
template <typename F>
char* rule_text(char* out, F v) {
  if (std::isnan(v)) return std::copy_n("NaN", 3, out);
  if (std::isinf(v)) return v < 0 ? std::copy_n("-inf", 4, out) : std::copy_n("inf", 3, out);
  // signbit also sees negative zero, which a comparison with 0 would miss. From here on v is not
  // negative, so the thresholds below compare magnitudes.
  if (std::signbit(v)) {
    *out++ = '-';
    v = -v;
  }
  if (v == 0) return std::copy_n("0.0", 3, out);
  // The thresholds at the value's own width: the nearest F to 1e-4 prints as "0.0001".
  if (v < static_cast<F>(1e-4) || v >= static_cast<F>(1e16)) {
    // "d[.ddd]e[+-]xx" from the library, then the exponent without "+" and zeros.
    char* end = std::to_chars(out, out + FLOAT_TEXT_MAX - 1, v, std::chars_format::scientific).ptr;
    char* e = out;
    while (*e != 'e') ++e;
    char* p = e + 1;
    // The library always writes an exponent sign. The zero skip stops before the last digit so
    // that one always remains, and the text closes up in place: "1e-05" becomes "1e-5" and
    // "1.5e+16" becomes "1.5e16".
    bool neg = *p == '-';
    ++p;
    while (p < end - 1 && *p == '0') ++p;
    char* w = e + 1;
    if (neg) *w++ = '-';
    return std::copy(p, end, w);
  }
  if (v >= static_cast<F>(sizeof(F) == 4 ? 16777216.0 : 9007199254740992.0)) {
    // Whole values past the exact integers: the shortest digits, padded with zeros
    // (the library's plain form would print every digit of the binary value).
    char sci[FLOAT_TEXT_MAX];
    char* send = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    int n = 0;
    const char* p = sci;
    char* w = out;
    for (; *p != 'e'; ++p)
      if (*p != '.') {
        *w++ = *p;
        ++n;
      }
    p += 2;  // "e+": the exponent is positive here
    int exp = 0;
    for (; p < send; ++p) exp = exp * 10 + (*p - '0');
    // The n digits fill part of the exp + 1 places before the point. 1e10f gives "1e+10", so n is
    // 1 and ten zeros follow.
    w = std::fill_n(w, exp + 1 - n, '0');
    *w++ = '.';
    *w++ = '0';
    return w;
  }
  // Shortest round-trip digits in plain notation, and ".0" when they are whole.
  char* end = std::to_chars(out, out + FLOAT_TEXT_MAX - 2, v, std::chars_format::fixed).ptr;
  for (char* p = out; p < end; ++p)
    if (*p == '.') return end;
  *end++ = '.';
  *end++ = '0';
  return end;
}

}  // namespace

// Writes no terminating NUL; the returned end is the only mark of the length, which is why the
// wrappers below build their strings from the pair of pointers.
char* float_text(char* buf, float v) { return rule_text(buf, v); }
char* float_text(char* buf, double v) { return rule_text(buf, v); }

std::string float_text(float v) {
  char buf[FLOAT_TEXT_MAX];
  return std::string(buf, rule_text(buf, v));
}
std::string float_text(double v) {
  char buf[FLOAT_TEXT_MAX];
  return std::string(buf, rule_text(buf, v));
}

void append_float(std::string& out, float v) {
  char buf[FLOAT_TEXT_MAX];
  out.append(buf, rule_text(buf, v));
}
void append_float(std::string& out, double v) {
  char buf[FLOAT_TEXT_MAX];
  out.append(buf, rule_text(buf, v));
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = utf8_at(s, i, &cp);
    if (n == 0) {
      // Only the one bad byte is escaped and decoding resumes at the next, so a broken sequence
      // doesn't swallow valid text after it: c3 followed by "(" gives \x{c3}(.
      out += fmt::format("\\x{{{:x}}}", static_cast<uint8_t>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (printable(cp)) out.append(s.substr(i, n));
        else out += fmt::format("\\u{{{:x}}}", cp);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string f32(float v) { return shortest(v, false); }
std::string f64(double v) { return shortest(v, false); }
std::string f32_point(float v) { return shortest(v, true); }
std::string f64_point(double v) { return shortest(v, true); }

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + d cannot wrap. With v at 1844674407370955161 a digit
    // of 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  const auto v = parse_u64(s);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<double> parse_f64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // `b` must be lower case, as only `a` is folded.
  auto ieq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
  };
  if (ieq(body, "inf") || ieq(body, "infinity")) {
    double v = std::numeric_limits<double>::infinity();
    return neg ? -v : v;
  }
  if (ieq(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars takes a minus sign itself, so without this test "+-1" would pass as a number. A
  // lone sign is refused too.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return std::nullopt;
  // The whole text must be used up, so "1.5x" and "1e" give none.
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v unset on range errors: overflow is infinity, underflow zero.
    bool big = false;
    // Without an exponent, a nonzero digit before the point means the value was too large;
    // reaching the point first means it was too small.
    for (char c : body) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') { big = true; break; }
      if (c == '.') break;
    }
    std::string_view ex = body.substr(std::min(body.find_first_of("eE"), body.size()));
    if (!ex.empty()) big = ex.size() > 1 && ex[1] != '-';
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return neg ? -v : v;
}

std::optional<float> parse_f32(std::string_view s) {
  // Parse at float width directly so rounding is single, not double.
  auto d = parse_f64(s);
  if (!d) return std::nullopt;
  // Infinities and NaN are settled here, including doubles that overflowed, so the second parse
  // sees finite values only.
  if (std::isnan(*d) || std::isinf(*d)) return static_cast<float>(*d);
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  float f = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), f);
  // The double tells which way the float range was left: 1e39 is at least 1 and gives infinity,
  // 1e-50 gives zero.
  if (r.ec == std::errc::result_out_of_range) f = std::fabs(*d) >= 1 ? std::numeric_limits<float>::infinity() : 0.0f;
  return neg ? -f : f;
}

// Fractions are cut towards zero, and the unsigned forms give 0 for negative input.
template <typename I>
static I saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  // The comparison must include equality: the largest 64-bit integers round up to 2^63 or 2^64 as
  // doubles, and casting such a value would be undefined.
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

long long saturate_i64(double v) { return saturate<long long>(v); }
unsigned long long saturate_u64(double v) { return saturate<unsigned long long>(v); }
int saturate_i32(double v) { return saturate<int>(v); }
unsigned saturate_u32(double v) { return saturate<unsigned>(v); }

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = utf8_at(s, i, &cp);
    if (n == 0) {
      // One replacement character stands for each undecodable byte, so a truncated sequence of two
      // bytes gives two of them.
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = utf8_at(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Takes the raw status word, not an exit code: 768 reads as "exit status: 3".
std::string exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    // A null abbreviation means the number has no known signal name, and then the number stands
    // alone.
    const char* abbrev = sigabbrev_np(sig);
    std::string out = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(wait_status)) out += " (core dumped)";
    return out;
  }
  if (WIFSTOPPED(wait_status)) {
    const int sig = WSTOPSIG(wait_status);
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? fmt::format("stopped (not terminated) by signal: {} (SIG{})", sig, abbrev)
                  : fmt::format("stopped (not terminated) by signal: {}", sig);
  }
  return fmt::format("unrecognised wait status: {} {:#x}", wait_status, wait_status);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool eq_ascii_nocase(std::string_view a, std::string_view b) {
  // Equal sizes are needed before the loop, which indexes both views with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

}  // namespace tesk::text

namespace tesk {

// Writes each axis as lo..hi in the order x, y, z, with whole numbers left bare: an x range from 0
// to 1.5 reads "0..1.5".
std::string box_text(const Box3& b) {
  return text::f32(b.lo.x) + ".." + text::f32(b.hi.x) + " " + text::f32(b.lo.y) + ".." + text::f32(b.hi.y) + " " +
         text::f32(b.lo.z) + ".." + text::f32(b.hi.z);
}

}  // namespace tesk
