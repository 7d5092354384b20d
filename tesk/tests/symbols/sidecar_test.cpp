/*
 * Tests how a `.quib` file is kept beside its level, on real files in a temporary directory. A
 * sidecar belongs to a level when the stamp in its header equals the identity in the level's
 * header: `save_for` writes that identity into the stamp, `load_for` compares the two, and
 * `restamp` carries a sidecar over to another level. The tests make a sidecar stale by rewriting
 * the level with a new identity. Loading reports trouble as a `Status`, whereas `save_for` and
 * `restamp` throw `Error`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/cursor.h"
#include "core/fs.h"
#include "symbols/quib.h"
#include "symbols/sidecar.h"

namespace tesk::symbols {
namespace {

namespace stdfs = std::filesystem;

// A level without sections: its 64-byte header is the whole file.
void write_level(const stdfs::path& path, uint64_t identity) {
  // The fields add up to 8 + 4 + 4 + 8 + 8 + 4 + 4 + 8 + 8 + 8 = 64 bytes, with `identity` at
  // offset 16.
  std::vector<uint8_t> h = {'T', 'E', 'S', 'K', 0, 0, 0, 0};
  put_le<std::vector<uint8_t>, uint32_t>(h, 0);
  put_le<std::vector<uint8_t>, uint32_t>(h, 0);
  put_le<std::vector<uint8_t>, uint64_t>(h, identity);
  put_le<std::vector<uint8_t>, uint64_t>(h, 0);
  put_le<std::vector<uint8_t>, uint32_t>(h, 0);
  put_le<std::vector<uint8_t>, uint32_t>(h, 0);
  put_le<std::vector<uint8_t>, uint64_t>(h, 64);
  put_le<std::vector<uint8_t>, uint64_t>(h, 64);
  put_le<std::vector<uint8_t>, uint64_t>(h, 0);
  fs::write_file(path.string(), h);
}

void write_raw(const stdfs::path& path, std::span<const uint8_t> bytes) {
  // The stream is a temporary, so the file is flushed and closed by the end of the statement and
  // callers can read it at once. An existing file is truncated.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A small valid record with the stamp left at 0, so a test can see `save_for` fill it in. Its only
// source is row 0.
Symbols sample() {
  Symbols s;
  s.level.name = "q3dm17";
  s.strings = {"worldspawn"};
  Source r;
  r.kind = 1;
  r.index = 3;
  r.name = 0;
  s.sources = {r};
  s.colliders = {{0, 2}};
  s.tri_runs = {{0, 4, 0}};
  s.report.notes = {"baked"};
  return s;
}

class Sidecar : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel out of each other's
    // directories.
    dir = stdfs::temp_directory_path() / ("tesk-sidecar-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before `TearDown` may have left a directory of the same name.
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "maps");
    level = dir / "maps" / "dust.tesk";
    quib = dir / "maps" / "dust.quib";
    write_level(level, 0x1111);
  }
  void TearDown() override { stdfs::remove_all(dir); }

  // Names of everything beside the level, used to show that no temporary file stayed behind. A set
  // is used because directory order is unspecified.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir / "maps")) out.insert(e.path().filename().string());
    return out;
  }

  stdfs::path dir, level, quib;
};

TEST(SidecarPath, ReplacesOrAddsTheExtension) {
  EXPECT_EQ(sidecar_path("maps/dust.tesk"), stdfs::path("maps/dust.quib"));
  EXPECT_EQ(sidecar_path("maps/dust"), stdfs::path("maps/dust.quib"));
  EXPECT_EQ(sidecar_path("dust.v2.tesk"), stdfs::path("dust.v2.quib"));
  // A name that is only a dot and letters counts as having no extension in `std::filesystem`, so
  // the new one is added and nothing is replaced.
  EXPECT_EQ(sidecar_path("maps/.tesk"), stdfs::path("maps/.tesk.quib"));
}

TEST(StatusText, EveryVariant) {
  struct {
    Status status;
    const char* text;
  } cases[] = {
      {Status{Status::Matches{}}, "matches"},
      {Status{Status::Missing{}}, "missing"},
      {Status{Status::Stale{0x1f, 0xfedcba9876543210ull}},
       "stale: sidecar is for 000000000000001f, the level is fedcba9876543210"},
      {Status{Status::Version{2, 0}}, "version 2, this build reads 0"},
      {Status{Status::Unreadable{"x: y"}}, "unreadable: x: y"},
  };
  // Identities are printed as 16 hex digits with leading zeros, so 0x1f becomes 000000000000001f.
  for (const auto& c : cases) EXPECT_EQ(c.status.text(), c.text);
}

TEST_F(Sidecar, MissingThenSavedThenStaleThenCarried) {
  Loaded none = load_for(level);
  EXPECT_TRUE(none.status.is<Status::Missing>());
  EXPECT_EQ(none.status.text(), "missing");
  EXPECT_FALSE(none.symbols);
  // The path is filled in even when nothing is there, so a caller can say where the sidecar was
  // expected.
  EXPECT_EQ(none.path, quib);

  Symbols s = sample();
  // Also changes `s`: the level's identity goes into its stamp. The comparison with the loaded
  // symbols further down relies on that.
  EXPECT_EQ(save_for(level, s), quib);
  EXPECT_EQ(s.stamp, 0x1111u);
  EXPECT_EQ(files(), (std::set<std::string>{"dust.tesk", "dust.quib"}));  // no temporary left

  Loaded got = load_for(level);
  EXPECT_EQ(got.status.text(), "matches");
  ASSERT_TRUE(got.symbols);
  EXPECT_EQ(*got.symbols, s);

  // The level is rewritten; the sidecar now belongs to the old file.
  write_level(level, 0x1f);
  Loaded stale = load_for(level);
  EXPECT_FALSE(stale.symbols);
  ASSERT_TRUE(stale.status.is<Status::Stale>());
  EXPECT_EQ(stale.status.text(), "stale: sidecar is for 0000000000001111, the level is 000000000000001f");
  // `status_for` judges against the identity it is given and not the one in the level file. The
  // sidecar still carries 0x1111, so the old identity matches.
  EXPECT_TRUE(status_for(level, 0x1111).is<Status::Matches>());

  // Carried to a copy: the copy matches, the original's sidecar stays as it was.
  stdfs::path copy = dir / "maps" / "copy.tesk";
  write_level(copy, 0x2222);
  auto carried = restamp(level, copy);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, dir / "maps" / "copy.quib");
  Loaded c = load_for(copy);
  EXPECT_EQ(c.status.text(), "matches");
  ASSERT_TRUE(c.symbols);
  // Only the stamp follows the new level; the rows are those of the original.
  EXPECT_EQ(c.symbols->stamp, 0x2222u);
  EXPECT_EQ(c.symbols->sources, s.sources);
  EXPECT_EQ(status_for(level, 0x1111).text(), "matches");
}

TEST_F(Sidecar, RestampWithoutSidecarWritesNothing) {
  stdfs::path copy = dir / "maps" / "copy.tesk";
  write_level(copy, 0x2222);
  EXPECT_FALSE(restamp(level, copy));
  stdfs::create_directory(quib);  // not a regular file: as good as none
  EXPECT_FALSE(restamp(level, copy));
  EXPECT_FALSE(stdfs::exists(dir / "maps" / "copy.quib"));
}

TEST_F(Sidecar, RestampOfAnUnreadableSidecarFails) {
  stdfs::path copy = dir / "maps" / "copy.tesk";
  write_level(copy, 0x2222);
  // Ten bytes are fewer than the 24-byte header. A sidecar that exists but cannot be read is an
  // error, unlike one that is absent.
  write_raw(quib, std::vector<uint8_t>(10, 0));
  try {
    restamp(level, copy);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), quib.string() + ": not a .quib: 10 bytes");
  }
  EXPECT_FALSE(stdfs::exists(dir / "maps" / "copy.quib"));
}

// What a reader says about sidecars that cannot be used.
TEST_F(Sidecar, BadSidecarsReadAsStatus) {
  Symbols s = sample();
  s.stamp = 0x1111;
  const std::vector<uint8_t> good = to_bytes(s);
  // Applies each change to a fresh copy of the good bytes, so damage does not add up across cases.
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  const std::string q = quib.string();
  // The two status columns differ where only the body or the raw size is wrong. `status_for` goes
  // by the header's magic, version and stamp and answers "matches", and the damage shows up once
  // `load_for` unpacks the file.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string header_status;  // from status_for
    std::string load_status;    // from load_for
  } cases[] = {
      {"ten bytes", std::vector<uint8_t>(10, 'Q'), "unreadable: read " + q + ": failed to fill whole buffer",
       "unreadable: read " + q + ": failed to fill whole buffer"},
      {"bad magic", with([](auto& b) { b[7] = 1; }), "unreadable: not a .quib: bad magic",
       "unreadable: not a .quib: bad magic"},
      {"version 2", with([](auto& b) { store_le<uint32_t>(b.data() + 8, 2); }), "version 2, this build reads 0",
       "version 2, this build reads 0"},
      {"other stamp", with([](auto& b) { store_le<uint64_t>(b.data() + 12, 0xabc); }),
       "stale: sidecar is for 0000000000000abc, the level is 0000000000001111",
       "stale: sidecar is for 0000000000000abc, the level is 0000000000001111"},
      {"damaged body", with([](auto& b) { b[24] ^= 0xff; }), "matches", "unreadable: " + q + ": zstd: "},
      {"cut body", with([](auto& b) { b.resize(b.size() - 3); }), "matches", "unreadable: " + q + ": zstd: "},
      {"raw size overclaimed", with([](auto& b) { store_le<uint32_t>(b.data() + 20, 1u << 30 | 1); }), "matches",
       "unreadable: " + q + ": `.quib` claims 1073741825 B raw for "},
  };
  for (const auto& c : cases) {
    write_raw(quib, c.bytes);
    EXPECT_EQ(status_for(level, 0x1111).text(), c.header_status) << c.what;
    Loaded l = load_for(level);
    EXPECT_FALSE(l.symbols) << c.what;
    // Compared as a prefix, because some messages go on with zstd's own wording or with the packed
    // size.
    EXPECT_EQ(l.status.text().substr(0, c.load_status.size()), c.load_status) << c.what;
  }

  stdfs::remove(quib);
  stdfs::create_directory(quib);
  // For `load_for` a directory in the sidecar's place is unreadable, while `restamp` treats the
  // same thing as no sidecar.
  EXPECT_EQ(load_for(level).status.text(), "unreadable: read " + q + ": Is a directory");
}

// A FIFO under the sidecar's name: opened blocking, it would wait for a writer forever.
// Checked in a child with an alarm, so a regression fails instead of hanging.
TEST_F(Sidecar, AFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(quib.c_str(), 0644), 0);
  const std::string want = "unreadable: " + quib.string() + " is not a regular file";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // An unhandled alarm kills the child, so `WIFEXITED` is false in the parent. The result travels
  // in the exit code, since a failed assertion in the child would not reach the parent. `_exit`
  // skips `TearDown`, which would delete the directory the parent still uses.
  if (pid == 0) {
    ::alarm(20);
    bool ok = status_for(level, 0x1111).text() == want && load_for(level).status.text() == want;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "wanted " << want;
}

TEST_F(Sidecar, NotALevel) {
  stdfs::path bogus = dir / "maps" / "bogus.tesk";
  // As long as a real level header, so it is the magic that gets refused and not the length.
  write_raw(bogus, std::vector<uint8_t>(64, 'x'));
  Loaded l = load_for(bogus);
  EXPECT_FALSE(l.symbols);
  EXPECT_EQ(l.path, dir / "maps" / "bogus.quib");
  ASSERT_TRUE(l.status.is<Status::Unreadable>());
  const std::string reason = l.status.get<Status::Unreadable>()->message;
  EXPECT_NE(reason.find("bad magic"), std::string::npos) << reason;

  Symbols s = sample();
  try {
    save_for(bogus, s);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // `save_for` throws the very text that `load_for` put into the status.
    EXPECT_EQ(e.message(), reason);
  }
  // A level that does not exist is `Unreadable`; `Missing` speaks of the sidecar only.
  EXPECT_TRUE(load_for(dir / "maps" / "absent.tesk").status.is<Status::Unreadable>());
}

TEST_F(Sidecar, FailedSaveKeepsThePreviousSidecarAndStillStamps) {
  Symbols s = sample();
  save_for(level, s);
  const auto before = fs::read_file(quib.string());

  // A new identity, so the stamp checked below can only come from the failed save.
  write_level(level, 0x3333);
  Symbols bad = sample();
  bad.colliders[0].source = 5;
  try {
    save_for(level, bad);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "serialize symbols: collider 0 names source 5 of 1");
  }
  // The stamp is set before the symbols are serialized, so the caller's copy is changed even when
  // the save throws.
  EXPECT_EQ(bad.stamp, 0x3333u);
  EXPECT_EQ(fs::read_file(quib.string()), before);
  EXPECT_EQ(files(), (std::set<std::string>{"dust.tesk", "dust.quib"}));
}

TEST_F(Sidecar, StrayTemporaryIsNeitherUsedNorFollowed) {
  // A leftover of the old fixed name, and a link planted under it, stay as they are.
  const stdfs::path stray = dir / "maps" / "dust.quib.tmp";
  const stdfs::path victim = dir / "victim";
  write_raw(victim, std::vector<uint8_t>{'k', 'e', 'e', 'p'});
  // A save that wrote through this name would follow the link and overwrite `victim`, which is why
  // its four bytes are compared afterwards.
  stdfs::create_symlink(victim, stray);
  Symbols s = sample();
  save_for(level, s);
  EXPECT_EQ(load_for(level).status.text(), "matches");
  EXPECT_EQ(fs::read_file(victim.string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(stdfs::is_symlink(stray));
}

// A fault at each write, sync and rename of `save_for`, then: stop, save again in the
// same process, or end there (every later call fails too). The sidecar is always the old
// one whole or the new one, and a failed save leaves no temporary file behind.
TEST_F(Sidecar, AFaultAtAnyStepLeavesTheOldOrTheNewSidecar) {
  // Removes the hook even when a failed `ASSERT` leaves the test early. Otherwise later tests
  // would call a lambda whose captured locals are gone.
  struct Reset {
    ~Reset() { fs::detail::set_fault_hook(nullptr); }
  } reset;
  Symbols old_symbols = sample();
  save_for(level, old_symbols);
  const auto before = fs::read_file(quib.string());
  for (int mode = 0; mode < 3; ++mode) {
    int points = 0;
    // Moves the fault one call further each round until a save finishes without meeting it, so the
    // number of calls need not be known here.
    for (int k = 0;; ++k) {
      SCOPED_TRACE("fault at call " + std::to_string(k) + ", mode " + std::to_string(mode));
      // Puts the old sidecar back before the hook is set, so this write is neither counted nor
      // failed.
      fs::write_file(quib.string(), before);
      Symbols next = sample();
      next.report.notes = {"second"};
      int calls = 0;
      bool tripped = false;
      fs::detail::set_fault_hook([&](std::string_view) {
        if (tripped && mode == 2) return EIO;
        // Lets the first k calls pass and fails the next: with k = 2, calls 0 and 1 succeed and
        // call 2 gets EIO.
        if (calls++ != k) return 0;
        tripped = true;
        return EIO;
      });
      std::string message;
      try {
        save_for(level, next);
      } catch (const Error& e) {
        message = e.message();
      }
      // The hook has to go before the checks, and before the second save of mode 1, which must run
      // without faults.
      fs::detail::set_fault_hook(nullptr);
      Loaded l = load_for(level);
      ASSERT_TRUE(l.symbols) << l.status.text();
      // The save made no more than k calls, so it went through and the new notes must be there.
      // This ends the mode.
      if (!tripped) {
        EXPECT_EQ(l.symbols->report.notes, next.report.notes);
        break;
      }
      ++points;
      EXPECT_TRUE(message.ends_with("Input/output error")) << message;
      EXPECT_EQ(fs::read_file(quib.string()), before);
      EXPECT_EQ(files(), (std::set<std::string>{"dust.tesk", "dust.quib"}));
      if (mode == 1) {
        save_for(level, next);
        EXPECT_EQ(load_for(level).symbols->report.notes, next.report.notes);
      }
      // Stops the test if the number of calls keeps growing and the loop would not end by itself.
      ASSERT_LT(k, 50);
    }
    // Guards against an empty pass: if `save_for` never reached the hook, the first round would
    // break out with no fault tried.
    EXPECT_GE(points, 3);
  }
}

TEST_F(Sidecar, SaveReplacesAnOlderSidecar) {
  Symbols s = sample();
  save_for(level, s);
  write_level(level, 0x4444);
  EXPECT_TRUE(load_for(level).status.is<Status::Stale>());
  Symbols t = sample();
  t.report.notes = {"second"};
  // The old sidecar is stale at this point. `save_for` replaces it whatever its stamp says.
  save_for(level, t);
  Loaded l = load_for(level);
  ASSERT_TRUE(l.symbols);
  EXPECT_EQ(l.symbols->report.notes, t.report.notes);
  EXPECT_EQ(l.symbols->stamp, 0x4444u);
}

}  // namespace
}  // namespace tesk::symbols
