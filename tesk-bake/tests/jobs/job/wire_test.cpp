/*
 * Pins the JSON text and the error wording of job payloads, then the TOML form of a preset. Most
 * tests are tables: each input is parsed, read into a value and written again by round, so one
 * string holds either the result or the error. Comparing the written text checks key order, nulls
 * and number format together with the value. The later tests cover what a table of texts can't
 * show: non-finite floats, value trees and settings documents.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "jobs/job/wire.h"

namespace {

using namespace tesk_bake::job;
namespace json = tesk::json;

// Reads `text` and writes the value back; an error gives its message instead.
template <typename Read>
std::string round(Read read, std::string_view text) {
  // Parsing, reading and writing all sit inside the try, so a tesk::Error from any of the three
  // becomes a result instead of ending the table.
  try {
    return to_json(read(json::parse(text)));
  } catch (const tesk::Error& e) {
    // The prefix keeps the two outcomes apart, since no JSON text starts with a bare "error: ".
    return "error: " + e.message();
  }
}

// The pointers own nothing. Expected texts built at run time must live in named strings until
// check returns, which is why the tests keep them in locals and pass c_str().
struct Case {
  const char* text;
  const char* want;  // written value, or "error: ..." with the reader's message
};

void check(const char* what, auto read, std::initializer_list<Case> cases) {
  // EXPECT lets the remaining cases run after a mismatch, and the input is printed to show which
  // case failed.
  for (const Case& c : cases) EXPECT_EQ(round(read, c.text), c.want) << what << ": " << c.text;
}

// An absent entry is written as null, not left out, so the empty patch names every key in the
// order of the writer. A new key has to be added here at its own place, or the comparisons fail.
const char* NO_PATCH =
    "{\"game\":null,\"overbright\":null,\"textures_max\":null,\"normal_max\":null,\"orm_max\":null,"
    "\"emissive_max\":null,\"textures_legacy\":null,\"sky_max\":null,\"sky_out\":null,\"lightmap_max\":null,"
    "\"lightmap_atlas\":null,\"probe_size\":null,\"probe_samples\":null,\"source_exposure\":null,"
    "\"prop_lod\":null,\"prop_budget\":null,\"halo2_scale\":null,\"swbf2_scale\":null,\"swbf2_mode\":null,"
    "\"reflex_props\":null,\"reflex_prop_tris\":null,\"ground_cover\":null,\"no_post\":null,\"no_common\":null,"
    "\"region\":null,\"player_half\":null,\"player_eye\":null,\"skin\":null,\"gravity\":null,"
    "\"collision_merge_angle\":null,\"collision_spread\":null,\"minimap\":null,\"shots\":null,\"shots_pose\":null}";

// The empty patch's text with one key's value replaced.
std::string patch_with(std::string_view key, std::string_view value) {
  std::string s = NO_PATCH;
  // The quotes and the null are part of the search, so "shots" can't match inside "shots_pose".
  std::string k = "\"" + std::string(key) + "\":null";
  // The value is pasted in as raw JSON, so a string has to bring its own quotes. For a key that
  // isn't in the text, find gives npos and replace throws std::out_of_range.
  s.replace(s.find(k), k.size(), "\"" + std::string(key) + "\":" + std::string(value));
  return s;
}

TEST(JobWire, Sources) {
  // The order is part of the format, because a kind may also be given by its index: valorant is
  // fourth and so 3, swbf2 is thirteenth and so 12.
  const std::string kinds =
      "expected one of `pk3`, `source1`, `source2`, `valorant`, `ow2`, `apex`, `cod4`, `bo1`, `bo3`, `halo2`, "
      "`mw2`, `reflex`, `swbf2`";
  const std::string unknown_pk3 = "error: unknown variant `PK3`, " + kinds;
  // The kind may stand anywhere in the object, and unknown keys are skipped, but a repeated known
  // key is an error. Only usmap may be missing; it is then written as null. An index of 13 is out
  // of range, while -1 and 1.0 are refused by type. The array form gives the kind and then its
  // fields by position. There even usmap must be present, so ["valorant","/v"] fails with a length
  // of 1.
  check("source", read_source,
        {
            {R"({"kind":"pk3","paths":["a","b"]})", R"({"kind":"pk3","paths":["a","b"]})"},
            {R"({"paths":["a"],"kind":"pk3"})", R"({"kind":"pk3","paths":["a"]})"},
            {R"({"kind":"pk3","paths":[],"path":"x"})", R"({"kind":"pk3","paths":[]})"},
            {R"({"kind":"source1","paths":["/s"]})", R"({"kind":"source1","paths":["/s"]})"},
            {R"({"kind":"source2","paths":[],"steam":true})", R"({"kind":"source2","paths":[],"steam":true})"},
            {R"({"kind":"source2","paths":[]})", "error: missing field `steam`"},
            {R"({"kind":"source2","steam":false})", "error: missing field `paths`"},
            {R"({"kind":"valorant","path":"/v"})", R"({"kind":"valorant","path":"/v","usmap":null})"},
            {R"({"kind":"valorant","path":"/v","usmap":null})", R"({"kind":"valorant","path":"/v","usmap":null})"},
            {R"({"kind":"valorant","path":"/v","usmap":"/u"})", R"({"kind":"valorant","path":"/v","usmap":"/u"})"},
            {R"({"kind":3,"path":"/v"})", R"({"kind":"valorant","path":"/v","usmap":null})"},
            {R"({"kind":12,"path":"/s"})", R"({"kind":"swbf2","path":"/s"})"},
            {R"({"kind":13,"path":"/s"})", "error: invalid value: integer `13`, expected variant index 0 <= i < 13"},
            {R"({"kind":-1,"path":"/s"})", "error: invalid type: integer `-1`, expected variant identifier"},
            {R"({"kind":1.0,"paths":[]})", "error: invalid type: floating point `1.0`, expected variant identifier"},
            {R"({"kind":null,"paths":[]})", "error: invalid type: null, expected variant identifier"},
            {R"({"kind":"PK3","paths":[]})", unknown_pk3.c_str()},
            {R"({"paths":[]})", "error: missing field `kind`"},
            {R"({"kind":"pk3","kind":"pk3","paths":[]})", "error: duplicate field `kind`"},
            {R"({"kind":"pk3","paths":[],"paths":[]})", "error: duplicate field `paths`"},
            {R"({"kind":"cod4","path":7})", "error: invalid type: integer `7`, expected a string"},
            {R"({"kind":"pk3","paths":"a"})", "error: invalid type: string \"a\", expected a sequence"},
            {R"({"kind":"pk3","paths":[1]})", "error: invalid type: integer `1`, expected a string"},
            {R"({"kind":"source2","paths":[],"steam":1})", "error: invalid type: integer `1`, expected a boolean"},
            {R"("pk3")", "error: invalid type: string \"pk3\", expected internally tagged enum Source"},
            {"null", "error: invalid type: null, expected internally tagged enum Source"},
            {"5", "error: invalid type: integer `5`, expected internally tagged enum Source"},
            {R"(["pk3",["a"]])", R"({"kind":"pk3","paths":["a"]})"},
            {R"([3,"/v",null])", R"({"kind":"valorant","path":"/v","usmap":null})"},
            {R"(["valorant","/v"])", "error: invalid length 1, expected struct variant Source::Valorant with 2 elements"},
            {R"(["source2",[]])", "error: invalid length 1, expected struct variant Source::Source2 with 2 elements"},
            {R"(["cod4"])", "error: invalid length 0, expected struct variant Source::Cod4 with 1 element"},
            {R"(["cod4","/c","x"])", "error: invalid length 2, expected fewer elements in array"},
            {"[]", "error: missing field `kind`"},
        });
}

TEST(JobWire, Presets) {
  // A preset is a string or an object with exactly one key, whose value must be null or an empty
  // object. Unlike a source's kind, it can't be given by index, so 0 is refused.
  check("preset", read_preset,
        {
            {R"("fast")", R"("fast")"},
            {R"("default")", R"("default")"},
            {R"({"fast":null})", R"("fast")"},
            {R"({"default":{}})", R"("default")"},
            {R"({"fast":1})", "error: invalid type: integer `1`, expected unit value"},
            {R"({"fast":{"a":1}})", "error: invalid type: map, expected unit value"},
            {R"({})", "error: invalid value: map, expected map with a single key"},
            {R"({"fast":null,"default":null})", "error: invalid value: map, expected map with a single key"},
            {R"({"quick":null})", "error: unknown variant `quick`, expected `fast` or `default`"},
            {R"("Fast")", "error: unknown variant `Fast`, expected `fast` or `default`"},
            {"0", "error: invalid type: integer `0`, expected string or map"},
            {"null", "error: invalid type: null, expected string or map"},
            {"true", "error: invalid type: boolean `true`, expected string or map"},
            {R"(["fast"])", "error: invalid type: sequence, expected string or map"},
        });
}

TEST(JobWire, MetaPatches) {
  // Serves as input and as expected output: reading the written form of an empty patch and writing
  // it again must change nothing.
  const char* none = R"({"name":null,"title":null,"author":null,"description":null,"version":null,"tags":null})";
  // A missing key and a null mean the same. The array form may stop early, so ["n","t"] leaves the
  // other four absent, but a seventh element is too many even when it is null. The version must be
  // an integer within 32 bits: 4294967295 passes, while 4294967296 and 2.0 do not. Repeated tag
  // keys are kept as data, whereas a repeated field name is an error.
  check("meta", read_meta_patch,
        {
            {"{}", none},
            {none, none},
            {R"({"version":4294967295})",
             R"({"name":null,"title":null,"author":null,"description":null,"version":4294967295,"tags":null})"},
            {R"({"version":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
            {R"({"version":-1})", "error: invalid value: integer `-1`, expected u32"},
            {R"({"version":2.0})", "error: invalid type: floating point `2.0`, expected u32"},
            {R"({"tags":[]})", R"({"name":null,"title":null,"author":null,"description":null,"version":null,"tags":[]})"},
            {R"({"tags":[["k","1"],["k","2"]],"other":[1,{"x":2}]})",
             R"({"name":null,"title":null,"author":null,"description":null,"version":null,"tags":[["k","1"],["k","2"]]})"},
            {R"({"tags":[["a","b","c"]]})", "error: invalid length 3, expected a tuple of size 2"},
            {R"({"tags":[["a",1]]})", "error: invalid type: integer `1`, expected a string"},
            {R"({"name":"n","name":"m"})", "error: duplicate field `name`"},
            {R"(["n","t"])", R"({"name":"n","title":"t","author":null,"description":null,"version":null,"tags":null})"},
            {R"([null,null,null,null,null,null,null])", "error: invalid length 7, expected fewer elements in array"},
            {"null", "error: invalid type: null, expected struct MetaPatch"},
            {R"("x")", "error: invalid type: string \"x\", expected struct MetaPatch"},
        });
}

TEST(JobWire, OptionsPatches) {
  // Replaces null by null, so this equals NO_PATCH. It ties the spelling of an absent eye to what
  // the reader accepts.
  const std::string eye_nan = patch_with("player_eye", "null");
  // Floats are written with a decimal point even when whole, so an input of 1 comes back as 1.0.
  const std::string skin = patch_with("skin", "1.0");
  // The region is held in doubles, so 1e300 survives; a float would overflow to infinity.
  const std::string region = patch_with("region", "[1.5,-2.0,1e300]");
  const std::string pose = patch_with("shots_pose", "[1.0,2.0,3.0,4.0,5.0,6.0]");
  // 14.1 has no exact float. The writer has to give the short form that reads back to the same
  // float, not the longer digits of the value widened to a double.
  const std::string half = patch_with("player_half", "[14.1,28.0,15.0]");
  const std::string shots = patch_with("shots", "[]");
  const std::string game = patch_with("game", "\"urt\"");
  // The largest uint64_t, which a reader going through a double would round up to 2^64.
  const std::string big = patch_with("prop_lod", "18446744073709551615");
  // Expected text for an input whose keys come in reverse: the writer restores its own order. The
  // lengths 11 and 17 are those of the two replaced pieces, key, colon and null included.
  std::string backwards = NO_PATCH;
  backwards.replace(backwards.find("\"game\":null"), 11, "\"game\":\"urt\"");
  backwards.replace(backwards.find("\"shots_pose\":null"), 17, "\"shots_pose\":[1.0,2.0,3.0,4.0,5.0,6.0]");
  // A key counts as seen even if its value is null, so a second shots_pose is refused although it
  // is null. A null in place of an array means absent, but a null inside one is an error, because
  // each element must be a number. Arrays must have the exact length, and integers are accepted
  // for floats but not floats for integers.
  check("options", read_options_patch,
        {
            {"{}", NO_PATCH},
            {NO_PATCH, NO_PATCH},
            {R"({"unknown":{"deep":[1,2]},"game":"urt"})", game.c_str()},
            {R"({"textures_max":2.0})", "error: invalid type: floating point `2.0`, expected u32"},
            {R"({"textures_max":-1})", "error: invalid value: integer `-1`, expected u32"},
            {R"({"textures_max":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
            {R"({"prop_lod":18446744073709551615})", big.c_str()},
            {R"({"skin":1})", skin.c_str()},
            {R"({"shots_pose":[1,2,3,4,5,6],"region":null,"game":"urt","shots_pose":null})",
             "error: duplicate field `shots_pose`"},
            {R"({"shots_pose":[1,2,3,4,5,6],"region":null,"game":"urt"})", backwards.c_str()},
            {R"({"region":[1.5,-2,1e300]})", region.c_str()},
            {R"({"region":[1,2]})", "error: invalid length 2, expected an array of length 3"},
            {R"({"region":[1,2,null]})", "error: invalid type: null, expected f64"},
            {R"({"region":null})", NO_PATCH},
            {R"({"shots_pose":[1,2,3,4,5,6]})", pose.c_str()},
            {R"({"shots_pose":[1,2,3,4,5]})", "error: invalid length 5, expected an array of length 6"},
            {R"({"player_half":[14.1,28,15]})", half.c_str()},
            {R"({"shots":[]})", shots.c_str()},
            {R"({"shots":"thumb"})", "error: invalid type: string \"thumb\", expected a sequence"},
            {R"({"no_post":1})", "error: invalid type: integer `1`, expected a boolean"},
            {R"({"game":"urt","game":"q3"})", "error: duplicate field `game`"},
            {R"({"player_eye":"x"})", "error: invalid type: string \"x\", expected f32"},
            {eye_nan.c_str(), NO_PATCH},
            {R"(["urt"])", game.c_str()},
            {"null", "error: invalid type: null, expected struct OptionsPatch"},
            {"7", "error: invalid type: integer `7`, expected struct OptionsPatch"},
        });
}

// JSON can't express NaN or infinity, so both are written as null. What that null means on reading
// depends on where it stands.
TEST(JobWire, NonFiniteFloatsWriteNull) {
  OptionsPatch p;
  p.player_eye = std::numeric_limits<float>::quiet_NaN();
  p.region = std::array<double, 3>{1, std::numeric_limits<double>::infinity(), 2};
  std::string text = to_json(p);
  EXPECT_NE(text.find("\"player_eye\":null"), std::string::npos);
  EXPECT_NE(text.find("\"region\":[1.0,null,2.0]"), std::string::npos);
  // The eye reads back absent; the region's null refuses the whole patch.
  EXPECT_EQ(round(read_options_patch, text), "error: invalid type: null, expected f64");
  // With the region gone, the NaN eye is the only entry left. It is written as null and reads back
  // as absent, so the result equals an empty patch and not p: a non-finite float is lost without
  // an error.
  p.region.reset();
  EXPECT_EQ(read_options_patch(json::parse(to_json(p))), OptionsPatch{});
}

TEST(JobWire, KeysInTableOrderAndSortedTrees) {
  OptionsPatch p;
  // Set in the opposite order to the one expected in the text, so the order can't come from the
  // assignments.
  p.shots_pose = std::array<float, 6>{0, 0, 0, 0, 0, 90};
  p.game = "q3";
  std::string text = to_json(p);
  EXPECT_LT(text.find("\"game\""), text.find("\"shots_pose\""));
  EXPECT_EQ(to_json(Source{Source::Source2{{"/x"}, false}}), R"({"kind":"source2","paths":["/x"],"steam":false})");
  EXPECT_EQ(to_json(Preset::Fast), R"("fast")");

  // The tree sorts its members by key, while the text keeps the order of the table. The reader
  // must take both.
  json::Value tree = to_value(p);
  // Absent entries are members too, so the count is that of all keys, not of the two that were
  // set.
  ASSERT_EQ(tree.members.size(), OptionsPatch::KEYS);
  // The strict comparison also rules out a key that appears twice.
  for (size_t i = 1; i < tree.members.size(); ++i) EXPECT_LT(tree.members[i - 1].key, tree.members[i].key);
  EXPECT_EQ(read_options_patch(tree), p);
  json::Value src = to_value(Source{Source::Valorant{"/v", "/u"}});
  EXPECT_EQ(src.members[0].key, "kind");
  EXPECT_EQ(src.members[1].key, "path");
  EXPECT_EQ(src.members[2].key, "usmap");
  EXPECT_EQ(read_source(src), (Source{Source::Valorant{"/v", "/u"}}));
  EXPECT_EQ(read_preset(to_value(Preset::Default)), Preset::Default);
}

}  // namespace

#include "jobs/job/preset_toml.h"

namespace {

// The settings accept the same shapes as the JSON form, a string or a table with one key. TOML has
// no null, so an empty table or an empty array stands for the missing value.
TEST(JobWire, PresetInSettingsToml) {
  struct Case {
    const char* doc;  // one settings line: preset = ...
    // Empty when an error is expected; error must then be set, as it is compared without a check
    // for null.
    std::optional<Preset> want;
    const char* error;
  };
  // The header [preset.default] and the inline table { default = {} } parse to the same nested
  // table, so both spellings must work. An array passes only when empty: [1] is refused. Unlike
  // the JSON messages, these give only the type of a wrong value, such as "integer", without the
  // number.
  const Case cases[] = {
      {R"(preset = "fast")", Preset::Fast, nullptr},
      {R"(preset = "default")", Preset::Default, nullptr},
      {"preset = { fast = {} }", Preset::Fast, nullptr},
      {"[preset.default]", Preset::Default, nullptr},
      {"preset = { default = [] }", Preset::Default, nullptr},
      {R"(preset = "Fast")", std::nullopt, "unknown variant `Fast`, expected `fast` or `default`"},
      {"preset = { quick = {} }", std::nullopt, "unknown variant `quick`, expected `fast` or `default`"},
      {"preset = { fast = 1 }", std::nullopt, "invalid type: integer, expected unit value"},
      {"preset = { fast = [1] }", std::nullopt, "invalid type: array, expected unit value"},
      {"preset = {}", std::nullopt, "invalid value: table, expected a table with a single key"},
      {"preset = { fast = {}, default = {} }", std::nullopt, "invalid value: table, expected a table with a single key"},
      {"preset = 0", std::nullopt, "invalid type: integer, expected string or table"},
      {"preset = [\"fast\"]", std::nullopt, "invalid type: array, expected string or table"},
  };
  for (const Case& c : cases) {
    // Adds the settings line to each failure in this pass, since the checks below don't print it.
    SCOPED_TRACE(c.doc);
    toml::table doc = toml::parse(c.doc);
    // n points into doc, so doc has to stay alive until the checks are done.
    const toml::node* n = doc.get("preset");
    // ASSERT rather than EXPECT, because n is dereferenced next.
    ASSERT_TRUE(n);
    if (c.want) {
      EXPECT_EQ(preset_from_toml(*n), *c.want);
    } else {
      try {
        preset_from_toml(*n);
        // Without this, a call that returns normally would skip the catch block and the case would
        // pass.
        ADD_FAILURE() << "no error";
      } catch (const tesk::Error& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
  }
  for (Preset p : {Preset::Fast, Preset::Default}) {
    toml::table t;
    t.insert("preset", preset_to_toml(p));
    std::ostringstream text;
    // Goes through printed text instead of reading t directly, so the value is also shown to
    // survive being written to a document and parsed again.
    text << t;
    toml::table back = toml::parse(text.str());
    // A preset must be saved as a plain string, not as a table. The test stops here otherwise,
    // since as_string gives a null pointer for other node types.
    ASSERT_TRUE(back.get("preset")->is_string());
    EXPECT_EQ(back.get("preset")->as_string()->get(), preset_name(p));
    EXPECT_EQ(preset_from_toml(*back.get("preset")), p);
  }
}

}  // namespace
