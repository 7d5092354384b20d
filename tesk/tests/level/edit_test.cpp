#include <gtest/gtest.h>

#include <cerrno>

#include "codec/shots.h"
#include "core/fs.h"
#include "file/level_file.h"
#include "level/build.h"
#include "embed/edit.h"
#include "level/fixture.h"
#include "embed/write.h"

namespace tesk::file {
namespace {

using levelfix::error_of;
using levelfix::TempDir;

std::vector<BakedShot> shots(uint32_t seed, size_t n = 2) {
  std::vector<BakedShot> out;
  for (size_t i = 0; i < n; ++i) {
    BakedShot s;
    s.name = i == 0 ? "thumb" : "wide";
    s.preset = i == 0 ? ShotPreset::Thumb : ShotPreset::Wide;
    s.camera = static_cast<int32_t>(i);
    s.image = levelfix::rgba(seed + static_cast<uint32_t>(i));
    s.image.encoding = ImageEncoding::Jpeg;
    out.push_back(s);
  }
  return out;
}

const Section* find(const LevelFile& lf, std::string_view tag) {
  for (const auto& s : lf.sections) {
    if (s.tag.as_str() == tag) return &s;
  }
  return nullptr;
}

uint64_t content_end(const LevelFile& lf) {
  uint64_t end = lf.header.floor;
  for (const auto& s : lf.sections) end = std::max(end, s.offset + s.stored);
  return end;
}

std::string written(const TempDir& dir, const BakedLevel& l, std::string_view name = "a.tesk") {
  const std::string path = dir.file(name);
  write(path, l);
  return path;
}

TEST(PutExt, ShotsTwiceAlternateTheTableAndKeepTheIdentity) {
  TempDir dir;
  const std::string path = written(dir, levelfix::sample());
  const LevelFile before = LevelFile::read(path);
  const uint64_t n = before.sections.size();

  put_shots(path, shots(1));
  LevelFile one = LevelFile::read(path);
  EXPECT_EQ(one.identity(), before.identity());
  EXPECT_EQ(one.sections.size(), n + 1);
  EXPECT_EQ(one.header.table_offset, 64u);  // the entry was added after the live table
  const Section* s1 = find(one, "tesk.shots");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->offset % 8, 0u);
  EXPECT_EQ(s1->flags, 0);
  EXPECT_EQ(codec::shots_decode(*one.ext_bytes("tesk.shots")), shots(1));

  put_shots(path, shots(7, 1));  // shorter: overwrites the last section in place
  LevelFile two = LevelFile::read(path);
  EXPECT_EQ(two.identity(), before.identity());
  EXPECT_EQ(two.header.table_offset, 64 + 64 * (n + 1));
  EXPECT_EQ(find(two, "tesk.shots")->offset, s1->offset);
  EXPECT_EQ(std::filesystem::file_size(path), content_end(two));
  EXPECT_EQ(codec::shots_decode(*two.ext_bytes("tesk.shots")), shots(7, 1));

