/*
 * Builds FlatBuffers in memory, sound and broken, and checks what the schema-driven verifier says
 * about them. Each buffer goes through verify_error, which turns a refusal into its message and
 * acceptance into an empty string. The cases cover shape, required fields, text encoding, union
 * rules, nesting depth and the apparent-size limit, and the long vectors also check that splitting
 * the walk among threads does not change the answer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <flatbuffers/flatbuffers.h>

#include "core/error.h"
#include "core/fbverify.h"
#include "core/pool.h"
#include "vtest_bfbs_generated.h"
#include "vtest_generated.h"

using namespace tesk;
namespace vt = tesk::fb::vtest;

namespace {

// The bytes are copied out because the builder owns its buffer and frees it when the caller
// returns.
std::vector<uint8_t> finish(flatbuffers::FlatBufferBuilder& b, flatbuffers::Offset<vt::Node> root) {
  b.Finish(root);
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// Leaves, words and the union value are made before the node: a FlatBufferBuilder cannot start one
// table or string while another is open, so children come first.
std::vector<uint8_t> good() {
  flatbuffers::FlatBufferBuilder b;
  auto leaf = vt::CreateLeafDirect(b, 3, "leaf");
  auto must = vt::CreateLeafDirect(b, 1, "must");
  std::vector<flatbuffers::Offset<vt::Leaf>> leaves{leaf};
  std::vector<flatbuffers::Offset<flatbuffers::String>> words{b.CreateString("a"), b.CreateString("b")};
  fb::Vec3 pos(1, 2, 3);
  auto other = vt::CreateOther(b, 2.0f);
  auto root = vt::CreateNodeDirect(b, "root", &pos, nullptr, &leaves, &words, vt::Body::Other,
                                   other.Union(), must, 7);
  return finish(b, root);
}

std::string verify_error(const std::vector<uint8_t>& buf) {
  try {
    fbv::verify_as<vt::NodeBinarySchema>(buf);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

}  // namespace

TEST(Verify, AcceptsAWellFormedBuffer) { EXPECT_EQ(verify_error(good()), ""); }

TEST(Verify, RefusesMalformedBuffers) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* needle;
  };
  std::vector<Case> cases = {
      {"short", [] { return std::vector<uint8_t>{1, 2, 3}; }, "too short"},
      {"root outside", [] { return std::vector<uint8_t>{0xfc, 0, 0, 0, 0, 0, 0, 0}; }, "outside the 8 B buffer"},
      {"truncated", [] { auto b = good(); b.resize(b.size() - 9); return b; }, "invalid flatbuffer"},
      {"missing required", [] {
         // The generated builder refuses to finish without it, so build the table raw.
         flatbuffers::FlatBufferBuilder b;
         auto start = b.StartTable();
         // One scalar is set, so the table is not empty and still lacks must.
         b.AddElement<uint16_t>(vt::Node::VT_SMALL, 1, 0);
         return finish(b, flatbuffers::Offset<vt::Node>(b.EndTable(start)));
       }, "required field is missing at Node.must"},
      {"bad utf8", [] {
         flatbuffers::FlatBufferBuilder b;
         auto must = vt::CreateLeafDirect(b, 1, "m\xff");
         return finish(b, vt::CreateNode(b, 0, nullptr, 0, 0, 0, vt::Body::NONE, 0, must));
       }, "not valid UTF-8 at Node.must.name"},
      {"union type without value", [] {
         flatbuffers::FlatBufferBuilder b;
         auto must = vt::CreateLeafDirect(b, 1, "m");
         // A zero offset is not stored, so the table carries the type byte for Leaf and no value
         // field.
         return finish(b, vt::CreateNode(b, 0, nullptr, 0, 0, 0, vt::Body::Leaf, 0, must));
       }, "union of type 1 without its value"},
      {"too deep", [] {
         flatbuffers::FlatBufferBuilder b;
         auto must = vt::CreateLeafDirect(b, 1, "m");
         flatbuffers::Offset<vt::Node> n = vt::CreateNode(b, 0, nullptr, 0, 0, 0, vt::Body::NONE, 0, must);
         // Each turn wraps n as the single child of a new node, so 70 turns give 71 levels, past
         // the limit of 64.
         for (int i = 0; i < 70; ++i) {
           std::vector<flatbuffers::Offset<vt::Node>> kids{n};
           n = vt::CreateNodeDirect(b, nullptr, nullptr, &kids, nullptr, nullptr, vt::Body::NONE, 0, must);
         }
         return finish(b, n);
       }, "nested deeper than 64"},
  };
  for (const Case& c : cases) {
    std::string err = verify_error(c.make());
    EXPECT_NE(err.find(c.needle), std::string::npos) << c.what << ": " << err;
  }
}

TEST(Verify, UnknownUnionTypesPassUnexamined) {
  // The readers judge the type byte; a value under type 0 or an unknown type is not looked at.
  for (uint8_t code : {0, 9}) {
    flatbuffers::FlatBufferBuilder b;
    auto must = vt::CreateLeafDirect(b, 1, "m");
    // The name is invalid UTF-8 on purpose: a walk into this leaf would fail, so an empty error
    // shows that the value was left alone.
    auto leaf = vt::CreateLeafDirect(b, 1, "x\xff");
    auto node = vt::CreateNode(b, 0, nullptr, 0, 0, 0, static_cast<vt::Body>(code), leaf.Union(), must);
    EXPECT_EQ(verify_error(finish(b, node)), "") << int(code);
  }
}

TEST(Verify, SharedOffsetsAreBoundedByApparentSize) {
  // One leaf referenced many times: the walk's work is capped by the apparent size.
  flatbuffers::FlatBufferBuilder b;
  auto leaf = vt::CreateLeafDirect(b, 3, "a shared leaf with a long name to weigh more");
  // The vector itself takes 20000 * 4 = 80000 bytes, but its entries all point to the same leaf,
  // so a walk that counts each visit sees far more bytes than the buffer holds.
  std::vector<flatbuffers::Offset<vt::Leaf>> leaves(20000, leaf);
  auto must = vt::CreateLeafDirect(b, 1, "m");
  auto root = vt::CreateNodeDirect(b, nullptr, nullptr, nullptr, &leaves, nullptr, vt::Body::NONE, 0, must);
  std::string err = verify_error(finish(b, root));
  EXPECT_NE(err.find("apparent size"), std::string::npos) << err;
}

// Long vectors of tables are walked in runs on the pool: the error must still be the
// first one in walk order, with its path, at any thread count.
TEST(Verify, LongVectorsReportTheFirstErrorInOrder) {
  auto leaves_with_bad_names = [](std::vector<uint32_t> bad) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<vt::Leaf>> leaves;
    for (uint32_t i = 0; i < 10000; ++i) {
      bool is_bad = std::find(bad.begin(), bad.end(), i) != bad.end();
      leaves.push_back(vt::CreateLeafDirect(b, int(i), is_bad ? "x\xff" : "fine"));
    }
    auto must = vt::CreateLeafDirect(b, 1, "m");
    return finish(b, vt::CreateNodeDirect(b, nullptr, nullptr, nullptr, &leaves, nullptr, vt::Body::NONE, 0, must));
  };
  // The bad indices are listed backwards and two are neighbours; entry 7000 has to win even if the
  // run holding 9000 finishes earlier.
  const auto two_runs = leaves_with_bad_names({9000, 7001, 7000});
  const auto last = leaves_with_bad_names({9999});
  const auto good_long = leaves_with_bad_names({});
  // One small leaf shared by every entry: the apparent size runs out part way through,
  // in a run that alone stays within it.
  flatbuffers::FlatBufferBuilder b;
  auto leaf = vt::CreateLeafDirect(b, 3, "s");
  std::vector<flatbuffers::Offset<vt::Leaf>> shared(20000, leaf);
  auto must = vt::CreateLeafDirect(b, 1, "m");
  const auto over =
      finish(b, vt::CreateNodeDirect(b, nullptr, nullptr, nullptr, &shared, nullptr, vt::Body::NONE, 0, must));

  for (size_t threads : {1, 3, 8}) {
    // One thread gives the plain order, and 3 and 8 must reproduce it, down to the entry at which
    // the size limit is passed.
    pool::set_threads(threads);
    SCOPED_TRACE(threads);
    EXPECT_EQ(verify_error(two_runs), "invalid flatbuffer: string is not valid UTF-8 at Node.leaves[7000].name");
    EXPECT_EQ(verify_error(last), "invalid flatbuffer: string is not valid UTF-8 at Node.leaves[9999].name");
    EXPECT_EQ(verify_error(good_long), "");
    EXPECT_EQ(verify_error(over), "invalid flatbuffer: apparent size over 160176 B at Node.leaves[2671]");
  }
  // The thread count outlives this test, so it is set to 0 rather than left at 8 for the tests
  // that follow.
  pool::set_threads(0);
}

TEST(Verify, EveryTruncationFailsCleanly) {
  auto buf = good();
  // The last bytes may be padding; everything before them is referenced.
  for (size_t n = 0; n + 4 <= buf.size(); ++n) {
    std::vector<uint8_t> cut(buf.begin(), buf.begin() + n);
    EXPECT_NE(verify_error(cut), "") << n;
  }
}
