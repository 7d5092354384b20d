// Block and quantum headers, written out byte by byte, through the extractor and through
// the seek walk, each with its own wording.
#include <gtest/gtest.h>

#include <mutex>

#include "stream/mod.h"

namespace ks = kestrune::stream;

namespace {

// Held both when the hook appends and when a test clears or searches the lines.
std::mutex log_mutex;
std::vector<std::string> log_lines;

// Replaces the log hook and then empties log_lines, in that order, so a case can't match a line
// left by the one before. The hook stays installed until another call to set_log_hook replaces it.
void capture_log() {
  ks::set_log_hook({[] { return true; },
                    [](const char*, const std::string& l) {
                      std::lock_guard<std::mutex> g(log_mutex);
                      log_lines.push_back(l);
                    }});
  std::lock_guard<std::mutex> g(log_mutex);
  log_lines.clear();
}

// Compares whole lines, so an expected string has to be the complete log line, prefix and braces
// included.
bool logged(const std::string& line) {
  std::lock_guard<std::mutex> g(log_mutex);
  return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
}

// The message of the innermost error of a chain.
std::string root(const ks::DecodeError& e) {
  // Follows source() until it is null, since an error may be wrapped more than once. A missing
  // message comes back as "".
  const ks::DecodeError* p = &e;
  while (p->source()) p = p->source();
  return p->message().value_or("");
}

// The extractor and walk expectations are independent: one row may want the extractor to fail and
// the walk to succeed. A row with both decoded and extract_err null would check nothing about the
// extractor's result.
struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t size;              // output wanted
  const char* decoded;      // extractor: expected log line, or nullptr
  const char* extract_err;  // extractor: innermost message, or nullptr
  const char* walk_err;     // seek walk: message, or nullptr when it succeeds
};

// The two block header bytes show up in errors with the second byte high: 1C 06 is reported as
// 61C. In the second byte 0x80 asks for checksums and the rest is the type, so 8C is type 12,
// Albatross. A Skua quantum header is three bytes, high byte first, and holds the compressed size
// less one: 00 00 00 means 1 and 03 FF FE means 262143. Gannet's takes two bytes. Whole-match
// distances also start at 1, for the bytes 80 00.
const Case CASES[] = {
    {"skua restart", {0x8C, 0x06, 0x07, 0xFF, 0xFF, 0x41}, 1,
     "Parsed header BlockHeader { decoder_type: Skua, restart_decoder: true, uncompressed: false, use_checksums: false }",
     nullptr, nullptr},
    {"uncompressed petrel", {0x4C, 0x0A, 0x99}, 1,
     "Parsed header BlockHeader { decoder_type: Petrel, restart_decoder: false, uncompressed: true, use_checksums: false }",
     nullptr, nullptr},
    {"albatross checksums", {0x0C, 0x8C, 0x07, 0xFF, 0xFF, 0x41}, 1,
     "Parsed header BlockHeader { decoder_type: Albatross, restart_decoder: false, uncompressed: false, use_checksums: true }",
     nullptr, nullptr},
    {"bit 4 set", {0x1C, 0x06, 0x07, 0xFF, 0xFF, 0x41}, 1, nullptr, "Invalid header 61C", "invalid block header 61C"},
    {"code 7", {0x0C, 0x07}, 1, nullptr, "Unknown decoder type 7", "unknown decoder type 7"},
    {"code 13", {0x0C, 0x0D}, 1, nullptr, "Unknown decoder type D", "unknown decoder type D"},
    {"skua compressed 1", {0x0C, 0x06, 0x00, 0x00, 0x00, 0xAA}, 1, "Parsed quantum Compressed { compressed_size: 1 }",
     "Expected 4 <= 1", nullptr},
    {"skua compressed max", {0x0C, 0x06, 0x03, 0xFF, 0xFE}, 1, "Parsed quantum Compressed { compressed_size: 262143 }",
     "(5, [12, 6, 3, 255, 254], 262143)", "a block runs 262143 bytes past the stream"},
    {"skua memset", {0x0C, 0x06, 0x07, 0xFF, 0xFF, 0x41}, 1, "Parsed quantum Memset { value: 65 }", nullptr, nullptr},
    {"skua invalid", {0x0C, 0x06, 0x0B, 0xFF, 0xFF}, 1, nullptr, "Invalid header data 786431",
     "invalid quantum header 786431"},
    {"gannet top bits 3", {0x8C, 0x05, 0xFF, 0xFF}, 1, nullptr, "unexpected match type 65535",
     "unexpected match type 65535"},
    {"gannet stored", {0x8C, 0x05, 0xBF, 0xFF, 0x42}, 1, "Parsed quantum Uncompressed", nullptr, nullptr},
    {"gannet memset", {0x8C, 0x05, 0x7F, 0xFF, 0x42}, 1, "Parsed quantum Memset { value: 66 }", nullptr, nullptr},
    {"distance 1", {0x8C, 0x05, 0x3F, 0xFF, 0x80, 0x00}, 1, "Parsed quantum WholeMatch { whole_match_distance: 1 }",
     "Distance 1 invalid - only 0 bytes buffered", nullptr},
    {"distance 65536", {0x8C, 0x05, 0x3F, 0xFF, 0x7F, 0xFF, 0x80}, 1,
     "Parsed quantum WholeMatch { whole_match_distance: 65536 }", "Distance 65536 invalid - only 0 bytes buffered",
     nullptr},
    {"distance 4227073", {0x8C, 0x05, 0x3F, 0xFF, 0x00, 0x00, 0x00, 0x80}, 1,
     "Parsed quantum WholeMatch { whole_match_distance: 4227073 }", "Distance 4227073 invalid - only 0 bytes buffered",
     nullptr},
};

