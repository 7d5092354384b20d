/*
 * Checks how a level file names blobs by key and how those names are resolved to bytes. Levels are
 * assembled from section parts, written to a temporary folder and read back; the bytes then come
 * from a tesk.assets section inside the level or from .krin files found beside it or through
 * TESK_KRIN_DIRS. The fixture remembers the path of the level it wrote last, and read_resolved and
 * blob_refs_of work on that path, so the order of the open calls matters. Strict resolving fails
 * on a missing blob, while lenient resolving leaves that image without bytes; damage fails in
 * both.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/pool.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/fixture.h"

namespace tesk {
namespace {

using file::LevelFile;
using krin::BlobRef;
using levelfix::error_of;
using levelfix::Form;
using levelfix::Part;
namespace fsys = std::filesystem;

// Sets an environment variable for the length of a scope.
class EnvVar {
 public:
  // Copies the old value before setting the new one, because the pointer from getenv may no longer
  // be good after setenv.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Runs on an early return from a failed ASSERT as well, so the change does not reach the next
  // test.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept and the destructor uses it again, so the name must outlive the
  // object; the tests pass literals.
  const char* name_;
  // Empty means that the variable was not set at all, which is restored by unsetenv. A variable
  // set to an empty text is held as a value and set again.
  std::optional<std::string> old_;
};

class Blobs : public ::testing::Test {
 protected:
  // Writes the level and leaves its place in path. Another call moves path to the newer file, and
  // several tests ignore the returned level because they need nothing but path.
  LevelFile open(const std::vector<Part>& parts, std::string_view name = "level.tesk") {
    path = dir.write(name, levelfix::assemble(parts));
    return LevelFile::read(path);
  }
  // The sim and geometry sections of a default level. Neither names a blob, so whatever a test
  // finds comes from the parts it adds.
  static std::vector<Part> bare() {
    const BakedLevel l;
    return {{"sim", 8, 1, codec::sim_encode(l)},
            {"geometry", 3, 1, codec::geometry_encode(l.materials, l.vertices, l.indices, l.batches)}};
  }
  // A bare level whose textures section names `images` by blob, with an embedded
  // store holding `embedded`.
  static std::vector<Part> keyed(const std::vector<BakedImage>& images,
                                 const std::optional<std::vector<std::vector<uint8_t>>>& embedded = std::nullopt) {
    std::vector<Part> parts = bare();
    std::vector<ImageRef> refs;
    for (const BakedImage& im : images) refs.push_back(levelfix::ref_of(im));
    // Version 1 of the section holds references by blob, version 0 holds the images inline. The
    // order and the repeats of images are kept.
    parts.push_back({"textures", 1, 1, codec::image_refs_encode(refs)});
    // Without a value there is no store section at all, which differs from a store that holds
    // nothing. The last argument asks for raw storage, without which assets_index refuses the
    // section.
    if (embedded) parts.push_back({"tesk.assets", 0, 0, levelfix::store_of(*embedded), true});
    return parts;
  }
  levelfix::TempDir dir;
  std::string path;
};

TEST(BlobsCodec, Records) {
  EXPECT_TRUE(blobs_decode(std::vector<uint8_t>{0, 0, 0, 0}).empty());
  EXPECT_EQ(error_of([] { blobs_decode(std::vector<uint8_t>(3)); }), "`.tesk` tesk.blobs section ends early");
  // One record needs 4 + 32 = 36 bytes, so 35 is one short.
  std::vector<uint8_t> one(35, 0);
  one[0] = 1;
  EXPECT_EQ(error_of([&] { blobs_decode(one); }), "`.tesk` tesk.blobs section is 35 B for 1 blobs");
  // The count reads as 4294967295 with no records behind it. It has to be refused by comparing it
  // with the section length, and printed unsigned.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(error_of([&] { blobs_decode(huge); }), "`.tesk` tesk.blobs section is 4 B for 4294967295 blobs");

  const auto a = levelfix::pattern(5, 1), b = levelfix::pattern(6, 2);
  const std::vector<BakedBlob> list = {
      {krin::Key::of(b), 6, krin::Kind::Audio, b},
      {krin::Key::of(a), 5, krin::Kind(0xBEEF), std::nullopt},
      {krin::Key::of(b), 6, krin::Kind::Audio, std::nullopt},  // repeats stay
  };
  std::vector<uint8_t> bytes = blobs_encode(list);
  // 4 + 96 = 100 bytes. The six bytes that the first blob carries are not part of the section,
  // which holds key, size and kind.
  ASSERT_EQ(bytes.size(), 4u + 32 * 3);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 20),
            std::vector<uint8_t>(list[0].key.bytes.begin(), list[0].key.bytes.end()));
  // Within the first record the key takes bytes 4 to 19, the size starts at 20 with its low byte
  // first, the kind is at 28 and the reserved bytes run from 30 to 35.
  EXPECT_EQ(bytes[20], 6);
  EXPECT_EQ(bytes[28], 3);
  EXPECT_TRUE(std::all_of(bytes.begin() + 30, bytes.begin() + 36, [](uint8_t x) { return x == 0; }));
  // Reserved bytes are not examined.
  bytes[31] = 0xAA;
  std::vector<BakedBlob> back = blobs_decode(bytes);
  ASSERT_EQ(back.size(), 3u);
  // Order, repeats and a kind without a name (0xBEEF) come through unchanged. Decoded blobs have
  // no bytes, even where the encoded one had them.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].key, list[i].key);
    EXPECT_EQ(back[i].size, list[i].size);
    EXPECT_EQ(back[i].kind, list[i].kind);
    EXPECT_FALSE(back[i].bytes);
  }
}

TEST_F(Blobs, WhatMakesALevelKeyed) {
  struct Case {
    const char* what;
    std::vector<Part> extra;
    bool keyed;
  };
  const std::vector<uint8_t> no_images = codec::images_encode({});
  // The version of the section or the presence of a blob list decides, not the number of
  // references: the keyed cases are all empty lists and still count.
  const Case cases[] = {
      {"nothing", {}, false},
      {"inline textures", {{"textures", 0, 1, no_images}}, false},
      {"keyed textures", {{"textures", 1, 1, codec::image_refs_encode({})}}, true},
      {"keyed skies", {{"skies", 1, 1, codec::sky_refs_encode({})}}, true},
      {"inline skies", {{"skies", 0, 1, {}}}, false},
      {"blob list", {{"tesk.blobs", 5, 0, blobs_encode({})}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Part> parts = bare();
    parts.insert(parts.end(), c.extra.begin(), c.extra.end());
    LevelFile lf = open(parts);
    EXPECT_EQ(file::is_keyed(lf), c.keyed);
    // A level that is not keyed has no references to look up, so read_resolved attaches no stores
    // to it.
    if (!c.keyed) {
      EXPECT_TRUE(file::blob_refs(lf).empty());
      EXPECT_FALSE(file::texture_refs(lf));
      EXPECT_FALSE(file::read_resolved(path).stores);
    }
  }
}

TEST_F(Blobs, RefsAreSortedAndUnique) {
  const BakedImage a = levelfix::rgba(1);
  BakedImage a_longer = a;
  a_longer.bytes.push_back(0);
  const BakedImage b = levelfix::rgba(2);
  BakedImage blank = b;
  blank.bytes.clear();  // names no blob
  std::vector<Part> parts = keyed({a, b, a, blank});
  // Key and size together make a reference, so this one (17 B) stays beside the 16 B one instead
  // of merging with it.
  ImageRef odd = levelfix::ref_of(a);
  odd.blob->size += 1;  // the same key under another size
  parts.push_back({"skies", 1, 1, codec::sky_refs_encode(std::vector<SkyRef>{{"s", levelfix::ref_of(a), 0}, {"t", odd, 0}})});
  const std::vector<uint8_t> extra = levelfix::pattern(9, 3);
  // The second entry repeats b, which the textures already name. It merges away in blob_refs but
  // still counts in extra_blobs, which gives the section as it stands.
  parts.push_back({"tesk.blobs", 0, 0,
                   blobs_encode(std::vector<BakedBlob>{{krin::Key::of(extra), 9, krin::Kind::Mesh, std::nullopt},
                                                       {krin::Key::of(b.bytes), 16, krin::Kind::Image, std::nullopt}})});
  LevelFile lf = open(parts);
  std::vector<BlobRef> want = {{krin::Key::of(a.bytes), 16}, {krin::Key::of(a.bytes), 17}, {krin::Key::of(b.bytes), 16}};
  // Keys come from the content, so their order cannot be told from the order in which the list is
  // written above.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(file::image_refs(lf), want);
  // image_refs covers textures and skies; the blob named by the list alone appears in blob_refs.
  want.push_back({krin::Key::of(extra), 9});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(file::blob_refs(lf), want);
  ASSERT_EQ(file::extra_blobs(lf).size(), 2u);
  EXPECT_EQ(file::extra_blobs(lf)[0].kind, krin::Kind::Mesh);
}

// Reading a level's blob list from one read of its start gives what the whole reader
// gives, for sections inside that read, across its end and beyond it, packed or raw,
// and fails with the same message; one scratch serves every level in turn.
TEST_F(Blobs, BlobListsFromTheStartOfTheFile) {
  auto list = [](size_t n, uint32_t seed) {
    std::vector<BakedBlob> out;
    for (size_t i = 0; i < n; ++i) {
      // Sizes run from 8 to 12 and each entry has its own seed, so the entries of one list differ.
      const std::vector<uint8_t> b = levelfix::pattern(8 + i % 5, seed + static_cast<uint32_t>(i));
      out.push_back({krin::Key::of(b), b.size(), krin::Kind::Mesh, std::nullopt});
    }
    return out;
  };
  std::vector<uint8_t> short_list = blobs_encode(list(3, 1));
  // The count still says 3, which needs 100 bytes, but 99 are left.
  short_list.pop_back();
  // Stored raw, this keeps its full 40000 bytes in the file and pushes the sections after it past
  // the first read.
  const std::vector<uint8_t> filler = levelfix::pattern(40000, 7);
  const BakedImage a = levelfix::rgba(1), b = levelfix::rgba(2);
  struct Case {
    const char* what;
    std::vector<Part> extra;
  };
  // The start of a name matters: the loop expects an error from cases whose name begins with
  // "short" or "bad" and a filled list from the others.
  const std::vector<Case> cases = {
      {"small list", {{"tesk.blobs", 0, 0, blobs_encode(list(40, 1))}}},
      {"small raw list", {{"tesk.blobs", 0, 0, blobs_encode(list(40, 2)), true}}},
      {"list across the first read", {{"tesk.blobs", 0, 0, blobs_encode(list(700, 3)), true}}},
      {"list past the first read", {{"tesk.filler", 0, 0, filler, true}, {"tesk.blobs", 0, 0, blobs_encode(list(9, 4))}}},
      {"textures and skies past a list",
       {{"tesk.blobs", 0, 0, blobs_encode(list(5, 5))},
        {"textures", 1, 1, codec::image_refs_encode(std::vector<ImageRef>{levelfix::ref_of(a), levelfix::ref_of(b)})},
        {"tesk.filler", 0, 0, filler, true},
        {"skies", 1, 1, codec::sky_refs_encode(std::vector<SkyRef>{{"s", levelfix::ref_of(b), 0}})}}},
      {"raw textures at an odd place",
       {{"tesk.filler", 0, 0, levelfix::pattern(13, 9), true},
        {"textures", 1, 1, codec::image_refs_encode(std::vector<ImageRef>{levelfix::ref_of(a)}), true}}},
      {"short list", {{"tesk.blobs", 0, 0, short_list}}},
      {"short list past the first read", {{"tesk.filler", 0, 0, filler, true}, {"tesk.blobs", 0, 0, short_list}}},
      {"bad textures", {{"textures", 1, 1, levelfix::pattern(64, 3)}}},
  };
  // Not reset between cases, the failing ones included, so that leftovers of one level would show
  // up in the list of the next.
  file::RefsScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Part> parts = bare();
    parts.insert(parts.end(), c.extra.begin(), c.extra.end());
    open(parts);
    std::vector<BlobRef> whole, headed;
    // The whole reader is the reference. If it fails, both lists stay empty and the comparison of
    // the lists holds as well, which leaves the messages to tell the two apart.
    const std::string whole_error = error_of([&] { whole = file::blob_refs(LevelFile::read(path)); });
    const std::string headed_error = error_of([&] { headed = file::blob_refs_of(path, scratch); });
    EXPECT_EQ(headed_error, whole_error);
    EXPECT_EQ(headed, whole);
    if (std::string_view(c.what).starts_with("short") || std::string_view(c.what).starts_with("bad")) {
      EXPECT_NE(whole_error, "");
    } else {
      EXPECT_EQ(whole_error, "");
      EXPECT_FALSE(whole.empty());
    }
  }
  const std::string missing = dir.file("missing.tesk");
  EXPECT_NE(error_of([&] { file::blob_refs_of(missing, scratch); }), "");
  // A missing file and a folder given as a path must fail with the reader's own message too.
  EXPECT_EQ(error_of([&] { file::blob_refs_of(missing, scratch); }), error_of([&] { LevelFile::read(missing); }));
  EXPECT_EQ(error_of([&] { file::blob_refs_of(dir.path(), scratch); }), error_of([&] { LevelFile::read(dir.path()); }));
}

TEST_F(Blobs, EmbeddedStore) {
  const BakedImage a = levelfix::rgba(1), b = levelfix::rgba(2);
  // Three textures, but two different blobs: a is named twice and stored once, hence the size of 2
  // below.
  LevelFile lf = open(keyed({a, b, a}, std::vector<std::vector<uint8_t>>{a.bytes, b.bytes}));
  auto index = file::assets_index(lf);
  ASSERT_TRUE(index);
  EXPECT_EQ(file::assets_index(lf), index);  // read once, then shared
  EXPECT_EQ(file::embedded(lf).size(), 2u);
  std::optional<krin::BlobStat> st = file::stat(lf, krin::Key::of(a.bytes));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->raw, 16u);
  EXPECT_FALSE(file::stat(lf, krin::Key::of(levelfix::pattern(3, 3))));
  std::optional<krin::Payload> p = file::blob_payload(lf, krin::Key::of(b.bytes));
  ASSERT_TRUE(p);
  EXPECT_EQ(krin::inflate_blob(p->bytes, p->stat.raw, krin::Key::of(b.bytes)), b.bytes);
  // With every blob at hand, strict and lenient give the same images, the repeat included.
  for (bool lenient : {false, true}) {
    EXPECT_EQ(file::textures_with(lf, lenient), (std::vector<BakedImage>{a, b, a}));
  }

  // Without a store section: no index, and the mark is cached too.
  LevelFile none = open(bare(), "none.tesk");
  EXPECT_FALSE(file::assets_index(none));
  // The mark tells "looked and found none" from "not looked yet", as the index is null in both
  // cases.
  EXPECT_TRUE(none.assets_index->filled);
  EXPECT_TRUE(file::embedded(none).empty());
}

TEST_F(Blobs, EmbeddedStoreMustBeStoredRaw) {
  const BakedImage a = levelfix::rgba(1);
  std::vector<Part> parts = keyed({a}, std::vector<std::vector<uint8_t>>{a.bytes});
  parts.back().store_raw = false;  // packed: its bytes do not lie in the file as they are
  // Adds zeros up to four times the length, which gives the packer plenty to shrink, so that the
  // stored and raw sizes differ.
  parts.back().raw.resize(parts.back().raw.size() * 4, 0);
  LevelFile lf = open(parts);
  const file::Section& s = lf.sections.back();
  // Built from the sizes in the section table, because the packed size depends on the packer.
  const std::string msg = fmt::format("`.tesk` tesk.assets is not stored raw: {} B packed for {} B", s.stored, s.raw);
  EXPECT_EQ(error_of([&] { file::assets_index(lf); }), msg);
  EXPECT_EQ(error_of([&] { file::stat(lf, krin::Key::of(a.bytes)); }), msg);
  // level_at_hand puts up with missing blobs, but a store section it cannot use is still an error.
  EXPECT_EQ(error_of([&] { file::level_at_hand(lf); }), msg);
  EXPECT_FALSE(lf.assets_index->filled);  // a failure leaves the cache unset

  // An empty store is four stored bytes, and then its header is what fails.
  std::vector<Part> empty = bare();
  empty.push_back({"tesk.assets", 0, 0, {}, true});
  LevelFile e = open(empty, "empty.tesk");
  EXPECT_EQ(e.sections.back().stored, 4u);
  EXPECT_EQ(error_of([&] { file::assets_index(e); }), "`.tesk` tesk.assets section: not a .krin: 0 bytes");
  EXPECT_EQ(error_of([&] { file::read_assets(e, e.sections.back().offset, 0, 0, 1); }),
            "`.tesk` tesk.assets ends early");
}

TEST_F(Blobs, DamagedEmbeddedIndex) {
  const BakedImage a = levelfix::rgba(1);
  std::vector<Part> parts = keyed({a}, std::vector<std::vector<uint8_t>>{a.bytes});
  // Inverting all eight bits is sure to change the byte, so the index no longer fits its digest.
  // The flip happens before the level is assembled, so the level around it is whole and the fault
  // lies in the store alone.
  parts.back().raw[64 + 1024] ^= 0xFF;  // the first key of the index
  LevelFile lf = open(parts);
  EXPECT_EQ(error_of([&] { file::assets_index(lf); }),
            "`.tesk` tesk.assets section: `.krin` index does not match its digest");
  EXPECT_FALSE(lf.assets_index->filled);
}

TEST_F(Blobs, StrictAndLenientResolving) {
  const BakedImage held = levelfix::rgba(1);
  BakedImage big, small;
  big.width = big.height = 1;
  big.encoding = ImageEncoding::Png;
  big.bytes = levelfix::pattern(1000, 5);
  small = big;
  small.bytes = levelfix::pattern(24, 6);
  BakedImage blank = held;
  blank.bytes.clear();
  // big is named twice but counted once, and blank names no blob, so 1000 + 24 = 1024 B in two
  // blobs are missing.
  LevelFile lf = open(keyed({held, big, small, blank, big}, std::vector<std::vector<uint8_t>>{held.bytes}));
  EXPECT_EQ(error_of([&] { file::textures_with(lf, false); }),
            "`.tesk` textures section needs 2 blobs (1024 B) that neither its tesk.assets nor any blob file at hand "
            "holds");
  // The check above compares the text; this one looks at the typed error, which carries the
  // section and the list of missing blobs. That the call throws is already shown above.
  try {
    file::textures_with(lf, false);
  } catch (const krin::MissingBlobs& e) {
    EXPECT_EQ(e.section(), "textures");
    EXPECT_EQ(e.missing().size(), 2u);
  }
  std::vector<BakedImage> got = file::textures_with(lf, true);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], held);
  // Images without bytes keep their place and their width. Index 3 is the blank copy of held,
  // which is 2 wide; the others come from big and small, which are 1 wide.
  for (size_t i : {1, 2, 3, 4}) {
    EXPECT_TRUE(got[i].bytes.empty()) << i;
    EXPECT_EQ(got[i].width, i == 3 ? 2u : 1u);
  }
  // held is in the store with 16 B, so asking for it with 15 B counts as missing although the key
  // is there.
  EXPECT_EQ(file::missing_of(lf, {{krin::Key::of(small.bytes), 24}, {krin::Key::of(held.bytes), 16},
                                  {krin::Key::of(held.bytes), 15}}),
            (std::vector<BlobRef>{{krin::Key::of(small.bytes), 24}, {krin::Key::of(held.bytes), 15}}));
}

TEST_F(Blobs, WrongSizeInAStoreCountsAsMissing) {
  const BakedImage a = levelfix::rgba(1);
  // The outside store holds a's key with one byte more.
  std::vector<uint8_t> longer = a.bytes;
  longer.push_back(7);
  krin::Planned p;
  p.key = krin::Key::of(a.bytes);
  // Plans 17 bytes under the key of a 16-byte image. sealed_bytes takes this as given, which makes
  // the mismatch possible.
  p.raw = longer.size();
  std::vector<std::pair<krin::Planned, std::vector<uint8_t>>> items;
  items.emplace_back(p, payload::pack_section(longer));
  dir.write("maps/store.krin", krin::sealed_bytes(std::move(items)));
  open(keyed({a}), "maps/a.tesk");
  // The level returned by open has no outside stores; read_resolved reads the same file again and
  // attaches those in its folder.
  LevelFile lf = file::read_resolved(path);
  // The store is attached in spite of the wrong entry. The difference in size shows when the
  // texture is resolved, and it then counts as a missing blob.
  ASSERT_TRUE(lf.stores);
  EXPECT_EQ(error_of([&] { file::level(lf); }),
            "`.tesk` textures section needs 1 blobs (16 B) that neither its tesk.assets nor any blob file at hand "
            "holds");
  EXPECT_TRUE(file::level_at_hand(lf).textures.at(0).bytes.empty());
}

TEST_F(Blobs, ABlobThatIsNotItsKeyFailsBothWays) {
  const BakedImage a = levelfix::rgba(1);
  // As long as the real image, 16 bytes, so the size agrees and the content check against the key
  // is what must catch it.
  std::vector<uint8_t> other = levelfix::pattern(16, 77);
  krin::Planned p;
  p.key = krin::Key::of(a.bytes);
  p.raw = other.size();
  std::vector<std::pair<krin::Planned, std::vector<uint8_t>>> items;
  items.emplace_back(p, payload::pack_section(other));
  std::vector<Part> parts = keyed({a});
  parts.push_back({"tesk.assets", 0, 0, krin::sealed_bytes(std::move(items)), true});
  LevelFile lf = open(parts);
  const std::string msg = fmt::format("blob {} does not match its key", krin::Key::of(a.bytes));
  EXPECT_EQ(error_of([&] { file::textures_with(lf, false); }), msg);
  // Lenient resolving excuses a blob that is absent, not one whose bytes are wrong.
  EXPECT_EQ(error_of([&] { file::textures_with(lf, true); }), msg);
}

TEST_F(Blobs, Skies) {
  // Version 2 and later: no skies, no error.
  std::vector<Part> parts = bare();
  // The three bytes are no valid sky list, so an empty result shows that they were not decoded for
  // this version.
  parts.push_back({"skies", 2, 1, {9, 9, 9}});
  EXPECT_TRUE(file::skies_with(open(parts), false).empty());
  // Version 1 resolves its cubes through the stores under the section name "skies".
  const BakedImage cube = levelfix::rgba(4, 6);
  parts = bare();
  parts.push_back({"skies", 1, 1, codec::sky_refs_encode(std::vector<SkyRef>{{"dusk", levelfix::ref_of(cube), 64}})});
  LevelFile thin = open(parts, "thin.tesk");
  EXPECT_EQ(error_of([&] { file::skies_with(thin, false); }),
            "`.tesk` skies section needs 1 blobs (96 B) that neither its tesk.assets nor any blob file at hand holds");
  // The same parts with a store added, so the two levels differ in nothing but whether the cube is
  // at hand.
  parts.push_back({"tesk.assets", 0, 0, levelfix::store_of({cube.bytes}), true});
  LevelFile whole = open(parts, "whole.tesk");
  EXPECT_EQ(file::skies_with(whole, false), (std::vector<BakedSky>{{"dusk", cube, 64}}));
  // A damaged version-1 section names the section.
  parts = bare();
  parts.push_back({"skies", 1, 1, {1, 2, 3, 4}});
  // Lenient is set here, yet a section that does not decode still fails.
  EXPECT_TRUE(error_of([&] { file::skies_with(open(parts, "bad.tesk"), true); }).starts_with("`.tesk` skies section: "));
}

TEST_F(Blobs, ResolvingIsTheSameAtAnyThreadCount) {
  std::vector<BakedImage> images;
  std::vector<std::vector<uint8_t>> held;
  for (uint32_t i = 0; i < 40; ++i) {
    // The seed repeats after 25, so 40 images hold 25 different blobs and 15 repeats. The repeats
    // also go into the store's input.
    images.push_back(levelfix::rgba(100 + i % 25));
    held.push_back(images.back().bytes);
  }
  LevelFile lf = open(keyed(images, held));
  // Each count must give the images in texture order, whichever worker is done first.
  for (size_t t : {1, 2, 8}) {
    pool::set_threads(t);
    EXPECT_EQ(file::textures_with(lf, false), images) << t;
  }
  // Takes the pool off the fixed count of 8, so that later tests in the process do not inherit it.
  pool::set_threads(0);
}

TEST_F(Blobs, StoreFilesAtHand) {
  // Written out of order on purpose. The result has shared.krin first and the rest by name; the
  // upper-case ending, the bare ".krin", the level itself and the folder d.krin with its content
  // are left out.
  for (const char* name : {"maps/shared.krin", "maps/b.krin", "maps/a.krin", "maps/c.KRIN", "maps/.krin",
                           "maps/a.tesk", "maps/d.krin/inner.krin"}) {
    dir.write(name, std::vector<uint8_t>{1});
  }
  // Covers whatever the variable holds where the tests run, so that the level's own folder alone
  // decides the result.
  EnvVar unset("TESK_KRIN_DIRS", "");
  const fsys::path maps = dir.file("maps");
  EXPECT_EQ(file::krin_paths(maps / "a.tesk"),
            (std::vector<fsys::path>{maps / "shared.krin", maps / "a.krin", maps / "b.krin"}));

  // A path without a folder part searches ".".
  const fsys::path cwd = fsys::current_path();
  // The current folder belongs to the whole process, so it is put back right after the call and
  // before the check.
  fsys::current_path(maps);
  std::vector<fsys::path> here = file::krin_paths("a.tesk");
  fsys::current_path(cwd);
  EXPECT_EQ(here, (std::vector<fsys::path>{"./shared.krin", "./a.krin", "./b.krin"}));
}

// Entries whose look-up fails (a dangling link, a link loop) or that are not regular
// files are skipped, and the listing goes on to the stores after them.
TEST_F(Blobs, StoreListingGoesOnPastEntriesThatCannotBeRead) {
  EnvVar unset("TESK_KRIN_DIRS", "");
  const fsys::path maps = dir.file("maps");
  for (const char* name : {"maps/a.krin", "maps/m.krin", "maps/z.krin", "maps/e.krin/inner.krin"}) {
    dir.write(name, std::vector<uint8_t>{1});
  }
  // Pairs a name with the function that creates it. The lambdas capture nothing, which is what
  // lets them convert to a plain function pointer.
  struct Entry {
    const char* name;
    void (*make)(const fsys::path&);
  };
  // The names fall between a.krin, m.krin and z.krin, so a listing that stopped at a bad entry
  // would lose the stores sorted after it.
  const std::vector<Entry> bad = {
      {"b.krin", [](const fsys::path& p) { fsys::create_symlink(p.parent_path() / "gone", p); }},
      {"c.krin", [](const fsys::path& p) { fsys::create_symlink(p, p); }},
      {"d.krin", [](const fsys::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"n.krin", [](const fsys::path& p) { fsys::create_symlink(p.parent_path() / "o.krin", p); }},
      {"o.krin", [](const fsys::path& p) { fsys::create_symlink(p.parent_path() / "n.krin", p); }},
  };
  // A link may be made before its target exists, so n.krin can point at o.krin first and the loop
  // closes when o.krin is made.
  for (const Entry& e : bad) e.make(maps / e.name);
  for (const Entry& e : bad) {
    std::error_code ec;
    // Confirms the setup. The form with an error code gives false for a link loop, where the other
    // form would throw.
    EXPECT_FALSE(fsys::is_regular_file(maps / e.name, ec)) << e.name;
  }
  EXPECT_EQ(file::krin_paths(maps / "a.tesk"), (std::vector<fsys::path>{maps / "a.krin", maps / "m.krin", maps / "z.krin"}));
}

TEST_F(Blobs, StoreFilesFromTheEnvironment) {
  dir.write("x/one.krin", std::vector<uint8_t>{1});
  dir.write("y/two.krin", std::vector<uint8_t>{1});
  dir.write("plain.bin", std::vector<uint8_t>{1});
  dir.write("lvl/a.tesk", std::vector<uint8_t>{1});
  dir.write("lvl/near.krin", std::vector<uint8_t>{1});
  fsys::create_symlink(dir.file("lvl/near.krin"), dir.file("x/link.krin"));
  const std::string x = dir.file("x"), y = dir.file("y");
  // Holds a folder, an empty item, a second folder, a file named directly and a path that does not
  // exist. The last one adds nothing, and plain.bin is taken although its name does not end in
  // .krin.
  EnvVar env("TESK_KRIN_DIRS", x + "::" + y + ":" + dir.file("plain.bin") + ":" + dir.file("nowhere"));
  // Extra paths come after the stores beside the level and before those from the environment.
  // two.krin is also found through y, but it keeps this earlier place and is not listed again.
  const std::vector<fsys::path> extra = {dir.file("y/two.krin")};
  // The link reaches a file already taken beside the level: it is listed once, first.
  EXPECT_EQ(file::krin_paths(dir.file("lvl/a.tesk"), extra),
            (std::vector<fsys::path>{dir.file("lvl/near.krin"), dir.file("y/two.krin"), dir.file("x/one.krin"),
                                     dir.file("plain.bin")}));
}

TEST_F(Blobs, OpeningWithTheStoresAtHand) {
  const BakedImage a = levelfix::rgba(1), b = levelfix::rgba(2);
  dir.write("maps/store.krin", levelfix::store_of({a.bytes, b.bytes}));
  // Three bytes are too few for a store, so opening this one fails.
  dir.write("maps/broken.krin", std::vector<uint8_t>{1, 2, 3});

  // Everything embedded: no outside store is opened, even with store files beside it.
  open(keyed({a, b}, std::vector<std::vector<uint8_t>>{a.bytes, b.bytes}), "maps/whole.tesk");
  EXPECT_FALSE(file::read_resolved(path).stores);

  // A thin level draws on the store beside it; the broken one is left out silently.
  open(keyed({a, b}), "maps/thin.tesk");
  LevelFile lf = file::read_resolved(path);
  ASSERT_TRUE(lf.stores);
  // Of the two files beside the level just store.krin is counted. The failure of the other does
  // not reach the caller.
  EXPECT_EQ(static_cast<const krin::Stores&>(*lf.stores).stores.size(), 1u);
  EXPECT_EQ(file::textures_with(lf, false), (std::vector<BakedImage>{a, b}));
  // Reading the same path without resolving attaches no stores, although they lie in the same
  // folder.
  EXPECT_FALSE(file::LevelFile::read(path).stores);

  // A level whose blob list does not decode still opens, without stores.
  std::vector<Part> parts = keyed({a});
  // Two bytes cannot hold the four-byte count, so the list of needed blobs cannot be made, and the
  // level opens without looking for stores.
  parts.push_back({"tesk.blobs", 0, 0, {1, 2}});
  open(parts, "maps/odd.tesk");
  EXPECT_FALSE(file::read_resolved(path).stores);
  // A level that is missing altogether is still an error. The first five characters are compared,
  // as the rest may depend on the path and the system.
  EXPECT_EQ(error_of([&] { file::read_resolved(dir.file("maps/none.tesk")); }).substr(0, 5), "open ");
}

}  // namespace
}  // namespace tesk
