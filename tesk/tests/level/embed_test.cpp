#include <gtest/gtest.h>

#include "codec/image_table.h"
#include "codec/shots.h"
#include "embed/embed.h"
#include "file/level_file.h"
#include "krin/format.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/fixture.h"
#include "embed/write.h"
#include "embed/edit.h"
#include "core/fs.h"
#include "core/pool.h"
#include "payload/payload.h"

#include <cerrno>
#include <filesystem>
#include <functional>

namespace tesk::embed {
namespace {

using file::LevelFile;
using levelfix::error_of;
using levelfix::Form;
using levelfix::TempDir;

const auto ALL = [](const krin::Key&) { return true; };
const auto NONE = [](const krin::Key&) { return false; };

std::vector<std::string> tags_of(const LevelFile& lf) {
  std::vector<std::string> out;
  for (const auto& s : lf.sections) out.emplace_back(s.tag.as_str());
  return out;
}

TEST(BakedImages, RepeatedImagesAreOneBlob) {
  BakedLevel l;
  l.textures = {levelfix::rgba(1), levelfix::rgba(1), levelfix::rgba(2)};
  BakedSky sky{"s", levelfix::rgba(1), 0};
  l.skies = {sky};
  const BakedImages b = baked_images(l);
  ASSERT_EQ(b.textures.size(), 3u);
  EXPECT_EQ(b.textures[0].blob, b.textures[1].blob);
  EXPECT_EQ(b.skies[0].cube, b.textures[0]);
  ASSERT_EQ(b.sources.size(), 2u);
  EXPECT_EQ(b.sources[0].first.debug(), "Image(0)");
  EXPECT_EQ(b.sources[1].first.debug(), "Image(2)");
  ASSERT_TRUE(b.lead);
  EXPECT_EQ(b.bytes, b.lead->size() + b.sources[0].second + b.sources[1].second);
}

TEST(BakedImages, NoBytesNoStore) {
  TempDir dir;
  BakedLevel l;
  BakedImage empty = levelfix::rgba(1);
  empty.bytes.clear();
  l.textures = {empty};
  l.blobs = {BakedBlob{krin::Key::of(levelfix::pattern(5, 1)), 5, krin::Kind::Audio, std::nullopt}};
  const BakedImages b = baked_images(l);
  EXPECT_FALSE(b.lead);
  EXPECT_FALSE(b.textures[0].blob);
  const std::string path = dir.file("a.tesk");
  file::write(path, l);
  LevelFile lf = LevelFile::read(path);
  EXPECT_EQ(tags_of(lf), (std::vector<std::string>{"meta", "sim", "geometry", "textures", "lighting", "tesk.blobs"}));
  EXPECT_EQ(lf.sections[3].version, 1);
}

TEST(BakedImages, TheEmbeddedStoreIsASealedStore) {
  TempDir dir;
  const BakedLevel l = levelfix::sample();
  const std::string path = dir.file("a.tesk");
  file::write(path, l);
  LevelFile lf = LevelFile::read(path);
  const std::vector<krin::Entry> entries = file::embedded(lf);
  // Two textures, one sky and the level's own blob.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const krin::Entry& a, const krin::Entry& b) { return a.key < b.key; }));
  std::vector<std::pair<uint64_t, krin::Key>> by_offset;
  for (const auto& e : entries) by_offset.emplace_back(e.offset, e.key);
  std::sort(by_offset.begin(), by_offset.end());
  EXPECT_EQ(by_offset[0].first, krin::sealed_floor(4));
  EXPECT_EQ(by_offset[0].second, krin::Key::of(l.textures[0].bytes));  // payloads in plan order
  EXPECT_EQ(by_offset[2].second, krin::Key::of(l.skies[0].cube.bytes));
  EXPECT_EQ(by_offset[3].second, l.blobs[0].key);
  for (const auto& e : entries) {
    auto p = file::blob_payload(lf, e.key);
    ASSERT_TRUE(p);
    EXPECT_NO_THROW(krin::inflate_blob(p->bytes, e.raw, e.key));
  }
  const auto mesh = std::find_if(entries.begin(), entries.end(), [&](const krin::Entry& e) { return e.key == l.blobs[0].key; });
  EXPECT_EQ(mesh->kind, krin::Kind::Mesh);
  EXPECT_EQ(mesh->descriptor, krin::Descriptor{});
}

// The store streamed from frames packed in place is the lead and every source's plain
// packed payload back to back: pieces that compress, pieces kept raw and a short last one.
TEST(BakedImages, StreamedStoreIsTheLeadAndThePlainPayloads) {
  BakedLevel l;
  BakedImage mixed = levelfix::rgba(1);
  mixed.bytes.assign(2 * payload::CHUNK_MAX + 1000, 7);
  uint64_t x = 88172645463325252ull;
  for (size_t i = payload::CHUNK_MAX; i < 2 * payload::CHUNK_MAX; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    mixed.bytes[i] = static_cast<uint8_t>(x);
  }
  l.textures = {levelfix::rgba(2), mixed, levelfix::rgba(3)};
  // A blob without bytes is a payload of its tail alone, between two others.
  const std::vector<uint8_t> small = levelfix::pattern(100, 3);
  l.blobs = {BakedBlob{krin::Key::of({}), 0, krin::Kind::Audio, std::vector<uint8_t>{}},
             BakedBlob{krin::Key::of(small), small.size(), krin::Kind::Audio, small}};
  const BakedImages b = baked_images(l);
  ASSERT_EQ(b.sources.size(), 5u);
  ASSERT_TRUE(b.lead);
  std::vector<uint8_t> want = *b.lead;
  for (const auto& [src, size] : b.sources) {
    const std::vector<uint8_t> p = payload::pack_section(bytes_of(l, src));
    EXPECT_EQ(p.size(), size) << src.debug();
    want.insert(want.end(), p.begin(), p.end());
  }
  const auto codecs = payload::chunk_index(payload::pack_section(mixed.bytes), mixed.bytes.size()).chunks;
  ASSERT_EQ(codecs.size(), 3u);
  EXPECT_EQ(codecs[1].codec, payload::CODEC_RAW);
  // Windows of about a piece a thread: one source each at one thread, the sources split
  // otherwise at two, all in one at eight.
  for (size_t threads : {1, 2, 8}) {
    pool::set_threads(threads);
    std::vector<uint8_t> got;
    b.write_assets([&](std::span<const uint8_t> bytes) { got.insert(got.end(), bytes.begin(), bytes.end()); }, l);
    EXPECT_EQ(got.size(), b.bytes) << threads;
    EXPECT_TRUE(got == want) << threads;
    // A payload that packs to another size than the index says ends the stream, also
    // while the next window is being packed.
    for (size_t bad : {size_t{0}, size_t{4}}) {
      BakedImages off = b;
      off.sources[bad].second += 1;
      const std::string message = error_of([&] { off.write_assets([](std::span<const uint8_t>) {}, l); });
      EXPECT_EQ(message, fmt::format("{} packed to {} B where the blob index says {}: the compressor is not "
                                     "reproducible on this build",
                                     b.sources[bad].first.debug(), b.sources[bad].second, b.sources[bad].second + 1))
          << threads;
    }
    // A sink that fails stops the stream with its error.
    int calls = 0;
    EXPECT_EQ(error_of([&] {
                b.write_assets(
                    [&](std::span<const uint8_t>) {
                      if (++calls == 3) fail("sink gone");
                    },
                    l);
              }),
              "sink gone")
        << threads;
  }
  pool::set_threads(0);
}

TEST(Keying, WrittenLevelNeedsNoChange) {
  TempDir dir;
  const std::string path = dir.file("a.tesk");
  file::write(path, levelfix::sample());
  LevelFile lf = LevelFile::read(path);
  const KeyedPlan p = plan(lf);
  EXPECT_FALSE(p.changes);
  EXPECT_TRUE(p.fresh.empty());
  EXPECT_EQ(p.textures, file::texture_refs(lf));
  EXPECT_EQ(p.skies, file::sky_refs(lf));
  EXPECT_EQ(p.blobs.size(), 4u);
  EXPECT_EQ(p.kinds.at(levelfix::sample().blobs[0].key), krin::Kind::Mesh);
  EXPECT_EQ(p.identity, lf.identity());
  EXPECT_EQ(keyed_identity(lf.sections, p), lf.identity());
}

TEST(Keying, InlineLevelGetsTheWritersIdentity) {
  TempDir dir;
  const BakedLevel l = levelfix::sample();
  const std::string inline_path = dir.write("inline.tesk", levelfix::assemble(levelfix::sections_of(l, Form::Inline).parts));
  LevelFile in = LevelFile::read(inline_path);
  const KeyedPlan p = plan(in);
  EXPECT_TRUE(p.changes);
  EXPECT_EQ(p.fresh.size(), 2u);
  const uint64_t predicted = keyed_identity(in.sections, p);
  EXPECT_NE(predicted, in.identity());

  const std::string out = dir.file("keyed.tesk");
  const Written w = write(in, p, ALL, out);
  EXPECT_EQ(w.identity, predicted);
  EXPECT_EQ(LevelFile::read(out).identity(), predicted);
  EXPECT_EQ(w.blobs, 3u);  // two textures and the sky; the inline form names no blob list

  // The writer keys the same model the same way: its file has the very same identity.
  BakedLevel no_blobs = l;
  no_blobs.blobs.clear();
  const std::string direct = dir.file("direct.tesk");
  file::write(direct, no_blobs);
  EXPECT_EQ(LevelFile::read(direct).identity(), predicted);

  EXPECT_EQ(error_of([&] { strip(in, dir.file("s.tesk")); }),
            "the level carries its textures inline: key its images first");
}

TEST(Keying, ThinAndBack) {
  TempDir dir;
  BakedLevel l = levelfix::sample();
  l.extensions.push_back(file::Extension{"tesk.shots", codec::shots_encode({}), 0, false});
  const std::string path = dir.file("a.tesk");
  file::write(path, l);
  LevelFile lf = LevelFile::read(path);

  // A store file holding the level's blobs: its own embedded store, moved out.
  const std::string thin_path = dir.file("thin/a.tesk");
  const Written thin = write(lf, plan(lf), NONE, thin_path);
  EXPECT_EQ(thin.blobs, 0u);
  EXPECT_EQ(thin.identity, lf.identity());
  {
    LevelFile t = LevelFile::read(thin_path);
    EXPECT_FALSE(file::assets_section(t));
    EXPECT_EQ(tags_of(t).back(), "tesk.shots");
    EXPECT_TRUE(t.has_ext("tesk.blobs"));
    // Keeping a blob nothing at hand holds writes nothing.
    const std::string again = dir.file("thin/b.tesk");
    EXPECT_EQ(error_of([&] { write(t, plan(t), ALL, again); }),
              "`.tesk` textures, skies and blobs section needs 4 blobs (428 B) that neither its tesk.assets nor any "
              "blob file at hand holds");
    EXPECT_FALSE(std::filesystem::exists(again));
  }
  fs::write_file(dir.file("thin/shared.krin"), *lf.ext_bytes("tesk.assets"));
  LevelFile resolved = file::read_resolved(thin_path);
  const std::string full = dir.file("full.tesk");
  const Written back = write(resolved, plan(resolved), ALL, full);
  EXPECT_EQ(back.blobs, 4u);
  EXPECT_EQ(back.identity, lf.identity());
  EXPECT_EQ(file::level(LevelFile::read(full)), file::level(lf));

  const uint64_t id = strip(lf, dir.file("stripped.tesk"));
  EXPECT_EQ(id, lf.identity());
  LevelFile s = LevelFile::read(dir.file("stripped.tesk"));
  EXPECT_FALSE(file::assets_section(s));
  EXPECT_EQ(tags_of(s).back(), "tesk.shots");
}

// What `write` builds by the letter: the kept payloads gathered and proven, then the
// level rewritten with its refs and a fresh embedded store. The oracle of the copy that
// `write` makes of a level already in that form.
Written rebuilt(const LevelFile& lf, const KeyedPlan& p, const Keep& keep, const std::string& path) {
  auto blobs = payloads(lf, p, keep);
  file::Rewrite rw;
  rw.drop.push_back(file::Tag::from_name(file::PACKS_TAG));
  if (p.textures) rw.put.push_back({codec::image_refs_encode(*p.textures), file::tag_of(file::SectionKind::Textures), 1, true, false});
  if (p.skies) rw.put.push_back({codec::sky_refs_encode(*p.skies), file::tag_of(file::SectionKind::Skies), 1, true, false});
  Written w;
  w.blobs = blobs.size();
  for (const auto& b : blobs) w.bytes += b.second.size();
  if (blobs.empty()) {
    rw.drop.push_back(file::Tag::from_name(file::ASSETS_TAG));
  } else {
    rw.put.push_back({krin::sealed_bytes(std::move(blobs)), file::Tag::from_name(file::ASSETS_TAG), 0, false, true});
  }
  w.identity = file::rewrite(lf, path, rw);
  return w;
}

size_t files_in(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A level already keyed with its blobs inside is copied rather than rebuilt. Whatever
// the level (as written, edited in place, keeping fewer blobs, damaged in a blob, a
// section or the store's index), `write` gives the very file, report or error that
// the rebuild gives, and a failed write leaves nothing behind.
TEST(Keying, KeyedLevelsComeOutAsTheRebuildWritesThem) {
  TempDir dir;
  BakedLevel l = levelfix::sample();
  l.extensions.push_back(file::Extension{"tesk.shots", codec::shots_encode({}), 0, false});
  const std::string base = dir.file("src/base.tesk");
  std::filesystem::create_directories(dir.file("src"));
  file::write(base, l);
  const std::vector<uint8_t> written = fs::read_file(base);
  const LevelFile lf = LevelFile::read(base);
  const file::Section assets = *file::assets_section(lf);
  const std::vector<krin::Entry> entries = file::embedded(lf);
  ASSERT_FALSE(entries.empty());
  const file::Section meta = lf.sections[0];
  const krin::Key first = entries[0].key;

  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;  // of the source file
    Keep keep;
    bool same_as_source;
  };
  auto flip = [](uint64_t at) {
    return [at](const std::string& path) {
      std::vector<uint8_t> b = fs::read_file(path);
      b[static_cast<size_t>(at)] ^= 0x5a;
      fs::write_file(path, b);
    };
  };
  const std::vector<Case> cases = {
      {"as written", [](const std::string&) {}, ALL, true},
      {"keeping one blob less", [](const std::string&) {}, [&](const krin::Key& k) { return k != first; }, false},
      {"keeping none", [](const std::string&) {}, NONE, false},
      {"edited in place", [](const std::string& p) { file::put_ext(p, "game.note", levelfix::pattern(5000, 3)); }, ALL,
       false},
      {"a blob damaged", flip(assets.offset + entries.back().offset + 1), ALL, false},
      {"a section damaged", flip(meta.offset + meta.stored / 2), ALL, false},
      // Stored again under a digest of its own: only the blob's key tells.
      {"a blob damaged under a fresh digest",
       [&](const std::string& p) {
         const LevelFile was = LevelFile::read(p);
         std::vector<uint8_t> store = *was.ext_bytes(file::ASSETS_TAG);
         store[static_cast<size_t>(entries.back().offset + 1)] ^= 0x5a;
         file::Rewrite rw;
         rw.put.push_back({std::move(store), file::Tag::from_name(file::ASSETS_TAG), 0, false, true});
         file::rewrite(was, p, rw);
       },
       ALL, false},
      {"the store's index damaged", flip(assets.offset + krin::HEADER_SIZE + 20), ALL, false},
      {"the store's tail damaged", flip(assets.offset + assets.stored - 7), ALL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file("src/" + c.name + ".tesk");
    fs::write_file(src, written);
    c.change(src);
    const LevelFile in = LevelFile::read(src);
    std::string want_error, got_error;
    Written want, got;
    const std::string want_path = dir.file("want/a.tesk"), got_path = dir.file("got/a.tesk");
    std::filesystem::create_directories(dir.file("want"));
    std::filesystem::create_directories(dir.file("got"));
    want_error = error_of([&] {
      const KeyedPlan p = plan(in);
      want = rebuilt(in, p, c.keep, want_path);
    });
    got_error = error_of([&] {
      const KeyedPlan p = plan(in);
      got = write(in, p, c.keep, got_path);
    });
    EXPECT_EQ(got_error, want_error);
    if (!want_error.empty()) {
      EXPECT_EQ(files_in(dir.file("got")), 0u);
    } else {
      EXPECT_EQ(fs::read_file(got_path), fs::read_file(want_path));
      EXPECT_EQ(got.identity, want.identity);
      EXPECT_EQ(got.blobs, want.blobs);
      EXPECT_EQ(got.bytes, want.bytes);
      EXPECT_EQ(files_in(dir.file("got")), 1u);
      if (c.same_as_source) {
        EXPECT_EQ(fs::read_file(got_path), written);
      }
    }
    std::filesystem::remove_all(dir.file("want"));
    std::filesystem::remove_all(dir.file("got"));
  }
}

struct FaultReset {
  ~FaultReset() { fs::detail::set_fault_hook(nullptr); }
};

// A fault at each write, sync and rename of a copy onto an existing target: the error,
// the target as it was, no temporary file; with no fault left, the copy is in place.
TEST(Keying, AFaultWhileCopyingLeavesTheOldTarget) {
  FaultReset reset;
  TempDir dir;
  const std::string src = dir.file("a.tesk");
  file::write(src, levelfix::sample());
  const std::vector<uint8_t> fresh = fs::read_file(src);
  const std::string target = dir.file("out/a.tesk");
  const std::vector<uint8_t> old_bytes = {1, 2, 3};
  const LevelFile lf = LevelFile::read(src);
  const KeyedPlan p = plan(lf);
  int points = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE(k);
    dir.write("out/a.tesk", old_bytes);
    int calls = 0;
    bool tripped = false;
    fs::detail::set_fault_hook([&](std::string_view step) {
      if (step != "write" && step != "sync" && step != "rename") return 0;
      if (calls++ != k) return 0;
      tripped = true;
      return EIO;
    });
    const std::string message = error_of([&] { write(lf, p, ALL, target); });
    fs::detail::set_fault_hook(nullptr);
    EXPECT_EQ(files_in(dir.file("out")), 1u) << message;
    if (!tripped) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(fs::read_file(target), fresh);
      break;
    }
    ++points;
    EXPECT_TRUE(message.ends_with("Input/output error")) << message;
    EXPECT_EQ(fs::read_file(target), old_bytes);
    ASSERT_LT(k, 50);
  }
  EXPECT_GE(points, 3);
}

}  // namespace
}  // namespace tesk::embed