  put_shots(path, shots(9));
  LevelFile three = LevelFile::read(path);
  EXPECT_EQ(three.header.table_offset, 64u);
  EXPECT_EQ(three.identity(), before.identity());
  EXPECT_EQ(std::filesystem::file_size(path), content_end(three));
  BakedLevel got = level(three);
  EXPECT_EQ(got.extensions.back().name, "tesk.shots");
}

TEST(PutExt, Refusals) {
  TempDir dir;
  BakedLevel l;
  l.extensions = {Extension{"game.core", {1, 2}, 0, true}};
  const std::string path = written(dir, l);
  const std::vector<uint8_t> before = fs::read_file(path);
  const std::vector<uint8_t> bytes = {1, 2, 3};
  struct Case {
    std::string tag;
    std::string message;
  };
  for (const Case& c : {Case{"shots", "extension section \"shots\" needs a dotted name like game.name"},
                        Case{"tesk.assets", "extension section \"tesk.assets\" is written by the level writer itself"},
                        Case{"tesk.blobs", "extension section \"tesk.blobs\" is written by the level writer itself"},
                        Case{"game.core", path + ": section game.core is part of the level's identity: re-bake the map "
                                                 "to change it"},
                        Case{"Game.x", "section tag \"Game.x\" may only hold a-z, 0-9, '.', '_' and '-'"}}) {
    EXPECT_EQ(error_of([&] { put_ext(path, c.tag, bytes); }), c.message);
  }
  EXPECT_EQ(fs::read_file(path), before);
  EXPECT_EQ(error_of([&] { put_ext(dir.file("none.tesk"), "a.b", bytes); }).rfind("open " + dir.file("none.tesk"), 0), 0u);

  BakedShot bad = shots(1)[0];
  bad.name.assign(257, 'n');
  EXPECT_EQ(error_of([&] { put_shots(path, {&bad, 1}); }), "`.tesk` tesk.shots section: a shot name of 257 bytes");
  EXPECT_EQ(fs::read_file(path), before);
}

TEST(PutExt, ReplacingAMiddleSectionStrandsBytesUpToTheAllowance) {
  TempDir dir;
  BakedLevel l;
  l.extensions = {Extension{"x.mid", {1}, 0, false}, Extension{"x.last", {2}, 0, false}};
  const std::string path = written(dir, l);
  std::string message;
  int puts = 0;
  std::vector<uint8_t> last_good;
  for (; puts < 10 && message.empty(); ++puts) {
    last_good = fs::read_file(path);
    // Each put lands after the other section, leaving the old payload dead in the middle.
    message = error_of([&] { put_ext(path, puts % 2 ? "x.last" : "x.mid", levelfix::pattern(400000, puts)); });
  }
  EXPECT_EQ(message.rfind(path + ": this edit would strand ", 0), 0u) << message;
  EXPECT_NE(message.find("B, past what a reader carries: re-bake the map"), std::string::npos);
  EXPECT_EQ(fs::read_file(path), last_good);
  EXPECT_EQ(puts, 5);  // the fifth put would leave three dead payloads, 1.2 MB past the 1 MiB allowed
  EXPECT_NO_THROW(level(LevelFile::read(path)));
}

TEST(PutExt, RefusesWhatAReaderWouldRefuse) {
  TempDir dir;
  const std::string path = written(dir, BakedLevel{});
  const std::vector<uint8_t> before = fs::read_file(path);
  // Packs to almost nothing, so it would claim far more unpacked bytes than the file holds.
  const std::vector<uint8_t> zeros(257u << 20, 0);
  const std::string message = error_of([&] { put_ext(path, "x.zeros", zeros); });
  EXPECT_EQ(message.rfind(path + ": `.tesk` claims ", 0), 0u) << message;
  EXPECT_EQ(fs::read_file(path), before);
}

TEST(PutExt, OpenForEditCutsAnUncommittedTail) {
  TempDir dir;
  const std::string path = written(dir, BakedLevel{});
  const uint64_t size = std::filesystem::file_size(path);
  {
    fs::File f = fs::File::open_rw(path);
    f.write_at(size, levelfix::pattern(100, 1));
  }
  { EditHandle h = open_for_edit(path); }
  EXPECT_EQ(std::filesystem::file_size(path), size);
  { EditHandle h = open_for_edit(path); }  // nothing to cut
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST(PutExt, WriteTablePlacement) {
  TempDir dir;
  const std::string path = written(dir, BakedLevel{});
  EditHandle h = open_for_edit(path);
  const uint64_t n = h.sections.size();
  EXPECT_EQ(write_table(h.file, h, h.sections, n), 64 + 64 * n);  // at 64 it would overlap the live table
  h.header.table_offset = 64 + 64 * n;
  EXPECT_EQ(write_table(h.file, h, h.sections, n), 64u);
  h.header.table_offset = 4096 - 64 * n;  // the live table ends at the floor
  std::vector<Section> many(60, h.sections[0]);
  EXPECT_EQ(error_of([&] { write_table(h.file, h, many, 60); }),
            "`.tesk` reserves no room for a table of 60 sections: re-bake the map");
}

// Stops the edit at the k-th change it would make to the file, as a crash would.
struct Crash {};
struct HookReset {
  ~HookReset() { detail::set_edit_hook(nullptr); }
};

// A crash at each change the edit makes, then the next edit in a new process: the
// strict reader opens the file at every step, with the old or the new section, and the
// next edit repairs whatever tail the crash left. Payloads past 1 MiB leave tails past
// the reader's allowance for unreferenced bytes: before the commit (an append, a longer
// overwrite) and after it (a shrunk last section not yet cut).
TEST(PutExt, ACrashAtAnyStepLeavesALevelThatOpens) {
  HookReset reset;
  TempDir dir;
  BakedLevel l = levelfix::sample();
  l.extensions.push_back(Extension{"tesk.shots", codec::shots_encode(shots(1)), 0, false});
  const std::string base = written(dir, l, "base.tesk");
  const std::string big_base = written(dir, levelfix::sample(), "big.tesk");
  put_ext(big_base, "game.big", levelfix::pattern(3u << 20, 7));  // the last section
  const std::string small_base = written(dir, BakedLevel{}, "small.tesk");

  struct Edit {
    std::string name;
    const std::string* base;
    std::string tag;
    std::vector<uint8_t> bytes;
    bool tail_past_allowance;  // at some step the file ends over 1 MiB past what it covers
  };
  const std::vector<Edit> edits = {
      {"replace the last section with a shorter one", &base, "tesk.shots", codec::shots_encode(shots(5, 1)), false},
      {"replace the last section with a longer one", &base, "tesk.shots", codec::shots_encode(shots(5, 3)), false},
      {"append a section", &base, "game.more", levelfix::pattern(5000, 3), false},
      {"replace a middle section", &base, "tesk.notes", levelfix::pattern(3000, 4), false},
      {"replace a 3 MiB last section with 10 kB", &big_base, "game.big", levelfix::pattern(10000, 5), true},
      {"replace a 3 MiB last section with 5 MiB", &big_base, "game.big", levelfix::pattern(5u << 20, 8), true},
      {"replace a middle section with 1.5 MiB", &big_base, "tesk.notes", levelfix::pattern(3u << 19, 9), true},
      {"append 1.5 MiB to a small level", &small_base, "game.more", levelfix::pattern(3u << 19, 6), true},
  };
  for (const Edit& e : edits) {
    const LevelFile old_file = LevelFile::read(*e.base);
    const BakedLevel want_old = level(old_file);
    const std::optional<std::vector<uint8_t>> old_bytes = old_file.ext_bytes(e.tag);
    bool past_allowance = false;
    for (int k = 0;; ++k) {
      SCOPED_TRACE(e.name + " crash at " + std::to_string(k));
      const std::string path = dir.file("c.tesk");
      fs::write_file(path, fs::read_file(*e.base));
      int calls = 0;
      detail::set_edit_hook([&](std::string_view) {
        if (calls++ == k) throw Crash{};
      });
      bool crashed = false;
      try {
        put_ext(path, e.tag, e.bytes);
      } catch (const Crash&) {
        crashed = true;
      }
      detail::set_edit_hook(nullptr);

      const LevelFile lf = LevelFile::read(path);  // never refused
      const uint64_t size = std::filesystem::file_size(path);
      uint64_t covered = lf.header.floor;
      for (const auto& s : lf.sections) covered += s.stored;
      past_allowance |= size - covered > std::max<uint64_t>(1048576, covered / 16);
      EXPECT_EQ(lf.identity(), old_file.identity());
      for (const auto& s : lf.sections) {
        // The one section an in-place overwrite touches may read wrong until the commit.
        if (s.tag.as_str() == e.tag) continue;
        EXPECT_NO_THROW(lf.raw_of(s)) << s.tag.as_str();
      }
      if (!crashed) {
        EXPECT_EQ(lf.ext_bytes(e.tag), e.bytes);
        EXPECT_EQ(size, content_end(lf));
        break;
      }
      if (e.tag != "tesk.shots" && e.tag != "game.big") {
        // Not overwritten in place: the old section or the new one, whole.
        const std::optional<std::vector<uint8_t>> now = lf.ext_bytes(e.tag);
        EXPECT_TRUE(now == old_bytes || now == e.bytes);
      }
      // A later edit recovers whatever state the crash left.
      put_ext(path, e.tag, e.bytes);
      LevelFile again = LevelFile::read(path);
      EXPECT_EQ(again.ext_bytes(e.tag), e.bytes);
      EXPECT_EQ(std::filesystem::file_size(path), content_end(again));
      EXPECT_EQ(again.identity(), old_file.identity());
      BakedLevel got_level = level(again);
      EXPECT_EQ(got_level.sites, want_old.sites);
      ASSERT_LT(k, 40);
    }
    // The table reaches the sizes where the allowance alone would refuse the file.
    EXPECT_EQ(past_allowance, e.tail_past_allowance) << e.name;
  }
}

struct FaultReset {
  ~FaultReset() { fs::detail::set_fault_hook(nullptr); }
};

// A fault at each write, sync and rename of a rewrite onto the level's own path, then:
// stop (the error, the target as it was), go on with the same opened level and rewrite
// again, or end there (every later call fails too). The target always opens, with the
// old content or the new, and a failed rewrite leaves no temporary file.
TEST(Rewrite, AFaultAtAnyStepLeavesTheOldOrTheNewLevel) {
  FaultReset reset;
  TempDir dir;
  const std::string path = written(dir, levelfix::sample());
  const std::vector<uint8_t> old_bytes = fs::read_file(path);
  Rewrite rw;
  rw.put.push_back(Put{levelfix::pattern(6u << 20, 9), Tag::from_name("game.big"), 0, false, true});
  rw.put.push_back(Put{levelfix::pattern(3000, 8), Tag::from_name("game.note"), 2, false, false});
  enum class Mode { Stop, Retry, End };
  for (Mode mode : {Mode::Stop, Mode::Retry, Mode::End}) {
    int points = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE(fmt::format("fault at call {}, mode {}", k, static_cast<int>(mode)));
      fs::write_file(path, old_bytes);
      const LevelFile lf = LevelFile::read(path);
      int calls = 0;
      bool tripped = false;
      fs::detail::set_fault_hook([&](std::string_view) {
        if (tripped && mode == Mode::End) return EIO;
        if (calls++ != k) return 0;
        tripped = true;
        return EIO;
      });
      std::string message;
      try {
        rewrite(lf, path, rw);
      } catch (const Error& e) {
        message = e.message();
      }
      fs::detail::set_fault_hook(nullptr);
      if (!tripped) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(LevelFile::read(path).ext_bytes("game.note"), rw.put[1].data);
        break;
      }
      ++points;
      EXPECT_NE(message, "");
      const bool renamed = message.rfind("rename ", 0) == 0;
      EXPECT_TRUE(message.ends_with("Input/output error")) << message;
      if (mode == Mode::Retry) {
        EXPECT_NO_THROW(rewrite(lf, path, rw));
      }
      const LevelFile after = LevelFile::read(path);
      const bool is_new = after.ext_bytes("game.note") == rw.put[1].data;
      if (mode == Mode::Retry) {
        EXPECT_TRUE(is_new);
      } else {
        EXPECT_EQ(fs::read_file(path), old_bytes) << message;
      }
      size_t temps = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) temps += e.path().extension() == ".tmp";
      if (!renamed) {
        EXPECT_EQ(temps, 0u) << message;
      }
      ASSERT_LT(k, 200);
    }
    EXPECT_GT(points, 3);
  }
}

