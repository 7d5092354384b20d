/*
 * Checks the chunk walker, the child and name lookups on a chunk, and the name hash against byte
 * strings built by the chunk writer. The walk cases turn each chunk into a short text such as
 * "BBBB@20+5", so one comparison covers kind, payload offset and size. The hash is checked twice,
 * first against a table of fixed values and then against a Python script that reads random names
 * from a temporary folder and writes its results back there.
 */
#include "engines/swbf2/ucfb/ucfb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../ucfb_writer.h"

using namespace tesk_bake::swbf2::ucfb;
using namespace swbf2_test;

namespace {

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Lists what the iterator yields until it gives nothing, as kind, "@", payload offset, "+",
// payload size. The view points into `s`, so the string must outlive the loop.
std::vector<std::string> walk(const std::string& s) {
  std::vector<std::string> out;
  Chunks it(bytes(s));
  while (auto c = it.next())
    out.push_back(std::string(c->kind.data(), 4) + "@" + std::to_string(c->offset) + "+" + std::to_string(c->data.size()));
  return out;
}

}  // namespace

TEST(Swbf2Chunks, WalkPadsOverrunsAndShortTails) {
  struct Case {
    const char* what;
    std::string area;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"padding to 4", chunk("AAAA", "x") + chunk("BBBB", "12345"), {"AAAA@8+1", "BBBB@20+5"}},
      {"overrun ends the walk for good",
       chunk("AAAA", "") + raw_chunk("BBBB", 100, "xx") + chunk("CCCC", ""), {"AAAA@8+0"}},
      {"short tail", chunk("AAAA", "abcd") + "XYZ", {"AAAA@8+4"}},
      {"size near u32 max", raw_chunk("AAAA", 0xFFFFFFFFu, "abcd"), {}},
      {"last chunk unpadded", chunk("AAAA", "") + raw_chunk("BBBB", 1, "z"), {"AAAA@8+0", "BBBB@16+1"}},
  };
  // Offsets name the payload, not the header. In the padding case "AAAA" takes 8 + 1 bytes and 3
  // of padding, so "BBBB" starts at 12 and its payload at 20. A size of 0xFFFFFFFF would wrap to 0
  // if rounded up to 4 in 32 bits, so it has to count as an overrun and yield nothing.
  for (const auto& c : cases) EXPECT_EQ(walk(c.area), c.want) << c.what;
}

TEST(Swbf2Chunks, ChildAndAssetName) {
  std::string payload = chunk("name", std::string("low\0", 4)) + chunk("INFO", "i") +
                        chunk("NAME", std::string("Tat2_Main\0junk", 14)) + chunk("NAME", "second");
  // The first "NAME" wins over "second", is cut at its zero byte and is lower-cased, which leaves
  // "tat2_main" without "junk".
  Chunk c{bytes(payload), 0, kind_of("modl")};
  // Ids are exact bytes: "name" is not "NAME".
  EXPECT_EQ(c.asset_name(), "tat2_main");
  ASSERT_TRUE(c.child("INFO"));
  // The "name" chunk takes 8 + 4 bytes, so the "INFO" header is at 12 and its payload at 20.
  EXPECT_EQ(c.child("INFO")->offset, 20u);
  EXPECT_FALSE(c.child("TYPE"));

  std::string empty = chunk("NAME", "");
  // An empty NAME is still a name: the result holds "", unlike the next case, which has no value
  // at all.
  EXPECT_EQ((Chunk{bytes(empty), 0, kind_of("modl")}.asset_name()), "");
  // A child after an overrunning one is never reached.
  std::string cut = raw_chunk("XXXX", 50, "") + chunk("NAME", "a");
  EXPECT_FALSE((Chunk{bytes(cut), 0, kind_of("modl")}.asset_name()));
  // Invalid UTF-8 is replaced, not dropped.
  std::string bad = chunk("NAME", "A\xff");
  EXPECT_EQ((Chunk{bytes(bad), 0, kind_of("modl")}.asset_name()), "a\xef\xbf\xbd");
}

