// Text rules shared by every message and report: debug quotation of names and the
// shortest round-trip forms of floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk::text {

// The text in double quotes with backslash escapes: \" \\ \0 \n \r \t, and \u{hex}
// for other control or non-printable characters. Invalid UTF-8 bytes print as \x{hex}.
std::string quoted(std::string_view s);

// Shortest decimal that reads back as the same value, never in exponent form:
// 1.0 -> "1", 1.25 -> "1.25", NaN -> "NaN", infinities -> "inf" / "-inf".
std::string f32(float v);
std::string f64(double v);
// The same with at least one digit after the point: 1.0 -> "1.0".
std::string f32_point(float v);
std::string f64_point(double v);

// The one float rule of every JSON writer and of the options text: the shortest
// decimal that reads back at the value's own width, with ".0" on whole values, and in
// exponent form ("1e-5", "1.5e16") below 1e-4 and from 1e16 in magnitude. Zero is "0.0"
// or "-0.0". Non-finite values give "NaN", "inf" and "-inf"; JSON writers put null.
std::string float_text(float v);
std::string float_text(double v);
// The same into `buf`, which holds at least FLOAT_TEXT_MAX bytes; returns the end.
inline constexpr size_t FLOAT_TEXT_MAX = 32;
char* float_text(char* buf, float v);
char* float_text(char* buf, double v);
void append_float(std::string& out, float v);
void append_float(std::string& out, double v);

// Float parsing that accepts a leading "+", "inf", "infinity" and "nan" (any case).
// Returns none when the text is not a whole number literal.
std::optional<double> parse_f64(std::string_view s);
std::optional<float> parse_f32(std::string_view s);

// Unsigned decimals: an optional "+", then digits only; none on anything else or on
// overflow.
std::optional<uint64_t> parse_u64(std::string_view s);
std::optional<uint32_t> parse_u32(std::string_view s);

// Saturating float-to-integer conversions (NaN gives 0).
long long saturate_i64(double v);
unsigned long long saturate_u64(double v);
int saturate_i32(double v);
unsigned saturate_u32(double v);

// A finished child as waitpid reports it: "exit status: 3" for a normal exit,
// "signal: 9 (SIGKILL)" for a signal, with " (core dumped)" when it left a core.
std::string exit_status(int wait_status);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view s);
bool valid_utf8(std::string_view s);

// Space, tab, line feed, vertical tab, form feed or carriage return: C's isspace in the
// "C" locale, without its locale or its undefined behaviour for negative chars.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// ASCII case, as game files compare names: only A to Z fold, every other byte (UTF-8
// included) stays as it is.
// Without a branch, so that loops over names vectorise.
inline char lower_ascii(char c) {
  return static_cast<char>(c + ((static_cast<unsigned>(static_cast<unsigned char>(c)) - 'A' < 26u) << 5));
}
std::string lower_ascii(std::string_view s);
bool eq_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace tesk::text
