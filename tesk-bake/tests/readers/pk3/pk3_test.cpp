/*
 * Checks zip reading from the key rules up to whole archives. Indexing goes through the end record
 * and the central directory and keeps entries by normalized name; reading an entry then uses its
 * local header and data, so damage there shows only at read. Archives come from Python's zipfile,
 * described by a manifest its script writes, or from the zip helper, with single fields patched to
 * break them. Failures are compared as messages. Size checks run in a child with a limited address
 * space, where an allocation driven by a false size would fail.
 */
#include "readers/pk3/pk3.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "core/log.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"

namespace {

using namespace tesk_bake::q3::pk3;
using tesk_test::message_of;
using tesk_test::Scratch;
namespace zip = tesk_test::zip;
using Bytes = std::vector<uint8_t>;

Pk3 in_memory(Bytes b, std::string label = "t.pk3") { return Pk3::index(std::move(label), Data::of_bytes(std::move(b))); }

TEST(Pk3Keys, CleanAndNormalize) {
  struct Case {
    const char* path;
    const char* clean;
  };
  // Case survives clean() and folds only in normalize(). A `..` at the root is dropped: in
  // `a\..\..\b` the first removes `a`, the second has nothing left to remove, and `b` remains.
  const Case cases[] = {
      {"maps/q3dm1.bsp", "maps/q3dm1.bsp"},
      {"/maps//q3dm1.bsp", "maps/q3dm1.bsp"},
      {"maps/./q3dm1.bsp", "maps/q3dm1.bsp"},
      {"x/../maps/q3dm1.bsp", "maps/q3dm1.bsp"},
      {"maps/", "maps/"},  // nothing to resolve: the trailing slash stays
      {"./maps/", "maps"},
      {"///a", "a"},
      {"Textures\\Base\\Wall.TGA", "Textures/Base/Wall.TGA"},
      {"../../x", "x"},
      {"/etc/passwd", "etc/passwd"},
      {"a\\..\\..\\b", "b"},
      {"..", ""},
      {"/", ""},
      {"", ""},
      {"a/.../b", "a/.../b"},  // three dots is a name
      {"a/b/..", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(clean(c.path), c.clean);
  }
  EXPECT_EQ(normalize("Textures\\Base\\Wall.TGA"), "textures/base/wall.tga");
  EXPECT_EQ(normalize("MAPS\\Q3DM1.BSP"), "maps/q3dm1.bsp");
  EXPECT_EQ(normalize("CAF\xc3\x89"), "caf\xc3\x89");  // only A to Z fold
}

TEST(Pk3Keys, FieldsAndRanges) {
  Bytes b = {1, 2, 3, 4, 5};
  EXPECT_EQ(u16_at(b, 3), 0x0504);
  EXPECT_EQ(u32_at(b, 1), 0x05040302u);
  EXPECT_EQ(message_of([&] { u16_at(b, 4); }), "truncated zip at 4");
  EXPECT_EQ(message_of([&] { u32_at(b, 2); }), "truncated zip at 2");
  // With the offset at its maximum, offset + 4 wraps around to 3, which would look in range; the
  // check has to survive that sum.
  EXPECT_EQ(message_of([&] { u32_at(b, UINT64_MAX); }), "truncated zip at 18446744073709551615");

  Data mem = Data::of_bytes(b);
  EXPECT_EQ(mem.at(1, 3), (Bytes{2, 3, 4}));
  EXPECT_EQ(mem.at(5, 0), Bytes{});
  // An empty range may start at the end, 5, but not past it. The file-backed Data below differs:
  // it returns nothing for zero bytes at 9 and raises no error.
  EXPECT_EQ(message_of([&] { mem.at(6, 0); }), "truncated zip at 6+0");
  EXPECT_EQ(message_of([&] { mem.at(2, UINT64_MAX); }), "truncated zip at 2+18446744073709551615");

  Scratch s;
  Data file = Data::of_file(s.put("five", b));
  EXPECT_EQ(file.at(1, 3), (Bytes{2, 3, 4}));
  EXPECT_EQ(file.at(9, 0), Bytes{});
  EXPECT_EQ(message_of([&] { file.at(3, 3); }), "truncated zip at 3+3");
  // Naming a missing file does not fail here; the error comes with the first read of a range.
  Data gone = Data::of_file(s.path("gone"));
  EXPECT_EQ(message_of([&] { gone.at(0, 1); }), "open " + s.path("gone") + ": No such file or directory");
}

TEST(Pk3Keys, FileRangeIsCheckedBeforeAnythingIsAllocated) {
  Scratch s;
  std::string p = s.put("small", Bytes(100, 0));
  EXPECT_EQ(tesk_test::in_child(size_t{64} << 20,
                                [&] {
                                  // Asking for 4 GiB from a 100 byte file must give the range
                                  // message. With 64 MiB of headroom, a buffer allocated first
                                  // would fail and give another.
                                  Data d = Data::of_file(p);
                                  return message_of([&] { d.at(10, uint64_t{4} << 30); }) == "truncated zip at 10+4294967296" ? 0 : 1;
                                }),
            0);
}

// ---- archives written by Python's zipfile ----

struct PyCase {
  std::vector<std::pair<std::string, std::string>> entries;  // name, bytes as zipfile reads them
  std::vector<std::string> absent, fails;
};

std::string unhex(const std::string& h) {
  // The manifest is split on whitespace, so an empty string needs a visible mark; hex keeps spaces
  // and other odd bytes in names from breaking the split.
  if (h == "-") return {};
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Returns an empty map when the script cannot be run or exits with an error, which the caller
// takes as failure. The child leaves with 127 after execv, since execv returns only if it failed.
std::map<std::string, PyCase> python_archives(const std::string& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    const char* argv[] = {"/usr/bin/python3", TESK_PK3_TESTS "/make_zips.py", dir.c_str(), nullptr};
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::map<std::string, PyCase> out;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  std::ifstream f(dir + "/manifest.txt");
  std::string line, current;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string kind, a, b;
    ls >> kind >> a >> b;
    // Looking the case up creates it, so an archive with no entries still appears in the map.
    // Lines after it belong to it, so the script must write `case` first.
    if (kind == "case") current = a, out[current];
    else if (kind == "entry") out[current].entries.emplace_back(unhex(a), unhex(b));
    else if (kind == "absent") out[current].absent.push_back(unhex(a));
    else if (kind == "fails") out[current].fails.push_back(unhex(a));
  }
  return out;
}

TEST(Pk3, ReadsWhatPythonsZipfileWrites) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to write the archives";
  Scratch s;
  auto cases = python_archives(s.root.string());
  ASSERT_FALSE(cases.empty()) << "make_zips.py failed";
  struct Want {
    const char* name;
    std::string error;  // of indexing, with {} for the path; empty when it indexes
    size_t entries;
    std::string read_error = {};  // of reading each "fails" entry
  };
  const Want wants[] = {
      {"stored", "", 3},
      {"deflated", "", 3},
      {"lzma", "", 3},
      {"bzip2", "", 1, "{}: a.txt uses zip method 12"},
      {"comment_signature", "", 0},  // the comment's end record is nearer the end
      {"many", "{}: zip64 is not supported", 0},
      {"encrypted", "", 1},
      {"folders", "", 1},
      {"names", "", 6},  // both spellings of the wall share one key
      {"cut_fields", "truncated zip at 30", 0},
      {"cut_name", "{}: truncated entry name", 0},
      {"short21", "{}: 21 bytes is too short to be a zip", 0},
      {"empty22", "", 0},
  };
  ASSERT_EQ(cases.size(), std::size(wants));
  // The capture must be in place before the archives are opened. The whole list is compared at the
  // end, so a second warning from any of them would fail the test.
  tesk::log::Capture logs;
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(cases.count(w.name));
    const PyCase& c = cases[w.name];
    std::string path = s.path(std::string(w.name) + ".zip");
    auto subst = [&](std::string t) {
      if (auto at = t.find("{}"); at != std::string::npos) t.replace(at, 2, path);
      return t;
    };
    if (!w.error.empty()) {
      EXPECT_EQ(message_of([&] { Pk3::open(path); }), subst(w.error));
      continue;
    }
    Pk3 p = Pk3::open(path);
    EXPECT_EQ(p.entries.size(), w.entries);
    // Later records win under a shared key, as the index keeps them.
    std::map<std::string, std::string> want;
    for (const auto& [name, bytes] : c.entries) want[normalize(name)] = bytes;
    for (const auto& [key, bytes] : want) {
      SCOPED_TRACE(key);
      if (w.entries == 0) break;
      ASSERT_TRUE(p.contains(key));
      Bytes got = p.read(key);
      EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
      EXPECT_EQ(key.find(".."), std::string::npos);
      EXPECT_NE(key.front(), '/');
    }
    for (const auto& name : c.absent) {
      EXPECT_FALSE(p.contains(name)) << name;
      EXPECT_EQ(message_of([&] { p.read(name); }), path + ": no entry " + name);
    }
    for (const auto& name : c.fails) EXPECT_EQ(message_of([&] { p.read(name); }), subst(w.read_error));
  }
  // The names case: hostile paths keep inside the archive's root.
  Pk3 names = Pk3::open(s.path("names.zip"));
  for (const char* key : {"x", "etc/passwd", "b", "maps/q3dm1.bsp", "textures/base/wall.tga", "caf\xc3\xa9.txt"})
    EXPECT_TRUE(names.contains(key)) << key;
  EXPECT_EQ(names.read("TEXTURES/BASE/WALL.TGA"), zip::bytes_of("second"));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"WARN tesk_bake::q3: " + s.path("encrypted.zip") + ": secret.txt is encrypted; skipped"});
}

