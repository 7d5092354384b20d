// A synthetic Steam home for tests: a temporary folder with HOME pointed into it
// (and the other client variables unset), restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Googletest makes a new fixture object for each test, so every test gets its own empty folder.
// The environment belongs to the whole process, which is why it has to be put back before the next
// test runs.
class SteamHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tesk-steam-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Resolved, so that paths built from `root` equal the canonical paths the tests expect even
    // where /tmp is a link.
    root = fs::canonical(tmpl);
    for (const char* v : {"HOME", "XDG_DATA_HOME", "ProgramFiles(x86)", "ProgramFiles"}) {
      const char* old = std::getenv(v);
      // The text is copied before unsetenv, and an unset variable is kept apart from an empty one
      // so that TearDown can unset it again.
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    // Has to follow the loop, which clears HOME as well.
    setenv("HOME", (root / "home").c_str(), 1);
    fs::create_directories(root / "home");
  }
  void TearDown() override {
    // Also undoes what a test body set itself, as long as the variable is in the list in SetUp.
    for (auto& [k, v] : saved) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    fs::remove_all(root);
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A library folder with steamapps and the given app manifests' install folders.
  fs::path library(const std::string& name) {
    // The folders are made first because fs::canonical fails on a path that does not exist.
    fs::path p = root / name;
    fs::create_directories(p / "steamapps" / "common");
    return fs::canonical(p);
  }
  // Empty `flags` leaves the StateFlags line out altogether, and `make_dir` false gives a manifest
  // whose install folder is missing. Values are pasted in unescaped.
  void manifest(const fs::path& lib, uint32_t app, const std::string& installdir, const std::string& flags,
                bool make_dir = true) {
    std::string body = "\"AppState\"\n{\n\t\"appid\"\t\"" + std::to_string(app) + "\"\n\t\"name\"\t\"Game " +
                       std::to_string(app) + "\"\n\t\"installdir\"\t\"" + installdir + "\"\n\t\"buildid\"\t\"77\"\n";
    if (!flags.empty()) body += "\t\"StateFlags\"\t\"" + flags + "\"\n";
    body += "}\n";
    write(lib / "steamapps" / ("appmanifest_" + std::to_string(app) + ".acf"), body);
    if (make_dir) fs::create_directories(lib / "steamapps" / "common" / installdir);
  }
  // Each pair is a library path and the ready-made lines of its "apps" block; the blocks are
  // numbered from "0". Without `top_key` those numbered blocks stand at the top level of the text.
  std::string folders_vdf(const std::vector<std::pair<fs::path, std::string>>& libs, bool top_key = true) {
    std::string s = top_key ? "\"libraryfolders\"\n{\n" : "";
    int i = 0;
    for (auto& [p, apps] : libs) {
      s += "\t\"" + std::to_string(i++) + "\"\n\t{\n\t\t\"path\"\t\t\"" + p.string() + "\"\n\t\t\"apps\"\n\t\t{\n" + apps +
           "\t\t}\n\t}\n";
    }
    if (top_key) s += "}\n";
    return s;
  }

  fs::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
