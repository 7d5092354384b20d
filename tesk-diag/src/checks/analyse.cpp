/*
 * Runs the four check groups over one decoded level and turns their sinks into a single findings
 * result. Every group reads one shared context but writes only its own sink, so the groups need no
 * lock between them. The merge happens after the pool run, on the calling side, which makes the
 * merged order independent of which group finished first. The clock covers the checks, the merge
 * and the sort.
 */
#include "checks/analyse.h"

#include <chrono>

#include "core/pool.h"

namespace tesk_diag::checks {
namespace {

// Does nothing while the hook is null.
void started(char group) {
  if (group_started) group_started(group);
}

}  // namespace

// Drops the fraction, so 1999999 ns gives 1; 4294967295 ms and above all give that same maximum.
uint32_t elapsed_ms_of(int64_t nanoseconds) {
  if (nanoseconds <= 0) return 0;
  const int64_t secs = nanoseconds / 1000000000, rest = nanoseconds % 1000000000;
  const uint64_t ms = uint64_t(secs) * 1000 + uint64_t(rest) / 1000000;
  return ms >= 0xffffffffull ? 0xffffffffu : uint32_t(ms);
}

Sink run_all(const Context& cx) {
  const size_t cap = cx.options.cap;
  // Each sink takes the full cap, so one noisy group cannot use up another's room.
  Sink a(cap), b(cap), c(cap), d(cap);
  tesk::pool::run([&] {
    tesk::pool::join(
        [&] {
          started('A');
          collider::run(cx, a);
        },
        [&] {
          // A join takes two tasks, so nesting three of them spreads four groups.
          tesk::pool::join(
              [&] {
                started('B');
                surface::run(cx, b);
              },
              [&] {
                tesk::pool::join(
                    [&] {
                      started('C');
                      spawn::spawns(cx, c);
                      spawn::teleports(cx, c);
                      owner::run(cx, c);
                    },
                    [&] {
                      started('D');
                      material::run(cx, d);
                      entity::run(cx, d);
                      level::run(cx, d);
                    });
              });
        });
  });
  a.merge(std::move(b));
  a.merge(std::move(c));
  a.merge(std::move(d));
  return a;
}

}  // namespace tesk_diag::checks

namespace tesk_diag {

Findings analyse_with(const index::Index& index, const view::LevelView& level, const view::MeshView& mesh,
                      const tesk::symbols::Symbols* symbols, const CheckOptions& options) {
  const auto t0 = std::chrono::steady_clock::now();
  const checks::Context cx{index, level, mesh, symbols, options};
  Sink merged = checks::run_all(cx);
  if (merged.findings.size() >= 2) sort_findings(merged.findings);
  const auto t1 = std::chrono::steady_clock::now();
  Findings out;
  out.findings = std::move(merged.findings);
  out.notes = std::move(merged.notes);
  out.dropped = std::move(merged.dropped);
  out.stats = std::move(merged.stats);
  out.elapsed_ms = checks::elapsed_ms_of(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  return out;
}

}  // namespace tesk_diag
