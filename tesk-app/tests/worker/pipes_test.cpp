// The built worker on pipes, as the GUI runs it: a real OpenArena map baked into a
// level and sidecar, refusals, the end of standard input before the answer, and bakes
// of a damaged synthetic map.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "codec/shots.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "level/build.h"
#include "symbols/sidecar.h"
#include "support/command.h"
#include "support/pillow.h"
#include "worker/protocol.h"
#include "run_worker.h"
#include "damaged.h"
#include "jobs/q3bake/fixture.h"
#include "readers/pk3/zip_writer.h"

namespace {
using namespace tesk_app::worker::protocol;
namespace fs = std::filesystem;

const std::string MAPS = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";

using worker_test::WorkerRun;

// Starts `tesk --worker` (with `env` added to its environment), writes `input`, and keeps
// standard input open until "bye" (or, with `close_after`, closes it once a line holding
// that text came).
WorkerRun run_worker(const std::string& input, const std::string& close_after = "",
                     const std::vector<std::string>& env = {}) {
  return worker_test::run_worker(input, {close_after, env, false});
}

std::string bake_line(const std::vector<std::string>& paths, const std::vector<BakeJob>& jobs) {
  Request::Bake b;
  b.source.v = tesk_bake::job::Source::Pk3{paths};
  b.jobs = jobs;
  return Request{b}.serialize() + "\n";
}

struct Folder {
  fs::path path = fs::temp_directory_path() / fmt::format("tesk-pipes-test-{}", ::getpid());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  std::string scratch() const { return (path / ".tesk-partial-").string(); }
  bool scratch_left() const {
    for (const auto& e : fs::directory_iterator(path))
      if (e.path().filename().string().starts_with(".tesk-partial-")) return true;
    return false;
  }
};

bool have_maps() { return fs::exists(MAPS); }

// The worker's stills run on Mesa's CPU driver unless the caller names another; under
// the leak checker its allocations kept for the life of the process are not ours.
struct CpuDriver {
  CpuDriver() {
    const char* lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lvp)) ::setenv("VK_ICD_FILENAMES", lvp, 0);
    ::setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
  }
} g_cpu_driver;

// The stills a level holds, in order.
std::vector<tesk::BakedShot> stored_shots(const std::string& path) {
  const auto bytes = tesk::file::LevelFile::read(path).ext_bytes("tesk.shots");
  return bytes ? tesk::codec::shots_decode(*bytes) : std::vector<tesk::BakedShot>{};
}

