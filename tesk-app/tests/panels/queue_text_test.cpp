// What the Queue panel shows, as plain texts; the Bundles report's model against
// hostile values; the Bundles and Blob files requests.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "panels/bundles/bundles.h"
#include "panels/queue/run.h"
#include "panels/tools/tools.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::ui;
namespace fs = std::filesystem;
using tesk_app::worker::protocol::Request;

// Below 90 seconds the text has one decimal; from 90 on it has minutes and two-digit seconds with
// the fraction dropped, so 125.5 leaves 5.5 after two minutes and reads "2m 05s". Minutes never
// turn into hours, and a negative time reads as zero.
TEST(QueueText, Durations) {
  const std::vector<std::pair<double, const char*>> cases = {
      {0.04, "0.0s"}, {89.9, "89.9s"}, {90, "1m 30s"}, {125.5, "2m 05s"}, {3600, "60m 00s"}, {-1, "0.0s"}};
  for (auto [secs, want] : cases) EXPECT_EQ(queue::duration(secs), want) << secs;
}

// The figure is CPU time divided by wall time: 3 / 2.5 gives ×1.2. A low ratio alone does not
// warn, as 1 / 1.5 gives ×0.7 without one; the wait must be long too. Without a CPU time every
// text is blank. A wall time of zero does not divide by zero: 0.002 shows as ×2.0, as if the wait
// were 0.001 seconds.
TEST(QueueText, ParallelCells) {
  struct Case {
    double wall;
    std::optional<double> cpu;
    std::string text;
    bool warn;
    std::string hover;
  };
  const std::vector<Case> cases = {
      {2.5, 3, "×1.2 serial", true, "Long, and barely using a second core"},
      {1.5, 1, "×0.7", false, "CPU seconds per second of waiting"},
      {2, 4, "×2.0", false, "CPU seconds per second of waiting"},
      {1, std::nullopt, "", false, ""},
      {0, 0.002, "×2.0", false, "CPU seconds per second of waiting"},
  };
  for (const auto& c : cases) {
    const auto p = queue::parallel(c.wall, c.cpu);
    EXPECT_EQ(p.text, c.text) << c.wall;
    EXPECT_EQ(p.warn, c.warn) << c.wall;
    EXPECT_EQ(p.hover, c.hover) << c.wall;
  }
}

