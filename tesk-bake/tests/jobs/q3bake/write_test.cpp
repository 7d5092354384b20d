// Writing a baked level and its sidecar: a fault at any step leaves each file with its
// old content or its new one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/error.h"
#include "core/fs.h"
#include "file/level_file.h"
#include "jobs/q3bake/bake.h"
#include "symbols/sidecar.h"

namespace {

namespace stdfs = std::filesystem;
using namespace tesk_bake;

struct Dir {
  stdfs::path path = stdfs::temp_directory_path() / ("tesk_q3bake_" + std::to_string(getpid()));
  Dir() { stdfs::create_directories(path); }
  ~Dir() { stdfs::remove_all(path); }
};

struct FaultReset {
  ~FaultReset() { tesk::fs::detail::set_fault_hook(nullptr); }
};

tesk::BakedLevel level_named(const std::string& name) {
  tesk::BakedLevel l;
  l.name = name;
  tesk::Spawn s;
  s.pos = {1, 2, 3};
  l.spawns = {s};
  return l;
}

tesk::symbols::Symbols symbols_with(const std::string& text) {
  tesk::symbols::Symbols s;
  s.strings = {text};
  return s;
}

// Stop after the fault, retry with the same records, or fail every later call too (the
// process ending there): the level and the sidecar each hold the old or the new bytes,
// no temporary file stays, and a retry leaves a matching pair.
TEST(Write, AFaultAtAnyStepLeavesTheOldOrTheNewFiles) {
  FaultReset reset;
  Dir dir;
  const std::string path = (dir.path / "m.tesk").string();
  const auto sidecar = tesk::symbols::sidecar_path(path);
  const auto old_level = level_named("old"), new_level = level_named("new");

  auto old_syms = symbols_with("old");
  q3bake::write(path, old_level, old_syms);
  const auto old_bytes = tesk::fs::read_file(path), old_side = tesk::fs::read_file(sidecar.string());
  enum class Mode { Stop, Retry, End };
  for (Mode mode : {Mode::Stop, Mode::Retry, Mode::End}) {
    int points = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE("fault at call " + std::to_string(k) + ", mode " + std::to_string(int(mode)));
      tesk::fs::write_file(path, old_bytes);
      tesk::fs::write_file(sidecar.string(), old_side);
      int calls = 0;
      bool tripped = false;
      tesk::fs::detail::set_fault_hook([&](std::string_view) {
        if (tripped && mode == Mode::End) return EIO;
        if (calls++ != k) return 0;
        tripped = true;
        return EIO;
      });
      std::string message;
      auto syms = symbols_with("new");
      try {
        q3bake::write(path, new_level, syms);
      } catch (const tesk::Error& e) {
        message = e.message();
      }
      tesk::fs::detail::set_fault_hook(nullptr);
      if (!tripped) {
        EXPECT_EQ(message, "");
        EXPECT_TRUE(tesk::symbols::load_for(path).status.is<tesk::symbols::Status::Matches>());
        break;
      }
      ++points;
      EXPECT_TRUE(message.ends_with("Input/output error")) << message;
      if (mode == Mode::Retry) {
        auto again = symbols_with("new");
        ASSERT_NO_THROW(q3bake::write(path, new_level, again));
        const auto loaded = tesk::symbols::load_for(path);
        ASSERT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
        EXPECT_EQ(loaded.symbols->strings, std::vector<std::string>{"new"});
      }
      const auto lf = tesk::file::LevelFile::read(path);
      const bool level_is_old = tesk::fs::read_file(path) == old_bytes;
      if (mode != Mode::Retry) {
        // The sidecar is written after the level: an old level keeps its old sidecar.
        const auto st = tesk::symbols::load_for(path);
        if (level_is_old) {
          EXPECT_TRUE(st.status.is<tesk::symbols::Status::Matches>()) << st.status.text();
          EXPECT_EQ(st.symbols->strings, std::vector<std::string>{"old"});
        } else {
          EXPECT_FALSE(st.status.is<tesk::symbols::Status::Unreadable>()) << st.status.text();
        }
      }
      size_t temps = 0;
      for (const auto& e : stdfs::directory_iterator(dir.path)) temps += e.path().extension() == ".tmp";
      EXPECT_EQ(temps, 0u) << message;
      ASSERT_LT(k, 200);
    }
    EXPECT_GT(points, 4);
  }
}

TEST(Write, AFolderThatIsAFileFailsNamingIt) {
  Dir dir;
  tesk::fs::write_file((dir.path / "plain").string(), std::string_view("x"));
  auto s = symbols_with("x");
  const std::string target = (dir.path / "plain" / "m.tesk").string();
  try {
    q3bake::write(target, level_named("x"), s);
    FAIL() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_NE(e.message().find((dir.path / "plain").string()), std::string::npos) << e.message();
  }
}

}  // namespace