TEST(WorkerPipes, BakesARealMapThenAMissingOne) {
  if (!have_maps()) GTEST_SKIP() << "no OpenArena maps at " << MAPS;
  Folder f;
  BakeJob a;
  a.map = "oa_ctf2";
  a.out = (f.path / "oa_ctf2.tesk").string();
  a.symbols = true;
  BakeJob b;
  b.map = "no_such_map";
  b.out = (f.path / "none.tesk").string();
  b.preset = tesk_bake::job::Preset::Fast;
  const WorkerRun r = run_worker(bake_line({MAPS}, {a, b}));
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.lines.empty());
  std::vector<std::string> seq;
  for (const auto& n : r.names())
    if (n != "log" && n != "bake") seq.push_back(n);
  EXPECT_EQ(seq, (std::vector<std::string>{"hello", "mounted", "job_start", "job_done", "job_start", "job_done", "bye"}));
  EXPECT_EQ(r.names().front(), "hello");
  EXPECT_EQ(r.names().back(), "bye");

  std::optional<tesk_bake::job::Event::Wrote> wrote;
  std::optional<tesk_bake::job::Event::Symbols> symbols;
  std::optional<tesk_bake::job::Event::Shots> shots;
  std::vector<std::optional<Failure>> done;
  std::vector<std::string> report;
  for (const auto& w : r.events()) {
    if (auto* d = std::get_if<Wire::JobDone>(&w.v)) done.push_back(d->failure);
    const auto* bk = std::get_if<Wire::Bake>(&w.v);
    if (!bk) continue;
    if (auto* x = std::get_if<tesk_bake::job::Event::Wrote>(&bk->event.v)) wrote = *x;
    if (auto* x = std::get_if<tesk_bake::job::Event::Symbols>(&bk->event.v)) symbols = *x;
    if (auto* x = std::get_if<tesk_bake::job::Event::Shots>(&bk->event.v)) shots = *x;
    if (auto* x = std::get_if<tesk_bake::job::Event::Report>(&bk->event.v)) report = x->lines;
    EXPECT_FALSE(std::holds_alternative<tesk_bake::job::Event::Plan>(bk->event.v));
  }
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[0]);
  ASSERT_TRUE(done[1]);
  EXPECT_EQ(done[1]->kind, FailureKind::Refused);
  ASSERT_TRUE(wrote && symbols);
  EXPECT_EQ(wrote->path, a.out);
  EXPECT_EQ(symbols->path, (f.path / "oa_ctf2.quib").string());
  EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(a.out)));
  EXPECT_TRUE(tesk::symbols::status_for(a.out, wrote->identity).is<tesk::symbols::Status::Matches>());
  EXPECT_FALSE(f.scratch_left());
  for (const auto& l : report) EXPECT_EQ(l.find("no shots"), std::string::npos) << l;

  // Thumb, wide and uhd are reported, stored, and open in Pillow at their sizes; storing
  // them left the identity the bake reported.
  const std::vector<std::array<uint32_t, 2>> sizes{{512, 288}, {1920, 816}, {3840, 2160}};
  ASSERT_TRUE(shots);
  ASSERT_EQ(shots->shots.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shots->shots[i].width, sizes[i][0]);
    EXPECT_EQ(shots->shots[i].height, sizes[i][1]);
  }
  EXPECT_EQ(tesk::file::LevelFile::read_header(a.out).identity, wrote->identity);
  const auto kept = stored_shots(a.out);
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::vector<uint8_t>> jpegs;
  for (const auto& k : kept) jpegs.push_back(k.image.bytes);
  const auto opened = tesk_bake::testing::pillow_read(jpegs);
  ASSERT_EQ(opened.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(opened[i]) << "Pillow refused still " << i;
    EXPECT_EQ(opened[i]->width, sizes[i][0]);
    EXPECT_EQ(opened[i]->height, sizes[i][1]);
    EXPECT_EQ(kept[i].image.bytes.size(), shots->shots[i].bytes);
  }

  // A "shots" request with a pose re-renders the level in place.
  const WorkerRun s = run_worker(Request{Request::Shots{a.out, {"thumb"}, std::array<float, 6>{0, 64, 0, 45, -10, 90}}}
                                     .serialize() +
                                 "\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"hello", "rendered", "bye"}));
  const auto sev = s.events();
  if (sev.size() == 3) {
    const auto& rendered = std::get<Wire::Rendered>(sev[1].v);
    EXPECT_EQ(rendered.camera, -1);
    EXPECT_EQ(rendered.identity, wrote->identity);
    ASSERT_EQ(rendered.shots.size(), 1u);
    EXPECT_EQ(rendered.shots[0].preset, "thumb");
    EXPECT_EQ(stored_shots(a.out).size(), 1u);
  }

  // A metadata edit of the baked level names both identities.
  Request::Edit edit{a.out, (f.path / "edited.tesk").string(), {}, true};
  edit.meta.title = "Edited";
  const WorkerRun e = run_worker(Request{edit}.serialize() + "\n");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.names(), (std::vector<std::string>{"hello", "edited", "bye"}));
  const auto eev = e.events();
  if (eev.size() == 3) {
    const auto& ed = std::get<Wire::Edited>(eev[1].v).edited;
    EXPECT_EQ(ed.out, edit.out);
    EXPECT_EQ(ed.before, wrote->identity);
    EXPECT_NE(ed.identity, 0u);
  }

  // Every line loads in Python's own JSON reader.
  const fs::path lines = f.path / "lines.txt";
  {
    std::ofstream o(lines);
    for (const auto& l : r.lines) o << l << "\n";
  }
  const std::string cmd = "/usr/bin/python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' " +
                          lines.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(WorkerPipes, FastJobMakesNoStillsNorMinimap) {
  if (!have_maps()) GTEST_SKIP() << "no OpenArena maps at " << MAPS;
  Folder f;
  BakeJob a;
  a.map = "oa_ctf2";
  a.out = (f.path / "fast.tesk").string();
  a.preset = tesk_bake::job::Preset::Fast;
  const WorkerRun r = run_worker(bake_line({MAPS}, {a}));
  EXPECT_EQ(r.status, 0);
  for (const auto& w : r.events()) {
    if (auto* d = std::get_if<Wire::JobDone>(&w.v)) {
      EXPECT_FALSE(d->failure);
    }
    const auto* bk = std::get_if<Wire::Bake>(&w.v);
    if (!bk) continue;
    EXPECT_FALSE(std::holds_alternative<tesk_bake::job::Event::Shots>(bk->event.v));
    if (auto* x = std::get_if<tesk_bake::job::Event::Report>(&bk->event.v))
      for (const auto& l : x->lines) {
        EXPECT_EQ(l.find("no shots"), std::string::npos) << l;
        if (l.starts_with("  minimap")) {
          EXPECT_NE(l.find("none"), std::string::npos) << l;
        }
      }
  }
  EXPECT_TRUE(fs::exists(a.out));
}

