// The GUI's log: the tail's bound and order, the time prefix, the file's rotation at
// start-up and the logger's filter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/error.h"
#include "logfile/logfile.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app;
using tesk::log::Level;

// A path that can't be opened reads as "", so a missing log shows up as a failed comparison, not
// as an error here. Binary mode keeps the bytes as written.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder for one test. The process id in its name keeps test programs running side by
// side apart, and a leftover of the same name is removed first.
struct Folder {
  fs::path path = fs::temp_directory_path() / fmt::format("tesk-logfile-test-{}", ::getpid());
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    // The log closes before its folder goes, so lines from a later test don't go to a removed
    // file.
    logfile::close_file();
    fs::remove_all(path);
  }
};

// 250 lines into a bound of 200 push out the first 50, so the front is call 51. Since 250 exceeds
// the bound, lines logged by earlier tests can't change the result.
TEST(Logfile, TailKeepsTheNewestTwoHundredInOrder) {
  for (int i = 1; i <= 250; ++i) logfile::line_at(fmt::format("call {}", i), 3600);
  const auto t = logfile::tail();
  ASSERT_EQ(t.size(), 200u);
  EXPECT_EQ(t.front(), "01:00:00 call 51");
  EXPECT_EQ(t.back(), "01:00:00 call 250");
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], fmt::format("01:00:00 call {}", 51 + i));
}

TEST(Logfile, PrefixIsTheUtcTimeOfDay) {
  // Whole days drop out: 20 * 86400 + 11045 leaves 11045 seconds, which is 03:04:05. A time before
  // the epoch is held at midnight and doesn't wrap to 23:59:55.
  const struct {
    int64_t at;
    const char* line;
  } cases[] = {
      {86399, "23:59:59 a"},
      {86400, "00:00:00 a"},
      {20 * 86400 + 3 * 3600 + 4 * 60 + 5, "03:04:05 a"},
      {-5, "00:00:00 a"},
  };
  for (const auto& c : cases) {
    logfile::line_at("a", c.at);
    EXPECT_EQ(logfile::tail().back(), c.line) << c.at;
  }
}

TEST(Logfile, FileTakesEveryLineAfterItOpens) {
  Folder f;
  // Folder makes just its own path, so opening the log has to create "deep/er" itself.
  const fs::path log = f.path / "deep" / "er" / "tesk-app.log";
  logfile::line_at("before", 0);
  logfile::open_file(log);
  logfile::line_at("one", 0);
  logfile::line_at("two\nlines", 0);
  // Read while the log is still open, so a line must have reached the file by the time line_at
  // returns. The second half of a two-line message gets no time prefix of its own.
  EXPECT_EQ(read_all(log), "00:00:00 one\n00:00:00 two\nlines\n");
  logfile::close_file();
  logfile::line_at("after", 0);
  EXPECT_EQ(read_all(log), "00:00:00 one\n00:00:00 two\nlines\n");
  EXPECT_EQ(logfile::tail().back(), "00:00:00 after");
}

// The bound itself still counts as small enough: a log of exactly ROTATE_ABOVE bytes is appended
// to, and one byte more moves it to ".old".
TEST(Logfile, RotatesOnlyAboveFourMebibytes) {
  const struct {
    uint64_t size;
    bool moved;
  } cases[] = {{logfile::ROTATE_ABOVE, false}, {logfile::ROTATE_ABOVE + 1, true}, {0, false}};
  for (const auto& c : cases) {
    Folder f;
    const fs::path log = f.path / "tesk-app.log";
    const fs::path old = f.path / "tesk-app.log.old";
    // An older generation is already there: a rotation has to replace it, and a plain start has to
    // leave it alone.
    std::ofstream(old) << "older generation\n";
    std::ofstream(log).close();
    fs::resize_file(log, c.size);
    logfile::open_file(log);
    logfile::line_at("new", 0);
    logfile::close_file();
    if (c.moved) {
      EXPECT_EQ(fs::file_size(old), c.size);
      EXPECT_EQ(read_all(log), "00:00:00 new\n");
    } else {
      EXPECT_EQ(read_all(old), "older generation\n");
      // The 13 bytes are "00:00:00 new" and its newline: 8 + 1 + 3 + 1.
      EXPECT_EQ(fs::file_size(log), c.size + 13);
    }
  }
}

TEST(Logfile, UnopenableFileLeavesTheTail) {
  Folder f;
  fs::create_directories(f.path / "tesk-app.log");  // a folder where the file should be
  logfile::open_file(f.path / "tesk-app.log");
  logfile::line_at("still here", 0);
  EXPECT_EQ(logfile::tail().back(), "00:00:00 still here");
}

