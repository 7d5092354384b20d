// The Inspect record as plain state: the open's resets, what the open thread reads, the
// picture budget, the probe, stills and edit requests, and the metadata form.
#include "panels/inspect/inspect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "core/error.h"
#include "krin/write.h"
#include "levels.h"

namespace {

using namespace tesk_app::ui::inspect;
using panels_test::LevelSpec;
using panels_test::raw_image;
using panels_test::write_level;
using tesk_app::worker::protocol::Request;
namespace fs = std::filesystem;

// The order of the members matters: root is initialised from tmp, so tmp has to be declared first.
struct InspectTest : ::testing::Test {
  tesk::fixture::TempDir tmp;
  fs::path root{tmp.path()};
  // The hook is shared by all tests in the program, and one of them installs a hook that throws.
  // Clearing it here works even when a test stops early at a failed ASSERT.
  void TearDown() override { open_hook = nullptr; }

  // A starter that records the request and fails to start.
  std::vector<Request> sent;
  // The request is recorded before the throw, so a test can check both what was sent and how the
  // failure is shown. The text comes out as "start the worker: no such program". The lambda holds
  // this, so it must not outlive the fixture.
  Starter failing() {
    return [this](const Request& r) -> tesk_app::worker::client::Client {
      sent.push_back(r);
      throw tesk::Error("no such program").context("start the worker");
    };
  }
};

// Makes an opened level without any file on disk. One tag has an empty value on purpose, to show
// how the edit form writes it.
Opened level_opened(const std::string& path, uint32_t version) {
  auto r = std::make_shared<tesk_bake::inspect::LevelReport>();
  r->path = path;
  r->name = "dm4";
  r->title = "The Place";
  r->author = "someone";
  r->meta_version = version;
  r->tags = {{"mode", "ffa"}, {"size", ""}};
  return Opened{Opened::Level{{}, r}};
}

TEST_F(InspectTest, OpenResetsAllButTheTab) {
  struct Row {
    Tab before, after;
  };
  // Only the Probe tab falls back to Level, since its results are cleared by the open; the other
  // tabs survive.
  const Row rows[] = {{Tab::Probe, Tab::Level}, {Tab::Outliner, Tab::Outliner}, {Tab::Problems, Tab::Problems},
                      {Tab::Level, Tab::Level}, {Tab::Selection, Tab::Selection}};
  for (const auto& r : rows) {
    Inspect in;
    in.tab = r.before;
    in.probe_lines = {"x"};
    in.probe_failed = true;
    in.status = "s";
    in.form = EditForm{};
    in.edit_status = "e";
    in.error = "old";
    in.reopen = true;
    // With an empty path and no spawner nothing starts to be read, so reading stays unset and the
    // resets can be checked alone.
    in.open(fs::path(), nullptr, nullptr);
    EXPECT_EQ(in.tab, r.after);
    EXPECT_TRUE(in.probe_lines.empty());
    EXPECT_FALSE(in.probe_failed || in.status || in.form || in.edit_status || in.error || in.reopen || in.reading);
  }
}

TEST_F(InspectTest, OpenThreadDeliversThroughItsChannel) {
  write_level(root / "a.tesk", {.name = "a", .minimap = raw_image(6, 4)});
  panels_test::Threads threads;
  Inspect in;
  int woken = 0;
  in.open(root / "a.tesk", [&] { ++woken; }, threads.spawn());
  ASSERT_TRUE(in.reading);
  // Joining comes first because try_recv does not wait: the result must already be in the channel.
  // It also makes reading the plain int woken free of a race with the thread.
  for (auto& t : threads.all) t.join();
  threads.all.clear();
  auto got = in.reading->try_recv();
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<Opened>(*got));
  EXPECT_EQ(woken, 1);
  // A thread that cannot be made is an open error, not "Reading…" for ever.
  in.open(root / "a.tesk", nullptr, [](std::function<void()>) { return std::optional<std::string>("no threads"); });
  // This spawner never runs the function and returns an error text. open() must then drop the
  // channel, which nothing would ever fill, and move the text to error.
  EXPECT_FALSE(in.reading);
  EXPECT_EQ(in.error, std::optional<std::string>("no threads"));
}