TEST(WorkerPipes, WithoutAGpuTheBakeNotesNoShots) {
  if (!have_maps()) GTEST_SKIP() << "no OpenArena maps at " << MAPS;
  Folder f;
  BakeJob a;
  a.map = "oa_ctf2";
  a.out = (f.path / "dark.tesk").string();
  a.preset = tesk_bake::job::Preset::Fast;
  a.options.shots = std::vector<std::string>{"thumb"};
  const WorkerRun r = run_worker(bake_line({MAPS}, {a}), "", {"VK_ICD_FILENAMES=/nonexistent/tesk_icd.json"});
  EXPECT_EQ(r.status, 0);
  bool noted = false;
  for (const auto& w : r.events()) {
    if (auto* d = std::get_if<Wire::JobDone>(&w.v)) {
      EXPECT_FALSE(d->failure);
    }
    const auto* bk = std::get_if<Wire::Bake>(&w.v);
    if (!bk) continue;
    EXPECT_FALSE(std::holds_alternative<tesk_bake::job::Event::Shots>(bk->event.v));
    if (auto* x = std::get_if<tesk_bake::job::Event::Report>(&bk->event.v))
      for (const auto& l : x->lines) noted |= l.find("no shots: no GPU adapter") != std::string::npos;
  }
  EXPECT_TRUE(noted);
  EXPECT_TRUE(fs::exists(a.out));
  EXPECT_TRUE(stored_shots(a.out).empty());
}

TEST(WorkerPipes, RefusedRequestsEndInFailedAndBye) {
  struct Case {
    std::string input;
    std::string message;  // part of the failure's message
  };
  const Case cases[] = {
      {"", "parse the request: "},
      {R"({"op":"probe","path":"a","problems":false} {"op":"probe"})"
       "\n",
       "parse the request: trailing characters"},
      {"{\"op\":\"probe\",\"path\":\"a\",\"problems\":false}\r\n", "open a: "},
      {bake_line({"/nonexistent/pk3s"}, {BakeJob{}}), "/nonexistent/pk3s"},
  };
  for (const auto& c : cases) {
    const WorkerRun r = run_worker(c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.names(), (std::vector<std::string>{"hello", "failed", "bye"})) << c.input;
    const auto ev = r.events();
    if (ev.size() != 3) continue;
    const auto& fail = std::get<Wire::Failed>(ev[1].v).failure;
    EXPECT_NE(fail.message.find(c.message), std::string::npos) << fail.message;
  }
}

TEST(WorkerPipes, InputClosedMidBakeEndsWithTwo) {
  if (!have_maps()) GTEST_SKIP() << "no OpenArena maps at " << MAPS;
  Folder f;
  BakeJob a;
  a.map = "oa_ctf2";
  a.out = (f.path / "cut.tesk").string();
  a.preset = tesk_bake::job::Preset::Fast;
  const WorkerRun r = run_worker(bake_line({MAPS}, {a}), R"("ev":"stage")");
  EXPECT_EQ(r.status, 2);
  // Nothing after the line that closed the input but what was already on its way.
  for (const auto& n : r.names()) {
    EXPECT_NE(n, "bye");
    EXPECT_NE(n, "job_done");
  }
  EXPECT_TRUE(f.scratch_left());
  EXPECT_FALSE(fs::exists(a.out));
}

