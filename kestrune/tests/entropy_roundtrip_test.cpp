// Every entropy chunk type and header form written by the test encoder decodes through
// `decode_bytes` into Output, Scratch and Temp to the bytes it was given.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "decoder/mod.h"
#include "support/core_fixture.h"
#include "support/entropy_encoder.h"

namespace kd = kestrune::decoder;
namespace kt = kestrune_test;

namespace {

using Maker = std::function<std::optional<kt::Bytes>(std::span<const uint8_t>)>;

// The generator is seeded from the argument and mt19937 gives the same sequence on each platform,
// so a failing combination can be rebuilt from the kind, n and seed alone. A kind that matches
// none of the three names falls through to runs.
std::vector<uint8_t> sample(const std::string& kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  if (kind == "random") {
    for (auto& b : v) b = static_cast<uint8_t>(rng());
  } else if (kind == "skewed") {
    // Few symbols, one of them dominant.
    for (auto& b : v) b = rng() % 8 == 0 ? static_cast<uint8_t>('a' + rng() % 6) : 'e';
  } else if (kind == "text") {
    // The table has eight entries and must keep that count, because the index below is rng() % 8.
    // The last word is cut wherever n falls.
    static const char* words[] = {"origin ", "light ", "model ", "{ ", "} ", "\n", "0 ", "128 "};
    size_t i = 0;
    while (i < n)
      for (const char* c = words[rng() % 8]; *c && i < n; ++c) v[i++] = static_cast<uint8_t>(*c);
  } else {  // runs
    size_t i = 0;
    while (i < n) {
      // One run in three is 1 to 5 bytes long, the others 3 to 302, so short and long runs stand
      // side by side.
      const size_t len = rng() % 3 == 0 ? 1 + rng() % 5 : 3 + rng() % 300;
      const uint8_t b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
      // About one byte in nine is replaced by a random one, so long runs are broken by literals
      // instead of collapsing into a single run.
      for (size_t j = 0; j < len && i < n; ++j) v[i++] = rng() % 9 == 0 ? static_cast<uint8_t>(rng()) : b;
    }
  }
  return v;
}

// Decodes `chunk` into each destination and compares.
void expect_decodes(const kt::Bytes& chunk, const std::vector<uint8_t>& want, const std::string& what) {
  // One set of work buffers for the whole run: a fresh 1 MiB per decode costs more than
  // the decoding.
  static kt::CoreBox box({});
  box.input = chunk;
  // The core is built anew after the input is replaced, since the new chunk can differ from the
  // last one in length and storage.
  box.core = kd::Core(box.input, box.output, box.scratch, box.temp, 0, 0, box.output.size());
  for (int dest = 0; dest < 3; ++dest) {
    size_t decoded = 0;
    kd::InPtr src{0}, end{chunk.size()};
    // Starts as a success value so that whichever branch runs can assign its result.
    kestrune::stream::Result<size_t> r = size_t{0};
    const uint8_t* got;
    if (dest == 0) {
      r = box.core.decode_bytes(kd::OutPtr{0}, src, end, decoded, kd::NO_LIMIT);
      got = box.output.data();
    } else if (dest == 1) {
      // Scratch from a start of its own, as nested chunks have it.
      r = box.core.decode_bytes(kd::ScratchPtr{1000}, src, end, decoded, kd::NO_LIMIT, 1000 + want.size());
      // The extra last argument is the start plus the decoded size: 1005 for a 5-byte sample. The
      // comparison begins at the same offset of 1000.
      got = box.scratch.data() + 1000;
    } else {
      r = box.core.decode_bytes(kd::TempPtr{0}, src, end, decoded, kd::NO_LIMIT);
      got = box.temp.data();
    }
    const char* names[] = {"Output", "Scratch", "Temp"};
    // A failed ASSERT leaves this helper but not the test that called it, so the caller has to
    // look for a fatal failure itself.
    ASSERT_TRUE(r.ok()) << what << " into " << names[dest] << ": " << r.error().text();
    // Two counts are checked: the returned value is the input consumed, which must be the whole
    // chunk, and `decoded` is the output produced.
    EXPECT_EQ(r.value(), chunk.size()) << what;
    ASSERT_EQ(decoded, want.size()) << what;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got)) << what << " into " << names[dest];
  }
}

// A named way to encode a sample. The name labels failures and is the key of the test's tally, so
// two forms must not share one. `make` gives nullopt when the form can't represent the data.
struct Form {
  std::string name;
  Maker make;
};