// The texts of the file-system failures of a rewrite: a folder that cannot be made,
// and the final flush and rename, each naming the path concerned.
TEST(Rewrite, FileSystemFailureTexts) {
  FaultReset reset;
  TempDir dir;
  const std::string path = written(dir, levelfix::sample());
  const LevelFile lf = LevelFile::read(path);
  fs::write_file(dir.file("plain"), std::string_view("x"));
  EXPECT_EQ(error_of([&] { rewrite(lf, dir.file("plain/a.tesk"), Rewrite{}); }).rfind("create " + dir.file("plain") + ": ", 0),
            0u);
  // The header goes out in the last write, the final flush of the buffered writer.
  int writes = 0;
  fs::detail::set_fault_hook([&](std::string_view s) { return (writes += s == "write"), 0; });
  rewrite(lf, dir.file("c.tesk"), Rewrite{});
  for (std::string_view step : {"rename", "write"}) {
    int seen = 0;
    fs::detail::set_fault_hook([&](std::string_view s) {
      if (s != step) return 0;
      return step == "rename" || ++seen == writes ? EIO : 0;
    });
    const std::string m = error_of([&] { rewrite(lf, dir.file("b.tesk"), Rewrite{}); });
    fs::detail::set_fault_hook(nullptr);
    const std::string prefix = (step == "rename" ? "rename " : "flush ") + dir.file("b.tesk") + ".";
    EXPECT_EQ(m.rfind(prefix, 0), 0u) << m;
    EXPECT_TRUE(m.ends_with(".tmp: Input/output error")) << m;
  }
}

