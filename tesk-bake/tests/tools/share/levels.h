// Small keyed, inline and thin levels for the sharing tests, built with the level
// writer and the section codecs.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "embed/write.h"
#include "krin/read.h"
#include "krin/shared.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/fixture.h"
#include "support/command.h"
#include "tools/share/share.h"

namespace sharetest {

using tesk::levelfix::rgba;

// The sample level with its two textures made of the given seeds. Sky and blob list
// are the same in every such level, so every two of them share those.
inline tesk::BakedLevel level_of(uint32_t a, uint32_t b) {
  tesk::BakedLevel l = tesk::levelfix::sample();
  l.textures = {rgba(a), rgba(b, 1, tesk::ColorSpace::Linear)};
  return l;
}

enum class As { Keyed, Inline, Thin };

// Writes the level to `path`; a thin level's store is not written anywhere.
inline std::string put(const std::string& path, const tesk::BakedLevel& l, As as) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (as == As::Keyed) {
    tesk::file::write(path, l);
  } else {
    auto s = tesk::levelfix::sections_of(l, as == As::Inline ? tesk::levelfix::Form::Inline : tesk::levelfix::Form::Thin);
    tesk::fs::write_file(path, tesk::levelfix::assemble(s.parts));
  }
  return path;
}

// Opens the level the way a player does, from its folder alone.
inline tesk::BakedLevel strict(const std::string& path) {
  ::unsetenv("TESK_KRIN_DIRS");
  return tesk::file::level(tesk::file::read_resolved(path));
}

// The parts the folder's manifest lists, in its order.
inline std::vector<std::string> listed(const std::string& folder) {
  std::vector<std::string> out;
  if (auto m = tesk::krin::shared::Manifest::beside(folder)) {
    for (const auto& p : m->parts) out.push_back(p.name);
  }
  return out;
}

inline std::set<tesk::krin::Key> keys_of_store(const std::filesystem::path& p) {
  std::set<tesk::krin::Key> out;
  const tesk::krin::Krin store = tesk::krin::Krin::open(p);
  for (const auto& e : store.index().entries) out.insert(e.key);
  return out;
}

inline std::set<tesk::krin::Key> embedded_keys(const std::string& path) {
  std::set<tesk::krin::Key> out;
  const tesk::file::LevelFile lf = tesk::file::LevelFile::read(path);
  for (const auto& e : tesk::file::embedded(lf)) out.insert(e.key);
  return out;
}

// Connected groups of spans whose gap is at most 256 KiB, pair by pair.
inline uint64_t brute_runs(const std::vector<std::pair<uint64_t, uint64_t>>& s) {
  std::vector<size_t> group(s.size());
  for (size_t i = 0; i < s.size(); ++i) group[i] = i;
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 0; i < s.size(); ++i)
      for (size_t j = 0; j < s.size(); ++j) {
        const auto& a = s[i];
        const auto& b = s[j];
        bool near = b.first <= a.first + a.second + tesk_bake::share::RUN_GAP && a.first <= b.first + b.second + tesk_bake::share::RUN_GAP;
        if (near && group[j] > group[i]) {
          group[j] = group[i];
          changed = true;
        }
      }
  }
  return std::set<size_t>(group.begin(), group.end()).size();
}

// The report as tomllib reads it, one "table.key=value" line each, sorted.
inline std::vector<std::string> toml_lines(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys,tomllib\n"
      "d=tomllib.load(open(sys.argv[1],'rb'))\n"
      "v=lambda x: ('true' if x else 'false') if isinstance(x,bool) else str(x)\n"
      "[print('shared.'+k+'='+v(x)) for k,x in d['shared'].items()]\n"
      "[print('levels.'+str(i)+'.'+k+'='+v(x)) for i,r in enumerate(d['levels']) for k,x in r.items()]\" " +
      path;
  std::vector<std::string> out = tesk_bake::testing::capture_lines(cmd);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> report_lines(const tesk_bake::share::ShareReport& r) {
  auto b = [](bool x) { return std::string(x ? "true" : "false"); };
  std::vector<std::string> out = {
      "shared.path=" + r.shared.path,          "shared.id=" + r.shared.id,
      "shared.blobs=" + std::to_string(r.shared.blobs), "shared.bytes=" + std::to_string(r.shared.bytes),
      "shared.raw=" + std::to_string(r.shared.raw),     "shared.carried=" + std::to_string(r.shared.carried),
      "shared.rewritten=" + b(r.shared.rewritten)};
  for (size_t i = 0; i < r.levels.size(); ++i) {
    const tesk_bake::share::LevelRow& l = r.levels[i];
    const std::string p = "levels." + std::to_string(i) + ".";
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"source", l.source},
             {"out", l.out},
             {"name", l.name},
             {"source_identity", l.source_identity},
             {"identity", l.identity},
             {"renamed", b(l.renamed)},
             {"fat", b(l.fat)},
             {"images", std::to_string(l.images)},
             {"raw", std::to_string(l.raw)},
             {"embedded", std::to_string(l.embedded)},
             {"embedded_raw", std::to_string(l.embedded_raw)},
             {"shared", std::to_string(l.shared)},
             {"shared_runs", std::to_string(l.shared_runs)},
             {"rewritten", b(l.rewritten)}}) {
      out.push_back(p + k + "=" + v);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sharetest
