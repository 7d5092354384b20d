/*
 * Tests the progress estimate from both ends: a Tracker turns stage calls, reports and times
 * passed in as plain numbers into a fraction, and a Memory learns stage seconds from finished runs
 * and hands them back as weights for the next. The file tests save and load Memory under the
 * fixture's user home and check that unreadable content or a failed write reaches the caller of
 * load or save as no error at all.
 */
#include "shell/progress.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>

#include "core/error.h"
#include "core/fs.h"
#include "jobs/job/event.h"
#include "logfile/logfile.h"
#include "shell/user_home.h"

namespace tesk_app::progress {
namespace {
namespace fs = std::filesystem;
using tesk_bake::job::Preset;

// The first case of the table below divides by this 41, so a changed default weight has to be
// followed in both tests.
TEST(Progress, DefaultWeightsSumTo41) {
  float sum = 0;
  for (const auto& [stage, w] : default_weights()) sum += w;
  EXPECT_EQ(default_weights().size(), 15u);
  EXPECT_FLOAT_EQ(sum, 41.0f);
}

// The estimator's cases: a script of calls on a tracker, then the fraction expected.
TEST(Progress, TrackerTable) {
  const struct {
    const char* name;
    Stages weights;
    std::function<float(Tracker&)> run;
    float expected;
  } cases[] = {
      {"two stages done, the third half reported", default_weights(),
       [](Tracker& t) {
         // Both finished stages count their full 6 and geometry counts half of its 3, so 13.5 of
         // 41.
         t.stage("textures", 0);
         t.stage("collision", 5);
         t.stage("geometry", 9);
         t.progress("geometry", 0.5f, 10);
         return t.fraction(10);
       },
       (6 + 6 + 1.5f) / 41},
      {"an unknown stage gets weight 1", {},
       [](Tracker& t) {
         // With nothing reported, a running stage is estimated as 1 - exp(-elapsed / weight); one
         // second over weight 1 gives about 0.63.
         t.stage("mystery", 2);
         return t.fraction(3);
       },
       1 - std::exp(-1.0f)},
      {"capped at 0.99", {{"a", 1}},
       [](Tracker& t) {
         t.stage("a", 0);
         t.stage("b", 1);  // weights now a=1, b=1; "a" done
         t.progress("b", 0.999f, 1);
         return t.fraction(1000);
       },
       0.99f},
      {"never decreasing", {{"a", 10}, {"b", 10}},
       [](Tracker& t) {
         t.stage("a", 0);
         t.progress("a", 0.8f, 1);
         // The call matters although its result is dropped: a later fraction is held up to the
         // highest one already returned.
         t.fraction(1);  // 0.4
         t.progress("a", 0.1f, 2);
         return t.fraction(2);  // would be 0.05
       },
       0.4f},
      {"a restarted stage runs again", {{"a", 2}, {"b", 2}},
       [](Tracker& t) {
         t.stage("a", 0);
         t.stage("b", 1);
         t.stage("a", 2);  // "a" leaves done, "b" is done
         EXPECT_EQ(t.done, std::vector<std::string>{"b"});
         t.progress("a", 0.5f, 2);
         return t.fraction(2);
       },
       (2 + 1) / 4.0f},
      {"an empty map entry: every stage weight 1", {},
       [](Tracker& t) {
         t.stage("textures", 0);
         t.stage("write", 1);
         t.progress("write", 0.5f, 1);
         return t.fraction(1);
       },
       1.5f / 2},
      {"a reported 1 counts as not reported", {{"a", 1}},
       [](Tracker& t) {
         t.stage("a", 0);
         // Taken at its word, the 1 would put the result at the 0.99 cap; instead the elapsed-time
         // curve is used, 1 s over weight 1.
         t.progress("a", 1.0f, 0);
         return t.fraction(1);
       },
       1 - std::exp(-1.0f)},
      {"a tiny weight runs on at least 0.05 s", {{"a", 0.01f}},
       [](Tracker& t) {
         t.stage("a", 0);
         // The divisor is raised from 0.01 to 0.05, so the exponent is -1; with the bare weight it
         // would be -5 and the result would already sit at the cap.
         return t.fraction(0.05f);
       },
       1 - std::exp(-1.0f)},
      {"no weights at all", {},
       [](Tracker& t) { return t.fraction(5); },
       0.0f},
      {"a NaN leaves the last result", {{"a", 1}},
       [](Tracker& t) {
         t.stage("a", 0);
         t.progress("a", 0.5f, 0);
         t.fraction(0);
         // The NaN goes in only after fraction(0) has returned 0.5, since that is the value to
         // fall back on.
         t.weights["a"] = std::nanf("");
         return t.fraction(1);
       },
       0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker t = Tracker::with(c.weights);
    EXPECT_NEAR(c.run(t), c.expected, 1e-5f);
  }
}

TEST(Progress, StagesMeasureTheirSeconds) {
  Tracker t = Tracker::with({});
  t.stage("textures", 1);
  t.stage("collision", 4);
  t.progress("write", 0.2f, 6);  // another stage's progress starts it
  t.stage("textures", 7);
  // Restarting write drops its 0.2 report and takes it out of done, while the 1 s it ran from 6 to
  // 7 stays in took.
  t.stage("write", 9);
  // textures ran from 1 to 4 and from 7 to 9, so its entry holds 3 + 2 = 5 in its first place;
  // done lists it after collision because it finished again later.
  EXPECT_EQ(t.took, (std::vector<std::pair<std::string, float>>{{"textures", 5}, {"collision", 2}, {"write", 1}}));
  EXPECT_EQ(t.done, (std::vector<std::string>{"collision", "textures"}));
  EXPECT_EQ(t.current, "write");
  EXPECT_EQ(t.since, 9);
  EXPECT_EQ(t.reported, 0);
}

tesk_bake::job::Timings timings(std::vector<std::pair<std::string, float>> phases) {
  tesk_bake::job::Timings t;
  for (auto& [name, wall] : phases) t.phases.push_back({name, wall, std::nullopt});
  return t;
}

TEST(Progress, MemoryLearnsAndGivesWeights) {
  Memory m;
  EXPECT_EQ(m.weights("q3", "dm4", Preset::Fast), default_weights());
  // A phase listed twice in one run is not summed: write ends as 4, not 7.
  m.learn("q3", "dm4", Preset::Fast, timings({{"textures", 10}, {"write", 3}, {"write", 4}}));
  m.learn("q3", "dm4", Preset::Fast, timings({{"textures", 20}}));
  // The engine entry moves halfway to the new run, (10 + 20) / 2 = 15, and keeps stages the run
  // lacks; the map entry is replaced whole and loses write.
  EXPECT_EQ(m.engines.at("q3"), (Stages{{"textures", 15}, {"write", 4}}));
  EXPECT_EQ(m.maps.at("q3/dm4/fast"), (Stages{{"textures", 20}}));
  m.learn("q3", "dm4", Preset::Default, timings({{"textures", 5}}));
  EXPECT_EQ(m.maps.size(), 2u);
  // (15 + 5) / 2 = 10: the engine entry blends runs of both presets, while each preset has a map
  // entry of its own.
  EXPECT_EQ(m.engines.at("q3").at("textures"), 10);

  EXPECT_EQ(m.weights("q3", "dm4", Preset::Fast), (Stages{{"textures", 20}}));
  EXPECT_EQ(m.weights("q3", "other", Preset::Fast), m.engines.at("q3"));
  // An entry that exists but is empty still ends the lookup: neither the engine's weights nor the
  // defaults step in.
  m.maps["q3/empty/fast"] = {};
  EXPECT_EQ(m.weights("q3", "empty", Preset::Fast), Stages{});
  m.engines["source"] = {};
  EXPECT_EQ(m.weights("source", "x", Preset::Default), Stages{});
}

class ProgressFile : public testing::UserHome {};

TEST_F(ProgressFile, ReadingRules) {
  const struct {
    const char* name;
    const char* text;
    std::optional<Memory> memory;  // none: ignored as a whole
  } cases[] = {
      {"an extra table", "[extra]\nx = 1\n[engines.q3]\ntextures = 6.5\n", Memory{{{"q3", {{"textures", 6.5f}}}}, {}}},
      {"engines twice", "[engines]\n[engines]\n", std::nullopt},
      {"a key twice", "[maps.\"q3/a/fast\"]\nwrite = 1.0\nwrite = 2.0\n", std::nullopt},
      {"a string for seconds", "[engines.q3]\ntextures = \"6\"\n", std::nullopt},
      {"a stage map that is a number", "[engines]\nq3 = 5\n", std::nullopt},
      {"not TOML", "[[[", std::nullopt},
      {"integers count as seconds", "[maps.\"q3/a/fast\"]\nwrite = 2\n", Memory{{}, {{"q3/a/fast", {{"write", 2}}}}}},
      {"empty", "", Memory{}},
  };
  const fs::path file = data / "tesk" / "progress.toml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(file, c.text);
    // load turns a refused text into an empty Memory, so the throw from read is what tells a
    // refusal from a file that was merely empty.
    EXPECT_EQ(Memory::load(logfile::data_folder()), c.memory.value_or(Memory{}));
    if (!c.memory) {
      EXPECT_THROW(Memory::read(c.text), tesk::Error);
    }
    EXPECT_EQ(get(file), c.text);  // never moved or rewritten
  }
  EXPECT_EQ(Memory::load(std::nullopt), Memory{});
}

TEST_F(ProgressFile, WrittenFileReadsBackHereAndInTomllib) {
  Memory m;
  m.learn("q3", "maps/dm4 \"x\"", Preset::Fast, timings({{"sky visibility", 0.1f}, {"textures", 12.5f}}));
  m.learn("q3", "\xc3\xa9t\xc3\xa9", Preset::Default, timings({{"write", 1e-7f}}));
  m.engines["source"] = {};
  const auto folder = logfile::data_folder();  // not there yet: it is made
  m.save(folder);
  EXPECT_EQ(Memory::load(folder), m);
  const std::string code =
      "import sys, tomllib, json\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "print(json.dumps({'top': list(d), 'maps': list(d['maps']), 'engines': d['engines']}, sort_keys=False))\n";
  const auto out = python(code, {(*folder / "progress.toml").string()});
  ASSERT_TRUE(out) << get(*folder / "progress.toml");
  // Getting 0.1 and not 0.10000000149 shows that floats are written in short form, not widened to
  // double. The empty source entry has to survive, since it changes what weights returns.
  EXPECT_EQ(*out,
            "{\"top\": [\"engines\", \"maps\"], \"maps\": [\"q3/maps/dm4 \\\"x\\\"/fast\", \"q3/\\u00e9t\\u00e9/default\"], "
            "\"engines\": {\"q3\": {\"sky visibility\": 0.1, \"textures\": 12.5, \"write\": 1e-07}, \"source\": {}}}\n");

  // A failed write is silent and leaves the file as it was.
  const std::string before = get(*folder / "progress.toml");
  Memory other;
  other.engines["x"] = {{"a", 1}};
  put(root / "blocker", "file");
  other.save(root / "blocker");  // a file where the folder must be
  EXPECT_EQ(get(*folder / "progress.toml"), before);
  other.save(std::nullopt);
}

// A fault at each step of the write is silent, and the file keeps its old content; the
// same memory then saves whole.
TEST_F(ProgressFile, FaultAtEachStepKeepsTheOldFile) {
  const auto folder = logfile::data_folder();
  Memory old_memory;
  old_memory.engines["q3"] = {{"textures", 6}};
  old_memory.save(folder);
  Memory m = old_memory;
  m.learn("q3", "dm4", Preset::Fast, timings({{"textures", 9}}));
  for (const char* step : {"write", "sync", "rename"}) {
    SCOPED_TRACE(step);
    // The hook is asked at each step by name, and a nonzero return is the errno that step fails
    // with. It refers to the loop's step, so it has to be cleared before the iteration ends.
    tesk::fs::detail::set_fault_hook([&](std::string_view at) { return at == step ? EIO : 0; });
    m.save(folder);
    tesk::fs::detail::set_fault_hook(nullptr);
    EXPECT_EQ(Memory::load(folder), old_memory);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(*folder)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary left behind
  }
  m.save(folder);
  EXPECT_EQ(Memory::load(folder), m);
}

}  // namespace
}  // namespace tesk_app::progress