// The texts of an edit's lock and size look-ups, each naming the level. The first size
// look-up precedes any change; the second follows the commit, so the edit is in and
// only the cut of what lies past the new section is left undone.
TEST(PutExt, FileSystemFailureTexts) {
  FaultReset reset;
  TempDir dir;
  BakedLevel l = levelfix::sample();
  l.extensions.push_back(Extension{"tesk.shots", codec::shots_encode(shots(1)), 0, false});
  const std::string base = written(dir, l, "base.tesk");
  const std::vector<uint8_t> shorter = codec::shots_encode(shots(5, 1));
  struct Case {
    std::string step;
    int nth;
    std::string text;
    bool edited;
  };
  const std::string path = dir.file("a.tesk");
  const std::vector<Case> cases = {
      {"lock", 1, "lock " + path + ": Input/output error", false},
      {"stat", 1, "stat " + path + ": Input/output error", false},
      {"stat", 2, "stat " + path + ": Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + " " + std::to_string(c.nth));
    fs::write_file(path, fs::read_file(base));
    int seen = 0;
    fs::detail::set_fault_hook([&](std::string_view s) { return s == c.step && ++seen == c.nth ? EIO : 0; });
    const std::string m = error_of([&] { put_ext(path, "tesk.shots", shorter); });
    fs::detail::set_fault_hook(nullptr);
    EXPECT_EQ(m, c.text);
    const LevelFile lf = LevelFile::read(path);
    EXPECT_NO_THROW(level(lf));
    EXPECT_EQ(lf.ext_bytes("tesk.shots"), c.edited ? shorter : codec::shots_encode(shots(1)));
    if (!c.edited) {
      EXPECT_EQ(fs::read_file(path), fs::read_file(base));
    }
    put_ext(path, "tesk.shots", shorter);  // the next edit completes it
    EXPECT_EQ(std::filesystem::file_size(path), content_end(LevelFile::read(path)));
  }
}

TEST(Rewrite, KeepsDropsAndPlaces) {
  TempDir dir;
  BakedLevel l = levelfix::sample();
  l.extensions.insert(l.extensions.begin(), Extension{"tesk.shots", codec::shots_encode(shots(1)), 0, false});
  const std::string path = written(dir, l);
  LevelFile lf = LevelFile::read(path);

  // Dropping what the level lacks changes nothing.
  Rewrite same;
  same.drop = {Tag::from_name("tesk.packs"), Tag::from_name("x.none")};
  const std::string out = dir.file("sub/dir/b.tesk");
  EXPECT_EQ(rewrite(lf, out, same), lf.identity());
  LevelFile b = LevelFile::read(out);
  ASSERT_EQ(b.sections.size(), lf.sections.size());
  for (size_t i = 0; i < b.sections.size(); ++i) {
    EXPECT_EQ(b.sections[i].tag, lf.sections[i].tag);
    EXPECT_EQ(b.sections[i].digest, lf.sections[i].digest);
  }
  EXPECT_EQ(level(b), level(lf));

  // A replacement keeps its place; a new extension lands before the shots, which stay last.
  Rewrite rw;
  rw.put.push_back({codec::cameras_encode({}), tag_of(SectionKind::Cameras), 0, true, false});
  rw.put.push_back({{9, 9}, Tag::from_name("game.new"), 4, false, true});
  rw.drop = {Tag::from_name("tesk.notes")};
  const uint64_t id = rewrite(lf, path, rw);  // over its own source, which stays readable
  EXPECT_EQ(lf.raw_of(lf.sections[0]), LevelFile::read(path).raw_of(LevelFile::read(path).sections[0]));
  LevelFile c = LevelFile::read(path);
  EXPECT_EQ(c.identity(), id);
  EXPECT_NE(id, lf.identity());
  std::vector<std::string> tags;
  for (const auto& s : c.sections) tags.emplace_back(s.tag.as_str());
  const size_t cams = std::find(tags.begin(), tags.end(), "cameras") - tags.begin();
  EXPECT_EQ(tags[cams + 1], "sites");
  EXPECT_EQ(tags.back(), "tesk.shots");
  EXPECT_EQ(tags[tags.size() - 2], "game.new");
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "tesk.notes"), 0);
  const Section* raw = find(c, "game.new");
  EXPECT_EQ(raw->stored, 2u + 16);
  EXPECT_EQ(raw->version, 4);
  EXPECT_TRUE(level(c).cameras.empty());
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(f.path().extension(), f.is_directory() ? "" : ".tesk") << f.path();  // no temporary left
  }
}

