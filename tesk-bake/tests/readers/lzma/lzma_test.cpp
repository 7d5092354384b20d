/*
 * Checks the LZMA decoder against streams made by Python, by xz and by liblzma in the test itself,
 * then against damaged or oversized headers. Small builders put together property bytes, a stream
 * and a 17 byte lump header, so a test can make one field disagree with the rest. The lump then
 * goes through decode_lump, and the outcome is compared as bytes or as error text. Claims of
 * gigabytes are also tried in a forked child with a capped address space, whose exit status
 * carries the verdict back.
 */
#include "readers/lzma/lzma.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace lz = tesk_bake::lzma;

// The fallback path is relative, so without TESK_TEST_DATA the tests depend on the working
// directory. A missing file records a failure but does not stop the caller: it gets empty bytes,
// which is why callers assert a size before slicing.
Bytes read_file(const std::string& name) {
  const char* root = std::getenv("TESK_TEST_DATA");
  std::string path = std::string(root ? root : "tesk-bake/tests/data") + "/lzma/" + name;
  std::ifstream f(path, std::ios::binary);
  if (!f) ADD_FAILURE() << "missing fixture " << path;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes props_of(int lc, int lp, int pb, uint32_t dict) {
  // The three parameters share one byte: lc 3, lp 0, pb 2 gives (2 * 5 + 0) * 9 + 3 = 93. The
  // dictionary size follows low byte first, so 65536 becomes 0, 0, 1, 0.
  return {static_cast<uint8_t>((pb * 5 + lp) * 9 + lc), static_cast<uint8_t>(dict), static_cast<uint8_t>(dict >> 8),
          static_cast<uint8_t>(dict >> 16), static_cast<uint8_t>(dict >> 24)};
}

// `packed` is passed apart from the stream so that a test can declare a length the stream does not
// have. Both sizes are written low byte first, decoded size before packed size.
Bytes lump_of(uint32_t actual, const Bytes& props, const Bytes& stream, uint32_t packed) {
  Bytes l = {'L', 'Z', 'M', 'A'};
  for (uint32_t v : {actual, packed})
    for (int i = 0; i < 4; ++i) l.push_back(static_cast<uint8_t>(v >> (8 * i)));
  l.insert(l.end(), props.begin(), props.end());
  l.insert(l.end(), stream.begin(), stream.end());
  return l;
}

// A raw stream from liblzma's own encoder, with or without the end marker (the form
// Source maps store: the size is known, so no marker follows the data).
Bytes encode(const Bytes& data, int lc, int lp, int pb, uint32_t dict, bool end_marker) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  opt.dict_size = dict;
  opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&s, f), LZMA_OK);
  // The encoder gets a single call, so the buffer must hold the whole stream: with too little room
  // lzma_code would not reach LZMA_STREAM_END.
  Bytes out(data.size() + data.size() / 2 + 1024);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(Lzma, StreamsOfIndependentProducersDecode) {
  const Bytes payload = read_file("payload.bin");
  // An empty payload from a missing fixture would make the comparisons below meaningless.
  ASSERT_GT(payload.size(), 10000u);
  const std::vector<std::string> tags = {"lc3lp0pb2d65536", "lc0lp2pb0d1048576", "lc4lp0pb4d4096", "lc1lp3pb1d98304"};
  for (const auto& tag : tags) {
    // .lzma files (Python and xz): 5 property bytes, 8 size bytes, the stream with its end marker.
    for (const std::string producer : {"python-", "xz-"}) {
      SCOPED_TRACE(producer + tag);
      Bytes f = read_file(producer + tag + ".lzma");
      ASSERT_GT(f.size(), 13u);
      Bytes stream(f.begin() + 13, f.end());
      EXPECT_EQ(lz::decode_raw(std::span<const uint8_t, 5>(f.data(), 5), payload.size(), stream), payload);
      Bytes lump = lump_of(static_cast<uint32_t>(payload.size()), Bytes(f.begin(), f.begin() + 5), stream,
                           static_cast<uint32_t>(stream.size()));
      auto got = lz::decode_lump(lump);
      EXPECT_TRUE(got.decoded());
      EXPECT_TRUE(std::equal(got.bytes().begin(), got.bytes().end(), payload.begin(), payload.end()));
    }
    SCOPED_TRACE("python raw " + tag);
    Bytes raw = read_file("python-" + tag + ".raw");
    ASSERT_GT(raw.size(), 5u);
    EXPECT_EQ(lz::decode_raw(std::span<const uint8_t, 5>(raw.data(), 5), payload.size(),
                             std::span<const uint8_t>(raw).subspan(5)),
              payload);
  }
}

TEST(Lzma, StreamsWithAndWithoutEndMarkerDecode) {
  const Bytes payload = read_file("payload.bin");
  struct Case {
    int lc, lp, pb;
    uint32_t dict;
  };
  // liblzma requires lc + lp to be at most 4; each case keeps to that, three of them exactly at
  // the limit.
  for (Case c : {Case{3, 0, 2, 1 << 16}, Case{0, 4, 0, 4096}, Case{2, 2, 4, 1 << 22}, Case{4, 0, 0, 12288}}) {
    for (bool marker : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.lc << c.lp << c.pb << " dict " << c.dict << " marker " << marker);
      Bytes stream = encode(payload, c.lc, c.lp, c.pb, c.dict, marker);
      Bytes props = props_of(c.lc, c.lp, c.pb, c.dict);
      // Trailing bytes after the stream do not matter.
      Bytes lump = lump_of(static_cast<uint32_t>(payload.size()), props, stream, static_cast<uint32_t>(stream.size()));
      lump.insert(lump.end(), {1, 2, 3, 4, 5, 6, 7});
      auto got = lz::decode_lump(lump);
      ASSERT_TRUE(got.decoded());
      EXPECT_TRUE(std::equal(got.bytes().begin(), got.bytes().end(), payload.begin(), payload.end()));
      // Taking moves the bytes out, so the view through bytes() is checked first.
      Bytes taken = std::move(got).take();
      EXPECT_EQ(taken, payload);
    }
  }
}