TEST_F(InspectTest, ReadGivesReportsPicturesAndErrors) {
  // The third shot is junk and is expected to be skipped without failing the open, so four images
  // give three pictures, with the minimap last.
  write_level(root / "shots.tesk", {.name = "s", .shots = {raw_image(8, 4), raw_image(16, 9), panels_test::junk_image(4, 4)},
                                    .minimap = raw_image(6, 4)});
  write_level(root / "bare.tesk", {.name = "bare"});
  std::ofstream(root / "bad.tesk") << "not a level at all";
  {
    auto bytes = tesk::levelfix::store_of({{1, 2, 3}, {4, 5, 6, 7}});
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. The temporary
    // stream closes at the end of the statement, so the file is complete before it is read.
    std::ofstream(root / "s.krin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  auto r = read(root / "shots.tesk");
  // The streamed text is evaluated only when the assertion fails, which is when r holds the error
  // string.
  ASSERT_TRUE(std::holds_alternative<Opened>(r)) << std::get<std::string>(r);
  // This refers into r, so it may be used only until r is assigned again below.
  auto& l = std::get<Opened::Level>(std::get<Opened>(r).v);
  ASSERT_EQ(l.pictures.size(), 3u);
  EXPECT_EQ(l.pictures[0].name, "thumb still");
  EXPECT_EQ(l.pictures[1].name, "wide still");
  EXPECT_EQ(l.pictures[1].pixels.width, 16u);
  EXPECT_EQ(l.pictures[2].name, "minimap");
  EXPECT_EQ(l.name(), "s");

  r = read(root / "bare.tesk");
  ASSERT_TRUE(std::holds_alternative<Opened>(r));
  EXPECT_TRUE(std::get<Opened::Level>(std::get<Opened>(r).v).pictures.empty());

  r = read(root / "bad.tesk");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), (root / "bad.tesk").string() + " is not a tesk level");

  r = read(root / "missing.tesk");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  // Only a ": " in the message is required for a missing file; the exact wording is left open.
  EXPECT_NE(std::get<std::string>(r).find(": "), std::string::npos) << std::get<std::string>(r);

  r = read(root / "s.krin");
  ASSERT_TRUE(std::holds_alternative<Opened>(r)) << std::get<std::string>(r);
  const auto& k = std::get<Opened::Krin>(std::get<Opened>(r).v).report;
  EXPECT_FALSE(k.appendable);
  EXPECT_EQ(k.blobs, 2u);

  // A fault inside the thread is its error text.
  open_hook = [](const fs::path&) { throw std::logic_error("stand-in fault"); };
  r = read(root / "bare.tesk");
  EXPECT_EQ(std::get<std::string>(r), "stand-in fault");
}

TEST_F(InspectTest, PicturesStopAtTheTexelBudget) {
  std::vector<tesk::BakedImage> shots(5, raw_image(64, 64));
  write_level(root / "many.tesk", {.shots = shots, .minimap = raw_image(8, 8)});
  struct Row {
    uint64_t budget;
    size_t stills;
    bool minimap;
  };
  // Each still is 4096 texels and the minimap 64. The limit is inclusive: 20544 fits everything
  // exactly. At 12352 the fourth still does not fit, but the minimap is still tried and takes the
  // last 64. At 12288 three stills use up the budget, and at 63 not even the minimap fits.
  const Row rows[] = {{5 * 4096 + 64, 5, true}, {3 * 4096, 3, false}, {3 * 4096 + 64, 3, true}, {63, 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.budget);
    auto r = read(root / "many.tesk", row.budget);
    ASSERT_TRUE(std::holds_alternative<Opened>(r));
    const auto& pics = std::get<Opened::Level>(std::get<Opened>(r).v).pictures;
    ASSERT_EQ(pics.size(), row.stills + (row.minimap ? 1 : 0));
    if (row.minimap) EXPECT_EQ(pics.back().name, "minimap");
  }
}

TEST_F(InspectTest, BeginEditTable) {
  struct Row {
    const char* path;
    uint32_t version;
    const char* out;
    uint32_t n;
  };
  // The proposed name is the path less its ".tesk", then "-v", the next version and ".tesk" again;
  // only the last ending goes, so dm4.x stays whole. At the largest 32-bit value the version stays
  // put instead of wrapping to 0.
  const Row rows[] = {
      {"/maps/dm4.tesk", 0, "/maps/dm4-v1.tesk", 1},
      {"/maps/dm4.tesk", 2, "/maps/dm4-v3.tesk", 3},
      {"/maps/plain", 7, "/maps/plain-v8.tesk", 8},
      {"/maps/dm4.x.tesk", 4294967295u, "/maps/dm4.x-v4294967295.tesk", 4294967295u},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    Inspect in;
    in.opened = level_opened(r.path, r.version);
    in.edit_status = "Wrote before";
    in.begin_edit();
    ASSERT_TRUE(in.form);
    EXPECT_EQ(in.form->out, r.out);
    EXPECT_EQ(in.form->version, r.n);
    EXPECT_EQ(in.form->title, "The Place");
    EXPECT_EQ(in.form->author, "someone");
    // Tags become one "key = value" line each, with no line end after the last. The empty value
    // leaves a trailing space, which key_values() trims when the form is sent.
    EXPECT_EQ(in.form->tags, "mode = ffa\nsize = ");
    EXPECT_FALSE(in.form->origin);
    EXPECT_FALSE(in.edit_status);
  }
  // A blob-store file, or nothing opened: no form, no change.
  Inspect in;
  // Only a level has metadata to edit. For anything else begin_edit() returns before it clears the
  // old status.
  in.opened = Opened{Opened::Krin{}};
  in.edit_status = "kept";
  in.begin_edit();
  EXPECT_FALSE(in.form);
  EXPECT_EQ(in.edit_status, std::optional<std::string>("kept"));
  in.opened.reset();
  in.begin_edit();
  EXPECT_FALSE(in.form);
}

