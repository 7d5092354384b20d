#include "readers/tomlkit/toml.h"

#include <cstdint>
#include <string>

#include "core/error.h"

namespace tesk_bake::tomlkit {

// toml++ 3.3 reaches an unreachable point when it asks whether some non-ASCII
// characters are white space (U+00A1 to U+0499 among them), which it does outside
// strings, in quoted keys and after a backslash in multi-line strings. TOML allows
// non-ASCII text only in strings and comments, so this refuses it everywhere but in
// string values and comments (and right after a backslash) before the parser sees it.
void refuse_unsafe_text(std::string_view t) {
  enum class At { Plain, Comment, Basic, Literal, MlBasic, MlLiteral };
  At at = At::Plain;
  size_t line = 1;
  bool in_value = false, header = false, key = true;  // what a string met now is
  bool bare = false;  // the last plain character belongs to a bare value or key
  std::string nest;  // the brackets and braces open inside a value, innermost last
  // Dots between the parts of keys in one statement (a header, or a key with its value):
  // each part is a table level, and the parser walks and frees the levels recursively.
  size_t dots = 0;
  auto refuse = [&] { tesk::fail("a character that is not ASCII outside a string value at line {}", line); };
  auto next_is = [&](size_t i, std::string_view s) { return t.substr(i, s.size()) == s; };
  // Whether the string that closed before `i` is followed by '=' or '.': then a key.
  auto keyish = [&](size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    return i < t.size() && (t[i] == '=' || t[i] == '.');
  };
  size_t open = 0;  // where the current string's text starts
  auto close = [&](size_t end, size_t after) {
    // A key's text must be ASCII: the parser looks at every character of it.
    if (!(header || key || keyish(after))) return;
    for (size_t k = open; k < end; ++k)
      if (uint8_t(t[k]) >= 0x80) refuse();
  };
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\n') ++line;
    switch (at) {
      case At::Plain: {
        if (uint8_t(c) >= 0x80) refuse();
        // The parser scans a bare value up to white space or ] } , #, through quotes.
        const bool in_bare = bare;
        const bool ends = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ']' || c == '}' || c == ',' || c == '#';
        bare = in_bare ? !ends : !(ends || c == '=' || c == '[' || c == '{' || c == '"' || c == '\'');
        if (c == '#') {
          at = At::Comment;
        } else if ((c == '"' || c == '\'') && !in_bare) {
          const bool ml = next_is(i, c == '"' ? "\"\"\"" : "'''");
          at = c == '"' ? (ml ? At::MlBasic : At::Basic) : (ml ? At::MlLiteral : At::Literal);
          if (ml) i += 2;
          open = i + 1;
        } else if (c == '\n') {
          if (nest.empty()) in_value = false, dots = 0;
          header = false;
          key = !in_value;
        } else if (c == '.' && (header || key)) {
          if (++dots > 4096) tesk::fail("keys nested too deeply at line {}", line);
        } else if (c == '=') {
          if (!header) in_value = true;
          key = false;
        } else if (c == '[' || c == '{') {
          if (in_value) {
            if (nest.size() > 4096) tesk::fail("values nested too deeply at line {}", line);
            nest.push_back(c);
            key = c == '{';
          } else if (c == '[') {
            header = true;
          }
        } else if (c == ']' || c == '}') {
          if (in_value && !nest.empty()) nest.pop_back();
          key = false;
        } else if (c == ',') {
          key = in_value && !nest.empty() && nest.back() == '{';  // inline table: a key next
        }
        break;
      }
      case At::Comment:
        if (c == '\n') {
          at = At::Plain;
          if (nest.empty()) in_value = false, dots = 0;
          header = false;
          key = !in_value;
        }
        break;
      case At::Literal:
        if (c == '\'' || c == '\n') {
          close(i, i + 1);
          at = At::Plain;
          if (c == '\n') --i, --line;
        }
        break;
      case At::MlLiteral:
        if (next_is(i, "'''")) {
          close(i, i + 3);
          i += 2;
          for (int q = 0; q < 2 && i + 1 < t.size() && t[i + 1] == '\''; ++q) ++i;
          at = At::Plain;
        }
        break;
      case At::Basic:
      case At::MlBasic:
        if (c == '\\') {
          size_t j = i + 1;
          if (at == At::MlBasic)
            while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n')) {
              if (t[j] == '\n') ++line;
              ++j;
            }
          if (j < t.size() && uint8_t(t[j]) >= 0x80) refuse();
          i = j > i + 1 ? j - 1 : j;
        } else if (at == At::Basic && (c == '"' || c == '\n')) {
          close(i, i + 1);
          at = At::Plain;
          if (c == '\n') --i, --line;
        } else if (at == At::MlBasic && next_is(i, "\"\"\"")) {
          close(i, i + 3);
          i += 2;
          for (int q = 0; q < 2 && i + 1 < t.size() && t[i + 1] == '"'; ++q) ++i;
          at = At::Plain;
        }
        break;
    }
  }
}

const char* kind_of(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    default: return "date or time";
  }
}

toml::table parse(std::string_view text) {
  refuse_unsafe_text(text);
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    tesk::fail("{} at line {} column {}", e.description(), b.line, b.column);
  }
}

}  // namespace tesk_bake::tomlkit
