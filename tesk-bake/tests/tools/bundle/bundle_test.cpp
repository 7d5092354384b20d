// Bundles of small levels in each mode: refusals in order, the staging folder and its
// mark, the index against the folder, report paths in the target, strict opens from
// the moved folder alone, and failures injected at every step and I/O call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/fs.h"
#include "krin/sysio.h"
#include "tools/bundle/bundle.h"
#include "tools/bundle/bundle_fixture.h"
#include "tools/share/levels.h"

namespace tesk_bake::bundle {
namespace {

using bundletest::names_in;
using bundletest::python_check;
using bundletest::spit;
using sharetest::As;
using sharetest::level_of;
using sharetest::put;
using sharetest::strict;
using tesk::fixture::error_of;
using tesk::fixture::TempDir;
using Names = std::set<std::string>;

struct Levels {
  TempDir dir;
  // Every image named by two levels, so the shared parts hold them all.
  std::vector<tesk::BakedLevel> src = {level_of(1, 2), level_of(1, 3), level_of(2, 3)};
  std::vector<stdfs::path> paths;
  Levels() {
    for (size_t i = 0; i < src.size(); ++i)
      paths.push_back(put(dir.file("src/" + std::string(1, char('a' + i)) + ".tesk"), src[i], As::Keyed));
  }
  std::string at(std::string_view name) const { return dir.file(name); }
  Options options(Mode mode, std::string out) const {
    Options o;
    o.mode = mode;
    o.out = std::move(out);
    return o;
  }
};

void expect_images(const stdfs::path& level, const tesk::BakedLevel& want) {
  const tesk::BakedLevel got = strict(level.string());
  ASSERT_EQ(got.textures.size(), want.textures.size()) << level;
  for (size_t t = 0; t < want.textures.size(); ++t) EXPECT_EQ(got.textures[t].bytes, want.textures[t].bytes) << level;
}

TEST(Bundle, RefusalsInOrder) {
  Levels f;
  const std::string full = f.at("full");
  stdfs::create_directories(full);
  spit(stdfs::path(full) / ".hidden", "mine");
  const stdfs::path a = f.paths[0], b = f.paths[1];
  const stdfs::path a2 = put(f.at("other/a.tesk"), f.src[1], As::Keyed);
  const stdfs::path idx = put(f.at("other/index.json"), f.src[1], As::Keyed);
  const stdfs::path mark = put(f.at("other/") + MARK_NAME, f.src[1], As::Keyed);
  auto opts = [&](Mode m, std::string out, bool dry = false) {
    Options o = f.options(m, std::move(out));
    o.dry_run = dry;
    return o;
  };
  struct Case {
    std::vector<stdfs::path> levels;
    Options options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, opts(Mode::Fat, ""), "a bundle needs at least one level"},
      {{a}, opts(Mode::Fat, ""), "a bundle needs a folder to go in"},
      {{a}, opts(Mode::Shared, full), "sharing images needs two levels or more"},
      {{a, a2}, opts(Mode::Fat, full), "two levels given are called a"},
      {{a, a2}, opts(Mode::Thin, f.at("new")), "two levels given are called a"},
      {{a, a2, b}, opts(Mode::Shared, f.at("new"), true), "two levels given are called a"},
      {{a, idx}, opts(Mode::Fat, full), "a level called index.json cannot go into a bundle; rename it first"},
      {{mark, b}, opts(Mode::Thin, full, true),
       std::string("a level called ") + MARK_NAME + " cannot go into a bundle; rename it first"},
      {{a, b}, opts(Mode::Shared, full), full + " is not empty; choose a new folder"},
      {{a}, opts(Mode::Thin, full, true), full + " is not empty; choose a new folder"},
      {{a}, opts(Mode::Fat, full + "/"), full + "/ is not empty; choose a new folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { bundle(c.levels, c.options); }), c.message) << c.options.out;
  }
  EXPECT_EQ(names_in(full), Names{".hidden"});
  EXPECT_EQ(names_in(f.dir.path()), (Names{"full", "other", "src"}));
}

TEST(Bundle, DryRunsCreateNothing) {
  Levels f;
  for (Mode m : {Mode::Shared, Mode::Fat, Mode::Thin}) {
    Options o = f.options(m, f.at("out/site"));
    o.dry_run = true;
    const Report r = bundle(f.paths, o);
    EXPECT_TRUE(r.dry_run);
    EXPECT_EQ(r.out, f.at("out/site"));
    EXPECT_TRUE(r.files.empty() && r.embed.empty() && r.strip.empty());
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.share.has_value(), m == Mode::Shared);
    if (r.share) {
      ASSERT_EQ(r.share->levels.size(), 3u);
      EXPECT_EQ(r.share->levels[0].out, f.at("out/site/a.tesk"));
    }
    EXPECT_EQ(names_in(f.dir.path()), Names{"src"}) << mode_name(m);
  }
}

TEST(Bundle, EachModeBuildsAFolderItsIndexDescribes) {
  Levels f;
  for (Mode m : {Mode::Shared, Mode::Fat, Mode::Thin}) {
    SCOPED_TRACE(std::string(mode_name(m)));
    const std::string out = f.at(std::string("out/") + std::string(mode_name(m)));
    const Report r = bundle(f.paths, f.options(m, out + "/"));
    EXPECT_FALSE(stdfs::exists(out + ".partial"));
    EXPECT_EQ(python_check(out), "ok");
    const BundleIndex again = index_of(out);
    EXPECT_EQ(r.files, again.objects);
    uint64_t sum = 0;
    for (const Object& o : r.files) sum += o.bytes;
    EXPECT_EQ(r.bytes, sum);
    EXPECT_EQ(r.out, out + "/");
    Names files;
    for (const Object& o : r.files) files.insert(o.name);
    EXPECT_TRUE(files.count("a.tesk") && files.count("b.tesk") && files.count("c.tesk"));
    EXPECT_FALSE(files.count(MARK_NAME));
    switch (m) {
      case Mode::Shared:
        ASSERT_TRUE(r.share);
        EXPECT_TRUE(files.count("shared.json"));
        EXPECT_EQ(r.share->shared.path.rfind(out + "/", 0), 0u) << r.share->shared.path;
        for (const auto& l : r.share->levels) EXPECT_EQ(stdfs::path(l.out).parent_path(), out);
        break;
      case Mode::Fat:
        ASSERT_EQ(r.embed.size(), 3u);
        EXPECT_EQ(r.embed[1].out, out + "/b.tesk");
        break;
      case Mode::Thin:
        ASSERT_EQ(r.strip.size(), 3u);
        EXPECT_EQ(r.strip[2].first, out + "/c.tesk");
        EXPECT_EQ(r.strip[2].second.size(), 16u);
        for (const auto& n : files) EXPECT_FALSE(n.ends_with(".krin")) << n;
        break;
    }
  }
  // Moved away from everything they came from.
  const std::string moved = f.at("moved");
  stdfs::rename(f.at("out"), moved);
  stdfs::remove_all(f.at("src"));
  for (const char* level : {"a", "b", "c"}) {
    SCOPED_TRACE(level);
    const size_t i = static_cast<size_t>(level[0] - 'a');
    expect_images(moved + "/shared/" + level + ".tesk", f.src[i]);
    // Each fat level alone in a folder of its own.
    const std::string alone = moved + "/alone-" + level;
    stdfs::create_directory(alone);
    stdfs::copy_file(moved + "/fat/" + level + ".tesk", alone + "/" + level + ".tesk");
    expect_images(alone + "/" + level + ".tesk", f.src[i]);
    const std::string thin = moved + "/thin/" + std::string(level) + ".tesk";
    EXPECT_NE(error_of([&] { strict(thin); }), "");
    ::setenv("TESK_KRIN_DIRS", (moved + "/shared").c_str(), 1);
    const tesk::BakedLevel got = tesk::file::level(tesk::file::read_resolved(thin));
    ::unsetenv("TESK_KRIN_DIRS");
    EXPECT_EQ(got.textures[0].bytes, f.src[i].textures[0].bytes);
  }
  // Images two levels name lie only in the shared parts.
  const tesk::krin::Key common = tesk::krin::Key::of(f.src[0].textures[0].bytes);
  EXPECT_FALSE(sharetest::embedded_keys(moved + "/shared/a.tesk").count(common));
  EXPECT_TRUE(sharetest::embedded_keys(moved + "/fat/a.tesk").count(common));
}

TEST(Bundle, TargetsAndStagingFolders) {
  Levels f;
  // An empty target is replaced; a missing one is made with its parents.
  stdfs::create_directories(f.at("empty"));
  EXPECT_NO_THROW(bundle(f.paths, f.options(Mode::Fat, f.at("empty"))));
  EXPECT_TRUE(stdfs::exists(f.at("empty/a.tesk")));
  EXPECT_NO_THROW(bundle({f.paths[0]}, f.options(Mode::Thin, f.at("deep/er/site"))));
  EXPECT_EQ(names_in(f.at("deep/er")), Names{"site"});

  // A target that is a file: all the work, then "replace", and no staging left.
  spit(f.at("file"), "user data");
  EXPECT_EQ(error_of([&] { bundle(f.paths, f.options(Mode::Fat, f.at("file"))); }),
            "replace " + f.at("file") + ": Not a directory");
  EXPECT_FALSE(stdfs::exists(f.at("file.partial")));
  EXPECT_EQ(bundletest::slurp(f.at("file")), "user data");
  // A file where a parent of the target must be: the failing folder is named.
  EXPECT_EQ(error_of([&] { bundle(f.paths, f.options(Mode::Fat, f.at("file/under/site"))); }),
            "make " + f.at("file/under/site.partial") + ": mkdir " + f.at("file") + ": File exists");

  // A folder of the staging name that is not ours is never cleared, nor a link to one.
  stdfs::create_directories(f.at("x.partial"));
  spit(f.at("x.partial/keep"), "mine");
  EXPECT_EQ(error_of([&] { bundle(f.paths, f.options(Mode::Fat, f.at("x"))); }),
            "clear " + f.at("x.partial") + ": it holds no mark of a bundle; move it away or remove it");
  EXPECT_EQ(bundletest::slurp(f.at("x.partial/keep")), "mine");
  stdfs::create_directories(f.at("real"));
  spit(f.at("real/") + MARK_NAME, "");
  spit(f.at("real/keep"), "mine");
  stdfs::create_directory_symlink(f.at("real"), f.at("y.partial"));
  EXPECT_NE(error_of([&] { bundle(f.paths, f.options(Mode::Fat, f.at("y"))); }), "");
  EXPECT_EQ(bundletest::slurp(f.at("real/keep")), "mine");
  spit(f.at("z.partial"), "a file");
  EXPECT_EQ(error_of([&] { bundle(f.paths, f.options(Mode::Fat, f.at("z"))); }),
            "clear " + f.at("z.partial") + ": it holds no mark of a bundle; move it away or remove it");

  // A marked one is ours: cleared.
  stdfs::create_directories(f.at("w.partial/old"));
  spit(f.at("w.partial/") + MARK_NAME, "");
  EXPECT_NO_THROW(bundle(f.paths, f.options(Mode::Fat, f.at("w"))));
  EXPECT_FALSE(stdfs::exists(f.at("w.partial")));
  EXPECT_FALSE(stdfs::exists(f.at("w/old")));
}

// A second bundle of the target started while the first is at each of its steps is
// refused as running and changes nothing of the first, which goes on to build its
// bundle; a bundle of another target beside it is not held up.
TEST(Bundle, AnotherBundleOfTheTargetIsRefusedWhileOneRuns) {
  Levels f;
  for (Mode m : {Mode::Fat, Mode::Shared}) {
    for (int at = 8; at <= 11; ++at) {
      const std::string out = f.at("site"), other = f.at("other");
      std::string second, beside;
      bool tried = false;
      detail::set_step_hook([&, at](int n) {
        if (n != at || tried) return;
        tried = true;
        second = error_of([&] { bundle(f.paths, f.options(Mode::Fat, out)); });
        beside = error_of([&] { bundle(f.paths, f.options(Mode::Fat, other)); });
      });
      const std::string first = error_of([&] { bundle(f.paths, f.options(m, out)); });
      detail::set_step_hook(nullptr);
      EXPECT_EQ(first, "") << at;
      EXPECT_EQ(second, "another bundle of " + out + " is running") << at;
      EXPECT_EQ(beside, "") << at;
      EXPECT_EQ(python_check(out), "ok") << at;
      EXPECT_EQ(python_check(other), "ok") << at;
      EXPECT_FALSE(stdfs::exists(out + ".partial")) << at;
      for (const std::string& n : names_in(f.dir.path())) EXPECT_EQ(n.find(".partial."), std::string::npos) << n;
      stdfs::remove_all(out);
      stdfs::remove_all(other);
    }
  }
}

// A file name that is not UTF-8 is kept on disk as it is; only the index's text of it
// is replaced.
TEST(Bundle, LevelNamesThatAreNotUtf8) {
  Levels f;
  const stdfs::path odd = put(f.at("src/l\xff.tesk"), f.src[0], As::Keyed);
  const Report r = bundle({odd}, f.options(Mode::Fat, f.at("site")));
  EXPECT_TRUE(stdfs::exists(f.at("site/l\xff.tesk")));
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].name, "l\xef\xbf\xbd.tesk");
  EXPECT_EQ(r.files[0].etag, bundletest::md5sum(f.at("site/l\xff.tesk")));
}