// A request line past the cap is refused under "read the request" before it is parsed.
TEST(WorkerPipes, RequestLinePastItsCapIsRefused) {
  char name[] = "/tmp/tesk-long-request-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  // 17 MiB of zero bytes (sparse) and the line feed.
  const off_t size = off_t(17) << 20;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::pwrite(fd, "\n", 1, size), 1);
  worker_test::RunOptions o;
  o.input_fd = fd;
  const WorkerRun r = worker_test::run_worker("", o);
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"hello", "failed", "bye"}));
  const auto ev = r.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(std::get<Wire::Failed>(ev[1].v).failure.message, "read the request: the line is longer than 16 MiB");
}

// Two workers that both have process id 1, each in a PID namespace of its own (as in
// two containers), bake into one folder at once: each has a scratch folder of its own
// and both jobs succeed.
TEST(WorkerPipes, WorkersWithOneProcessIdBakeIntoOneFolder) {
  if (!have_maps()) GTEST_SKIP() << "no OpenArena maps at " << MAPS;
  const std::vector<std::string> wrap = {"unshare", "-U", "-r", "-p", "-f"};
  {
    std::vector<std::string> words = wrap;
    words.insert(words.end(), {"sh", "-c", "echo $$"});
    std::string cmd;
    for (const auto& w : words) cmd += tesk_bake::testing::shell_quoted(w) + " ";
    const std::string pid = tesk_bake::testing::capture(cmd + "2>/dev/null");
    if (pid != "1\n") GTEST_SKIP() << "unshare cannot make a user and PID namespace here";
  }
  Folder f;
  std::vector<BakeJob> jobs(2);
  for (size_t i = 0; i < 2; ++i) {
    jobs[i].map = "oa_ctf2";
    jobs[i].out = (f.path / fmt::format("ns{}.tesk", i)).string();
    jobs[i].preset = tesk_bake::job::Preset::Fast;
    auto& o = jobs[i].options;
    o.textures_max = 64;
    o.normal_max = o.orm_max = o.emissive_max = o.sky_max = 32;
    o.lightmap_max = 512;
    o.probe_size = 8;
    o.probe_samples = 4;
  }
  worker_test::RunOptions o;
  o.wrap = wrap;
  WorkerRun runs[2];
  {
    std::thread other([&] { runs[1] = worker_test::run_worker(bake_line({MAPS}, {jobs[1]}), o); });
    runs[0] = worker_test::run_worker(bake_line({MAPS}, {jobs[0]}), o);
    other.join();
  }
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].status, 0) << runs[i].err();
    size_t done = 0;
    for (const auto& w : runs[i].events())
      if (auto* d = std::get_if<Wire::JobDone>(&w.v)) {
        ++done;
        EXPECT_FALSE(d->failure) << d->failure->message;
      }
    EXPECT_EQ(done, 1u);
    EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(jobs[i].out)));
  }
  EXPECT_FALSE(f.scratch_left());
}

// The synthetic map, beside the pk3 that holds its shaders and textures, cut short (a BSP
// has no size of its own to patch) and with its face lump claiming 0xFFFFFFF0 bytes.
TEST(WorkerPipes, DamagedMapsFailOrNameWhatWasSkipped) {
  Folder f;
  tesk_test::q3fix::Pk3Fixture fixture("tesk-pipes-damaged-");
  ASSERT_TRUE(fixture.made);
  const std::vector<uint8_t> whole = tesk_test::bsp::write(tesk_test::q3fix::map());
  auto overclaim = [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 8 + 8 * 13 + 4, &worker_test::OVERCLAIM, 4); };
  const fs::path damaged = f.path / "zz_damaged.pk3";
  int i = 0;
  for (const auto& d : worker_test::damages(whole, [](std::vector<uint8_t>&) {}, overclaim)) {
    worker_test::put_bytes(damaged, tesk_test::zip::build({tesk_test::zip::stored("maps/cut.bsp", d.bytes)}));
    tesk_bake::job::Source s;
    s.v = tesk_bake::job::Source::Pk3{{fixture.pk3.string(), damaged.string()}};
    worker_test::expect_told(s, "cut", (f.path / fmt::format("damaged{}.tesk", i++)).string(), "cut.bsp", d.label);
  }
}

}  // namespace
