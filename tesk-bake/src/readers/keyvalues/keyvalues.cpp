/*
 * Turns KeyValues text into a tree of pairs in two passes. `tokenize` first cuts the whole text
 * into strings, braces and conditionals, each with the line it starts on, and `Parser::entries`
 * then walks that list by recursion. All nesting levels share the parser's `next` index, so a
 * nested call leaves it just past its closing brace and the caller carries on from there. Both
 * passes report bad text by throwing, so `parse` returns a complete tree or nothing.
 */
#include "readers/keyvalues/keyvalues.h"

#include "core/error.h"

namespace tesk_bake::source::keyvalues {

Value::Block::Block() = default;
Value::Block::Block(Pairs p) : pairs(std::move(p)) {}
Value::Block::Block(const Block&) = default;
Value::Block::Block(Block&&) noexcept = default;
Value::Block& Value::Block::operator=(const Block&) = default;
Value::Block& Value::Block::operator=(Block&&) noexcept = default;
Value::Block::~Block() = default;
bool Value::Block::operator==(const Block& o) const { return pairs == o.pairs; }
bool Value::operator==(const Value& o) const { return v == o.v; }

namespace {

// Bytes of the Unicode White_Space character at `i`, or 0.
size_t space_at(std::string_view s, size_t i) {
  // Reading past the end gives 0, which matches no continuation byte below, so a character cut off
  // by the end of the text does not count as a space.
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<uint8_t>(s[i + k]) : 0; };
  const uint8_t c = b(0);
  if (c == ' ' || (c >= 9 && c <= 13)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

bool comment_at(std::string_view s, size_t i) { return s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/'; }

}  // namespace

std::vector<Token> tokenize(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  std::vector<Token> out;
  uint32_t line = 1;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t w = space_at(s, i)) {
      if (s[i] == '\n') ++line;
      i += w;
      continue;
    }
    const char c = s[i];
    if (comment_at(s, i)) {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      const uint32_t start = line;
      std::string text;
      ++i;
      for (;;) {
        if (i >= s.size()) tesk::fail("unterminated string starting on line {}", start);
        const char d = s[i];
        if (d == '"') {
          ++i;
          break;
        }
        // A backslash escapes just another backslash or a quote; before anything else it stays in
        // the text, so `dir\new` keeps all its characters.
        if (d == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
          text.push_back(s[i + 1]);
          i += 2;
          continue;
        }
        if (d == '\n') ++line;
        text.push_back(d);
        ++i;
      }
      out.push_back({Token::Kind::String, start, std::move(text)});
      continue;
    }
    if (c == '[') {
      const uint32_t start = line;
      // The first `]` ends the conditional, even on a later line, and what stood between the
      // brackets is not kept.
      size_t j = i + 1;
      while (j < s.size() && s[j] != ']') {
        if (s[j] == '\n') ++line;
        ++j;
      }
      if (j >= s.size()) tesk::fail("unterminated conditional starting on line {}", start);
      i = j + 1;
      out.push_back({Token::Kind::Conditional, start, {}});
      continue;
    }
    if (c == '{' || c == '}') {
      out.push_back({c == '{' ? Token::Kind::Open : Token::Kind::Close, line, {}});
      ++i;
      continue;
    }
    // None of the cases above took this character, so the loop below consumes at least one byte
    // and the outer loop moves on. A single slash belongs to the word while a double one ends it:
    // `a/b//c` gives `a/b` and then a comment.
    const size_t start = i;
    while (i < s.size() && !space_at(s, i) && s[i] != '"' && s[i] != '[' && s[i] != '{' && s[i] != '}' &&
           !comment_at(s, i))
      ++i;
    out.push_back({Token::Kind::String, line, std::string(s.substr(start, i - start))});
  }
  return out;
}

Pairs Parser::entries(bool nested, uint32_t opening_line, size_t depth) {
  const auto skip_conditionals = [&] {
    while (next < tokens.size() && tokens[next].kind == Token::Kind::Conditional) ++next;
  };
  Pairs out;
  for (;;) {
    skip_conditionals();
    if (next >= tokens.size()) {
      if (nested) tesk::fail("unterminated block opened on line {}", opening_line);
      return out;
    }
    Token& t = tokens[next++];
    if (t.kind == Token::Kind::Open) tesk::fail("block without a key on line {}", t.line);
    if (t.kind == Token::Kind::Close) {
      if (nested) return out;
      tesk::fail("unexpected `}}` on line {}", t.line);
    }
    std::string key = std::move(t.text);
    const uint32_t key_line = t.line;
    // A conditional may also stand between a key and its value; without this skip it would be
    // taken for the value.
    skip_conditionals();
    if (next >= tokens.size() || tokens[next].kind == Token::Kind::Close)
      tesk::fail("key `{}` on line {} has no value", key, key_line);
    Token& v = tokens[next++];
    if (v.kind == Token::Kind::String) {
      out.emplace_back(std::move(key), Value{Value::Str{std::move(v.text)}});
      continue;
    }
    // The top level has depth 0, so 256 blocks may stand inside one another, and the next one
    // fails here before the recursive call is made.
    if (depth + 1 > MAX_DEPTH) tesk::fail("block opened on line {} nests deeper than {} levels", v.line, MAX_DEPTH);
    Pairs inner = entries(true, v.line, depth + 1);
    out.emplace_back(std::move(key), Value{Value::Block{std::move(inner)}});
  }
}

Pairs parse(std::string_view text) {
  Parser p{tokenize(text), 0};
  return p.entries(false, 0);
}

}  // namespace tesk_bake::source::keyvalues
