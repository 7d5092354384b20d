#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/blake3.h"
#include "core/fs.h"
#include "core/pool.h"

using namespace tesk;

namespace {

// b3sum's hex digest of a file, or "" when the tool is not installed.
std::string b3sum(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    const char* argv[] = {"b3sum", "--no-names", path.c_str(), nullptr};
    ::execvp("b3sum", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool have_b3sum() {
  static const bool ok = [] {
    std::string p = (std::filesystem::temp_directory_path() / "tesk-b3-probe").string();
    fs::write_file(p, std::string_view("x"));
    bool found = !b3sum(p).empty();
    std::filesystem::remove(p);
    return found;
  }();
  return ok;
}

std::string external_hex(std::span<const uint8_t> data) {
  std::string p = (std::filesystem::temp_directory_path() / ("tesk-b3-" + std::to_string(::getpid()))).string();
  fs::write_file(p, data);
  std::string h = b3sum(p);
  std::filesystem::remove(p);
  return h;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

}  // namespace

// The published vector inputs (bytes i % 251), and the hasher against the tool.
TEST(Blake3, StandardVectorLengths) {
  if (!have_b3sum()) GTEST_SKIP() << "b3sum is not installed";
  for (size_t n : {0, 1, 63, 64, 65, 127, 128, 129, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5120,
                   5121, 6144, 6145, 7168, 7169, 8192, 8193, 16384, 31744, 102400}) {
    std::vector<uint8_t> v = pattern(n);
    EXPECT_EQ(blake3::hex(blake3::hash(v)), external_hex(v)) << n;
  }
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(blake3::hex(blake3::hash(abc)), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// Around the parallel threshold, leaf edges and chunk boundaries, at several thread counts.
TEST(Blake3, ParallelEqualsSerial) {
  const size_t M = size_t{1} << 20;
  const std::vector<size_t> sizes = {M - 1,        M,          M + 1,          M + 1023,       M + 1024,
                                     M + 1025,     M + 65536,  M + 65537,      2 * M - 1024,   2 * M,
                                     2 * M + 1,    3 * M + 517, 4 * M + 64 * 1024 + 1, 5 * M - 1,
                                     // larger inputs take larger subtrees
                                     8 * M + 1025, 24 * M - 1};
  std::mt19937_64 rng(42);
  std::vector<uint8_t> data(sizes.back() + 1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const bool tool = have_b3sum();
  for (size_t threads : {1, 2, 8}) {
    pool::set_threads(threads);
    for (size_t n : sizes) {
      std::span<const uint8_t> s(data.data(), n);
      blake3::Hash want = blake3::hash_serial(s);
      EXPECT_EQ(blake3::hash(s), want) << n << " bytes, " << threads << " threads";
      if (tool && threads == 2) {
        EXPECT_EQ(blake3::hex(want), external_hex(s)) << n;
      }
    }
  }
  pool::set_threads(0);
}

// A stream fed piece by piece: one piece or less, whole pieces, a short last piece of
// one byte, one chunk or one leaf and more, at several thread counts.
TEST(Blake3, PiecesEqualSerial) {
  const size_t P = blake3::PieceHasher::PIECE;
  const std::vector<size_t> sizes = {0, 1, 1025, P - 1, P, P + 1, P + 1024, P + 262145, 2 * P, 3 * P + 5, 5 * P - 1};
  std::mt19937_64 rng(7);
  std::vector<uint8_t> data(sizes.back());
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t threads : {1, 3, 8}) {
    pool::set_threads(threads);
    for (size_t n : sizes) {
      std::span<const uint8_t> s(data.data(), n);
      blake3::PieceHasher h(n);
      for (size_t at = 0; at < n; at += P) h.update(s.subspan(at, std::min(P, n - at)));
      EXPECT_EQ(h.finalize(), blake3::hash_serial(s)) << n << " bytes, " << threads << " threads";
    }
  }
  pool::set_threads(0);
}

// Pieces handed over in any order, from the pool's threads, give the plain hash.
TEST(Blake3, PieceSetInAnyOrderEqualsSerial) {
  const size_t P = blake3::PieceSet::PIECE;
  const std::vector<size_t> sizes = {0, 1, 1025, P - 1, P, P + 1, P + 262145, 2 * P, 3 * P + 5, 9 * P - 1};
  std::mt19937_64 rng(9);
  std::vector<uint8_t> data(sizes.back());
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t threads : {1, 4}) {
    pool::set_threads(threads);
    for (size_t n : sizes) {
      std::span<const uint8_t> s(data.data(), n);
      blake3::PieceSet h(n);
      const size_t k = std::max<size_t>(h.pieces(), 1);
      pool::for_each(k, [&](size_t i) {
        const size_t j = k - 1 - i;  // last piece first
        h.put(j, s.subspan(j * P, std::min(P, n - std::min(n, j * P))));
      });
      EXPECT_EQ(h.finalize(), blake3::hash_serial(s)) << n << " bytes, " << threads << " threads";
    }
  }
  pool::set_threads(0);
}

// A prefix hashed ahead of the data equals the hash of the two joined, including
// prefixes that end inside a chunk or a block and data just past a subtree edge.
TEST(Blake3, PrefixEqualsJoined) {
  const size_t M = size_t{1} << 20;
  std::mt19937_64 rng(7);
  std::vector<uint8_t> data(8 * M + 4096);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t threads : {1, 3, 8}) {
    pool::set_threads(threads);
    for (size_t p : {0, 1, 16, 64, 1023, 1024, 1025}) {
      for (size_t n : {size_t{0}, size_t{100}, M - p - 1, M - p, M - p + 1, M + 65536 - p, 3 * M + 17, 8 * M + 1025}) {
        std::span<const uint8_t> prefix(data.data(), p), rest(data.data() + p, n);
        EXPECT_EQ(blake3::hash(prefix, rest), blake3::hash_serial(std::span<const uint8_t>(data.data(), p + n)))
            << p << " + " << n << " bytes, " << threads << " threads";
      }
    }
  }
  pool::set_threads(0);
}
