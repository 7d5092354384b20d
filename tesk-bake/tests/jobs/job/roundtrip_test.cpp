#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "jobs/job/random_values.h"
#include "jobs/job/wire.h"

namespace {

using namespace tesk_bake::job;
namespace json = tesk::json;

// One line per value: "<type> <compact JSON>".
struct Corpus {
  std::vector<std::pair<std::string, std::string>> lines;
  std::vector<Source> sources;
  std::vector<OptionsPatch> options;
  std::vector<MetaPatch> metas;
  std::vector<Event> events;
};

Corpus make_corpus(uint64_t seed, size_t n) {
  job_test::Gen g(seed);
  Corpus c;
  for (size_t i = 0; i < n; ++i) {
    c.sources.push_back(g.source());
    c.lines.emplace_back("source", to_json(c.sources.back()));
    c.options.push_back(g.options(i % 4 == 0));
    c.lines.emplace_back("options", to_json(c.options.back()));
    c.metas.push_back(g.meta());
    c.lines.emplace_back("meta", to_json(c.metas.back()));
    c.events.push_back(g.event());
    c.lines.emplace_back("event", to_json(c.events.back()));
  }
  return c;
}

// Reads a line back by its type and compares it with the value it was written from.
void expect_reads_back(const Corpus& c, size_t i, std::string_view text) {
  json::Value v = json::parse(text);
  size_t k = i / 4;
  switch (i % 4) {
    case 0: EXPECT_EQ(read_source(v), c.sources[k]) << text; break;
    case 1: EXPECT_EQ(read_options_patch(v), c.options[k]) << text; break;
    case 2: EXPECT_EQ(read_meta_patch(v), c.metas[k]) << text; break;
    default: EXPECT_EQ(read_event(v), c.events[k]) << text; break;
  }
}

TEST(JobRoundTrip, RandomValuesReadBackEqual) {
  Corpus c = make_corpus(2027, 1000);
  for (size_t i = 0; i < c.lines.size(); ++i) {
    expect_reads_back(c, i, c.lines[i].second);
  }
  for (Preset p : {Preset::Fast, Preset::Default}) EXPECT_EQ(read_preset(json::parse(to_json(p))), p);
  // The value trees read back the same.
  for (size_t k = 0; k < 200; ++k) {
    EXPECT_EQ(read_source(to_value(c.sources[k])), c.sources[k]);
    EXPECT_EQ(read_options_patch(to_value(c.options[k])), c.options[k]);
    EXPECT_EQ(read_meta_patch(to_value(c.metas[k])), c.metas[k]);
  }
}

// Python's json reads every text; its integers are exact, and its floats narrowed to
// 32 bits by struct (64 in "region") are the values written. It writes each value back,
// and our reader must find the original in its text.
TEST(JobRoundTrip, PythonReadsEveryText) {
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
  Corpus c = make_corpus(53, 1000);
  std::string in = testing::TempDir() + "job_roundtrip_in.jsonl";
  std::string out = testing::TempDir() + "job_roundtrip_out.jsonl";
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto& [type, text] : c.lines) f << text << '\n';
  }
  const char* script = R"PY(
import json, struct, sys
def narrow(x, key=None):
    if isinstance(x, float):
        return x if key == "region" else struct.unpack("<f", struct.pack("<f", x))[0]
    if isinstance(x, list):
        return [narrow(v, key) for v in x]
    if isinstance(x, dict):
        return {k: narrow(v, k) for k, v in x.items()}
    return x
with open(sys.argv[1], encoding="utf-8") as f, open(sys.argv[2], "w", encoding="utf-8") as o:
    for line in f:
        o.write(json.dumps(narrow(json.loads(line)), ensure_ascii=False, allow_nan=False) + "\n")
)PY";
  pid_t pid = fork();
  if (pid == 0) {
    execl(python, python, "-c", script, in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python failed";
  std::ifstream f(out, std::ios::binary);
  std::string line;
  size_t i = 0;
  for (; std::getline(f, line); ++i) {
    ASSERT_LT(i, c.lines.size());
    expect_reads_back(c, i, line);
  }
  EXPECT_EQ(i, c.lines.size());
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
