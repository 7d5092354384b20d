// A fresh user for each test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME in a new
// temporary folder (the Steam client variables unset), restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tesk_app::testing {

class UserHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tesk-user-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = std::filesystem::canonical(tmpl);
    home = root / "home";
    config = root / "config";
    data = root / "data";
    std::filesystem::create_directories(home);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "ProgramFiles(x86)", "ProgramFiles"}) {
      const char* old = std::getenv(v);
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    std::filesystem::remove_all(root);
  }

  static void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  // Debian's Python 3.11 (tomllib) runs `code` with `args` after it; its standard
  // output, or none when it did not exit with 0.
  std::optional<std::string> python(const std::string& code, const std::vector<std::string>& args) {
    const std::filesystem::path out = root / "python.out";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    std::vector<std::string> all = {"python3", "-c", code};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    pid_t pid;
    const int r = posix_spawn(&pid, TESK_PYTHON, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fd);
    if (r != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return get(out);
  }

  std::filesystem::path root, home, config, data;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace tesk_app::testing
