// Levels for the probe tests: the diagnostics' room written to a file (with a sidecar
// when asked), the probe run into a string, and a few text helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checks/room.h"
#include "embed/write.h"
#include "symbols/sidecar.h"
#include "tools/probe/probe.h"

namespace tesk_bake::probe::testing {

namespace stdfs = std::filesystem;

struct Dir {
  stdfs::path path;
  Dir() {
    char tmpl[] = "/tmp/tesk-probe-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Dir() {
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// The room with its untextured images given pixels, so the level writes.
inline tesk_diag::testing::Room room() {
  tesk_diag::testing::Room r;
  tesk::BakedImage t;
  t.width = t.height = 2;
  t.encoding = tesk::ImageEncoding::Rgba8;
  t.bytes.assign(16, 0x80);
  for (auto& tex : r.level.textures) tex = t;
  for (auto& page : r.level.lightmaps) page.color = t;
  return r;
}

inline std::string write_level(const Dir& dir, const tesk::BakedLevel& level, const std::string& name = "level.tesk") {
  const std::string path = dir.file(name);
  tesk::file::write(path, level);
  return path;
}

struct Probed {
  std::string text;
  bool flag = false;
};

inline Probed probe(const std::string& path, const Options& o) {
  Probed p;
  p.flag = run(path, o, [&](std::string_view t) { p.text.append(t); });
  return p;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The lines that begin with `prefix`.
inline std::vector<std::string> starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(text))
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

}  // namespace tesk_bake::probe::testing
