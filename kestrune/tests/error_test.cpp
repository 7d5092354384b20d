/*
 * Builds small error chains and failed checks, then compares their printed text, messages,
 * contexts and sources. A minimal context type raises an error at the bottom of three nested
 * calls, and the two callers each wrap it in a further link. The remaining tests look at errors
 * before they are wrapped: comparison checks, slice bounds and the rewriting of a message.
 */
#include <gtest/gtest.h>

#include <regex>

#include "stream/error.h"

namespace ks = kestrune::stream;

namespace {

// The base is parameterised on this type, which supplies `context_text`. An instance has no
// context until a test sets `ctx`.
struct Named : ks::ErrorContext<Named> {
  std::optional<std::string> ctx;
  std::optional<std::string> context_text() const { return ctx; }
};

ks::Result<int> innermost() {
  Named n;
  n.ctx = "inner ctx";
  return n.raise("boom");
}
// This link carries neither message nor context, so it adds a bare place line to the text.
ks::Result<int> middle() {
  Named n;  // no context
  int v = KTRY(n.at(innermost()));
  return v;
}
ks::Result<int> outer() {
  Named n;
  n.ctx = "outer ctx";
  int v = KTRY(n.at(middle()));
  return v;
}

// Matches one "at path:line:column" line. The path part may not hold a colon.
const std::string AT = R"(at [^\n:]+:[0-9]+:[0-9]+\n)";

}  // namespace

TEST(DecodeErrorTest, ChainPrintsInnermostFirstWithContextOnlyWhereGiven) {
  auto r = outer();
  ASSERT_FALSE(r.ok());
  const std::string t = r.error().text();
  // The whole text must match. The two place lines in a row are those of `middle`, which has no
  // context, and `outer`, whose context follows.
  EXPECT_TRUE(std::regex_match(t, std::regex("boom\n" + AT + R"(  \(inner ctx\)\n)" + AT + AT + R"(  \(outer ctx\)\n)")))
      << t;
  EXPECT_EQ(r.error().debug(), "DecodeError(\"" + t + "\")");
  ASSERT_NE(r.error().source(), nullptr);
  ASSERT_NE(r.error().source()->source(), nullptr);
  EXPECT_EQ(r.error().source()->source()->source(), nullptr);
  EXPECT_EQ(*r.error().source()->source()->message(), "boom");
}

TEST(DecodeErrorTest, BareErrorPrintsOnlyItsAtLine) {
  ks::DecodeError e(std::nullopt, std::nullopt, ks::Place{"x.cpp", 3, 7});
  EXPECT_EQ(e.text(), "at x.cpp:3:7\n");
}

TEST(DecodeErrorTest, ChecksAndSlices) {
  Named n;
  struct Case {
    ks::Built<> r;
    const char* want;  // nullptr: success
  };
  std::vector<std::uint8_t> buf(10);
  Case cases[] = {
      {n.assert_le(4, 2), "Expected 4 <= 2"},
      {n.assert_le(2, 2), nullptr},
      {n.assert_eq(size_t{3}, size_t{4}), "Expected 3 == 4"},
      {n.assert_lt(5, 5), "Expected 5 < 5"},
      {n.assert_ne(1, 1), "Expected 1 != 1"},
  };
  for (auto& c : cases) {
    if (!c.want) {
      EXPECT_TRUE(c.r.ok());
      continue;
    }
    ASSERT_FALSE(c.r.ok()) << c.want;
    EXPECT_EQ(*c.r.error().message, c.want);
    EXPECT_FALSE(c.r.error().context.has_value());
  }
  // Start 2 with length 8 ends exactly at 10, the last end that fits.
  auto s = n.slice_mut(buf, 2, ks::End::len(8));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().size(), 8u);
  // Start plus length wraps round to 2, which would look in range, so the sum must not be trusted.
  auto over = n.slice_mut(buf, SIZE_MAX - 1, ks::End::len(4));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(*over.error().message, "Error getting " + std::to_string(SIZE_MAX - 1) + "..Len(4) from slice with length 10");
  auto past = n.slice_mut(buf, 4, ks::End::idx(11));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(*past.error().message, "Error getting 4..Idx(11) from slice with length 10");
}

TEST(DecodeErrorTest, MessageRewriteSeesEmptyTextWithoutMessage) {
  ks::Built<int> r = ks::ErrorBuilder{std::nullopt, std::string("c"), nullptr};
  auto m = ks::message(std::move(r), [](const std::string& old) { return old + " for chunk type 3"; });
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(*m.error().message, " for chunk type 3");
  EXPECT_EQ(*m.error().context, "c");
  bool called = false;
  // On success the callback must not run and the value passes through.
  auto ok = ks::message(ks::Built<int>(5), [&](const std::string& s) {
    called = true;
    return s;
  });
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(called);
}
