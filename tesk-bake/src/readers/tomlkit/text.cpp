/*
 * Renders keys, strings, floats and string arrays as TOML text. Strings and keys that cannot be
 * bare share one escaper, which repairs the UTF-8 first and then works by code point.
 */
#include "readers/tomlkit/text.h"

#include <cmath>
#include <cstdint>

#include <fmt/core.h>

#include "core/text.h"

namespace tesk_bake::tomlkit {
namespace {

// A dot is not bare, so a.b is quoted and stays one key instead of becoming two table levels.
bool bare(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Decodes one UTF-8 sequence of valid text at `i`, moving `i` past it.
uint32_t next_code(std::string_view s, size_t& i) {
  const auto b = static_cast<uint8_t>(s[i]);
  // The lead byte gives the length: C3 A9 is 2 bytes, (03 << 6) | 29 = E9 in hex.
  const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

std::string basic(std::string_view raw, bool ascii_only) {
  const std::string s = tesk::text::lossy_utf8(raw);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    // Saved first because `next_code` moves `i`, which is also why the loop has no increment.
    const char ch = s[i];
    const uint32_t c = next_code(s, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F || (ascii_only && c >= 0x80)) {
      out += c <= 0xFFFF ? fmt::format("\\u{:04X}", c) : fmt::format("\\U{:08X}", c);
    } else if (c < 0x80) {
      out.push_back(ch);
    } else {
      // `i` is already past the character, so its bytes are the `n` before `i`.
      const size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      out.append(s, i - n, n);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string key_text(std::string_view key) { return bare(key) ? std::string(key) : basic(key, true); }

std::string string_text(std::string_view s) { return basic(s, false); }

std::string float_text(double v) {
  // The sign of a NaN is not kept.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return tesk::text::float_text(v);
}

std::string float_text(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return tesk::text::float_text(v);
}

// An empty list gives [].
std::string strings_text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += string_text(list[i]);
  }
  out += "]";
  return out;
}

}  // namespace tesk_bake::tomlkit
