// Levels baked from real maps, read as the viewport reads them: every element gives its
// line; the problems, map, near and selection reports are the same at one and eight
// check threads and from run to run, valid UTF-8 and within their budget, and a small
// budget drops whole lines and counts them. The bakes come from the folder
// TESK_DIAG_BAKES names (for example the OpenArena corpus written by the Quake 3 bake);
// the tests skip when it is not set.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "checks/analyse.h"
#include "core/pool.h"
#include "core/text.h"
#include "dump/every.h"
#include "file/level_file.h"
#include "level/build.h"
#include "symbols/sidecar.h"

namespace tesk_diag::dump {
namespace {

namespace stdfs = std::filesystem;

// Runs the checks and dumps the Problems scope under the thread count set by the caller, so two
// calls at different counts compare both the analysis and the dump.
std::string report(const view::LevelView& lv, const view::MeshView& mesh, const index::Index& ix,
                   const tesk::symbols::Symbols* sym, const view::Header& header, const CheckOptions& opt) {
  const Findings f = analyse_with(ix, lv, mesh, sym, opt);
  // The report prints how long the checks ran, which differs from run to run. Zeroing it in a copy
  // leaves the rest of the text comparable byte for byte.
  Findings timeless = f;
  timeless.elapsed_ms = 0;
  const Context ctx{std::nullopt, std::nullopt, header, timeless, ix};
  return dump(Problems{}, lv, mesh, sym, ctx, Limits{});
}

// Gives an empty list both when the variable is unset and when it names no folder, and the tests
// take an empty list as the reason to skip.
std::vector<std::string> bakes() {
  const char* dir = std::getenv("TESK_DIAG_BAKES");
  std::vector<std::string> paths;
  if (!dir || !stdfs::is_directory(dir)) return paths;
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().extension() == ".tesk") paths.push_back(e.path().string());
  // directory_iterator promises no order; sorting makes the levels run, and fail, in the same
  // order each time.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Splits at line feeds; the last line has none.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A feed at the very end adds no empty line, but a blank line before it counts: "a\n\n" gives
  // "a" and "". The views point into `text`, so the string behind it must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// `cut` keeps whole lines of `whole`, in order, within `max` bytes, and its note counts
// the others.
void expect_cut_of(const std::string& whole, const std::string& cut, size_t max, const std::string& what) {
  // The ASSERTs below leave this helper only; the calling test goes on with its next scope.
  const auto all = lines_of(whole);
  auto kept = lines_of(cut);
  ASSERT_FALSE(kept.empty()) << what;
  // A view into `cut`, not into the vector, so it stays valid after the pop_back below.
  const std::string_view note = kept.back();
  uint64_t dropped = 0;
  ASSERT_EQ(std::sscanf(std::string(note).c_str(), "[dump truncated: %lu lines dropped;", &dropped), 1)
      << what << ": " << note;
  kept.pop_back();
  // The note and one line feed are not charged to the budget; what is left is the kept lines with
  // their feeds.
  EXPECT_LE(cut.size() - note.size() - 1, max) << what;
  // This index only moves forward, so a kept line that stands earlier in the whole report than the
  // one before it is not found, and the ASSERT reports it.
  size_t at = 0;
  for (const std::string_view l : kept) {
    while (at < all.size() && all[at] != l) ++at;
    ASSERT_LT(at, all.size()) << what << ": a kept line not in the whole report: " << l;
    // Stepping past the match means a line kept twice must also stand twice in the whole report.
    ++at;
  }
  // With 120 lines in the whole report and 30 kept, the note has to say 90.
  EXPECT_EQ(kept.size() + dropped, all.size()) << what;
}

// Members are initialised in the order they are declared, and the initialiser of `r` reads `lf`,
// so `lf` has to stay above it. `sym` is a bare pointer to what `loaded` holds and stays null when
// no symbols were found.
struct Bake {
  tesk::file::LevelFile lf;
  view::Retained r;
  view::LevelView lv;
  view::MeshView mesh;
  index::Index ix;
  tesk::symbols::Loaded loaded;
  const tesk::symbols::Symbols* sym = nullptr;
  view::Header header;

