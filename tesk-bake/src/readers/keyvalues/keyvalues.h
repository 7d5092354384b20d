// KeyValues text, as Source materials, collision text and gameinfo files write it: a tree
// of (key, value) pairs in file order, duplicates kept, nothing trimmed or folded, and
// platform conditionals ("[$X360]") dropped wherever they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesk_bake::source::keyvalues {

struct Value;
using Pairs = std::vector<std::pair<std::string, Value>>;

struct Value {
  struct Str {
    std::string text;
    bool operator==(const Str&) const = default;
  };
  // Its members are defined where `Value` is complete.
  struct Block {
    Pairs pairs;
    Block();
    explicit Block(Pairs p);
    Block(const Block&);
    Block(Block&&) noexcept;
    Block& operator=(const Block&);
    Block& operator=(Block&&) noexcept;
    ~Block();
    bool operator==(const Block&) const;
  };
  std::variant<Str, Block> v;
  bool operator==(const Value&) const;
};

// Blocks nest at most this deep; deeper text fails instead of exhausting the stack.
inline constexpr size_t MAX_DEPTH = 256;

struct Token {
  enum class Kind : uint8_t { String, Open, Close, Conditional };
  Kind kind = Kind::String;
  uint32_t line = 1;
  std::string text;  // strings only
};

// The tokens and the next one to read.
struct Parser {
  std::vector<Token> tokens;
  size_t next = 0;

  // The pairs up to the end (top level) or to the block's closing brace (`nested`).
  Pairs entries(bool nested, uint32_t opening_line, size_t depth = 0);
};

// Splits UTF-8 text into tokens; a leading byte order mark is dropped. Fails with
// "unterminated string starting on line {}" or "unterminated conditional starting on
// line {}".
std::vector<Token> tokenize(std::string_view text);

// The top-level pairs of the text. Fails, with no partial tree, with the tokenizer's
// messages and "unterminated block opened on line {}", "key `{}` on line {} has no
// value", "block without a key on line {}", "unexpected `}` on line {}", "block opened
// on line {} nests deeper than {} levels".
Pairs parse(std::string_view text);

}  // namespace tesk_bake::source::keyvalues
