// Bakes through the built worker of a map whose file is damaged: cut at a quarter, half
// and three quarters of its length (the caller patches the size fields to match) and with
// one chunk claiming 0xFFFFFFF0 bytes. Whatever a case gives, it may not be an empty
// level reported as a success: the job fails, writing nothing, or its level holds
// something and its report names the file it skipped parts of.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file/level_file.h"
#include "level/build.h"
#include "run_worker.h"
#include "worker/protocol.h"

namespace worker_test {

inline constexpr uint32_t OVERCLAIM = 0xFFFFFFF0;

struct Damage {
  std::string label;
  std::vector<uint8_t> bytes;
};

// The four damaged copies of `whole`: `patch` fixes a cut copy's size fields, `overclaim`
// makes one chunk of a whole copy claim OVERCLAIM bytes (when given; else that copy is whole).
inline std::vector<Damage> damages(const std::vector<uint8_t>& whole,
                                   const std::function<void(std::vector<uint8_t>&)>& patch,
                                   const std::function<void(std::vector<uint8_t>&)>& overclaim) {
  std::vector<Damage> out;
  for (int percent : {25, 50, 75}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * percent / 100));
    patch(cut);
    out.push_back({"cut at " + std::to_string(percent) + " %", std::move(cut)});
  }
  std::vector<uint8_t> over = whole;
  if (overclaim) overclaim(over);
  out.push_back({"a chunk claiming 0xFFFFFFF0 bytes", std::move(over)});
  return out;
}

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline void put_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A lean bake of `map` from `source` into `out`: no passes after assembly, no stills.
inline void expect_told(const tesk_bake::job::Source& source, const std::string& map, const std::string& out,
                        const std::string& file, const std::string& label) {
  using namespace tesk_app::worker::protocol;
  Request::Bake b;
  b.source = source;
  BakeJob j;
  j.map = map;
  j.out = out;
  j.options.shots = std::vector<std::string>{};
  j.options.no_post = true;
  j.options.probe_size = 8;
  j.options.probe_samples = 4;
  b.jobs.push_back(j);
  RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", "TESK_BAKE_THREADS=2",
           "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  const WorkerRun r = run_worker(Request{b}.serialize() + "\n", o);
  EXPECT_EQ(r.status, 0) << label << "\n" << r.err();
  std::vector<std::string> report;
  std::optional<std::optional<Failure>> done;
  for (const auto& w : r.events()) {
    if (const auto* e = std::get_if<Wire::Bake>(&w.v))
      if (const auto* rep = std::get_if<tesk_bake::job::Event::Report>(&e->event.v)) report = rep->lines;
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) done = d->failure;
  }
  ASSERT_TRUE(done.has_value()) << label << "\n" << r.err();
  if (*done) {
    EXPECT_EQ((*done)->kind, FailureKind::Refused) << label << ": " << (*done)->message;
    EXPECT_FALSE(std::filesystem::exists(out)) << label << ": a failed bake wrote " << out;
    std::cout << "[ " << label << " ] refused: " << (*done)->message << "\n";
    return;
  }
  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(out));
  EXPECT_TRUE(back.indices.size() >= 3 || !back.colliders.empty()) << label << ": an empty level and no failure";
  bool named = false;
  for (const auto& l : report) named = named || l.find(file) != std::string::npos;
  std::string all;
  for (const auto& l : report) all += l + "\n";
  EXPECT_TRUE(named) << label << ": no report line names " << file << "\n" << all;
  std::cout << "[ " << label << " ] " << back.indices.size() / 3 << " triangles, " << back.colliders.size()
            << " colliders\n";
}

}  // namespace worker_test
