// The bake's adapter: whole-stream and seekable decoding, their error texts, and round
// trips over the test encoder's streams at 1 and 8 threads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>

#include "core/error.h"
#include "core/pool.h"
#include "readers/kestrune/kestrune.h"
#include "support/encoder.h"
#include "support/entropy_encoder.h"

namespace kz = tesk_bake::kestrune;
namespace ks = kestrune::stream;
namespace kt = kestrune_test;

namespace {

// Returns the text of the tesk::Error that f throws, or a fixed marker when f returns normally, so
// a test can compare either outcome as a string.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "<no error>";
}

enum class Content { Zero, OneValue, Text, Random, Repeats };

// Fills n bytes deterministically: the seed mixes size and kind, so 7 bytes of Random always use
// seed 7 * 31 + 3 = 220 and a failure can be repeated.
std::vector<uint8_t> content(Content c, size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(static_cast<unsigned>(n) * 31 + static_cast<unsigned>(c));
  static const char text[] = "the quick brown fox jumps over the lazy dog; ";
  for (size_t i = 0; i < n; ++i) {
    switch (c) {
      case Content::Zero: v[i] = 0; break;
      case Content::OneValue: v[i] = 0xA5; break;
      case Content::Text: v[i] = static_cast<uint8_t>(text[i % (sizeof text - 1)]); break;
      case Content::Random: v[i] = static_cast<uint8_t>(rng()); break;
      // The first 16384 bytes are random and the rest copy them, so byte 16384 equals byte 0 and
      // each later quantum matches the first.
      case Content::Repeats: v[i] = i < 16384 ? static_cast<uint8_t>(rng()) : v[i % 16384]; break;
    }
  }
  // Some quanta all one value, for memset quanta inside mixed content.
  if (c == Content::Random && n > 3 * 16384) std::fill(v.begin() + 2 * 16384, v.begin() + 3 * 16384, 0x33);
  return v;
}

using Plan = std::function<kt::BlockPlan(size_t)>;

struct Stream {
  const char* name;
  Plan plan;
};

// The second value of a plan asks for a restart at that block. With k == 0 only the first block
// restarts, so later blocks carry on from the decoder state before them; k % 2 == 1 restarts each
// odd block.
const Stream STREAMS[] = {
    {"gannet", [](size_t k) { return kt::BlockPlan{kt::GANNET, k == 0}; }},
    {"gannet coded", [](size_t k) { return kt::BlockPlan{kt::GANNET, k == 0, false, false, true}; }},
    {"fulmar coded", [](size_t k) { return kt::BlockPlan{kt::FULMAR, k == 0, false, false, true}; }},
    {"fulmar", [](size_t k) { return kt::BlockPlan{kt::FULMAR, k == 0, false, true}; }},
    {"uncompressed skua", [](size_t k) { return kt::BlockPlan{kt::SKUA, k % 2 == 1, true}; }},
    {"memset or stored skua family", [](size_t k) { return kt::BlockPlan{k % 2 ? kt::PETREL : kt::ALBATROSS, true}; }},
    {"mixed", [](size_t k) {
       return k % 3 == 0   ? kt::BlockPlan{kt::GANNET, true, false, false, true}
              : k % 3 == 1 ? kt::BlockPlan{kt::FULMAR, true, false, false, true}
                           : kt::BlockPlan{kt::SKUA, true};
     }},
    {"mixed stored", [](size_t k) {
       return k % 3 == 0 ? kt::BlockPlan{kt::GANNET} : k % 3 == 1 ? kt::BlockPlan{kt::FULMAR, true}
                                                                  : kt::BlockPlan{kt::SKUA, true};
     }},
};