// ---- archives written here ----

Bytes lzma_entry_data(const Bytes& plain) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(plain.size() + 1024);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(f, nullptr, plain.data(), plain.size(), out.data(), &pos, out.size()) != LZMA_OK) std::abort();
  out.resize(pos);
  uint8_t props[5];
  lzma_properties_encode(f, props);
  Bytes data(4 + 5 + out.size());
  // A zip LZMA entry starts with two version bytes and the length of the properties, low byte
  // first: `5, 0` for the five bytes that lzma_properties_encode writes. The compressed stream
  // therefore begins at 4 + 5 = 9.
  const uint8_t lead[4] = {9, 20, 5, 0};
  std::memcpy(data.data(), lead, 4);
  std::memcpy(data.data() + 4, props, 5);
  std::memcpy(data.data() + 9, out.data(), out.size());
  return data;
}

TEST(Pk3, EntryFailures) {
  Bytes text = zip::bytes_of("hello hello hello hello");
  // The low three bits of 0xff say last block, type 3, and deflate reserves type 3, so decoding
  // fails at once.
  zip::Entry bad_deflate{"bad.txt", {0xff, 0xff, 0xff}, 8, 10};
  zip::Entry lzma8{"short.lz", Bytes(8, 0), 14, 10};
  zip::Entry lzma_ok{"ok.lz", lzma_entry_data(text), 14, text.size()};
  zip::Entry lzma_wrong_size = lzma_ok;
  lzma_wrong_size.name = "wrong.lz";
  lzma_wrong_size.size = text.size() + 1;
  zip::Entry shrunk = zip::deflated("shrunk.txt", text);
  shrunk.size = 5;  // inflates past what it declares
  zip::Entry longer = zip::deflated("longer.txt", text);
  longer.size = 1000;  // declares more than it holds: returned as it inflates
  zip::Entry method9{"m9", text, 9, text.size()};
  Bytes arc = zip::build({bad_deflate, lzma8, lzma_ok, lzma_wrong_size, shrunk, longer, method9});
  Pk3 p = in_memory(arc);
  EXPECT_EQ(p.read("ok.lz"), text);
  EXPECT_EQ(p.read("LONGER.TXT"), text);
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"bad.txt", "t.pk3: inflate bad.txt: invalid deflate data"},
      {"short.lz", "t.pk3: short.lz has a truncated lzma header"},
      {"wrong.lz", "t.pk3: wrong.lz: lzma: expected 24 bytes, decoded 23"},
      {"shrunk.txt", "t.pk3: inflate shrunk.txt: the stream inflates past the 5 bytes the entry declares"},
      {"m9", "t.pk3: m9 uses zip method 9"},
      {"Missing", "t.pk3: no entry Missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { p.read(c.name); }), c.error) << c.name;

  // A local header moved away from where the directory points, and data cut short.
  Bytes moved = zip::build({zip::stored("a.txt", "abc")});
  // The only entry starts at offset 0, so this breaks the first byte of its local header. The
  // directory stays intact and indexing still succeeds.
  moved[0] = 'X';
  EXPECT_EQ(message_of([&] { in_memory(moved).read("a.txt"); }), "t.pk3: bad local header for a.txt");
  zip::Entry past = zip::stored("a.txt", "abc");
  past.data.resize(3);
  Bytes cut = zip::build({past});
  // Counting back from the end: 22 bytes of end record, then a directory record of 46 plus the 5
  // of `a.txt`; the compressed size lies 20 into that record. Data starts at 30 + 5 = 35, after
  // the local header and name, hence 35+1000 in the error.
  zip::set32(cut, cut.size() - 22 - 46 - 5 + 20, 1000);  // the directory's compressed size
  EXPECT_EQ(message_of([&] { in_memory(cut).read("a.txt"); }), "t.pk3: a.txt runs past the file: truncated zip at 35+1000");
}

