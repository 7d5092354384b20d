#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/fs.h"
#include "core/pool.h"
#include "embed/embed.h"
#include "file/level_file.h"
#include "level/build.h"
#include "level/fixture.h"
#include "embed/write.h"

namespace tesk::file {
namespace {

using levelfix::error_of;
using levelfix::TempDir;

const Section& find(const LevelFile& lf, std::string_view tag) {
  for (const auto& s : lf.sections) {
    if (s.tag.as_str() == tag) return s;
  }
  throw std::runtime_error("no section");
}

std::span<const uint8_t> stored_of(const std::vector<uint8_t>& file, const Section& s) {
  return std::span<const uint8_t>(file).subspan(s.offset, s.stored);
}

TEST(Write, LayoutDigestsAndIdentity) {
  TempDir dir;
  const std::string path = dir.file("a.tesk");
  write(path, levelfix::sample());
  const std::vector<uint8_t> bytes = fs::read_file(path);
  const LevelFile lf = LevelFile::read(path);
  const uint64_t n = lf.sections.size();
  const uint64_t floor = lf.header.floor;
  EXPECT_EQ(lf.header.table_offset, 64u);
  EXPECT_EQ(floor, payload_floor(n));

  uint64_t at = floor;
  for (const auto& s : lf.sections) {
    EXPECT_EQ(s.offset, at) << s.tag.as_str();  // back to back from the floor
    at += s.stored;
    const blake3::Hash h = blake3::hash_serial(stored_of(bytes, s));
    EXPECT_TRUE(std::equal(s.digest.begin(), s.digest.end(), h.begin())) << s.tag.as_str();
  }
  EXPECT_EQ(bytes.size(), at);
  for (uint64_t i = 64 + 64 * n; i < floor; ++i) ASSERT_EQ(bytes[i], 0) << i;
  for (int i = 12; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  for (int i = 56; i < 64; ++i) EXPECT_EQ(bytes[i], 0);

  const std::span<const uint8_t> region(bytes.data() + 64, floor - 64);
  EXPECT_EQ(lf.header.table_digest, table_digest(region, n));
  EXPECT_EQ(lf.header.identity, identity_of(lf.sections));

  // Every section but the embedded store is exactly what packing its raw bytes gives.
  for (const auto& s : lf.sections) {
    if (s.tag.as_str() == "tesk.assets") continue;
    EXPECT_EQ(payload::pack_section(lf.raw_of(s)), std::vector<uint8_t>(stored_of(bytes, s).begin(),
                                                                          stored_of(bytes, s).end()))
        << s.tag.as_str();
  }
}

TEST(Write, EmbeddedStoreIsStoredRaw) {
  TempDir dir;
  BakedLevel l;
  BakedImage big;
  big.width = 1024;
  big.height = 1024;
  big.encoding = ImageEncoding::Rgba8;
  big.bytes.assign(4 * 1024 * 1024 + 100, 7);  // compresses to nearly nothing
  l.textures = {big};
  l.materials.clear();
  const std::string path = dir.file("a.tesk");
  write(path, l);
  const std::vector<uint8_t> bytes = fs::read_file(path);
  const LevelFile lf = LevelFile::read(path);
  const Section& a = find(lf, "tesk.assets");
  const uint64_t chunks = (a.raw + payload::CHUNK_MAX - 1) / payload::CHUNK_MAX;
  EXPECT_EQ(a.stored, a.raw + 12 * chunks + 4);
  for (const auto& c : payload::chunk_index(stored_of(bytes, a), a.raw).chunks) EXPECT_EQ(c.codec, payload::CODEC_RAW);
  EXPECT_EQ(a.flags, 0);
  EXPECT_EQ(level(lf).textures, l.textures);
}

TEST(Write, ChunkBoundaries) {
  TempDir dir;
  BakedLevel l;
  l.extensions = {Extension{"x.empty", {}, 0, false},
                  Extension{"x.exact", std::vector<uint8_t>(payload::CHUNK_MAX, 1), 0, false},
                  Extension{"x.over", std::vector<uint8_t>(payload::CHUNK_MAX + 1, 2), 0, false}};
  const std::string path = dir.file("a.tesk");
  pool::set_threads(1);  // a channel of one message and two buffers
  write(path, l);
  pool::set_threads(0);
  const std::vector<uint8_t> bytes = fs::read_file(path);
  const LevelFile lf = LevelFile::read(path);
  const Section& e = find(lf, "x.empty");
  EXPECT_EQ(e.stored, 4u);
  EXPECT_EQ(e.raw, 0u);
  EXPECT_EQ(payload::chunk_index(stored_of(bytes, find(lf, "x.exact")), payload::CHUNK_MAX).chunks.size(), 1u);
  const auto over = payload::chunk_index(stored_of(bytes, find(lf, "x.over")), payload::CHUNK_MAX + 1).chunks;
  ASSERT_EQ(over.size(), 2u);
  EXPECT_EQ(over[1].raw, 1u);
  EXPECT_EQ(lf.extensions(), l.extensions);
}

// The writer does not check the model: a level its strict reader refuses is written,
// opens, and is refused when read whole, with the message the check would have given.
// Only an image side past the format, which no reader could open, is refused first.
TEST(Write, TheModelIsCheckedWhenReadNotWhenWritten) {
  struct Case {
    std::string name;
    void (*change)(BakedLevel&);
    std::string message;
    bool written;
  };
  const std::vector<Case> cases = {
      {"camera name",
       [](BakedLevel& l) { l.cameras[0].name.assign(257, 'c'); },
       "`.tesk` cameras section: a camera name of 257 bytes", true},
      {"camera value", [](BakedLevel& l) { l.cameras[0].yaw = NAN; },
       "`.tesk` cameras section: camera \"overview\" has a non-finite value", true},
      {"site name", [](BakedLevel& l) { l.sites[0].name.assign(65, 's'); },
       "`.tesk` sites section: a site name of 65 bytes", true},
      {"site bounds", [](BakedLevel& l) { l.sites[0].lo[2] = 6; },
       "`.tesk` sites section: site \"A\" has its bounds crossed", true},
      {"cross reference", [](BakedLevel& l) { l.batches[0].material = 4; }, "batch 0 wants material 4 of 1", true},
      {"variants", [](BakedLevel& l) { l.variants.variants.push_back(l.variants.variants[0]); },
       "`.tesk` variants section: two variants are called \"day\"", true},
      {"acoustics", [](BakedLevel& l) { l.acoustics.edges[0].to = 5; },
       "`.tesk` acoustics section: acoustic edge 0 runs to probe 5, of 1", true},
      {"image extent", [](BakedLevel& l) { l.cubemaps[0].width = 0; }, "`.tesk` cubemaps section: an image is 0x2",
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    BakedLevel l = levelfix::sample();
    c.change(l);
    const std::string path = dir.file("a.tesk");
    if (!c.written) {
      EXPECT_EQ(error_of([&] { write(path, l); }), c.message) << c.name;
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
      continue;
    }
    ASSERT_NO_THROW(write(path, l)) << c.name;
    const LevelFile lf = LevelFile::read(path);
    EXPECT_EQ(error_of([&] { level(lf); }), c.message) << c.name;
  }
}

TEST(Write, PlanAndKeyingRefusalsLeaveAnEmptyFile) {
  TempDir dir;
  const std::string path = dir.file("a.tesk");
  BakedLevel l;
  l.extensions = {Extension{"tesk.blobs", {}, 0, false}};
  EXPECT_EQ(error_of([&] { write(path, l); }), "extension section \"tesk.blobs\" is written by the level writer itself");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  l.extensions.clear();
  std::vector<uint8_t> b = levelfix::pattern(10, 1);
  l.blobs = {BakedBlob{krin::Key::of(b), 11, krin::Kind::Audio, b}};
  EXPECT_EQ(error_of([&] { write(path, l); }), "blob 0 does not match the key and size the level gives it");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// 300 MiB of zeros pack to a few kB: an embedded store holding them breaks the ratio
// every store reader checks. Keying finds it before the first byte, with the store's
// own message, and the file stays empty.
TEST(Write, AnEmbeddedStoreNoReaderOpensIsRefusedFirst) {
  TempDir dir;
  const std::string path = dir.file("a.tesk");
  BakedLevel l = levelfix::sample();
  l.textures[0].bytes.assign(300u << 20, 0);
  const std::string message = error_of([&] { write(path, l); });
  EXPECT_EQ(message.rfind("`.krin` claims 314573", 0), 0u) << message;
  EXPECT_NE(message.find(" B unpacked from a "), std::string::npos) << message;
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(Write, IntoAnOpenedFileGivesTheSameBytes) {
  TempDir dir;
  const std::string by_path = dir.file("a.tesk");
  write(by_path, levelfix::sample());
  const std::string opened = dir.file("b.tesk");
  {
    fs::File f(::open(opened.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    ASSERT_TRUE(f.valid());
    write_to(f, opened, levelfix::sample());
  }
  EXPECT_EQ(fs::read_file(opened), fs::read_file(by_path));
}

TEST(Write, CreateFailureNamesThePath) {
  TempDir dir;
  const std::string path = dir.file("missing/a.tesk");
  EXPECT_EQ(error_of([&] { write(path, BakedLevel{}); }).rfind("create " + path + ": ", 0), 0u);
}

struct HookReset {
  ~HookReset() { detail::set_section_hook(nullptr); }
};

TEST(Write, SerializerFailuresEndTheWrite) {
  HookReset reset;
  struct Case {
    bool panic;
    std::string message;
  };
  for (const Case& c : {Case{false, "write geometry: boom"}, Case{true, "the level serializer panicked"}}) {
    TempDir dir;
    const std::string path = dir.file("a.tesk");
    BakedLevel l = levelfix::sample();
    l.extensions.push_back(Extension{"x.big", levelfix::pattern(9 << 20, 3), 0, false});
    detail::set_section_hook([&](const Tag& t) {
      if (t.as_str() != "geometry") return;
      if (c.panic) throw Fault("encoder bug");
      fail_text("boom");
    });
    EXPECT_EQ(error_of([&] { write(path, l); }), c.message);
    // Whatever reached the disk lies under an all-zero header that every reader refuses.
    const std::vector<uint8_t> bytes = fs::read_file(path);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + std::min<size_t>(64, bytes.size()),
                            [](uint8_t v) { return v == 0; }));
    EXPECT_THROW(LevelFile::read(path), Error);
  }
}

struct FaultReset {
  ~FaultReset() { fs::detail::set_fault_hook(nullptr); }
};

size_t temps_in(const TempDir& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path().extension() == ".tmp";
  return n;
}

// A level is saved as its callers save one: written to a temporary beside the target,
// then synced and renamed over it. A fault at each write, sync and rename, then: stop,
// write the same path again, or end the process right there. The target always reads
// whole with the old level or the new one, and what a failed write leaves behind never
// opens as a level, since its header goes out last.
TEST(Write, AFaultAtAnyStepLeavesTheOldOrTheNewLevel) {
  // Children are forked from this process: pool threads that had just finished a task
  // may hold the sanitizer allocator's lock at the fork and leave it held in the child,
  // so the whole test runs on one thread.
  pool::set_threads(1);
  FaultReset reset;
  TempDir dir;
  const std::string target = dir.file("a.tesk");
  write(target, levelfix::sample());
  const std::vector<uint8_t> old_bytes = fs::read_file(target);
  BakedLevel next = levelfix::sample();
  next.extensions.push_back(Extension{"x.big", levelfix::pattern(3u << 20, 4), 0, false});

  // Which level the target holds, read strictly and whole: 0 the old, 1 the new.
  auto held = [&] {
    const LevelFile lf = LevelFile::read(target);
    const BakedLevel got = level(lf);
    if (got.extensions == levelfix::sample().extensions) return 0;
    return got.extensions == next.extensions ? 1 : -1;
  };
  const int old_id = 0, new_id = 1;
  ASSERT_EQ(held(), old_id);

  enum class Mode { Stop, Again, End };
  for (Mode mode : {Mode::Stop, Mode::Again, Mode::End}) {
    int points = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE(fmt::format("fault at call {}, mode {}", k, static_cast<int>(mode)));
      ASSERT_LT(k, 200);
      fs::write_file(target, old_bytes);
      int calls = 0;
      if (mode == Mode::End) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          ::alarm(60);
          fs::detail::set_fault_hook([&](std::string_view) {
            if (calls++ == k) ::_exit(0);
            return 0;
          });
          try {
            fs::TempFile t(target);
            write(t.path(), next);
            t.commit();
          } catch (...) {
            ::_exit(2);
          }
          ::_exit(1);  // finished before the k-th step
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_NE(WEXITSTATUS(status), 2);
        const int id = held();
        if (WEXITSTATUS(status) == 1) {
          EXPECT_EQ(id, new_id);
          EXPECT_EQ(temps_in(dir), 0u);
          break;
        }
        ++points;
        EXPECT_TRUE(id == old_id || id == new_id);
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
          if (e.path().extension() == ".tmp") std::filesystem::remove(e.path());  // the dead process's
        }
        continue;
      }

      bool tripped = false;
      fs::detail::set_fault_hook([&](std::string_view) {
        if (calls++ != k) return 0;
        tripped = true;
        return EIO;
      });
      std::string message, tmp;
      bool in_write = false;
      {
        fs::TempFile t(target);
        tmp = t.path();
        try {
          write(t.path(), next);
        } catch (const Error& e) {
          message = e.message();
          in_write = true;
          EXPECT_THROW(LevelFile::read(t.path()), Error) << message;
        }
        if (in_write && mode == Mode::Again) {  // the same path again
          EXPECT_NO_THROW(write(t.path(), next));
        }
        if (!in_write || mode == Mode::Again) {
          try {
            t.commit();
          } catch (const Error& e) {
            message = e.message();
          }
        }
      }
      fs::detail::set_fault_hook(nullptr);
      if (!tripped) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(held(), new_id);
        break;
      }
      ++points;
      const std::vector<std::string> texts = {"Input/output error", "flush the level: Input/output error",
                                              "rename " + tmp + ": Input/output error"};
      EXPECT_NE(std::find(texts.begin(), texts.end(), message), texts.end()) << message;
      EXPECT_EQ(temps_in(dir), 0u) << message;
      if (mode == Mode::Again && !in_write) {
        // The temporary went with the failed commit: save afresh.
        fs::TempFile t(target);
        write(t.path(), next);
        t.commit();
      }
      if (mode == Mode::Again) {
        EXPECT_EQ(held(), new_id) << message;
      } else {
        EXPECT_EQ(fs::read_file(target), old_bytes) << message;
        EXPECT_EQ(held(), old_id);
      }
    }
    EXPECT_GT(points, 4);
  }
  pool::set_threads(0);
}

TEST(Write, FullDiskFailsWithoutHanging) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  BakedLevel l;
  l.extensions = {Extension{"x.big", levelfix::pattern(12 << 20, 5), 0, false}};
  const std::string message = error_of([&] { write("/dev/full", l); });
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
}

}  // namespace
}  // namespace tesk::file