// Sub-chunk forms for the entropy-only streams; nothing where a form cannot hold the
// bytes (the sub-chunk then goes raw).
std::optional<kt::Bytes> form_chunk(size_t form, std::span<const uint8_t> d) {
  using Sub = std::optional<kt::Bytes>;
  switch (form) {
    case 0: return std::nullopt;
    case 1: return kt::stored(d);
    case 2: return kt::huffman(d, {kt::HuffTable::New, 1});
    case 3: return kt::huffman(d, {kt::HuffTable::OldDense, 2, true});
    case 4: return kt::tans(d, {kt::TansTable::GolombRice, 11, 3});
    case 5: return kt::tans(d, {kt::TansTable::GolombRice, 8, 0});
    case 6: return kt::rle(d, {});
    case 7: {
      kt::RleOptions o;
      o.coder = [](auto r) { return kt::huffman(r, {kt::HuffTable::OldSparse}); };
      return kt::rle(d, o);
    }
    case 8: {
      const size_t h = d.size() / 2;
      auto a = kt::huffman(d.subspan(0, h), {kt::HuffTable::New, 0});
      auto b = kt::rle(d.subspan(h), {});
      if (!a || !b) return std::nullopt;
      return kt::recursive({*a, *b}, d.size());
    }
    default: {
      kt::MultiOptions o;
      o.streams = 3;
      o.piece = 4000;
      // Huffman can decline a piece, so the stored form stands in and one poor piece does not sink
      // the whole sub-chunk.
      o.coder = [](auto x) -> Sub {
        auto h = kt::huffman(x, {kt::HuffTable::New, 2});
        return h ? h : kt::stored(x);
      };
      return kt::recursive_multi(d, o);
    }
  }
}

}  // namespace

TEST(KestruneAdapterTest, RoundTrips) {
  // Sizes sit on and one either side of a 16384-byte quantum and a 262144-byte block; 262145
  // leaves a second block of one byte, and 1 << 20 is exactly four blocks.
  const size_t sizes[] = {0, 1, 7, 8, 16383, 16384, 16385, 262143, 262144, 262145, size_t{1} << 20};
  const Content contents[] = {Content::Zero, Content::OneValue, Content::Text, Content::Random, Content::Repeats};
  struct Made {
    std::string name;
    std::vector<uint8_t> data, stream;
  };
  std::vector<Made> made;
  for (const auto& st : STREAMS) {
    for (size_t n : sizes) {
      for (Content c : contents) {
        // Large sizes only where the content makes different quantum kinds.
        if (n > 16385 && c != Content::Random && c != Content::Repeats && c != Content::Zero) continue;
        if (n > 262145 && (c != Content::Random || std::string(st.name) != "mixed stored")) continue;
        if (n > 16385 && c == Content::Zero && std::string(st.name) != "mixed") continue;
        // The coder's own round trips are the Gannet tests'; here a few sizes and kinds.
        if ((std::string(st.name).find("coded") != std::string::npos || std::string(st.name) == "mixed") &&
            !(n <= 16385 && (c == Content::Text || c == Content::Repeats)) && !(n == 262145 && c == Content::Repeats))
          continue;
        auto data = content(c, n);
        auto s = kt::encode(data, st.plan);
        made.push_back({std::string(st.name) + " size " + std::to_string(n) + " content " +
                            std::to_string(static_cast<int>(c)),
                        std::move(data), std::move(s)});
      }
    }
  }
  for (const auto& m : made) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(kz::decompress(m.stream, m.data.size()), m.data);
    // The output starts as 0xEE so that bytes left unwritten do not pass for decoded zeros.
    std::vector<uint8_t> out(m.data.size(), 0xEE);
    kz::decompress_into(m.stream, out);
    ASSERT_EQ(out, m.data);
  }
  // The result must not depend on how chunks are shared out among threads. The count stays in
  // force after the loop, hence the closing call with 0.
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    for (const auto& m : made) {
      SCOPED_TRACE(m.name + " threads " + std::to_string(threads));
      std::vector<uint8_t> out(m.data.size(), 0xEE);
      kz::decompress_seekable_into(m.stream, out);
      ASSERT_EQ(out, m.data);
    }
  }
  tesk::pool::set_threads(0);
}

