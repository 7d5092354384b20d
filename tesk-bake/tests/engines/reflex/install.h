// A scratch Reflex install for the scene tests: base/assets.pak holding the given files
// (stored, written by the test ZIP writer) and maps/ holding the given map texts.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/reflex/vfs/vfs.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"

namespace tesk_bake::reflex::testing {

struct Install {
  std::unique_ptr<tesk_test::Scratch> scratch = std::make_unique<tesk_test::Scratch>();
  vfs::ReflexVfs vfs;

  // With no files, no archive is written.
  Install(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
          const std::vector<std::pair<std::string, std::string>>& maps) {
    if (!files.empty()) {
      std::vector<tesk_test::zip::Entry> entries;
      for (const auto& [name, bytes] : files) entries.push_back(tesk_test::zip::stored(name, bytes));
      scratch->put("game/base/assets.pak", tesk_test::zip::build(entries));
    }
    for (const auto& [name, text] : maps) scratch->put("game/maps/" + name + ".map", text);
    if (maps.empty()) scratch->put("game/maps/empty.map", "global\n");
    vfs = vfs::ReflexVfs::open({scratch->path("game")});
  }
  std::string path(const std::string& rel) const { return scratch->path("game/" + rel); }
};

inline std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace tesk_bake::reflex::testing
