/*
 * Reads entity text into key/value records and answers lookups on them. The parser walks the text
 * once, pairing quoted strings inside braces; the number lookups go through the case-tolerant
 * `get` and split or trim with the same white-space test, which works on UTF-8 bytes.
 */
#include "readers/entities/entities.h"

#include "core/text.h"

namespace tesk_bake::q3::entities {

size_t white_space_at(std::string_view s, size_t i) {
  // Bytes past the end read as 0, which no pattern below accepts, so a character cut off by the
  // end does not match.
  auto b = [&](size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80) {
    unsigned d = b(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool has_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (white_space_at(s, i)) return true;
  return false;
}

// The end is found by scanning forward, since a last byte such as 0x80 does not tell which
// character it belongs to. For "a b " `end` goes to 1, then 3, and the final blank is cut.
std::string_view trim(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = white_space_at(s, 0)) != 0) s.remove_prefix(n);
  // From the back: find the last character that is not white space.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t w = white_space_at(s, i);
    if (w) {
      i += w;
    } else {
      ++i;
      end = i;
    }
  }
  return s.substr(0, end);
}

std::optional<std::string_view> RawEntity::get(std::string_view key) const {
  if (auto it = keys.find(key); it != keys.end()) return std::string_view(it->second);
  // With both "Origin" and "origin" present, "ORIGIN" finds "Origin", as capitals sort first.
  for (const auto& [k, v] : keys)
    if (eq_ascii_nocase(k, key)) return std::string_view(v);
  return std::nullopt;
}

std::optional<float> RawEntity::f32(std::string_view key) const {
  auto v = get(key);
  if (!v) return std::nullopt;
  return tesk::text::parse_f32(trim(*v));
}

std::optional<tesk::Vec3> RawEntity::vec3(std::string_view key) const {
  auto v = get(key);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  float got[3];
  int n = 0;
  size_t i = 0;
  while (i < s.size() && n < 3) {
    size_t w = white_space_at(s, i);
    if (w) {
      i += w;
      continue;
    }
    size_t start = i;
    while (i < s.size() && !white_space_at(s, i)) ++i;
    // A piece that is no number takes no slot: "1 x 2 3" gives 1, 2, 3.
    if (auto f = tesk::text::parse_f32(s.substr(start, i - start))) got[n++] = *f;
  }
  if (n < 3) return std::nullopt;
  return tesk::Vec3{got[0], got[1], got[2]};
}

// The views point into this entity's strings, so they must not outlive it or a change to it.
std::vector<std::pair<std::string_view, std::string_view>> RawEntity::all(std::string_view prefix) const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  auto match = [&](std::string_view k) { return k.size() >= prefix.size() && eq_ascii_nocase(k.substr(0, prefix.size()), prefix); };
  for (const auto& [k, v] : keys)
    if (match(k)) out.emplace_back(k, v);
  for (const auto& [k, v] : repeats)
    if (match(k)) out.emplace_back(k, v);
  return out;
}

std::vector<RawEntity> parse(std::string_view text) {
  std::vector<RawEntity> done;
  std::optional<RawEntity> open;
  std::optional<std::string> key;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    if (c == '"') {
      size_t close = text.find('"', i);
      // Without a closing quote the string runs to the end of the text, which also ends the loop.
      size_t end = close == std::string_view::npos ? text.size() : close;
      std::string_view s = text.substr(i, end - i);
      i = close == std::string_view::npos ? text.size() : close + 1;
      if (!open) continue;
      if (!key) {
        key.emplace(s);
        continue;
      }
      // A repeated key keeps its newest value here and moves the older one out: values 1, 2, 3
      // leave 3 in `keys` and 1, 2 in `repeats`.
      auto [it, fresh] = open->keys.try_emplace(std::move(*key), std::string(s));
      if (!fresh) {
        open->repeats.emplace_back(it->first, std::move(it->second));
        it->second.assign(s);
      }
      key.reset();
    } else if (c == '{') {
      open.emplace();
    } else if (c == '}') {
      // Entities without pairs are dropped, as is one whose closing brace never comes.
      if (open && !open->keys.empty()) done.push_back(std::move(*open));
      open.reset();
      key.reset();
    }
  }
  return done;
}

}  // namespace tesk_bake::q3::entities
