/*
 * Pins the per-engine table: which job kinds mount per job, which can cut a region, and which
 * option rows an engine key offers. The first test walks the alternatives of the job source
 * variant next to a table in the same order; the second looks rows up by key.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "jobs/dispatch/engines.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"

namespace tesk_bake::bake::engines {
namespace {

// One job source of each kind, by the kinds' order.
std::vector<job::Source> every_kind() {
  // The fold pushes one default-built alternative per index, in variant order, so a kind added to
  // the variant shows up here by itself.
  std::vector<job::Source> all;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (all.push_back(job::Source{std::variant_alternative_t<I, decltype(job::Source::v)>{}}), ...);
  }(std::make_index_sequence<job::Source::KINDS>{});
  return all;
}

TEST(EngineTable, EachKindsFactsAsTheWorkerAndDispatchUsedThem) {
  struct Case {
    std::string_view wire;
    bool per_job;
    bool region;
  };
  const Case cases[] = {
      {"pk3", false, false},   {"source1", true, false}, {"source2", true, true}, {"valorant", false, true},
      {"ow2", false, false},   {"apex", true, false},    {"cod4", false, false},  {"bo1", false, false},
      {"bo3", false, false},   {"halo2", false, false},  {"mw2", false, false},   {"reflex", false, false},
      {"swbf2", false, false},
  };
  const std::vector<job::Source> all = every_kind();
  // Must stop the test on a mismatch, because the loop indexes both lists together. A new kind
  // needs its row at the matching position.
  ASSERT_EQ(all.size(), std::size(cases));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(cases[i].wire);
    EXPECT_EQ(all[i].wire_name(), cases[i].wire);
    EXPECT_EQ(mounts_per_job(all[i]), cases[i].per_job);
    EXPECT_EQ(cuts_region(all[i]), cases[i].region);
  }
}

TEST(EngineTable, OptionRowsFollowTheEngineKey) {
  auto keys = [](std::string_view engine) {
    std::vector<std::string_view> out;
    for (const OptionRow& r : option_rows(engine)) out.push_back(r.key);
    return out;
  };
  using V = std::vector<std::string_view>;
  EXPECT_EQ(keys("q3"), V{"overbright"});
  EXPECT_EQ(keys("source"), V{"source_exposure"});
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(keys("source2"), (V{"region", "collision_merge_angle", "collision_spread"}));
  EXPECT_EQ(keys("apex"), V{"ground_cover"});
  for (std::string_view iw : {"cod4", "bo1", "mw2"}) EXPECT_EQ(keys(iw), V{"no_common"}) << iw;
  EXPECT_EQ(keys("bo3"), V{});
  EXPECT_EQ(keys("halo2"), V{"halo2_scale"});
  EXPECT_EQ(keys("reflex"), (V{"reflex_props", "reflex_prop_tris"}));
  EXPECT_EQ(keys("swbf2"), (V{"swbf2_scale", "swbf2_mode"}));
  EXPECT_EQ(keys("valorant"), V{});
  // An unknown key gives no rows, the same as a known engine without options such as bo3.
  EXPECT_EQ(keys("nope"), V{});
}

}  // namespace
}  // namespace tesk_bake::bake::engines
