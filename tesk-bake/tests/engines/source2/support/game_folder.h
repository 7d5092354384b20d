// Synthetic Source 2 game folders: gameinfo.gi text, VPK sets from (key, bytes) pairs,
// and a Counter-Strike 2-like install ("game/csgo" with its archives, loose overrides
// and map archives), optionally under a stand-in Steam library.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "readers/pk3/scratch.h"
#include "readers/vpk/vpk_writer.h"

namespace tesk_bake::source2::test {

// GameInfo { FileSystem { SearchPaths { <key> <value> ... } } }
inline std::string gameinfo(const std::vector<std::pair<std::string, std::string>>& search_paths) {
  std::string out = "\"GameInfo\"\n{\n  game \"Test\"\n  FileSystem\n  {\n    SearchPaths\n    {\n";
  for (const auto& [k, v] : search_paths) out += fmt::format("      {} \"{}\"\n", k, v);
  return out + "    }\n  }\n}\n";
}

using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// `stem`_dir.vpk in `folder` (a path under the scratch root): files alternately kept in
// the directory file and in archive 0 ("{stem}_000.vpk"). With `stem` holding no "_dir",
// a single-file archive (every file in the directory file).
inline void put_vpk(const tesk_test::Scratch& t, const std::string& folder, const std::string& file_stem,
                    const Files& files, bool numbered_parts = true) {
  namespace vw = tesk_test::vpk;
  std::vector<vw::Content> c;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [key, body] = files[i];
    const size_t slash = key.rfind('/'), dot = key.rfind('.');
    const std::string dir = slash == std::string::npos ? " " : key.substr(0, slash);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    c.push_back({key.substr(dot + 1), dir, key.substr(start, dot - start), body, i % 3,
                 static_cast<uint16_t>(numbered_parts && i % 2 ? 0 : 0x7FFF)});
  }
  vw::Set s = vw::pack(c);
  t.put(folder + "/" + file_stem + ".vpk", s.dir.build());
  std::string base = file_stem.ends_with("_dir") ? file_stem.substr(0, file_stem.size() - 4) : file_stem;
  for (const auto& [i, bytes] : s.archives) t.put(fmt::format("{}/{}_{:03}.vpk", folder, base, i), bytes);
}

// "{root}/game/csgo": gameinfo.gi naming csgo, pak01_dir.vpk (and pak01_000.vpk) with
// `archived` files, loose `loose` files over them, and one maps/<name>.vpk per map
// archive, each holding maps/<name>/world.vwrld_c.
inline std::string cs2_like(const tesk_test::Scratch& t, const std::string& root, const Files& archived,
                            const Files& loose, const std::vector<std::string>& map_archives,
                            const std::string& game = "csgo") {
  const std::string g = root + "/game/" + game;
  t.put(g + "/gameinfo.gi", gameinfo({{"Game", game}, {"Mod", game}}));
  put_vpk(t, g, "pak01_dir", archived);
  for (const auto& [k, b] : loose) t.put(g + "/" + k, b);
  for (const std::string& m : map_archives)
    put_vpk(t, g + "/maps", m, {{"maps/" + m + "/world.vwrld_c", bytes_of("world")}}, false);
  return t.path(g);
}

}  // namespace tesk_bake::source2::test