TEST_F(InspectTest, KeyValueLines) {
  using KV = std::vector<std::pair<std::string, std::string>>;
  using P = std::pair<std::string, std::string>;
  struct Row {
    const char* text;
    KV want;
  };
  const Row rows[] = {
      {"no equals\n= nothing before\nkey =", KV{P{"key", ""}}},
      {" a = 1 \r\nb=2=3\n\n  c  =  x y  ", KV{P{"a", "1"}, P{"b", "2=3"}, P{"c", "x y"}}},
      {"", KV{}},
      {"dup = 1\ndup = 2", KV{P{"dup", "1"}, P{"dup", "2"}}},
      {"\u3000k\u3000=\u3000v\u3000", KV{P{"k", "v"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(key_values(r.text), r.want);
  }
}

TEST_F(InspectTest, SendEditBuildsTheRequestAndAFailedStartIsTheStatus) {
  Inspect in;
  in.opened = level_opened("/maps/dm4.tesk", 1);
  // begin_edit() raises version 1 to 2, and the request below is expected to carry that 2.
  in.begin_edit();
  in.form->title = "   ";
  in.form->author = "  me ";
  in.form->out = " /maps/copy.tesk ";
  in.form->tags = "no equals\n= v\nk =";
  in.form->origin = true;
  in.send_edit(failing());
  ASSERT_EQ(sent.size(), 1u);
  const auto& e = std::get<Request::Edit>(sent[0].v);
  EXPECT_EQ(e.path, "/maps/dm4.tesk");
  EXPECT_EQ(e.out, "/maps/copy.tesk");
  EXPECT_FALSE(e.meta.name);
  // A blank title is sent as an empty text, not left unset as in the bake form, so the request can
  // say that the field was cleared.
  EXPECT_EQ(e.meta.title, std::optional<std::string>(""));
  EXPECT_EQ(e.meta.author, std::optional<std::string>("me"));
  EXPECT_EQ(e.meta.description, std::optional<std::string>(""));
  EXPECT_EQ(e.meta.version, std::optional<uint32_t>(2));
  EXPECT_EQ(e.meta.tags, (std::optional<std::vector<std::pair<std::string, std::string>>>(std::vector{std::pair<std::string, std::string>{"k", ""}})));
  EXPECT_TRUE(e.origin);
  EXPECT_EQ(in.edit_status, std::optional<std::string>("start the worker: no such program"));
  // The form stays open after a failed start, so what the user typed is not lost.
  EXPECT_TRUE(in.form);
}

TEST_F(InspectTest, ProbeAndStillsRequests) {
  Inspect in;
  // Without a path both calls return quietly: the starter is not called and no status is set.
  in.start_probe(failing(), true);
  in.stills_from(failing(), {1, 2, 3, 4, 5, 6, 7}, {"thumb"});
  EXPECT_TRUE(sent.empty());  // nothing without a path
  EXPECT_FALSE(in.status);

  in.path = root / "a.tesk";
  in.probe_lines = {"old"};
  in.probe_failed = false;
  in.start_probe(failing(), true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<Request::Probe>(sent[0].v), (Request::Probe{(root / "a.tesk").string(), true}));
  // The failure text replaces the old probe lines, but probe_failed stays false: the worker never
  // started, so no probe ran.
  EXPECT_EQ(in.probe_lines, std::vector<std::string>{"start the worker: no such program"});
  EXPECT_FALSE(in.probe_failed);

  in.stills_from(failing(), {1, 2, 3, 4, 5, 6, 7}, {"thumb", "uhd"});
  ASSERT_EQ(sent.size(), 2u);
  const auto& s = std::get<Request::Shots>(sent[1].v);
  EXPECT_EQ(s.shots, (std::vector<std::string>{"thumb", "uhd"}));
  // The seven camera values become six: the first five and the last are kept and the sixth is
  // dropped, so 1 to 7 gives 1, 2, 3, 4, 5, 7.
  EXPECT_EQ(s.pose, (std::optional<std::array<float, 6>>({1, 2, 3, 4, 5, 7})));
  // A failed start of the stills goes to status, while the probe's goes to its own lines.
  EXPECT_EQ(in.status, std::optional<std::string>("start the worker: no such program"));
}

}  // namespace