TEST(Swbf2NameHash, KnownNames) {
  struct Case {
    const char* name;
    uint32_t hash;
  };
  // The names the level's entity, light and sky readers look up.
  const Case cases[] = {
      {"Ambient", 0x1c9640ebu},
      {"Angle", 0xad544418u},
      {"Bottom", 0x4ea76b2au},
      {"Color", 0x3d7e6258u},
      {"Cone", 0xdd404b6au},
      {"DomeInfo", 0x185ab6c2u},
      {"FarSceneRange", 0x01192b7bu},
      {"FogColor", 0x023b1fceu},
      {"FogRange", 0xcf49a8d4u},
      {"GlobalLights", 0xf7548f33u},
      {"Label", 0xf69717fdu},
      {"Light", 0xe29d1e2fu},
      {"Light1", 0xdb56693au},
      {"Light2", 0xda5667a7u},
      {"NearSceneRange", 0x50551c9au},
      {"Node", 0xb1c14e0du},
      {"Nodes", 0x514e905au},
      {"Path", 0x84874d36u},
      {"Position", 0x934f4e0au},
      {"Range", 0xfadc0cd2u},
      {"Rotation", 0x21ac415fu},
      {"SkyInfo", 0x06c0d3e6u},
      {"SpawnPath", 0xdde0b14fu},
      {"Static", 0xd290c23bu},
      {"Team", 0xa2fd7d0cu},
      {"Texture", 0x3c6468f4u},
      {"Top", 0xa710dc3cu},
      {"Type", 0x5127f14du},
      {"", 0x811C9DC5u},
  };
  for (const auto& c : cases) EXPECT_EQ(name_hash(c.name), c.hash) << c.name;
  EXPECT_EQ(name_hash("PATH"), name_hash("path"));
  EXPECT_EQ(name_hash("a\\b"), name_hash("a/b"));
  // The literals are split because a hex escape takes in every hex digit that follows, and "b" is
  // one. The underscore hashes as byte 0x7f, which the next check pins down.
  EXPECT_NE(name_hash("a_b"), name_hash("a\x5f" "b" "x"));
  EXPECT_EQ(name_hash("a_b"), name_hash("a\x7f" "b"));
}

// Against an independent FNV-1a in Python over random names with capitals, "_" and "\".
TEST(Swbf2NameHash, MatchesPythonFnv) {
  // The fixed seed gives the same 200 names on each run. Bytes from 0x80 up are in the alphabet
  // because a hash that mixes in a signed char would differ there.
  std::mt19937 rng(88);
  const std::string alphabet = "abcXYZ_\\/09 \x7f\x80\xff";
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    std::string s;
    for (int n = rng() % 12; n > 0; --n) s.push_back(alphabet[rng() % alphabet.size()]);
    names.push_back(s);
  }
  char dir[] = "/tmp/tesk-fnv-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/names.bin", out = std::string(dir) + "/hashes.txt";
  {
    // Each name is written after its length, as the names are raw bytes with no terminator and may
    // be empty. The enclosing block closes the file before Python opens it.
    std::ofstream f(in, std::ios::binary);
    for (auto& s : names) f << u32(static_cast<uint32_t>(s.size())) << s;
  }
  std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read();i=0;o=[]\n"
      "while i<len(d):\n"
      " n=struct.unpack_from('<I',d,i)[0];s=d[i+4:i+4+n];i+=4+n;h=0x811C9DC5\n"
      " for b in s:\n"
      "  if 0x41<=b<=0x5A: b+=0x20\n"
      "  elif b==0x5F: b=0x7F\n"
      "  elif b==0x5C: b=0x2F\n"
      "  h=((h^b)*0x01000193)&0xFFFFFFFF\n"
      " o.append(str(h))\n"
      "open(sys.argv[2],'w').write('\\n'.join(o))\n";
  std::string py = std::string(dir) + "/fnv.py";
  std::ofstream(py) << script;
  ASSERT_EQ(std::system(("python3 " + py + " " + in + " " + out).c_str()), 0);
  std::ifstream f(out);
  for (auto& s : names) {
    uint64_t h = 0;
    // Hashes come back as decimal text, one per line in the order of the names, so a short output
    // stops the test here.
    ASSERT_TRUE(f >> h);
    EXPECT_EQ(name_hash(s), h) << s;
  }
  std::system(("rm -rf " + std::string(dir)).c_str());
}
