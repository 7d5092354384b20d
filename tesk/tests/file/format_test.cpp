/*
 * Checks the level file format from section tags up to whole files. Full levels come from
 * build_level, get header or table fields overwritten in place and are read back from a temporary
 * folder, while tables for the entry checks are built in memory and given straight to
 * parse_entries. Expected messages are exact, so the cases also fix the order in which checks run.
 * The last tests settle what the identity and the table digest cover.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/error.h"
#include "file/format.h"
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

// Each part is tag, version, flags and raw bytes. Flag bit 0 puts a section in the level's
// identity, so tesk.shots with flags 0 stays outside. Later tests reach into this list by
// position, [1] for sim and [3] for tesk.shots, so its order matters.
std::vector<Part> sample_parts() {
  return {{"meta", 0, 1, text_bytes("name=q3dm17")},
          {"sim", 8, 1, std::vector<uint8_t>(5000, 7)},
          {"geometry", 3, 1, text_bytes("triangles")},
          {"tesk.shots", 0, 0, text_bytes("jpeg")}};
}

// Makes a table entry with no payload behind it, for checks that look at the table alone. flags
// defaults to 1 because a section without a dot in its tag is refused when it is left out of the
// identity.
Section entry(std::string_view tag, uint64_t offset, uint64_t stored, uint64_t raw = 0, uint16_t flags = 1) {
  Section s;
  s.tag = Tag::from_name(tag);
  s.offset = offset;
  s.stored = stored;
  s.raw = raw;
  s.flags = flags;
  return s;
}

std::vector<uint8_t> table_of(const std::vector<Section>& secs) {
  std::vector<uint8_t> t;
  for (const Section& s : secs) put_entry(t, s);
  return t;
}


}  // namespace

TEST(Tag, NamesAndOrder) {
  EXPECT_EQ(Tag::from_name("tesk.shots").as_str(), "tesk.shots");
  EXPECT_EQ(Tag::from_name("abcdefghijklmnop").as_str(), "abcdefghijklmnop");
  EXPECT_TRUE(Tag::from_name("tesk.shots").dotted());
  EXPECT_FALSE(Tag::from_name("sim").dotted());
  // Tags compare byte by byte: m sorts before t in this pair, and in the next the zero padding
  // puts a tag before a longer one that starts with it.
  EXPECT_LT(Tag::from_name("sim"), Tag::from_name("sites"));
  EXPECT_LT(Tag::from_name("a"), Tag::from_name("a.b"));
  EXPECT_EQ(fmt::format("{}", Tag::from_name("geometry")), "geometry");
  Tag bad;
  // Writing the bytes directly goes round the check in from_name; as_str then gives an empty text
  // instead of an invalid character.
  bad.bytes[0] = 0xff;
  EXPECT_EQ(bad.as_str(), "");
  struct Case {
    std::string name, message;
  };
  // 16 bytes pass above and 17 fail here. The last name is built with its length, since a plain
  // literal would end at the zero byte.
  for (const Case& c : std::vector<Case>{
           {"", "section tag \"\" must be 1 to 16 bytes"},
           {"abcdefghijklmnopq", "section tag \"abcdefghijklmnopq\" must be 1 to 16 bytes"},
           {"Sim", "section tag \"Sim\" may only hold a-z, 0-9, '.', '_' and '-'"},
           {"a b", "section tag \"a b\" may only hold a-z, 0-9, '.', '_' and '-'"},
           {std::string("a\0b", 3), "section tag \"a\\0b\" may only hold a-z, 0-9, '.', '_' and '-'"},
       }) {
    EXPECT_EQ(error_of([&] { Tag::from_name(c.name); }), c.message) << c.name;
  }
}

TEST(Format, KindsAndVersions) {
  EXPECT_EQ(kind_name(SectionKind::Meta), "meta");
  EXPECT_EQ(kind_name(SectionKind::Sites), "sites");
  EXPECT_EQ(tag_of(SectionKind::Geometry), Tag::from_name("geometry"));
  EXPECT_EQ(written_version(SectionKind::Sim), 8);
  EXPECT_TRUE(accepts(SectionKind::Sim, 0));
  EXPECT_TRUE(accepts(SectionKind::Sim, 8));
  EXPECT_FALSE(accepts(SectionKind::Sim, 9));
  EXPECT_TRUE(accepts(SectionKind::Textures, 1));
  EXPECT_FALSE(accepts(SectionKind::Cubemaps, 1));
}

TEST(Format, WriterFloor) {
  struct Case {
    uint64_t n, floor;
  };
  // The floor grows in steps of 4096 bytes, and one step buys 32 sections, 128 bytes for each,
  // which is twice the size of an entry. The first step ends at 23 sections, so 23 + 31 * 32 =
  // 1015 is the last count that fits in 131072.
  for (const Case& c : std::vector<Case>{{0, 4096}, {23, 4096}, {24, 8192}, {55, 8192}, {56, 12288},
                                         {87, 12288}, {984, 131072}, {1015, 131072}}) {
    EXPECT_EQ(payload_floor(c.n), c.floor) << c.n;
  }
  // Two limits lie close together: 1016 is within the 1024 the format carries but its table has no
  // room, while 1025 is refused for the count itself.
  EXPECT_EQ(error_of([] { payload_floor(1016); }), "1016 sections need more table than the format reserves");
  EXPECT_EQ(error_of([] { payload_floor(1025); }), "1025 sections where the format carries 1024");
}

// Each case mutates the header of a valid file; the message is the first failing check.
TEST(Format, HeaderChecksInOrder) {
  TempDir dir;
  const fixture::Built good = build_level(sample_parts());
  using Bytes = std::vector<uint8_t>;
  // Fields are patched by byte offset: version at 8, section count at 32, table offset at 40 and
  // payload floor at 48, with the first entry at 64.
  auto put32 = [](Bytes& b, size_t at, uint32_t v) { store_le(b.data() + at, v); };
  auto put64 = [](Bytes& b, size_t at, uint64_t v) { store_le(b.data() + at, v); };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    std::string message;  // after "<path>: "
  };
  // Several cases sit at an edge. With four sections a table at 3904 would end at 3904 + 256 =
  // 4160, past the floor of 4096. The huge offset plus 256 wraps round to 192, so a plain sum
  // would look as if it fitted. A case named as passing gets by one check and is stopped by a
  // later one, which shows where the first limit lies.
  std::vector<Case> cases = {
      {"63 bytes", [](Bytes& b) { b.resize(63); }, "!read"},
      {"magic byte 4", [](Bytes& b) { b[4] = 1; }, "not a .tesk: bad magic"},
      {"magic byte 7", [](Bytes& b) { b[7] = 0x80; }, "not a .tesk: bad magic"},
      {"lower-case magic", [](Bytes& b) { b[0] = 't'; }, "not a .tesk: bad magic"},
      {"version 1", [&](Bytes& b) { put32(b, 8, 1); }, "`.tesk` version 1, this build reads 0: re-bake the map"},
      {"count 1025 before floor",
       [&](Bytes& b) {
         // Both fields are wrong here; the message about the count shows that it is checked before
         // the floor.
         put32(b, 32, 1025);
         put64(b, 48, 100);
       },
       "`.tesk` claims 1025 sections where the format carries 1024"},
      {"count 1024 passes the count check", [&](Bytes& b) { put32(b, 32, 1024); },
       "`.tesk` section table of 1024 does not fit the reserved region"},
      {"floor 64 count 1",
       [&](Bytes& b) {
         // With the floor at 64 the header fills the whole region, and not one 64-byte entry fits.
         put32(b, 32, 1);
         put64(b, 48, 64);
       },
       "`.tesk` section table of 1 does not fit the reserved region"},
      {"floor 131200", [&](Bytes& b) { put64(b, 48, 131200); }, "`.tesk` payload floor 131200 is not a table boundary"},
      {"floor 131136 passes", [&](Bytes& b) { put64(b, 48, 131136); },
       "`.tesk` reserved region does not fit in the file"},
      {"floor 100", [&](Bytes& b) { put64(b, 48, 100); }, "`.tesk` payload floor 100 is not a table boundary"},
      {"floor 0", [&](Bytes& b) { put64(b, 48, 0); }, "`.tesk` payload floor 0 is not a table boundary"},
      {"table at 0", [&](Bytes& b) { put64(b, 40, 0); }, "`.tesk` section table at 0 is outside the reserved region"},
      {"table at 96", [&](Bytes& b) { put64(b, 40, 96); }, "`.tesk` section table at 96 is outside the reserved region"},
      {"table ends past floor", [&](Bytes& b) { put64(b, 40, 4096 - 192); },
       "`.tesk` section table at 3904 is outside the reserved region"},
      {"huge table offset", [&](Bytes& b) { put64(b, 40, ~uint64_t{63}); },
       "`.tesk` section table at 18446744073709551552 is outside the reserved region"},
      {"empty first tag", [](Bytes& b) { std::fill(b.begin() + 64, b.begin() + 80, 0); },
       "`.tesk` section 0: a section tag is empty"},
      {"upper-case tag", [](Bytes& b) { b[64 + 64] = 'S'; }, "`.tesk` section 1: a section tag is malformed"},
      {"letter after zero", [](Bytes& b) { b[64 + 64 + 5] = 'x'; }, "`.tesk` section 1: a section tag is malformed"},
  };
  for (const Case& c : cases) {
    Bytes b = good.bytes;
    c.mutate(b);
    std::string path = dir.write("level.tesk", b);
    // The mark !read stands for a failure while reading, where the path follows a verb; the other
    // messages begin with the path.
    std::string want = c.message == "!read" ? "read " + path + ": failed to fill whole buffer" : path + ": " + c.message;
    EXPECT_EQ(error_of([&] { LevelFile::read(path); }), want) << c.what;
  }
  // The header-only readers stop after the version check.
  Bytes b = good.bytes;
  // A count of 5000 would stop LevelFile::read, so success here shows that these two readers do
  // not examine it.
  put32(b, 32, 5000);
  std::string path = dir.write("level.tesk", b);
  EXPECT_EQ(tesk::identity_of(path), good.header.identity);
  EXPECT_EQ(LevelFile::read_header(path).size, b.size());
}

TEST(Format, ShortTableAndIoErrors) {
  TempDir dir;
  const fixture::Built good = build_level(sample_parts());
  // 100 bytes hold the 64-byte header and 36 bytes of a 256-byte table, so the header passes and
  // the table read comes up short.
  std::vector<uint8_t> b(good.bytes.begin(), good.bytes.begin() + 100);
  std::string path = dir.write("short.tesk", b);
  EXPECT_EQ(error_of([&] { LevelFile::read(path); }), "read " + path + ": failed to fill whole buffer");

  std::string missing = dir.file("missing.tesk");
  EXPECT_EQ(error_of([&] { LevelFile::read(missing); }), "open " + missing + ": No such file or directory");
  EXPECT_EQ(error_of([&] { LevelFile::read_header(missing); }), "open " + missing + ": No such file or directory");
  EXPECT_EQ(error_of([&] { tesk::identity_of(missing); }), "read " + missing + ": No such file or directory");
  std::vector<uint8_t> small(63, 0);
  std::string p63 = dir.write("63.tesk", small);
  EXPECT_EQ(error_of([&] { tesk::identity_of(p63); }), "read " + p63 + ": failed to fill whole buffer");
  EXPECT_EQ(error_of([&] { LevelFile::read_header(p63); }), "read " + p63 + ": failed to fill whole buffer");
  std::vector<uint8_t> zeros(64, 0);
  std::string p64 = dir.write("64.tesk", zeros);
  EXPECT_EQ(error_of([&] { tesk::identity_of(p64); }), p64 + ": not a .tesk: bad magic");
  EXPECT_EQ(error_of([&] { read_exact_at(std::string("a\0b", 3), zeros); }), "path holds a zero byte");
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(error_of([&] { read_exact_at(p64, buf); }), "failed to fill whole buffer");
  EXPECT_EQ(error_of([&] { read_exact_at(missing, buf); }), "No such file or directory");
}

// A FIFO or folder under a level's name is refused at once instead of blocking the
// reader; a link to a level still opens.
TEST(Format, OnlyRegularFilesOpen) {
  TempDir dir;
  const fixture::Built good = build_level(sample_parts());
  const std::string real = dir.write("real.tesk", good.bytes);
  const std::string fifo = dir.file("fifo.tesk"), folder = dir.file("folder.tesk"), link = dir.file("link.tesk");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a reader that
  // blocked would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  for (const std::string& p : {fifo, folder}) {
    EXPECT_EQ(error_of([&] { LevelFile::read(p); }), "open " + p + ": not a regular file");
    EXPECT_EQ(error_of([&] { LevelFile::read_header(p); }), "open " + p + ": not a regular file");
    EXPECT_EQ(error_of([&] { tesk::identity_of(p); }), "read " + p + ": not a regular file");
  }
  EXPECT_EQ(LevelFile::read(link).identity(), good.header.identity);
  // The descriptor of a regular file reads as before once opened without blocking.
  EXPECT_EQ(LevelFile::read(real).sections.size(), good.sections.size());
}

TEST(Format, EmptyLevelOpens) {
  TempDir dir;
  // A floor of 64 with no section passes every check.
  std::vector<uint8_t> b(64, 0);
  std::copy(MAGIC.begin(), MAGIC.end(), b.begin());
  // Table offset and floor are both 64, right after the header; the count stays 0 from the fill.
  store_le<uint64_t>(b.data() + 40, 64);
  store_le<uint64_t>(b.data() + 48, 64);
  EXPECT_TRUE(LevelFile::read(dir.write("a.tesk", b)).sections.empty());
  // Count 0 with the writer's floor: bytes past the content end, past the 1 MiB allowed
  // between sections, are what an interrupted edit leaves.
  fixture::Built empty = build_level({});
  std::vector<uint8_t> e = empty.bytes;
  // The floor is 4096 and nothing is stored, so the content ends there and all 3 MiB after it are
  // tail.
  e.resize(4096 + 3 * 1048576);
  EXPECT_TRUE(LevelFile::read(dir.write("b.tesk", e)).sections.empty());
}

// Bytes no section covers between the floor and the content end count against the
// allowance (1 MiB here); a tail past the content end does not.
TEST(Format, DeadBytesBeforeTheContentEnd) {
  TempDir dir;
  const fixture::Built one = build_level({{"sim", 8, 1, std::vector<uint8_t>(5000, 7)}});
  const uint64_t floor = one.header.floor;
  // The same level with `gap` zero bytes before its one payload and `tail` after it.
  auto shifted = [&](uint64_t gap, uint64_t tail) {
    std::vector<uint8_t> b(one.bytes.begin(), one.bytes.begin() + static_cast<ptrdiff_t>(floor));
    b.resize(floor + gap, 0);
    b.insert(b.end(), one.bytes.begin() + static_cast<ptrdiff_t>(floor), one.bytes.end());
    b.resize(b.size() + tail, 0);
    // The first entry starts at 64 and its offset field lies 24 bytes in. Without this patch the
    // entry would still point at the start of the gap.
    store_le<uint64_t>(b.data() + 64 + 24, floor + gap);
    return b;
  };
  struct Case {
    uint64_t gap, tail;
    bool opens;
  };
  // The gap decides: 1048576 bytes pass and one more fails, with or without a tail. Once refused,
  // the message counts both, so gap 1048577 with tail 5 reports 1048582 B.
  for (const Case& c : {Case{1048576, 0, true}, Case{1048577, 0, false}, Case{0, 3 * 1048576, true},
                        Case{1048576, 3 * 1048576, true}, Case{1048577, 5, false}}) {
    SCOPED_TRACE(fmt::format("gap {} tail {}", c.gap, c.tail));
    const std::string p = dir.write("a.tesk", shifted(c.gap, c.tail));
    if (c.opens) {
      EXPECT_EQ(LevelFile::read(p).sections.at(0).offset, floor + c.gap);
    } else {
      EXPECT_EQ(error_of([&] { LevelFile::read(p); }),
                fmt::format("{}: `.tesk` carries {} B no section refers to", p, c.gap + c.tail));
    }
  }
}

TEST(Format, EntryChecksInOrder) {
  const uint64_t F = 4096;
  // Sets the tag bytes directly, because Tag::from_name would throw for these names, and clears
  // the old ones first.
  auto with_tag = [](Section s, std::initializer_list<uint8_t> bytes) {
    s.tag.bytes = {};
    std::copy(bytes.begin(), bytes.end(), s.tag.bytes.begin());
    return s;
  };
  struct Case {
    const char* what;
    std::vector<Section> secs;
    uint64_t file_size;
    std::string message;
  };
  // Some sizes keep a second check out of the way. The offset 2^64 - 3 plus 5 wraps to 2, which a
  // plain sum would accept. Storing 120000000 B lifts the unpacking cap, 256 MiB plus 16 times the
  // file size, above 2^31, so the section's own limit refuses. For the 4196 B file that cap is
  // 268435456 + 67136 = 268502592, one below the claim. In the L / 16 case the reserved 4096 bytes
  // count as covered, adding 256 B to the 2 MiB.
  std::vector<Case> cases = {
      {"file below floor", {}, F - 1, "`.tesk` reserved region does not fit in the file"},
      {"empty tag", {with_tag(entry("a", F, 0), {})}, F, "`.tesk` section 0: a section tag is empty"},
      {"capital", {entry("a", F, 0), with_tag(entry("a", F, 0), {'S', 'i', 'm'})}, F,
       "`.tesk` section 1: a section tag is malformed"},
      {"zero then letter", {with_tag(entry("a", F, 0), {'a', 0, 'b'})}, F,
       "`.tesk` section 0: a section tag is malformed"},
      {"byte 0x80", {with_tag(entry("a", F, 0), {'a', 0x80})}, F, "`.tesk` section 0: a section tag is malformed"},
      {"stored over 8 GiB", {entry("sim", F, 8589934593)}, F, "`.tesk` section sim claims 8589934593 B stored"},
      {"below floor", {entry("sim", F - 1, 1)}, F + 10, "`.tesk` section sim runs outside the file"},
      {"past the end", {entry("sim", F, 11)}, F + 10, "`.tesk` section sim runs outside the file"},
      {"offset overflow", {entry("sim", ~uint64_t{0} - 2, 5)}, F, "`.tesk` section sim runs outside the file"},
      {"core left out", {entry("sim", F, 0, 0, 0)}, F, "`.tesk` core section sim is left out of the level's identity"},
      {"unknown core left out", {entry("zzz", F, 0, 0, 2)}, F,
       "`.tesk` core section zzz is left out of the level's identity"},
      {"core raw 2^31", {entry("sim", F, 120000000, 2147483648)}, F + 120000000,
       "`.tesk` section sim claims 2147483648 bytes"},
      {"extension raw over 8 GiB", {entry("a.b", F, 1000000000, 8589934593, 0)}, F + 1000000000,
       "`.tesk` section a.b claims 8589934593 bytes"},
      {"repeat", {entry("sim", F, 1), entry("sim", F + 1, 1)}, F + 2, "`.tesk` repeats section sim"},
      {"overlap", {entry("sim", F, 4), entry("geometry", F + 3, 1)}, F + 4,
       "`.tesk` section geometry overlaps another section"},
      {"empty inside another", {entry("sim", F, 4), entry("geometry", F + 2, 0)}, F + 4,
       "`.tesk` section geometry overlaps another section"},
      {"raw over the cap", {entry("a.b", F, 100, 268435456 + 16 * (F + 100) + 1, 0)}, F + 100,
       "`.tesk` claims 268502593 B unpacked from a 4196 B file"},
      {"unreferenced gap", {entry("sim", F + 1048577, 100)}, F + 1048577 + 100,
       "`.tesk` carries 1048577 B no section refers to"},
      {"gap past L / 16", {entry("sim", F, 32u << 20), entry("a.b", F + (32u << 20) + (2u << 20) + 257, 1, 0, 0)},
       F + (34u << 20) + 258, "`.tesk` carries 2097409 B no section refers to"},
      {"tail past one edit", {entry("sim", F, 100)}, F + 100 + EDIT_TAIL_MAX + 1,
       "`.tesk` carries 8589934600 B no section refers to"},
      {"gap and tail", {entry("sim", F + 1048577, 100)}, F + 1048577 + 100 + 50,
       "`.tesk` carries 1048627 B no section refers to"},
      {"ends early", {entry("sim", F, 0)}, F, "!short"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> t = table_of(c.secs);
    uint64_t count = c.secs.size();
    std::string want = c.message;
    if (want == "!short") {
      // The count still says one entry, but 40 bytes are less than the 64 it needs.
      t.resize(40);
      want = "`.tesk` ends early";
    }
    EXPECT_EQ(error_of([&] { parse_entries(t, count, F, c.file_size); }), want) << c.what;
  }
}

TEST(Format, EntriesThatPass) {
  const uint64_t F = 4096;
  auto parse = [&](const std::vector<Section>& secs, uint64_t size) {
    std::vector<uint8_t> t = table_of(secs);
    return parse_entries(t, secs.size(), F, size);
  };
  // Empty sections at one offset do not overlap; sections need no order or alignment.
  EXPECT_EQ(parse({entry("sim", F + 3, 0), entry("geometry", F + 3, 0), entry("meta", F, 3)}, F + 3).size(), 3u);
  // A dotted tag may stay out of the identity and hold more than a FlatBuffer.
  std::vector<Section> ext = {entry("tesk.shots", F, 120000000, 2147483648, 0)};
  // The same sizes under the tag sim are refused; a dotted tag is held to 8 GiB instead.
  EXPECT_EQ(parse(ext, F + 120000000)[0].raw, 2147483648u);
  EXPECT_EQ(identity_of(ext), identity_of(std::vector<Section>{}));
  // Exactly at floor + stored, and up to 1 MiB beyond.
  EXPECT_EQ(parse({entry("sim", F, 100)}, F + 100).size(), 1u);
  EXPECT_EQ(parse({entry("sim", F, 100)}, F + 100 + 1048576).size(), 1u);
  EXPECT_EQ(parse({entry("sim", F + 1048576, 100)}, F + 1048576 + 100).size(), 1u);
  // Past 16 MiB covered the allowance is covered / 16: 2 MiB + 256 B here.
  EXPECT_EQ(parse({entry("sim", F, 32u << 20), entry("a.b", F + (34u << 20) + 256, 1, 0, 0)}, F + (34u << 20) + 257)
                .size(),
            2u);
  // Past the content end, as much as one interrupted edit leaves.
  EXPECT_EQ(parse({entry("sim", F, 100)}, F + 100 + EDIT_TAIL_MAX).size(), 1u);
  // Gap and tail are both at their limit here, so the two allowances do not draw on each other.
  EXPECT_EQ(parse({entry("sim", F + 1048576, 100)}, F + 1048576 + 100 + EDIT_TAIL_MAX).size(), 1u);
  // Sections round-trip through their entries.
  Section s = entry("lighting", F, 10, 20);
  s.version = 2;
  s.flags = 0x8001;
  s.digest[15] = 0xab;
  EXPECT_EQ(parse({s}, F + 10)[0], s);
  EXPECT_EQ(table_of({s}).size(), 64u);
}

TEST(Format, IdentityCoversContentNotLayout) {
  std::vector<Part> parts = sample_parts();
  const uint64_t base = build_level(parts).header.identity;
  // The identity over no section is the hash of the 16 leading bytes.
  std::vector<uint8_t> lead = {'T', 'E', 'S', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // An identity is the first 8 bytes of the BLAKE3 hash, read as a little-endian number.
  EXPECT_EQ(identity_of(std::vector<Section>{}), load_le<uint64_t>(blake3::hash_serial(lead).data()));

  EXPECT_EQ(build_level(parts, {3, 2, 1, 0}).header.identity, base);  // other file order
  std::vector<Part> swapped = {parts[1], parts[0], parts[2], parts[3]};
  EXPECT_EQ(build_level(swapped).header.identity, base);  // other table order

  std::vector<Part> v = parts;
  v[1].version = 7;
  EXPECT_NE(build_level(v).header.identity, base);

  std::vector<Part> flag = parts;
  flag[1].flags = 0x11;  // bits other than the identity flag do not count
  EXPECT_EQ(build_level(flag).header.identity, base);

  std::vector<Part> shots = parts;
  shots[3].raw = text_bytes("another jpeg");  // outside the identity
  EXPECT_EQ(build_level(shots).header.identity, base);
  shots[3].flags = 1;
  EXPECT_NE(build_level(shots).header.identity, base);

  // Same raw bytes, other stored bytes (one chunk zstd, the other raw): other identity.
  std::vector<Section> secs = build_level(parts).sections;
  // Rebuilds the stored form of sim by hand: the 5000 bytes as they are, followed by the tail that
  // describes them as one uncompressed chunk of 5000 stored and 5000 raw bytes.
  std::vector<uint8_t> raw_payload = parts[1].raw;
  std::vector<payload::Chunk> rec = {{5000, 5000, payload::CODEC_RAW}};
  std::vector<uint8_t> tail = payload::chunk_tail(rec);
  raw_payload.insert(raw_payload.end(), tail.begin(), tail.end());
  // digest and stored must describe the same payload. raw stays 5000, so the change of identity
  // comes from the stored form alone.
  secs[1].digest = payload::section_digest(raw_payload);
  secs[1].stored = raw_payload.size();
  EXPECT_EQ(secs[1].raw, 5000u);
  EXPECT_NE(identity_of(secs), base);
}

TEST(Format, TableDigestCoversTheRegion) {
  // 4032 is 4096 - 64, the smallest floor of the writer less the header.
  std::vector<uint8_t> region(4032, 0);
  const uint64_t d = table_digest(region, 0);
  std::vector<uint8_t> all = {'T', 'E', 'S', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  all.insert(all.end(), region.begin(), region.end());
  // With a second argument of 0 the region is hashed behind the same 16 leading bytes that start
  // an identity.
  EXPECT_EQ(d, load_le<uint64_t>(blake3::hash_serial(all).data()));
  EXPECT_NE(table_digest(region, 1), d);
  region[4000] = 1;  // a stale table in the spare room counts too
  EXPECT_NE(table_digest(region, 0), d);
}
