// The "krin" request: the blob tools' lines on standard output, in process and through
// the built worker, and the refusals of verbs and path counts it does not take.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/fs.h"
#include "krin/cache.h"
#include "krin/fixtures.h"
#include "run_worker.h"
#include "tools/blobs/blobs.h"
#include "worker/krin.h"
#include "worker/protocol.h"

namespace tesk_app::worker {
namespace {

namespace stdfs = std::filesystem;
namespace blobs = tesk_bake::blobs;
using protocol::Request;
using Lines = std::vector<std::string>;

Lines run_in_process(const Request::Krin& r) {
  Lines out;
  krin::run(r, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

struct Output {
  Lines out;  // standard output
  std::string err;
  int status = -1;
};


// `tesk --worker` given one request line; standard input stays open until it is done.
Output run_worker(const Request::Krin& r) {
  const worker_test::WorkerRun w = worker_test::run_worker(Request{r}.serialize() + "\n", {.keep_out = true});
  Output o;
  o.err = w.err();
  o.status = w.status;
  const std::string& text = w.out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      o.out.push_back(text.substr(start) + "<no line feed>");
      break;
    }
    o.out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return o;
}

// A cache of six blobs (added now) and a sealed store of three.
struct Stores {
  krintest::TempDir dir;
  stdfs::path cache = dir / "c.krin", sealed = dir / "s.krin", maps = dir / "maps";
  Stores() {
    stdfs::create_directories(maps);
    auto c = tesk::krin::Cache::open(cache);
    tesk::krin::CacheWriter w = c->writer();
    for (const auto& b : krintest::make_blobs(6, 2000, 3))
      w.add(b.key, tesk::krin::Descriptor::image(1, 1, 8, 0, 1, 1), tesk::krin::Kind::Image, b.raw.size(), b.stored);
    w.commit();
    krintest::write_bytes(sealed, krintest::sealed_of(krintest::make_blobs(3, 500, 9)));
  }
};

TEST(WorkerKrin, ToolLinesInProcessAndThroughTheWorker) {
  Stores s;
  // Every blob is fresh and none is named: a dry run spares them all.
  const blobs::GcReport want = blobs::gc(s.cache, std::vector<stdfs::path>{s.maps}, {3600, 0}, true);
  const std::string dry = blobs::gc_line(s.cache, want, true);
  const Request::Krin gc_dry{"gc", {s.cache.string()}, {s.maps.string()}, true};
  EXPECT_EQ(run_in_process(gc_dry), Lines{dry});
  const Output w = run_worker(gc_dry);
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, Lines{dry});
  EXPECT_EQ(w.err.find("failed"), std::string::npos) << w.err;

  std::string real = dry;
  real.replace(real.find("would go"), 8, "dropped");
  EXPECT_EQ(run_worker({"gc", {s.cache.string()}, {s.maps.string()}, false}).out, Lines{real});

  const Request::Krin verify{"verify", {s.sealed.string(), s.cache.string()}, {}, false};
  const Lines lines = {s.sealed.string() + ": 3 blobs match their keys", s.cache.string() + ": 6 blobs match their keys"};
  EXPECT_EQ(run_in_process(verify), lines);
  EXPECT_EQ(run_worker(verify).out, lines);

  // Compaction of the same bytes gives the same line in process and in the worker.
  const auto before = tesk::fs::read_file(s.cache.string());
  const Request::Krin compact{"compact", {s.cache.string()}, {}, false};
  const Lines here = run_in_process(compact);
  tesk::fs::write_file(s.cache.string(), before);
  EXPECT_EQ(run_worker(compact).out, here);
  ASSERT_EQ(here.size(), 1u);
  EXPECT_TRUE(here[0].starts_with(s.cache.string() + ": 6 blobs, ")) << here[0];
}

TEST(WorkerKrin, Refusals) {
  Stores s;
  const std::string c = s.cache.string();
  struct Case {
    Request::Krin r;
    std::string message;
  } cases[] = {
      {{"gc", {c, c}, {}, false}, "krin gc with 2 files is not something it does"},
      {{"gc", {}, {}, true}, "krin gc with 0 files is not something it does"},
      {{"compact", {}, {}, false}, "krin compact with 0 files is not something it does"},
      {{"compact", {c, c}, {}, false}, "krin compact with 2 files is not something it does"},
      {{"verify", {}, {}, false}, "verify needs blob files"},
      {{"GC", {c}, {}, false}, "krin GC with 1 files is not something it does"},
      {{"prune", {}, {}, false}, "krin prune with 0 files is not something it does"},
      {{"gc", {(s.dir / "none.krin").string()}, {}, false}, (s.dir / "none.krin").string() + " is not there"},
  };
  const auto before = tesk::fs::read_file(c);
  for (const Case& k : cases) {
    EXPECT_EQ(krintest::message_of([&] { run_in_process(k.r); }), k.message);
  }
  EXPECT_EQ(tesk::fs::read_file(c), before);
  // Through the worker: "failed" with the message, status 1, nothing on standard output.
  for (size_t i : {0u, 4u}) {
    const Output w = run_worker(cases[i].r);
    EXPECT_EQ(w.status, 1);
    EXPECT_TRUE(w.out.empty());
    EXPECT_NE(w.err.find(cases[i].message), std::string::npos) << w.err;
  }
}

}  // namespace
}  // namespace tesk_app::worker
