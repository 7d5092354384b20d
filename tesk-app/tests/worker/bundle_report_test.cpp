// The bundle report as the "bundled" event carries it: every object's keys in byte
// order, every field under its key, and the event line reading back equal.
#include <gtest/gtest.h>

#include "tools/bundle/bundle.h"
#include "worker/bundle.h"
#include "worker/protocol.h"

namespace {
namespace json = tesk::json;
using tesk_app::worker::protocol::Wire;

// Whether every object in the tree has its keys in ascending byte order.
bool sorted(const json::Value& v) {
  // Strict less-than makes a repeated key fail as well as a misplaced one. Objects with no member
  // or one pass without a comparison.
  for (size_t i = 1; i < v.members.size(); ++i)
    if (!(v.members[i - 1].key < v.members[i].key)) return false;
  // Members and array items are both descended into, so an object inside an array counts too. A
  // value with neither ends the recursion as sorted.
  for (const auto& m : v.members)
    if (!sorted(m.value)) return false;
  for (const auto& x : v.items)
    if (!sorted(x)) return false;
  return true;
}

TEST(WorkerBundleReport, KeysInByteOrder) {
  tesk_bake::bundle::Report r;
  r.out = "site/";
  // The values differ from field to field, so two swapped fields would show in the text expected
  // below.
  r.embed = {{"site/a.tesk", "0000000000000001", "0000000000000002", 3, 4}};
  r.strip = {{"site/b.tesk", "00000000000000ff"}};
  r.files = {{"a.tesk", 10, "0cc175b9c0f1b6a831c399e269772661"}};
  r.bytes = 10;
  tesk_bake::share::ShareReport s;
  s.shared.path = "site/shared.krin";
  s.shared.blobs = 5;
  tesk_bake::share::LevelRow row;
  row.name = "a";
  row.shared_runs = 2;
  s.levels = {row};
  r.share = s;
  const json::Value v = tesk_app::worker::bundle::report_value(r);
  EXPECT_TRUE(sorted(v));
  const std::string text = json::dump(v);
  // Thirty characters reach just into the third key, which pins how the line begins.
  EXPECT_EQ(text.substr(0, 30), R"({"bytes":10,"dry_run":false,"e)");
  EXPECT_NE(text.find(R"("embed":[{"embedded":3,"embedded_bytes":4,"identity":"0000000000000002","out":"site/a.tesk",)"
                      R"("source_identity":"0000000000000001"}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("files":[{"bytes":10,"etag":"0cc175b9c0f1b6a831c399e269772661","name":"a.tesk"}])"),
            std::string::npos);
  // A strip entry is written as a two-element array, so position tells path from identity.
  EXPECT_NE(text.find(R"("strip":[["site/b.tesk","00000000000000ff"]])"), std::string::npos);
  // Fields the test left unset still appear, with their zero, empty or false values.
  EXPECT_NE(text.find(R"("shared":{"blobs":5,"bytes":0,"carried":0,"id":"","path":"site/shared.krin",)"
                      R"("raw":0,"rewritten":false})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("shared_runs":2)"), std::string::npos);

  // With the optional emptied, "share" must read as null, and that null must survive the round
  // trip.
  r.share.reset();
  const json::Value none = tesk_app::worker::bundle::report_value(r);
  EXPECT_TRUE(none.find("share")->is_null());
  const Wire w{Wire::Bundled{none}};
  EXPECT_EQ(Wire::deserialize(w.to_line()), w);
}

}  // namespace