TEST(Rewrite, Refusals) {
  TempDir dir;
  const std::string path = written(dir, levelfix::sample());
  LevelFile lf = LevelFile::read(path);
  const std::vector<uint8_t> before = fs::read_file(path);

  Rewrite core;
  core.put.push_back({{}, tag_of(SectionKind::Cameras), 0, false, false});
  EXPECT_EQ(error_of([&] { rewrite(lf, path, core); }), "core section cameras must stay in the level's identity");

  Rewrite many;
  for (int i = 0; i < 1016; ++i) many.put.push_back({{}, Tag::from_name(fmt::format("x.{}", i)), 0, false, false});
  many.drop = {};
  for (const auto& s : lf.sections) many.drop.push_back(s.tag);
  EXPECT_EQ(error_of([&] { rewrite(lf, path, many); }), "1016 sections where the format carries 1024");
  many.put.pop_back();
  const std::string big = dir.file("big.tesk");
  rewrite(lf, big, many);
  EXPECT_EQ(LevelFile::read(big).header.floor, 131072u);

  // A kept section whose bytes changed on disk.
  const Section* tex = find(lf, "textures");
  {
    fs::File f = fs::File::open_rw(path);
    std::vector<uint8_t> b(1);
    f.read_exact_at(tex->offset, b);
    b[0] ^= 0xff;
    f.write_at(tex->offset, b);
  }
  const std::vector<uint8_t> damaged = fs::read_file(path);
  EXPECT_EQ(error_of([&] { rewrite(lf, path, Rewrite{}); }), "`.tesk` textures section does not match its digest");
  EXPECT_EQ(fs::read_file(path), damaged);
  size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) files += f.is_regular_file();
  EXPECT_EQ(files, 2u);
  (void)before;
}

}  // namespace
}  // namespace tesk::file
