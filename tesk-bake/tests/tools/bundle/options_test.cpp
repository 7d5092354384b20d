// The bundle options as a request carries them: defaults, the array form, the mode's
// three spellings and the readers' messages.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "tools/bundle/options.h"

namespace tesk_bake::bundle {
namespace {

// Starts from the defaults and lets f change them, so a case states just the fields its JSON sets
// and also checks that the rest keep their defaults.
Options with(auto&& f) {
  Options o;
  f(o);
  return o;
}

// An empty result means the text was accepted, so a case that should be refused but is not shows
// up as "" against its message. Exceptions other than tesk::Error pass through and fail the test.
std::string error_of(std::string_view text) {
  try {
    read_options(tesk::json::parse(text));
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

TEST(BundleOptions, ReadsObjectsAndArrays) {
  struct Case {
    const char* json;
    Options want;
  };
  // The array form goes by position: mode, out, min_maps, part_bytes, fat, dry_run. A shorter
  // array leaves the rest at their defaults. A mode is a name, an index (1 is fat, 2 is thin) or a
  // map of one name to null. Unknown keys such as "other" are skipped with their values. The
  // largest part_bytes, 2^64 - 1, survives only if read as an integer, since a double would round
  // it to 2^64.
  const Case cases[] = {
      {"{}", Options{}},
      {"[]", Options{}},
      {R"({"mode":"fat","other":[1,2],"out":"x"})", with([](Options& o) { o.mode = Mode::Fat, o.out = "x"; })},
      {R"(["thin","o",3])", with([](Options& o) { o.mode = Mode::Thin, o.out = "o", o.min_maps = 3; })},
      {R"([2,"o",3,7,["a","b"],true])", with([](Options& o) {
         o.mode = Mode::Thin, o.out = "o", o.min_maps = 3, o.part_bytes = 7, o.fat = {"a", "b"}, o.dry_run = true;
       })},
      {R"({"mode":{"fat":null}})", with([](Options& o) { o.mode = Mode::Fat; })},
      {R"({"mode":1})", with([](Options& o) { o.mode = Mode::Fat; })},
      {R"({"part_bytes":18446744073709551615,"dry_run":false})",
       with([](Options& o) { o.part_bytes = UINT64_MAX; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_options(tesk::json::parse(c.json)), c.want) << c.json;
  }
}

TEST(BundleOptions, RefusesWithTheReadersMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A repeated key is refused even when both values are equal, and mode names are case-sensitive.
  // For min_maps, -1 is an integer out of range and so an "invalid value", while 2.0 is an
  // "invalid type" although it is whole. Index 3 is one past the last mode, and a seventh array
  // element is one too many.
  const Case cases[] = {
      {R"({"mode":"fat","mode":"thin"})", "duplicate field `mode`"},
      {R"({"out":"a","out":"a"})", "duplicate field `out`"},
      {R"("shared")", "invalid type: string \"shared\", expected struct Options"},
      {"7", "invalid type: integer `7`, expected struct Options"},
      {R"({"mode":"slim"})", "unknown variant `slim`, expected one of `shared`, `fat`, `thin`"},
      {R"({"mode":"Fat"})", "unknown variant `Fat`, expected one of `shared`, `fat`, `thin`"},
      {R"({"mode":{"slim":null}})", "unknown variant `slim`, expected one of `shared`, `fat`, `thin`"},
      {R"({"mode":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"mode":true})", "invalid type: boolean `true`, expected enum Mode"},
      {R"({"mode":null})", "invalid type: null, expected enum Mode"},
      {R"({"mode":{"fat":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"out":1})", "invalid type: integer `1`, expected a string"},
      {R"({"min_maps":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"min_maps":2.0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"fat":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"dry_run":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["shared","o",2,1,[],false,0])", "invalid length 7, expected struct Options with 6 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.json), c.message) << c.json;
  }
}

TEST(BundleOptions, WriteReadsBackAndRefusesFoldersThatAreNotUtf8) {
  const Options o = with([](Options& x) {
    x.mode = Mode::Thin, x.out = "site/", x.min_maps = 4, x.part_bytes = 5, x.fat = {"q3dm1"}, x.dry_run = true;
  });
  std::string text;
  tesk::json::Writer w(text);
  write_options(w, o);
  // Fields come out in the order the array form uses, without spaces, and the mode as its name
  // rather than its index.
  EXPECT_EQ(text, R"({"mode":"thin","out":"site/","min_maps":4,"part_bytes":5,"fat":["q3dm1"],"dry_run":true})");
  EXPECT_EQ(read_options(tesk::json::parse(text)), o);

  std::string bad;
  tesk::json::Writer w2(bad);
  Options b;
  // Unlike the names in a bundle's index, a folder that is not UTF-8 is refused, not replaced: the
  // changed text would name another folder when read back.
  b.out = "\xff";
  EXPECT_THROW(
      {
        try {
          write_options(w2, b);
        } catch (const tesk::Error& e) {
          EXPECT_EQ(e.message(), "path contains invalid UTF-8 characters");
          // Thrown again so that EXPECT_THROW still sees it; swallowing it here would count as
          // nothing thrown.
          throw;
        }
      },
      tesk::Error);
}

}  // namespace
}  // namespace tesk_bake::bundle