TEST(KestruneAdapterTest, EntropyOnlySkuaFamilyRoundTrips) {
  // Sub-chunk k takes form k mod 10; one that cannot hold its bytes goes raw.
  using Sub = std::optional<kt::Bytes>;
  // Counts how often each form really encoded something. The check at the end needs this, because
  // a form that always declined would go raw and still round trip.
  std::array<int, 10> held{};
  auto sub = [&](size_t offset, std::span<const uint8_t> d) -> Sub {
    // A sub-chunk is 1 << 17 = 131072 bytes, so offset 393216 gives index 3 and form 3.
    const size_t form = (offset >> 17) % 10;
    Sub c = form_chunk(form, d);
    if (c) ++held[form];
    return c;
  };
  // Text and runs, so that every form holds something; random data goes raw.
  auto runs = [](size_t n) {
    std::vector<uint8_t> v = content(Content::Text, n);
    std::mt19937 rng(static_cast<unsigned>(n));
    // Lays runs of 300 to 599 equal bytes over the text at steps of 1000 to 3999. The bound i +
    // 600 < n keeps the longest run inside the buffer, and leaves inputs of 600 bytes or fewer as
    // plain text.
    for (size_t i = 0; i + 600 < n; i += 1000 + rng() % 3000) std::fill_n(v.begin() + i, 300 + rng() % 300, v[i]);
    return v;
  };
  struct Made {
    std::string name;
    std::vector<uint8_t> data, stream;
  };
  std::vector<Made> made;
  const uint8_t codes[] = {kt::SKUA, kt::PETREL, kt::ALBATROSS};
  // The last size has eleven sub-chunks: indexes 0 to 9 take each form once and the 77-byte tail
  // at index 10 takes form 0.
  const size_t sizes[] = {1, 5000, 131072, 131073, 200000, 262144, 262145, 10 * 131072 + 77};
  for (size_t n : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 2 && n > 262145) continue;
      auto data = kind == 0 ? runs(n) : content(kind == 1 ? Content::Repeats : Content::Random, n);
      for (int restart = 0; restart < 2; ++restart) {
        const uint8_t code = codes[(n + static_cast<size_t>(kind)) % 3];
        auto s = kt::skua_stream(data, code, [&](size_t b) { return restart ? true : b % 3 == 0; }, sub);
        made.push_back({"size " + std::to_string(n) + " kind " + std::to_string(kind) + " restart " +
                            std::to_string(restart),
                        data, std::move(s)});
      }
    }
  }
  for (const auto& m : made) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(kz::decompress(m.stream, m.data.size()), m.data);
  }
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    for (const auto& m : made) {
      SCOPED_TRACE(m.name + " threads " + std::to_string(threads));
      std::vector<uint8_t> out(m.data.size(), 0xEE);
      kz::decompress_seekable_into(m.stream, out);
      ASSERT_EQ(out, m.data);
    }
  }
  tesk::pool::set_threads(0);
  // Starts at 1 because form 0 returns nothing and its count stays 0.
  for (size_t f = 1; f < held.size(); ++f) EXPECT_GT(held[f], 0) << "form " << f;
}

TEST(KestruneAdapterTest, ErrorTexts) {
  // Matches one source position made of file, line and column. The numbers are left open so that
  // moved code does not break the test, while regex_match still demands that the whole message
  // fits.
  const std::string at = R"(at [^\n:]+:[0-9]+:[0-9]+\n)";
  const std::string ctx =
      R"(  \(block header: BlockHeader \{ decoder_type: Gannet, restart_decoder: false, uncompressed: false, use_checksums: false \}, input bytes read: 2\)\n)";
  // The error prints both header bytes as one little-endian hex number: 0x1C, 0x06 becomes 61C.
  std::string bad = message_of([] { kz::decompress(std::vector<uint8_t>{0x1C, 0x06, 0, 0}, 4); });
  EXPECT_TRUE(std::regex_match(bad, std::regex("kestrune: Invalid header 61C\n" + at + ctx))) << bad;

  // The stream ends after three bytes, and the message lists them in decimal, so 0x4C appears as
  // 76.
  std::string cut = message_of([] { kz::decompress(std::vector<uint8_t>{0x4C, 0x05, 1}, 4); });
  EXPECT_TRUE(std::regex_match(cut, std::regex(R"(kestrune: \(2, \[76, 5, 1\], 4\)\n)" + at + at + ".*\n"))) << cut;

  EXPECT_EQ(message_of([] { kz::detail::check_filled(3, 5); }), "kestrune: 3 bytes out of 5 wanted");
  EXPECT_EQ(message_of([] { kz::detail::check_filled(5, 5); }), "<no error>");
  EXPECT_EQ(kz::decompress({}, 0).size(), 0u);

  // The seekable path first walks the block headers to find its chunks, so the same bad header
  // gives a different text that also names the input byte.
  std::string walk = message_of([] {
    std::vector<uint8_t> out(4);
    kz::decompress_seekable_into(std::vector<uint8_t>{0x1C, 0x06}, out);
  });
  EXPECT_TRUE(std::regex_match(walk, std::regex("kestrune seek walk: invalid block header 61C\n" + at +
                                                R"(  \(seek walk at input byte 0\)\n)")))
      << walk;
}

