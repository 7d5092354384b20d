/*
 * Checks JSON reading and writing, from text to typed values and back. Tables of text are parsed
 * into Value trees, the record, scalar and variant readers turn those into C++ values, and
 * failures are compared by message, so a change of wording shows up here. The writer is checked
 * against fixed bytes and then against Python: random values are dumped to a file, rewritten by
 * the oracle script and parsed again, so that our parser and writer cannot merely agree on a
 * shared mistake.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "core/error.h"
#include "core/json.h"

namespace tesk::json {
namespace {

// Runs f and gives the root text of the Error it throws, or an empty string when it returns. The
// tables below use that empty string to mean success, except in Refusals, where it leaves the
// wording open. An exception of another type passes through and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.root();
  }
  return "";
}

Value arr(std::vector<Value> v) { return Value::array(std::move(v)); }
Value obj(std::vector<Member> v) { return Value::object(std::move(v)); }
Value u(uint64_t v) { return Value::unsigned_integer(v); }
Value str(std::string s) { return Value::string(std::move(s)); }

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, TextsAndValues) {
  struct Case {
    std::string text;
    Value value;
  };
  const Case cases[] = {
      {"null", Value{}},
      {" true ", Value::boolean(true)},
      {"0", u(0)},
      {"9007199254740993", u(9007199254740993ull)},  // 2^53 + 1, not rounded to a double
      {"18446744073709551615", u(UINT64_MAX)},
      {"-9223372036854775808", Value::integer(INT64_MIN)},
      {"-1", Value::integer(-1)},
      {"-0", Value::number(-0.0)},
      {"-0.0", Value::number(-0.0)},
      {"1.0", Value::number(1.0)},
      {"1e2", Value::number(100.0)},
      // Past u64: read as the nearest double, as a float.
      {"18446744073709551616", Value::number(18446744073709551616.0)},
      {"\"caf\xc3\xa9 \\u00e9 \\ud83d\\ude00\"", str("caf\xc3\xa9 \xc3\xa9 \xf0\x9f\x98\x80")},
      // Members in file order, a repeated key kept.
      {R"({"b":1,"a":[],"b":{}})", obj({{"b", u(1)}, {"a", arr({})}, {"b", obj({})}})},
      {nested(128), Value{}},
  };
  for (const Case& c : cases) {
    // The Value{} beside this text is not compared; the depth is counted instead, so the deep
    // expected tree need not be built.
    if (c.text == nested(128)) {
      Value v = parse(c.text);
      size_t depth = 0;
      // Follows the first item downwards and counts each array, the innermost empty one included:
      // for [[]] depth goes to 1, then 2, and the break ends the walk.
      for (const Value* p = &v; p->kind == Kind::Array; p = p->items.empty() ? nullptr : &p->items[0]) {
        ++depth;
        if (p->items.empty()) break;
      }
      EXPECT_EQ(depth, 128u);
      continue;
    }
    EXPECT_EQ(parse(c.text), c.value) << c.text;
  }
  // -0 keeps its sign: equality is bitwise for floats.
  EXPECT_NE(parse("-0"), Value::number(0.0));
}

TEST(JsonParse, Refusals) {
  struct Case {
    std::string text;
    std::string message;  // empty: only that it fails
  };
  const Case cases[] = {
      {nested(129), "JSON nested deeper than 128 levels"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[1, -1e400]", "number out of range at line 1 column 5"},
      {"[]123", "trailing characters at line 1 column 3"},
      {"[] \"a\"", "trailing characters at line 1 column 4"},
      {"\"\xff\"", ""},
      {"\"\xc3\"", ""},
      {"\"\xed\xa0\x80\"", ""},  // an encoded surrogate
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n\n  2", "trailing characters at line 3 column 3"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"", ""},
      {"[1,]", ""},
      {"{\"a\" 1}", ""},
      {"NaN", ""},
      {"01", ""},
      {"\"a\nb\"", ""},
  };
  for (const Case& c : cases) {
    std::string m = error_of([&] { parse(c.text); });
    EXPECT_FALSE(m.empty()) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(m, c.message) << c.text;
    }
    // Exceptions of the nlohmann library begin their text with this prefix; finding it would mean
    // that a library error reached the caller unreworded.
    EXPECT_FALSE(m.starts_with("[json.exception")) << m;
  }
}

constexpr std::string_view PHASE_FIELDS[] = {"name", "wall", "cpu"};
// Bit i of the mask makes field i optional: 0b100 is cpu, index 2. This holds for the object form;
// the array form of this record still needs three elements, as the ["a",1] case shows.
const Record PHASE{"struct Phase", PHASE_FIELDS, 0b100};

struct Phase {
  std::string name;
  float wall = 0;
  std::optional<float> cpu;
};

Phase read_phase(const Value& v) {
  Phase p;
  // read_record passes the index of a field in PHASE_FIELDS, so these cases must keep the order of
  // that list.
  read_record(v, PHASE, [&](size_t f, const Value& x) {
    switch (f) {
      case 0: p.name = read_string(x); break;
      case 1: p.wall = read_f32(x); break;
      case 2: p.cpu = read_optional(x, [](const Value& y) { return read_f32(y); }); break;
    }
  });
  return p;
}

TEST(JsonRecord, Messages) {
  struct Case {
    std::string text;
    std::string message;  // empty: reads
  };
  // An unknown member is skipped whatever it nests, and null is accepted for cpu but not for name.
  // -0 is reported as a floating point value because the parser keeps its sign that way.
  const Case cases[] = {
      {R"({"name":"a","wall":1})", ""},
      {R"({"wall":1,"extra":{"deep":[1,{"x":null}]},"name":"a","cpu":null})", ""},
      {R"(["a",1,2])", ""},
      {R"({"wall":1})", "missing field `name`"},
      {R"({"name":"a","name":"b","wall":1})", "duplicate field `name`"},
      {R"({"name":"a","wall":"1"})", "invalid type: string \"1\", expected f32"},
      {R"({"name":5,"wall":1})", "invalid type: integer `5`, expected a string"},
      {R"({"name":null,"wall":1})", "invalid type: null, expected a string"},
      {R"({"name":"a","wall":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"name":[],"wall":1})", "invalid type: sequence, expected a string"},
      {R"({"name":{},"wall":1})", "invalid type: map, expected a string"},
      {R"(["a",1])", "invalid length 2, expected struct Phase with 3 elements"},
      {R"(["a",1,2,3])", "invalid length 4, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct Phase"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Phase"},
      {"2", "invalid type: integer `2`, expected struct Phase"},
      {"-0", "invalid type: floating point `-0.0`, expected struct Phase"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { read_phase(parse(c.text)); }), c.message) << c.text;
  // The members come in another order than PHASE_FIELDS, so they have to be matched by name and
  // not by position.
  Phase p = read_phase(parse(R"({"cpu":2.5,"wall":1,"name":"x"})"));
  EXPECT_EQ(p.name, "x");
  EXPECT_EQ(p.cpu, 2.5f);
}

TEST(JsonRecord, Scalars) {
  struct Case {
    std::string text;
    std::function<void(const Value&)> read;
    std::string message;
  };
  // Two kinds of failure are kept apart. An integer outside the range is an invalid value, while a
  // number written as a float is an invalid type even when whole, so 2.0 and 1e2 do not read as
  // u32. In the other direction the integer 1 does read as f32.
  const Case cases[] = {
      {"4294967295", [](const Value& v) { read_u32(v); }, ""},
      {"4294967296", [](const Value& v) { read_u32(v); }, "invalid value: integer `4294967296`, expected u32"},
      {"-1", [](const Value& v) { read_u64(v); }, "invalid value: integer `-1`, expected u64"},
      {"2.0", [](const Value& v) { read_u32(v); }, "invalid type: floating point `2.0`, expected u32"},
      {"1e2", [](const Value& v) { read_u32(v); }, "invalid type: floating point `100.0`, expected u32"},
      {"65536", [](const Value& v) { read_u16(v); }, "invalid value: integer `65536`, expected u16"},
      {"9223372036854775808", [](const Value& v) { read_i64(v); },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"-2147483649", [](const Value& v) { read_i32(v); }, "invalid value: integer `-2147483649`, expected i32"},
      {"-2147483648", [](const Value& v) { read_i32(v); }, ""},
      {"1", [](const Value& v) { EXPECT_EQ(read_f32(v), 1.0f); }, ""},
      {"\"1\"", [](const Value& v) { read_f64(v); }, "invalid type: string \"1\", expected f64"},
      {"1", [](const Value& v) { read_bool(v); }, "invalid type: integer `1`, expected a boolean"},
      {"[1,2]", [](const Value& v) { read_array_of(v, 3, "an array of length 3"); },
       "invalid length 2, expected an array of length 3"},
      {"{}", [](const Value& v) { read_array(v); }, "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { c.read(parse(c.text)); }), c.message) << c.text;
  EXPECT_EQ(read_u64(parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(read_i64(parse("-9223372036854775808")), INT64_MIN);
  // 1e300 fits a double, so it parses, and narrowing it to f32 gives infinity without an error.
  // 1e400 is past double as well and is refused by the parser instead.
  EXPECT_TRUE(std::isinf(read_f32(parse("1e300"))));
}

TEST(JsonRecord, Variants) {
  constexpr std::string_view THREE[] = {"stage", "progress", "cameras"};
  constexpr std::string_view TWO[] = {"fast", "default"};
  constexpr std::string_view ONE[] = {"only"};
  struct Case {
    std::string text;
    std::span<const std::string_view> names;
    std::string message;
  };
  // A variant may be given by name, matched with case, or by index. An index past the end is an
  // invalid value, but -1 and 1.0 are refused by type. The list of choices in the message changes
  // form with one, two or more names.
  const Case cases[] = {
      {"\"progress\"", THREE, ""},
      {"1", THREE, ""},
      {"3", THREE, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"\"Stage\"", THREE, "unknown variant `Stage`, expected one of `stage`, `progress`, `cameras`"},
      {"\"slow\"", TWO, "unknown variant `slow`, expected `fast` or `default`"},
      {"\"x\"", ONE, "unknown variant `x`, expected `only`"},
      {"-1", THREE, "invalid type: integer `-1`, expected variant identifier"},
      {"1.0", THREE, "invalid type: floating point `1.0`, expected variant identifier"},
      {"null", THREE, "invalid type: null, expected variant identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { read_variant(parse(c.text), c.names); }), c.message) << c.text;
  EXPECT_EQ(read_variant(parse("\"cameras\""), THREE), 2u);
  EXPECT_EQ(read_variant(parse("1"), THREE), 1u);
}

TEST(JsonRecord, TaggedForms) {
  // An event-like record: the tag may stand anywhere in an object, first in an array.
  constexpr std::string_view FIELDS[] = {"name", "at"};
  const Record STAGE{"struct variant Event::Stage", FIELDS};
  auto read = [&](const Value& v) {
    std::string name;
    float at = 0;
    auto field = [&](size_t f, const Value& x) {
      if (f == 0) name = read_string(x);
      else at = read_f32(x);
    };
    // The array form holds the tag at index 0, so subspan(1) drops it and needs a non-empty array.
    // Lengths in messages then leave the tag out: ["stage","lightmaps"] is reported as length 1.
    // The object form passes the tag's key, because the tag may stand among the fields.
    if (v.kind == Kind::Array) read_record_items(std::span(v.items).subspan(1), STAGE, field);
    else read_record_members(v.members, STAGE, field, "ev");
    return std::pair(name, at);
  };
  auto want = std::pair(std::string("lightmaps"), 12.5f);
  EXPECT_EQ(read(parse(R"({"ev":"stage","name":"lightmaps","at":12.5})")), want);
  EXPECT_EQ(read(parse(R"({"name":"lightmaps","at":12.5,"ev":"stage"})")), want);
  EXPECT_EQ(read(parse(R"(["stage","lightmaps",12.5])")), want);
  EXPECT_EQ(error_of([&] { read(parse(R"(["stage","lightmaps"])")); }),
            "invalid length 1, expected struct variant Event::Stage with 2 elements");
  constexpr std::string_view ONE[] = {"lines"};
  const Record REPORT{"struct variant Event::Report", ONE};
  EXPECT_EQ(error_of([&] { read_record_items({}, REPORT, [](size_t, const Value&) {}); }),
            "invalid length 0, expected struct variant Event::Report with 1 element");
  // A patch: every field optional, the array form may stop early.
  const Record PATCH{"struct MetaPatch", FIELDS, 0b11, true};
  // The result is a mask of the fields present, not a count: at alone, index 1, gives 2, and its
  // null still counts as present.
  EXPECT_EQ(read_record(parse("[]"), PATCH, [](size_t, const Value&) {}), 0u);
  EXPECT_EQ(read_record(parse("[\"a\"]"), PATCH, [](size_t, const Value&) {}), 1u);
  EXPECT_EQ(read_record(parse("{\"at\":null}"), PATCH, [](size_t, const Value&) {}), 2u);
}

TEST(JsonWrite, CompactText) {
  std::string out;
  Writer w(out);
  w.begin_object()
      .key("ev").string("wrote")
      .key("path").string("a\"b\\c\n\x01\x7f\xc3\xa9")
      .key("bytes").u64(UINT64_MAX)
      .key("d").i64(INT64_MIN)
      .key("secs").f32(2.0f)
      .key("f").f32(std::nanf(""))
      .key("g").f64(1e16)
      .key("list").begin_array().f32(0.1f).f64(0.1).null().boolean(false).begin_object().end_object().end_array()
      .key("e").begin_array().end_array()
      .end_object();
  // The f32 2.0 keeps its fraction so that it reads back as a float, NaN has no JSON form and
  // becomes null, and 0.1f prints as 0.1 without the digits a widening to double would add. Byte
  // 0x01 is escaped, but 0x7f and the UTF-8 bytes go out unchanged.
  EXPECT_EQ(out,
            "{\"ev\":\"wrote\",\"path\":\"a\\\"b\\\\c\\n\\u0001\x7f\xc3\xa9\",\"bytes\":18446744073709551615,"
            "\"d\":-9223372036854775808,\"secs\":2.0,\"f\":null,\"g\":1e16,"
            "\"list\":[0.1,0.1,null,false,{}],\"e\":[]}");
  std::string s;
  // 0xff cannot occur in UTF-8, so it becomes U+FFFD, the three bytes ef bf bd, and the output
  // stays valid text.
  put_string(s, "bad \xff byte");
  EXPECT_EQ(s, "\"bad \xef\xbf\xbd byte\"");
  Value v = parse(out);
  EXPECT_EQ(parse(dump(v)), v);
}

// ---- Our writer against an independent reader -----------------------------------

Value random_value(std::mt19937_64& rng, int depth) {
  // Kinds 6 and 7 are the containers. Past depth 4 they are no longer drawn, which ends the
  // recursion and keeps the text far under the parser's 128 levels.
  std::uniform_int_distribution<int> kind(0, depth > 4 ? 5 : 7);
  switch (kind(rng)) {
    case 0: return Value{};
    case 1: return Value::boolean(rng() & 1);
    // Setting the top bit makes the number negative. Non-negative integers come from the unsigned
    // case below, which matches how the parser reads them.
    case 2: return Value::integer(static_cast<int64_t>(rng()) | INT64_MIN);
    // The shift by 0 to 63 spreads the values over small and large magnitudes; unshifted draws
    // would nearly all be huge.
    case 3: return u(rng() >> (rng() % 64));
    case 4: {
      double d;
      do {
        uint64_t bits = rng();
        // Random bits reach subnormals and extreme exponents. Infinities and NaN are drawn again,
        // because they have no JSON number to come back from.
        std::memcpy(&d, &bits, 8);
      } while (!std::isfinite(d));
      return Value::number(d);
    }
    case 5: {
      // Each piece is a whole UTF-8 sequence, so joining them in any order gives valid text. The
      // 12 in the draw below must equal the number of pieces.
      static const char* pieces[] = {"a", "\"", "\\", "\n", "\x01", "\x1f", "\xc3\xa9", "\xe2\x82\xac",
                                     "\xf0\x9f\x98\x80", " ", "/", "\x7f"};
      std::string s;
      for (int k = static_cast<int>(rng() % 8); k > 0; --k) s += pieces[rng() % 12];
      return str(s);
    }
    case 6: {
      std::vector<Value> items;
      for (int k = static_cast<int>(rng() % 5); k > 0; --k) items.push_back(random_value(rng, depth + 1));
      return arr(std::move(items));
    }
    default: {
      std::vector<Member> members;
      // Distinct keys: Python's dict would merge repeats.
      for (int k = static_cast<int>(rng() % 5); k > 0; --k)
        members.push_back({std::string("k").append(std::to_string(k)), random_value(rng, depth + 1)});
      return obj(std::move(members));
    }
  }
}

// The process id keeps test processes that run at the same time from sharing a file.
std::string temp_path(const char* stem) {
  return std::string(::testing::TempDir()) + "/" + stem + "." + std::to_string(::getpid());
}

// Runs the oracle script on `in`; gives its standard output.
std::string run_python(const std::string& script, const std::string& in) {
  if (::access(TESK_PYTHON, X_OK) != 0) return "skip";
  std::string cmd = std::string(TESK_PYTHON) + " " + TESK_CORE_TEST_DIR + "/" + script + " " + in;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // A failed script is reported inside the returned text, so the caller meets it as a line that is
  // missing or does not parse.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nexit status: " + std::to_string(status);
  return out;
}

TEST(JsonWrite, PythonReadsWhatWeWrite) {
  if (::access(TESK_PYTHON, X_OK) != 0) GTEST_SKIP() << "no " << TESK_PYTHON;
  // The fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 rng(16);
  std::string in = temp_path("json_values");
  std::vector<Value> values;
  {
    // The inner block closes the stream, so everything is flushed before the script opens the
    // file.
    std::ofstream f(in);
    for (int k = 0; k < 2000; ++k) {
      values.push_back(random_value(rng, 0));
      // dump escapes line breaks within strings, so one line holds exactly one value.
      f << dump(values.back()) << '\n';
    }
  }
  // Python loads each line and writes it back with its own writer; our reader then
  // must find the very values we wrote.
  std::string out = run_python("json_oracle.py values", in);
  std::remove(in.c_str());
  size_t at = 0;
  // Output lines pair with values by position. The ASSERTs stop at the first mismatch, as a lost
  // line would shift the later pairs.
  for (const Value& v : values) {
    size_t nl = out.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << out.substr(at);
    ASSERT_EQ(parse(std::string_view(out).substr(at, nl - at)), v) << dump(v);
    at = nl + 1;
  }
}

}  // namespace
}  // namespace tesk::json
