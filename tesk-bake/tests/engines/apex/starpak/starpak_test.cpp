/*
 * Writes small files into a temporary directory and reads them back through `Starpaks`, checking
 * the bytes, the error text and how many files stay open. The cases cover bad ranges and names, a
 * missing file, a FIFO, several threads opening one file and a file that shrinks after it was
 * opened. In each test `Dir` is declared before `Starpaks`, so the reader is destroyed before its
 * directory is deleted.
 */
#include "engines/apex/starpak/starpak.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error.h"

namespace {

using tesk_bake::apex::starpak::Starpaks;
namespace fs = std::filesystem;

// The process id keeps parallel runs of the binary apart, but tests within one process share the
// path, so one `Dir` must be gone before the next is made.
struct Dir {
  fs::path path = fs::temp_directory_path() / ("starpak_test_" + std::to_string(::getpid()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  void write(const std::string& name, size_t n) {
    std::ofstream f((path / name).string(), std::ios::binary);
    // Byte i holds the low 8 bits of i * 7, so a read from the wrong offset shows: byte 90 is 630
    // - 512 = 118.
    for (size_t i = 0; i < n; ++i) f.put(char(i * 7));
  }
};

// Returns the error itself, not its text, because some tests look at the separate links of
// `chain()`.
tesk::Error error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e;
  }
  return tesk::Error("(no error)");
}

TEST(Starpaks, ReadsAndRefuses) {
  Dir d;
  d.write("x.starpak", 100);
  Starpaks s(d.path.string());
  std::string x = (d.path / "x.starpak").string();
  auto tail = s.read_at("x.starpak", 90, 10);
  ASSERT_EQ(tail.size(), 10u);
  EXPECT_EQ(tail[0], uint8_t(90 * 7));
  EXPECT_TRUE(s.read_at("x.starpak", 100, 0).empty());
  // The range cases sit on the edges: 91 + 10 is one byte past the end, and UINT64_MAX - 4 + 8
  // wraps to 3, which a plain comparison with the size would accept.
  struct Case {
    std::string name;
    int64_t offset;
    uint64_t length;
    std::string message;
  } cases[] = {
      {"x.starpak", -1, 4, "a streamed asset has no offset in x.starpak"},
      {"x.starpak", 91, 10, x + " holds 100 B, a streamed read wants 101"},
      {"x.starpak", 8, UINT64_MAX - 4, fmt::format("a streamed read of {} B at 8 overflows", UINT64_MAX - 4)},
      {"..", 0, 1, ".. is not a streaming file name"},
      {".", 0, 1, ". is not a streaming file name"},
      {"", 0, 1, " is not a streaming file name"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { s.read_at(c.name, c.offset, c.length); }).message(), c.message);
}

TEST(Starpaks, MissingFileKeepsNothing) {
  Dir d;
  Starpaks s(d.path.string());
  auto e = error_of([&] { s.read_at("gone.starpak", 0, 1); });
  ASSERT_EQ(e.chain().size(), 3u) << e.message();
  EXPECT_EQ(e.chain()[0], "the map streams data this install does not have");
  EXPECT_EQ(e.chain()[1], "open " + (d.path / "gone.starpak").string());
  // A failed open must leave no entry behind, or the read after the file appears could not
  // succeed.
  EXPECT_EQ(s.open_count(), 0u);
  d.write("gone.starpak", 4);
  EXPECT_EQ(s.read_at("gone.starpak", 0, 4).size(), 4u);  // a later read tries again
}

TEST(Starpaks, FifoIsRefusedWithoutBlocking) {
  Dir d;
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo((d.path / "x.starpak").c_str(), 0600), 0);
  Starpaks s(d.path.string());
  auto e = error_of([&] { s.read_at("x.starpak", 0, 1); });
  EXPECT_NE(e.message().find("not a regular file"), std::string::npos) << e.message();
}

TEST(Starpaks, ConcurrentOpensLeaveOneEntry) {
  Dir d;
  d.write("a.starpak", 4096);
  Starpaks s(d.path.string());
  // Sized before the threads start, so each one writes its own element without a lock.
  std::vector<std::vector<uint8_t>> got(4);
  std::vector<std::thread> ts;
  for (size_t t = 0; t < got.size(); ++t) ts.emplace_back([&, t] { got[t] = s.read_at("a.starpak", 1000, 2000); });
  for (auto& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(s.open_count(), 1u);
}

TEST(Starpaks, ShrunkFileFailsWithReadContext) {
  Dir d;
  d.write("s.starpak", 1000);
  Starpaks s(d.path.string());
  // This read opens the file while it is 1000 bytes long. The later range, 400 + 200 = 600, fits
  // that size, so the failure comes from the read itself and not from the range check.
  s.read_at("s.starpak", 0, 1);
  fs::resize_file(d.path / "s.starpak", 500);
  std::string path = (d.path / "s.starpak").string();
  auto e = error_of([&] { s.read_at("s.starpak", 400, 200); });
  ASSERT_EQ(e.chain().size(), 2u) << e.message();
  EXPECT_EQ(e.chain()[0], "read 200 B at 400 of " + path);
  EXPECT_EQ(e.root(), "failed to fill whole buffer");
}

}  // namespace
