/*
 * Runs whole bake jobs on small hand-made levels and checks the events they send, the files they
 * leave and the errors they raise. The tests pass a lambda as the bake, so no map is read; run()
 * gives it to detail::run_baked with a FakeTime and gathers the events in the order sent, beside
 * the Outcome. Outputs land in a Scratch folder and are read back, so that events, Outcome and
 * disk can be held against one another. The last test also sets the shared file-system fault hook,
 * which has to be cleared again before the files are inspected.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/error.h"
#include "core/fs.h"
#include "file/format.h"
#include "file/level_file.h"
#include "jobs/run/fixture.h"
#include "level/blobs.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "scene/report/options.h"
#include "symbols/sidecar.h"

namespace tesk_bake::job {
namespace {

using namespace runfix;
using tesk_test::message_of;
using tesk_test::Scratch;

// Keeps the order of sending and any repeats, so a test can compare a job's whole event sequence
// with one list.
std::vector<std::string> names_of(const std::vector<Event>& evs) {
  std::vector<std::string> out;
  for (const Event& e : evs) out.emplace_back(e.name());
  return out;
}

// Gives the first event whose variant holds T, or null when the job sent none; later ones of the
// same type are not seen. The pointer leads into evs, so the vector must outlive it.
template <typename T>
const T* find_event(const std::vector<Event>& evs) {
  for (const Event& e : evs)
    if (const T* p = std::get_if<T>(&e.v)) return p;
  return nullptr;
}

// The presets are emptied so that a job asks for no stills and needs no renderer. The map name
// matters too: the plan's file name is made from it, as in dm1.minimap.png.
bake::report::Options no_stills() {
  bake::report::Options o;
  o.map = "dm1";
  o.shots.presets.clear();
  return o;
}

struct Ran {
  std::vector<Event> events;
  Outcome outcome;
};

// An error from the job passes straight through to the caller, and the events gathered so far are
// lost with it. The default stills is an empty function, which stands for no renderer given.
// FakeTime is the caller's and moves only when a test moves it, so it carries over from one run to
// the next.
Ran run(FakeTime& time, const detail::Bake& bake, const bake::report::Options& o, const Outputs& out,
        const Stills& stills = {}) {
  Ran r;
  r.outcome = detail::run_baked(bake, o, out, [&](const Event& e) { r.events.push_back(e); }, stills, time.meters());
  return r;
}

// Stage "a" is entered twice with "b" between, to show that a stage that comes back adds to its
// old phase but is announced again. Clock readings along the way are 1.0 (a), 1.05, 1.1, 2.1 (b),
// 2.6 (a again) and 4.6 at the end.
TEST(RunOne, StagesProgressAndPhases) {
  Scratch t;
  FakeTime time;
  const auto bake = [&](const tesk::Progress& p) {
    time.t += 1s;  // before the first stage: charged to nothing
    p("a", 0);
    time.t += 50ms;
    p("a", 0.1f);  // too soon
    time.t += 50ms;
    p("a", 0.2f);  // 100 ms after the stage began
    time.t += 1s;
    // Set before "b" starts, so the whole CPU second belongs to the first stretch of "a". The
    // second stretch adds none, which leaves 1.0 in that phase.
    time.cpu = 1.0f;
    p("b", 0);
    time.t += 500ms;
    p("a", 0);
    time.t += 2s;
    return baked_of(small_level());
  };
  Outputs out;
  out.out = t.path("dm1.tesk");
  // Three stage events for two names: a, b and a again. Of the two later calls within the first
  // "a", only the one at 100 ms comes through as progress.
  const Ran r = run(time, bake, no_stills(), out);
  EXPECT_EQ(names_of(r.events), (std::vector<std::string>{"stage", "progress", "stage", "stage", "symbols", "report",
                                                          "sections", "timings", "wrote"}));
  const auto& first = std::get<Event::Stage>(r.events[0].v);
  EXPECT_EQ(first.name, "a");
  EXPECT_FLOAT_EQ(first.at, 1.0f);
  const auto& prog = std::get<Event::Progress>(r.events[1].v);
  EXPECT_EQ(prog.name, "a");
  EXPECT_FLOAT_EQ(prog.f, 0.2f);
  EXPECT_FLOAT_EQ(prog.at, 1.1f);

  const Timings& tm = r.outcome.timings;
  ASSERT_EQ(tm.phases.size(), 3u);
  EXPECT_EQ(tm.phases[0].name, "a");
  // Two stretches of "a" summed: 2.1 - 1.0 = 1.1 and 4.6 - 2.6 = 2.0. The tolerance allows for
  // float rounding in the sum.
  EXPECT_NEAR(tm.phases[0].wall, 3.1f, 1e-4);
  ASSERT_TRUE(tm.phases[0].cpu.has_value());
  EXPECT_FLOAT_EQ(*tm.phases[0].cpu, 1.0f);
  EXPECT_EQ(tm.phases[1].name, "b");
  EXPECT_NEAR(tm.phases[1].wall, 0.5f, 1e-4);
  EXPECT_EQ(tm.phases[2].name, "write");
  // The total counts from the start of the job, so it includes the second that no phase was
  // charged for: 3.1 + 0.5 + 0 for the write + 1.0 = 4.6.
  EXPECT_NEAR(tm.total, 4.6f, 1e-4);
  EXPECT_EQ(*find_event<Timings>(r.events), tm);
}

TEST(RunOne, WrittenLevelSectionsSidecarAndIdentity) {
  Scratch t;
  FakeTime time;
  Outputs out;
  // The folder "sub" does not exist yet; the job has to create it before it can write.
  out.out = t.path("sub/dm1.tesk");
  const Ran r = run(time, [&](const tesk::Progress&) { return baked_of(small_level()); }, no_stills(), out);

  const auto lf = tesk::file::read_resolved(out.out);
  EXPECT_NO_THROW(tesk::file::level(lf));
  const auto* wrote = find_event<Event::Wrote>(r.events);
  ASSERT_NE(wrote, nullptr);
  // The identity is checked three ways: worked out from the file on disk, sent in the event and
  // returned in the outcome. They must agree, since the sidecar is matched to its level by this
  // number below.
  EXPECT_EQ(wrote->identity, tesk::identity_of(out.out));
  EXPECT_EQ(wrote->identity, r.outcome.identity);
  EXPECT_EQ(wrote->bytes, std::filesystem::file_size(out.out));
  EXPECT_EQ(wrote->path, out.out);
  const auto* sections = find_event<Event::Sections>(r.events);
  ASSERT_NE(sections, nullptr);
  ASSERT_EQ(sections->sections.size(), lf.sections.size());
  for (size_t i = 0; i < lf.sections.size(); ++i) EXPECT_EQ(sections->sections[i], SectionRow::of(lf.sections[i]));
  EXPECT_EQ(sections->sections, sections_of(out.out));

  const auto* sym = find_event<Event::Symbols>(r.events);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->path, t.path("sub/dm1.quib"));
  EXPECT_EQ(sym->sources, 3u);
  EXPECT_EQ(sym->runs, 2u);
  EXPECT_EQ(sym->bytes, std::filesystem::file_size(sym->path));
  EXPECT_TRUE(tesk::symbols::status_for(out.out, wrote->identity).is<tesk::symbols::Status::Matches>());

  // No sidecar asked for: none written, no event.
  Outputs bare = out;
  bare.out = t.path("bare.tesk");
  bare.symbols = false;
  const Ran b = run(time, [&](const tesk::Progress&) { return baked_of(small_level()); }, no_stills(), bare);
  EXPECT_EQ(find_event<Event::Symbols>(b.events), nullptr);
  EXPECT_FALSE(std::filesystem::exists(t.path("bare.quib")));
}

// The bytes are filler and no real JPEG, so nothing on the way to the file may decode them. Their
// count, 100, is the last number of the ShotRow expected below.
tesk::BakedShot a_shot() {
  tesk::BakedShot s;
  s.name = "thumb";
  s.preset = tesk::ShotPreset::Thumb;
  s.image.width = 512;
  s.image.height = 288;
  s.image.encoding = tesk::ImageEncoding::Jpeg;
  s.image.bytes.assign(100, 7);
  return s;
}

TEST(RunOne, Stills) {
  Scratch t;
  // The outside renderer finds no command and no web tree.
  for (const char* v : {"TESK_SHOTS_CMD", "TESK_SHOTS_RENDERER", "TESK_WEB_DIR"}) ::unsetenv(v);
  FakeTime time;
  bake::report::Options o = no_stills();
  o.shots.presets = {tesk::ShotPreset::Thumb};
  const auto bake = [&](const tesk::Progress&) { return baked_of(small_level()); };
  const Stills good = [](const std::string&, const tesk::BakedLevel&, const shots::Pose&, const shots::Options&) {
    return std::pair{std::vector<tesk::BakedShot>{a_shot()},
                     std::vector<shots::Stats>{{100, 512, 288, tesk::ShotPreset::Thumb}}};
  };
  // The return type has to be spelled out: the body only throws, so it would otherwise be deduced
  // as void and the lambda would not convert to Stills.
  const Stills bad = [](const std::string&, const tesk::BakedLevel&, const shots::Pose&,
                        const shots::Options&) -> std::pair<std::vector<tesk::BakedShot>, std::vector<shots::Stats>> {
    throw std::move(tesk::Error("GPU lost").context("render thumb"));
  };
  // Succeeds but renders nothing, which is a different case from failing: no shots event and no
  // note either.
  const Stills none = [](const std::string&, const tesk::BakedLevel&, const shots::Pose&, const shots::Options&) {
    return std::pair<std::vector<tesk::BakedShot>, std::vector<shots::Stats>>{};
  };

  // A job without stills is the baseline: it has no "shots" phase, and its identity is what the
  // cases below are compared with.
  Outputs plain;
  plain.out = t.path("plain.tesk");
  const Ran p = run(time, bake, no_stills(), plain);
  EXPECT_EQ(find_event<Event::Shots>(p.events), nullptr);
  for (const Phase& ph : p.outcome.timings.phases) EXPECT_NE(ph.name, "shots");

  struct Case {
    const char* what;
    const Stills* stills;  // null: none given
    bool shots;
    std::string note;
  } cases[] = {
      {"stills", &good, true, ""},
      {"failing renderer", &bad, false, "no shots: render thumb: GPU lost"},
      {"no renderer given", nullptr, false, "no shots: no still renderer was given"},
      {"nothing rendered", &none, false, ""},
  };
  // Whatever happens to the stills, the level must still be written. A failing or absent renderer
  // costs the job only its shots and leaves one note, which must also show up in the printed
  // report lines.
  for (const Case& c : cases) {
    Outputs out;
    out.out = t.path(std::string(c.what) + ".tesk");
    const Ran r = run(time, bake, o, out, c.stills ? *c.stills : Stills{});
    const auto* shots = find_event<Event::Shots>(r.events);
    EXPECT_EQ(shots != nullptr, c.shots) << c.what;
    const auto& notes = r.outcome.report.notes;
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << c.what;
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{c.note}) << c.what;
      const auto& lines = find_event<Event::Report>(r.events)->lines;
      bool found = false;
      for (const auto& l : lines) found = found || l.find(c.note) != std::string::npos;
      EXPECT_TRUE(found) << c.what;
    }
    // The phase is charged whenever stills were asked for, even if none came out. The bake names
    // no stage and the clock stands still, so "write" and "shots" are the only phases and tie at
    // zero.
    bool phase = false;
    for (const Phase& ph : r.outcome.timings.phases) phase = phase || ph.name == "shots";
    EXPECT_TRUE(phase) << c.what;
    // Ties keep the order of charging: write before shots.
    ASSERT_EQ(r.outcome.timings.phases.size(), 2u) << c.what;
    EXPECT_EQ(r.outcome.timings.phases[0].name, "write") << c.what;
    const auto* wrote = find_event<Event::Wrote>(r.events);
    // Stills do not count towards the identity: a level with a tesk.shots section has the same one
    // as the plain level, so a sidecar matched by identity stays valid.
    EXPECT_EQ(wrote->identity, find_event<Event::Wrote>(p.events)->identity) << c.what;
    const auto rows = find_event<Event::Sections>(r.events)->sections;
    bool has_shots = false;
    for (const auto& row : rows) has_shots = has_shots || row.name == "tesk.shots";
    EXPECT_EQ(has_shots, c.shots) << c.what;
    if (shots) {
      EXPECT_EQ(shots->shots, (std::vector<ShotRow>{{"thumb", 512, 288, 100}}));
      // The level's spawn frames it: no camera.
      EXPECT_EQ(shots->camera, -1);
      EXPECT_EQ(shots->fov_x, 100);
      EXPECT_EQ(r.outcome.report.shots.size(), 1u);
      EXPECT_TRUE(tesk::file::LevelFile::read(out.out).has_ext("tesk.shots"));
    }
  }
}

TEST(RunOne, CamerasAndPlan) {
  Scratch t;
  FakeTime time;
  const std::string toml = t.put("cams.toml", "[[camera]]\nname=\"f\"\npurpose=\"thumbnail\"\npos=[0,0,0]\nyaw=0\npitch=0\n");
  tesk::BakedLevel level = small_level();
  tesk::BakedMinimap mm;
  // Values picked to test the conversion to int32: those beyond its range are held at its limits,
  // and 2.9 and -2.9 lose their fraction towards zero, giving 2 and -2 where a floor would give
  // -3.
  mm.bounds = {1e10f, -1e10f, 2.9f, -2.9f};
  mm.image.width = 1;
  mm.image.height = 1;
  mm.image.bytes = {1, 2, 3};
  level.minimap = mm;
  const auto bake = [&](const tesk::Progress&) { return baked_of(level); };

  tesk::BakedCamera given;
  // Its purpose is Overview, so when the list wins there is one camera but no thumbnail name. The
  // file's camera "f" has the thumbnail purpose, which tells the two sources apart although both
  // count 1.
  given.name = "given";
  given.purpose = tesk::CameraPurpose::Overview;
  struct Case {
    const char* what;
    bool file, list;
    std::optional<size_t> count;
    std::optional<std::string> thumb;
  } cases[] = {
      {"neither", false, false, std::nullopt, std::nullopt},
      {"file", true, false, 1, "f"},
      {"list wins over the file", true, true, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    Outputs out;
    out.out = t.path(std::string(c.what) + ".tesk");
    if (c.file) out.cameras_file = toml;
    if (c.list) out.cameras = std::vector<tesk::BakedCamera>{given};
    out.minimap_out = t.path("plans/deep");
    const Ran r = run(time, bake, no_stills(), out);
    const auto* ev = find_event<Event::Cameras>(r.events);
    EXPECT_EQ(ev != nullptr, c.count.has_value()) << c.what;
    if (ev) {
      EXPECT_EQ(ev->count, *c.count) << c.what;
      EXPECT_EQ(ev->thumbnail, c.thumb) << c.what;
      size_t n = 0;
      for (const auto& e : r.events) n += e.name() == "cameras";
      EXPECT_EQ(n, 1u);
    }
    const auto* plan = find_event<Event::Plan>(r.events);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->path, t.path("plans/deep") + "/dm1.minimap.png");
    EXPECT_EQ(plan->bounds, (std::array<int32_t, 4>{2147483647, -2147483648, 2, -2}));
    // The plan file holds the minimap's image bytes exactly as they were, without encoding them
    // again.
    EXPECT_EQ(tesk::fs::read_file(plan->path), (std::vector<uint8_t>{1, 2, 3}));
  }
  // Fixes the order of the events after the bake. "wrote" comes last, so whoever receives it has
  // already had all the others.
  EXPECT_EQ(names_of(run(time, bake, no_stills(), Outputs{t.path("order.tesk"), t.path("p"), {}, {}, {}, true}).events),
            (std::vector<std::string>{"symbols", "report", "plan", "sections", "timings", "wrote"}));
}

TEST(RunOne, Failures) {
  Scratch t;
  FakeTime time;
  const auto good = [&](const tesk::Progress&) { return baked_of(small_level()); };
  tesk::BakedLevel with_plan = small_level();
  with_plan.minimap = tesk::BakedMinimap{};
  const auto planned = [&](const tesk::Progress&) { return baked_of(with_plan); };
  // A plain file where a folder is wanted: creating anything beneath it fails, which gives the
  // --out and --minimap-out cases their errors.
  t.put("file", "x");

  // The bake's error comes back unchanged.
  EXPECT_EQ(message_of([&] {
              run(time, [](const tesk::Progress&) -> bake::Baked { tesk::fail("maps/x.bsp is not in the search path"); },
                  no_stills(), Outputs{t.path("a.tesk")});
            }),
            "maps/x.bsp is not in the search path");
  const std::string out_bad = t.path("file/a.tesk");
  // rfind with position 0 tests for a prefix. Only the part that names the option and path is
  // compared, because the rest is the system's own wording.
  EXPECT_EQ(message_of([&] { run(time, good, no_stills(), Outputs{out_bad}); })
                .rfind("--out " + out_bad + ": create " + t.path("file") + ": ", 0),
            0u);
  const std::string cams = t.path("none.toml");
  Outputs o1{t.path("b.tesk")};
  o1.cameras_file = cams;
  EXPECT_EQ(message_of([&] { run(time, good, no_stills(), o1); }).rfind("--cameras " + cams + ": ", 0), 0u);
  Outputs o2{t.path("c.tesk")};
  o2.minimap_out = t.path("file/plans");
  EXPECT_EQ(message_of([&] { run(time, planned, no_stills(), o2); }).rfind("--minimap-out " + t.path("file/plans") + ": ", 0),
            0u);
  // A map name that would climb out of the folder is refused there.
  for (const char* map : {"../escape", "a/b", ".."}) {
    Outputs o3{t.path("d.tesk")};
    o3.minimap_out = t.path("plans");
    bake::report::Options o = no_stills();
    o.map = map;
    const std::string m = message_of([&] { run(time, planned, o, o3); });
    EXPECT_NE(m.find("cannot name a file"), std::string::npos) << m;
  }
  // This is where "../escape" would have landed if it had simply been joined to the plans folder.
  EXPECT_FALSE(std::filesystem::exists(t.path("escape.minimap.png")));
}


// Outputs and options a job cannot honour are refused before the bake runs, naming
// what is wrong; the same outputs with symbols off, or at the cap, bake.
TEST(RunOne, RefusedBeforeTheBake) {
  Scratch t;
  FakeTime time;
  // Set by the bake itself, so a refusal that came only after the bake had run would be noticed.
  bool baked = false;
  const auto good = [&](const tesk::Progress&) {
    baked = true;
    return baked_of(small_level());
  };
  const bake::report::Options usual = no_stills();
  bake::report::Options many = no_stills();
  many.probe_samples = bake::report::MAX_PROBE_SAMPLES + 1;
  bake::report::Options most = no_stills();
  most.probe_samples = bake::report::MAX_PROBE_SAMPLES;
  Outputs quib{t.path("x.quib")};
  quib.symbols = true;
  Outputs plain = quib;
  plain.symbols = false;
  struct Case {
    const char* what;
    // References, though some cases are given temporaries. Brace-initialising the aggregate
    // extends their lives to that of the array; building a Case through a constructor or function
    // would leave them dangling.
    const bake::report::Options& options;
    const Outputs& outputs;
    std::string refused;  // empty when it bakes
  };
  const Case cases[] = {
      {"a level named as its sidecar", usual, quib,
       t.path("x.quib") + " would be both the level and its symbols sidecar: give the level a name that does not end "
                          "in .quib"},
      {"the same name without symbols", usual, plain, ""},
      {"probe samples past the cap", many, Outputs{t.path("y.tesk")},
       fmt::format("probe_samples {} is more than {}", bake::report::MAX_PROBE_SAMPLES + 1, bake::report::MAX_PROBE_SAMPLES)},
      {"probe samples at the cap", most, Outputs{t.path("z.tesk")}, ""},
  };
  for (const Case& c : cases) {
    baked = false;
    // Clears away any level an earlier case left under this name, so the identity check can pass
    // only on a file written by the present case.
    std::filesystem::remove(t.path("x.quib"));
    EXPECT_EQ(message_of([&] { run(time, good, c.options, c.outputs); }), c.refused.empty() ? "no error" : c.refused)
        << c.what;
    EXPECT_EQ(baked, c.refused.empty()) << c.what;
    if (c.refused.empty()) {
      EXPECT_NO_THROW(tesk::identity_of(c.outputs.out)) << c.what;
    }
  }
  // The job's patch is refused as it is applied, before anything is mounted.
  OptionsPatch p;
  // One more than the largest signed 32-bit value. Read as signed it would be negative and slip
  // under the cap, so the message must show it as 2147483648.
  p.probe_samples = 0x80000000u;
  bake::report::Options o;
  EXPECT_EQ(message_of([&] { p.apply(o); }), fmt::format("probe_samples 2147483648 is more than {}", bake::report::MAX_PROBE_SAMPLES));
}

// A fault at each write, sync, rename or size look-up of a whole job: the job fails with
// an error or goes on, and the level file is always the old or the new one, whole.
TEST(RunOne, AFaultAtEachStepLeavesOldOrNew) {
  Scratch t;
  FakeTime time;
  tesk::BakedLevel old_level = small_level();
  old_level.name = "old";
  Outputs out{t.path("x.tesk")};
  out.minimap_out = t.path("plans");
  tesk::BakedLevel fresh = small_level();
  tesk::BakedMinimap mm;
  mm.image.width = 1;
  mm.image.height = 1;
  mm.image.bytes = {1, 2, 3};
  fresh.minimap = mm;
  bake::report::Options o = no_stills();
  o.shots.presets = {tesk::ShotPreset::Thumb};
  const Stills stills = [](const std::string&, const tesk::BakedLevel&, const shots::Pose&, const shots::Options&) {
    tesk::BakedShot s;
    s.name = "thumb";
    s.preset = tesk::ShotPreset::Thumb;
    s.image.width = 512;
    s.image.height = 288;
    s.image.encoding = tesk::ImageEncoding::Jpeg;
    s.image.bytes.assign(10, 1);
    return std::pair{std::vector<tesk::BakedShot>{s}, std::vector<shots::Stats>{{10, 512, 288, tesk::ShotPreset::Thumb}}};
  };
  // Writes the old level with no plan and no stills, to learn its identity. The clean run after it
  // does the same for the new level; if the two were equal, the check in the loop would prove
  // nothing.
  run(time, [&](const tesk::Progress&) { return baked_of(old_level); }, no_stills(), Outputs{out.out});
  const uint64_t old_id = tesk::identity_of(out.out);
  const Ran clean = run(time, [&](const tesk::Progress&) { return baked_of(fresh); }, o, out, stills);
  const uint64_t new_id = clean.outcome.identity;
  ASSERT_NE(old_id, new_id);

  // Clears the hook on every way out, including an exception that is not a tesk::Error. The hook
  // refers to locals of the loop body and must not outlive them.
  struct Reset {
    ~Reset() { tesk::fs::detail::set_fault_hook(nullptr); }
  } reset;
  bool finished = false;
  for (int k = 0; k < 10000 && !finished; ++k) {
    // Puts the old level back before each round, since the round before may have replaced it. It
    // runs with no hook set, so its own calls are neither counted nor failed.
    save_via_temp(out.out, old_level);
    int seen = 0;
    // Fails just the k-th call, counted from 0, and lets the rest through, so successive rounds
    // move the fault one step further along the job.
    tesk::fs::detail::set_fault_hook([&](std::string_view) { return seen++ == k ? EIO : 0; });
    try {
      run(time, [&](const tesk::Progress&) { return baked_of(fresh); }, o, out, stills);
      // True only when the job made no more than k calls, so the fault was never reached. With 12
      // calls, rounds 0 to 11 each hit one and round 12 ends the loop. A job that survives its
      // fault has seen > k, so the loop goes on.
      finished = seen <= k;
    } catch (const tesk::Error&) {
    }
    // The checks below read files themselves, so the hook has to be gone before they start.
    tesk::fs::detail::set_fault_hook(nullptr);
    const uint64_t id = tesk::identity_of(out.out);
    EXPECT_TRUE(id == old_id || id == new_id) << "fault " << k;
    EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(out.out))) << "fault " << k;
  }
  // Guards against the loop merely running into its limit of 10000 without ever seeing a round
  // free of faults.
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tesk_bake::job