class HeaderTest : public testing::TestWithParam<Case> {};

TEST_P(HeaderTest, ExtractorAndSeekWalk) {
  const Case& c = GetParam();
  capture_log();
  ks::Extractor ex;
  std::vector<uint8_t> out(c.size);
  auto r = ex.read_from_slice(c.bytes, out);
  // Looked up before the result is judged, because rows such as "skua compressed 1" log a parsed
  // quantum and then fail on its payload.
  if (c.decoded) EXPECT_TRUE(logged(c.decoded)) << c.decoded;
  if (c.extract_err) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(root(r.error()), c.extract_err) << r.error().text();
  } else if (c.decoded) {
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  // Walks the same bytes whatever the extractor returned. The distance rows succeed here though
  // extraction fails with nothing buffered to copy from.
  auto w = ks::seek_chunks(c.bytes, c.size);
  if (c.walk_err) {
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message().value_or(""), c.walk_err);
    // The walk's errors carry their message at the top level, so root() isn't needed here.
    EXPECT_EQ(w.error().source(), nullptr);
  } else {
    ASSERT_TRUE(w.ok()) << w.error().text();
  }
  // Takes the hook out again so that later tests don't append to log_lines.
  ks::set_log_hook({});
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderTest, testing::ValuesIn(CASES), [](const auto& info) {
  std::string n = info.param.name;
  // gtest refuses spaces in parameter names and needs each name to be unique, so two rows must not
  // differ in punctuation alone: "bit 4 set" becomes bit_4_set. The cast keeps a negative char out
  // of isalnum, where it would be undefined.
  for (auto& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(HeaderForms, ContextsAndWrapping) {
  // The unknown type is wrapped once more with the extractor's context; the bad bits
  // are not.
  ks::Extractor a;
  std::vector<uint8_t> out(1);
  auto bad_type = a.read_from_slice(std::vector<uint8_t>{0x0C, 0x0D}, out);
  ASSERT_FALSE(bad_type.ok());
  // Both failures happen before a header is accepted, so the context prints the default
  // BlockHeader, Gannet included, and not the refused type. Only the two header bytes count as
  // read.
  const std::string ctx =
      "block header: BlockHeader { decoder_type: Gannet, restart_decoder: false, uncompressed: false, use_checksums: "
      "false }, input bytes read: 2";
  EXPECT_EQ(*bad_type.error().context(), ctx);
  ASSERT_NE(bad_type.error().source(), nullptr);
  EXPECT_EQ(*bad_type.error().source()->context(), ctx);
  // A fresh extractor, so nothing from the first failure can reach this one.
  ks::Extractor b;
  auto bad_bits = b.read_from_slice(std::vector<uint8_t>{0x1C, 0x06}, out);
  ASSERT_FALSE(bad_bits.ok());
  EXPECT_EQ(bad_bits.error().source(), nullptr);
  EXPECT_EQ(*bad_bits.error().context(), ctx);

  // The first block fills input bytes 0 to 5 and the size is one past BLOCK_SPAN, so the walk must
  // go on to a second block. Its bad quantum header starts at byte 8, but the context names byte
  // 6, where the block begins.
  auto w = ks::seek_chunks(std::vector<uint8_t>{0x0C, 0x06, 0x07, 0xFF, 0xFF, 0x41, 0x0C, 0x06, 0x0B, 0xFF, 0xFF},
                           ks::BLOCK_SPAN + 1);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(*w.error().context(), "seek walk at input byte 6");

  // The struct holds the real size, not the stored size less one, so 1200 prints as 1200. The same
  // text forms appear in the log lines and contexts expected above, so a change to to_text breaks
  // those too.
  ks::QuantumHeader c{ks::QuantumHeader::Kind::Compressed, 1200};
  EXPECT_EQ(ks::to_text(c), "Compressed { compressed_size: 1200 }");
  EXPECT_EQ(ks::to_text(ks::QuantumHeader{ks::QuantumHeader::Kind::Uncompressed}), "Uncompressed");
  EXPECT_EQ(ks::to_text(ks::BlockHeader{}),
            "BlockHeader { decoder_type: Gannet, restart_decoder: false, uncompressed: false, use_checksums: false }");
}

}  // namespace
