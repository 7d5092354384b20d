// The shared state of the Apex readers under many plain threads at once (the race step
// runs it under ThreadSanitizer, where the pool keeps to one thread): one undecoded pak
// chunk, one unopened common pak, one unopened streaming file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engines/apex/rpak/rpak.h"
#include "engines/apex/support/rpak_writer.h"
#include "engines/apex/vfs/vfs.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
namespace fs = std::filesystem;

constexpr size_t THREADS = 8;

template <typename F>
void on_threads(F&& f) {
  std::vector<std::thread> ts;
  for (size_t t = 0; t < THREADS; ++t) ts.emplace_back([&, t] { f(t); });
  for (auto& t : ts) t.join();
}

struct Dir {
  fs::path path = fs::temp_directory_path() / ("apex_race_" + std::to_string(::getpid()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  void write(const std::string& name, const Bytes& b) {
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

Bytes one_page_pak(size_t page, uint64_t guid, apex_test::BodyKind kind) {
  apex_test::PakSpec s;
  s.body = kind;
  Bytes p(page);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i / 251 + i % 7);
  s.pages = {p};
  apex_test::Entry e;
  e.guid = guid;
  s.entries = {e};
  s.starpak_names = apex_test::name_block({"s.starpak"});
  return apex_test::write_pak(s);
}

TEST(ApexRace, EightThreadsDecodeOneChunk) {
  rpak::Rpak r = rpak::Rpak::from_bytes(one_page_pak(700000, 1, apex_test::BodyKind::Kestrune));
  std::vector<const uint8_t*> got(THREADS);
  on_threads([&](size_t t) { got[t] = r.body.chunk(2).data(); });
  for (auto* p : got) EXPECT_EQ(p, got[0]);
}

TEST(ApexRace, WholeDecodesAndSingleChunksAtOnce) {
  apex_test::PakSpec s;
  s.body = apex_test::BodyKind::Kestrune;
  Bytes p(1500000);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i / 251 + i % 7);
  s.pages = {p};
  Bytes body = apex_test::body_of(s);
  rpak::Rpak r = rpak::Rpak::from_bytes(apex_test::write_pak(s));
  // One thread decodes the whole body (the pool is entered from one thread only: oneTBB
  // is not built for the race detector) while the others ask for every chunk in turn.
  const size_t n = r.body.chunks().size();
  std::vector<std::vector<const uint8_t*>> got(THREADS, std::vector<const uint8_t*>(n));
  on_threads([&](size_t t) {
    if (t == 0)
      r.prefetch_all();
    else
      for (size_t k = 0; k < n; ++k) got[t][(k + t) % n] = r.body.chunk((k + t) % n).data();
  });
  EXPECT_EQ(r.body.filled(), n);
  for (size_t t = 1; t < THREADS; ++t)
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(got[t][k], r.body.chunk(k).data());
  auto all = r.body.read(0, body.size());
  EXPECT_TRUE(std::equal(all.bytes().begin(), all.bytes().end(), body.begin()));
}

TEST(ApexRace, EightThreadsFindThroughOneCommonPak) {
  Dir d;
  d.write("mp_x.rpak", one_page_pak(64, 1, apex_test::BodyKind::Stored));
  d.write("common.rpak", one_page_pak(64, 2, apex_test::BodyKind::Stored));
  d.write("s.starpak", Bytes(8192, 3));
  vfs::ApexVfs v(d.path.string(), "mp_x");
  std::vector<const rpak::Rpak*> got(THREADS);
  std::vector<Bytes> read(THREADS);
  on_threads([&](size_t t) {
    got[t] = v.find(2)->pak;
    read[t] = v.read_streamed(v.paks[0], 0x1000, 16);
  });
  for (size_t t = 0; t < THREADS; ++t) {
    EXPECT_EQ(got[t], got[0]);
    EXPECT_EQ(read[t], Bytes(16, 3));
  }
  EXPECT_EQ(v.starpaks.open_count(), 1u);
}

}  // namespace
