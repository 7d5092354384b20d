// Quake III: every OpenArena corpus map, once with the post passes off (as the corpus
// test bakes them) and once with them on (the minimap among them), and the synthetic map
// of the bake tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "identities.h"
#include "jobs/q3bake/fixture.h"
#include "readers/pk3/pk3.h"
#include "readers/pk3/scratch.h"
#include "support/openarena.h"

namespace {

using identities::BakeJob;
using identities::Source;
using tesk_bake::testing::BASEOA;

// Workers side by side, each on one bake thread: a bake leaves most of a second core idle.
size_t lanes() {
  const char* v = std::getenv("TESK_IDENTITIES_LANES");
  const long n = v ? std::atol(v) : 3;
  return n < 1 ? 1 : size_t(n);
}

TEST(Identities, OpenArenaCorpus) {
  if (!tesk_bake::testing::have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk_bake::q3::pk3::Vfs vfs;
  vfs.add_path(BASEOA);
  auto maps = tesk_bake::testing::corpus_maps(vfs);
  ASSERT_FALSE(maps.empty());
  // The largest first, so that no lane is left with a long bake at the end.
  std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
  tesk_test::Scratch t;
  std::vector<std::pair<std::string, BakeJob>> jobs;
  for (const auto& m : maps) {
    BakeJob plain = identities::quick_job(m.name, t.path("plain_" + m.name + ".tesk"));
    plain.options.no_post = true;
    jobs.emplace_back("oa/" + m.name, plain);
    jobs.emplace_back("oa-post/" + m.name, identities::quick_job(m.name, t.path("post_" + m.name + ".tesk")));
  }
  std::atomic<size_t> next{0};
  auto lane = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();)
      identities::bake_and_print(Source{Source::Pk3{{BASEOA}}}, {jobs[i]}, {"TESK_BAKE_THREADS=1"});
  };
  std::vector<std::thread> others;
  for (size_t i = 1; i < lanes(); ++i) others.emplace_back(lane);
  lane();
  for (auto& th : others) th.join();
}

TEST(Identities, Quake3SyntheticMap) {
  tesk_test::Scratch t;
  const auto pk3 = std::filesystem::path(t.path("fixture.pk3"));
  ASSERT_TRUE(tesk_test::q3fix::write_pk3(pk3)) << "the fixture script failed";
  identities::bake_and_print(Source{Source::Pk3{{pk3.string()}}},
                             {{"q3/fixture", identities::quick_job("fixture", t.path("fixture.tesk"))}});
}

}  // namespace
