/*
 * Checks the logging calls end to end: a Capture acts as the sink, collects formatted lines and
 * puts the earlier sink and level back when it goes out of scope. Sink and level are shared by all
 * threads, so nested captures must end in the reverse order of their making.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"

namespace tesk::log {
namespace {

constexpr std::string_view LOG = "tesk_bake::q3";

TEST(Log, CaptureSeesRecordsAtAndAboveTheMaximumLevel) {
  {
    Capture cap(Level::Info);
    error(LOG, "map {} failed", "q3dm1");
    warn("kestrune::stream", "odd block");
    info(LOG, "{} prop models", 3);
    debug(LOG, "dropped");
    trace(LOG, "dropped too");
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"ERROR tesk_bake::q3: map q3dm1 failed",
                                                     "WARN kestrune::stream: odd block",
                                                     "INFO tesk_bake::q3: 3 prop models"}));
    // The level can change while a capture is live, and the next record follows it.
    set_max_level(Level::Trace);
    trace(LOG, "now kept");
    EXPECT_EQ(cap.lines().back(), "TRACE tesk_bake::q3: now kept");
    cap.clear();
    EXPECT_TRUE(cap.lines().empty());
  }
  // The capture restored the level and the empty sink: records are dropped again.
  EXPECT_EQ(max_level(), Level::Info);
  EXPECT_FALSE(set_sink({}));
}

TEST(Log, CapturesNestAndRestore) {
  Capture outer;
  info(LOG, "one");
  {
    Capture inner;
    info(LOG, "two");
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"INFO tesk_bake::q3: two"});
  }
  info(LOG, "three");
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"INFO tesk_bake::q3: one", "INFO tesk_bake::q3: three"}));
}

TEST(Log, RecordsFromManyThreadsAllArrive) {
  Capture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int k = 0; k < 250; ++k) info(LOG, "{} {}", t, k);
    });
  // Joining first makes sure that all 4 * 250 records are in before they are counted.
  for (auto& th : threads) th.join();
  EXPECT_EQ(cap.lines().size(), 1000u);
}

TEST(Log, LineForm) {
  struct Case {
    int64_t secs;
    const char* line;
  };
  // The clock is secs modulo 86400: 1700000000 leaves 80000, which is 22:13:20. A negative time
  // does not wrap to the evening before but shows as zero.
  for (const Case& c : std::vector<Case>{
           {0, "00:00:00 text"},
           {86399, "23:59:59 text"},
           {86400, "00:00:00 text"},
           {1700000000, "22:13:20 text"},
           {3600 * 9 + 60 * 5 + 7, "09:05:07 text"},
           {-5, "00:00:00 text"},
       })
    EXPECT_EQ(line("text", c.secs), c.line) << c.secs;
  std::string now = line("x");
  // Eight clock characters, a space and the x.
  ASSERT_EQ(now.size(), 10u);
  EXPECT_EQ(now[2], ':');
  EXPECT_EQ(now[5], ':');
  EXPECT_EQ(now.substr(8), " x");
  EXPECT_EQ(format_record({Level::Warn, "tesk::krin", "m"}), "WARN tesk::krin: m");
}

}  // namespace
}  // namespace tesk::log