TEST(KestruneAdapterTest, ChunkListChecks) {
  std::vector<uint8_t> out(8);
  std::vector<uint8_t> in(4);
  // Each chunk is input begin, input end, output begin, output end. The second one begins at
  // output 4 while the first runs to 6, so the message names 4.
  const ks::SeekChunk overlapping[] = {{0, 2, 0, 6}, {2, 4, 4, 8}};
  EXPECT_EQ(message_of([&] { kz::decompress_seekable_into(in, out, overlapping); }),
            "kestrune: seek chunk at 4 is out of order");
  const ks::SeekChunk too_long[] = {{0, 2, 0, 9}};
  EXPECT_EQ(message_of([&] { kz::decompress_seekable_into(in, out, too_long); }),
            "kestrune: seek chunk at 0 is out of order");
  // The output range fits here, but input end 5 lies beyond the 4 bytes given.
  const ks::SeekChunk past_input[] = {{0, 5, 0, 8}};
  EXPECT_EQ(message_of([&] { kz::decompress_seekable_into(in, out, past_input); }),
            "a seek chunk runs past the stream");
}

TEST(KestruneAdapterTest, FirstFailingChunkInListOrder) {
  // Four restart blocks; blocks 2 and 4 carry an unknown decoder type in their quantum
  // stream (a stored Skua block cut short), so the walk passes and the decode fails.
  std::vector<uint8_t> s;
  std::vector<size_t> starts;
  for (int b = 0; b < 4; ++b) {
    starts.push_back(s.size());
    kt::put_block_header(s, kt::SKUA, true);
    // Block 1 and 3 decode; block 2 and 4 are compressed quanta no codec here decodes.
    if (b % 2 == 0) {
      kt::put_skua_memset(s, static_cast<uint8_t>(b));
    } else {
      kt::put_skua_compressed(s, 1);
      s.push_back(0);
    }
  }
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    std::vector<uint8_t> out(4 * kt::BLOCK, 0xEE);
    std::string m = message_of([&] { kz::decompress_seekable_into(s, out); });
    // Block 2 begins at raw byte 262144 and block 4 at 786432. With eight threads either may fail
    // first in time, yet the reported error has to be the one earliest in the list. Finding the
    // text at position 0 makes this a prefix check.
    EXPECT_EQ(m.rfind("kestrune seek chunk at raw byte 262144: kestrune: ", 0), 0u) << m;
    EXPECT_NE(m.find("Expected 4 <= 1"), std::string::npos) << m;
  }
  tesk::pool::set_threads(0);
}

TEST(KestruneAdapterTest, InternalFaultEscapesThroughThePoolWhenAsked) {
  // Three restart Skua-family blocks, then a Gannet block (which opens no chunk) whose
  // quantum's first byte asks for nine more bytes: the third chunk faults.
  std::vector<uint8_t> s;
  kt::put_block_header(s, kt::SKUA, true);
  kt::put_skua_memset(s, 1);
  kt::put_block_header(s, kt::SKUA, true, true);
  s.resize(s.size() + kt::BLOCK, 2);
  kt::put_block_header(s, kt::PETREL, true);
  kt::put_skua_memset(s, 3);
  // Remembers where the fourth block starts, so that the block written next can be cut off again
  // and the Gannet block put in its place.
  const size_t chunk3 = s.size();
  kt::put_block_header(s, kt::SKUA, true);
  kt::put_skua_memset(s, 4);
  // Replace the last block by a Gannet one: it opens no chunk of its own.
  s.resize(chunk3);
  kt::put_block_header(s, kt::GANNET, true);
  s.insert(s.end(), {0x00, 0x00, 0x95});
  std::vector<uint8_t> out(3 * kt::BLOCK + 16);
  // The variable must be unset here, or an inherited setting could change the first outcome:
  // without it the fault is turned into an Error with a general text.
  unsetenv("KESTRUNE_PANIC");
  std::string m = message_of([&] { kz::decompress_seekable_into(s, out); });
  EXPECT_NE(m.find("the decoder rejected the stream"), std::string::npos) << m;
  // Once the variable is set, the Fault itself has to reach the caller, also when the pool has
  // eight threads.
  setenv("KESTRUNE_PANIC", "", 1);
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    EXPECT_THROW(kz::decompress_seekable_into(s, out), kestrune::stream::Fault);
  }
  unsetenv("KESTRUNE_PANIC");
  tesk::pool::set_threads(0);
}