// An empty or relative XDG value counts as unset and falls back to the home folder. With an empty
// or missing home as well there is no folder at all.
TEST(Logfile, DataFolderFollowsXdg) {
  const struct {
    const char* xdg;
    const char* home;
    std::optional<fs::path> folder;
  } cases[] = {
      {"/x/data", "/home/u", fs::path("/x/data/tesk")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share/tesk")},
      {"", "/home/u", fs::path("/home/u/.local/share/tesk")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share/tesk")},
      {"/x/data", nullptr, fs::path("/x/data/tesk")},
      {nullptr, nullptr, std::nullopt},
      {"rel", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(logfile::data_folder(c.xdg, c.home), c.folder) << (c.xdg ? c.xdg : "-");
}

TEST(Logfile, ConfigFolderFollowsXdg) {
  const struct {
    const char* xdg;
    const char* home;
    std::optional<fs::path> folder;
  } cases[] = {
      {"/x/config", "/home/u", fs::path("/x/config/tesk")},
      {nullptr, "/home/u", fs::path("/home/u/.config/tesk")},
      {"", "/home/u", fs::path("/home/u/.config/tesk")},
      {"config", "/home/u", fs::path("/home/u/.config/tesk")},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(logfile::config_folder(c.xdg, c.home), c.folder) << (c.xdg ? c.xdg : "-");
}

// At Info a target has to begin with "tesk", in lower case; "tes" and "Tesk_app" fail that.
// Warnings and errors pass from outside targets too, while Debug and Trace are dropped even for
// the program's own.
TEST(Logfile, FileLogHoldsOutsideTargetsToWarnings) {
  const struct {
    Level level;
    const char* target;
    bool written;
  } cases[] = {
      {Level::Info, "tesk_bake::q3", true},   {Level::Info, "tesk", true},
      {Level::Info, "tes", false},            {Level::Info, "kestrune::stream", false},
      {Level::Warn, "kestrune::stream", true}, {Level::Error, "zstd", true},
      {Level::Info, "Tesk_app", false},       {Level::Debug, "tesk_app", false},
      {Level::Trace, "tesk_app", false},
  };
  const logfile::FileLog log;
  for (const auto& c : cases) {
    EXPECT_EQ(log.enabled(c.level, c.target), c.written) << c.target;
    // The marker makes a dropped message visible: if log() wrote nothing, the marker is still the
    // tail's last line.
    logfile::line_at("marker", 0);
    // Called without asking enabled() first, so log() has to apply the filter by itself.
    log.log({c.level, c.target, "message"});
    const std::string last = logfile::tail().back();
    if (c.written) {
      // FileLog stamps the current time, which the test can't know; 9 skips "HH:MM:SS" and the
      // space.
      EXPECT_EQ(last.substr(9), fmt::format("{} {}: message", tesk::log::level_name(c.level), c.target));
    } else {
      EXPECT_EQ(last, "00:00:00 marker") << c.target;
    }
  }
}

TEST(Logfile, StartKeepsALoggerAlreadyThereAndDropsDebug) {
  Folder f;
  ::setenv("XDG_DATA_HOME", f.path.c_str(), 1);
  // Capture takes Trace, so the missing debug line below comes from the Info level that start()
  // sets.
  tesk::log::Capture capture(Level::Trace);
  logfile::start();
  EXPECT_EQ(tesk::log::max_level(), Level::Info);
  tesk::log::info("tesk_app::test", "through the capture");
  tesk::log::debug("tesk_app::test", "dropped");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"INFO tesk_app::test: through the capture"}));
  // The log file is opened even though the messages go on to the capture.
  EXPECT_TRUE(fs::exists(f.path / "tesk" / "tesk-app.log"));
}

// An exception escaping a thread ends the process as usual, after its place and text
// reached the log.
TEST(Logfile, UncaughtFaultIsLoggedBeforeTheUsualEnd) {
  Folder f;
  const fs::path err = f.path / "stderr.txt";
  // The fault ends the process it happens in, so it runs in a child and the parent reads what is
  // left behind.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_DATA_HOME", f.path.c_str(), 1);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    // start() keeps a logger that is already there, so the sink is cleared to let the file's own
    // logger in.
    tesk::log::set_sink({});
    logfile::start();
    // Nothing catches the throw inside the thread, so std::terminate runs. The _exit(0) after it
    // is reached if the process survives, and WIFSIGNALED then fails.
    std::thread([] { throw tesk::Fault("boom", "there.cpp", 7); }).join();
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st));
  const std::string log = read_all(f.path / "tesk" / "tesk-app.log");
  EXPECT_NE(log.find(" PANIC there.cpp:7\nboom\n"), std::string::npos) << log;
  // The runtime's own message naming the exception type still reaches stderr, so logging the fault
  // didn't replace the usual end.
  EXPECT_NE(read_all(err).find("tesk::Fault"), std::string::npos);
}

}  // namespace
