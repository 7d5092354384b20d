#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/pool.h"
#include "file/format.h"
#include "jobs/run/fixture.h"
#include "level/blobs.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "symbols/sidecar.h"

namespace tesk_bake::job {
namespace {

using namespace runfix;
using tesk_test::message_of;
using tesk_test::Scratch;
namespace stdfs = std::filesystem;

size_t files_in(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) n += e.is_regular_file() || e.is_symlink();
  return n;
}

tesk::BakedLevel named(const std::string& name) {
  tesk::BakedLevel l = small_level();
  l.name = name;
  return l;
}

struct HookReset {
  ~HookReset() { tesk::fs::detail::set_fault_hook(nullptr); }
};

// A rename that fails (a folder in the way, empty or not) leaves the folder as it was
// and no temporary file beside it, each time.
TEST(SaveViaTemp, AFailedRenameRemovesTheTemporaryFile) {
  Scratch t;
  const std::string full = t.dir("x.tesk");
  t.put("x.tesk/keep", "x");
  const std::string empty = t.dir("y.tesk");
  for (const std::string& target : {full, empty, full}) {
    const std::string m = message_of([&] { save_via_temp(target, small_level()); });
    EXPECT_EQ(m.rfind("move " + target + " into place: ", 0), 0u) << m;
    EXPECT_TRUE(stdfs::is_directory(target));
    EXPECT_EQ(files_in(t.path("")), 0u) << "a temporary file stayed beside " << target;
  }
  EXPECT_TRUE(stdfs::is_regular_file(t.path("x.tesk/keep")));
  // An edit whose output is a folder fails the same way and leaves nothing either.
  const std::string src = t.path("src/a.tesk");
  save_via_temp(src, small_level());
  EXPECT_EQ(message_of([&] { edit_meta(src, full, MetaPatch{}, false); }).rfind("move " + full + " into place: ", 0), 0u);
  EXPECT_EQ(files_in(t.path("")), 0u);
}

TEST(SaveViaTemp, APlantedLinkIsNotWrittenThrough) {
  Scratch t;
  const std::string victim = t.put("victim", "precious");
  const std::string target = t.path("x.tesk");
  stdfs::create_symlink(victim, fmt::format("{}.{}.tmp", target, ::getpid()));
  save_via_temp(target, small_level());
  EXPECT_EQ(tesk::fs::read_file(victim), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(target)));
  EXPECT_TRUE(stdfs::is_symlink(fmt::format("{}.{}.tmp", target, ::getpid())));
}

TEST(SaveViaTemp, CreatesMissingFoldersAndRefusesAFileInTheWay) {
  Scratch t;
  save_via_temp(t.path("a/b/c.tesk"), small_level());
  EXPECT_TRUE(stdfs::is_regular_file(t.path("a/b/c.tesk")));
  t.put("f", "x");
  EXPECT_EQ(message_of([&] { save_via_temp(t.path("f/c.tesk"), small_level()); }).rfind("create " + t.path("f") + ": ", 0),
            0u);
}

// A fault at every write and sync of the level write: the target keeps the old level,
// no temporary file stays, and the next save over it succeeds.
TEST(SaveViaTemp, AFaultAtEachStepKeepsTheOldLevel) {
  Scratch t;
  const std::string target = t.path("x.tesk");
  save_via_temp(target, named("old"));
  const uint64_t old_id = tesk::identity_of(target);
  const uint64_t new_id = [&] {
    Scratch u;
    save_via_temp(u.path("n.tesk"), named("new"));
    return tesk::identity_of(u.path("n.tesk"));
  }();
  ASSERT_NE(old_id, new_id);

  HookReset reset;
  int failed = 0;
  for (int k = 0;; ++k) {
    int seen = 0;
    tesk::fs::detail::set_fault_hook([&](std::string_view) { return seen++ == k ? EIO : 0; });
    bool ok = true;
    try {
      save_via_temp(target, named("new"));
    } catch (const tesk::Error& e) {
      ok = false;
      ++failed;
      EXPECT_NE(e.message().find("create "), std::string::npos) << e.message();
    }
    tesk::fs::detail::set_fault_hook(nullptr);
    if (ok) {
      EXPECT_EQ(tesk::identity_of(target), new_id);
      break;
    }
    EXPECT_EQ(tesk::identity_of(target), old_id) << "fault " << k;
    EXPECT_EQ(files_in(t.root.string()), 1u) << "fault " << k;
    ASSERT_LT(k, 10000);
  }
  EXPECT_GT(failed, 1);
  save_via_temp(target, named("old"));
  EXPECT_EQ(tesk::identity_of(target), old_id);
}

// The process ends at a step: the target is the old or the new level, whole.
TEST(SaveViaTemp, AnEndAtEachStepLeavesOldOrNew) {
  // Children are forked from this process: pool threads that had just finished a task
  // may hold the sanitizer allocator's lock at the fork and leave it held in the child,
  // so the whole test runs on one thread.
  tesk::pool::set_threads(1);
  Scratch t;
  const std::string target = t.path("x.tesk");
  save_via_temp(target, named("old"));
  const uint64_t old_id = tesk::identity_of(target);
  HookReset reset;
  bool saw_new = false;
  for (int k = 0; k < 10000 && !saw_new; ++k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int seen = 0;
      tesk::fs::detail::set_fault_hook([&](std::string_view) {
        if (seen++ == k) ::_exit(3);
        return 0;
      });
      try {
        save_via_temp(target, named("new"));
      } catch (...) {
        ::_exit(4);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const uint64_t id = tesk::identity_of(target);
    EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(target))) << "end at " << k;
    if (WEXITSTATUS(status) == 0) {
      EXPECT_NE(id, old_id);
      saw_new = true;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 3);
      EXPECT_EQ(id, old_id) << "end at " << k;
    }
    for (const auto& e : stdfs::directory_iterator(t.root))
      if (e.path().extension() == ".tmp") stdfs::remove(e.path());
  }
  EXPECT_TRUE(saw_new);
  tesk::pool::set_threads(0);
}

