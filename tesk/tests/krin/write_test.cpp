/*
 * Drives the store writer from plan to finished file inside temporary directories. A plan goes to
 * Writer::create, payloads go to write_payload, and finish puts the store at its final name, after
 * which the tests reopen it, verify it or compare it with an image built in memory. Refusals are
 * compared as text through message_of, and files_in shows whether a temporary was left in the
 * folder. The fault tests swap the file operations through sysio::install and give back nullptr
 * before they read the result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "fixtures.h"
#include "krin/read.h"
#include "krin/sysio.h"

using namespace krintest;
namespace fsys = std::filesystem;

namespace {

// Keeps the order and the repeats of the input, so a test decides what reaches the writer; sorting
// and merging are left to sorted_plan.
std::vector<Planned> plans_of(const std::vector<Blob>& blobs) {
  std::vector<Planned> out;
  for (const Blob& b : blobs) out.push_back(b.plan());
  return out;
}

// Counts the direct entries of one folder, links and subfolders included. After a finish, 1 means
// that the store stands alone; after a failure, 0 means that the temporary is gone too.
size_t files_in(const fsys::path& dir) {
  size_t n = 0;
  for (auto& e : fsys::directory_iterator(dir)) (void)e, ++n;
  return n;
}

// Fails every positioned write from the n-th on.
struct FailWrites : sysio::Ops {
  // Writes that may still pass. It is lowered on each call and tested before the lowering, so with
  // 2 two writes pass, the third fails, and the count stays below zero from then on.
  int left;
  explicit FailWrites(int n) : left(n) {}
  ssize_t pwrite(int fd, const void* b, size_t n, off_t o) override {
    if (left-- <= 0) {
      // The message a test expects, "No space left on device", is the text of this errno, so it
      // has to be set before the return.
      errno = ENOSPC;
      return -1;
    }
    return sysio::Ops::pwrite(fd, b, n, o);
  }
};

}  // namespace

TEST(KrinWriter, EmptyPlan) {
  TempDir dir;
  Finished f = Writer::create(dir / "e.krin", {}).finish();
  // A store without blobs still has its full lead of 4096 bytes, the same place where the first
  // payload lies in KrinSealedLead.Rules.
  EXPECT_EQ(f.bytes, 4096u);
  EXPECT_EQ(f.blobs, 0u);
  EXPECT_EQ(fsys::file_size(dir / "e.krin"), 4096u);
  Krin::open(dir / "e.krin").verify();
  EXPECT_EQ(files_in(dir.path), 1u);
}

TEST(KrinWriter, NamesCarryTheContentId) {
  TempDir dir;
  auto blobs = make_blobs(3, 20);
  uint64_t id;
  {
    // The id is taken over key and raw size in sorted_plan order. No payload is needed for it,
    // which is why create can already put it in the file name.
    std::vector<ContentItem> items;
    auto sorted = sorted_plan(plans_of(blobs));
    for (auto& p : sorted) items.push_back({p.key, p.raw});
    id = content_id(items);
  }
  std::string hex = fmt::format("{:016x}", id);
  // Neither folder exists yet, so create has to make both, and both {id} marks in the name must be
  // filled in.
  Writer w = Writer::create(dir / "sub" / "deeper" / "p-{id}-{id}.krin", plans_of(blobs));
  EXPECT_EQ(w.path(), dir / "sub" / "deeper" / ("p-" + hex + "-" + hex + ".krin"));
  // The temporary sits beside the final file: "{name}.{pid}.{counter}.tmp".
  std::string tmp = w.temp().filename().string(), head = fmt::format("p-{}-{}.krin.{}.", hex, hex, ::getpid());
  EXPECT_EQ(w.temp().parent_path(), w.path().parent_path());
  ASSERT_TRUE(tmp.starts_with(head) && tmp.ends_with(".tmp")) << tmp;
  // Cuts out what stands between the head and the ending; the 4 is the length of ".tmp".
  std::string counter = tmp.substr(head.size(), tmp.size() - head.size() - 4);
  EXPECT_FALSE(counter.empty());
  EXPECT_EQ(counter.find_first_not_of("0123456789"), std::string::npos) << tmp;
  for (const Blob& b : blobs) w.write_payload(b.key, b.stored);
  Finished f = w.finish();
  EXPECT_EQ(f.content_id, id);
  EXPECT_EQ(Krin::open(f.path).index().head.content_id, id);
  EXPECT_EQ(message_of([&] { Writer::create(dir / "x" / "..", {}); }), (dir / "x" / "..").string() + " has no file name");
}

TEST(KrinWriter, PlanRules) {
  Blob a = make_blob(10, 1), b = make_blob(11, 2);
  // b stands twice with the same size, so three plans become two. The same key with different
  // sizes is a conflict instead, as the 10 B and 12 B case below shows.
  std::vector<Planned> plan{b.plan(), a.plan(), b.plan()};
  auto sorted = sorted_plan(plan);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_LT(sorted[0].key, sorted[1].key);
  Planned other = a.plan();
  other.raw = 12;
  EXPECT_EQ(message_of([&] { sorted_plan({a.plan(), other}); }), fmt::format("blob {} is planned at 10 B and 12 B", a.key));
  Planned big = a.plan();
  big.raw = 2147483648ull;
  EXPECT_EQ(message_of([&] { sorted_plan({big}); }), fmt::format("blob {} of 2147483648 B is past what a file carries", a.key));
}

TEST(KrinWriter, PayloadRulesAndOrder) {
  TempDir dir;
  auto blobs = make_blobs(5, 100);
  Writer w = Writer::create(dir / "s.krin", plans_of(blobs));
  Blob stranger = make_blob(5, 99);
  EXPECT_EQ(message_of([&] { w.write_payload(stranger.key, stranger.stored); }),
            fmt::format("blob {} is not planned for this file", stranger.key));
  // Too short for a payload. This refusal is not a failed write: the writer stays usable and takes
  // the real payload of the same blob further down.
  std::vector<uint8_t> three{1, 2, 3};
  EXPECT_EQ(message_of([&] { w.write_payload(blobs[0].key, three); }),
            fmt::format("blob {} has a payload of 3 B", blobs[0].key));
  // Reverse key order: descending offsets. A repeat is ignored whatever its bytes.
  auto sorted = blobs;
  std::sort(sorted.begin(), sorted.end(), [](const Blob& x, const Blob& y) { return y.key < x.key; });
  for (const Blob& b : sorted) w.write_payload(b.key, b.stored);
  // The same three bytes were refused above for a blob not yet written. Here the blob is already
  // in place, so the call returns before the length matters.
  w.write_payload(sorted[0].key, three);
  Finished f = w.finish();
  Krin k = Krin::open(f.path);
  k.verify();
  const auto& e = k.index().entries;
  // Index entries run in rising key order while payloads lie in the order they arrived. Writing
  // from the highest key down therefore makes the offsets fall along the index.
  for (size_t i = 1; i < e.size(); ++i) EXPECT_GT(e[i - 1].offset, e[i].offset);
  EXPECT_EQ(f.bytes, fsys::file_size(f.path));
  EXPECT_EQ(files_in(dir.path), 1u);
}

TEST(KrinWriter, UnwrittenBlobsLeaveNothing) {
  TempDir dir;
  auto blobs = make_blobs(5, 100);
  Writer w = Writer::create(dir / "s.krin", plans_of(blobs));
  auto sorted = sorted_plan(plans_of(blobs));
  // Leave sorted[1] and sorted[3] out.
  for (size_t i : {0, 2, 4}) w.write_payload(sorted[i].key, std::find_if(blobs.begin(), blobs.end(), [&](const Blob& b) {
                                                                 return b.key == sorted[i].key;
                                                               })->stored);
  // The message names the lowest missing key, so the gaps are chosen by sorted position. The
  // temporary must be gone once finish has failed, although w is still alive.
  EXPECT_EQ(message_of([&] { w.finish(); }),
            fmt::format("2 of 5 planned blobs were never written, the first {}", sorted[1].key));
  EXPECT_EQ(files_in(dir.path), 0u);
}

TEST(KrinWriter, DroppedWriterRemovesItsTemporary) {
  TempDir dir;
  auto blobs = make_blobs(2, 100);
  {
    Writer w = Writer::create(dir / "s.krin", plans_of(blobs));
    w.write_payload(blobs[0].key, blobs[0].stored);
    // The one file here is the temporary. Leaving the block without a finish must take it away
    // through the destructor.
    EXPECT_EQ(files_in(dir.path), 1u);
  }
  EXPECT_EQ(files_in(dir.path), 0u);
}

// A write that failed leaves the buffer's place unknown, so the writer refuses
// everything afterwards instead of writing a store with misplaced payloads.
TEST(KrinWriter, FailedWriteMakesTheWriterUnusable) {
  TempDir dir;
  // Random, so each payload stays over the buffer and is written at once.
  std::vector<Blob> blobs{make_blob(2 << 20, 1), make_blob(2 << 20, 2), make_blob(2 << 20, 3)};
  Writer w = Writer::create(dir / "s.krin", plans_of(blobs));
  w.write_payload(blobs[0].key, blobs[0].stored);
  // With 0 the very next write fails.
  FailWrites fail_all(0);
  sysio::install(&fail_all);
  EXPECT_EQ(message_of([&] { w.write_payload(blobs[1].key, blobs[1].stored); }), "No space left on device");
  // The real operations are back before the retries, so the refusals below come from the state the
  // writer keeps and not from another failing write.
  sysio::install(nullptr);
  std::string refused = w.temp().string() + " cannot take more after a failed write";
  EXPECT_EQ(message_of([&] { w.write_payload(blobs[1].key, blobs[1].stored); }), refused);
  EXPECT_EQ(message_of([&] { w.write_payload(blobs[2].key, blobs[2].stored); }), refused);
  EXPECT_EQ(message_of([&] { w.finish(); }), refused);
  EXPECT_FALSE(fsys::exists(dir / "s.krin"));
}

// A blob of 300 MiB of zeros packs to a few kB, past the ratio every reader allows a
// store: neither builder may report such a store as made.
TEST(KrinWriter, CompressibleBlobIsRefusedBeforeTheStoreExists) {
  TempDir dir;
  const Blob zeros = zeros_blob(300u << 20);
  const Blob other = make_blob(100, 1);
  Planned zp{zeros.key, {}, 300u << 20, Kind::Image};
  // The file size is the 4096 B lead plus both stored payloads with nothing between them. The
  // claimed size is 314572800 + 100 = 314572900 B.
  const uint64_t a = 4096 + zeros.stored.size() + other.stored.size();
  const std::string refused = fmt::format("`.krin` claims {} B unpacked from a {} B file", (300u << 20) + 100, a);
  Writer w = Writer::create(dir / "s.krin", {zp, other.plan()});
  w.write_payload(zeros.key, zeros.stored);
  w.write_payload(other.key, other.stored);
  // Both payloads were accepted; the ratio is judged in finish, once the whole file size is known.
  EXPECT_EQ(message_of([&] { w.finish(); }), refused);
  EXPECT_EQ(files_in(dir.path), 0u);
  EXPECT_EQ(message_of([&] { sealed_bytes({{zp, zeros.stored}, {other.plan(), other.stored}}); }), refused);
  // The same blob beside enough other bytes is a store its reader opens.
  const Blob big = make_blob(20u << 20, 2);
  Writer ok = Writer::create(dir / "t.krin", {zp, big.plan()});
  ok.write_payload(zeros.key, zeros.stored);
  ok.write_payload(big.key, big.stored);
  ok.finish();
  EXPECT_EQ(Krin::open(dir / "t.krin").get(big.key), big.raw);
}

// A fault at each write, sync and rename of the sealed writer, over a store already at
// the target: stop, go on with the same writer (which refuses, as a failed writer must),
// or end there. The target is the old store or the whole new one.
TEST(KrinWriter, AFaultAtAnyStepLeavesTheOldOrTheNewStore) {
  TempDir dir;
  const std::vector<Blob> old_blobs = make_blobs(2, 300, 40);
  const std::vector<Blob> new_blobs{make_blob(3 << 20, 50), make_blob(5000, 51, true)};
  auto path = dir / "s.krin";
  // Mode 1 calls finish again once the fault is over, mode 2 sets the second argument of Crash,
  // and mode 0 does neither.
  for (int mode = 0; mode < 3; ++mode) {
    int points = 0;
    // Moves the fault one call further on each pass. The first pass in which the fault is not
    // reached has covered the whole run and ends the loop.
    for (int at = 0;; ++at) {
      SCOPED_TRACE(fmt::format("fault at call {}, mode {}", at, mode));
      // Puts the old store back for each pass, so that a rename done in an earlier pass cannot
      // pass for this one's result.
      write_bytes(path, sealed_of(old_blobs));
      Crash crash(at, mode == 2, false);
      sysio::install(&crash);
      std::string message;
      {
        // The writer dies at the end of this block while crash is still installed, so its cleanup
        // runs under the fault too; after a trip in mode 1 the real operations are already back.
        Writer w = Writer::create(path, plans_of(new_blobs));
        message = message_of([&] {
          for (const Blob& b : new_blobs) w.write_payload(b.key, b.stored);
          w.finish();
        });
        if (mode == 1 && crash.tripped) {
          sysio::install(nullptr);
          EXPECT_NE(message_of([&] { w.finish(); }), "");
        }
      }
      sysio::install(nullptr);
      Krin k = Krin::open(path);
      k.verify();
      const Blob& probe = crash.tripped ? old_blobs[0] : new_blobs[1];
      if (!crash.tripped) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(k.get(probe.key), probe.raw);
        break;
      }
      ++points;
      EXPECT_TRUE(message.ends_with("Input/output error")) << message;
      // Both stores hold two blobs, so the count fits whichever one is there. The next check then
      // accepts the first blob of either.
      EXPECT_EQ(k.index().entries.size(), 2u);
      EXPECT_TRUE(k.get(old_blobs[0].key) || k.get(new_blobs[0].key));
      // Ends the test if the fault is still being reached after 20 passes, where the loop would
      // otherwise have no bound.
      ASSERT_LT(at, 20);
    }
    EXPECT_GE(points, 3);
  }
}

// Temporary files are created exclusively: a link planted at the next name is never
// followed, and the writer moves on to a fresh name.
TEST(KrinWriter, TemporaryNeverFollowsALink) {
  TempDir dir;
  auto victim = dir / "victim";
  write_bytes(victim, std::vector<uint8_t>{'k', 'e', 'e', 'p'});
  fsys::path probe = temp_beside(dir / "s.krin");
  std::string name = probe.filename().string();
  // Starts the search at the last character before ".tmp", so the dot found is the one ahead of
  // the counter. In "s.krin.77.4.tmp" the search starts at index 10 and finds index 9; stoull then
  // reads 4 and stops at the next dot, which makes next 5.
  size_t dot = name.rfind('.', name.size() - 5);
  uint64_t next = std::stoull(name.substr(dot + 1)) + 1;
  fsys::path planted = dir / fmt::format("s.krin.{}.{}.tmp", ::getpid(), next);
  fsys::create_symlink(victim, planted);
  auto blobs = make_blobs(1, 100);
  Writer w = Writer::create(dir / "s.krin", plans_of(blobs));
  EXPECT_NE(w.temp(), planted);
  w.write_payload(blobs[0].key, blobs[0].stored);
  w.finish();
  EXPECT_EQ(fs::read_file(victim.string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // The link must survive as a link: it was neither written through nor replaced.
  EXPECT_TRUE(fsys::is_symlink(planted));
  Krin::open(dir / "s.krin").verify();
}

TEST(KrinSealedLead, Rules) {
  Blob a = make_blob(10, 1);
  std::vector<Planned> two{a.plan(), a.plan()};
  std::vector<uint64_t> sizes{26, 26};
  EXPECT_EQ(message_of([&] { sealed_lead(two, sizes); }), fmt::format("blob {} is given twice", a.key));
  std::vector<Planned> three{a.plan(), make_blob(3, 3).plan(), make_blob(4, 4).plan()};
  EXPECT_EQ(message_of([&] { sealed_lead(three, sizes); }), "3 blobs planned against 2 payload sizes");
  std::vector<uint64_t> small{3};
  // Passing one plan keeps the duplicate rule out of the way, so the payload size is what fails.
  EXPECT_EQ(message_of([&] { sealed_lead(std::span(two).first(1), small); }), fmt::format("blob {} has a payload of 3 B", a.key));

  std::vector<uint8_t> ten(10, 7);
  Planned p{Key::of(ten), {}, 10, Kind::Mesh};
  std::vector<uint8_t> stored = payload::pack_section(ten);
  ASSERT_EQ(stored.size(), 26u);
  std::vector<uint8_t> fake(10, 9);  // any 10 stored bytes are placed as given
  std::vector<uint8_t> img = sealed_bytes({{p, fake}});
  ASSERT_EQ(img.size(), 4106u);
  // The index starts at 64 + 1024 = 1088 and the offset of an entry lies 24 bytes into it. The
  // first payload is placed at 4096, which with 10 stored bytes gives the 4106 above.
  EXPECT_EQ(load_le<uint64_t>(img.data() + 64 + 1024 + 24), 4096u);
  // Parsing does not compare payloads with keys: ten 9s lie here under the key of ten 7s.
  EXPECT_EQ(parse_error(img), "");
}

TEST(KrinSealedLead, MatchesTheStreamingWriter) {
  TempDir dir;
  auto blobs = make_blobs(50, 30);
  std::vector<uint8_t> mem = sealed_of(blobs);
  Writer w = Writer::create(dir / "s.krin", plans_of(blobs));
  // The streaming writer places payloads in call order, so they go in by the order of the list
  // that sealed_of was given. Another order would move the offsets and break the byte comparison.
  for (const Blob& b : blobs) w.write_payload(b.key, b.stored);
  w.finish();
  EXPECT_EQ(fs::read_file((dir / "s.krin").string()), mem);
}
