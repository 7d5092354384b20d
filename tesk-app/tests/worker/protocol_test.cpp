// The request and event lines: what a reader takes, what it refuses, and that what the
// writers produce reads back equal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/error.h"
#include "jobs/job/wire.h"
#include "worker/protocol.h"

namespace {
using namespace tesk_app::worker::protocol;
namespace job = tesk_bake::job;

// Gives the error's message, or an empty string when the line reads. Only tesk::Error counts as a
// refusal; another exception passes through and fails the test.
std::string refusal(std::string_view line) {
  try {
    Request::deserialize(line);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

constexpr std::string_view SRC = R"({"kind":"pk3","paths":["a"]})";

std::string with_src(std::string_view fmt_text) {
  std::string s(fmt_text);
  // Each pass replaces the first marker left. SRC holds no "$S" itself, so the loop ends, and a
  // line without a marker comes back unchanged.
  for (size_t at; (at = s.find("$S")) != std::string::npos;) s.replace(at, 2, SRC);
  return s;
}

TEST(WorkerRequest, ReadsOrRefusesLines) {
  struct Case {
    std::string_view line;
    std::string_view refused;  // a part of the error, empty when it reads
  };
  // The rows fix some rules that are easy to break. Unknown keys are skipped even when they
  // repeat, at the top and inside a job, while a repeated known key is refused. Names are case
  // sensitive. Null reads as unset for pose and cameras but is refused for source and options. A
  // pose has exactly six numbers.
  const Case cases[] = {
      {R"({"op":"list","source":$S})", ""},
      {R"({"source":$S,"op":"list"})", ""},
      {R"({"op":"list","source":$S,"jobs":[1],"x":1,"x":2})", ""},
      {R"({"op":"list","op":"list","source":$S})", "duplicate field `op`"},
      {R"({"op":"List","source":$S})", "unknown variant `List`, expected one of `list`, `bake`, `probe`, `shots`, `bundle`, `krin`, `edit`"},
      {R"({"op":1,"source":$S})", "invalid type: integer `1`"},
      {R"({"source":$S})", "missing field `op`"},
      {R"({"op":"list"})", "missing field `source`"},
      {R"({"op":"list","source":$S,"source":$S})", "duplicate field `source`"},
      {R"({"op":"list","source":null})", "invalid type: null"},
      {R"({"op":"probe","path":"a"})", "missing field `problems`"},
      {R"({"op":"krin","verb":"gc","paths":[],"maps":[]})", "missing field `dry_run`"},
      {R"({"op":"edit","path":"a","out":"b","meta":{}})", "missing field `origin`"},
      {R"({"op":"shots","path":"a","shots":["thumb"]})", ""},
      {R"({"op":"shots","path":"a","shots":["thumb"],"pose":null})", ""},
      {R"({"op":"shots","path":"a","shots":[],"pose":[1,2,3,4,5]})", "invalid length 5"},
      {R"({"op":"shots","path":"a","shots":[],"pose":[1,2,3,4,5,6,7]})", "invalid length 7"},
      {R"({"op":"shots","path":"a","shots":[],"pose":[1,2,3,4,5,6]})", ""},
      {R"({"op":"probe","path":"a","problems":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"bake","source":$S,"jobs":[{}]})", ""},
      {R"({"op":"bake","source":$S,"jobs":[{"map":"a","map":"b"}]})", "duplicate field `map`"},
      {R"({"op":"bake","source":$S,"jobs":["a"]})", "invalid type: string \"a\""},
      {R"({"op":"bake","source":$S,"jobs":[3]})", "invalid type: integer `3`"},
      {R"({"op":"bake","source":$S,"jobs":[{"cameras":null,"zz":1,"zz":2}]})", ""},
      {R"({"op":"bake","source":$S,"jobs":[{"options":null}]})", "invalid type: null"},
      {R"({"op":"bake","source":$S,"jobs":[{"preset":"quick"}]})", "unknown variant `quick`"},
      {R"({"op":"bake","source":$S,"jobs":{}})", "invalid type: map"},
      {R"({"op":"bundle","levels":[],"options":{}})", ""},
      {R"({"op":"bundle","levels":[],"options":{"mode":"slim"}})", "unknown variant `slim`"},
      {R"({"op":"list","source":$S} {})", "trailing characters"},
      {R"([1])", "invalid type: sequence"},
      {R"()", ""},
  };
  for (const auto& c : cases) {
    const std::string line = with_src(c.line);
    const std::string got = refusal(line);
    // The empty line needs its own branch: an empty second column means "reads" in the other rows,
    // but here a refusal is required, with its wording left open.
    if (line.empty()) {
      EXPECT_FALSE(got.empty());
      continue;
    }
    // A refusal is matched by a part of its text, so a row does not depend on what the message
    // says around it.
    if (c.refused.empty())
      EXPECT_EQ(got, "") << line;
    else
      EXPECT_NE(got.find(c.refused), std::string::npos) << line << "\n  gave: " << got;
  }
}

TEST(WorkerRequest, OpStandingLastReadsTheSameAndJobDefaultsHold) {
  // In the second line the reader meets jobs and source before it knows which kind of request they
  // belong to, and must still arrive at an equal value.
  const Request a = Request::deserialize(with_src(R"({"op":"bake","source":$S,"jobs":[{}]})"));
  const Request b = Request::deserialize(with_src(R"({"jobs":[{}],"source":$S,"op":"bake"})"));
  EXPECT_EQ(a, b);
  const auto& j = std::get<Request::Bake>(a.v).jobs.at(0);
  // Equality with BakeJob{} alone would still hold if the defaults in the type changed, as both
  // sides would move together. The three checks after it fix what the defaults are.
  EXPECT_EQ(j, BakeJob{});
  EXPECT_EQ(j.preset, job::Preset::Default);
  EXPECT_FALSE(j.symbols);
  EXPECT_FALSE(j.cameras);

  const Request s1 = Request::deserialize(R"({"op":"shots","path":"a","shots":[]})");
  const Request s2 = Request::deserialize(R"({"op":"shots","path":"a","shots":[],"pose":null})");
  // A pose left out and a pose given as null are the same request.
  EXPECT_EQ(s1, s2);
  EXPECT_FALSE(std::get<Request::Shots>(s1.v).pose);
}

TEST(WorkerRequest, EveryKindRoundTrips) {
  job::Source src;
  src.v = job::Source::Source2{{"x", "y"}, true};
  BakeJob j;
  j.map = "oa_dm1";
  j.out = "out/a.tesk";
  j.preset = job::Preset::Fast;
  j.options.textures_max = 64;
  // The numbers other than whole ones here are exact in binary, while the 1e-7f in the Shots
  // request below is not, so its decimal text must lead back to the same float.
  j.options.shots_pose = std::array<float, 6>{1, 2, 3, 0.5f, -0.25f, 90};
  // The line break and the quotes must be escaped; a raw line break would split the request in
  // two.
  j.meta.title = "T\n\"q\"";
  // The same key twice with different values: tags are a list of pairs, so both must survive, in
  // this order.
  j.meta.tags = {{"k", "v"}, {"k", "w"}};
  tesk::BakedCamera cam{};
  j.cameras = std::vector<tesk::BakedCamera>{cam};
  j.symbols = true;
  // All seven ops are here. Bake carries a filled job next to an empty one, and Shots comes with
  // and without a pose, so set and unset optional fields both make the trip.
  const std::vector<Request> all{
      Request{Request::List{src}},
      Request{Request::Bake{src, {j, BakeJob{}}}},
      Request{Request::Probe{"p", true}},
      Request{Request::Shots{"s", {"thumb", "wide"}, std::array<float, 6>{0, 1e-7f, -3, 4, 5, 6}}},
      Request{Request::Shots{"s", {}, std::nullopt}},
      Request{Request::Bundle{{"a", "b"}, BundleOptions{BundleMode::Thin, "o", 3, 99, {"f"}, true}}},
      Request{Request::Krin{"gc", {"a.krin"}, {"m"}, true}},
      Request{Request::Edit{"a", "b", j.meta, true}},
  };
  for (const auto& r : all) {
    const std::string line = r.serialize();
    // One request is one line, so a line break inside it would end it early for the reader.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(Request::deserialize(line), r) << line;
    EXPECT_EQ(r.serialize(), line);
    // The tree form and the text form must agree on the op, and op() must give the name that is
    // written.
    const auto v = r.to_value();
    ASSERT_NE(v.find("op"), nullptr);
    EXPECT_EQ(v.find("op")->s, r.op());
  }
  // A job with nothing set still carries every key of its patches, as null.
  const std::string empty = Request{Request::Bake{src, {BakeJob{}}}}.serialize();
  // An unset camera list is written as null, but symbols is a plain flag and is written as false.
  EXPECT_NE(empty.find(R"("cameras":null,"symbols":false)"), std::string::npos) << empty;
  EXPECT_NE(empty.find(R"("shots_pose":null)"), std::string::npos);
  EXPECT_NE(empty.find(R"("tags":null)"), std::string::npos);
}

TEST(WorkerRequest, NonFiniteOptionIsWrittenNullAndReadsUnset) {
  BakeJob j;
  // JSON has no NaN, so the writer puts null, and null in an options patch means unset. This is a
  // value that does not survive the round trip: the option comes back empty.
  j.options.skin = std::numeric_limits<float>::quiet_NaN();
  job::Source src;
  const Request r{Request::Bake{src, {j}}};
  const Request back = Request::deserialize(r.serialize());
  EXPECT_FALSE(std::get<Request::Bake>(back.v).jobs.at(0).options.skin);
}

TEST(WorkerRequest, BundleFolderMustBeUtf8) {
  Request r{Request::Bundle{{}, BundleOptions{}}};
  // The byte 0xff occurs in no valid UTF-8 text, so the folder cannot be written as a JSON string,
  // and serialize() must throw instead of altering it.
  std::get<Request::Bundle>(r.v).options.out = "\xff";
  try {
    (void)r.serialize();
    // Reached only if serialize() did not throw; without it the test would pass with nothing
    // checked.
    FAIL();
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "path contains invalid UTF-8 characters");
  }
}

TEST(WorkerWire, ReadsEventsOrPlainText) {
  struct Case {
    std::string_view line;
    // False means that deserialize gives back no value, so the caller can treat the line as
    // ordinary text. Nothing is thrown, unlike with a request.
    bool event;
  };
  // A line counts as an event only if it fits completely. A whole number is taken for the float
  // secs, but 2.0 is refused for the integer threads. Failure may be absent or null, while secs
  // may be neither. The last row needs a signed camera and the full unsigned 64-bit range for
  // identity, since 18446744073709551615 is 2^64 - 1.
  const Case cases[] = {
      {R"({"ev":"bye"})", true},
      {R"({"ev":"bye","x":[1,{}],"y":null})", true},
      {R"({"ev":"Hello","protocol":1,"version":"v","engines":[],"threads":1,"memory":2})", false},
      {R"({"ev":"hello","protocol":1,"version":"v","engines":[],"threads":2.0,"memory":2})", false},
      {R"({"protocol":1,"version":"v","engines":[],"threads":1,"memory":2,"ev":"hello"})", true},
      {R"({"ev":"hello","protocol":1,"version":"v","engines":[],"threads":1})", false},
      {R"({"ev":"mounted","maps":1,"secs":2})", true},
      {R"({"ev":"mounted","maps":1,"secs":null})", false},
      {R"({"ev":"mounted","maps":1,"maps":1,"secs":0})", false},
      {R"({"ev":"bye","ev":"bye"})", false},
      {R"({"maps":[]})", false},
      {R"({"ev":"job_done","index":0})", true},
      {R"({"ev":"job_done","index":0,"failure":null})", true},
      {R"({"ev":"job_done","index":0,"failure":{"kind":"panic","message":"m","chain":["m"],"x":1}})", true},
      {R"({"ev":"job_done","index":0,"failure":{"kind":"Panic","message":"m","chain":["m"]}})", false},
      {R"({"ev":"bake","index":0,"event":{"ev":"progress","name":"a","f":0.5,"at":1}})", true},
      {R"({"ev":"bake","index":0,"event":{"ev":"progress","name":"a","f":null,"at":1}})", false},
      {R"({"ev":"bye"} x)", false},
      {R"(plain text)", false},
      {R"({"ev":"rendered","shots":[],"camera":-1,"identity":18446744073709551615})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Wire::deserialize(c.line).has_value(), c.event) << c.line;

  const auto a = Wire::deserialize(R"({"ev":"job_done","index":3})");
  const auto b = Wire::deserialize(R"({"ev":"job_done","index":3,"failure":null})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  const auto m = Wire::deserialize(R"({"ev":"mounted","maps":1,"secs":2})");
  // The integer 2 in the text must arrive as the float 2, not merely be accepted.
  EXPECT_EQ(std::get<Wire::Mounted>(m->v).secs, 2.0f);
}

TEST(WorkerWire, EveryKindRoundTripsAndNaNIsNull) {
  const job::Event progress{job::Event::Progress{"light", 0.25f, 3.5f}};
  // The large numbers are chosen to catch a detour through double: 2^60 + 1 needs 61 bits and a
  // double holds 53, so it would come back as 2^60. The largest 64-bit value would be rounded in
  // the same way.
  const std::vector<Wire> all{
      Wire{Wire::Hello{1, "0.12.0", {"q3"}, 6, (uint64_t{1} << 60) + 1}},
      Wire{Wire::Log{"warn", "two\nlines"}},
      Wire{Wire::Mounted{4, 0.125f}},
      Wire{Wire::List{{"a", "b"}}},
      Wire{Wire::JobStart{1, 2, "m", "o/m.tesk"}},
      Wire{Wire::Bake{1, progress}},
      Wire{Wire::JobDone{1, std::nullopt}},
      Wire{Wire::JobDone{1, Failure::panic("boom at a.cpp:3")}},
      Wire{Wire::Failed{Failure{FailureKind::Refused, "a: b", {"a", "b"}}}},
      Wire{Wire::Probed{true}},
      Wire{Wire::Bundled{tesk::json::parse(R"({"a":[1,{"b":null}]})")}},
      Wire{Wire::Edited{job::Edited{"o", 1, ~uint64_t{0}}}},
      Wire{Wire::Rendered{{job::ShotRow{"thumb", 4, 3, 100}}, -1, 7}},
      Wire{Wire::Bye{}},
  };
  for (const auto& w : all) {
    const std::string line = w.to_line();
    // The log text above holds a line break, which has to leave here escaped, as an event is one
    // line too.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = Wire::deserialize(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(*back, w) << line;
  }
  // A round trip would still pass if writer and reader changed a key together. These literal lines
  // fix the text itself, including that an absent failure is written as null and not left out.
  EXPECT_EQ((Wire{Wire::Bye{}}.to_line()), R"({"ev":"bye"})");
  EXPECT_EQ((Wire{Wire::JobDone{0, std::nullopt}}.to_line()), R"({"ev":"job_done","index":0,"failure":null})");
  // Secs is required, so the null written for NaN is refused on reading and the line no longer
  // counts as an event. In a job's options the same null reads as unset.
  const Wire nan{Wire::Mounted{1, std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_EQ(nan.to_line(), R"({"ev":"mounted","maps":1,"secs":null})");
  EXPECT_FALSE(Wire::deserialize(nan.to_line()));
}

TEST(WorkerFailure, RefusedKeepsTheChain) {
  tesk::Error bare("root");
  // Without added context the chain has one link, equal to the message.
  const Failure a = Failure::refused(bare);
  EXPECT_EQ(a.kind, FailureKind::Refused);
  EXPECT_EQ(a.message, "root");
  EXPECT_EQ(a.chain, std::vector<std::string>{"root"});

  tesk::Error deep("root");
  // Each context wraps what is already there, so the last one added comes first: "outer", "inner",
  // "root". The message is the same chain joined with ": ".
  deep.context("inner").context("outer");
  const Failure b = Failure::refused(deep);
  EXPECT_EQ(b.message, "outer: inner: root");
  EXPECT_EQ(b.chain, (std::vector<std::string>{"outer", "inner", "root"}));

  // A panic has only its text, which serves as both the message and the single link of the chain.
  const Failure p = Failure::panic("the importer panicked");
  EXPECT_EQ(p.kind, FailureKind::Panic);
  EXPECT_EQ(p.chain, std::vector<std::string>{"the importer panicked"});
  EXPECT_EQ(debug_name(FailureKind::Refused), "Refused");
  EXPECT_EQ(debug_name(FailureKind::Panic), "Panic");
}

}  // namespace

// A job's preset, options and meta read as the job wire readers read them, in every
// form those take, and are refused with the same messages.
TEST(WorkerRequest, JobPayloadsReadAsTheJobWireReadsThem) {
  namespace json = tesk::json;
  // Turns a read into a string that can be compared: empty for success, otherwise the message
  // behind a prefix. With the prefix, a refusal whose message is empty still differs from success.
  auto outcome = [](auto&& read) -> std::string {
    try {
      read();
    } catch (const tesk::Error& e) {
      return "refused: " + e.message();
    }
    return "";
  };
  struct Case {
    std::string_view key;
    std::string_view value;
    bool reads;
  };
  // A preset may be a name or an object with that name as its one key, holding null or an empty
  // object; 1 as the value or a second key is refused. Options and meta may be objects or arrays.
  // An array is read by position and may stop early.
  const Case cases[] = {
      {"preset", R"("fast")", true},
      {"preset", R"({"fast":null})", true},
      {"preset", R"({"default":{}})", true},
      {"preset", R"({"fast":1})", false},
      {"preset", R"({"fast":null,"default":null})", false},
      {"preset", R"(["fast"])", false},
      {"preset", R"("Fast")", false},
      {"options", R"([null,2,64])", true},
      {"options", R"({"textures_max":64})", true},
      {"options", R"("x")", false},
      {"options", R"({"probe_samples":-1})", false},
      {"meta", R"(["n","t"])", true},
      {"meta", R"({"version":3})", true},
      {"meta", R"(7)", false},
  };
  for (const auto& c : cases) {
    // For the first row this gives a bake request whose only job is {"preset":"fast"}.
    const std::string line = with_src(R"({"op":"bake","source":$S,"jobs":[{")" + std::string(c.key) + R"(":)" +
                                      std::string(c.value) + "}]}");
    BakeJob want;
    // Parsed outside outcome(), so a value that is not JSON fails the test instead of passing for
    // a refusal by the reader.
    const json::Value v = json::parse(c.value);
    // The reader for the row's key is called directly and fills that one field of want. The other
    // fields keep their defaults, so want is the whole job the worker's reader should produce.
    const std::string wire = outcome([&] {
      if (c.key == "preset") want.preset = job::read_preset(v);
      if (c.key == "options") want.options = job::read_options_patch(v);
      if (c.key == "meta") want.meta = job::read_meta_patch(v);
    });
    // Without this, two readers that were wrong in the same way would still agree.
    EXPECT_EQ(wire.empty(), c.reads) << c.value << ": " << wire;
    std::optional<Request> got;
    const std::string worker = outcome([&] { got = Request::deserialize(line); });
    // The strings must be equal in full, so the request reader may add no text of its own around
    // the message.
    EXPECT_EQ(worker, wire) << line;
    // The values are compared only when both reads succeeded; a disagreement has already been
    // reported above.
    if (got && wire.empty()) {
      EXPECT_EQ(std::get<Request::Bake>(got->v).jobs.at(0), want) << line;
    }
  }
  // An edit's meta takes the same forms.
  const Request e = Request::deserialize(R"({"op":"edit","path":"a","out":"b","meta":["n"],"origin":false})");
  // The first position of the meta array is the name.
  EXPECT_EQ(std::get<Request::Edit>(e.v).meta.name, std::optional<std::string>("n"));
}
