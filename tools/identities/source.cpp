// The synthetic Source and Source 2 games the worker tests bake, mounted as their games'
// detection mounts them.
#include <gtest/gtest.h>

#include <filesystem>

#include "engines/source/bake/synthetic_game.h"
#include "engines/source2/support/cs2_game.h"
#include "engines/source2/support/cs2_map.h"
#include "identities.h"
#include "jobs/games/games.h"
#include "readers/pk3/scratch.h"
#include "readers/steam/steam.h"

namespace {

using identities::quick_job;
using identities::Source;

// Finds the game through detection instead of naming its folder, so a change in how the folders
// are found or ordered can show up in the identity too.
TEST(Identities, SourceSyntheticGame) {
  tesk_test::Scratch t;
  const std::string root = tesk_test::source_game::write_library(t, "steam");
  const auto* css = tesk_bake::games::game("css");
  ASSERT_NE(css, nullptr);
  const auto found = css->detect(tesk_bake::steam::libraries_under({t.path("steam")}));
  // Detection returns a variant; any outcome but Found gives null here and ends the test before
  // the folders are read.
  const auto* f = std::get_if<tesk_bake::games::Found>(&found);
  ASSERT_NE(f, nullptr);
  const auto src = css->source(f->folders, {});
  ASSERT_TRUE(src);
  identities::bake_and_print(*src, {{"source/de_synth", quick_job("de_synth", t.path("de_synth.tesk"))}});
}

// The map object owns the scratch folder that holds both the game and the baked level, so it must
// outlive the bake.
TEST(Identities, Source2SyntheticMap) {
  tesk_bake::source2::test::Cs2Map m("de_test");
  tesk_bake::source2::test::cs2_game(m, "cs2", "de_test");
  const tesk_bake::games::Game& cs2 = *tesk_bake::games::game("cs2");
  // Checks one given folder, where the test above searches the Steam libraries.
  const tesk_bake::games::Detection found = cs2.check(m.f.scratch.path("cs2"));
  ASSERT_TRUE(std::holds_alternative<tesk_bake::games::Found>(found));
  const auto source = cs2.source(std::get<tesk_bake::games::Found>(found).folders, {});
  ASSERT_TRUE(source);
  identities::bake_and_print(*source,
                             {{"source2/de_test", quick_job("de_test", m.f.scratch.path("out/de_test.tesk"))}});
}

}  // namespace
