// Hostile levels through the report's scopes in a child with a time and memory bound:
// a breakable owning a million colliders, 100,000 entity classes, and a selection of
// 10,000 references.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "dump/every.h"
#include "dump/sample.h"
#include "support/bounded.h"

namespace tesk_diag::dump {
namespace {

constexpr uint64_t MiB = 1 << 20;

// Takes a plain function pointer, so the lambdas passed in cannot capture and each builds its
// level inside the bounded run. The message gives the exit code, which tells which check failed,
// or the signal that ended the child.
void expect_bounded(const char* what, void (*work)(), unsigned seconds, uint64_t extra) {
  const testing::Outcome o = testing::run_bounded(work, seconds, extra);
  EXPECT_TRUE(o.exited && o.status == 0) << what << ": " << (o.exited ? "exit " : "signal ") << o.status;
}

// Every scope of the level within the default budget; exits with `code` otherwise.
void every_scope(const testing::Room& room, const std::vector<Ref>& refs, int code) {
  const testing::Inputs in(room, false);
  // The budget plus room for the truncation note.
  const size_t most = in.limits.max_bytes + 100;
  for (const Scope& s : {Scope{Map{}}, Scope{Problems{}}, Scope{Near{true, {0, 40, 0}, std::nullopt}},
                         Scope{Selection{refs}}})
    if (in.report(s).size() > most) _exit(code);
}

TEST(DiagDumpHostile, ABreakableOwningAMillionColliders) {
  expect_bounded(
      "a million pieces",
      [] {
        testing::Room room = testing::sample_room();
        room.symbols.reset();
        tesk::BakedCollider piece;
        piece.shape = tesk::ColliderPlanes{};
        piece.breakable = 0;
        // Space for the sample's own colliders and the million, so the vector does not grow by
        // holding an old and a new block at once, which would count against the memory bound.
        room.level.colliders.reserve(1000000 + 16);
        for (uint32_t i = 0; i < 1000000; ++i) {
          // Unit boxes side by side on a 1000 by 1000 grid: piece 2500 lies at x 500, z 2. They
          // follow the sample's nine colliders, so C500000 below is piece 499,991.
          piece.lo = {float(i % 1000), 0, float(i / 1000)};
          piece.hi = piece.lo + Vec3{1, 1, 1};
          room.level.colliders.push_back(piece);
        }
        // The breakable is asked for three times, so work per reference over its million pieces is
        // repeated, and one of the pieces is asked for by itself.
        const Ref b0 = Ref::of(RefKind::Breakable, 0);
        every_scope(room, {b0, b0, b0, Ref::of(RefKind::Collider, 500000)}, 10);
      },
      120, 3072 * MiB);
}

TEST(DiagDumpHostile, AHundredThousandEntityClasses) {
  expect_bounded(
      "100,000 classes",
      [] {
        testing::Room room = testing::sample_room();
        // Each entity has a class of its own, and all of them both target t1 and are named t1, so
        // listing every match of every target would grow with the square of their number.
        for (uint32_t i = 0; i < 100000; ++i)
          room.level.entities.push_back({fmt::format("weapon_{}", i), {{"target", "t1"}, {"targetname", "t1"}}});
        std::vector<Ref> refs;
        // E0, E1000 and so on up to E99000, all within the table.
        for (uint32_t i = 0; i < 100; ++i) refs.push_back(Ref::of(RefKind::Entity, 1000 * i));
        every_scope(room, refs, 10);
        const testing::Inputs in(room, false);
        const std::string map = in.report(Map{});
        // every_scope looks at sizes only; this makes sure the long class list was shortened and
        // the remainder counted.
        if (map.find("  ... and 99979 more classes") == std::string::npos) _exit(11);
      },
      120, 2048 * MiB);
}

TEST(DiagDumpHostile, ASelectionOfTenThousandReferences) {
  expect_bounded(
      "10,000 references",
      [] {
        const testing::Room room = testing::sample_room();
        const testing::Inputs in(room, true);
        std::mt19937 gen(10000);
        Selection s;
        for (int i = 0; i < 10000; ++i) {
          const RefKind k = RefKind(gen() % REF_KINDS);
          const uint32_t len = uint32_t(testing::table_length(in.built->lv, k));
          // About one reference in four takes a raw 32-bit number, mostly far past any table; the
          // others stay within 0 to the length, the last being one past the end.
          s.refs.push_back(Ref::of(k, gen() % 4 == 0 ? gen() : uint32_t(gen() % (len + 1))));
        }
        const std::string text = in.report(s);
        if (text.size() > in.limits.max_bytes + 100) _exit(10);
        // This many references cannot fit the default budget, so a report without the note means
        // lines were lost uncounted or the budget was not kept.
        if (text.find("[dump truncated: ") == std::string::npos) _exit(11);
      },
      120, 2048 * MiB);
}

}  // namespace
}  // namespace tesk_diag::dump
