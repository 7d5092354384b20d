// A scripted bake and a clock the test moves, for the job driver.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/dispatch/frontend.h"
#include "jobs/run/run.h"
#include "level/level.h"

namespace tesk_bake::job::runfix {

using namespace std::chrono_literals;

struct FakeTime {
  Instant t{};
  std::optional<float> cpu = 0.0f;
  Meters meters() {
    return Meters{[this] { return t; }, [this] { return cpu; }};
  }
};

// A small level that the strict reader takes back.
inline tesk::BakedLevel small_level() {
  tesk::BakedLevel l = tesk::BakedLevel::make_default();
  l.name = "dm1";
  l.bounds = {-256, 0, -256, 256, 128, 256};
  tesk::Spawn s;
  s.pos = {0, 0, 0};
  l.spawns = {s};
  return l;
}

inline bake::Baked baked_of(tesk::BakedLevel level) {
  bake::Baked b{std::move(level), {}};
  b.report.map = "dm1";
  b.report.symbols.sources.resize(3);
  b.report.symbols.tri_runs = {{0, 1, 0}, {1, 1, 2}};
  return b;
}

}  // namespace tesk_bake::job::runfix