TEST(Bundle, StagingNames) {
  const std::string cwd = stdfs::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"/out/site", "/out/site.partial"},   {"/out/site/", "/out/site.partial"},
      {"/out/site/.", "/out/site.partial"}, {"/out/site//", "/out/site.partial"},
      {"/out/a/..", "/out.partial"},        {"/", "/.partial"},
      {"rel", cwd + "/rel.partial"},        {".", cwd + ".partial"},
  };
  for (const auto& [target, staging] : cases) EXPECT_EQ(staging_for(target).string(), staging) << target;
}

// Each of steps 8 to 11 failed in process, then the same run again: nothing is left
// behind, and the next run builds the bundle.
TEST(Bundle, FailureAtEachStepLeavesNoStaging) {
  Levels f;
  for (Mode m : {Mode::Shared, Mode::Fat, Mode::Thin}) {
    for (int at = 8; at <= 11; ++at) {
      for (bool existing : {false, true}) {
        const std::string out = f.at("site");
        if (existing) stdfs::create_directories(out);
        detail::set_step_hook([at](int n) {
          if (n == at) tesk::fail("injected at {}", n);
        });
        EXPECT_EQ(error_of([&] { bundle(f.paths, f.options(m, out)); }), fmt::format("injected at {}", at));
        detail::set_step_hook(nullptr);
        EXPECT_FALSE(stdfs::exists(out + ".partial")) << at;
        EXPECT_EQ(stdfs::exists(out), existing) << at;
        if (existing) {
          EXPECT_TRUE(stdfs::is_empty(out));
        }
        stdfs::remove_all(out);
      }
    }
  }
}

