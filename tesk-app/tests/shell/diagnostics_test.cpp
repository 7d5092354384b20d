/*
 * Checks the plain-text diagnostics report by comparing text()'s whole output with an expected
 * string, so a changed space, line or game order fails. One test passes no detections and no
 * libraries; the other mixes detection kinds, library paths and a log longer than the report
 * keeps. Both build the game rows with games_block.
 */
#include "shell/diagnostics.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

namespace tesk_app::diagnostics {
namespace {
namespace bg = tesk_bake::games;
namespace fs = std::filesystem;

// Only q3, urt and css vary between the tests; the other rows are fixed text. The "off:" rows give
// their reason even when there are no detections.
std::string games_block(const std::string& q3, const std::string& urt, const std::string& css = "not found") {
  return "  q3: " + q3 + "\n  urt: " + urt +
         "\n  quakelive: off: its pk3 files are scrambled and there is no reader for them yet\n"
         "  css: " + css + "\n  tf2: not found\n  hl2: not found\n  csgo: not found\n  cs2: not found" +
         "\n  deadlock: not found\n  apex: not found\n  cod4: not found\n  mw2: not found\n  bo1: not found"
         "\n  bo3: off: its maps list and dump, but the importer cannot bake one yet\n  halo2: not found"
         "\n  reflex: not found\n  swbf2: not found"
         "\n  valorant: off: needs a .usmap made for the game's current patch\n"
         "  ow2: off: needs the maps extracted with DataTool first\n";
}

TEST(Diagnostics, BeforeTheFirstScan) {
  const std::vector<std::string> tail = {"10:00:00 one", "10:00:01 two", "10:00:02 three"};
  EXPECT_EQ(text("llvmpipe (LLVM 15.0.6, 256 bits)", {}, {}, tail),
            "tesk-app 0.12.0 on linux x86_64\nGPU: llvmpipe (LLVM 15.0.6, 256 bits)\nSteam libraries: \n" +
                games_block("not found", "not found") + "log:\n10:00:00 one\n10:00:01 two\n10:00:02 three");
}

TEST(Diagnostics, DetectionsLibrariesAndALongTail) {
  std::vector<std::string> tail;
  for (int i = 0; i < 200; ++i) tail.push_back(fmt::format("line {}", i));
  // The byte 0xff is never valid UTF-8, so the report must show it as U+FFFD, the bytes ef bf bd
  // expected below.
  std::vector<tesk_bake::steam::Library> libs = {{"/steam/one", {}}, {"/steam/t\xffwo", {}}};
  games::Detections d;
  d["q3"] = bg::Invalid{"/games/q3", "no baseq3/pak0.pk3 in it"};
  d["urt"] = bg::Found{"/games/urt", {}, std::nullopt};
  d["css"] = bg::Invalid{"/steam/one/steamapps/common/Counter-Strike Source", "no cstrike/cstrike_pak_dir.vpk in it"};
  std::string want = "tesk-app 0.12.0 on linux x86_64\nGPU: none the window can draw levels with\n"
                     "Steam libraries: /steam/one, /steam/t\xef\xbf\xbdwo\n" +
                     games_block("invalid at /games/q3: no baseq3/pak0.pk3 in it", "found at /games/urt",
                                 "invalid at /steam/one/steamapps/common/Counter-Strike Source: no "
                                 "cstrike/cstrike_pak_dir.vpk in it") +
                     "log:";
  for (int i = 140; i < 200; ++i) want += fmt::format("\nline {}", i);
  EXPECT_EQ(text(std::nullopt, libs, d, tail), want);

  // A tail that could not be read: nothing after "log:"; a Missing entry reads as none.
  d["q3"] = bg::Missing{};
  const std::string got = text(std::nullopt, {}, d, std::nullopt);
  EXPECT_TRUE(got.ends_with("\nlog:")) << got;
  EXPECT_NE(got.find("\n  q3: not found\n"), std::string::npos);
}

}  // namespace
}  // namespace tesk_app::diagnostics