// Builds 40 forms: 2 stored, 20 Huffman, 12 tANS, 3 RLE and 3 recursive. The test calls it twice,
// so the names must come out the same both times.
std::vector<Form> forms() {
  std::vector<Form> f;
  f.push_back({"stored long", [](auto d) { return kt::stored(d); }});
  f.push_back({"stored short", [](auto d) { return kt::stored(d, true); }});
  for (int two = 0; two < 2; ++two) {
    const std::string g = two ? " 2 groups" : " 1 group";
    // `two` and `k` are captured by value because the lambdas run after these loops have ended; a
    // reference would dangle.
    f.push_back({"huff sparse" + g, [two](auto d) { return kt::huffman(d, {kt::HuffTable::OldSparse, 0, two == 1}); }});
    f.push_back({"huff sparse reversed" + g,
                 [two](auto d) { return kt::huffman(d, {kt::HuffTable::OldSparse, 0, two == 1, false, true}); }});
    for (unsigned k = 0; k < 4; ++k) {
      f.push_back({"huff dense k" + std::to_string(k) + g,
                   [two, k](auto d) { return kt::huffman(d, {kt::HuffTable::OldDense, k, two == 1}); }});
      f.push_back({"huff new k" + std::to_string(k) + g,
                   [two, k](auto d) { return kt::huffman(d, {kt::HuffTable::New, k, two == 1}); }});
    }
  }
  for (unsigned l = 8; l <= 11; ++l) {
    f.push_back({"tans gr l" + std::to_string(l), [l](auto d) { return kt::tans(d, {kt::TansTable::GolombRice, l, 2}); }});
    // Same table kind as the form above but with 0 instead of 2 as the last option, so both
    // settings are tried at each l.
    f.push_back({"tans gr q0 l" + std::to_string(l), [l](auto d) { return kt::tans(d, {kt::TansTable::GolombRice, l, 0}); }});
    f.push_back({"tans sparse l" + std::to_string(l), [l](auto d) { return kt::tans(d, {kt::TansTable::Sparse, l}); }});
  }
  f.push_back({"rle plain", [](auto d) { return kt::rle(d, {}); }});
  f.push_back({"rle huffman region", [](auto d) {
                 kt::RleOptions o;
                 o.coder = [](auto r) { return kt::huffman(r, {kt::HuffTable::New, 1}); };
                 return kt::rle(d, o);
               }});
  // Here the coder is given just a prefix of 40, unlike the form above, which leaves
  // `coded_prefix` at its default.
  f.push_back({"rle part stored region", [](auto d) {
                 kt::RleOptions o;
                 o.coder = [](auto r) { return kt::stored(r, true); };
                 o.coded_prefix = 40;
                 return kt::rle(d, o);
               }});
  f.push_back({"recursive mixed", [](auto d) -> std::optional<kt::Bytes> {
                 // Thirds as stored, Huffman and RLE chunks.
                 const size_t a = d.size() / 3, b = 2 * d.size() / 3;
                 // The cuts are at a and b: for 17 bytes a = 5 and b = 11, giving parts of 5, 6
                 // and 6 bytes. The parts must be passed on in this order, as their outputs join
                 // up to the original data.
                 auto p0 = kt::stored(d.subspan(0, a));
                 auto p1 = kt::huffman(d.subspan(a, b - a), {kt::HuffTable::New, 2});
                 auto p2 = kt::rle(d.subspan(b), {});
                 // One part that can't be encoded drops the whole form for this sample.
                 if (!p0 || !p1 || !p2) return std::nullopt;
                 return kt::recursive({*p0, *p1, *p2}, d.size());
               }});
  f.push_back({"recursive multi-array", [](auto d) {
                 kt::MultiOptions o;
                 o.streams = 3;
                 o.piece = 77;
                 o.terminator_width = 5;
                 o.coder = [](auto s) -> std::optional<kt::Bytes> {
                   auto h = kt::huffman(s, {kt::HuffTable::New, 1});
                   // A stream that Huffman can't hold is stored instead, so one awkward stream
                   // doesn't rule out the form.
                   return h ? h : kt::stored(s);
                 };
                 return kt::recursive_multi(d, o);
               }});
  f.push_back({"recursive multi-array plain huffman", [](auto d) {
                 kt::MultiOptions o;
                 o.streams = 2;
                 o.piece = 300;
                 o.packed = false;
                 o.coder = [](auto s) -> std::optional<kt::Bytes> {
                   auto h = kt::huffman(s, {kt::HuffTable::OldSparse});
                   return h ? h : kt::stored(s);
                 };
                 return kt::recursive_multi(d, o);
               }});
  return f;
}

}  // namespace

// Runs the product of forms, sample kinds and sizes. Combinations a form can't hold are skipped,
// and the tally at the end keeps such skips from hiding a form that was never exercised.
TEST(EntropyRoundTrip, EveryFormIntoEveryDestination) {
  const size_t sizes[] = {5, 6, 17, 1000, 20000};
  std::map<std::string, int> made;
  for (const auto& form : forms()) {
    for (const char* kind : {"random", "skewed", "text", "runs"}) {
      for (size_t n : sizes) {
        // Two letters are compared because "random" and "runs" both start with r, and runs must
        // still be tested at 20000.
        if (n > 10000 && kind[0] == 'r' && kind[1] == 'a') continue;  // random data stays stored
        // The seed is the size, so all forms get identical data for a given kind and size.
        const auto data = sample(kind, n, static_cast<uint32_t>(n));
        auto chunk = form.make(data);
        if (!chunk) continue;  // the form cannot hold this data
        ++made[form.name];
        expect_decodes(*chunk, data, form.name + " " + kind + " " + std::to_string(n));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Every form held some of the data.
  for (const auto& form : forms()) EXPECT_GT(made[form.name], 0) << form.name;
}
