/*
 * Tests the manifest that lists the shared parts of a folder: the numbers in part names, the exact
 * text written, the strict reading of it, and replacement under faults. Text goes through
 * `Manifest::parse` directly or through a file that `Manifest::beside` looks for in a folder,
 * which adds the file's path to errors. The fault test swaps in a hook for system calls around a
 * single write and removes it before reading back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "krin/shared.h"

using namespace krintest;
using namespace tesk::krin::shared;

namespace {

// An empty string means the text was accepted. Only `Error` is caught, so any other exception
// still fails the test.
std::string parse_message(const std::string& text) {
  try {
    Manifest::parse(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return "";
  } catch (const Error& e) {
    return e.message();
  }
}

// The arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string one_part(const std::string& name, const std::string& content) {
  return R"({"version": 1, "parts": [{"name": ")" + name + R"(", "bytes": 10, "blobs": 2, "content": ")" + content +
         R"("}]})";
}

}  // namespace

TEST(KrinShared, PartNumbers) {
  struct Case {
    const char* name;
    // Empty when the name is not that of a part.
    std::optional<uint32_t> n;
  };
  // A number needs at least three digits, may have more leading zeros, and must lie between 1 and
  // 4294967295. So 0001 and 001 both give 1, while 01, 000 and 4294967296 give nothing. Signs,
  // spaces and other letter case are refused.
  for (const Case& c : std::vector<Case>{{"shared.001.krin", 1},
                                         {"shared.0001.krin", 1},
                                         {"shared.1000.krin", 1000},
                                         {"shared.4294967295.krin", 4294967295u},
                                         {"shared.000000000000000000000042.krin", 42},
                                         {"shared.1.krin", {}},
                                         {"shared.01.krin", {}},
                                         {"shared.000.krin", {}},
                                         {"shared.4294967296.krin", {}},
                                         {"shared.+01.krin", {}},
                                         {"shared.0a1.krin", {}},
                                         {"shared. 01.krin", {}},
                                         {"Shared.001.krin", {}},
                                         {"shared.001.KRIN", {}},
                                         {"shared.krin", {}}})
    EXPECT_EQ(part_number(c.name), c.n) << c.name;
}

TEST(KrinShared, WrittenFormAndRoundTrip) {
  Manifest m;
  EXPECT_EQ(m.to_bytes(), "{\n  \"version\": 1,\n  \"parts\": []\n}\n");
  // Numbering starts at 1, since 0 is not a valid part number.
  EXPECT_EQ(m.next_number(), 1u);
  // The parts are put in with 10 before 3 to show that the written order is the order of the list.
  // The content id is padded to 16 hex digits, so 0xab becomes 00000000000000ab.
  m.parts.push_back(Part::make("shared.010.krin", 123456, 7, 0xab));
  m.parts.push_back(Part::make("shared.003.krin", 9, 1, 0xffffffffffffffffull));
  EXPECT_EQ(m.to_bytes(),
            "{\n  \"version\": 1,\n  \"parts\": [\n    {\n      \"name\": \"shared.010.krin\",\n      \"bytes\": 123456,\n"
            "      \"blobs\": 7,\n      \"content\": \"00000000000000ab\"\n    },\n    {\n      \"name\": \"shared.003.krin\",\n"
            "      \"bytes\": 9,\n      \"blobs\": 1,\n      \"content\": \"ffffffffffffffff\"\n    }\n  ]\n}\n");
  // The next number follows the highest one, 10, and not the last part listed, which is 3.
  EXPECT_EQ(m.next_number(), 11u);
  std::string text = m.to_bytes();
  EXPECT_EQ(Manifest::parse(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), m);

  TempDir dir;
  m.write(dir.path);
  EXPECT_EQ(Manifest::beside(dir.path), m);
  // Written whole through a temporary: nothing else is left in the folder.
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) (void)e, ++n;
  EXPECT_EQ(n, 1u);
  Manifest top;
  top.parts.push_back(Part::make("shared.4294967295.krin", 1, 1, 1));
  // Past 4294967295 there is no number left, and the call throws where a wrap would give 0.
  EXPECT_THROW(top.next_number(), Error);
}

TEST(KrinShared, StrictReading) {
  const std::string bad = "shared.json is not a manifest: ";
  struct Case {
    std::string text, message;
  };
  // Unknown fields are skipped, whatever they nest, but known ones must be present, occur once and
  // have the right type and range. A content id is judged by its value: "1" with 16 zeros is 2^64
  // and no longer fits 64 bits, while lower length, capitals, a plus sign and leading zeros are
  // accepted.
  for (const Case& c : std::vector<Case>{
           {R"({"parts": [], "version": 1, "other": {"x": [1, {"y": 2}]}})", ""},
           {R"({"version": 1})", bad + "missing field `parts`"},
           {R"({"version": 1, "parts": [], "version": 1})", bad + "duplicate field `version`"},
           {R"({"version": "1", "parts": []})", bad + "invalid type: string \"1\", expected u32"},
           {R"({"version": 4294967296, "parts": []})", bad + "invalid value: integer `4294967296`, expected u32"},
           {R"({"version": -1, "parts": []})", bad + "invalid value: integer `-1`, expected u32"},
           {R"({"version": 1.0, "parts": []})", bad + "invalid type: floating point `1`, expected u32"},
           {R"({"version": 1, "parts": {}})", bad + "invalid type: map, expected a sequence"},
           {R"({"version": 1, "parts": [{"name": "shared.001.krin", "bytes": 1, "blobs": 1}]})",
            bad + "missing field `content`"},
           {R"({"version": 1, "parts": [{"name": "shared.001.krin", "bytes": 1, "blobs": 4294967296, "content": "1"}]})",
            bad + "invalid value: integer `4294967296`, expected u32"},
           {R"({"version": 1, "parts": [7]})", bad + "invalid type: integer `7`, expected a map"},
           {R"([])", bad + "invalid type: sequence, expected a map"},
           {R"({"version": 0, "parts": []})", "shared.json is version 0, and this reads up to 1"},
           {R"({"version": 2, "parts": []})", "shared.json is version 2, and this reads up to 1"},
           {one_part("shared.1.krin", "1"), "shared.json names a part \"shared.1.krin\", which is not shared.NNN.krin"},
           {one_part("shared.001.krin", ""), "part shared.001.krin has a content id \"\" that is not 16 hex digits"},
           {one_part("shared.001.krin", "0x12"), "part shared.001.krin has a content id \"0x12\" that is not 16 hex digits"},
           {one_part("shared.001.krin", "1" + std::string(16, '0')),
            "part shared.001.krin has a content id \"10000000000000000\" that is not 16 hex digits"},
           {one_part("shared.001.krin", "ABCDEF"), ""},
           {one_part("shared.001.krin", "+0000ffffffffffffffff"), ""},
       })
    EXPECT_EQ(parse_message(c.text), c.message) << c.text;
  // Text after the object and text that breaks off are both refused. Only the prefix is compared,
  // leaving the parser's own wording open.
  EXPECT_TRUE(parse_message(R"({"version": 1, "parts": []} x)").starts_with(bad));
  EXPECT_TRUE(parse_message(R"({"version": 1, "parts": [)").starts_with(bad));
}

// A fault at each write, sync and rename of `Manifest::write`, then: stop, write again,
// or end there. The manifest beside the parts reads as the old one or the new one.
TEST(KrinShared, AFaultAtAnyStepLeavesTheOldOrTheNewManifest) {
  TempDir dir;
  Manifest old_m;
  old_m.parts = {Part::make("shared.001.krin", 4096, 0, 1)};
  Manifest new_m = old_m;
  new_m.parts.push_back(Part::make("shared.002.krin", 8192, 3, 0xabc));
  // Mode 0 leaves things as the fault left them, mode 1 writes again afterwards, and mode 2 passes
  // true to `Crash` for the run that ends there.
  for (int mode = 0; mode < 3; ++mode) {
    int points = 0;
    // `at` moves the fault one call further each round. The loop has no bound of its own and ends
    // when a write completes before the fault is reached.
    for (int at = 0;; ++at) {
      SCOPED_TRACE(fmt::format("fault at call {}, mode {}", at, mode));
      // Each round must start from the old manifest, and this write runs with no hook installed.
      old_m.write(dir.path);
      Crash crash(at, mode == 2, false);
      sysio::install(&crash);
      std::string message = message_of([&] { new_m.write(dir.path); });
      // The hook points at the local `crash`, so it has to be removed before that object goes
      // away, and also before the manifest is read back.
      sysio::install(nullptr);
      const std::optional<Manifest> seen = Manifest::beside(dir.path);
      ASSERT_TRUE(seen);
      // No fault was met, so `at` is past the last call the write makes and the new manifest must
      // be in place.
      if (!crash.tripped) {
        EXPECT_EQ(*seen, new_m);
        break;
      }
      ++points;
      EXPECT_EQ(message.rfind((dir / "shared.json").string() + ": ", 0), 0u) << message;
      // Each fault that is met must leave the old manifest readable, not merely one of the two.
      EXPECT_EQ(*seen, old_m);
      // Whatever the failed write left behind must not hinder the next one.
      if (mode == 1) {
        new_m.write(dir.path);
        EXPECT_EQ(Manifest::beside(dir.path), new_m);
      }
      // Stops the test if the fault keeps being met, which would otherwise loop without end.
      ASSERT_LT(at, 20);
    }
    // A write, a sync and a rename make at least three places to fail. Fewer would mean the hook
    // was not reached.
    EXPECT_GE(points, 3);
  }
}

TEST(KrinShared, Beside) {
  TempDir dir;
  EXPECT_FALSE(Manifest::beside(dir.path));
  // A folder with the manifest's name counts as no manifest and raises no error.
  std::filesystem::create_directory(dir / "shared.json");
  EXPECT_FALSE(Manifest::beside(dir.path));
  std::filesystem::remove(dir / "shared.json");
  std::string text = "{";
  write_bytes(dir / "shared.json", std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  try {
    Manifest::beside(dir.path);
    FAIL();
  } catch (const Error& e) {
    // The chain runs from the outside in: the path first, then what was wrong with the file. Its
    // length is only bounded below because the parser may add causes.
    ASSERT_GE(e.chain().size(), 2u);
    EXPECT_EQ(e.chain()[0], (dir / "shared.json").string());
    EXPECT_EQ(e.chain()[1], "shared.json is not a manifest");
  }
  // Root can read a file whatever its mode, so the refusal can be tested only as another user.
  if (::geteuid() != 0) {
    ::chmod((dir / "shared.json").c_str(), 0);
    try {
      Manifest::beside(dir.path);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), (dir / "shared.json").string() + ": Permission denied");
    }
  }
  // A file past the cap is refused by its size, without being read.
  std::filesystem::remove(dir / "shared.json");
  {
    fs::File f(::open((dir / "shared.json").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // The length is set without writing data. One byte over 4194304 gives the 4194305 in the
    // message.
    f.truncate(MANIFEST_MAX + 1);
  }
  EXPECT_EQ(message_of([&] { Manifest::beside(dir.path); }),
            (dir / "shared.json").string() + ": shared.json of 4194305 B is past the 4194304 B a manifest may have");
}
