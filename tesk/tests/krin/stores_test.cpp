/*
 * Tests a set of stores searched as one. Paths and folders are opened into `Stores`, where a store
 * that cannot be opened is returned as a failure with its path while the others are still added.
 * Lookups then go through the members in the order they were opened, and the first that holds the
 * key answers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "fixtures.h"
#include "krin/read.h"

using namespace krintest;
namespace fsys = std::filesystem;

namespace {

// Lets the calls below pass a braced list of paths as a vector.
std::vector<fsys::path> paths(std::initializer_list<fsys::path> l) { return l; }

// Keeps the order of the members, which is also the order of search.
std::vector<std::string> labels(const Stores& s) {
  std::vector<std::string> out;
  for (const auto& m : s.stores) out.push_back(m->label());
  return out;
}

}  // namespace

TEST(KrinStores, EmptyAndMissing) {
  Stores s;
  EXPECT_TRUE(s.open_paths({}).empty());
  EXPECT_EQ(s.label(), "");
  // With no members, lookups come back empty and do not throw.
  EXPECT_FALSE(s.stat(Key{}));
  EXPECT_FALSE(s.payload(Key{}));
  EXPECT_FALSE(s.get(Key{}));
  TempDir dir;
  auto missing = dir / "nope.krin";
  auto f = s.open_paths(paths({missing}));
  ASSERT_EQ(f.size(), 1u);
  // The failure is handed back as a value and nothing is added to the set.
  EXPECT_EQ(f[0].path, missing);
  EXPECT_EQ(f[0].error.message(), "open " + missing.string() + ": No such file or directory");
  EXPECT_TRUE(s.stores.empty());
  // A folder without store files, and one that cannot be listed, add nothing.
  EXPECT_TRUE(s.open_dir(dir.path).empty());
  EXPECT_TRUE(s.open_dir(dir / "absent").empty());
  EXPECT_TRUE(s.stores.empty());
}

TEST(KrinStores, FolderScan) {
  TempDir dir;
  auto blobs = make_blobs(2, 30);
  std::vector<uint8_t> store = sealed_of(blobs);
  // Only a.krin, shared.001.krin and shared.krin count here. The extension is matched by case, and
  // a bare ".krin" is not a store file. They are created out of order to show that the scan sorts:
  // shared.001.krin comes before shared.krin because '0' sorts before 'k'.
  for (const char* n : {"shared.001.krin", "a.krin", "x.KRIN", "x.krin.bak", ".krin", "shared.krin"})
    write_bytes(dir / n, store);
  // A folder is passed over silently despite its name, while the link z.krin is followed to its
  // target and listed under its own path.
  fsys::create_directory(dir / "y.krin");
  write_bytes(dir / "target.bin", store);
  fsys::create_symlink(dir / "target.bin", dir / "z.krin");
  write_bytes(dir / "bad.krin", std::vector<uint8_t>(20, 1));

  Stores s;
  auto f = s.open_paths(paths({dir.path}));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].path, dir / "bad.krin");
  EXPECT_EQ(f[0].error.message(), (dir / "bad.krin").string() + ": not a .krin: 20 bytes");
  EXPECT_EQ(labels(s), (std::vector<std::string>{(dir / "a.krin").string(), (dir / "shared.001.krin").string(),
                                                  (dir / "shared.krin").string(), (dir / "z.krin").string()}));
  EXPECT_EQ(s.label(), fmt::format("{}, {}, {}, {}", (dir / "a.krin").string(), (dir / "shared.001.krin").string(),
                                   (dir / "shared.krin").string(), (dir / "z.krin").string()));
  // Named twice: opened twice.
  s.open_paths(paths({dir / "a.krin"}));
  // Four from the scan and a.krin once more.
  EXPECT_EQ(s.stores.size(), 5u);
}

TEST(KrinStores, FirstMemberAnswers) {
  TempDir dir;
  Blob shared = make_blob(500, 77);
  Blob only_b = make_blob(600, 78);
  Planned in_a = shared.plan();
  // The same blob sits in both stores, so the bytes cannot tell who answered. The descriptor set
  // here for a.krin can.
  in_a.descriptor = Descriptor::image(1, 1, 0, 0, 1, 1);
  write_bytes(dir / "a.krin", sealed_bytes({{in_a, shared.stored}}));
  write_bytes(dir / "b.krin", sealed_bytes({{shared.plan(), shared.stored}, {only_b.plan(), only_b.stored}}));
  Stores s;
  EXPECT_TRUE(s.open_paths(paths({dir / "a.krin", dir / "b.krin"})).empty());
  EXPECT_EQ(s.stat(shared.key)->descriptor, in_a.descriptor);
  EXPECT_EQ(s.payload(shared.key)->stat.descriptor, in_a.descriptor);
  EXPECT_EQ(s.get(shared.key), shared.raw);
  EXPECT_EQ(s.get(only_b.key), only_b.raw);
  EXPECT_TRUE(s.contains(only_b.key));

  // A member whose read fails ends the search, though a later one holds the key.
  ::truncate((dir / "a.krin").c_str(), 4096 + 10);
  // The cut leaves 10 bytes of the payload, which begins at 4096. The store is already open, so
  // its index still finds the key and only the read fails.
  try {
    s.payload(shared.key);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "read " + (dir / "a.krin").string() + ": failed to fill whole buffer");
  }
}

TEST(KrinStores, GetFailureCarriesTheJoinedLabel) {
  TempDir dir;
  Blob b = make_blob(700, 90);
  std::vector<uint8_t> store = sealed_bytes({{b.plan(), b.stored}});
  // Payloads begin at 4096, so this flips a bit in byte 20 of the only blob.
  store[4096 + 20] ^= 1;
  // The first member is empty and has no part in the failure, yet the message names both, since
  // the label of the whole set is used.
  write_bytes(dir / "a.krin", lead_for({}));
  write_bytes(dir / "b.krin", store);
  Stores s;
  s.open_paths(paths({dir / "a.krin", dir / "b.krin"}));
  try {
    s.get(b.key);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), fmt::format("{}, {}: blob {} does not match its key", (dir / "a.krin").string(),
                                       (dir / "b.krin").string(), b.key));
  }
}

// Pipes and other special files are passed over: opening a pipe would wait for a writer.
// A special file named directly is a failure, met without blocking; in a folder it is
// not a store file and is passed over.
TEST(KrinStores, SpecialFilesAreFailuresMetWithoutBlocking) {
  TempDir dir;
  auto fifo = dir / "p.krin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  write_bytes(dir / "q.krin", lead_for({}));
  // The scan runs in a child so that a blocked open cannot hang the test run. The alarm then kills
  // the child by a signal, which makes `WIFEXITED` false below. `_exit` skips destructors, so the
  // child does not remove the folder the parent still uses.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    Stores s;
    auto f1 = s.open_paths(paths({fifo}));
    auto f2 = s.open_paths(paths({dir.path}));
    // The pipe named directly gives one failure. The folder scan gives none and adds only q.krin,
    // hence one store in the set.
    const bool named = f1.size() == 1 && f1[0].error.message() == fifo.string() + " is not a regular file";
    ::_exit(named && f2.empty() && s.stores.size() == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the scan blocked on a pipe";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
