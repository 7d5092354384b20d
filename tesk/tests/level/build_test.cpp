/*
 * Assembles level files from lists of section parts, reads them back through the `file::` readers
 * and compares the result with the model they were encoded from. Most tests start from the sample
 * or a default level, turn it into parts, alter a part if the case calls for it, then write and
 * open the file through the fixture. Two whole-level reads are held against one another: `level`
 * is strict, wanting the image bytes and checking references, while `level_at_hand` returns what
 * the file itself can give. Readers of single sections are checked beside them, as is which damage
 * or version stops which read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/pool.h"
#include "geometry_generated.h"

#include "level/blobs.h"
#include "level/build.h"
#include "level/fixture.h"
#include "geometry/shared_lists.h"

namespace tesk {
namespace {

using file::LevelFile;
using levelfix::error_of;
using levelfix::Form;
using levelfix::Part;

class Build : public ::testing::Test {
 protected:
  // Calls that leave `name` at its default write to the same file, so `path` names the latest
  // level opened and a loop of cases goes through one file.
  LevelFile open(const std::vector<Part>& parts, std::string_view name = "level.tesk") {
    path = dir.write(name, levelfix::assemble(parts));
    return LevelFile::read(path);
  }
  // Sections of a bare level: sim and geometry of `l`, nothing else.
  static std::vector<Part> bare(const BakedLevel& l, uint16_t sim_version = 8) {
    // `sim_version` only labels the section: the bytes come from the same encoder whatever the
    // number. Tests use this to present present-day bytes as an older or an unknown version.
    return {{"sim", sim_version, 1, codec::sim_encode(l)},
            {"geometry", 3, 1, codec::geometry_encode(l.materials, l.vertices, l.indices, l.batches)}};
  }
  // Takes the list by value, so the caller's parts stay whole for the next case. A tag that isn't
  // there removes nothing.
  static std::vector<Part> without(std::vector<Part> parts, std::string_view tag) {
    std::erase_if(parts, [&](const Part& p) { return p.tag == tag; });
    return parts;
  }
  // Returns a reference into the vector, so it must not be held across a `push_back`. A tag that
  // isn't found throws, so a mistyped one fails the test instead of leaving the parts unaltered.
  static Part& part(std::vector<Part>& parts, std::string_view tag) {
    for (Part& p : parts) {
      if (p.tag == tag) return p;
    }
    throw std::runtime_error("no such part");
  }
  // GoogleTest constructs the fixture anew for each test, so no test sees the files of another.
  levelfix::TempDir dir;
  std::string path;
};

TEST_F(Build, EveryFormReadsBackToTheModel) {
  const BakedLevel want = levelfix::sample();
  for (Form form : {Form::Inline, Form::Embedded}) {
    SCOPED_TRACE(static_cast<int>(form));
    LevelFile lf = open(levelfix::sections_of(want, form).parts);
    // The last argument of `as_read` picks the expected level: true for the strict read, false for
    // the one at hand.
    EXPECT_EQ(file::level(lf), levelfix::as_read(want, form, true));
    EXPECT_EQ(file::level_at_hand(lf), levelfix::as_read(want, form, false));
  }
}

TEST_F(Build, LargeSectionsReadBackAtAnyThreadCount) {
  // Geometry and inline textures of several chunks each, the images of mixed sizes and
  // contents (some chunks compressed, some raw, images across chunk borders).
  BakedLevel want = levelfix::sample();
  // Tops the sample's vertices up to 200000 in total, which keeps the indices below, taken modulo
  // 200000, within the vertex list.
  for (uint32_t i = 0; want.vertices.size() < 200000; ++i) {
    want.vertices.push_back(levelfix::vertex(float(i % 97), float(i % 13), float(i / 97)));
  }
  for (uint32_t i = 0; i < 300000; ++i) want.indices.push_back(i * 7 % 200000);
  std::mt19937 rng(4);
  for (uint32_t k = 0; k < 7; ++k) {
    BakedImage im;
    // Even k gives 1024 and odd k 2048 to a side. BC7 spends 16 bytes on a 4x4 block, one byte a
    // pixel, so the images are 1 MiB or 4 MiB and width times height is their byte count.
    im.width = im.height = 1024 << (k % 2);
    im.encoding = ImageEncoding::Bc7;
    im.bytes.resize(size_t{im.width} * im.height);
    // Images 0, 3 and 6 hold runs of 512 equal bytes, which compress well; the other four are
    // random and do not. The seed is fixed, so the mix is the same on every run.
    for (size_t i = 0; i < im.bytes.size(); ++i) im.bytes[i] = k % 3 ? static_cast<uint8_t>(rng()) : uint8_t(i / 512);
    want.textures.push_back(std::move(im));
  }
  LevelFile lf = open(levelfix::sections_of(want, Form::Inline).parts);
  for (size_t t : {1, 2, 8}) {
    SCOPED_TRACE(t);
    pool::set_threads(t);
    EXPECT_EQ(file::level_at_hand(lf), levelfix::as_read(want, Form::Inline, false));
  }
  // The thread count set in the loop would carry over to later tests in the process.
  pool::set_threads(0);
}

TEST_F(Build, GeometryWhoseListsShareBytesReadsAsItsBytesSay) {
  // The batches list moved into the index data, where an index 0 reads as an empty list.
  BakedLevel want = levelfix::sample();
  want.indices = {5, 0, 6};
  // The list must start out with entries, or finding it empty after the read would prove nothing.
  ASSERT_FALSE(want.batches.empty());
  // Vertex data of several chunks, stored raw: read straight into the placed vector.
  std::mt19937 rng(5);
  for (uint32_t i = 0; i < 200000; ++i) {
    want.vertices.push_back(levelfix::vertex(float(rng() % 1000), float(rng()), float(rng() % 77)));
  }
  std::vector<Part> parts = bare(want);
  // A reference, so the change made to these bytes is already in `parts` when the file is
  // assembled.
  std::vector<uint8_t>& bytes = part(parts, "geometry").raw;
  ASSERT_TRUE(tesk::testing::batches_into_indices(bytes));
  LevelFile lf = open(parts);
  Geometry g = file::geometry(lf);
  EXPECT_TRUE(g.batches.empty());
  EXPECT_EQ(g.indices, want.indices);
  EXPECT_EQ(g.vertices, want.vertices);
  EXPECT_EQ(g.materials, want.materials);
}

TEST_F(Build, KeyedLevelWithoutItsBlobs) {
  const BakedLevel want = levelfix::sample();
  levelfix::Sections s = levelfix::sections_of(want, Form::Thin);
  LevelFile lf = open(s.parts);

  // Lenient: every image keeps its shape and loses its bytes.
  BakedLevel at_hand = file::level_at_hand(lf);
  ASSERT_EQ(at_hand.textures.size(), want.textures.size());
  for (size_t i = 0; i < want.textures.size(); ++i) {
    BakedImage shape = want.textures[i];
    shape.bytes.clear();
    EXPECT_EQ(at_hand.textures[i], shape);
  }
  ASSERT_EQ(at_hand.skies.size(), 1u);
  EXPECT_TRUE(at_hand.skies[0].cube.bytes.empty());
  EXPECT_EQ(at_hand.skies[0].name, "clouds");
  EXPECT_EQ(at_hand.cameras, want.cameras);

  // Strict: the textures' blobs are the first to be missed.
  const uint64_t bytes = want.textures[0].bytes.size() + want.textures[1].bytes.size();
  EXPECT_EQ(error_of([&] { file::level(lf); }),
            fmt::format("`.tesk` textures section needs 2 blobs ({} B) that neither its tesk.assets nor any blob "
                        "file at hand holds",
                        bytes));
  // Callers can tell missing blobs from other failures by type; the check above sees only the
  // text.
  EXPECT_THROW(file::level(lf), krin::MissingBlobs);

  // With the store beside the level, the strict read is whole again.
  dir.write("beside.krin", s.outside);
  // Opened again by path, because `lf` was read before the store existed and without looking for
  // one.
  LevelFile resolved = file::read_resolved(path);
  ASSERT_TRUE(resolved.stores);
  EXPECT_EQ(file::level(resolved), levelfix::as_read(want, Form::Thin, true));
}

TEST_F(Build, SingleSectionsReadAlone) {
  const BakedLevel want = levelfix::sample();
  LevelFile lf = open(levelfix::sections_of(want, Form::Inline).parts);
  file::Sim sim = file::sim(lf);
  EXPECT_EQ(sim.colliders, want.colliders);
  EXPECT_EQ(sim.bounds, want.bounds);
  EXPECT_EQ(sim.kill_y, want.kill_y);
  Geometry g = file::geometry(lf);
  EXPECT_EQ(g.materials, want.materials);
  EXPECT_EQ(g.batches, want.batches);
  EXPECT_EQ(file::lighting(lf).profiles, want.profiles);
  EXPECT_EQ(file::lightmaps(lf), want.lightmaps);
  EXPECT_EQ(file::minimap(lf), want.minimap);
  EXPECT_EQ(file::cameras(lf), want.cameras);
  EXPECT_EQ(file::sites(lf), want.sites);
  EXPECT_EQ(file::variants(lf), want.variants);
  EXPECT_EQ(file::entities(lf), want.entities);
  EXPECT_EQ(file::cubemaps(lf), want.cubemaps);
  EXPECT_EQ(file::acoustics(lf), want.acoustics);
  EXPECT_EQ(file::props(lf), want.props);
  EXPECT_EQ(file::info(lf), (LevelInfo{want.name, want.meta}));
  EXPECT_EQ(file::textures_with(lf, false), want.textures);
}

TEST_F(Build, AbsentAndUnreadSectionsGiveEmptyValues) {
  BakedLevel base = levelfix::sample();
  // With no minimap stored, every case below also checks that an absent one stays absent.
  base.minimap.reset();
  const std::vector<Part> all = levelfix::sections_of(base, Form::Inline).parts;
  struct Case {
    const char* tag;
    uint16_t version;  // 0xFFFF: leave the section out
    std::function<bool(const BakedLevel&)> empty;
  };
  // Apart from the 0xFFFF rows, each version here is one the reader does not read. Such an
  // optional section gives an empty value and no error, unlike sim and geometry in
  // RequiredSections.
  const Case cases[] = {
      {"lighting", 0xFFFF, [](const BakedLevel& l) { return l.lights.empty() && !l.light_grid && l.probes.empty(); }},
      {"lighting", 3, [](const BakedLevel& l) { return l.lights.empty() && l.light_styles.empty(); }},
      {"lightmaps", 1, [](const BakedLevel& l) { return l.lightmaps.empty(); }},
      {"cameras", 1, [](const BakedLevel& l) { return l.cameras.empty(); }},
      {"sites", 3, [](const BakedLevel& l) { return l.sites.empty(); }},
      {"variants", 1, [](const BakedLevel& l) { return l.variants.empty(); }},
      {"entities", 0xFFFF, [](const BakedLevel& l) { return l.entities.empty(); }},
      {"cubemaps", 1, [](const BakedLevel& l) { return l.cubemaps.empty(); }},
      {"acoustics", 1, [](const BakedLevel& l) { return l.acoustics == BakedAcoustics{}; }},
      {"props", 4, [](const BakedLevel& l) { return l.props == BakedProps{}; }},
      {"textures", 2, [](const BakedLevel& l) { return l.textures.empty(); }},
      {"skies", 2, [](const BakedLevel& l) { return l.skies.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} v{}", c.tag, c.version));
    std::vector<Part> parts = c.version == 0xFFFF ? without(all, c.tag) : all;
    // Only the label changes and the bytes stay decodable, so an empty result comes from the
    // version alone.
    if (c.version != 0xFFFF) part(parts, c.tag).version = c.version;
    LevelFile lf = open(parts);
    BakedLevel l = file::level_at_hand(lf);
    EXPECT_TRUE(c.empty(l));
    // Cameras are empty in their own case and present in the others, which shows that skipping one
    // section leaves the rest of the level readable.
    EXPECT_EQ(l.cameras.empty(), std::string_view(c.tag) == "cameras");
    EXPECT_FALSE(l.minimap);
  }
}

TEST_F(Build, LightingProfiles) {
  BakedLevel l;
  l.profiles.clear();
  // No lighting section, and a lighting section without profiles: the default profile.
  for (bool with_section : {false, true}) {
    std::vector<Part> parts = bare(l);
    if (with_section) {
      BakedLevel lit;
      // Cleared so that the section stores no profile and the default can only come from the
      // reader.
      lit.profiles.clear();
      lit.light_styles = {"a"};
      parts.push_back({"lighting", 2, 1, codec::lighting_encode(levelfix::lighting_view(lit))});
    }
    BakedLevel got = file::level_at_hand(open(parts));
    EXPECT_EQ(got.profiles, std::vector<LightingProfile>{LightingProfile::default_profile()});
    EXPECT_TRUE(got.lights.empty());
  }
  // Profiles as stored, and no default added to them.
  BakedLevel lit;
  LightingProfile a, b;
  a.name = "dusk";
  b.name = "dawn";
  lit.profiles = {a, b};
  std::vector<Part> parts = bare(l);
  parts.push_back({"lighting", 2, 1, codec::lighting_encode(levelfix::lighting_view(lit))});
  EXPECT_EQ(file::level_at_hand(open(parts)).profiles, lit.profiles);
}

TEST_F(Build, RequiredSections) {
  const BakedLevel l;
  std::vector<Part> parts = bare(l);
  EXPECT_EQ(error_of([&] { file::level_at_hand(open(without(parts, "sim"))); }), "`.tesk` has no sim section");
  // A bare level has no meta section, so `info` must turn to sim for the name.
  EXPECT_EQ(error_of([&] { file::info(open(without(parts, "sim"))); }), "`.tesk` has no sim section");
  EXPECT_EQ(error_of([&] { file::level(open(without(parts, "geometry"))); }), "`.tesk` has no geometry section");
  EXPECT_EQ(error_of([&] { file::level_at_hand(open(bare(l, 9))); }),
            "`.tesk` sim section is v9, this build reads v0 or v1 or v2 or v3 or v4 or v5 or v6 or v7 or v8: "
            "re-bake the map");
  // Alters `parts` itself, so it comes after the cases above that start from the unaltered list.
  part(parts, "geometry").version = 4;
  EXPECT_EQ(error_of([&] { file::geometry(open(parts)); }),
            "`.tesk` geometry section is v4, this build reads v0 or v1 or v2 or v3: re-bake the map");
}

TEST_F(Build, DamagedSectionFailsTheBuildOnly) {
  const BakedLevel want = levelfix::sample();
  std::vector<Part> parts = levelfix::sections_of(want, Form::Inline).parts;
  // The file still opens, since the bytes are only decoded when cameras are asked for. That is why
  // sim and sites read well below.
  part(parts, "cameras").raw = {1, 2, 3};
  LevelFile lf = open(parts);
  const std::string err = error_of([&] { file::level_at_hand(lf); });
  EXPECT_TRUE(err.starts_with("`.tesk` cameras section: ")) << err;
  EXPECT_EQ(error_of([&] { file::level(lf); }), err);
  EXPECT_EQ(file::sim(lf).colliders, want.colliders);
  EXPECT_EQ(file::sites(lf), want.sites);
}

TEST_F(Build, NameAndMetadataFromSimWithoutMeta) {
  BakedLevel l;
  l.name = "old";
  l.meta.author = "someone";  // the sim section keeps no title or tags
  l.meta.generator = "old baker";
  l.meta.kind = MapKind::Q3;
  BakedLevel other = l;
  other.name = "new";
  other.meta.title = "New Map";
  // 0xFFFF leaves meta out and 1 is a version the reader does not read; both fall back to what sim
  // holds. The two sources differ in name and title, so a value from the wrong one would show.
  for (uint16_t meta_version : {uint16_t{0xFFFF}, uint16_t{1}}) {
    std::vector<Part> parts = bare(l);
    if (meta_version != 0xFFFF) parts.push_back({"meta", meta_version, 1, codec::meta_encode(other.name, other.meta)});
    LevelFile lf = open(parts);
    EXPECT_EQ(file::info(lf), (LevelInfo{"old", l.meta}));
    BakedLevel got = file::level(lf);
    EXPECT_EQ(got.name, "old");
    EXPECT_EQ(got.meta, l.meta);
  }
  std::vector<Part> parts = bare(l);
  // Version 0 is read, and meta then wins over sim for both name and metadata.
  parts.push_back({"meta", 0, 1, codec::meta_encode(other.name, other.meta)});
  LevelFile lf = open(parts);
  EXPECT_EQ(file::info(lf), (LevelInfo{"new", other.meta}));
  EXPECT_EQ(file::level(lf).meta, other.meta);
}

TEST_F(Build, ColliderFlagsOfOldSimSections) {
  struct Case {
    uint16_t version;
    uint32_t in, out;
  };
  // Up to version 6 the read adds bits to two flags: 0x40 brings in 0x1A0, giving 0x1E0, and 0x01
  // brings in 0x120, giving 0x121. With both set the additions merge, 0x41 becoming 0x1E1. 0x08
  // gains nothing, and from version 7 on flags come back as stored.
  const Case cases[] = {
      {6, 0x40, 0x1E0}, {6, 0x01, 0x121}, {6, 0x41, 0x1E1}, {6, 0x08, 0x08}, {0, 0x40, 0x1E0},
      {7, 0x40, 0x40},  {7, 0x01, 0x01},  {8, 0x41, 0x41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("v{} {:#x}", c.version, c.in));
    BakedLevel l;
    BakedCollider water, plain;
    water.flags = c.in;
    water.shape = ColliderPlanes{};
    // A neighbour whose flags must stay put at every version, so the change is seen to go by each
    // collider's own bits.
    plain.flags = 0x10;
    plain.shape = ColliderPlanes{};
    l.colliders = {water, plain};
    LevelFile lf = open(bare(l, c.version));
    EXPECT_EQ(file::sim(lf).colliders[0].flags, c.out);
    const BakedLevel got = file::level(lf);
    EXPECT_EQ(got.colliders[0].flags, c.out);
    EXPECT_EQ(got.colliders[1].flags, 0x10u);
  }
}

TEST_F(Build, StrictReadValidatesTheWholeLevel) {
  BakedLevel l = levelfix::sample();
  // The sample has two textures, so 0 and 1 are the valid indices. The strict read refuses 7,
  // while the lenient one hands it back unchecked.
  l.materials[0].maps.normal = 7;
  LevelFile lf = open(levelfix::sections_of(l, Form::Inline).parts);
  EXPECT_EQ(error_of([&] { file::level(lf); }), "material 0 wants texture 7 of 2");
  EXPECT_EQ(file::level_at_hand(lf).materials[0].maps.normal, 7u);
}

TEST_F(Build, StrictReadFillsTheLevelsOwnBlobs) {
  BakedLevel l = levelfix::sample();
  // A second record whose blob no store holds stays without bytes.
  std::vector<uint8_t> absent = levelfix::pattern(10, 99);
  // The key is a real one, but no bytes are given to store. Unlike a missing texture blob, this
  // does not fail the strict read.
  l.blobs.push_back(BakedBlob{krin::Key::of(absent), absent.size(), krin::Kind(77), std::nullopt});
  LevelFile lf = open(levelfix::sections_of(l, Form::Embedded).parts);
  BakedLevel got = file::level(lf);
  ASSERT_EQ(got.blobs.size(), 2u);
  EXPECT_EQ(got.blobs[0], l.blobs[0]);
  EXPECT_EQ(got.blobs[1], l.blobs[1]);
  EXPECT_EQ(static_cast<uint16_t>(got.blobs[1].kind), 77);

  // A level without a blob list builds with an empty one.
  EXPECT_TRUE(file::level(open(bare(BakedLevel{}))).blobs.empty());
}

TEST_F(Build, StrictReadRefusesABlobThatIsNotItsKey) {
  BakedLevel l = levelfix::sample();
  levelfix::Sections s = levelfix::sections_of(l, Form::Embedded);
  // Name the extra blob by the key of other bytes of the same length, and hold those
  // other bytes under the named key: the store's index agrees, the content does not.
  std::vector<uint8_t> other = levelfix::pattern(l.blobs[0].size, 1234);
  krin::Planned p;
  p.key = l.blobs[0].key;
  // The length equals that of the blob the key belongs to, so comparing sizes cannot reveal the
  // swap and only hashing the content can.
  p.raw = other.size();
  std::vector<std::pair<krin::Planned, std::vector<uint8_t>>> items;
  items.emplace_back(p, payload::pack_section(other));
  part(s.parts, "tesk.assets").raw = krin::sealed_bytes(std::move(items));
  // The replaced store now holds just the one blob, so keyed images would be reported missing
  // before the mismatch is reached. Textures therefore carry their bytes inline, and skies get a
  // version that reads as empty.
  part(s.parts, "textures") = {"textures", 0, 1, codec::images_encode(l.textures)};
  part(s.parts, "skies") = {"skies", 2, 1, {}};
  LevelFile lf = open(s.parts);
  EXPECT_EQ(error_of([&] { file::level(lf); }), fmt::format("blob {} does not match its key", l.blobs[0].key));
  // The lenient read does not fetch the level's own blobs.
  EXPECT_FALSE(file::level_at_hand(lf).blobs[0].bytes);
}

}  // namespace
}  // namespace tesk
