#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/source/io/io.h"

namespace tesk_bake::source::io {
namespace {

TEST(SourceIo, OutputParts) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {""}},
      {"a,,b", {"a", "", "b"}},
      {"door\x1bOpen\x1b\x1b" "0,-1", {"door", "Open", "", "0", "-1"}},
      {" relay , Trigger ", {" relay ", " Trigger "}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(output_parts(text), want) << text;
}

TEST(SourceIo, TargetMatches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const std::vector<Case> cases = {
      {"gate*", "Gate_1", true}, {"gate*", "gat", false}, {"gate*", "gate", true}, {"*", "x", true},
      {"*", "", false},          {"Door", "dOOR", true},  {"door", "door2", false}, {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(target_matches(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace tesk_bake::source::io