TEST(QueueText, ReportLinesDigestsAndMarks) {
  // Leading spaces and tabs are skipped before the line is judged.
  for (const char* l : {"  note: x", "note: y", "3 unresolved shaders", "skipped 2", "\tnote: tab"})
    EXPECT_TRUE(queue::report_warns(l)) << l;
  // "note" needs its colon and must open the line, so a "note:" further in does not warn.
  for (const char* l : {"note x", "a note: late", "", "Skipped"}) EXPECT_FALSE(queue::report_warns(l)) << l;
  // A digest of 32 digits is cut to its first 16, and a shorter one stays whole.
  EXPECT_EQ(queue::short_digest("0123456789abcdef0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(queue::short_digest("abc"), "abc");
  using K = queue::State;
  EXPECT_EQ(queue::mark(K::Waiting), "\u00b7");
  EXPECT_EQ(queue::mark(K::Running), "\u25b6");
  EXPECT_EQ(queue::mark(K::Written), "\u2714");
  EXPECT_EQ(queue::mark(K::Failed), "\u2716");
  EXPECT_EQ(queue::mark(K::Cancelled), "\u2013");
  EXPECT_EQ(queue::mark(K::Skipped), "\u00bb");
}

// The context added last comes first in the chain and the root cause last, each level indented two
// more spaces.
TEST(QueueText, FailureChainsIndentByDepth) {
  tesk::Error e("no such file");
  e.context("read maps/x.bsp");
  e.context("open the map");
  auto f = tesk_app::worker::protocol::Failure::refused(e);
  ASSERT_EQ(f.chain.size(), 3u);
  EXPECT_EQ(queue::failure_lines(f),
            (std::vector<std::string>{"open the map", "  read maps/x.bsp", "    no such file"}));
  auto bare = tesk_app::worker::protocol::Failure::panic("boom");
  // With an empty chain the lines fall back to the failure's own message.
  bare.chain.clear();
  EXPECT_EQ(queue::failure_lines(bare), (std::vector<std::string>{"boom"}));
}

TEST(QueueText, SecondsLeftCountsStagesNotPassed) {
  auto t = tesk_app::progress::Tracker::with({{"a", 4}, {"b", 6}, {"c", 10}});
  // Before any stage starts all weights count: 4 + 6 + 10.
  EXPECT_DOUBLE_EQ(queue::seconds_left(t, 0), 20);
  t.stage("a", 0);
  t.stage("b", 4);
  // a done, b current at half: c + half of b.
  EXPECT_DOUBLE_EQ(queue::seconds_left(t, 0.5f), 13);
  t.stage("new", 5);  // a stage without a weight counts 1
  // Starting "new" puts b behind, so its 6 no longer counts; c's 10 and the 1 for "new" remain.
  EXPECT_DOUBLE_EQ(queue::seconds_left(t, 0), 11);
}

// Two bakes are queued and index 1 is asked for, so a request that carried both, or the first,
// would fail. Reading the line back shows that source and job survive serializing.
TEST(QueueText, WorkerRequestIsTheOneJobLine) {
  queue::Run r;
  r.source.v = tesk_bake::job::Source::Pk3{{"/q3/baseq3"}};
  for (const char* m : {"a", "b"}) {
    tesk_app::worker::protocol::BakeJob j;
    j.map = m;
    j.out = std::string("/o/") + m + ".tesk";
    j.options.textures_max = 256;
    r.bakes.push_back(j);
  }
  const std::string line = queue::worker_request(r, 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const Request back = Request::deserialize(line);
  const auto& b = std::get<Request::Bake>(back.v);
  EXPECT_EQ(b.source, r.source);
  ASSERT_EQ(b.jobs.size(), 1u);
  EXPECT_EQ(b.jobs[0], r.bakes[1]);
}

// Levels go out as full paths, but fat ones as names without the last extension, so "c.v2.tesk"
// becomes "c.v2". A fat entry that is not among the chosen levels, here "gone", is left out. The
// output folder is passed on with its leading spaces.
TEST(BundlesRequest, FromTheChosenLevels) {
  bundles::Bundles b;
  b.out = "  /deploy";
  b.fat = {"/l/a.tesk", "/l/gone.tesk", "/l/c.v2.tesk"};
  const std::vector<fs::path> chosen = {"/l/a.tesk", "/l/b.tesk", "/l/c.v2.tesk"};
  // The request is a temporary, so its bundle is taken by value; a reference would dangle after
  // this statement.
  auto r = std::get<Request::Bundle>(bundles::request(b, chosen, true).v);
  EXPECT_EQ(r.levels, (std::vector<std::string>{"/l/a.tesk", "/l/b.tesk", "/l/c.v2.tesk"}));
  EXPECT_EQ(r.options.out, "  /deploy");
  // The part size starts at 256 MB, and 256 × 1048576 is 268435456.
  EXPECT_EQ(r.options.part_bytes, 268435456u);
  EXPECT_EQ(r.options.min_maps, 2u);
  EXPECT_EQ(r.options.fat, (std::vector<std::string>{"a", "c.v2"}));
  EXPECT_TRUE(r.options.dry_run);
  b.mode = tesk_bake::bundle::Mode::Thin;
  // 4096 MB is 4294967296 bytes, one more than 32 bits can hold, so the conversion has to be done
  // in 64 bits.
  b.part_mb = 4096;
  r = std::get<Request::Bundle>(bundles::request(b, chosen, false).v);
  EXPECT_EQ(r.options.part_bytes, 4096ull << 20);
  EXPECT_EQ(r.options.mode, tesk_bake::bundle::Mode::Thin);
  EXPECT_FALSE(r.options.dry_run);
  // The request goes over the wire as it was built.
  EXPECT_EQ(Request::deserialize(bundles::request(b, chosen, false).serialize()), bundles::request(b, chosen, false));
}

// A folder of only spaces or tabs counts as empty, while " x" is accepted. The hint is blank
// exactly when the button can be used.
TEST(BundlesRequest, ButtonsNeedAFolderAndNoWorker) {
  bundles::Bundles b;
  for (auto [out, want] : std::vector<std::pair<const char*, bool>>{{"", false}, {"  \t", false}, {" x", true}}) {
    b.out = out;
    EXPECT_EQ(bundles::can_start(b), want) << "'" << out << "'";
    // A disabled button says why on hover.
    EXPECT_EQ(bundles::start_hint(b), want ? "" : "Type or browse to a new, empty folder to put the bundle in.");
  }
}

// A value of the wrong type or range reads as zero or blank instead of failing the whole report,
// and list entries of the wrong type are skipped.
TEST(BundlesReport, HostileValuesDrawZerosAndBlanks) {
  const auto v = tesk::json::parse(std::string_view(
      R"({"dry_run":false,"share":{"shared":{"blobs":-3,"raw":1.5,"bytes":"9","carried":2},
          "levels":[7,"x",{"name":5,"images":2.0,"embedded":-1,"shared":1e30,"fat":true,"renamed":true},{}]},
          "embed":[{"out":"e.tesk","embedded":3,"embedded_bytes":1048576},null],
          "strip":["s.tesk",4],"files":[1,2,3],"bytes":3145728,"out":"/deploy"})"));
  const auto r = bundles::read_report(v);
  EXPECT_TRUE(r.has_share);
  EXPECT_EQ(r.blobs, 0u);
  EXPECT_EQ(r.raw, 0u);
  EXPECT_EQ(r.bytes_on_disk, 0u);
  // The 7 and the "x" are skipped, but the empty object stays as a level with blank fields.
  ASSERT_EQ(r.levels.size(), 2u);
  EXPECT_EQ(r.levels[0].name, "");
  // A float with a whole value, 2.0, is taken as a count, while the 1.5 above became 0.
  EXPECT_EQ(r.levels[0].images, 2u);
  EXPECT_EQ(r.levels[0].embedded, 0u);
  EXPECT_EQ(bundles::notes(r.levels[0]), "keeps its own, renamed: it was baked before keys");
  EXPECT_EQ(bundles::notes(r.levels[1]), "");
  EXPECT_EQ(bundles::shared_line(r), "Shared: 0 images, 0.0 MB on disk (0.0 MB unpacked), 2 carried over");
  ASSERT_EQ(r.embed.size(), 1u);
  EXPECT_EQ(r.embed[0].embedded_bytes, 1048576u);
  EXPECT_EQ(r.strip, (std::vector<std::string>{"s.tesk"}));
  EXPECT_EQ(bundles::heading(r), "What it wrote");
  // "files" is a list and its length is shown; 3145728 / 1048576 gives the 3.0 MB.
  EXPECT_EQ(bundles::files_line(r), "3 files, 3.0 MB in all, in /deploy");
  // A root or a section of the wrong type gives an empty report, and a "files" string counts as no
  // files.
  for (const char* text : {"null", "[]", "3", R"({"share":[],"embed":{},"files":"x"})"}) {
    const auto e = bundles::read_report(tesk::json::parse(std::string_view(text)));
    EXPECT_FALSE(e.has_share) << text;
    EXPECT_EQ(bundles::files_line(e), "0 files, 0.0 MB in all, in ") << text;
  }
  const auto preview =
      bundles::read_report(tesk::json::parse(std::string_view(R"({"dry_run":true,"share":{"shared":{"raw":2097152}}})")));
  EXPECT_EQ(bundles::heading(preview), "What it would do");
  // A dry run has written nothing, so the line leaves out the size on disk.
  EXPECT_EQ(bundles::shared_line(preview), "Shared: 0 images, 2.0 MB unpacked");
}

TEST(BlobTools, RequestsAsSent) {
  tools::Tools t;
  // The byte 0xff is not valid UTF-8, so the request carries U+FFFD in its place.
  t.files = {"/a/one.krin", fs::path(std::string("/b/\xff.krin"))};
  t.cache = "/c/cache.krin";
  t.folders = {"/levels", "/more"};
  struct Case {
    Request got;
    Request::Krin want;
  };
  // Verify takes the picked files, the others the cache. Preview and let go send the same "gc"
  // request and differ only in the last flag, which keeps a preview from dropping blobs.
  const std::vector<Case> cases = {
      {tools::verify(t), {"verify", {"/a/one.krin", "/b/\uFFFD.krin"}, {}, false}},
      {tools::preview(t), {"gc", {"/c/cache.krin"}, {"/levels", "/more"}, true}},
      {tools::let_go(t), {"gc", {"/c/cache.krin"}, {"/levels", "/more"}, false}},
      {tools::compact(t), {"compact", {"/c/cache.krin"}, {}, false}},
  };
  for (const auto& c : cases) {
    const Request back = Request::deserialize(c.got.serialize());
    EXPECT_EQ(std::get<Request::Krin>(back.v), c.want) << c.want.verb;
  }
}

// Verify depends on the files alone and compact on the cache alone; preview and let go need both a
// cache and a folder, since the folders' levels tell which blobs are in use.
TEST(BlobTools, EnablingAndRemoval) {
  struct Case {
    const char* name;
    bool files, cache, folders;
    tools::Enabled want;
  };
  const std::vector<Case> cases = {
      {"nothing", false, false, false, {false, false, false, false}},
      {"files only", true, false, false, {true, false, false, false}},
      {"a cache without folders", false, true, false, {false, false, false, true}},
      {"a cache and a folder", false, true, true, {false, true, true, true}},
      {"folders without a cache", false, false, true, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    tools::Tools t;
    if (c.files) t.files = {"/f.krin"};
    if (c.cache) t.cache = "/c.krin";
    if (c.folders) t.folders = {"/l"};
    const auto e = tools::enabled(t);
    EXPECT_EQ(e.verify, c.want.verify) << c.name;
    EXPECT_EQ(e.preview, c.want.preview) << c.name;
    EXPECT_EQ(e.let_go, c.want.let_go) << c.name;
    EXPECT_EQ(e.compact, c.want.compact) << c.name;
  }
  tools::Tools t;
  t.folders = {"/1", "/2", "/3"};
  tools::remove_folder(t, 1);
  EXPECT_EQ(t.folders, (std::vector<fs::path>{"/1", "/3"}));
  // An index past the end is ignored.
  tools::remove_folder(t, 7);
  EXPECT_EQ(t.folders.size(), 2u);
}

TEST(BlobTools, RunEmptiesTheOutputAndKeepsTheWorkerOnFailure) {
  tools::Tools t;
  t.output = {"old"};
  t.error = "old";
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not convert to a Client.
  t.run(tools::compact(t), [](const Request&) -> tesk_app::worker::client::Client {
    tesk::Error e("no such program");
    e.context("start the bake worker");
    throw e;
  });
  EXPECT_TRUE(t.output.empty());
  // The exception stays inside run and becomes one line, outermost context first, replacing the
  // old error.
  EXPECT_EQ(t.error, std::optional<std::string>("start the bake worker: no such program"));
  EXPECT_FALSE(t.worker);
}

}  // namespace