TEST(EditMeta, WritesACopyWithItsSidecar) {
  Scratch t;
  const std::string src = t.path("a.tesk");
  save_via_temp(src, small_level());
  tesk::symbols::Symbols sym;
  sym.sources.resize(2);
  tesk::symbols::save_for(src, sym);
  MetaPatch meta;
  meta.title = "Title";
  const std::string out = t.path("b.tesk");
  const Edited e = edit_meta(src, out, meta, true);
  EXPECT_EQ(e.out, out);
  EXPECT_EQ(e.before, tesk::identity_of(src));
  EXPECT_EQ(e.identity, tesk::identity_of(out));
  EXPECT_NE(e.identity, e.before);
  const tesk::BakedLevel copy = tesk::file::level(tesk::file::read_resolved(out));
  EXPECT_EQ(copy.meta.title, "Title");
  ASSERT_TRUE(copy.meta.origin.has_value());
  EXPECT_EQ(copy.meta.origin->hash, e.before);
  EXPECT_EQ(copy.meta.origin->name, "dm1");
  EXPECT_TRUE(tesk::symbols::status_for(out, e.identity).is<tesk::symbols::Status::Matches>());
}

TEST(EditMeta, TheSameFileByAnotherNameIsRefusedBeforeReading) {
  Scratch t;
  const std::string src = t.put("a.tesk", "not a level");  // reading it would fail otherwise
  stdfs::create_symlink(src, t.path("link.tesk"));
  const std::string rel = stdfs::relative(src, stdfs::current_path()).string();
  const std::string msg = "an edited level is a different map: write it to a new file";
  for (const std::string& out : {t.path("link.tesk"), rel, t.path("./a.tesk")})
    EXPECT_EQ(message_of([&] { edit_meta(src, out, MetaPatch{}, false); }), msg) << out;
  const std::string m = message_of([&] { edit_meta(src, t.path("b.tesk"), MetaPatch{}, false); });
  EXPECT_EQ(m.rfind(src + ": ", 0), 0u) << m;
}

// An output named as its own sidecar would be is refused when a sidecar is carried
// over, before anything is written; without one to carry it is only a name.
TEST(EditMeta, AnOutputNamedAsItsSidecarIsRefusedWhenOneIsCarried) {
  Scratch t;
  const std::string bare = t.path("bare.tesk");
  save_via_temp(bare, small_level());
  const std::string src = t.path("a.tesk");
  save_via_temp(src, small_level());
  tesk::symbols::Symbols sym;
  tesk::symbols::save_for(src, sym);
  const std::string out = t.path("b.quib");
  EXPECT_EQ(message_of([&] { edit_meta(src, out, MetaPatch{}, false); }),
            out + " would be both the level and its symbols sidecar: give the level a name that does not end in .quib");
  EXPECT_FALSE(stdfs::exists(out));
  const Edited e = edit_meta(bare, out, MetaPatch{}, false);
  EXPECT_EQ(e.identity, tesk::identity_of(out));
}

TEST(EditMeta, ASidecarNotCarriedOverIsOnlyAWarning) {
  Scratch t;
  const std::string src = t.path("a.tesk");
  save_via_temp(src, small_level());
  t.put("a.quib", "garbage, not a sidecar");
  const std::string out = t.path("b.tesk");
  tesk::log::Capture logs(tesk::log::Level::Warn);
  const Edited e = edit_meta(src, out, MetaPatch{}, false);
  EXPECT_EQ(e.identity, tesk::identity_of(out));
  EXPECT_EQ(e.identity, e.before);  // nothing changed the level itself
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("WARN tesk_bake::job: " + out + ": symbols not carried over: ", 0), 0u)
      << logs.lines()[0];
}

// An edited copy keeps the map kind of the level it came from: a bake stores the kind
// in the origin, which the edit replaces with one naming the source.
TEST(EditMeta, TheNewOriginKeepsTheMapKind) {
  struct Case {
    tesk::MapKind own;
    std::optional<tesk::MapKind> origin;
    tesk::MapKind want;
  };
  for (const Case& c : {Case{tesk::MapKind::Native, tesk::MapKind::Q3, tesk::MapKind::Q3},
                        Case{tesk::MapKind::Urt, std::nullopt, tesk::MapKind::Urt}}) {
    Scratch t;
    tesk::BakedLevel l = small_level();
    l.meta.kind = c.own;
    if (c.origin) l.meta.origin.emplace().kind = *c.origin;
    const std::string src = t.path("a.tesk");
    save_via_temp(src, l);
    const std::string out = t.path("b.tesk");
    const Edited e = edit_meta(src, out, MetaPatch{}, true);
    const tesk::BakedLevel copy = tesk::file::level(tesk::file::read_resolved(out));
    ASSERT_TRUE(copy.meta.origin.has_value());
    EXPECT_EQ(copy.meta.origin->hash, e.before);
    EXPECT_EQ(copy.meta.origin->kind, c.want);
  }
}

}  // namespace
}  // namespace tesk_bake::job