namespace {

// Data for the LZ round trips: text, repeats at many distances, a small alphabet, all
// zero, incompressible bytes, and records of numbers (binary with structure).
std::vector<uint8_t> lz_content(int kind, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  static const char* words[] = {"origin ", "light ", "model ", "{ ", "} ", "\n", "0 ", "128 ", "classname ",
                                "\"worldspawn\" ", "angle ", "-64 "};
  size_t i = 0;
  switch (kind) {
    case 0:
      while (i < n)
        for (const char* c = words[rng() % 12]; *c && i < n; ++c) v[i++] = static_cast<uint8_t>(*c);
      break;
    case 1:  // blocks copied from near and far back, with a few changed bytes
      for (; i < n && i < 4096; ++i) v[i] = static_cast<uint8_t>(rng());
      while (i < n) {
        const size_t len = 4 + rng() % (rng() % 4 == 0 ? 2000 : 60);
        // Distances are at least 8 and at most i - 1, so the source index never drops below 1.
        // About a third fall in 8 to 71, and the rest can reach back some 3 MiB. The 4096 random
        // bytes written first keep i - 8 above zero.
        const size_t back = rng() % 3 == 0 ? 8 + rng() % 64 : 8 + rng() % std::min<size_t>(i - 8, 3u << 20);
        // Has to copy byte by byte: when len exceeds back, the loop reads bytes it has just
        // written. With back 8 and len 60 it repeats one 8-byte pattern, which memcpy would not
        // guarantee.
        for (size_t j = 0; j < len && i < n; ++j, ++i) v[i] = v[i - back];
        if (i < n) v[i++] = static_cast<uint8_t>(rng());
      }
      break;
    case 2:
      for (auto& b : v) b = static_cast<uint8_t>("abcd"[rng() % 4]);
      break;
    case 3: break;
    case 4:
      for (auto& b : v) b = static_cast<uint8_t>(rng());
      break;
    default:
      // Each 16-byte record holds three floats and an id that rises every ten records, since i /
      // 160 is 0 for offsets 0 to 144 and 1 at 160. A tail shorter than 16 bytes stays zero.
      for (; i + 16 <= n; i += 16) {
        const float f[3] = {static_cast<float>(rng() % 512), static_cast<float>(rng() % 64) * 0.5f, 1.0f};
        std::memcpy(v.data() + i, f, 12);
        const uint32_t id = static_cast<uint32_t>(i / 160);
        std::memcpy(v.data() + i + 12, &id, 4);
      }
      break;
  }
  return v;
}

struct LzCase {
  const char* name;
  uint8_t code;
  kt::LzOptions lz;
};

// Lists 26 cases: 8 for Skua, 4 for Petrel and 12 for Albatross, then two with stored streams.
// Their order matters, as the mixed test picks cases by index.
std::vector<LzCase> lz_cases() {
  std::vector<LzCase> c;
  for (unsigned mode : {0u, 1u})
    for (uint32_t scale : {0u, 1u, 5u, 128u}) c.push_back({"skua", kt::SKUA, {mode, scale}});
  for (unsigned mode : {0u, 1u})
    for (bool coded : {false, true}) c.push_back({"petrel", kt::PETREL, {mode, 0, false, coded}});
  // Scale follows from mode: modes 2 and 5 get 3, while 0, 1, 3 and 4 get mode % 2, which is 0, 1,
  // 1 and 0.
  for (unsigned mode = 0; mode <= 5; ++mode)
    for (bool arrays : {false, true}) c.push_back({"albatross", kt::ALBATROSS, {mode, mode % 3 == 2 ? 3u : mode % 2, arrays}});
  c.push_back({"skua stored streams", kt::SKUA, {0, 0, false, false, false}});
  c.push_back({"albatross stored streams", kt::ALBATROSS, {4, 0, true, false, false}});
  return c;
}

std::string lz_name(const LzCase& c) {
  return std::string(c.name) + " mode " + std::to_string(c.lz.mode) + " scale " + std::to_string(c.lz.scale) +
         (c.lz.command_arrays ? " arrays" : "") + (c.lz.coded_near ? " coded near" : "");
}

// In each inner pair, first is the plain data and second its stream. A failed ASSERT returns from
// this helper only, not from the calling test.
void expect_round_trips(const std::vector<std::pair<std::string, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>>& made) {
  for (const auto& [name, m] : made) {
    SCOPED_TRACE(name);
    ASSERT_EQ(kz::decompress(m.second, m.first.size()), m.first);
  }
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    for (const auto& [name, m] : made) {
      SCOPED_TRACE(name + " threads " + std::to_string(threads));
      std::vector<uint8_t> out(m.first.size(), 0xEE);
      kz::decompress_seekable_into(m.second, out);
      ASSERT_EQ(out, m.first);
    }
  }
  tesk::pool::set_threads(0);
}

}  // namespace

