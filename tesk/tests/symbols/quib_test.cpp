/*
 * Checks the `.quib` byte form of `Symbols`: a 24-byte header followed by a zstd frame that holds
 * a FlatBuffer. `to_bytes` and `from_bytes` handle the whole file, while `encode` and `decode`
 * handle the bare payload, which carries no stamp. `to_bytes` refuses inconsistent symbols, so bad
 * input is put together with `wrap` and `header`, which lay out the header themselves. Several
 * tests overwrite header fields in place: version at offset 8, stamp at 12, raw size at 20, with
 * the frame from 24.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cursor.h"
#include "symbols/quib.h"
#include "symbols/records.h"

namespace tesk::symbols {
namespace {

namespace fbs = flatbuffers;

// Turns a thrown `Error` into its text so that it can be compared. A call that does not throw
// gives "(no error)", which fails the comparison readably; other exception types pass through and
// fail the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

// Header and frame around a FlatBuffer, built independently of `to_bytes`.
std::vector<uint8_t> wrap(std::span<const uint8_t> fb, uint64_t stamp = 0) {
  // 8 bytes of magic, 4 of version, 8 of stamp and 4 of raw size make the 24-byte header. The raw
  // size is the length before compression.
  std::vector<uint8_t> out(QUIB_MAGIC, QUIB_MAGIC + 8);
  put_le<std::vector<uint8_t>, uint32_t>(out, 0);
  put_le<std::vector<uint8_t>, uint64_t>(out, stamp);
  put_le<std::vector<uint8_t>, uint32_t>(out, static_cast<uint32_t>(fb.size()));
  // Sized for zstd's worst case, so the output has room; the resize on the next line cuts it to
  // the bytes written.
  std::vector<uint8_t> frame(ZSTD_compressBound(fb.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), fb.data(), fb.size(), 3));
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// Generated tables hide their base; presence is what the writer's bytes are about.
template <typename T>
bool has(const T* table, fbs::voffset_t field) {
  // `CheckField` takes an offset into the vtable, not a field number. The vtable begins with two
  // 16-bit sizes, so field n sits at 4 + 2 * n, the form used by the callers below.
  return reinterpret_cast<const fbs::Table*>(table)->CheckField(field);
}

std::vector<uint8_t> finished(fbs::FlatBufferBuilder& fbb) {
  auto s = fbb.GetBufferSpan();
  // Copies the bytes out, because the span points into memory the builder owns.
  return {s.begin(), s.end()};
}

Symbols full() {
  Symbols s;
  s.stamp = 0x0123456789abcdefull;
  s.level = {"q3dm17", 2, 7, 3, 4};
  s.bake = {"tesk-bake 0.12.0", 19, "Options { threads: 4 }", ~0ull, ~0ull};
  // The repeated text is deliberate: the table has to come back entry for entry, since rows refer
  // to it by index and merging duplicates would shift them.
  s.strings = {"", "worldspawn", "é ü ☃", "worldspawn"};
  MaterialSym a;
  a.name = "textures/base/floor";
  a.shader = "sky";
  a.script = "scripts/base.shader";
  a.albedo = "a.tga";
  a.normal = "n.tga";
  a.orm = "orm.tga";
  a.emissive = "e.tga";
  a.albedo_b = "b.tga";
  a.props = "metal";
  a.surface_parms = 0xffff;
  a.surface_flags = 0x80000001u;
  a.contents_flags = 1;
  a.flags_label = "solid";
  a.baked = 0;  // present and 0 is not "not baked"
  a.skipped = "";
  MaterialSym b;
  b.skipped = "not drawn";
  s.materials = {a, b};
  Source every_none;
  Source brush;
  brush.kind = 11;
  // Zero is a valid model, and a valid entity below, so both must come back as 0 and not as NONE.
  brush.model = 0;
  brush.index = 12;
  brush.sub = 3;
  brush.entity = 0;
  brush.material = 1;
  brush.key_a = 0xdeadbeef;
  brush.key_b = NONE;
  brush.name = 1;
  brush.extra = 2;
  s.sources = {every_none, brush};
  s.colliders = {{1, 0}, {NONE, 9}};
  s.tri_runs = {{0, 5, 1}, {5, 2, NONE}};
  s.report.skipped_faces = {{"", 0}, {"nodraw", 12}};
  // Repeats within a list and a key with an empty list both have to survive.
  s.report.skipped_shaders = {{"missing", {"x", "x", "y"}}, {"sky", {}}};
  s.report.dropped_entities = {{"func_group", 3}};
  s.report.unresolved = {"t1", "t1"};
  s.report.unresolved_models = {"m.md3"};
  s.report.notes = {"note", "", "note"};
  return s;
}

TEST(Quib, EmptySymbolsRoundTrip) {
  Symbols s;
  auto bytes = to_bytes(s);
  ASSERT_GT(bytes.size(), 24u);
  // The magic is spelled out instead of taken from `QUIB_MAGIC`, so a change to that constant
  // fails here.
  EXPECT_EQ(0, std::memcmp(bytes.data(), "QUIB\0\0\0\0", 8));
  Cursor c(bytes, 8);
  EXPECT_EQ(c.u32(), 0u);
  EXPECT_EQ(c.u64(), 0u);
  EXPECT_EQ(c.u32(), encode(s).size());
  EXPECT_EQ(from_bytes(bytes), s);
}

TEST(Quib, EveryFieldRoundTrips) {
  Symbols s = full();
  auto bytes = to_bytes(s);
  EXPECT_EQ(load_le<uint64_t>(bytes.data() + 12), s.stamp);
  Symbols back = from_bytes(bytes);
  EXPECT_EQ(back, s);
  // Presence is asserted first, since the next line dereferences the optional. Material 0 was
  // baked to index 0, material 1 not at all.
  ASSERT_TRUE(back.materials[0].baked);
  EXPECT_EQ(*back.materials[0].baked, 0u);
  EXPECT_FALSE(back.materials[1].baked);
  EXPECT_EQ(back.sources[0], Source{});
  // Writing the decoded symbols again gives the same bytes, so the writer is repeatable and the
  // reader drops nothing that the writer stores.
  EXPECT_EQ(to_bytes(back), bytes);
}

TEST(Quib, StampLivesInTheHeaderOnly) {
  Symbols s = full();
  Symbols t = s;
  t.stamp = 7;
  // Symbols that differ only in stamp encode alike. That is what lets the lines below change the
  // stamp by overwriting eight header bytes, without touching the frame.
  EXPECT_EQ(encode(s), encode(t));
  auto bytes = to_bytes(s);
  store_le<uint64_t>(bytes.data() + 12, 0x1f);
  EXPECT_EQ(from_bytes(bytes).stamp, 0x1fu);
  EXPECT_EQ(decode(encode(s)).stamp, 0u);
}

std::vector<uint8_t> header(uint32_t version, uint32_t raw, size_t body_bytes) {
  std::vector<uint8_t> out(QUIB_MAGIC, QUIB_MAGIC + 8);
  put_le<std::vector<uint8_t>, uint32_t>(out, version);
  put_le<std::vector<uint8_t>, uint64_t>(out, 0);
  put_le<std::vector<uint8_t>, uint32_t>(out, raw);
  // The body is plain zeros, not a zstd frame, so a header that passes its checks still fails in
  // zstd.
  out.resize(out.size() + body_bytes, 0);
  return out;
}

TEST(Quib, HeaderChecks) {
  auto bad_magic = header(0, 0, 0);
  // Byte 4 belongs to the zero tail of the magic, which is compared along with the letters.
  bad_magic[4] = 1;
  auto lower = header(0, 0, 0);
  lower[0] = 'q';
  // Checks run in the order length, magic, version, sizes, so 23 zero bytes are reported for their
  // length. One packed byte may claim up to 64 + 67108864 = 67108928 raw bytes; the last case
  // claims one more. The 1 GiB cap holds apart from that, and 1073741825 is one over it.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "not a .quib: 0 bytes"},
      {"23 bytes", std::vector<uint8_t>(23, 0), "not a .quib: 23 bytes"},
      {"non-zero magic tail", bad_magic, "not a .quib: bad magic"},
      {"lower-case magic", lower, "not a .quib: bad magic"},
      {"version 1", header(1, 0, 0), "`.quib` version 1, this build reads 0"},
      {"version checked before sizes", header(2, 0xffffffffu, 0), "`.quib` version 2, this build reads 0"},
      {"raw over 1 GiB", header(0, 1073741825u, 1 << 20), "`.quib` claims 1073741825 B raw for 1048576 B packed"},
      {"raw over the ratio", header(0, 64 + 67108864 + 1, 1), "`.quib` claims 67108929 B raw for 1 B packed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of([&] { from_bytes(c.bytes); }), c.message) << c.what;
  }

  // Passing the size checks leaves the frame to zstd.
  EXPECT_EQ(message_of([&] { from_bytes(header(0, 64 + 67108864, 1)); }).rfind("zstd: ", 0), 0u);
  // Only the "zstd: " prefix is compared, because the rest of the message is the library's
  // wording.
  EXPECT_EQ(message_of([&] { from_bytes(header(0, 100, 8)); }).rfind("zstd: ", 0), 0u);
  // Nothing packed, nothing raw: the empty payload reaches the verifier and fails there.
  EXPECT_THROW(from_bytes(header(0, 0, 0)), Error);
}

TEST(Quib, PackedSizeLimitFromTheLengthAlone) {
  auto head = header(0, 0, 0);
  // `check_header` is told the file length as a number, so the 256 MiB limit is tested without a
  // buffer of that size. The limit applies to the frame alone, hence the 24 on top.
  EXPECT_NO_THROW(check_header(head, 24 + QUIB_MAX_PACKED));
  EXPECT_EQ(message_of([&] { check_header(head, 24 + QUIB_MAX_PACKED + 1); }),
            "`.quib` is 268435457 B packed, over 268435456");
  EXPECT_EQ(message_of([&] { check_header(header(0, 0x7fffffff, 0), 24 + QUIB_MAX_PACKED); }),
            "`.quib` claims 2147483647 B raw for 268435456 B packed");
}

TEST(Quib, FrameShorterThanClaimedDecodesWhatItYields) {
  auto fb = encode(full());
  auto bytes = wrap(fb);
  // The claimed raw size acts as an upper bound: 1000 bytes too many still reads.
  store_le<uint32_t>(bytes.data() + 20, static_cast<uint32_t>(fb.size() + 1000));
  Symbols back = from_bytes(bytes);
  EXPECT_EQ(back.strings, full().strings);

  // One byte too few leaves no room for the end of the payload, so zstd fails.
  store_le<uint32_t>(bytes.data() + 20, static_cast<uint32_t>(fb.size() - 1));
  EXPECT_EQ(message_of([&] { from_bytes(bytes); }).rfind("zstd: ", 0), 0u);
}

TEST(Quib, WriterRefusesInconsistentSymbols) {
  Symbols s = full();
  // There are four strings, so 4 is the first index past them. The "serialize symbols: " prefix
  // marks the writer; the reader reports the same fault without it.
  s.sources[1].extra = 4;
  EXPECT_EQ(message_of([&] { to_bytes(s); }), "serialize symbols: source 1 names a string past the table");
}

TEST(Quib, ReaderChecksWhatItDecoded) {
  Symbols s = full();
  s.sources[1].name = 4;  // encode itself does not check
  EXPECT_EQ(message_of([&] { from_bytes(wrap(encode(s))); }), "source 1 names a string past the table");
  s = full();
  // Run 0 covers triangles 0 to 4, so 5 is expected and 6 leaves a gap.
  s.tri_runs[1].start = 6;
  EXPECT_EQ(message_of([&] { from_bytes(wrap(encode(s))); }), "triangle run 1 starts at 6 where 5 was expected");
}

TEST(Quib, PayloadIsVerifiedBeforeItIsRead) {
  // A root offset pointing past the buffer, inside a sound frame.
  std::vector<uint8_t> junk = {0xf0, 0xff, 0, 0, 1, 2, 3, 4};
  EXPECT_THROW(from_bytes(wrap(junk)), Error);

  fbs::FlatBufferBuilder fbb;
  // Built before the table is opened, because FlatBuffers cannot create a vector while a table is
  // under construction.
  auto strings = strings_out(fbb, {"ok", "\xff\xfe"});
  sfb::SymbolsTableBuilder b(fbb);
  b.add_strings(strings);
  fbb.Finish(b.Finish());
  auto fb = finished(fbb);
  // The buffer is well formed but its second string is not valid UTF-8, which the FlatBuffers
  // verifier does not look at. It takes a check of the text itself to refuse this.
  EXPECT_THROW(from_bytes(wrap(fb)), Error);

  // Every cut of a good payload fails cleanly.
  auto good = encode(full());
  // Starts at length 0, so an empty payload is covered. The cuts go straight to `decode`, since
  // zstd would stop a cut frame earlier.
  for (size_t n = 0; n < good.size(); n += 7) {
    EXPECT_THROW(decode(std::span<const uint8_t>(good.data(), n)), Error) << n;
  }
}

TEST(Quib, UnknownSourceKindReadsAsUnknown) {
  Symbols s = full();
  s.sources[1].kind = 200;
  // The writer accepts kind 200 and the reader folds it to 0, so a row of an unfamiliar kind does
  // not make the whole file unreadable.
  EXPECT_EQ(from_bytes(to_bytes(s)).sources[1].kind, 0);
}

TEST(Quib, MapKindRange) {
  Symbols s;
  s.bake.kind = 19;
  EXPECT_EQ(from_bytes(to_bytes(s)).bake.kind, 19);
  s.bake.kind = 20;
  // Unlike a source kind, a map kind out of range fails the read. The writer lets 20 through; the
  // reader objects.
  EXPECT_EQ(message_of([&] { from_bytes(to_bytes(s)); }), "unknown map kind 20");
  s.bake.kind = 255;
  EXPECT_EQ(message_of([&] { decode(encode(s)); }), "unknown map kind 255");
}

// The layout of what the writer puts down: fields left out at their defaults, presence
// of optional values, every root field present, and the 40-byte row.
TEST(Quib, WrittenFields) {
  // These are stored inline as fixed-size rows, and the byte offsets read further down depend on
  // the sizes.
  static_assert(sizeof(sfb::Source) == 40 && sizeof(sfb::ColliderSym) == 8 && sizeof(sfb::TriRun) == 12);
  Symbols s;
  s.materials.resize(2);
  s.materials[0].baked = 0;
  s.strings = {""};
  s.sources.resize(1);
  s.sources[0].kind = 5;
  s.sources[0].model = 0x11223344;
  s.sources[0].extra = 0;
  s.report.skipped_faces = {{"zero", 0}};
  s.report.skipped_shaders = {{"", {}}};
  auto fb = encode(s);
  const auto* root = fbs::GetRoot<sfb::SymbolsTable>(fb.data());
  for (fbs::voffset_t slot = 0; slot < 8; ++slot) EXPECT_TRUE(has(root, 4 + 2 * slot)) << slot;

  for (fbs::voffset_t slot = 0; slot < 5; ++slot) {
    // Both tables are present though nothing in them was set; their fields are left out because
    // they equal the defaults.
    EXPECT_FALSE(has(root->level(), 4 + 2 * slot)) << "level " << slot;
    EXPECT_FALSE(has(root->bake(), 4 + 2 * slot)) << "bake " << slot;
  }
  const auto* m0 = root->materials()->Get(0);
  const auto* m1 = root->materials()->Get(1);
  for (fbs::voffset_t slot = 0; slot < 15; ++slot) {
    // Slot 13 is `baked`. It was set to 0 on the first material and is written even so, which
    // keeps "baked to 0" apart from "not baked".
    EXPECT_EQ(has(m0, 4 + 2 * slot), slot == 13) << "material " << slot;
    EXPECT_FALSE(has(m1, 4 + 2 * slot)) << "material " << slot;
  }
  ASSERT_EQ(root->strings()->size(), 1u);
  EXPECT_EQ(root->strings()->Get(0)->size(), 0u);

  const uint8_t* row = reinterpret_cast<const uint8_t*>(root->sources()->Data());
  EXPECT_EQ(row[0], 5);
  // The three bytes that pad the kind to a 4-byte boundary must be zero, or equal symbols could
  // give different bytes.
  EXPECT_EQ(row[1] | row[2] | row[3], 0);
  EXPECT_EQ(load_le<uint32_t>(row + 4), 0x11223344u);
  EXPECT_EQ(load_le<uint32_t>(row + 8), NONE);
  EXPECT_EQ(load_le<uint32_t>(row + 24), 0u);
  EXPECT_EQ(load_le<uint32_t>(row + 32), NONE);
  EXPECT_EQ(load_le<uint32_t>(row + 36), 0u);

  const auto* report = root->report();
  for (fbs::voffset_t slot = 0; slot < 6; ++slot) EXPECT_TRUE(has(report, 4 + 2 * slot)) << slot;
  EXPECT_EQ(report->notes()->size(), 0u);
  const auto* zero = report->skipped_faces()->Get(0);
  EXPECT_TRUE(has(zero, sfb::Count::VT_NAME));
  // A count of 0 equals the default and is left out, yet the entry remains and keeps its name.
  EXPECT_FALSE(has(zero, sfb::Count::VT_COUNT));
  const auto* names = report->skipped_shaders()->Get(0);
  EXPECT_TRUE(has(names, sfb::Names::VT_NAME));
  EXPECT_TRUE(has(names, sfb::Names::VT_NAMES));
  EXPECT_EQ(names->name()->size(), 0u);
}

TEST(Quib, RootWithoutTablesReadsAsDefaults) {
  fbs::FlatBufferBuilder fbb;
  sfb::SymbolsTableBuilder b(fbb);
  fbb.Finish(b.Finish());
  // Every field of the root is absent here, so the reader has to cope with null tables and lists.
  EXPECT_EQ(decode(finished(fbb)), Symbols{});
}

TEST(Quib, ForeignCountsAreSortedLastWins) {
  fbs::FlatBufferBuilder fbb;
  std::vector<fbs::Offset<sfb::Count>> counts;
  for (auto [k, v] : {std::pair{"b", 1u}, {"a", 2u}, {"b", 3u}, {"c", 0u}}) {
    counts.push_back(sfb::CreateCount(fbb, fbb.CreateString(k), v));
  }
  // Offset 0 tells FlatBuffers to leave the field out.
  counts.push_back(sfb::CreateCount(fbb, 0, 5));  // no name: the empty key
  auto faces = fbb.CreateVector(counts);
  std::vector<fbs::Offset<sfb::Names>> names;
  names.push_back(sfb::CreateNames(fbb, fbb.CreateString("z"), strings_out(fbb, {"1"})));
  names.push_back(sfb::CreateNames(fbb, fbb.CreateString("y")));
  // The second "z" replaces the first instead of adding to it, so "1" is gone from the result. "y"
  // has no list at all and reads as an empty one.
  names.push_back(sfb::CreateNames(fbb, fbb.CreateString("z"), strings_out(fbb, {"2", "3"})));
  auto shaders = fbb.CreateVector(names);
  sfb::ReportBuilder rb(fbb);
  rb.add_skipped_faces(faces);
  rb.add_skipped_shaders(shaders);
  auto report = rb.Finish();
  sfb::SymbolsTableBuilder b(fbb);
  b.add_report(report);
  fbb.Finish(b.Finish());

  Symbols s = decode(finished(fbb));
  EXPECT_EQ(s.report.skipped_faces, (std::map<std::string, uint32_t>{{"", 5}, {"a", 2}, {"b", 3}, {"c", 0}}));
  EXPECT_EQ(s.report.skipped_shaders,
            (std::map<std::string, std::vector<std::string>>{{"y", {}}, {"z", {"2", "3"}}}));
  EXPECT_TRUE(s.report.dropped_entities.empty());
  EXPECT_TRUE(s.report.notes.empty());
}

}  // namespace
}  // namespace tesk::symbols
