/*
 * Levels are built in memory, written to a temp folder or handed over as bytes, read back, and
 * compared with the parts and header they came from. The `Level` tests share a fixture that
 * builds, writes and reads in one call; tests that need damaged bytes call `build_level`
 * themselves and alter the result before reading. Error texts are part of what is checked, so
 * rewording a message in the reader means changing it here too. The last two tests stand outside
 * the fixture: one compares builds at several thread counts, the other checks how a failed read is
 * put to the user.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/error.h"
#include "core/pool.h"
#include "file/explain.h"
#include "file/level_builder.h"
#include "file/level_file.h"

using namespace tesk;
using namespace tesk::file;
using tesk::fixture::build_level;
using tesk::fixture::error_of;
using tesk::fixture::Part;
using tesk::fixture::TempDir;
using tesk::fixture::text_bytes;

namespace {

// Repeatable test data that mixes noise with a pattern: every third byte is the low byte of its
// index (v[3] is 3), the other two come from the top byte of a linear congruential generator. The
// seed is fixed and the uint32_t arithmetic wraps by definition, so equal `n` gives equal bytes,
// which the thread count test relies on.
std::vector<uint8_t> big_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    v[i] = i % 3 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i);
  }
  return v;
}

// Googletest makes a new fixture for each test, so each one gets its own folder, removed when the
// test ends.
class Level : public ::testing::Test {
 protected:
  // Each call writes to the same name and replaces `built` and `path`, so after a second call in
  // one test they describe the later level only.
  LevelFile open(const std::vector<Part>& parts) {
    built = build_level(parts);
    path = dir.write("level.tesk", built.bytes);
    return LevelFile::read(path);
  }
  TempDir dir;
  fixture::Built built;
  std::string path;
};

}  // namespace

TEST_F(Level, CoreSectionsByKind) {
  std::vector<uint8_t> sim = big_bytes(9 << 20);  // three chunks
  LevelFile lf = open({{"meta", 0, 1, text_bytes("m")},
                       {"sim", 8, 1, sim},
                       {"geometry", 3, 1, text_bytes("geo")},
                       {"lighting", 3, 1, text_bytes("future lighting")},
                       {"textures", 1, 1, {}}});
  EXPECT_EQ(lf.identity(), built.header.identity);
  EXPECT_EQ(lf.sections, built.sections);
  EXPECT_EQ(lf.header.floor, 4096u);
  EXPECT_EQ(lf.header.count, 5u);
  EXPECT_EQ(lf.core(SectionKind::Sim), sim);
  EXPECT_EQ(lf.core(SectionKind::Geometry), text_bytes("geo"));
  EXPECT_EQ(lf.core(SectionKind::Meta), text_bytes("m"));
  // A section that is present but empty gives an empty vector, while an absent one gives nullopt.
  EXPECT_EQ(lf.core(SectionKind::Textures), std::vector<uint8_t>{});
  EXPECT_EQ(lf.core(SectionKind::Lighting), std::nullopt);  // unaccepted version reads as absent
  EXPECT_EQ(lf.core(SectionKind::Skies), std::nullopt);
  HeaderInfo h = LevelFile::read_header(path);
  EXPECT_EQ(h.identity, built.header.identity);
  EXPECT_EQ(h.size, built.bytes.size());
  EXPECT_EQ(tesk::identity_of(path), built.header.identity);
}

TEST_F(Level, RequiredSections) {
  LevelFile none = open({{"meta", 0, 1, text_bytes("m")}});
  EXPECT_EQ(error_of([&] { none.core(SectionKind::Sim); }), "`.tesk` has no sim section");
  EXPECT_EQ(error_of([&] { none.core(SectionKind::Geometry); }), "`.tesk` has no geometry section");
  // Both versions are one past the newest the reader takes: 9 after 8 for sim, 4 after 3 for
  // geometry. Unlike lighting, where a version that is not accepted reads as absent, these two
  // kinds raise an error.
  LevelFile future = open({{"sim", 9, 1, text_bytes("s")}, {"geometry", 4, 1, text_bytes("g")}});
  EXPECT_EQ(error_of([&] { future.core(SectionKind::Sim); }),
            "`.tesk` sim section is v9, this build reads v0 or v1 or v2 or v3 or v4 or v5 or v6 or v7 or v8: "
            "re-bake the map");
  EXPECT_EQ(error_of([&] { future.core(SectionKind::Geometry); }),
            "`.tesk` geometry section is v4, this build reads v0 or v1 or v2 or v3: re-bake the map");
}

TEST_F(Level, Extensions) {
  LevelFile lf = open({{"sim", 8, 1, text_bytes("s")},
                       {"tesk.assets", 0, 0, text_bytes("store")},
                       {"tesk.shots", 2, 0, text_bytes("jpegs")},
                       {"tesk.blobs", 0, 0, text_bytes("refs")},
                       {"acme.notes", 1, 1, text_bytes("hi")}});
  // The list keeps table order and leaves out the core section as well as tesk.assets and
  // tesk.blobs, though both of those can still be found by name below. The last field follows the
  // part's flags: 0 gives false, 1 gives true.
  std::vector<Extension> want = {{"tesk.shots", text_bytes("jpegs"), 2, false},
                                 {"acme.notes", text_bytes("hi"), 1, true}};
  EXPECT_EQ(lf.extensions(), want);
  EXPECT_TRUE(lf.has_ext("tesk.assets"));
  EXPECT_FALSE(lf.has_ext("sim"));
  // A name that is only the beginning of a stored tag must not match.
  EXPECT_FALSE(lf.has_ext("tesk.shot"));
  EXPECT_EQ(lf.ext_bytes("tesk.blobs"), text_bytes("refs"));
  EXPECT_EQ(lf.ext_bytes("sim"), std::nullopt);

  LevelFile plain = open({{"sim", 8, 1, text_bytes("s")}});
  EXPECT_EQ(plain.ext_bytes("tesk.shots"), std::nullopt);
  EXPECT_TRUE(plain.extensions().empty());
}

TEST_F(Level, DamagedSectionFailsOnlyWhenRead) {
  std::vector<Part> parts = {{"sim", 8, 1, std::vector<uint8_t>(20000, 'a')}, {"geometry", 3, 1, text_bytes("g")}};
  built = build_level(parts);
  std::vector<uint8_t> b = built.bytes;
  // The flip comes after the build, so the table still holds the digest of the intact payload.
  // Opening the file succeeds all the same; the damage shows only once sim is decoded.
  b[built.sections[0].offset + 6] ^= 0xff;  // inside the zstd frame
  path = dir.write("damaged.tesk", b);
  LevelFile lf = LevelFile::read(path);
  // `rfind` with position 0 tests for a prefix, which leaves the text after "zstd: " open.
  EXPECT_EQ(error_of([&] { lf.core(SectionKind::Sim); }).rfind("`.tesk` sim section: zstd: ", 0), 0u);
  EXPECT_EQ(lf.core(SectionKind::Geometry), text_bytes("g"));

  // A section record claiming another raw size fails under the section's context.
  Section wrong = lf.sections[1];
  wrong.raw = 2;
  EXPECT_EQ(error_of([&] { lf.raw_of(wrong); }), "`.tesk` geometry section: chunks hold 1 B where the section claims 2 B");
  Section outside = lf.sections[1];
  // The section now starts exactly at the end of the file, so there is nothing to read.
  outside.offset = b.size();
  EXPECT_EQ(error_of([&] { lf.raw_of(outside); }), "`.tesk` geometry section: failed to fill whole buffer");
}

TEST_F(Level, ByteImage) {
  std::vector<Part> parts = {{"sim", 8, 1, text_bytes("sim bytes")}, {"tesk.shots", 0, 0, text_bytes("j")}};
  built = build_level(parts);
  LevelFile lf = LevelFile::read_image(built.bytes, "mem");
  EXPECT_EQ(lf.sections, built.sections);
  EXPECT_EQ(lf.core(SectionKind::Sim), text_bytes("sim bytes"));
  Section outside = lf.sections[0];
  // Only two bytes remain from here, fewer than the section's stored size. An image reports this
  // in other words than a file does.
  outside.offset = built.bytes.size() - 2;
  EXPECT_EQ(error_of([&] { lf.raw_of(outside); }), "`.tesk` sim section: `.tesk` ends early");
  // Forty bytes is less than the 64 byte header, so the read fails before any section is looked
  // at.
  std::vector<uint8_t> cut(built.bytes.begin(), built.bytes.begin() + 40);
  EXPECT_EQ(error_of([&] { LevelFile::read_image(cut, "mem"); }), "read mem: failed to fill whole buffer");
  std::vector<uint8_t> bad = built.bytes;
  bad[0] = 'X';
  EXPECT_EQ(error_of([&] { LevelFile::read_image(bad, "mem"); }), "mem: not a .tesk: bad magic");
}

TEST_F(Level, ManyThreadsReadAtOnce) {
  std::vector<Part> parts;
  for (int i = 0; i < 12; ++i) parts.push_back({fmt::format("x.s{}", i), 0, 0, big_bytes(100000 + 977 * i)});
  LevelFile lf = open(parts);
  std::atomic<int> bad{0};
  // 96 tasks over 12 sections read each section eight times. Workers only count mismatches, in an
  // atomic since several may add at once; the check itself runs after the loop.
  pool::for_each(96, [&](size_t i) {
    const Section& s = lf.sections[i % 12];
    if (lf.raw_of(s) != parts[i % 12].raw) ++bad;
  });
  EXPECT_EQ(bad.load(), 0);
  // Reading twice gives equal bytes.
  EXPECT_EQ(lf.raw_of(lf.sections[3]), lf.raw_of(lf.sections[3]));
}

TEST(LevelThreads, SameFileAtAnyThreadCount) {
  std::vector<Part> parts = {{"sim", 8, 1, big_bytes(9 << 20)}, {"geometry", 3, 1, big_bytes(5 << 20)}};
  // The build on one thread is the reference for those on 2 and 8.
  pool::set_threads(1);
  fixture::Built ref = build_level(parts);
  for (size_t t : {2, 8}) {
    pool::set_threads(t);
    fixture::Built b = build_level(parts);
    EXPECT_EQ(b.bytes, ref.bytes) << t;
    EXPECT_EQ(b.header.identity, ref.header.identity) << t;
    EXPECT_EQ(LevelFile::read_image(b.bytes, "mem").core(SectionKind::Sim), parts[0].raw) << t;
  }
  // The setting outlives this test, so it is not left at 8.
  pool::set_threads(0);
}

// Files that are no level, in the words a user can act on: bytes that do not begin as a
// level, a level cut short of its header or of what its header claims, and any other
// failure as the reader put it.
TEST(ReadFailure, ExplainedInPlainWords) {
  TempDir dir;
  const fixture::Built built = build_level({{"sim", 8, 1, text_bytes("s")}, {"geometry", 3, 1, text_bytes("g")}});
  const std::vector<uint8_t> head(built.bytes.begin(), built.bytes.begin() + 64);
  // The header plus the first 36 bytes of what follows it.
  const std::vector<uint8_t> table_cut(built.bytes.begin(), built.bytes.begin() + 100);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string want;  // "{path}" stands for the file's path
  };
  // "hi\n" and "TES" are both three bytes long, but only the second could be the start of a level,
  // so only it is reported as cut short. The size asked for is 64 until the header is whole, then
  // the floor the header gives. The doubled braces come out of `fmt::format` as a literal
  // "{path}".
  const std::vector<Case> cases = {
      {"a text file", text_bytes("a note, not a level\n"), "{path} is not a tesk level"},
      {"a short text file", text_bytes("hi\n"), "{path} is not a tesk level"},
      {"an empty file", {}, "{path} ends after 0 bytes; a level needs at least 64"},
      {"half the magic", text_bytes("TES"), "{path} ends after 3 bytes; a level needs at least 64"},
      {"the header alone", head,
       fmt::format("{{path}} ends after 64 bytes; a level needs at least {}", built.header.floor)},
      {"cut in the table", table_cut,
       fmt::format("{{path}} ends after 100 bytes; a level needs at least {}", built.header.floor)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(std::string(c.name) + ".tesk", c.bytes);
    std::string want = c.want;
    // Every `want` must contain "{path}": without it `find` gives npos and `replace` throws.
    want.replace(want.find("{path}"), 6, path);
    try {
      (void)LevelFile::read(path);
      // Reached only when the read wrongly succeeds; it records a failure and does not throw, so
      // the catch below is not entered.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(explain_read_failure(path, e), want);
    }
  }
  // Other failures keep the reader's chain; so does a level whose bytes are all there.
  const std::string missing = dir.file("missing.tesk");
  try {
    (void)LevelFile::read(missing);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(explain_read_failure(missing, e), e.message());
  }
  const std::string whole = dir.write("whole.tesk", built.bytes);
  // The error is made by hand because reading this complete file would succeed. Its text speaks of
  // a short read, yet the file on disk is whole, so the message must come back unchanged.
  const Error short_read = Error("failed to fill whole buffer").context("read " + whole);
  EXPECT_EQ(explain_read_failure(whole, short_read), short_read.message());
}
