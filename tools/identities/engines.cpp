// The synthetic maps the worker tests bake, one engine each: Halo 2's lockout, Reflex's
// duel, Battlefront II's tat2 in two modes, Apex's synthetic map, and the rich map of
// each Call of Duty game.
#include <gtest/gtest.h>

#include <filesystem>

#include "engines/apex/support/install_writer.h"
#include "engines/halo2/lockout.h"
#include "engines/reflex/duel.h"
#include "engines/swbf2/tat2.h"
#include "identities.h"
#include "install_writer.h"
#include "readers/pk3/scratch.h"
#include "rich_map.h"

namespace {

using identities::quick_job;
using identities::Source;

// The scratch folder holds both the install and the level, so it has to live until the bake
// returns. The other tests here depend on the same lifetime.
TEST(Identities, Halo2Lockout) {
  tesk_test::Scratch t;
  const std::string folder = tesk_bake::halo2::testing::write_lockout(t.root / "install").string();
  identities::bake_and_print(Source{Source::Halo2{folder}},
                             {{"halo2/lockout", quick_job("lockout", t.path("lockout.tesk"))}});
}

TEST(Identities, ReflexDuel) {
  tesk_test::Scratch t;
  // Without the install a bake would only report a confusing failure, so the test stops here.
  ASSERT_TRUE(tesk_bake::reflex::testing::write_duel(t.root));
  // The writer is given the scratch root, but the source names the "reflex" folder beneath it.
  identities::bake_and_print(Source{Source::Reflex{{t.path("reflex")}}},
                             {{"reflex/duel", quick_job("duel", t.path("duel.tesk"))}});
}

TEST(Identities, Swbf2Tat2) {
  tesk_test::Scratch t;
  swbf2_test::write_tat2(t.root);
  // The same map is baked twice in one worker run. The jobs need separate output files, or the
  // second would overwrite the first, and separate names, so that their identity lines can be told
  // apart.
  auto ctf = quick_job("tat2", t.path("ctf.tesk"));
  ctf.options.swbf2_mode = "ctf";
  identities::bake_and_print(Source{Source::Swbf2{t.path("")}},
                             {{"swbf2/tat2", quick_job("tat2", t.path("tat2.tesk"))}, {"swbf2/tat2-ctf", ctf}});
}

TEST(Identities, ApexSyntheticMap) {
  tesk_test::Scratch t;
  const std::string dir = apex_test::write_install(t.root / "install").string();
  identities::bake_and_print(Source{Source::Apex{dir}},
                             {{std::string("apex/") + apex_test::SYNTH_MAP,
                               quick_job(apex_test::SYNTH_MAP, t.path("synth.tesk"))}});
}

TEST(Identities, CallOfDutyRichMaps) {
  using tesk_test::iw::InstallGame;
  // what is used as the folder the install is written to, the prefix of the printed name and the
  // stem of the level file. It must match the folder inside source, or the bake would look where
  // nothing was written.
  struct Game {
    const char* what;
    InstallGame game;
    Source source;
  };
  tesk_test::Scratch t;
  // These sources only name folders; each install is written in the loop, just before its bake.
  const Game games[] = {
      {"cod4", InstallGame::Cod4, Source{Source::Cod4{t.path("cod4")}}},
      {"mw2", InstallGame::Mw2, Source{Source::Mw2{t.path("mw2")}}},
      {"bo1", InstallGame::Bo1, Source{Source::Bo1{t.path("bo1")}}},
  };
  for (const Game& g : games) {
    tesk_test::iw::write_rich_install(t.path(g.what), g.game, "mp_yard");
    // One call per game, because a request carries a single source for all its jobs.
    identities::bake_and_print(g.source, {{std::string(g.what) + "/mp_yard",
                                           quick_job("mp_yard", t.path(std::string(g.what) + ".tesk"))}});
  }
}

}  // namespace
