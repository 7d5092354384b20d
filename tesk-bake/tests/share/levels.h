// Small keyed, inline and thin levels for the sharing tests, built with the level
// writer and the section codecs.
#pragma once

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

}  // namespace sharetest
