/*
 * Pins down the in-memory symbol tables: how strings are interned, which fault `sanity` reports
 * first, and the text built for sources, colliders and triangles. Each `Sanity` case edits a fresh
 * record from `base`, so the fault it adds is the one reported. The `Describe` tests never call
 * `sanity` and also use tables it would reject, because the describing functions have to fall back
 * to "-" or drop a piece there. Messages and texts are compared whole, so a change of wording in
 * the library fails here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "symbols/symbols.h"

namespace tesk::symbols {
namespace {

TEST(Strings, InternReturnsHeldIndexOrAppends) {
  Strings t;
  EXPECT_EQ(t.intern("a"), 0u);
  EXPECT_EQ(t.intern("b"), 1u);
  EXPECT_EQ(t.intern("a"), 0u);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.intern("A"), 2u);  // case matters
  EXPECT_EQ(t.intern(""), 3u);
  EXPECT_EQ(t.intern(""), 3u);
  EXPECT_EQ(t.texts, (std::vector<std::string>{"a", "b", "A", ""}));

  // Index 0 is not set aside for the empty string: in a fresh table it gets 0 only because it
  // comes first, while above it got 3.
  Strings empty;
  EXPECT_EQ(empty.intern(""), 0u);
}

TEST(Strings, InternSurvivesTheSourceBufferChanging) {
  Strings t;
  std::string s = "textures/base/wall";
  EXPECT_EQ(t.intern(s), 0u);
  // Were the lookup keyed on a view of the caller's buffer, this write would change the held key
  // too, and the original text would no longer be found at 0.
  s[0] = 'X';
  EXPECT_EQ(t.intern("textures/base/wall"), 0u);
  EXPECT_EQ(t.intern(s), 1u);
}

// A small valid record: 2 strings, 2 materials, 3 rows, 2 colliders, runs 0..5.
Symbols base() {
  Symbols s;
  s.level.materials = 10;
  s.strings = {"brush name", "solid"};
  s.materials.resize(2);
  // The largest index that fits the 10 level materials; the case that sets 10 fails.
  s.materials[0].baked = 9;
  s.sources.resize(3);
  s.sources[0].name = 0;
  // The last of the two strings, as the material below is the last of two. A range check that is
  // off by one would already fail the "valid" case.
  s.sources[1].extra = 1;
  s.sources[2].material = 1;
  // NONE is exempt from the range check, so the second collider is valid without a source.
  s.colliders = {{0, 0}, {NONE, 4}};
  // A run has to start where the one before it ended: 0 + 3 = 3. The second run has no source,
  // which is allowed.
  s.tri_runs = {{0, 3, 0}, {3, 2, NONE}};
  return s;
}

struct SanityCase {
  const char* what;
  // Edits the fresh record in place, or replaces it whole as the "empty" case does.
  std::function<void(Symbols&)> change;
  const char* message;  // nullptr: passes
};

class Sanity : public testing::TestWithParam<SanityCase> {};

TEST_P(Sanity, ReportsTheFirstFault) {
  Symbols s = base();
  GetParam().change(s);
  auto err = s.sanity();
  if (!GetParam().message) {
    EXPECT_FALSE(err) << err->message();
  } else {
    // Ends the test when no fault came back, so the line below never reads through an empty `err`.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), GetParam().message);
  }
}

// Many limits are tested from both sides. A run may end at 4294967295, but one that starts at
// 4294967294 with 2 triangles ends at 4294967296, which no longer fits 32 bits. For strings, 4096
// bytes pass and 4097 do not.
const SanityCase sanity_cases[] = {
    {"valid", [](Symbols&) {}, nullptr},
    {"empty", [](Symbols& s) { s = Symbols{}; }, nullptr},
    {"too many strings", [](Symbols& s) { s.strings.resize(MAX_STRINGS + 1); }, "1048577 strings, over 1048576"},
    {"string at the cap", [](Symbols& s) { s.strings[1] = std::string(4096, 'x'); }, nullptr},
    {"string over the cap", [](Symbols& s) { s.strings[1] = std::string(4097, 'x'); }, "a 4097 B string, over 4096"},
    {"extra at string count", [](Symbols& s) { s.sources[1].extra = 2; }, "source 1 names a string past the table"},
    {"name past strings", [](Symbols& s) { s.sources[2].name = 7; }, "source 2 names a string past the table"},
    {"no strings, no names",
     [](Symbols& s) {
       s.strings.clear();
       // A default row names nothing, so it holds even against an empty string table. The rows
       // from `base` would not, since two of them carry string indices.
       s.sources = {Source{}};
       s.colliders.clear();
       s.tri_runs.clear();
     },
     nullptr},
    {"material past the end", [](Symbols& s) { s.sources[0].material = 2; }, "source 0 names material 2 of 2"},
    {"string fault first", [](Symbols& s) {
       // Row 0 gets two faults at once. The string check comes before the material check, so the
       // material is not mentioned.
       s.sources[0].material = 2;
       s.sources[0].extra = 5;
     },
     "source 0 names a string past the table"},
    {"collider at source count", [](Symbols& s) { s.colliders[1].source = 3; }, "collider 1 names source 3 of 3"},
    {"runs contiguous", [](Symbols& s) { s.tri_runs = {{0, 3, 0}, {3, 2, 1}}; }, nullptr},
    {"run gap", [](Symbols& s) { s.tri_runs = {{0, 3, 0}, {4, 1, 0}}; },
     "triangle run 1 starts at 4 where 3 was expected"},
    {"first run late", [](Symbols& s) { s.tri_runs = {{1, 2, 0}}; },
     "triangle run 0 starts at 1 where 0 was expected"},
    {"empty run", [](Symbols& s) { s.tri_runs = {{0, 0, 0}}; }, "triangle run 0 is empty"},
    {"run overflows",
     [](Symbols& s) { s.tri_runs = {{0, 4294967294u, 0}, {4294967294u, 2, 0}}; }, "triangle run 1 overflows"},
    {"run ends at the top", [](Symbols& s) { s.tri_runs = {{0, 4294967295u, 0}}; }, nullptr},
    {"run source past rows", [](Symbols& s) { s.tri_runs[1].source = 3; }, "triangle run 1 names source 3 of 3"},
    {"baked past level materials", [](Symbols& s) { s.materials[1].baked = 10; }, "material 1 bakes to 10 of 10"},
    {"baked 500 of 10", [](Symbols& s) { s.materials[0].baked = 500; }, "material 0 bakes to 500 of 10"},
    {"baked unchecked when count unknown",
     [](Symbols& s) {
       // A count of 0 means unknown and turns the check off; the same 500 fails against 10 in the
       // case above.
       s.level.materials = 0;
       s.materials[0].baked = 500;
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, Sanity, testing::ValuesIn(sanity_cases), [](const auto& info) {
  std::string n = info.param.what;
  for (char& c : n) {
    // GoogleTest takes only letters, digits and underscores in these names, and they must stay
    // distinct after the replacement. The cast is needed because `isalnum` is undefined for
    // negative `char` values.
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

TEST(SanityCounts, LimitIsInclusiveAndLabelled) {
  // Colliders are the cheapest list to fill up to the cap.
  Symbols s;
  // Exactly the cap passes. There are no sources here, so it also shows that a default collider
  // refers to none.
  s.colliders.resize(MAX_RECORDS);
  EXPECT_FALSE(s.sanity());
  s.colliders.emplace_back();
  auto err = s.sanity();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "16777217 colliders, over 16777216");
}

// Provenance text --------------------------------------------------------------------

Symbols described() {
  Symbols s;
  // Index 0 holds an empty text, which lets a row have a name that is present but blank. With four
  // entries, 4 is the first index past the table.
  s.strings = {"", "worldspawn brush", "nodraw", "far"};
  MaterialSym m;
  m.name = "textures/base/floor";
  m.flags_label = "solid slick";
  s.materials = {m};
  return s;
}

TEST(Describe, SourceRowPieces) {
  Symbols s = described();
  // Starts from a default row, so a case lists only the fields that matter and the others stay
  // absent.
  auto row = [](auto f) {
    Source r;
    f(r);
    return r;
  };
  struct Case {
    Source row;
    const char* text;
  } cases[] = {
      {Source{}, "unknown"},
      {row([](Source& r) { r.kind = 200; }), "unknown"},
      {row([](Source& r) {
         r.kind = 1;
         r.index = 12;
         r.sub = 3;
         // Model 0 is a real model and is printed; absence is marked by NONE, not by 0.
         r.model = 0;
       }),
       "brush 12/3 model 0"},
      {row([](Source& r) {
         r.kind = 2;
         // A sub without an index leaves no trace in the text.
         r.sub = 3;
       }),
       "face"},
      {row([](Source& r) {
         r.kind = 5;
         r.index = 4;
         r.entity = 12;
       }),
       "prop 4 ent E12"},
      // The name wins over the material, even an empty one.
      {row([](Source& r) {
         r.kind = 1;
         r.name = 0;
         r.material = 0;
       }),
       "brush  [solid slick]"},
      {row([](Source& r) {
         r.kind = 1;
         r.name = 1;
         r.material = 0;
       }),
       "brush  worldspawn brush  [solid slick]"},
      {row([](Source& r) {
         r.kind = 1;
         r.material = 0;
       }),
       "brush  textures/base/floor  [solid slick]"},
      // An extra past the table hides the material's label.
      {row([](Source& r) {
         r.kind = 3;
         r.material = 0;
         r.extra = 4;
       }),
       "patch  textures/base/floor"},
      {row([](Source& r) {
         r.kind = 3;
         // A valid extra takes the bracket over from the material: "nodraw" appears instead of
         // "solid slick".
         r.extra = 2;
         r.material = 0;
       }),
       "patch  textures/base/floor  [nodraw]"},
      {row([](Source& r) {
         r.kind = 11;
         // There is one material, so 1 is past the end and adds neither name nor label.
         r.material = 1;
       }),
       "synthetic"},
      {row([](Source& r) {
         // Fixes the order of the pieces: kind, index/sub, model, entity, name, then the bracketed
         // extra.
         r.kind = 7;
         r.index = 1;
         r.sub = 2;
         r.model = 3;
         r.entity = 4;
         r.name = 3;
         r.extra = 2;
       }),
       "phys-hull 1/2 model 3 ent E4  far  [nodraw]"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.describe_source(c.row), c.text);
}

TEST(Describe, KindWords) {
  const char* words[] = {"unknown", "brush", "face", "patch", "displacement", "prop",
                         "mesh-hull", "phys-hull", "phys-mesh", "overlay", "block", "synthetic"};
  for (uint8_t k = 0; k < 12; ++k) EXPECT_EQ(kind_word(k), words[k]);
  EXPECT_EQ(kind_word(12), "unknown");
}

TEST(Describe, Colliders) {
  Symbols s;
  Source brush;
  brush.kind = 1;
  brush.index = 7;
  s.sources = {brush};
  // Collider 1 has no source and collider 2 names row 1 of 1; both give "-". The part number is
  // printed as it stands, up to the 32-bit maximum.
  s.colliders = {{0, 0}, {NONE, 1}, {1, 2}, {0, 4294967295u}};
  EXPECT_EQ(s.describe_collider(0), "brush 7  part 0");
  EXPECT_EQ(s.describe_collider(1), "-");
  EXPECT_EQ(s.describe_collider(2), "-");  // past the rows
  EXPECT_EQ(s.describe_collider(3), "brush 7  part 4294967295");
  EXPECT_EQ(s.describe_collider(4), "-");
  // A bounds check that added one to the index would wrap to 0 here and let it through.
  EXPECT_EQ(s.describe_collider(SIZE_MAX), "-");
}

TEST(Describe, TrianglesAtRunBoundaries) {
  Symbols s;
  s.sources.resize(8);
  for (uint32_t i = 0; i < 8; ++i) {
    s.sources[i].kind = 2;
    // Each row carries its own position, so the text "face 4" proves that row 4 was picked.
    s.sources[i].index = i;
  }
  for (uint32_t t : {0u, 5u}) EXPECT_EQ(s.describe_triangle(t), "-") << "no runs";

  // The second run covers 10 to 14, so 15 is the first triangle past the end.
  s.tri_runs = {{0, 10, 4}, {10, 5, 7}};
  struct {
    uint32_t t;
    const char* text;
  } two[] = {{0, "face 4"}, {9, "face 4"}, {10, "face 7"}, {14, "face 7"}, {15, "-"}, {4294967295u, "-"}};
  for (auto c : two) EXPECT_EQ(s.describe_triangle(c.t), c.text) << c.t;

  // Every boundary of many runs of varied length, so the bisection meets odd and even
  // sizes; rows cycle through the eight, with a gap in sources on every fifth run.
  s.tri_runs.clear();
  uint32_t start = 0;
  for (uint32_t i = 0; i < 37; ++i) {
    // Counts cycle through 1, 3, 5, 2, 4, which is 15 triangles per five runs. The 37 runs end at
    // 109.
    uint32_t count = 1 + (i * 7) % 5;
    s.tri_runs.push_back({start, count, i % 5 == 4 ? NONE : i % 8});
    start += count;
  }
  for (const TriRun& r : s.tri_runs) {
    std::string want = r.source == NONE ? "-" : "face " + std::to_string(r.source);
    EXPECT_EQ(s.describe_triangle(r.start), want) << r.start;
    EXPECT_EQ(s.describe_triangle(r.start + r.count - 1), want) << r.start;
  }
  EXPECT_EQ(s.describe_triangle(start), "-");

  // Hand-built runs that do not start at 0, or whose end passes u32.
  s.tri_runs = {{5, 3, 1}};
  // Triangle 2 lies before the first run, so the search has no run to its left.
  EXPECT_EQ(s.describe_triangle(2), "-");
  EXPECT_EQ(s.describe_triangle(5), "face 1");
  // In 32 bits 4294967290 + 100 wraps to 94, and a plain comparison with that end would reject
  // every triangle of the run. The end acts as if held at 4294967295, which is itself outside.
  s.tri_runs = {{4294967290u, 100, 2}};
  EXPECT_EQ(s.describe_triangle(4294967294u), "face 2");
  EXPECT_EQ(s.describe_triangle(4294967295u), "-");
  s.tri_runs = {{0, 1, 8}};
  EXPECT_EQ(s.describe_triangle(0), "-");  // row past the end
}

}  // namespace
}  // namespace tesk::symbols
