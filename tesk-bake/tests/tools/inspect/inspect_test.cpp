// Inspection reports: the lines of hand-filled records against lines written out in
// full, and the builders over small level and store files made in code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/shots.h"
#include "core/fs.h"
#include "krin/cache.h"
#include "krin/fixtures.h"
#include "krin/read.h"
#include "level/fixture.h"
#include "tools/inspect/inspect.h"

namespace tesk_bake::inspect {
namespace {

namespace krin_ns = tesk::krin;
using Lines = std::vector<std::string>;

// A record with its optional parts filled in, so that lines() gives its longest form. EveryLine
// pins that text and ConditionalLines edits it by line index, so a field added or emptied here
// shifts the indexes there.
LevelReport full_level() {
  LevelReport r;
  r.path = "maps/q3dm1.tesk";
  r.name = "q3dm1";
  r.title = "Arena Gate";
  r.author = "id";
  r.generator = "tesk 0.1";
  r.created = 1700000000;
  r.description = "A small arena.";
  // The key mode stands twice and classic has an empty value: tags print in stored order with
  // repeats kept, and an empty value prints without its equals sign.
  r.tags = {{"mode", "ffa"}, {"classic", ""}, {"mode", "tdm"}};
  r.origin = OriginInfo{"baseq3/maps/q3dm1.bsp", tesk::MapKind::Q3, 0xabc};
  r.meta_version = 3;
  r.map_kind = tesk::MapKind::Q3;
  r.container_version = 0;
  r.identity = 0x0123456789abcdefULL;
  r.table_digest = 0xfedcba9876543210ULL;
  r.file_bytes = 1572864;
  // Bounds print as whole numbers cut toward zero: -10.7 gives -10, 12.9 gives 12 and -0.5 gives
  // 0. 5e10 does not fit an int and is held at 2147483647. The upper z lies below the lower one,
  // and both still print as stored.
  r.bounds = {tesk::Vec3{-10.7f, -3.0f, 40.2f}, tesk::Vec3{12.9f, 5e10f, -0.5f}};
  r.kill_height = -100.4f;
  // By position: colliders, breakables, doors, triggers, hurt volumes, spawns. The 4 colliders
  // agree with the kinds below, 2 + 1 + 1.
  r.counts = {4, 1, 2, 3, 0, 8};
  r.sim_version = 8;
  r.collider_kinds = {{"brush", 2}, {"mesh", 1}, {"prop", 1}};
  tesk::BakedSite a;
  a.name = "A";
  a.kind = tesk::SiteKind::Bombsite;
  a.lo = {0, 0, 0};
  // Site corners are rounded, unlike the bounds: 1.5 prints as 2.
  a.hi = {1, 1.5f, 1};
  a.team = "red";
  tesk::BakedSite b;
  b.name = "flag";
  b.kind = tesk::SiteKind::Flag;
  b.lo = {-1, 2, 3};
  b.hi = {4, 5, 6};
  // Site b has gametypes and no team, site a a team and no gametypes, so the dash that stands for
  // an unset value is seen in both places.
  b.gametypes = 0x15;
  r.sites = {a, b};
  // Sizes are cut to whole KiB, so 2047 bytes print as 1 KiB. Yaw 90.25 prints as 90.2 with one
  // decimal. Camera 0 is a real index and is printed, while -1 means no camera and drops the
  // bracketed part.
  r.shots = {ShotInfo{"thumb", 2047, 320, 180, {1, 2, 3}, 90.25f, -10, 100, 0},
             ShotInfo{"wide", 4096, 1920, 1080, {-4, 5, 6}, 0, 0, 75, -1}};
  r.cameras = {tesk::BakedCamera{"overview", tesk::CameraPurpose::Overview, {1, 2, 3}, 90, -30, 0, 75}};
  r.symbols = SymbolsInfo{"maps/q3dm1.quib", "matches", "q3 importer", 10, 20, 3, true};
  // The counts add up as a real report's would: 5 inside, 6 at hand and 1 missing make the 12
  // named. The byte figures follow the counts they belong to, and 524288 bytes print as 0.5 MB.
  r.images = KeyedImages{12, 3 * 1048576, 5, 1048576, 6, 1, 524288, "maps/shared.krin, cache.krin"};
  // The last field says whether the section takes part in the identity. When true the row shows
  // the word id before the digest head, when false blanks of the same width, so the columns stay
  // aligned.
  r.sections = {job::SectionRow{"meta", 0, 1048576, 2097152, "0102030405060708090a0b0c0d0e0f10", true},
                job::SectionRow{"tesk.shots", 12, 10, 20, "ff", false}};
  return r;
}

// Compares the whole list at once, so a missing line, an extra one, a changed order or a different
// count of spaces fails.
TEST(LevelLines, EveryLine) {
  const Lines want = {
      "maps/q3dm1.tesk: q3dm1 (q3) v3, container v0, identity 0123456789abcdef, table fedcba9876543210, 1.5 MB",
      "  titled Arena Gate",
      "  by id with tesk 0.1, unix 1700000000",
      "  A small arena.",
      "  tags mode=ffa classic mode=tdm",
      "  from baseq3/maps/q3dm1.bsp (q3) hash 0000000000000abc",
      "  bounds [-10, -3, 40]..[12, 2147483647, 0], kill below y -100",
      "  4 colliders, 1 breakables, 2 doors, 3 triggers, 0 hurt volumes, 8 spawns",
      "  sim v8, kinds 2 brush, 1 mesh, 1 prop",
      "  site A (bombsite) 0,0,0 .. 1,2,1 team red gametypes -",
      "  site flag (flag) -1,2,3 .. 4,5,6 team - gametypes 0x00000015",
      "  shot thumb 320x180 1 KiB from 1,2,3 yaw 90.2 pitch -10.0 fov 100 (camera 0)",
      "  shot wide 1920x1080 4 KiB from -4,5,6 yaw 0.0 pitch 0.0 fov 75",
      "  camera overview (overview) at 1,2,3 yaw 90.0 pitch -30.0 roll 0.0 fov 75",
      "  symbols maps/q3dm1.quib matches: 10 sources, 20 triangle runs, 3 materials, baked by q3 importer",
      "  images: 12 named by key, 3.0 MB raw; 5 inside, 1.0 MB; 6 from blob files at hand; 1 (0.5 MB) missing",
      "  blob files: maps/shared.krin, cache.krin",
      "  meta             v0       1.00 MB packed     2.00 MB raw  id 0807060504030201",
      "  tesk.shots       v12      0.00 MB packed     0.00 MB raw     00000000000000ff",
  };
  EXPECT_EQ(full_level().lines(), want);
}

// The lines that show only in some reports, each case a change to the full record
// and the lines it then gives in place of the full one's.
TEST(LevelLines, ConditionalLines) {
  struct Case {
    const char* what;
    std::function<void(LevelReport&)> change;
    // Left empty when the change makes the lines vanish with nothing in their place.
    Lines replaced;  // in the full report's lines, from line `at` on, `count` lines
    size_t at, count;
  };
  const std::vector<Case> cases = {
      {"title equal to the name", [](LevelReport& r) { r.title = r.name; }, {}, 1, 1},
      {"no title", [](LevelReport& r) { r.title.clear(); }, {}, 1, 1},
      {"author and generator empty, a creation time", [](LevelReport& r) { r.author.clear(), r.generator.clear(); }, {}, 2, 1},
      {"no creation time", [](LevelReport& r) { r.created = 0; }, {"  by id with tesk 0.1"}, 2, 1},
      {"generator alone", [](LevelReport& r) { r.author.clear(); }, {"  by  with tesk 0.1, unix 1700000000"}, 2, 1},
      {"no description", [](LevelReport& r) { r.description.clear(); }, {}, 3, 1},
      {"no tags", [](LevelReport& r) { r.tags.clear(); }, {}, 4, 1},
      {"no origin", [](LevelReport& r) { r.origin.reset(); }, {}, 5, 1},
      {"no colliders", [](LevelReport& r) { r.collider_kinds.clear(), r.sim_version = 0; }, {"  sim v0, kinds "}, 8, 1},
      {"no sites", [](LevelReport& r) { r.sites.clear(); }, {}, 9, 2},
      {"no shots", [](LevelReport& r) { r.shots.clear(); }, {}, 11, 2},
      {"shots unreadable", [](LevelReport& r) { r.shots.clear(), r.shots_error = "`.tesk` tesk.shots section: bad"; },
       {"  shots unreadable: `.tesk` tesk.shots section: bad"}, 11, 2},
      {"no cameras", [](LevelReport& r) { r.cameras.clear(); }, {}, 13, 1},
      {"symbols missing", [](LevelReport& r) { r.symbols = SymbolsInfo{"maps/q3dm1.quib", "missing"}; },
       {"  symbols maps/q3dm1.quib: missing"}, 14, 1},
      {"symbols stale", [](LevelReport& r) { r.symbols.matches = false, r.symbols.status = "stale: x"; },
       {"  symbols maps/q3dm1.quib: stale: x"}, 14, 1},
      {"nothing missing, no outside stores",
       [](LevelReport& r) { r.images = KeyedImages{2, 0, 2, 0, 0, 0, 0, std::nullopt}; },
       {"  images: 2 named by key, 0.0 MB raw; 2 inside, 0.0 MB; 0 from blob files at hand; none missing"}, 15, 2},
      {"inline images", [](LevelReport& r) { r.images = InlineImages{}; },
       {"  images: inline, as a level baked before keys; `tesk embed` keys it and renames it once"}, 15, 2},
      {"no images", [](LevelReport& r) { r.images = NoImages{}; }, {}, 15, 2},
      {"no sections", [](LevelReport& r) { r.sections.clear(); }, {}, 17, 2},
  };
  const Lines full = full_level().lines();
  for (const Case& c : cases) {
    // A fresh record for each case, so one case's change does not carry into the next.
    LevelReport r = full_level();
    c.change(r);
    Lines want = full;
    want.erase(want.begin() + static_cast<ptrdiff_t>(c.at), want.begin() + static_cast<ptrdiff_t>(c.at + c.count));
    want.insert(want.begin() + static_cast<ptrdiff_t>(c.at), c.replaced.begin(), c.replaced.end());
    EXPECT_EQ(r.lines(), want) << c.what;
  }
  // What is always there: the first line, bounds, counts, sim and symbols.
  LevelReport bare;
  bare.path = "x.tesk";
  bare.symbols = SymbolsInfo{"x.quib", "missing"};
  // The empty name leaves two spaces after the colon, and the empty kinds list leaves a trailing
  // space. A default record counts as native and prints no images line.
  EXPECT_EQ(bare.lines(), (Lines{"x.tesk:  (native) v0, container v0, identity 0000000000000000, table "
                                 "0000000000000000, 0.0 MB",
                                 "  bounds [0, 0, 0]..[0, 0, 0], kill below y 0",
                                 "  0 colliders, 0 breakables, 0 doors, 0 triggers, 0 hurt volumes, 0 spawns",
                                 "  sim v0, kinds ", "  symbols x.quib: missing"}));
}

// The head is the first eight bytes of the hex text, with the first byte lowest: in "FFee" ff is
// byte 0 and ee is byte 1, giving 0xeeff. A pair with a bad digit counts as zero but keeps its
// place, so "zz02" gives 0x0200. Digits after the sixteenth are ignored.
TEST(LevelLines, DigestHead) {
  struct Case {
    const char* hex;
    uint64_t head;
  } cases[] = {
      {"0102030405060708090a0b0c0d0e0f10", 0x0807060504030201ULL},
      {"ff", 0xff},
      {"", 0},
      {"fff", 0xff},  // a lone digit is a missing pair
      {"zz02", 0x0200},
      {"0g02", 0x0200},
      {"FFee", 0xeeff},
      {"0102030405060708ffff", 0x0807060504030201ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_head(c.hex), c.head) << c.hex;
}

// A store record with an index, kinds and largest blobs, the base for the three variants in the
// next test. Its totals are free figures: lines() prints them without checking one against
// another.
KrinReport full_store() {
  KrinReport r;
  r.path = "cache.krin";
  r.version = 1;
  r.appendable = true;
  r.content_id = 0x1122334455667788ULL;
  r.blobs = 7;
  r.packed = 3 * 1048576;
  r.raw = 5 * 1048576 + 524288;
  r.on_disk = 4 * 1048576;
  // Just over a tenth of 1048576, so that it prints as 0.1 MB.
  r.unreferenced = 104858;
  // In order: the index offset, the floor where payloads start, the stamp, the earliest and latest
  // arrival, and whether the index lies past the payloads.
  r.index = IndexDetails{8192, 4096, 0xab, 10, 99999, true};
  r.kinds = {KindRow{"image bc7", 5, 2 * 1048576}, KindRow{"mesh", 2, 1048576}};
  // The second blob has no label, no dimensions and 10 bytes. Its line still shows 0x0 and 0.0 MB,
  // and it ends in the space that would come before a label.
  r.largest = {LargeBlob{"00112233445566778899aabbccddeeff", "sky clouds", 1572864, 512, 3072},
               LargeBlob{"ffeeddccbbaa99887766554433221100", "", 10, 0, 0}};
  return r;
}

TEST(KrinLines, EveryLineAndTheConditionalOnes) {
  EXPECT_EQ(full_store().lines(),
            (Lines{"cache.krin: krin v1 appendable, content 1122334455667788, 7 blobs, 3.0 MB packed of 5.5 MB raw, "
                   "4.0 MB on disk, 0.1 MB unreferenced",
                   "  index at 8192 past the payloads, payloads from 4096, stamp 00000000000000ab, arrivals 10..99999 "
                   "s after 2020",
                   "  image bc7              5 blobs       2.0 MB packed",
                   "  mesh                   2 blobs       1.0 MB packed",
                   "  largest 00112233445566778899aabbccddeeff 512x3072 1.5 MB sky clouds",
                   "  largest ffeeddccbbaa99887766554433221100 0x0 0.0 MB "}));
  KrinReport slot = full_store();
  // The flag changes just the wording of the index line; the offset and the other figures stay.
  slot.index->past_payloads = false;
  EXPECT_EQ(slot.lines()[1], "  index at 8192 in its slot, payloads from 4096, stamp 00000000000000ab, arrivals "
                             "10..99999 s after 2020");
  KrinReport sealed = full_store();
  sealed.appendable = false;
  // Without index details there is no index line, and empty lists give no rows, so the report
  // shrinks to its first line. The packed and raw totals are left as they were and still print.
  sealed.index.reset();
  sealed.kinds.clear();
  sealed.largest.clear();
  sealed.blobs = 0;
  EXPECT_EQ(sealed.lines(), (Lines{"cache.krin: krin v1 sealed, content 1122334455667788, 0 blobs, 3.0 MB packed of "
                                   "5.5 MB raw, 4.0 MB on disk, 0.1 MB unreferenced"}));
}

// For kind 1 the name comes from two descriptor bytes: byte 8 picks the encoding and six layers in
// byte 11 add the word cube, so 7 with 6 gives "image bc6h cube". An encoding outside the list
// reads as unknown. Other kinds ignore the descriptor, as the mesh with 8 and 6 shows.
TEST(KrinReportOf, KindNames) {
  auto d = [](uint8_t enc, uint8_t layers) {
    std::array<uint8_t, 16> b{};
    b[8] = enc;
    b[11] = layers;
    return b;
  };
  struct Case {
    uint16_t kind;
    std::array<uint8_t, 16> desc;
    const char* name;
  } cases[] = {
      {1, d(0, 1), "image png"},   {1, d(1, 1), "image jpeg"},    {1, d(2, 1), "image rgba8"},
      {1, d(3, 1), "image bc1"},   {1, d(4, 1), "image bc3"},     {1, d(5, 1), "image bc4"},
      {1, d(6, 1), "image bc5"},   {1, d(7, 6), "image bc6h cube"}, {1, d(8, 1), "image bc7"},
      {1, d(9, 1), "image unknown"}, {1, d(255, 6), "image unknown cube"}, {2, d(8, 6), "mesh"},
      {3, d(0, 0), "audio"},       {0, d(0, 0), "other"},        {77, d(0, 0), "other"},
  };
  // The cast to int makes a failure print the encoding as a number; a uint8_t would go out as a
  // character.
  for (const Case& c : cases) EXPECT_EQ(kind_name(c.kind, c.desc), c.name) << c.kind << " " << int(c.desc[8]);
}

// A cache with images of two encodings, a cube, a mesh and a dead payload; labels from
// a keyed level that names some of them.
TEST(KrinReportOf, StoreFactsAndLabels) {
  krintest::TempDir dir;
  const stdfs::path cache = dir / "c.krin";
  krin_ns::create_empty(cache, 4);
  std::vector<krintest::Blob> blobs;
  // The first argument runs through 1000, 1500, 2000 and 2500 twice, so each value is shared by
  // two blobs.
  for (uint32_t i = 0; i < 8; ++i) blobs.push_back(krintest::make_blob(1000 + 500 * (i % 4), 40 + i, i % 2 == 0));
  {
    // The cache handle, its writer and the lock all end with this block, so the store is opened
    // again below with none of them alive.
    auto c = krin_ns::Cache::open(cache);
    krin_ns::CacheWriter w = c->writer();
    for (size_t i = 0; i < blobs.size(); ++i) {
      const auto& b = blobs[i];
      // Blob 7 becomes the mesh and blob 3 gets six layers, which makes it the cube. The other
      // images alternate between encodings 3 and 8.
      const krin_ns::Kind kind = i == 7 ? krin_ns::Kind::Mesh : krin_ns::Kind::Image;
      w.add(b.key, krin_ns::Descriptor::image(static_cast<uint32_t>(i), 2 * static_cast<uint32_t>(i),
                                               i % 2 ? 8 : 3, 0, 1, i == 3 ? 6 : 1),
            kind, b.raw.size(), b.stored);
    }
    w.commit();
    // One blob dropped from the index: its payload is dead space.
    std::unique_lock g(c->mutex());
    // A copy, so that the entry is removed from the list handed to commit_entries and not from the
    // state directly.
    std::vector<krin_ns::Entry> es = c->state().entries;
    es.erase(es.begin());
    krin_ns::commit_entries(c->state(), es);
  }
  // A second reading of the same index, from which the expected totals are added up apart from the
  // report.
  const krin_ns::Krin k = krin_ns::Krin::open(cache);
  const auto& es = k.index().entries;
  const KrinReport r = krin(cache);
  EXPECT_EQ(r.blobs, 7u);
  EXPECT_TRUE(r.appendable);
  EXPECT_EQ(r.version, 1u);
  uint64_t packed = 0, raw = 0, dropped = 0;
  for (const auto& e : es) packed += e.stored, raw += e.raw;
  // Which blob came first in the index is not known here, so the dropped one is found by asking
  // which key no longer has a position. Its stored size is the dead space the report must show.
  for (const auto& b : blobs)
    if (!k.index().position(b.key)) dropped += b.stored.size();
  EXPECT_EQ(r.packed, packed);
  EXPECT_EQ(r.raw, raw);
  EXPECT_EQ(r.on_disk, tesk::fs::read_file(cache.string()).size());
  EXPECT_EQ(r.unreferenced, dropped);
  ASSERT_TRUE(r.index);
  EXPECT_FALSE(r.index->past_payloads);
  EXPECT_EQ(r.index->floor, 4096u);
  // The test does not choose the arrival times, so it checks just that they are set and in order.
  EXPECT_GT(r.index->earliest, 0u);
  EXPECT_LE(r.index->earliest, r.index->latest);
  uint64_t kinds = 0;
  for (const auto& row : r.kinds) kinds += row.count;
  // Each live blob falls in one kind row: eight were added and one dropped, so the counts add up
  // to 7.
  EXPECT_EQ(kinds, 7u);
  EXPECT_TRUE(std::is_sorted(r.kinds.begin(), r.kinds.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  // The list is cut at five although seven blobs are live.
  ASSERT_EQ(r.largest.size(), 5u);
  for (size_t i = 1; i < r.largest.size(); ++i) EXPECT_GE(r.largest[i - 1].raw, r.largest[i].raw);
  // Equal sizes keep key order.
  for (size_t i = 1; i < r.largest.size(); ++i) {
    if (r.largest[i - 1].raw == r.largest[i].raw) {
      EXPECT_LT(r.largest[i - 1].key, r.largest[i].key);
    }
  }

  // A sealed store of three blobs lists all three and no index line.
  const std::vector<krintest::Blob> three = {blobs[0], blobs[1], blobs[2]};
  krintest::write_bytes(dir / "s.krin", krintest::sealed_of(three));
  const KrinReport s = krin(dir / "s.krin");
  EXPECT_FALSE(s.index);
  EXPECT_EQ(s.largest.size(), 3u);
  EXPECT_EQ(s.unreferenced, 0u);
  // One first line, a row for each kind and three largest blobs. An index line would make the
  // count one too high.
  EXPECT_EQ(s.lines().size(), 1 + s.kinds.size() + 3);
  EXPECT_EQ(s.largest[0].width, 7u);
  EXPECT_EQ(s.largest[0].height, 9u);
}

// Labels are found by key: a level names its images by key, and a blob in the store with the same
// key takes the name of the sky or material that uses it.
TEST(KrinReportOf, LabelsFromLevels) {
  krintest::TempDir dir;
  tesk::BakedLevel l = tesk::levelfix::sample();
  // The thin form leaves the image bytes out of the level and returns them in s.outside, which
  // becomes the store.
  const auto s = tesk::levelfix::sections_of(l, tesk::levelfix::Form::Thin);
  const stdfs::path level = dir / "l.tesk", store = dir / "l.krin";
  tesk::fs::write_file(level.string(), tesk::levelfix::assemble(s.parts));
  krintest::write_bytes(store, s.outside);
  const stdfs::path levels[] = {level};
  const KrinReport r = krin(store, levels);
  std::map<std::string, std::string> by_key;
  // The sample has four blobs, fewer than the five that the list holds, so each is present and
  // at() finds it.
  for (const auto& b : r.largest) by_key[b.key] = b.label;
  const krin_ns::Key sky = krin_ns::Key::of(l.skies[0].cube.bytes), wall = krin_ns::Key::of(l.textures[0].bytes);
  const krin_ns::Key normal = krin_ns::Key::of(l.textures[1].bytes);
  EXPECT_EQ(by_key.at(sky.hex()), "sky clouds");
  EXPECT_EQ(by_key.at(wall.hex()), "wall");
  EXPECT_EQ(by_key.at(normal.hex()), "") << "a normal map is no albedo";
  // A level that cannot be opened fails naming it.
  const stdfs::path bad[] = {dir / "none.tesk"};
  // The store itself is good here. A failing level is reported with its path in front of the open
  // error, so the path shows twice; a failing store gives the open error alone.
  EXPECT_EQ(krintest::message_of([&] { krin(store, bad); }),
            (dir / "none.tesk").string() + ": open " + (dir / "none.tesk").string() + ": No such file or directory");
  EXPECT_EQ(krintest::message_of([&] { krin(dir / "none.krin"); }),
            "open " + (dir / "none.krin").string() + ": No such file or directory");
}

// The builder over the sample level in its three image forms.
TEST(LevelReportOf, SampleLevel) {
  krintest::TempDir dir;
  ::unsetenv("TESK_KRIN_DIRS");
  tesk::BakedLevel l = tesk::levelfix::sample();
  l.meta.description = "desc";
  l.meta.generator = "gen";
  l.meta.created_unix = 99;
  l.meta.version = 4;
  l.meta.origin = tesk::Origin{"maps/x.bsp", 0x77, tesk::MapKind::Urt};
  tesk::BakedShot shot;
  shot.preset = tesk::ShotPreset::Wide;
  shot.camera = 0;
  shot.pos = {1, 2, 3};
  shot.fov_x = 90;
  shot.image.width = 2;
  shot.image.height = 1;
  shot.image.encoding = tesk::ImageEncoding::Jpeg;
  // Five bytes that are no JPEG picture: the report takes their count and the stated size and does
  // not decode them.
  shot.image.bytes = {1, 2, 3, 4, 5};
  l.extensions.push_back(tesk::file::Extension{"tesk.shots", tesk::codec::shots_encode(std::vector{shot}), 0, false});
  struct Case {
    tesk::levelfix::Form form;
    bool store_beside;
  } cases[] = {{tesk::levelfix::Form::Embedded, false}, {tesk::levelfix::Form::Thin, true},
               {tesk::levelfix::Form::Thin, false}, {tesk::levelfix::Form::Inline, false}};
  for (const Case& c : cases) {
    // Tells the runs apart in a failure message; the added digit separates the two thin cases.
    SCOPED_TRACE(static_cast<int>(c.form) * 10 + c.store_beside);
    // A new directory for each case. In a shared one the lvl.krin of the second case would still
    // lie beside the level in the third, which expects its images to be missing.
    krintest::TempDir d;
    const auto s = tesk::levelfix::sections_of(l, c.form);
    const stdfs::path p = d / "lvl.tesk";
    tesk::fs::write_file(p.string(), tesk::levelfix::assemble(s.parts));
    // The store has the level's name with another extension and lies in the same directory, which
    // is how level() finds it without being told.
    if (c.store_beside) krintest::write_bytes(d / "lvl.krin", s.outside);
    const LevelReport r = level(p);
    EXPECT_EQ(r.name, "sample");
    EXPECT_EQ(r.title, "Sample");
    EXPECT_EQ(r.tags, (std::vector<std::pair<std::string, std::string>>{{"mode", "ctf"}}));
    ASSERT_TRUE(r.origin);
    EXPECT_EQ(r.origin->kind, tesk::MapKind::Urt);
    EXPECT_EQ(r.created, 99u);
    EXPECT_EQ(r.meta_version, 4u);
    EXPECT_EQ(r.map_kind, tesk::MapKind::Urt);  // the origin's, not the record's own Q3
    // rfind from position 0 compared with 0 tests for a prefix. The rest of the line holds the
    // identity, digest and size, which differ between forms.
    EXPECT_EQ(r.lines()[0].rfind(p.string() + ": sample (urt) v4, ", 0), 0u) << r.lines()[0];
    EXPECT_EQ(r.counts, (std::array<size_t, 6>{4, 1, 1, 1, 1, 1}));
    EXPECT_EQ(r.collider_kinds, (std::vector<std::pair<std::string, size_t>>{{"brush", 2}, {"mesh", 1}, {"prop", 1}}));
    EXPECT_EQ(r.sim_version, 8u);
    EXPECT_EQ(r.kill_height, -100.0f);
    EXPECT_EQ(r.bounds[0], (tesk::Vec3{-10, -10, -10}));
    EXPECT_EQ(r.sites.size(), 1u);
    EXPECT_EQ(r.cameras.size(), 1u);
    ASSERT_EQ(r.shots.size(), 1u);
    EXPECT_EQ(r.shots[0].preset, "wide");
    EXPECT_EQ(r.shots[0].bytes, 5u);
    EXPECT_EQ(r.shots[0].camera, 0);
    EXPECT_FALSE(r.shots_error);
    // No sidecar is written, yet the report still gives the path where it would be, the level's
    // own with the extension .quib.
    EXPECT_EQ(r.symbols.status, "missing");
    EXPECT_EQ(r.symbols.path, (d / "lvl.quib").string());
    EXPECT_EQ(r.file_bytes, tesk::fs::read_file(p.string()).size());
    EXPECT_EQ(r.sections.size(), s.parts.size());
    EXPECT_EQ(r.identity, tesk::identity_of(p.native()));
    if (c.form == tesk::levelfix::Form::Inline) {
      // Skies stay keyed in this form, so the level still counts as keyed.
      EXPECT_TRUE(std::holds_alternative<KeyedImages>(r.images));
      continue;
    }
    const auto* k = std::get_if<KeyedImages>(&r.images);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->named, 4u);  // two textures, the sky and the mesh blob
    const uint64_t named_bytes = l.textures[0].bytes.size() + l.textures[1].bytes.size() +
                                 l.skies[0].cube.bytes.size() + l.blobs[0].size;
    EXPECT_EQ(k->named_bytes, named_bytes);
    if (c.form == tesk::levelfix::Form::Embedded) {
      EXPECT_EQ(k->inside, 4u);
      EXPECT_EQ(k->missing, 0u);
      EXPECT_FALSE(k->blob_files);
    } else if (c.store_beside) {
      EXPECT_EQ(k->inside, 0u);
      EXPECT_EQ(k->at_hand, 4u);
      EXPECT_EQ(k->blob_files, (d / "lvl.krin").string());
    } else {
      // With no store beside it, all four named images are missing and their bytes equal the whole
      // named total.
      EXPECT_EQ(k->missing, 4u);
      EXPECT_EQ(k->missing_bytes, named_bytes);
      EXPECT_EQ(k->at_hand, 0u);
    }
  }
}

// The kind a report names: the origin's wherever the level has one (every bake stores
// its kind there), else the metadata's own field.
TEST(LevelReportOf, MapKindOfTheOrigin) {
  struct Case {
    tesk::MapKind own;
    std::optional<tesk::MapKind> origin;
    tesk::MapKind want;
    std::string_view word;
  };
  for (const Case& c : {Case{tesk::MapKind::Native, tesk::MapKind::Q3, tesk::MapKind::Q3, "q3"},
                        Case{tesk::MapKind::Native, tesk::MapKind::Reflex, tesk::MapKind::Reflex, "reflex"},
                        Case{tesk::MapKind::Q3, std::nullopt, tesk::MapKind::Q3, "q3"}}) {
    krintest::TempDir d;
    tesk::BakedLevel l = tesk::levelfix::sample();
    l.meta.kind = c.own;
    // Without an origin in the case, the metadata stays as sample() made it and the kind set above
    // decides.
    if (c.origin) l.meta.origin = tesk::Origin{"maps/x.bsp", 0x77, *c.origin};
    const auto s = tesk::levelfix::sections_of(l, tesk::levelfix::Form::Embedded);
    const stdfs::path p = d / "lvl.tesk";
    tesk::fs::write_file(p.string(), tesk::levelfix::assemble(s.parts));
    const LevelReport r = level(p);
    EXPECT_EQ(r.map_kind, c.want);
    EXPECT_EQ(r.lines()[0].rfind(fmt::format("{}: sample ({}) ", p.string(), c.word), 0), 0u) << r.lines()[0];
  }
}

// Damage in one section and failure to open the file are kept apart: the first is noted in the
// report, the second throws.
TEST(LevelReportOf, UnreadableShotsAndLevels) {
  krintest::TempDir d;
  tesk::BakedLevel l = tesk::levelfix::sample();
  // Three bytes that do not decode as shots. level() must still return the rest of the report,
  // with the error kept in shots_error and the list of shots empty.
  l.extensions.push_back(tesk::file::Extension{"tesk.shots", {1, 2, 3}, 0, false});
  const auto s = tesk::levelfix::sections_of(l, tesk::levelfix::Form::Embedded);
  const stdfs::path p = d / "lvl.tesk";
  tesk::fs::write_file(p.string(), tesk::levelfix::assemble(s.parts));
  const LevelReport r = level(p);
  ASSERT_TRUE(r.shots_error);
  EXPECT_TRUE(r.shots.empty());
  const Lines lines = r.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  shots unreadable: " + *r.shots_error), 1);
  EXPECT_EQ(krintest::message_of([&] { level(d / "none.tesk"); }),
            "open " + (d / "none.tesk").string() + ": No such file or directory");
  // Opening a pipe for reading normally blocks until a writer comes, so this also shows that
  // level() turns it down instead of hanging.
  ASSERT_EQ(::mkfifo((d / "pipe.tesk").c_str(), 0600), 0);
  EXPECT_EQ(krintest::message_of([&] { level(d / "pipe.tesk"); }),
            "open " + (d / "pipe.tesk").string() + ": not a regular file");
}

}  // namespace
}  // namespace tesk_bake::inspect