TEST(Pk3, DirectoryChecks) {
  // 30 + 1 + 1 bytes of local entry, 46 + 1 of directory and 22 of end record make 101 bytes, with
  // the directory at 32; the offsets below rely on this.
  Bytes one = zip::build({zip::stored("a", "x")});
  // Overwrites a little-endian field at a distance from the end, on a copy so the cases do not add
  // up. In the 22 byte end record, 12 from the end is the total entry count, 10 the directory size
  // and 6 the directory offset.
  auto patched = [&](size_t from_end, uint32_t v, int width) {
    Bytes b = one;
    size_t at = b.size() - from_end;
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    if (width == 4) {
      b[at + 2] = static_cast<uint8_t>(v >> 16);
      b[at + 3] = static_cast<uint8_t>(v >> 24);
    }
    return b;
  };
  Bytes locator = one;
  // A zip64 locator 20 bytes before the end record.
  locator.insert(locator.end() - 22, {0x50, 0x4b, 0x06, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Bytes bad_sig = one;
  bad_sig[bad_sig.size() - 22 - 47] = 'Q';  // first byte of the directory record
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // With a count of 2 the second record would start at 47, right after the only one. That 47 is
  // counted from the start of the directory, not of the file.
  const std::vector<Case> cases = {
      {"count 65535", patched(12, 0xFFFF, 2), "t.pk3: zip64 is not supported"},
      {"offset all ones", patched(6, 0xFFFFFFFF, 4), "t.pk3: zip64 is not supported"},
      {"zip64 locator", locator, "t.pk3: zip64 is not supported"},
      {"directory past the file", patched(10, 1000, 4), "t.pk3: the central directory at 32+1000 runs past the 101 byte file"},
      {"bad record", bad_sig, "t.pk3: bad central directory entry"},
      {"count past the records", patched(12, 2, 2), "truncated zip at 47"},
      {"no end record", Bytes(100, 0), "t.pk3: no zip end-of-central-directory"},
      {"too short", Bytes(21, 0), "t.pk3: 21 bytes is too short to be a zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { in_memory(c.bytes); }), c.error) << c.name;
  EXPECT_EQ(in_memory(one).read("A"), zip::bytes_of("x"));

  Scratch s;
  EXPECT_EQ(message_of([&] { Pk3::open(s.path("none.pk3")); }), "stat " + s.path("none.pk3") + ": No such file or directory");
}

// A raw deflate stream of fixed-code blocks: one zero literal, then `matches` copies of
// 258 bytes at distance 1 (13 bits each), so a few MiB of input inflate to gigabytes.
Bytes deflate_bomb(uint64_t matches) {
  Bytes out;
  // Bits collect in `acc` from the low end and leave as whole bytes, so at most 7 wait between
  // calls and the longest piece, 13 bits, cannot overflow it.
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t v, int n) {  // LSB first
    acc |= uint64_t{v} << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto huff = [&](uint32_t code, int n) {  // Huffman codes go MSB first
    // put() sends the low bit first, so the code is mirrored: 0x30, or 00110000, becomes 00001100.
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((code >> i) & 1) << (n - 1 - i);
    put(r, n);
  };
  put(1, 1);  // final
  put(1, 2);  // fixed codes
  huff(0x30, 8);  // literal 0
  uint32_t len = 0;
  // Fixed codes for symbols 280 to 287 run up from 0xC0, so 285 is 0xC5, mirrored to 0xA3. Putting
  // 13 bits adds five zeros above it, which is distance code 0; symbol 285 takes no extra bits.
  for (int i = 0; i < 8; ++i) len |= ((0xC5u >> i) & 1) << (7 - i);
  for (uint64_t i = 0; i < matches; ++i) put(len, 13);  // length 258 (symbol 285), distance 1 (code 0)
  huff(0, 7);  // end of block
  // Pads out the last partial byte: even one waiting bit plus 7 makes the 8 that put() needs to
  // emit it. If none wait, nothing more is written.
  put(0, 7);
  return out;
}

TEST(Pk3, HostileSizesStayWithinAnAddressSpaceLimit) {
  // 1 GiB of zeros declared as 64 KiB: the read fails having reserved the 64 KiB.
  Bytes bomb = deflate_bomb((uint64_t{1} << 30) / 258);
  // The input spends 13 bits on each 258 bytes, about 6.8 MB here, so building the archive fits in
  // 160 MiB while a gigabyte of output cannot.
  EXPECT_EQ(tesk_test::in_child(size_t{160} << 20,
                                [&] {
                                  zip::Entry e{"zeros", bomb, 8, 65536};
                                  Pk3 p = in_memory(zip::build({e}));
                                  return message_of([&] { p.read("zeros"); }) ==
                                                 "t.pk3: inflate zeros: the stream inflates past the 65536 bytes the entry declares"
                                             ? 0
                                             : 1;
                                }),
            0);
  // Tiny entries claiming 4 GiB: deflate reserves what 16 bytes can give, LZMA meets
  // its cap before reserving anything.
  EXPECT_EQ(tesk_test::in_child(size_t{64} << 20,
                                [] {
                                  zip::Entry d = zip::deflated("small", zip::bytes_of("abc"));
                                  d.size = 0xFFFFFFFF;
                                  zip::Entry l{"lz", lzma_entry_data(zip::bytes_of("abc")), 14, 0xFFFFFFFF};
                                  Pk3 p = in_memory(zip::build({d, l}));
                                  bool ok = p.read("small") == zip::bytes_of("abc");
                                  ok = ok && message_of([&] { p.read("lz"); }) ==
                                                 "t.pk3: lz: lzma: 4294967295 bytes is past the 1073741824 byte limit";
                                  return ok ? 0 : 1;
                                }),
            0);
}

// Entries that lie about their size, each read in a child whose address space may grow
// only by what the real output needs: memory follows the bytes a stream gives, up to
// the declared size and the cap, never what the entry declares.
TEST(Pk3, DeclaredSizesDoNotDecideMemory) {
  constexpr size_t MiB = size_t{1} << 20;
  const Bytes zeros16 = deflate_bomb((uint64_t{16} << 20) / 258);  // 16 MiB from 105 KB
  // A stored entry whose directory claims 1.5 GiB: refused by the cap before any read.
  Bytes claims = zip::build({zip::stored("huge", "tiny")});
  // Looks for the directory record's signature and sets both the compressed size at 20 and the
  // full size at 24, which agree for stored data. 0x60000000 is 1610612736, the figure in the
  // error.
  for (size_t i = 0; i + 4 < claims.size(); ++i)
    if (claims[i] == 0x50 && claims[i + 1] == 0x4b && claims[i + 2] == 1 && claims[i + 3] == 2) {
      zip::set32(claims, i + 20, 0x60000000);
      zip::set32(claims, i + 24, 0x60000000);
    }
  Bytes noise(4 * MiB);
  uint32_t x = 12345;
  // The fixed seed repeats the same bytes on each run. The high byte is taken because the low bits
  // of such a generator repeat quickly, and patterns would let the data compress.
  for (auto& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  const Bytes noisy = zip::deflate_raw(noise, 1);
  struct Case {
    const char* name;
    zip::Entry entry;
    uint64_t limit;
    size_t headroom;
    std::string want;  // the error, or "" for bytes of `length`
    size_t length;
  };
  // The smaller of the caller's limit and the declared size stops the inflating, and the message
  // names the one that did: 1048576 as the limit, or 1000 as the declared size.
  const std::vector<Case> cases = {
      {"16 MiB of zeros declared 0xFFFFFFFF", {"z", zeros16, 8, 0xFFFFFFFF}, MAX_FILE_BYTES, 80 * MiB, "",
       1 + 258 * ((size_t{16} << 20) / 258)},
      {"4 MiB of noise declared 0xFFFFFFFF", {"n", noisy, 8, 0xFFFFFFFF}, MAX_FILE_BYTES, 48 * MiB, "", 4 * MiB},
      {"zeros past a caller's limit",
       {"z", zeros16, 8, 0xFFFFFFFF},
       MiB,
       16 * MiB,
       "t.pk3: inflate z: the stream inflates past the 1048576 byte limit",
       0},
      {"a declared size under the limit still wins",
       {"z", zeros16, 8, 1000},
       MiB,
       16 * MiB,
       "t.pk3: inflate z: the stream inflates past the 1000 bytes the entry declares",
       0},
      {"stored data past the limit", zip::stored("s", Bytes(2 * MiB, 7)), MiB, 16 * MiB,
       "t.pk3: s holds 2097152 bytes, past the 1048576 byte limit", 0},
      {"lzma past the limit", {"l", lzma_entry_data(Bytes(2 * MiB, 7)), 14, 2 * MiB}, MiB, 16 * MiB,
       "t.pk3: l: lzma: 2097152 bytes is past the 1048576 byte limit", 0},
  };
  const Pk3 big = in_memory(claims);
  EXPECT_EQ(message_of([&] { big.read("huge"); }), "t.pk3: huge holds 1610612736 bytes, past the 1073741824 byte limit");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built before the fork, so the archive is already mapped and the headroom is left to the read
    // alone.
    const Pk3 p = in_memory(zip::build({c.entry}));
    EXPECT_EQ(tesk_test::in_child(c.headroom,
                                  [&] {
                                    // Status 1 means a wrong message and 2 a wrong length, so a
                                    // failing case shows which.
                                    if (!c.want.empty()) return message_of([&] { p.read(c.entry.name, c.limit); }) == c.want ? 0 : 1;
                                    return p.read(c.entry.name, c.limit).size() == c.length ? 0 : 2;
                                  }),
              0);
  }
}

TEST(Pk3, OneFailedEntryLeavesTheOthersReadable) {
  Scratch s;
  zip::Entry broken{"broken", {1, 2, 3}, 8, 3};
  std::string path = s.put("a.pk3", zip::build({zip::stored("first", "1"), broken, zip::deflated("last", "333")}));
  Pk3 p = Pk3::open(path);
  EXPECT_NE(message_of([&] { p.read("broken"); }), "no error");
  EXPECT_EQ(p.read("first"), zip::bytes_of("1"));
  EXPECT_EQ(p.read("last"), zip::bytes_of("333"));
  // Replaced on disk after indexing: read at the recorded offsets, the damage reported.
  s.put("a.pk3", Bytes(80, 0));
  // `first` takes 30 + 5 + 1 = 36 bytes and `broken` 30 + 6 + 3 = 39, so the header of `last` is
  // at 75. Its 30 bytes would end at 105, past the 80 now on disk.
  EXPECT_EQ(message_of([&] { p.read("last"); }), "truncated zip at 75+30");
  // The 30 bytes at offset 0 do exist, but they are zeros and lack the header's signature, so this
  // fails in a different check.
  EXPECT_EQ(message_of([&] { p.read("first"); }), path + ": bad local header for first");
}

}  // namespace
