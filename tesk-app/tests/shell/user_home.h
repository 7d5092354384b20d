// A fresh user for each test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME in a new
// temporary folder (the Steam client variables unset), restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/child.h"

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
  static std::optional<std::string> python(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TESK_PYTHON, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildRun r = run_child(argv);
    if (r.status != 0) return std::nullopt;
    return std::move(r.out);
  }

  std::filesystem::path root, home, config, data;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace tesk_app::testing
