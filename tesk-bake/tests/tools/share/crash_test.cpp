#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/fs.h"
#include "krin/read.h"
#include "krin/shared.h"
#include "krin/sysio.h"
#include "level/blobs.h"
#include "level/build.h"
#include "tools/share/levels.h"
#include "tools/share/share.h"

extern char** environ;

namespace tesk_bake::share {
namespace {

using sharetest::As;
using sharetest::keys_of_store;
using sharetest::level_of;
using sharetest::listed;
using sharetest::put;
using sharetest::strict;
using tesk::levelfix::TempDir;
namespace krin = tesk::krin;

ShareOptions options_for(const std::string& folder) {
  ShareOptions o;
  o.store = stdfs::path(folder) / "shared.krin";
  return o;
}

// ---- failures at every step ----------------------------------------------------

// Counts every write, sync and rename of the level writer and the store writer; the
// n-th fails (or, in a child, ends the process there).
struct Counter {
  long at = -1;
  long seen = 0;
  bool kill = false;
  bool tripped = false;
  bool hit() {
    if (seen++ != at) return false;
    if (kill) ::_exit(0);
    tripped = true;
    return true;
  }
};
Counter* g_counter = nullptr;

struct CountingOps : krin::sysio::Ops {
  ssize_t pwrite(int fd, const void* b, size_t n, off_t o) override {
    return g_counter->hit() ? (errno = EIO, -1) : Ops::pwrite(fd, b, n, o);
  }
  int fdatasync(int fd) override { return g_counter->hit() ? (errno = EIO, -1) : Ops::fdatasync(fd); }
  int fsync(int fd) override { return g_counter->hit() ? (errno = EIO, -1) : Ops::fsync(fd); }
  int rename(const char* a, const char* b) override { return g_counter->hit() ? (errno = EIO, -1) : Ops::rename(a, b); }
};

struct Armed {
  CountingOps ops;
  explicit Armed(Counter& c) {
    g_counter = &c;
    krin::sysio::install(&ops);
    tesk::fs::detail::set_fault_hook([](std::string_view step) {
      if (step != "write" && step != "sync" && step != "rename") return 0;
      return g_counter->hit() ? EIO : 0;
    });
  }
  ~Armed() {
    krin::sysio::install(nullptr);
    tesk::fs::detail::set_fault_hook(nullptr);
    g_counter = nullptr;
  }
};

// One folder of levels and a repository of one part, then a run that prunes: one
// image leaves the repository for its level, one new image is shared, the old part goes.
struct Scene {
  TempDir dir;
  std::string folder = dir.file("m");
  std::vector<stdfs::path> given;
  // A copy of another scene's files, as they were set up.
  Scene(const Scene& from, bool prune) : given(), prune(prune) {
    stdfs::copy(from.folder, folder, stdfs::copy_options::recursive);
    for (const auto& g : from.given) given.push_back(stdfs::path(folder) / g.filename());
  }
  explicit Scene(bool prune) : prune(prune) {
    const std::string a = put(folder + "/a.tesk", level_of(1, 2), As::Keyed);
    const std::string b = put(folder + "/b.tesk", level_of(1, 3), As::Keyed);
    const std::string c = put(folder + "/c.tesk", level_of(4, 5), As::Keyed);
    const std::string d = put(folder + "/d.tesk", level_of(4, 6), As::Inline);
    share({a, b, c}, options());
    stdfs::remove(b);
    given = {a, c, d};
  }
  bool prune;
  ShareOptions options() const {
    ShareOptions o = options_for(folder);
    o.prune = prune;
    return o;
  }
  ShareReport run() const { return share(given, options()); }
  // The listed parts' keys and the levels' identities.
  std::pair<std::vector<std::set<Key>>, std::vector<uint64_t>> state() const {
    std::vector<std::set<Key>> parts;
    for (const auto& n : listed(folder)) parts.push_back(keys_of_store(folder + "/" + n));
    std::sort(parts.begin(), parts.end());
    std::vector<uint64_t> ids;
    for (const auto& g : given) ids.push_back(tesk::identity_of(std::string_view(g.string())));
    return {parts, ids};
  }
};

// The child's side of the crash cases: set up by the parent, killed at the n-th step.
TEST(ShareCrash, Child) {
  const char* at = std::getenv("TESK_SHARE_CRASH_AT");
  const char* folder = std::getenv("TESK_SHARE_CRASH_DIR");
  if (!at || !folder) GTEST_SKIP() << "run by ShareCrash.EveryStep";
  ShareOptions o = options_for(folder);
  o.prune = std::getenv("TESK_SHARE_CRASH_PRUNE") != nullptr;
  std::vector<stdfs::path> given = {stdfs::path(folder) / "a.tesk", stdfs::path(folder) / "c.tesk",
                                    stdfs::path(folder) / "d.tesk"};
  Counter c;
  c.at = std::atol(at);
  c.kill = true;
  Armed armed(c);
  share(given, o);
  ::_exit(3);  // the run ended before the step was reached
}

int run_child(const std::string& folder, long at, bool prune) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.push_back("TESK_SHARE_CRASH_AT=" + std::to_string(at));
  env_s.push_back("TESK_SHARE_CRASH_DIR=" + folder);
  if (prune) env_s.push_back("TESK_SHARE_CRASH_PRUNE=1");
  std::vector<char*> env;
  for (auto& s : env_s) env.push_back(s.data());
  env.push_back(nullptr);
  std::string self = stdfs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ShareCrash.Child";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  ::posix_spawn_file_actions_init(&quiet);
  ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, env.data());
  ::posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShareCrash, EveryStep) {
  for (bool prune : {false, true}) {
    const Scene pristine(prune);
    Scene reference(pristine, prune);
    reference.run();
    const auto want = reference.state();
    // Failing steps in process, then children ended at a step.
    // Children are dear under the sanitizers: they end the pruning run, whose old part
    // outlives the level rewrites, at every step.
    for (bool kill : {false, true}) {
      if (kill && !prune) continue;
      for (long at = 0;; ++at) {
        SCOPED_TRACE(fmt::format("prune {}, {} at step {}", prune, kill ? "killed" : "failed", at));
        Scene s(pristine, prune);
        bool reached = true;
        if (kill) {
          const int code = run_child(s.folder, at, prune);
          ASSERT_TRUE(code == 0 || code == 3) << code;
          reached = code == 0;
        } else {
          Counter c;
          c.at = at;
          {
            Armed armed(c);
            try {
              s.run();
            } catch (const std::exception&) {
            }
          }
          reached = c.tripped;
        }
        for (const auto& g : s.given) EXPECT_NO_THROW(strict(g.string())) << g;
        s.run();
        EXPECT_EQ(s.state(), want);
        if (!reached) {
          std::printf("%s: %ld steps\n", kill ? "killed" : "failed", at);
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tesk_bake::share
