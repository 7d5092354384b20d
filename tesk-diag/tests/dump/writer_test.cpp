// The report writer's budget, the column table, the word routines and the number rules,
// the last against Python's own formatting.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <limits>

#include "core/text.h"
#include "dump/dump.h"
#include "geometry/material.h"
#include "symbols/symbols.h"
#include "text/text.h"

namespace tesk_diag::dump {
namespace {

TEST(DiagDumpBudget, LinesAreJudgedOneByOne) {
  const struct {
    size_t max;
    // A line costs its bytes plus one for the line feed, so "abc" and "efghi" take 4 + 6 = 10 and
    // just fit a max of 10. An empty line still costs one byte: a max of 0 drops it, and a max of
    // 1 takes the first and drops the second.
    std::vector<std::string> lines;
    std::string want;
    uint64_t dropped;
  } cases[] = {
      // 11 bytes, then 16 more would pass 20, then 6 more fit.
      {20, {"aaaaaaaaaa", "bbbbbbbbbbbbbbb", "ccccc"}, "aaaaaaaaaa\nccccc\n", 1},
      // Exactly max - length - 1 bytes fits; one more is dropped.
      {10, {"abc", "efghi"}, "abc\nefghi\n", 0},
      {10, {"abc", "efghij"}, "abc\n", 1},
      {0, {""}, "", 1},
      {1, {"", ""}, "\n", 1},
  };
  for (const auto& c : cases) {
    Budget b{c.max, 0};
    std::string out;
    for (const auto& l : c.lines) b.line(out, l);
    EXPECT_EQ(out, c.want) << c.max;
    EXPECT_EQ(b.dropped, c.dropped) << c.max;
  }
}

TEST(DiagDumpBudget, TheNotePassesTheLimit) {
  Budget b{20, 0};
  std::string out;
  // The second line is dropped at 11 + 16 = 27 bytes, leaving 17 of 20 in use and a drop count of
  // 1 for finish() to report.
  for (const char* l : {"aaaaaaaaaa", "bbbbbbbbbbbbbbb", "ccccc"}) b.line(out, l);
  b.finish(out);
  EXPECT_EQ(out, "aaaaaaaaaa\nccccc\n[dump truncated: 1 lines dropped; use the selection or near scope]\n");
  // With nothing dropped, finish() must leave the text as it was, without a note.
  Budget none{20, 0};
  std::string kept = "x\n";
  none.finish(kept);
  EXPECT_EQ(kept, "x\n");
  // Full means that not even an empty line fits: 2 bytes plus a line feed pass 2 but not 3. The
  // extra parentheses keep the macro from splitting its argument at the comma in the braces.
  EXPECT_TRUE((Budget{2, 0}.full("xx")));
  EXPECT_FALSE((Budget{3, 0}.full("xx")));
}

TEST(DiagDumpBudget, BlocksSplitAtLineFeeds) {
  const struct {
    std::string_view block;
    std::string want;
  } cases[] = {
      {"a\r\nb\n", "a\nb\n"},
      {"", ""},
      {"\n", "\n"},
      {"a\rb\nc", "a\rb\nc\n"},  // a lone carriage return stays
      {"a\n\nb", "a\n\nb\n"},
      {"\r\n", "\n"},
  };
  for (const auto& c : cases) {
    // The limit is far above any case here, so only the splitting shows. A final line feed ends
    // the last line and does not open an empty one, while an empty line in the middle is kept.
    Budget b{1000, 0};
    std::string out;
    b.text(out, c.block);
    EXPECT_EQ(out, c.want) << c.block;
  }
}

TEST(DiagDumpTable, WidthsCountScalarsAndTrailingSpaceGoes) {
  Table t({"sections:", "ver"});
  t.add({"geometry", "3"});
  // A column is as wide as its widest header or cell, with two spaces between columns: "geometry"
  // is padded by 1 to the 9 of "sections:", then the gap makes three spaces.
  EXPECT_EQ(t.render(""), "sections:  ver\ngeometry   3\n");

  Table u({"a", "b", "c"});
  u.add({"é€", "x"});          // two scalars, five bytes; the missing cell prints empty
  u.add({"abc", "", "z", "w"});  // cells past the columns are ignored
  // The indent goes before the header as well as the rows. In the last row the empty cell still
  // takes its column: 2 + 1 + 2 = 5 spaces between "abc" and "z".
  EXPECT_EQ(u.render("  "), "  a    b  c\n  é€   x\n  abc     z\n");
  EXPECT_EQ(Table({"only"}).render(">"), ">only\n");
}

TEST(DiagDumpWords, FlagsParmsKindsVerdicts) {
  const std::pair<uint32_t, const char*> flags[] = {
      {0, "concrete"},
      {6, "concrete"},
      {2, "metal"},
      {4, "wood"},
      {1, "ladder concrete"},
      {511, "ladder concrete sky nodraw shootthrough water playerthrough projectilethrough"},
      {0xfffffe00u | 2, "metal"},
  };
  // Bits 2 and 4 pick the surface word only when exactly one is set; neither or both (6, 511) give
  // "concrete". Bits above the low nine add no words.
  for (const auto& [f, w] : flags) EXPECT_EQ(text::flags_words(f), w) << f;
  EXPECT_EQ(text::parms_of(512), "-");

  tesk::MaterialKind k;
  EXPECT_EQ(text::kind_of(k), "opaque sort3");
  k.blend = tesk::BlendMode::Additive;
  k.sort = 16;
  k.depth_write = false;
  k.alpha_test = tesk::AlphaFunc::Ge128;
  k.two_sided = k.polygon_offset = k.env_map = k.no_mips = k.sky = true;
  EXPECT_EQ(text::kind_of(k), "additive sort16 nodepth test:ge128 2side offset envmap nomips sky");
  // Start again from the defaults, or the flags set above would add their words to the next
  // result.
  k = {};
  k.blend = tesk::BlendMode::Multiply;
  k.alpha_test = tesk::AlphaFunc::Lt128;
  EXPECT_EQ(text::kind_of(k), "multiply sort3 test:lt128");

  const std::pair<const char*, const char*> verdicts[] = {
      {"ladder.no_art", "NO-ART"}, {"collider.outside_bounds", "OUTSIDE-BOUNDS"}, {"plain", "PLAIN"}, {"a.", ""},
      {"x.y.z_w", "Z-W"}};
  // The word is what follows the last dot, in upper case with underscores as hyphens. An id
  // without a dot is used whole, and one ending in a dot gives an empty word.
  for (const auto& [id, w] : verdicts) EXPECT_EQ(text::verdict_word(id), w) << id;

  // Bounds print with no decimals and ties go to the even number, so 2.5 gives 2 where rounding
  // half up would give 3. The sign survives rounding to zero: -0.4 gives "-0".
  EXPECT_EQ(text::fmt_aabb({-0.4f, 0, 2.5f}, {1.5f, 10, 3.5f}), "-0..2 0..10 2..4");
}

TEST(DiagDumpWords, ListsEntitiesStatsAndSymbols) {
  std::vector<std::string> items;
  EXPECT_EQ(list_or_dash(items), "-");
  for (int i = 0; i < 13; ++i) items.push_back(fmt::format("C{}", i));
  EXPECT_EQ(list_or_dash(items), "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 C10 C11 +1");
  // Exactly twelve items is the boundary: all are listed and no "+N" tail follows.
  items.resize(12);
  EXPECT_EQ(list_or_dash(items), "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 C10 C11");

  EXPECT_EQ(entity_text(std::vector<std::pair<std::string, std::string>>{}), "");
  EXPECT_EQ(entity_text(std::vector<std::pair<std::string, std::string>>{{"origin", "0 0 0"}, {"", "x"}}),
            "origin=0 0 0 =x");
  EXPECT_EQ(stats_text(view::ImageStats{{0, 0.5f, 1}, {0.25f, 0.125f, 0.00006f}, {1, 1, 2.5f}}),
            "min 0.0000,0.5000,1.0000 mean 0.2500,0.1250,0.0001 max 1.0000,1.0000,2.5000");

  tesk::symbols::MaterialSym s;
  s.name = "textures/a";
  EXPECT_EQ(material_sym_line(s), "textures/a  not drawn");
  s.shader = "textures/a";  // the same as the name: left out
  s.script = "scripts/a.shader";
  s.albedo = "textures/a.tga";
  s.normal = "n.tga";
  s.albedo_b = "b.tga";
  s.props = "nodraw";
  s.flags_label = "clip";
  s.baked = 7;
  s.skipped = "unused";
  EXPECT_EQ(material_sym_line(s),
            "textures/a  script scripts/a.shader  albedo textures/a.tga  normal n.tga  albedo_b b.tga  props "
            "\"nodraw\"  [clip]  baked M7  skipped: unused");
  // Without a baked index the line says "not drawn" in the place where "baked M7" stood, still
  // ahead of the skip reason.
  s.baked.reset();
  s.shader = "other";
  s.orm = "o";
  s.emissive = "e";
  EXPECT_EQ(material_sym_line(s),
            "textures/a  shader other  script scripts/a.shader  albedo textures/a.tga  normal n.tga  orm o  emissive "
            "e  albedo_b b.tga  props \"nodraw\"  [clip]  not drawn  skipped: unused");
}

TEST(DiagDumpWords, ScopeAndMapKindWords) {
  EXPECT_EQ(scope_word(Selection{{Ref{RefKind::Collider, 1}, Ref{RefKind::Door, 2}, Ref{RefKind::Prop, 0}}}),
            "selection (3 items)");
  EXPECT_EQ(scope_word(Selection{}), "selection (0 items)");
  EXPECT_EQ(scope_word(Near{}), "near");
  EXPECT_EQ(scope_word(Map{}), "map");
  EXPECT_EQ(scope_word(Problems{}), "problems");
  const char* kinds[] = {"native", "q3",    "urt",      "source", "source2", "valorant", "ow2",
                         "cod4",   "css",   "csgo",     "tf2",    "hl2",     "deadlock", "halo2",
                         "mw2",    "reflex", "bo1",     "swbf2",  "apex",    "bo3"};
  // The position in the list is the kind's number, so the order matters; 20 is the first number
  // past the end and gives "?".
  for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(map_kind_word(k), kinds[k]);
  EXPECT_EQ(map_kind_word(20), "?");
}

// Runs Python's "%.Nf" on each value (a float32 widens to a double exactly).
std::vector<std::string> python_fixed(const std::vector<std::pair<float, int>>& cases) {
  std::string prog = "import sys\nfor v, n in [";
  // Hexadecimal floats carry the value's exact bits to Python, so no decimal rounding on the way
  // can alter a tie.
  for (const auto& [v, n] : cases) prog += fmt::format("(float.fromhex('{}'), {}),", fmt::format("{:a}", double(v)), n);
  prog += "]:\n  print(('%.' + str(n) + 'f') % v)\n";
  const std::string path = ::testing::TempDir() + "/fixed.py";
  FILE* f = std::fopen(path.c_str(), "w");
  // An empty result on failure makes the caller's size check fail, so the failure is not mistaken
  // for agreement.
  if (!f) return {};
  std::fputs(prog.c_str(), f);
  // Closing flushes the script to disk before Python opens it.
  std::fclose(f);
  FILE* p = popen(("/usr/bin/python3 " + path).c_str(), "r");
  if (!p) return {};
  std::vector<std::string> out;
  // The longest output, 3.4e38 with two decimals, is about 42 characters, so each fgets reads a
  // whole line; a line longer than the buffer would be split into two results.
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}

TEST(DiagDumpNumbers, FixedDecimalsAgreeWithPython) {
  // Some cases are exact ties, such as 2.5 and 0.125, and others only look like ties: 0.15f is
  // slightly above 0.15 and rounds to 0.2, while 0.35f is slightly below 0.35 and rounds to 0.3.
  const std::vector<std::pair<float, int>> cases = {
      {2.5f, 0},    {3.5f, 0},       {-0.4f, 0},    {-0.5f, 0},   {0.5f, 0},    {1.5f, 0},     {0.125f, 2},
      {0.375f, 2},  {-0.0f, 1},      {-0.04f, 1},   {11.6f, 0},   {2.675f, 2},  {1e20f, 0},    {16777217.f, 0},
      {0.0005f, 3}, {-0.00049f, 3},  {103.875f, 1}, {96.05f, 1},  {1.0e-7f, 4}, {123456.5f, 0}, {0.05f, 1},
      {0.15f, 1},   {0.25f, 1},      {0.35f, 1},    {2.5e-4f, 3}, {-2.5f, 0},   {1023.5f, 0},  {3.4e38f, 2},
  };
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  const std::vector<std::string> want = python_fixed(cases);
  // This has to stop the test, since the loop below indexes want by the position in cases.
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto [v, n] = cases[i];
    EXPECT_EQ(fmt::format("{:.{}f}", v, n), want[i]) << v << " " << n;
  }
}

TEST(DiagDumpNumbers, PlainFloatsAreShortestWithoutExponent) {
  const std::pair<float, const char*> cases[] = {
      {18.0f, "18"},
      {0.125f, "0.125"},
      {1e20f, "100000000000000000000"},
      {0.1f, "0.1"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {1e-7f, "0.0000001"},
  };
  // The digits are the fewest that read back as the same float, then zeros fill the places: 1e20f
  // is really 100000002004087734272 but prints as 1 and twenty zeros.
  for (const auto& [v, w] : cases) EXPECT_EQ(tesk::text::f32(v), w) << w;
}

}  // namespace
}  // namespace tesk_diag::dump
