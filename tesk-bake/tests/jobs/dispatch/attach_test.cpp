/*
 * Checks what attach writes into a report's symbols: the facts of the bake (options text and hash,
 * generator, kind, creation time) and a summary of the report's own lists. The helper hands attach
 * a Symbols with one string in it, so the tests also see that existing content survives.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "jobs/dispatch/frontend.h"
#include "scene/report/options.h"

namespace tesk_bake::bake {
namespace {

tesk::symbols::Symbols attached(const report::Options& o, report::Report& r, uint8_t kind = 3) {
  tesk::symbols::Symbols s;
  s.strings = {"kept"};
  attach(r, o, kind, std::move(s));
  return r.symbols;
}

TEST(Attach, OptionsTextAndHashFollowTheOptions) {
  report::Options a;
  a.map = "q3dm1";
  report::Report ra, rb, rc;
  const auto sa = attached(a, ra);
  const auto sb = attached(a, rb);
  report::Options c = a;
  c.map = "q3dm2";
  const auto sc = attached(c, rc);

  EXPECT_EQ(sa.bake.options, a.text());
  EXPECT_EQ(sa.bake.options, sb.bake.options);
  EXPECT_EQ(sa.bake.options_hash, sb.bake.options_hash);
  EXPECT_NE(sa.bake.options, sc.bake.options);
  EXPECT_NE(sa.bake.options_hash, sc.bake.options_hash);
  EXPECT_NE(sa.bake.options_hash, 0u);
  // The exact generator string is expected, so a change of version has to be made here as well.
  EXPECT_EQ(sa.bake.generator, "tesk-bake 0.12.0");
  EXPECT_EQ(sa.bake.kind, 3);
  EXPECT_EQ(sa.strings, std::vector<std::string>{"kept"});
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The clock is read after attach ran, so the stamp cannot lie ahead of it; the next check allows
  // 60 seconds for a slow run.
  EXPECT_LE(sa.bake.created_unix, static_cast<uint64_t>(now));
  EXPECT_GE(sa.bake.created_unix + 60, static_cast<uint64_t>(now));
}

TEST(Attach, ReportSummaryFromTheReport) {
  report::Report r;
  // The summary counts are 32 bits wide and keep the low bits: 2^32 + 5 comes out as 5.
  r.skipped_faces = {{"b", (uint64_t{1} << 32) + 5}, {"a", 2}};
  r.dropped_brush_entities = {{"func_group", 7}};
  r.skipped_shaders = {{"sky", {"x", "y"}}};
  r.unresolved_models = {"m2", "m1"};
  r.unresolved_textures = {"t"};
  r.notes = {"n1", "n2"};
  const auto s = attached(report::Options{}, r);
  EXPECT_EQ(s.report.skipped_faces, (std::map<std::string, uint32_t>{{"a", 2}, {"b", 5}}));
  EXPECT_EQ(s.report.dropped_entities, (std::map<std::string, uint32_t>{{"func_group", 7}}));
  EXPECT_EQ(s.report.skipped_shaders, (std::map<std::string, std::vector<std::string>>{{"sky", {"x", "y"}}}));
  // Model names keep the report's order, m2 before m1; they are not sorted.
  EXPECT_EQ(s.report.unresolved_models, (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(s.report.unresolved, std::vector<std::string>{"t"});
  EXPECT_EQ(s.report.notes, (std::vector<std::string>{"n1", "n2"}));
}

}  // namespace
}  // namespace tesk_bake::bake
