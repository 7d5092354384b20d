/*
 * Pins the JSON form of job events in both directions, down to the wording of the errors. One
 * table sends text through read_event and to_json by way of round, so a row expects either the
 * event as it is written back or the error it raised. The other tests start from C++ values: they
 * check how numbers, strings and rows are written, and how section rows, plan bounds and the phase
 * order are made from their sources.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/error.h"
#include "core/json.h"
#include "file/format.h"
#include "jobs/job/event.h"

namespace {

using namespace tesk_bake::job;
namespace json = tesk::json;

// Parses, reads and writes back one event. An error comes back as text with a prefix instead of
// being thrown, which lets one table hold both good and bad input.
std::string round(std::string_view text) {
  try {
    return to_json(read_event(json::parse(text)));
  } catch (const tesk::Error& e) {
    return "error: " + e.message();
  }
}

// Both fields are bare pointers, so any string a row points to must outlive the table.
struct Case {
  const char* text;
  const char* want;  // the event written back, or "error: ..."
};

TEST(JobEvents, ReadTable) {
  // The order of these names is also the numbering accepted for ev: 0 is stage, 1 is progress and
  // 9 is wrote, so 10 is the first index refused.
  const std::string kinds =
      "expected one of `stage`, `progress`, `cameras`, `symbols`, `shots`, `report`, `plan`, `sections`, "
      "`timings`, `wrote`";
  // Kept in a named string because a row stores its c_str(); a temporary would be gone before the
  // loop reads it.
  const std::string hello = "error: unknown variant `hello`, " + kinds;
  // An object may give its fields in any order, unknown ones are dropped, and a missing optional
  // field is read as null. An array starts with the tag and must then fill every place, optional
  // ones too, so cameras with only a count fails as an array but passes as an object. The length
  // in such an error leaves out the tag. Whole numbers must not pass through a double:
  // 9007199254740993 is 2^53 + 1, which a double cannot hold.
  const Case cases[] = {
      {R"({"ev":"stage","name":"lightmaps","at":12.5})", R"({"ev":"stage","name":"lightmaps","at":12.5})"},
      {R"({"name":"lightmaps","at":12.5,"ev":"stage"})", R"({"ev":"stage","name":"lightmaps","at":12.5})"},
      {R"({"ev":"stage","name":"lightmaps","extra":[1],"at":12.5})", R"({"ev":"stage","name":"lightmaps","at":12.5})"},
      {R"(["stage","lightmaps",12.5])", R"({"ev":"stage","name":"lightmaps","at":12.5})"},
      {R"({"ev":0,"name":"a","at":1})", R"({"ev":"stage","name":"a","at":1.0})"},
      {R"({"ev":1,"name":"a","f":0.5,"at":2})", R"({"ev":"progress","name":"a","f":0.5,"at":2.0})"},
      {R"({"ev":10,"name":"a"})", "error: invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"({"ev":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"ev":1.5})", "error: invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"ev":true})", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"({"ev":null})", "error: invalid type: null, expected variant identifier"},
      {R"({"ev":"hello","version":"1"})", hello.c_str()},
      {R"({"name":"a","at":1})", "error: missing field `ev`"},
      {R"({"ev":"stage","ev":"stage","name":"a","at":1})", "error: duplicate field `ev`"},
      {R"({"ev":"stage","name":"a","name":"b","at":1})", "error: duplicate field `name`"},
      {R"({"ev":"stage","name":"a"})", "error: missing field `at`"},
      {"[]", "error: missing field `ev`"},
      {R"("stage")", "error: invalid type: string \"stage\", expected internally tagged enum Event"},
      {"null", "error: invalid type: null, expected internally tagged enum Event"},
      {"3", "error: invalid type: integer `3`, expected internally tagged enum Event"},
      {R"({"ev":"progress","name":"a","f":null,"at":1})", "error: invalid type: null, expected f32"},
      {R"({"ev":"cameras","count":3})", R"({"ev":"cameras","count":3,"thumbnail":null})"},
      {R"({"ev":"cameras","count":3,"thumbnail":"t"})", R"({"ev":"cameras","count":3,"thumbnail":"t"})"},
      {R"(["cameras",3])", "error: invalid length 1, expected struct variant Event::Cameras with 2 elements"},
      {R"(["cameras",3,null,1])", "error: invalid length 3, expected fewer elements in array"},
      {R"({"ev":"symbols","path":"p","sources":1,"runs":2,"bytes":18446744073709551615})",
       R"({"ev":"symbols","path":"p","sources":1,"runs":2,"bytes":18446744073709551615})"},
      {R"(["symbols","p",1,2])", "error: invalid length 3, expected struct variant Event::Symbols with 4 elements"},
      {R"({"ev":"shots","pos":[1,2,3],"yaw":4,"pitch":5,"fov_x":100,"camera":-1,"shots":[{"preset":"thumb","width":512,"height":288,"bytes":9}]})",
       R"({"ev":"shots","pos":[1.0,2.0,3.0],"yaw":4.0,"pitch":5.0,"fov_x":100.0,"camera":-1,"shots":[{"preset":"thumb","width":512,"height":288,"bytes":9}]})"},
      {R"({"ev":"shots","pos":[1,2],"yaw":4,"pitch":5,"fov_x":100,"camera":-1,"shots":[]})",
       "error: invalid length 2, expected an array of length 3"},
      {R"({"ev":"shots","pos":[1,2,3],"yaw":4,"pitch":5,"fov_x":100,"camera":2147483648,"shots":[]})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {R"({"ev":"shots","pos":[1,2,3],"yaw":4,"pitch":5,"fov_x":100,"camera":0,"shots":[{"preset":"wide","width":1,"height":1,"bytes":-1}]})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"ev":"shots","pos":[1,2,3],"yaw":4,"pitch":5,"fov_x":100,"camera":0,"shots":[["uhd",1,1]]})",
       "error: invalid length 3, expected struct ShotRow with 4 elements"},
      {R"(["shots",[1,2,3],4,5,6,7])", "error: invalid length 5, expected struct variant Event::Shots with 6 elements"},
      {R"({"ev":"report","lines":["baked x","  a"]})", R"({"ev":"report","lines":["baked x","  a"]})"},
      {R"(["report"])", "error: invalid length 0, expected struct variant Event::Report with 1 element"},
      {R"({"ev":"plan","path":"p","bounds":[-1,2147483647,0,-2147483648]})",
       R"({"ev":"plan","path":"p","bounds":[-1,2147483647,0,-2147483648]})"},
      {R"({"ev":"plan","path":"p","bounds":[1.5,0,0,0]})", "error: invalid type: floating point `1.5`, expected i32"},
      {R"({"ev":"plan","path":"p","bounds":[0,0,0]})", "error: invalid length 3, expected an array of length 4"},
      {R"(["plan","p"])", "error: invalid length 1, expected struct variant Event::Plan with 2 elements"},
      {R"({"ev":"sections","sections":[{"name":"meta","version":65535,"packed":1,"raw":2,"digest":"00","in_identity":true}]})",
       R"({"ev":"sections","sections":[{"name":"meta","version":65535,"packed":1,"raw":2,"digest":"00","in_identity":true}]})"},
      {R"({"ev":"sections","sections":[["meta",1,1,2,"00",false]]})",
       R"({"ev":"sections","sections":[{"name":"meta","version":1,"packed":1,"raw":2,"digest":"00","in_identity":false}]})"},
      {R"({"ev":"sections","sections":[{"name":"meta","version":70000,"packed":1,"raw":2,"digest":"00","in_identity":true}]})",
       "error: invalid value: integer `70000`, expected u16"},
      {R"({"ev":"sections","sections":[{"name":"meta","version":1,"packed":1e3,"raw":2,"digest":"00","in_identity":true}]})",
       "error: invalid type: floating point `1000.0`, expected u64"},
      {R"({"ev":"sections","sections":[["meta",1,1,2,"00"]]})",
       "error: invalid length 5, expected struct SectionRow with 6 elements"},
      {R"(["sections"])", "error: invalid length 0, expected struct variant Event::Sections with 1 element"},
      {R"({"ev":"timings","phases":[{"name":"write","wall":1,"cpu":null}],"total":2})",
       R"({"ev":"timings","phases":[{"name":"write","wall":1.0,"cpu":null}],"total":2.0,"peak_bytes":null})"},
      {R"({"ev":"timings","phases":[{"name":"write","wall":1}],"total":2,"peak_bytes":18446744073709551615})",
       R"({"ev":"timings","phases":[{"name":"write","wall":1.0,"cpu":null}],"total":2.0,"peak_bytes":18446744073709551615})"},
      {R"({"ev":"timings","phases":[["write",1]],"total":2})", "error: invalid length 2, expected struct Phase with 3 elements"},
      {R"({"ev":"timings","total":2})", "error: missing field `phases`"},
      {R"(["timings",[],2])", "error: invalid length 2, expected struct Timings with 3 elements"},
      {R"(["timings",[],2,null])", R"({"ev":"timings","phases":[],"total":2.0,"peak_bytes":null})"},
      {R"({"ev":"wrote","path":"/o/a.tesk","bytes":10,"secs":1.25,"identity":18446744073709551615})",
       R"({"ev":"wrote","path":"/o/a.tesk","bytes":10,"secs":1.25,"identity":18446744073709551615})"},
      {R"({"ev":"wrote","path":"p","bytes":10,"secs":1,"identity":9007199254740993})",
       R"({"ev":"wrote","path":"p","bytes":10,"secs":1.0,"identity":9007199254740993})"},
      {R"({"ev":"wrote","path":"p","bytes":10,"secs":1,"identity":1.8e19})",
       "error: invalid type: floating point `18000000000000000000.0`, expected u64"},
      {R"(["wrote","p",1,2])", "error: invalid length 3, expected struct variant Event::Wrote with 4 elements"},
  };
  // The input text labels a failure, since the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(round(c.text), c.want) << c.text;
}

TEST(JobEvents, WrittenForms) {
  // An absent thumbnail is written as null, not left out.
  Event cams{Event::Cameras{2, std::nullopt}};
  EXPECT_EQ(to_json(cams), R"({"ev":"cameras","count":2,"thumbnail":null})");
  // JSON has no NaN, so it is written as null. The reader wants a number for f, and the line after
  // next shows that such an event can be written but not read back.
  Event prog{Event::Progress{"sky", std::numeric_limits<float>::quiet_NaN(), 3}};
  EXPECT_EQ(to_json(prog), R"({"ev":"progress","name":"sky","f":null,"at":3.0})");
  EXPECT_EQ(round(to_json(prog)), "error: invalid type: null, expected f32");
  // Floats are written with the fewest digits that give the same float back: 0.1f is 0.1 and 1e20f
  // is 1e20, not the longer digits of their double values. Whole floats keep a .0, while integers
  // such as camera do not.
  Event shots{Event::Shots{{0.1f, -2, 1e20f}, 0, -8, 100, -1, {}}};
  EXPECT_EQ(to_json(shots), R"({"ev":"shots","pos":[0.1,-2.0,1e20],"yaw":0.0,"pitch":-8.0,"fov_x":100.0,"camera":-1,"shots":[]})");
  Event quoted{Event::Report{{"a\"b\\c\n\x01é"}}};
  EXPECT_EQ(to_json(quoted), "{\"ev\":\"report\",\"lines\":[\"a\\\"b\\\\c\\n\\u0001é\"]}");
  // A lone 0xff byte is not valid UTF-8. It is written as the replacement character U+FFFD, whose
  // bytes are ef bf bd, so the output stays valid.
  EXPECT_EQ(to_json(Event{Event::Report{{"\xff"}}}), "{\"ev\":\"report\",\"lines\":[\"\xef\xbf\xbd\"]}");

  std::string out;
  json::Writer w(out);
  // serialize_fields writes only the members. The caller has to open the object, add the ev tag
  // and close it again.
  w.begin_object().key("ev").string("edited");
  serialize_fields(w, Edited{"/o/x.tesk", 1, 18446744073709551615ull});
  w.end_object();
  EXPECT_EQ(out, R"({"ev":"edited","out":"/o/x.tesk","before":1,"identity":18446744073709551615})");
  // The text still holds the ev key, so read_edited has to pass over it.
  EXPECT_EQ(read_edited(json::parse(out)), (Edited{"/o/x.tesk", 1, 18446744073709551615ull}));
  // The identity is missing here and has no default, so reading must fail.
  EXPECT_THROW(read_edited(json::parse(R"({"ev":"edited","out":"x","before":1})")), tesk::Error);
  try {
    // In the array form there is no tag: both elements count as fields, which gives length 2 where
    // an Edited needs 3.
    read_edited(json::parse(R"(["x",1])"));
    // Reached only when nothing was thrown; without it a reader that accepts the short array would
    // pass unnoticed.
    ADD_FAILURE();
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "invalid length 2, expected struct Edited with 3 elements");
  }

  std::string rows;
  json::Writer rw(rows);
  // The source record lists the byte count first and the preset last, while the JSON row starts
  // with the preset and ends with the bytes. The differing numbers would show a mix-up: 7 must
  // come out as bytes and 512 as width.
  serialize(rw, std::vector<ShotRow>{ShotRow::from({7, 512, 288, tesk::ShotPreset::Thumb}),
                                     ShotRow::from({8, 1, 2, tesk::ShotPreset::Other})});
  EXPECT_EQ(rows, R"([{"preset":"thumb","width":512,"height":288,"bytes":7},{"preset":"other","width":1,"height":2,"bytes":8}])");
  EXPECT_EQ(read_shot_rows(json::parse(rows)).size(), 2u);
}

TEST(JobEvents, RecordsFromTheirSources) {
  tesk::file::Section s;
  s.tag = tesk::file::Tag::from_name("tesk.shots");
  // An all-zero digest must still give all 32 digits, so leading zeros may not be dropped.
  s.digest = {};
  s.stored = 5;
  s.raw = 9;
  s.version = 3;
  s.flags = 0;
  SectionRow zero = SectionRow::from(s);
  EXPECT_EQ(zero, (SectionRow{"tesk.shots", 3, 5, 9, "00000000000000000000000000000000", false}));
  // Setting the first and last bytes pins the order: byte 0 comes first in the text, and each byte
  // takes two lower-case digits, so 10 is written 0a.
  s.digest[0] = 10;
  s.digest[15] = 0xff;
  // With flags at 0 the row above was not in the identity; with 1 it is.
  s.flags = 1;
  SectionRow r = SectionRow::from(s);
  EXPECT_EQ(r.digest, "0a0000000000000000000000000000ff");
  EXPECT_TRUE(r.in_identity);

  // Fractions are cut toward zero, so -1.7 gives -1 and not -2. Values beyond the int32 range stop
  // at its ends and NaN becomes 0. A plain cast would be undefined behaviour for those inputs.
  EXPECT_EQ(plan_bounds({-1.7f, 3e10f, std::numeric_limits<float>::quiet_NaN(), -3e10f}),
            (std::array<int32_t, 4>{-1, 2147483647, 0, -2147483648}));

  // The phases sort by wall time, longest first. Textures and write tie at 3.0 and keep their
  // given order, although write has the larger cpu time. The odd phase, at -0.0, comes after zero
  // even though it was listed before it, and NaN goes first, so the sort needs a total order of
  // floats; a plain less-than cannot place NaN or tell the two zeros apart.
  std::vector<Phase> phases{{"textures", 3.0f, 1.0f}, {"lightmaps", 9.5f, std::nullopt}, {"write", 3.0f, 2.0f},
                            {"odd", -0.0f, {}}, {"zero", 0.0f, {}}, {"nan", std::numeric_limits<float>::quiet_NaN(), {}}};
  sort_phases(phases);
  std::vector<std::string> order;
  for (const auto& p : phases) order.push_back(p.name);
  EXPECT_EQ(order, (std::vector<std::string>{"nan", "lightmaps", "textures", "write", "zero", "odd"}));
}

}  // namespace
