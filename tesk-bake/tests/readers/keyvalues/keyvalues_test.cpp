// KeyValues text to pairs, or the message with its line, as one table; nesting past the
// cap fails cleanly in a child with bounded memory.
#include <gtest/gtest.h>

#include <string>

#include "readers/keyvalues/keyvalues.h"
#include "readers/pk3/scratch.h"

namespace {

using namespace tesk_bake::source::keyvalues;
using tesk_test::message_of;

// Pairs as "key=value" and "key{...}", joined by ";", or the error message.
std::string show(const Pairs& ps) {
  std::string out;
  for (const auto& [k, v] : ps) {
    if (!out.empty()) out += ";";
    // Nested blocks recurse, so depth shows as braces within braces. Order, letter case and
    // repeated keys come out as parsed: `Key VALUE Key other` gives `Key=VALUE;Key=other`.
    if (const auto* s = std::get_if<Value::Str>(&v.v))
      out += k + "=" + s->text;
    else
      out += k + "{" + show(std::get<Value::Block>(v.v).pairs) + "}";
  }
  return out;
}

// message_of hands back only a message, so the pairs leave the lambda through `out`, which counts
// only when the message is `no error`. A table row can therefore hold either outcome in one
// string.
std::string run(const std::string& text) {
  std::string out;
  const std::string m = message_of([&] { out = show(parse(text)); });
  return m == "no error" ? out : "error: " + m;
}

TEST(KeyValues, TextToPairsOrMessage) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {" \t\r\n\xC2\xA0\xE3\x80\x80 // only a comment\n", ""},
      {"\"k\"\"v\"", "k=v"},
      {"k v", "k=v"},
      {"a{b c}", "a{b=c}"},
      {"\"$x\" \"1\" [$WIN32]\n\"$x\" \"2\" [!$WIN32]", "$x=1;$x=2"},
      {"[$X360] k [$PS3] v", "k=v"},
      {"k \"\\\"a\\\\\"", "k=\"a\\"},
      {"k \"a\\tb\\n\"", "k=a\\tb\\n"},
      {"k // note\n v", "k=v"},
      {"k/x v//c", "k/x=v"},
      {"#include x.vmt", "#include=x.vmt"},
      {"k \"\"", "k="},
      {"a b c { d e } f g", "a=b;c{d=e};f=g"},
      {"Key VALUE Key other", "Key=VALUE;Key=other"},
      {"k\xE2\x80\x83v", "k=v"},
      {"k \"a\nb\nc\" \n\n }", "error: unexpected `}` on line 5"},
      {"k \"open", "error: unterminated string starting on line 1"},
      {"\n\nk [ never", "error: unterminated conditional starting on line 3"},
      {"a\n{\n b c\n", "error: unterminated block opened on line 2"},
      {"a { b }", "error: key `b` on line 1 has no value"},
      {"x y\nlast", "error: key `last` on line 2 has no value"},
      {"{ a b }", "error: block without a key on line 1"},
      {"a b\n}", "error: unexpected `}` on line 2"},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(run(text), want) << text;
}

TEST(KeyValues, NestingPastTheCapFails) {
  std::string ok, deep;
  for (size_t i = 0; i < MAX_DEPTH; ++i) ok += "k{";
  // Exactly MAX_DEPTH blocks are open around the pair `a b`, the deepest input that must still
  // parse.
  ok += "a b" + std::string(MAX_DEPTH, '}');
  // A failure would begin with `erro`, so four characters are enough to tell success.
  EXPECT_EQ(run(ok).substr(0, 4), "k{k{");
  for (int i = 0; i < 10000; ++i) deep += "k\n{";  // brace n stands on line n + 1
  const int rc = tesk_test::in_child(256 << 20, [&] {
    return run(deep) == "error: block opened on line 258 nests deeper than 256 levels" ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