TEST(Lzma, LumpsThatPassThrough) {
  const std::vector<Bytes> cases = {{}, {'L', 'Z', 'M'}, {'L', 'Z', 'M', 'B', 0, 0, 0, 0}, {'V', 'B', 'S', 'P', 20, 0, 0, 0}};
  for (const auto& c : cases) {
    auto got = lz::decode_lump(c);
    EXPECT_FALSE(got.decoded());
    // The same pointer shows that a lump without the id is handed back as a view of the input, not
    // a copy, so the input must outlive the result.
    EXPECT_EQ(got.bytes().data(), c.data());
    EXPECT_EQ(got.bytes().size(), c.size());
  }
}

TEST(Lzma, Errors) {
  const Bytes payload(5000, 'x');
  const Bytes props = props_of(3, 0, 2, 1 << 16);
  const Bytes marked = encode(payload, 3, 0, 2, 1 << 16, true);
  const Bytes unmarked = encode(payload, 3, 0, 2, 1 << 16, false);
  const auto n = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
  // One byte short of the 17 byte header: 4 for the id, 4 + 4 for the sizes, 5 for the properties.
  Bytes header16 = {'L', 'Z', 'M', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes past = lump_of(10, props, Bytes(93, 0), 100);  // 17 + 93 = 110 bytes
  // The highest valid byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first that encodes no lc,
  // lp and pb.
  Bytes bad_props = lump_of(10, {225, 0, 0, 1, 0}, Bytes(20, 0), 20);
  Bytes too_long = lump_of(n(payload) + 10, props, marked, n(marked));  // ends at its marker
  // The packed size matches the 20 bytes present, so the lump's range check passes and the decoder
  // itself runs dry.
  Bytes cut = lump_of(n(payload), props, Bytes(unmarked.begin(), unmarked.begin() + 20), 20);
  Bytes claimed = lump_of(0xffffffffu, props, marked, n(marked));
  struct Case {
    const char* name;
    Bytes lump;
    std::string message;  // whole message, or its beginning when `prefix`
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"16 byte header", header16, "lzma lump: 16 byte header is truncated"},
      {"stream past the lump", past, "lzma lump: 100 byte stream runs past the 110 byte lump"},
      {"properties byte 225", bad_props, "lzma lump: lzma: ", true},
      {"stream ends early", too_long, "lzma lump: lzma: expected 5010 bytes, decoded 5000"},
      {"input runs out", cut, "lzma lump: lzma: unexpected end of input"},
      {"claimed 4 GiB", claimed, "lzma lump: lzma: 4294967295 bytes is past the 1073741824 byte limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = message_of([&] { lz::decode_lump(c.lump); });
    if (c.prefix) {
      EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
      EXPECT_GT(m.size(), c.message.size()) << m;
    } else {
      EXPECT_EQ(m, c.message);
    }
  }
  // A zero-length lump needs no stream at all.
  auto empty = lz::decode_lump(lump_of(0, props, {}, 0));
  EXPECT_TRUE(empty.decoded());
  EXPECT_TRUE(empty.bytes().empty());
}

// Address space in use by this process, from /proc/self/statm (pages).
size_t mapped_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0;
  f >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child whose address space may grow by `headroom` at most; the
// child's exit status is the body's (0 when it passed).
int in_child(size_t headroom, int (*body)()) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    rlimit lim{};
    // RLIMIT_AS counts the whole address space, including what fork copied from the parent, so the
    // headroom is added to what is already mapped. Setting it in the child leaves the test process
    // unlimited.
    lim.rlim_cur = lim.rlim_max = mapped_bytes() + headroom;
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports 100 plus its number, so the alarm (SIGALRM, 14) shows as
  // 114 and an abort (6) as 106, and neither can pass for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(Lzma, HostileHeadersStayWithinAnAddressSpaceLimit) {
  // A 4 GiB claim fails before anything is reserved.
  EXPECT_EQ(in_child(size_t{256} << 20,
                     [] {
                       Bytes l = lump_of(0xfffffff0u, props_of(3, 0, 2, 0xffffffffu), Bytes(64, 0), 64);
                       std::string m = message_of([&] { lz::decode_lump(l); });
                       return m == "lzma lump: lzma: 4294967280 bytes is past the 1073741824 byte limit" ? 0 : 1;
                     }),
            0);
  // A claim under the cap with a 4 GiB window: the window is cut to the output's size,
  // so the bad stream is reported instead of the allocation failing.
  EXPECT_EQ(in_child(size_t{256} << 20,
                     [] {
                       // 64 MiB is under the 1 GiB cap and fits the 256 MiB headroom, but a window
                       // of the declared size would not.
                       Bytes l = lump_of(64u << 20, props_of(3, 0, 2, 0xffffffffu), Bytes(64, 0), 64);
                       std::string m = message_of([&] { lz::decode_lump(l); });
                       return m.rfind("lzma lump: lzma: ", 0) == 0 && m.find("allocate") == std::string::npos ? 0 : 1;
                     }),
            0);
}

}  // namespace