  explicit Bake(const std::string& path)
      : lf(tesk::file::LevelFile::read(path)), r(view::Retained::from_baked(tesk::file::level_at_hand(lf))) {
    // Filled in before level() is called, so the view is taken from a Retained that already has
    // its section rows.
    r.sections = view::SectionInfo::of_file(lf, {});
    lv = r.level();
    mesh = r.mesh();
    ix = index::Index::build(lv, mesh);
    // The index build time is printed in the report too, and would differ between runs.
    ix.build_ms = 0;
    loaded = tesk::symbols::load_for(path);
    sym = loaded.symbols ? &*loaded.symbols : nullptr;
    header.hash = lf.identity();
    header.file = path;
    header.origin = "file";
    header.symbols = loaded.status.text();
  }
  // The thread count applies to the analysis alone: it is set back to 0 before returning, so the
  // dumps made from these findings do not run under it.
  Findings findings(const CheckOptions& opt, size_t threads) const {
    tesk::pool::set_threads(threads);
    Findings f = analyse_with(ix, lv, mesh, sym, opt);
    tesk::pool::set_threads(0);
    f.elapsed_ms = 0;
    return f;
  }
};

// The scopes asked of every bake: the map, near each spawn from the viewer's eye, and
// the selections of every breakable, every door and of 50 references drawn with a
// fixed seed.
std::vector<std::pair<std::string, Scope>> scopes_of(const view::LevelView& lv) {
  std::vector<std::pair<std::string, Scope>> out;
  out.emplace_back("map", Map{});
  // The near scopes stand 50 units above each spawn: a spawn at 0,0,0 is asked about from 0,50,0.
  for (size_t i = 0; i < lv.spawns.size(); ++i)
    out.emplace_back(fmt::format("near W{}", i), Near{true, lv.spawns[i].pos + Vec3{0, 50, 0}, std::nullopt});
  // Stays an empty selection for a level with neither breakables nor doors, which is then dumped
  // like the others.
  Selection pieces;
  for (size_t i = 0; i < lv.breakables.size(); ++i) pieces.refs.push_back(Ref::of(RefKind::Breakable, uint32_t(i)));
  for (size_t i = 0; i < lv.doors.size(); ++i) pieces.refs.push_back(Ref::of(RefKind::Door, uint32_t(i)));
  out.emplace_back("breakables and doors", pieces);
  // The standard fixes the mt19937 sequence for a seed, and a plain remainder keeps the draw the
  // same across libraries, which the standard distributions do not promise.
  std::mt19937 gen(38);
  Selection drawn;
  while (drawn.refs.size() < 50) {
    const RefKind k = RefKind(gen() % REF_KINDS);
    const size_t len = testing::table_length(lv, k);
    // The extra one lets the index fall just past the table's end, and keeps the remainder defined
    // for an empty table: length 0 gives gen() % 1, which is index 0. Repeats are possible and are
    // kept.
    drawn.refs.push_back(Ref::of(k, uint32_t(gen() % (len + 1))));
  }
  out.emplace_back("drawn", drawn);
  return out;
}

TEST(DiagDumpBakes, EveryScopeIsStableAndBounded) {
  const auto paths = bakes();
  if (paths.empty()) GTEST_SKIP() << "TESK_DIAG_BAKES names no folder of baked levels";
  const CheckOptions opt{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
  for (const std::string& path : paths) {
    const Bake b(path);
    // Analysed once per thread count and shared by the scopes below, since the findings depend on
    // the level and the options and not on the scope.
    const Findings one = b.findings(opt, 1), eight = b.findings(opt, 8);
    for (const auto& [what, scope] : scopes_of(b.lv)) {
      const std::string name = path + " " + what;
      // Set for the near scopes only; the others are dumped without an eye or a direction.
      std::optional<Vec3> eye, dir;
      if (const auto* n = std::get_if<Near>(&scope)) {
        eye = n->at;
        dir = Vec3{1, -0.25f, 0.5f};
      }
      const Context c1{eye, dir, b.header, one, b.ix};
      // Differs from c1 in its findings alone, so a difference in the text comes from the analysis
      // at eight threads.
      const Context c8{eye, dir, b.header, eight, b.ix};
      std::string text;
      // A throwing scope is recorded as a failure and passed over, so the remaining scopes and
      // levels still run.
      try {
        text = dump(scope, b.lv, b.mesh, b.sym, c1, Limits{});
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
        continue;
      }
      // The same inputs twice: this catches text that depends on something other than its inputs,
      // while the next line compares the findings of one and eight threads.
      EXPECT_EQ(text, dump(scope, b.lv, b.mesh, b.sym, c1, Limits{})) << name;
      EXPECT_EQ(text, dump(scope, b.lv, b.mesh, b.sym, c8, Limits{})) << name;
      EXPECT_TRUE(tesk::text::valid_utf8(text)) << name;
      // The last occurrence is taken because the note ends the report. Only the bytes before it
      // count against the budget, or the whole text when there is no note.
      const size_t note = text.rfind("[dump truncated: ");
      EXPECT_LE(note == std::string::npos ? text.size() : note, Limits{}.max_bytes) << name;
      Limits small;
      small.max_bytes = 2000;
      const std::string cut = dump(scope, b.lv, b.mesh, b.sym, c1, small);
      // A report already cut at the default budget lacks lines itself, so the kept and dropped
      // counts could not be checked against it.
      if (text.find("[dump truncated: ") == std::string::npos) expect_cut_of(text, cut, small.max_bytes, name);
    }
  }
}

TEST(DiagDumpBakes, EveryElementGivesItsLine) {
  const auto paths = bakes();
  if (paths.empty()) GTEST_SKIP() << "TESK_DIAG_BAKES names no folder of baked levels";
  const CheckOptions opt{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
  for (const std::string& path : paths) {
    const auto lf = tesk::file::LevelFile::read(path);
    view::Retained r = view::Retained::from_baked(tesk::file::level_at_hand(lf));
    r.sections = view::SectionInfo::of_file(lf, {});
    const view::LevelView lv = r.level();
    const view::MeshView mesh = r.mesh();
    index::Index ix = index::Index::build(lv, mesh);
    ix.build_ms = 0;
    tesk::symbols::Loaded loaded = tesk::symbols::load_for(path);
    const tesk::symbols::Symbols* sym = loaded.symbols ? &*loaded.symbols : nullptr;
    view::Header header;
    header.hash = lf.identity();
    header.file = path;
    header.origin = "file";
    header.symbols = loaded.status.text();
    // The count stays in force through the whole of report(), so here the dump as well as the
    // analysis runs at one and then eight threads, unlike in Bake::findings.
    tesk::pool::set_threads(1);
    const std::string one = report(lv, mesh, ix, sym, header, opt);
    tesk::pool::set_threads(8);
    const std::string eight = report(lv, mesh, ix, sym, header, opt);
    tesk::pool::set_threads(0);
    EXPECT_EQ(one, eight) << path;
    // The 100 bytes leave room for the truncation note, which comes on top of the budget.
    EXPECT_LE(one.size(), Limits{}.max_bytes + 100) << path;
    // The elapsed time is left as it is here, since the lines made from these findings are not
    // compared with another run.
    const Findings f = analyse_with(ix, lv, mesh, sym, opt);
    const Context ctx{std::nullopt, std::nullopt, header, f, ix};
    const Limits limits;
    const W w(lv, mesh, sym, ctx, limits);
    // The returned count is not checked, as the table sizes differ from map to map.
    testing::expect_every_line(w, path);
  }
}

}  // namespace
}  // namespace tesk_diag::dump