TEST(KestruneAdapterTest, LzCodecsRoundTrip) {
  // Every codec form over every kind of data; the larger sizes cross blocks (with and
  // without restarts), quanta, sub-chunks and Petrel's halves.
  std::vector<std::pair<std::string, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>> made;
  size_t k = 0;
  for (const LzCase& c : lz_cases()) {
    for (int kind = 0; kind < 6; ++kind) {
      // k is raised before the second branch reads it, so the second case has 60000 + 2 * 1001 =
      // 62002 bytes. These sizes stop at 216156, below one block; only the 300000-byte inputs
      // reach a second block, and as 7 shares no factor with the six kinds they fall on every kind
      // in turn.
      const size_t n = (k++ % 7 == 0) ? 300000 : 60000 + k * 1001;
      auto data = lz_content(kind, n, static_cast<unsigned>(k));
      auto s = kt::encode(data, [&](size_t b) { return kt::BlockPlan{c.code, b % 2 == 0, false, false, true, c.lz}; });
      // Data that was merely stored would round trip as well. Requiring less than three quarters
      // of the size, 225000 for 300000 bytes, shows that these two kinds are really compressed.
      if (kind == 1 || kind == 0) EXPECT_LT(s.size(), n * 3 / 4) << lz_name(c) << " kind " << kind;
      made.push_back({lz_name(c) + " kind " + std::to_string(kind) + " size " + std::to_string(n), {std::move(data), std::move(s)}});
    }
  }
  expect_round_trips(made);
}

TEST(KestruneAdapterTest, MixedCodecStreamsRoundTrip) {
  // Blocks of all five codecs in turn, with and without restart flags, up to 4 MiB.
  const auto cases = lz_cases();
  std::vector<std::pair<std::string, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>> made;
  for (int restarts = 0; restarts < 3; ++restarts) {
    for (int kind : {0, 1, 5}) {
      if (restarts == 2 && kind != 1) continue;
      // The third restart pattern runs only on copied blocks, at 4 MiB or 16 blocks, long enough
      // for copy distances near 3 MiB to occur.
      const size_t n = restarts == 2 ? (size_t{4} << 20) : 1100000 + static_cast<size_t>(kind) * 77777;
      auto data = lz_content(kind, n, static_cast<unsigned>(restarts * 10 + kind));
      auto plan = [&](size_t b) {
        // Restarts come at block 0 only, at every fourth block, or at all blocks except 1, 4, 7
        // and so on. Gannet and Fulmar blocks ignore this and restart each time.
        const bool restart = restarts == 0 ? b == 0 : restarts == 1 ? b % 4 == 0 : b % 3 != 1;
        switch ((b + static_cast<size_t>(kind)) % 5) {
          case 0: return kt::BlockPlan{kt::GANNET, true, false, false, true};
          case 1: return kt::BlockPlan{kt::FULMAR, true, false, false, true};
          default: {
            // The step of 7 shares no factor with the 26 cases, so neighbouring blocks land on
            // different ones: kind 1, block 1 gives index 8, the first Petrel case.
            const LzCase& c = cases[(b * 7 + static_cast<size_t>(kind)) % cases.size()];
            return kt::BlockPlan{c.code, restart || b == 0, false, false, true, c.lz};
          }
        }
      };
      auto s = kt::encode(data, plan);
      made.push_back({"restarts " + std::to_string(restarts) + " kind " + std::to_string(kind), {std::move(data), std::move(s)}});
    }
  }
  expect_round_trips(made);
}