// Every write, sync and rename of a bundle failed in turn.
TEST(Bundle, FailureAtEachIoCallLeavesNoStaging) {
  Levels f;
  static std::atomic<int> left = 0;  // syncs run on the pool
  struct Failing : tesk::krin::sysio::Ops {
    static bool hit() { return left-- == 0; }
    ssize_t pwrite(int fd, const void* b, size_t n, off_t o) override {
      return hit() ? (errno = EIO, -1) : tesk::krin::sysio::Ops::pwrite(fd, b, n, o);
    }
    int fdatasync(int fd) override { return hit() ? (errno = EIO, -1) : tesk::krin::sysio::Ops::fdatasync(fd); }
    int fsync(int fd) override { return hit() ? (errno = EIO, -1) : tesk::krin::sysio::Ops::fsync(fd); }
    int rename(const char* a, const char* b) override {
      return hit() ? (errno = EIO, -1) : tesk::krin::sysio::Ops::rename(a, b);
    }
  } ops;
  tesk::krin::sysio::install(&ops);
  tesk::fs::detail::set_fault_hook([](std::string_view step) {
    if (step != "write" && step != "sync" && step != "rename") return 0;
    return Failing::hit() ? EIO : 0;
  });
  for (Mode m : {Mode::Shared, Mode::Fat}) {
    const std::string out = f.at("site");
    bool done = false;
    for (int n = 0; n < 400 && !done; ++n) {
      left = n;
      std::string e = error_of([&] { bundle(f.paths, f.options(m, out)); });
      done = e.empty();
      if (!done) {
        EXPECT_FALSE(stdfs::exists(out + ".partial")) << n << ": " << e;
        EXPECT_FALSE(stdfs::exists(out)) << n << ": " << e;
      }
    }
    left = -1;
    EXPECT_TRUE(done);
    EXPECT_EQ(python_check(out), "ok");
    stdfs::remove_all(out);
  }
  tesk::krin::sysio::install(nullptr);
  tesk::fs::detail::set_fault_hook(nullptr);
}

// A child ended at each step: the next run clears its marked staging folder and builds
// the bundle.
TEST(Bundle, ChildEndedMidBundleIsClearedNextRun) {
  Levels f;
  for (int at = 8; at <= 10; ++at) {
    const std::string out = f.at("site");
    const pid_t pid = ::fork();
    if (pid == 0) {
      detail::set_step_hook([at](int n) {
        if (n == at) ::_exit(0);
      });
      try {
        bundle(f.paths, f.options(Mode::Fat, out));
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at;
    ASSERT_TRUE(stdfs::exists(out + ".partial")) << at;
    EXPECT_FALSE(stdfs::exists(out));
    if (at >= 10) {
      // Past the mark's removal a stale folder is no longer known to be ours.
      EXPECT_NE(error_of([&] { bundle(f.paths, f.options(Mode::Fat, out)); }), "");
      stdfs::remove_all(out + ".partial");
      continue;
    }
    EXPECT_NO_THROW(bundle(f.paths, f.options(Mode::Fat, out)));
    EXPECT_FALSE(stdfs::exists(out + ".partial"));
    EXPECT_EQ(python_check(out), "ok");
    stdfs::remove_all(out);
  }
}

}  // namespace
}  // namespace tesk_bake::bundle
