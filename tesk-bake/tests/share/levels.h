// Small keyed, inline and thin levels for the sharing tests, built with the level
// writer and the section codecs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "embed/write.h"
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

}  // namespace sharetest
