/*
 * Checks the debug view of colliders from filter to drawn vertices. The filter words, the sky and
 * isolate switches and the selection give a mask with one bool per collider number; chunk_vertices
 * turns the colliders that pass into coloured line and triangle vertices for one chunk, and
 * ColliderCache keeps such chunks on the GPU. The tests take these stages in that order, on small
 * levels passed through view_fixture::debug_of. The cache tests play frames by hand: one update
 * starts a build, join lets its thread end, and the next update takes in the result. Tests that
 * change the thread count of the shared pool set it to 0 afterwards.
 */
#include "viewport/colliders/colliders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/pool.h"
#include "gpu/gpu_env.h"
#include "text/filter.h"
#include "trace/world.h"
#include "view_level.h"
#include "viewport/colliders/siphash.h"
#include "worlds.h"

namespace {

using namespace tesk_app::view::colliders;
using tesk::Vec3;
using tesk_app::text::filter_words;
using tesk_app::text::FilterWord;
using tesk_app::view::data::DebugData;
using tesk_app::view::debug::Colliders;
using tesk_app::view::debug::ColorBy;
using tesk_app::view::debug::Radius;
using tesk_trace::fixtures::box;

// The span only points into `s`, so the string has to outlive the call that reads it. The length
// comes from the view, so no terminating zero is hashed.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A cube of side 16 standing on y = 0 with its centre at (x, z). With x = 256 it spans 248 to 264,
// well inside the first 512-wide chunk, so each cube of this size placed at a chunk centre belongs
// to that chunk alone.
tesk::BakedCollider cube_at(float x, float z, uint32_t flags = 0) { return box({x - 8, 0, z - 8}, {x + 8, 16, z + 8}, flags); }

// Values of Debian's python3 (PYTHONHASHSEED=0): hash(bytes) & (2**64 - 1) is
// SipHash-1-3 with zero keys.
TEST(SipHash, AgreesWithPython) {
  // Each text ends in the byte 0xFF, as do the texts the code hashes for settings and source
  // colours. The lengths vary around the 8-byte word SipHash reads: 1 byte is only a tail, 8 bytes
  // fill one word, and 9 leave one byte over.
  const std::pair<std::string, uint64_t> table[] = {
      {"\xff", 0x30406ea523c53defull},
      {"aaaaaaa\xff", 0x6012909b10e147b4ull},
      {"abcdefgh\xff", 0x5cd7657fa7f96c16ull},
      {"func_door_12 brush\xff", 0x22f6655376d0f207ull},
      {"\xc4\xb0x\xff", 0xdca28dde459da3d3ull},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(siphash13(bytes_of(text)), want) << text;
}

// A level whose colliders differ by every trait the mask and the colours read.
tesk::BakedLevel traits_level() {
  // The collider numbers 0 to 3 are the positions in the expected masks, so a change of order here
  // changes each table that uses this level. Collider 0 sets no footstep bits and therefore counts
  // as concrete too, which is why the filter "concrete" shows 0, 1 and 3.
  tesk::BakedLevel l;
  l.collider_sources = {"func_door_12", "worldspawn ladder"};
  auto c0 = cube_at(0, 0, tesk::COLLIDER_SKY);  // sky
  auto c1 = cube_at(100, 0);                     // concrete brush, source 0
  c1.source = 0;
  auto c2 = cube_at(200, 0, 1u << tesk::COLLIDER_FOOTSTEP_SHIFT);  // metal
  c2.kind = tesk::ColliderKind::Patch;
  auto c3 = cube_at(300, 0, 3u << tesk::COLLIDER_FOOTSTEP_SHIFT);  // concrete again
  c3.source = 1;
  c3.kind = tesk::ColliderKind::Detail;
  l.colliders = {c0, c1, c2, c3};
  return l;
}

// Takes the filter as text and parses it anew on each call, because mask_of wants the words
// already split and lowered. The settings not named here keep their DebugView defaults.
std::vector<bool> mask_for(const DebugData& d, const std::string& filter, bool hide_sky, bool isolate,
                           std::vector<uint32_t> selected = {}) {
  DebugView v;
  v.filter = filter;
  v.hide_sky = hide_sky;
  v.isolate = isolate;
  return mask_of(v, selected, filter_words(filter), d);
}

TEST(Mask, RulesInOrder) {
  DebugData d = view_fixture::debug_of(traits_level());
  struct Case {
    const char* filter;
    bool hide_sky, isolate;
    std::vector<uint32_t> selected;
    std::vector<bool> want;
  };
  // The tests combine: a collider shows only if it passes the sky switch, the isolate switch and
  // the filter. With "door" and 0 and 1 selected, 0 fails the filter and 2 and 3 fail isolate, so
  // only 1 is left. "sky -brush" shows nothing because the sky collider is itself a brush. "-" is
  // an excluded empty word, which every text contains. Isolate with an empty selection hides
  // everything.
  const Case cases[] = {
      {"", true, false, {}, {false, true, true, true}},
      {"", false, false, {}, {true, true, true, true}},
      {"", false, true, {}, {false, false, false, false}},
      {"", false, true, {0, 2}, {true, false, true, false}},
      {"", false, true, {3, 0}, {true, false, false, true}},  // any order
      {"door", false, true, {0, 1}, {false, true, false, false}},
      {"concrete", false, false, {}, {true, true, false, true}},
      {"-", false, false, {}, {false, false, false, false}},
      {"sky -brush", false, false, {}, {false, false, false, false}},
      {"LADDER detail", false, false, {}, {false, false, false, true}},
      {"patch metal", true, false, {}, {false, false, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_for(d, c.filter, c.hide_sky, c.isolate, c.selected), c.want) << c.filter;

  // A word found only in the symbols' description of the collider.
  EXPECT_EQ(mask_for(d, "torchlight", false, false), (std::vector<bool>{false, false, false, false}));
  // Only collider 2 is linked to a source row; the other three links keep their default.
  tesk::symbols::Symbols s;
  s.strings = {"torchlight_7"};
  tesk::symbols::Source row;
  s.sources.push_back(row);
  s.colliders.resize(4);
  s.colliders[2].source = 0;
  d.symbols = s;
  const std::string described = d.symbols->describe_collider(2);
  // A description of "-" would make the filter word "-", which excludes everything, and the check
  // on m[2] would then fail for the wrong reason.
  ASSERT_NE(described, "-");
  // The word is cut from the description itself, at most 6 bytes of it, so the test does not
  // depend on how symbols phrase a source. Lowering is not required for the match, as filter_words
  // lowers its input anyway.
  const auto word = tesk_app::text::lower(described.substr(0, std::min<size_t>(described.size(), 6)));
  const auto m = mask_for(d, word, false, false);
  EXPECT_TRUE(m[2]) << described;
}

TEST(Mask, SameAtOneAndEightThreads) {
  tesk::BakedLevel l;
  l.collider_sources = {"a_door", "b_lift", "c_wall"};
  for (uint32_t i = 0; i < 5000; ++i) {
    // Colliders lie in a grid 70 wide with 40 units between centres, so 5000 of them reach over
    // several chunks. The moduli 7, 3 and 6 give flags, sources and kinds that vary out of step
    // with each other.
    auto c = cube_at(float(i % 70) * 40, float(i / 70) * 40, (i % 7) << 1);
    if (i % 3) c.source = i % 3;
    c.kind = tesk::ColliderKind(i % 6);
    l.colliders.push_back(c);
  }
  const DebugData d = view_fixture::debug_of(l);
  tesk::pool::set_threads(1);
  const auto one = mask_for(d, "a -wood", true, false);
  tesk::pool::set_threads(8);
  const auto eight = mask_for(d, "a -wood", true, false);
  tesk::pool::set_threads(0);
  EXPECT_EQ(one, eight);
  // Both masks would also agree if they were all true or all false, so the filter has to let some
  // colliders through and stop others.
  EXPECT_GT(std::count(one.begin(), one.end(), true), 0);
  EXPECT_LT(std::count(one.begin(), one.end(), true), 5000);
}

// The mask against the plain rule over filter_text, at several thread counts, on
// colliders like the benchmark's with symbols: shared and unshared source rows, rows
// and links out of range, non-ASCII names, flag bits past the named ones, parts of
// every width, and a count that is no multiple of the 64-collider blocks.
TEST(Mask, MatchesFilterTextAtSeveralThreads) {
  tesk::BakedLevel l;
  l.collider_sources = {"func_door_a", "worldspawn", "FUNC_PLAT_Σ"};
  tesk::symbols::Symbols s;
  s.strings = {"ΣΟΦΊΑ Door", "wood_trim", ""};
  // The moduli mix rows with and without an index, sub, entity, name and extra. Names are left out
  // at multiples of 7 and otherwise cycle through the three strings, the empty one included.
  for (uint32_t r = 0; r < 40; ++r) {
    tesk::symbols::Source row;
    row.kind = uint8_t(r % 4);
    if (r % 3) row.index = r * 11;
    if (r % 5 == 1) row.sub = r;
    if (r % 4 == 2) row.entity = r;
    row.name = r % 7 == 0 ? tesk::symbols::NONE : r % 3;
    if (r % 6 == 3) row.extra = 1;
    s.sources.push_back(row);
  }
  // That is 5797 colliders: 90 full blocks of 64 and a last one of 37. Elements of a
  // std::vector<bool> may share a byte, so threads that write the mask must not split such a group
  // between them; the odd tail checks the end of the last block.
  constexpr uint32_t N = 64 * 90 + 37;
  s.colliders.resize(N - 5);  // the last colliders have no link
  const uint32_t parts[] = {0, 7, 42, 999999, 4294967295u};
  for (uint32_t i = 0; i < N; ++i) {
    auto c = cube_at(float(i % 100) * 20, float(i / 100) * 20, ((i % 7) << 1) | (i % 11 == 0 ? 0x8u : 0u));
    if (i % 13 == 0) c.flags |= 0x80000000u | 0x1u;
    if (i % 4) c.source = i % 4;  // 3 is past the names
    c.kind = tesk::ColliderKind(i % 6);
    l.colliders.push_back(c);
    if (i < s.colliders.size()) {
      // Runs of one row, a row per collider, and rows past the table.
      s.colliders[i].source = i < 2000 ? i % 3 : i < 4000 ? (i * 7) % 40 : i % 50;
      s.colliders[i].part = parts[i % 5];
    }
  }
  DebugData d = view_fixture::debug_of(l);
  d.symbols = s;
  // The picks 2560 and 2623 are the first and the last collider of block 40, so an error of one at
  // either border shows. N - 1 is the last collider of the short tail and has no symbol link.
  const std::vector<uint32_t> selected{5, 70, 64 * 40, 64 * 40 + 63, N - 1};
  struct Case {
    const char* filter;
    bool hide_sky, isolate;
  };
  const Case cases[] = {{"door -wood", false, false}, {"σοφία part 4", true, false}, {"plat -7 -concrete", false, false},
                        {"ladder", false, true},      {"-", false, false},           {"", true, false},
                        {"part 42", false, false},    {"metal -sky", false, false},  {"sky ladder", false, false}};
  for (const auto& c : cases) {
    const auto words = filter_words(c.filter);
    // The expected mask is computed one collider at a time on this thread, from the full
    // filter_text. mask_of may take any shorter way to its answer as long as it agrees with this
    // for each collider.
    std::vector<bool> want(N);
    for (uint32_t i = 0; i < N; ++i) {
      const bool sky = c.hide_sky && (l.colliders[i].flags & tesk::COLLIDER_SKY);
      const bool out = c.isolate && std::find(selected.begin(), selected.end(), i) == selected.end();
      want[i] = !sky && !out && tesk_app::text::passes(words, filter_text(d, i));
    }
    for (size_t threads : {1, 2, 3, 8}) {
      tesk::pool::set_threads(threads);
      EXPECT_EQ(mask_for(d, c.filter, c.hide_sky, c.isolate, selected), want) << c.filter << " at " << threads;
    }
    tesk::pool::set_threads(0);
    // A filter that matches nothing would prove little, so each case must show at least one
    // collider. Two kinds are exempt: "-" hides all by definition, and isolate leaves only five
    // candidates, which the word may all miss.
    if (!c.isolate && std::string_view(c.filter) != "-") EXPECT_GT(std::count(want.begin(), want.end(), true), 0) << c.filter;
  }
}

TEST(SettingsKey, WhatRebuilds) {
  DebugView base;
  base.colliders = Colliders::Edges;
  base.filter = "clip";
  const std::vector<uint32_t> sel{3};
  // Cached geometry is rebuilt when this key changes. It must therefore change with whatever
  // alters the mask, the colours or the choice of edges and solids, and stay put for settings that
  // only affect drawing, or moving a slider would throw away finished chunks.
  const uint64_t k0 = settings_key(base, sel);
  struct Case {
    const char* what;
    void (*edit)(DebugView&);
    std::vector<uint32_t> selected;
    bool changes;
  };
  // Each edit starts from a fresh copy of `base`, so a case tests one setting alone. "  CLIP\t"
  // keeps the key because it parses to the same words as "clip". Another selection keeps it too
  // while isolate is off, since the mask does not read the selection then.
  const Case cases[] = {
      {"color_by", [](DebugView& v) { v.color_by = ColorBy::Size; }, {3}, true},
      {"both", [](DebugView& v) { v.colliders = Colliders::Both; }, {3}, true},
      {"hide_sky", [](DebugView& v) { v.hide_sky = !v.hide_sky; }, {3}, true},
      {"isolate", [](DebugView& v) { v.isolate = true; }, {3}, true},
      {"filter", [](DebugView& v) { v.filter = "clip -ladder"; }, {3}, true},
      {"xray", [](DebugView& v) { v.xray = true; }, {3}, false},
      {"radius", [](DebugView& v) { v.radius = Radius::Near; }, {3}, false},
      {"case and spaces", [](DebugView& v) { v.filter = "  CLIP\t"; }, {3}, false},
      {"selection without isolate", [](DebugView&) {}, {4, 5}, false},
      {"markers", [](DebugView& v) { v.show = 0xff; }, {3}, false},
  };
  for (const auto& c : cases) {
    DebugView v = base;
    c.edit(v);
    EXPECT_EQ(settings_key(v, c.selected) != k0, c.changes) << c.what;
  }
  // With isolate on, the selection decides the mask, so selecting 4 in place of 3 has to give
  // another key.
  DebugView iso = base;
  iso.isolate = true;
  EXPECT_NE(settings_key(iso, std::vector<uint32_t>{3}), settings_key(iso, std::vector<uint32_t>{4}));

  // The bytes: color_by 4 as 8 bytes, edges, solids, hide_sky, isolate, the filter and
  // 0xFF, then 2 selected and 3, 7 (python3 oracle over the same bytes).
  DebugView fixed;
  fixed.color_by = ColorBy::Size;
  fixed.colliders = Colliders::Both;
  fixed.hide_sky = true;
  fixed.isolate = true;
  fixed.filter = " Clip -LADDER ";
  EXPECT_EQ(settings_key(fixed, std::vector<uint32_t>{3, 7}), 0x6ae01e6adc0ba9e7ull);
}

TEST(Colours, EveryRule) {
  tesk::BakedLevel l;
  // Returns the number of the new collider, which the cases keep. The level is complete before
  // debug_of reads it, so no case may be added after that call.
  auto add = [&](tesk::BakedCollider c) {
    l.colliders.push_back(c);
    return uint32_t(l.colliders.size() - 1);
  };
  using tesk::COLLIDER_NODRAW, tesk::COLLIDER_PLAYERTHROUGH, tesk::COLLIDER_SKY, tesk::COLLIDER_LADDER,
      tesk::COLLIDER_WATER, tesk::COLLIDER_SHOOTTHROUGH;
  struct Case {
    ColorBy by;
    uint32_t collider;
    Rgb want;
  };
  std::vector<Case> cases;
  auto flags = [&](uint32_t f, Rgb want) { cases.push_back({ColorBy::Flags, add(cube_at(0, 0, f)), want}); };
  // Two flags on one collider fix which rule comes first. Sky wins over ladder, ladder over water,
  // and water over PLAYERTHROUGH. NODRAW gives one colour together with SKY and another together
  // with PLAYERTHROUGH, so that flag alone does not settle the colour.
  flags(COLLIDER_NODRAW | COLLIDER_SKY, {1.0f, 0.25f, 0.9f});
  flags(COLLIDER_NODRAW | COLLIDER_PLAYERTHROUGH, {1.0f, 0.6f, 0.2f});
  flags(COLLIDER_SKY | COLLIDER_LADDER, {0.55f, 0.8f, 1.0f});
  flags(COLLIDER_LADDER | COLLIDER_WATER, {1.0f, 0.9f, 0.2f});
  flags(COLLIDER_WATER | COLLIDER_PLAYERTHROUGH, {0.25f, 0.5f, 1.0f});
  flags(COLLIDER_SHOOTTHROUGH, {0.7f, 1.0f, 0.3f});
  flags(0, {0.92f, 0.92f, 0.92f});
  auto owner = [&](void (*set)(tesk::BakedCollider&), Rgb want) {
    auto c = cube_at(0, 0);
    set(c);
    cases.push_back({ColorBy::Owner, add(c), want});
  };
  // Again pairs show the order: breakable before door, door before mover, mover before climb. A
  // collider with only `ride` set shares the mover colour, and one with no owner gets the light
  // grey.
  owner([](tesk::BakedCollider& c) { c.breakable = 0; c.door = 0; }, {1.0f, 0.3f, 0.3f});
  owner([](tesk::BakedCollider& c) { c.door = 1; c.mover = 0; }, {0.3f, 1.0f, 0.45f});
  owner([](tesk::BakedCollider& c) { c.mover = 2; c.climb = 0; }, {0.3f, 0.9f, 1.0f});
  owner([](tesk::BakedCollider& c) { c.ride = 2; }, {0.3f, 0.9f, 1.0f});
  owner([](tesk::BakedCollider& c) { c.climb = 0; }, {1.0f, 0.9f, 0.2f});
  owner([](tesk::BakedCollider&) {}, {0.85f, 0.85f, 0.85f});
  const Rgb kinds[] = {{0.9f, 0.9f, 0.9f}, {0.5f, 0.85f, 1.0f}, {1.0f, 0.75f, 0.3f},
                       {0.6f, 1.0f, 0.5f}, {1.0f, 0.5f, 0.8f}, {0.7f, 0.55f, 1.0f}};
  for (int k = 0; k < 6; ++k) {
    auto c = cube_at(0, 0);
    c.kind = tesk::ColliderKind(k);
    cases.push_back({ColorBy::Kind, add(c), kinds[k]});
  }
  auto sized = [&](float e, Rgb want) { cases.push_back({ColorBy::Size, add(box({0, 0, 0}, {1, e, 2})), want}); };
  // The box measures 1 by e by 2, so e is its largest extent in each case. The limits 16, 128 and
  // 1024 belong to the larger class: 15.99 is still red and 16 is already orange.
  sized(15.99f, {1.0f, 0.3f, 0.3f});
  sized(16, {1.0f, 0.7f, 0.25f});
  sized(127.99f, {1.0f, 0.7f, 0.25f});
  sized(128, {0.4f, 1.0f, 0.45f});
  sized(1023.9f, {0.4f, 1.0f, 0.45f});
  sized(1024, {0.4f, 0.65f, 1.0f});
  auto inverted = box({0, 0, 0}, {1, 1, 1});
  inverted.lo = {10, 10, 10};  // every extent negative: the largest is 0
  cases.push_back({ColorBy::Size, add(inverted), {1.0f, 0.3f, 0.3f}});
  auto sourced = cube_at(0, 0);
  // Without symbols the source number itself picks the hue, even when the level lists no source
  // names. 100003 % 100003 = 0, so this collider has the colour of source 0, while a collider
  // without a source is grey.
  sourced.source = 100003;
  cases.push_back({ColorBy::Source, add(sourced), hue_of(0)});
  cases.push_back({ColorBy::Source, add(cube_at(0, 0)), {0.5f, 0.5f, 0.5f}});

  const DebugData d = view_fixture::debug_of(l);
  for (const auto& c : cases) EXPECT_EQ(colour_of(d, c.by, c.collider), c.want) << int(c.by) << " C" << c.collider;
  EXPECT_EQ(colour_of(d, ColorBy::Flags, 99999), (Rgb{0.5f, 0.5f, 0.5f}));
}

// The hue formula at a few numbers, written out independently in double.
TEST(Colours, HueFormula) {
  // The remainder is taken on the integer before the change to double, so the largest 64-bit
  // number loses no digits. For n = 0, h is 0.78: green has k = 3.78, t = 0.22 and the value
  // 0.868; blue has k = 1.78, t clamped to 1 and the value 0.4. The comparison is exact, so hue_of
  // has to round to float at the same steps as this code.
  for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(100002), uint64_t(100003), uint64_t(0xffffffffffffffffull)}) {
    const double x = double(n % 100003) * 0.61803398875 + 0.13;
    const float h = float(6.0 * (x - std::floor(x)));
    const Rgb got = hue_of(n);
    const int shifts[3] = {5, 3, 1};
    for (int ch = 0; ch < 3; ++ch) {
      float k = std::fmod(h + float(shifts[ch]), 6.0f);
      float t = std::min(k, 4.0f - k);
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      EXPECT_EQ(got[size_t(ch)], 1.0f - 0.6f * t) << n << " " << ch;
    }
  }
  EXPECT_EQ(hue_of(0), hue_of(100003));
  // n = 0: h = 6 * 0.13 = 0.78; red k = 5.78 -> min(5.78, -1.78) clamps to 0: red 1.
  EXPECT_FLOAT_EQ(hue_of(0)[0], 1.0f);
}

TEST(Colours, SourceHueWithSymbols) {
  tesk::BakedLevel l;
  l.colliders = {cube_at(0, 0), cube_at(10, 0), cube_at(20, 0)};
  DebugData d = view_fixture::debug_of(l);
  tesk::symbols::Symbols s;
  s.sources.resize(1);
  s.colliders.resize(3);
  s.colliders[0].source = 0;
  s.colliders[1].source = 5;  // past the rows
  d.symbols = s;
  std::string text = d.symbols->describe_source(d.symbols->sources[0]);
  // The hash covers the description plus a closing 0xFF, not the row number. Sources with equal
  // descriptions therefore share a hue, wherever their rows stand in the table.
  text.push_back('\xff');
  EXPECT_EQ(colour_of(d, ColorBy::Source, 0), hue_of(siphash13(bytes_of(text))));
  EXPECT_EQ(colour_of(d, ColorBy::Source, 1), (Rgb{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(colour_of(d, ColorBy::Source, 2), (Rgb{0.5f, 0.5f, 0.5f}));  // NONE link
}

DebugView edges_and_solids() {
  DebugView v;
  v.colliders = Colliders::Both;
  return v;
}

// One entry per collider of the level, not of the chunk, because chunk_vertices looks the mask up
// by collider number.
std::vector<bool> all_pass(const DebugData& d) { return std::vector<bool>(d.retained.colliders.size(), true); }

TEST(ChunkGeometry, ShapesAndCounts) {
  tesk::BakedLevel l;
  l.colliders.push_back(box({0, 0, 0}, {10, 10, 10}));  // convex cube
  tesk::BakedMesh big;
  // Each triangle has its own three vertices, so the mesh is valid throughout and only its 70000
  // triangles are out of the ordinary.
  for (uint32_t t = 0; t < 70000; ++t) {
    const uint32_t b = uint32_t(big.vertices.size());
    big.vertices.push_back({float(t % 100), 0, 1});
    big.vertices.push_back({float(t % 100) + 1, 0, 1});
    big.vertices.push_back({float(t % 100), 1, 1});
    big.indices.insert(big.indices.end(), {b, b + 1, b + 2});
  }
  tesk::BakedCollider mesh;
  mesh.shape = big;
  mesh.lo = {0, 0, 1};
  mesh.hi = {100, 1, 1};
  mesh.kind = tesk::ColliderKind::Mesh;
  l.colliders.push_back(mesh);
  tesk::BakedMesh bad;
  bad.vertices.push_back({0, 0, 0});
  bad.vertices.push_back({1, 0, 0});
  bad.vertices.push_back({0, 1, 0});
  // Three triangles over three vertices: the middle one names vertex 3, which does not exist, and
  // is left out alone. The last repeats the first in reverse order and is still drawn.
  bad.indices.insert(bad.indices.end(), {0, 1, 2, 0, 1, 3, 2, 1, 0});
  tesk::BakedCollider badc;
  badc.shape = bad;
  badc.lo = {0, 0, 0};
  badc.hi = {1, 1, 0};
  l.colliders.push_back(badc);
  const DebugData d = view_fixture::debug_of(l);
  ASSERT_EQ(d.chunks.size(), 1u);
  const auto key = d.chunks.begin()->first;

  struct Case {
    uint32_t collider;
    size_t edges, solids;
  };
  // A convex cube gives its 12 edges as 24 line vertices, without face diagonals, and 12 triangles
  // as 36 vertices. A mesh gives 6 line vertices and 3 solid ones per triangle and stops at 50000
  // triangles, so the large one yields 300000 and 150000. The mesh with the bad index keeps two
  // triangles: 12 and 6, with shared edges drawn twice.
  const Case cases[] = {{0, 24, 36}, {1, 50000 * 6, 50000 * 3}, {2, 12, 6}};
  for (const auto& c : cases) {
    std::vector<bool> only(3, false);
    only[c.collider] = true;
    const auto v = chunk_vertices(d, edges_and_solids(), only, key);
    EXPECT_EQ(v.edges.size(), c.edges) << c.collider;
    EXPECT_EQ(v.solids.size(), c.solids) << c.collider;
    for (const auto& e : v.edges) EXPECT_EQ(e.color[3], 0.85f);
    for (const auto& s : v.solids) EXPECT_EQ(s.color[3], 0.2f);
  }
  DebugView edges_only;
  edges_only.colliders = Colliders::Edges;
  EXPECT_TRUE(chunk_vertices(d, edges_only, all_pass(d), key).solids.empty());
  DebugView solids_only;
  solids_only.colliders = Colliders::Solids;
  EXPECT_TRUE(chunk_vertices(d, solids_only, all_pass(d), key).edges.empty());
  // A mask shorter than the chunk's numbers and a missing key: nothing, no fault.
  EXPECT_TRUE(chunk_vertices(d, edges_and_solids(), {}, key).edges.empty());
  EXPECT_TRUE(chunk_vertices(d, edges_and_solids(), all_pass(d), {99, 99}).edges.empty());
}

TEST(ChunkGeometry, InstancePlacement) {
  tesk::BakedLevel l;
  tesk::BakedCollisionModel model;
  model.mesh.vertices.push_back({1, 0, 0});
  model.mesh.vertices.push_back({0, 1, 0});
  model.mesh.vertices.push_back({0, 0, 1});
  model.mesh.indices.insert(model.mesh.indices.end(), {0, 1, 2});
  model.hi = {1, 1, 1};
  l.collision_models.push_back(model);
  tesk::ColliderInstance inst;
  inst.model = 0;
  inst.pos = {100, 20, 30};
  // Unequal factors show that scaling comes before the rotation. Vertex (1, 0, 0) becomes (2, 0,
  // 0), turns to (0, 0, -2) and moves to (100, 20, 28). Rotated first, it would be stretched by
  // the z factor 4 and end at z = 26.
  inst.scale = {2, 3, 4};
  const float h = std::sqrt(0.5f);
  inst.rot = {0, h, 0, h};  // 90 degrees about +y: (x, y, z) -> (z, y, -x)
  tesk::BakedCollider c;
  c.shape = inst;
  c.lo = {96, 20, 28};
  c.hi = {104, 23, 30};
  l.colliders.push_back(c);
  const DebugData d = view_fixture::debug_of(l);
  DebugView v;
  v.colliders = Colliders::Solids;
  const auto out = chunk_vertices(d, v, all_pass(d), d.chunks.begin()->first);
  ASSERT_EQ(out.solids.size(), 3u);
  const tesk_render::overlay::P3 want[3] = {{100, 20, 28}, {100, 23, 30}, {104, 20, 30}};
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(out.solids[size_t(k)].pos[size_t(a)], want[k][size_t(a)], 1e-4) << k << a;
}

TEST(ChunkGeometry, SameBytesAtOneAndEightThreads) {
  tesk::BakedLevel l;
  for (int i = 0; i < 200; ++i) l.colliders.push_back(cube_at(float(i % 20) * 30, float(i / 20) * 30));
  const DebugData d = view_fixture::debug_of(l);
  auto all = [&] {
    std::vector<tesk_render::overlay::LineVertex> out;
    // x runs from 0 to 570, past the chunk border at 512, so more than one chunk is compared.
    // Their vertices are joined in the order of d.chunks, which is the same in both runs, so a
    // difference can only come from within chunk_vertices.
    for (const auto& [k, list] : d.chunks) {
      auto v = chunk_vertices(d, edges_and_solids(), all_pass(d), k);
      out.insert(out.end(), v.edges.begin(), v.edges.end());
      out.insert(out.end(), v.solids.begin(), v.solids.end());
    }
    return out;
  };
  tesk::pool::set_threads(1);
  const auto one = all();
  tesk::pool::set_threads(8);
  const auto eight = all();
  tesk::pool::set_threads(0);
  ASSERT_EQ(one.size(), eight.size());
  EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(one[0])), 0);
}

TEST(Reach, Table) {
  // Auto sets no limit up to and including 20000 colliders and 2048 units from 20001 on. The fixed
  // choices ignore the count.
  EXPECT_EQ(reach_of(Radius::Auto, 20000), std::nullopt);
  EXPECT_EQ(reach_of(Radius::Auto, 20001), 2048.0f);
  EXPECT_EQ(reach_of(Radius::All, 1u << 30), std::nullopt);
  EXPECT_EQ(reach_of(Radius::Near, 1), 1024.0f);
  EXPECT_EQ(reach_of(Radius::Mid, 1), 2048.0f);
  EXPECT_EQ(reach_of(Radius::Far, 1), 4096.0f);
  // Distance runs from the eye to the chunk's centre, (256, 256) for chunk (0, 0), in x and z
  // only: an eye at height 99 still gives 0. The centre of chunk (1, 0) is at x = 768, hence 512.
  EXPECT_EQ(chunk_distance({0, 0}, {256, 99, 256}), 0.0f);
  EXPECT_EQ(chunk_distance({1, 0}, {256, 0, 256}), 512.0f);
}

// ---- the cache against the headless device ----

// Runs build threads on threads the test joins.
struct Threads {
  std::vector<std::thread> list;
  // The returned function holds a pointer to this object, so the Threads must outlive it. A body
  // may still be running when it returns; only join makes sure that the build has ended and its
  // result can be taken in.
  Start start() {
    return [this](std::function<void()> body) {
      list.emplace_back(std::move(body));
      return true;
    };
  }
  void join() {
    for (auto& t : list) t.join();
    list.clear();
  }
  // Destroying a std::thread that is still joinable ends the program, so this also covers a test
  // that an ASSERT leaves early.
  ~Threads() { join(); }
};

// A row of `n` chunks along +x, one cube collider in each, the eye at chunk 0's centre.
tesk::BakedLevel row_level(int n) {
  tesk::BakedLevel l;
  for (int i = 0; i < n; ++i) l.colliders.push_back(cube_at(float(i) * 512 + 256, 256));
  return l;
}

const Vec3 EYE{256, 50, 256};

// The callers compare with ascending lists, so they count on `built` being walked in key order.
// All chunks of row_level have z = 0, so x alone names them.
std::vector<int> built_xs(const ColliderCache& c) {
  std::vector<int> xs;
  for (const auto& [k, chunk] : c.built) xs.push_back(k.first);
  return xs;
}

TEST(ColliderCacheGpu, BatchesNearestFirst) {
  GPU_OR_SKIP(gpu);
  const SharedData data = std::make_shared<const DebugData>(view_fixture::debug_of(row_level(30)));
  ColliderCache cache;
  Threads threads;
  DebugView v;
  v.colliders = Colliders::Edges;
  // The first frame has nothing to draw yet, but the mask is already counted, so `shown` is right
  // before any chunk is built.
  auto draws = cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_TRUE(draws.empty());
  EXPECT_TRUE(cache.pending);
  EXPECT_EQ(cache.shown, 30u);
  EXPECT_EQ(cache.status(30), "30/30 colliders, building");
  threads.join();
  draws = cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  std::vector<int> first(24);
  // One build takes at most 24 chunks, the nearest first. The eye is at chunk 0, so these are 0 to
  // 23, and at 24 line vertices per cube they hold 576.
  for (int i = 0; i < 24; ++i) first[size_t(i)] = i;
  EXPECT_EQ(built_xs(cache), first);
  EXPECT_EQ(cache.vertex_total, 24u * 24u);
  EXPECT_EQ(draws.size(), 24u);
  EXPECT_TRUE(cache.pending);  // the other 6 started in the same frame
  threads.join();
  draws = cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_EQ(cache.built.size(), 30u);
  EXPECT_FALSE(cache.pending);
  EXPECT_EQ(draws.size(), 30u);
  for (const auto& dr : draws) EXPECT_FALSE(dr.see_through);
  EXPECT_EQ(cache.builds, 2u);

  // X-ray and radius change no key: nothing is rebuilt.
  v.xray = true;
  draws = cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_EQ(cache.builds, 2u);
  for (const auto& dr : draws) EXPECT_TRUE(dr.see_through);
  // Chunk 3 is 1536 away, beyond the limit of 1408, so it is not drawn.
  v.radius = Radius::Near;  // 1024 + 384: chunks 0-2 (centres 0, 512, 1024 away)
  draws = cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_EQ(draws.size(), 3u);
  EXPECT_EQ(cache.builds, 2u);

  // Off: chunks dropped, nothing drawn, the count still right.
  v.colliders = Colliders::Off;
  v.filter = "-";
  draws = cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_TRUE(draws.empty());
  EXPECT_TRUE(cache.built.empty());
  EXPECT_EQ(cache.vertex_total, 0u);
  EXPECT_EQ(cache.shown, 0u);
  v.filter = "";
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_EQ(cache.shown, 30u);
  EXPECT_FALSE(cache.pending);
}

TEST(ColliderCacheGpu, SolidsBeforeEdges) {
  GPU_OR_SKIP(gpu);
  const SharedData data = std::make_shared<const DebugData>(view_fixture::debug_of(row_level(1)));
  ColliderCache cache;
  Threads threads;
  DebugView v;
  v.colliders = Colliders::Both;
  v.xray = true;
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  threads.join();
  // The solids come first in the list, so the lines are drawn over them. X-ray applies to the
  // lines only. The total counts both meshes of the chunk: 24 + 36 = 60.
  const auto draws = cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_TRUE(draws[0].mesh->triangles);
  EXPECT_FALSE(draws[0].see_through);  // triangles are never see-through
  EXPECT_FALSE(draws[1].mesh->triangles);
  EXPECT_TRUE(draws[1].see_through);
  EXPECT_EQ(cache.vertex_total, 24u + 36u);
}

TEST(ColliderCacheGpu, AFilterChangeDropsTheRunningBuild) {
  GPU_OR_SKIP(gpu);
  const SharedData data = std::make_shared<const DebugData>(view_fixture::debug_of(row_level(3)));
  ColliderCache cache;
  Threads threads;
  DebugView v;
  v.colliders = Colliders::Edges;
  std::atomic<int> woken{0};
  cache.update(v, {}, data, *gpu, EYE, [&] { ++woken; }, threads.start());
  const auto old_rx = cache.pending;
  v.filter = "brush";
  cache.update(v, {}, data, *gpu, EYE, [&] { ++woken; }, threads.start());
  EXPECT_NE(cache.pending, old_rx);  // a new build for the new key, in the same frame
  EXPECT_EQ(cache.builds, 2u);
  threads.join();
  // The dropped build still runs to its end and calls its wake function, so both calls count. Its
  // result must not reach the cache; the three chunks below come from the build for "brush", which
  // all the cubes match.
  EXPECT_EQ(woken.load(), 2);
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_EQ(cache.built.size(), 3u);
}

TEST(ColliderCacheGpu, AutoReachByColliderCount) {
  GPU_OR_SKIP(gpu);
  // Colliders stacked in chunk 0 fill the count; two probes sit 2432 and 2432.01
  // from the eye's chunk-0 distance.
  for (const uint64_t count : {uint64_t(20000), uint64_t(20001)}) {
    tesk::BakedLevel l;
    // Sky colliders, left out by the mask, so that only the count matters.
    tesk::BakedCollider tiny = tesk_trace::fixtures::box({100, 0, 100}, {101, 1, 101}, tesk::COLLIDER_SKY);
    // The two probe cubes bring the total to exactly `count`. Auto judges the reach by all
    // colliders of the level, not by the few the mask lets through.
    l.colliders.assign(count - 2, tiny);
    l.colliders.push_back(cube_at(5 * 512 + 256, 256));  // chunk (5, 0): centre 2560 from x = 256
    l.colliders.push_back(cube_at(6 * 512 + 256, 256));
    const SharedData data = std::make_shared<const DebugData>(view_fixture::debug_of(l));
    DebugView v;
    v.colliders = Colliders::Edges;
    struct Probe {
      float eye_x;
      bool chunk5;
    };
    // Chunk 5's centre is x = 2816: in at exactly 2432, out at 2432.01.
    const Probe probes[] = {{2816 - 2432.0f, true}, {2816 - 2432.01f, count <= 20000}};
    for (const auto& p : probes) {
      ColliderCache cache;
      // With no effective budget, a chunk can be absent only because of its distance.
      cache.budget = ~uint64_t(0);
      Threads threads;
      const Vec3 eye{p.eye_x, 0, 256};
      // The first round starts the build, a later one takes it in, and the loop ends as soon as
      // nothing is pending; four rounds bound it if that never happens.
      for (int f = 0; f < 4 && (f == 0 || cache.pending); ++f) {
        cache.update(v, {}, data, *gpu, eye, {}, threads.start());
        threads.join();
      }
      EXPECT_EQ(cache.built.contains({5, 0}), p.chunk5) << count << " " << p.eye_x;
      // Chunk 6 has its centre at x = 3328, about 2944 from either eye, so it is built only when
      // there is no limit.
      EXPECT_EQ(cache.built.contains({6, 0}), count <= 20000) << count;
    }
  }
}

TEST(ColliderCacheGpu, BudgetEvictsFarthestFirstOnlyWithALimit) {
  GPU_OR_SKIP(gpu);
  const SharedData data = std::make_shared<const DebugData>(view_fixture::debug_of(row_level(6)));
  DebugView v;
  v.colliders = Colliders::Edges;
  v.radius = Radius::All;
  ColliderCache cache;
  Threads threads;
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  threads.join();
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  ASSERT_EQ(cache.built.size(), 6u);  // 6 x 24 = 144 vertices
  // Over a budget of 100 without a limit: nothing goes.
  cache.budget = 100;
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_EQ(cache.built.size(), 6u);
  // Near from chunk 0: chunks 3, 4, 5 are out of reach; the farthest go until <= 100.
  v.radius = Radius::Near;
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  // Only chunks out of reach may go, the farthest first: without 5 there are 120 vertices, without
  // 4 there are 96, which fits. Chunk 3 is out of reach as well but stays, because the budget is
  // already met.
  EXPECT_EQ(built_xs(cache), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(cache.vertex_total, 96u);
  EXPECT_FALSE(cache.over_budget);

  // No limit, over budget, chunks unbuilt: no build, the status says so.
  ColliderCache full;
  full.budget = 30;
  DebugView all = v;
  all.radius = Radius::All;
  full.update(all, {}, data, *gpu, EYE, {}, threads.start());
  threads.join();
  // The budget is checked before a batch starts and not inside it, so 144 vertices are built in
  // spite of the limit of 30.
  full.update(all, {}, data, *gpu, EYE, {}, threads.start());  // 6 built (one batch overshoots)
  threads.join();
  full.update(all, {}, data, *gpu, EYE, {}, threads.start());
  EXPECT_FALSE(full.over_budget);  // every chunk built: no build is due
  const SharedData more = std::make_shared<const DebugData>(view_fixture::debug_of(row_level(30)));
  ColliderCache blocked;
  blocked.budget = 30;
  blocked.update(all, {}, more, *gpu, EYE, {}, threads.start());
  threads.join();
  blocked.update(all, {}, more, *gpu, EYE, {}, threads.start());
  // The first batch holds 576 vertices, far over 30. With no distance limit nothing may be
  // evicted, so the other 6 chunks stay unbuilt and no build is left pending.
  EXPECT_EQ(blocked.built.size(), 24u);
  EXPECT_TRUE(blocked.over_budget);
  EXPECT_FALSE(blocked.pending);
  EXPECT_EQ(blocked.status(30), "30/30 colliders, far ones left out");
}

TEST(ColliderCacheGpu, AFailingChunkIsSentEmptyAndLoggedOnce) {
  GPU_OR_SKIP(gpu);
  tesk::BakedLevel l = row_level(3);
  l.colliders.push_back(cube_at(256 + 512, 300));  // a second collider in chunk 1
  const SharedData data = std::make_shared<const DebugData>(view_fixture::debug_of(l));
  std::mutex m;
  std::vector<std::string> lines;
  // Build threads may log while the test thread runs, so the lines are collected under a lock, and
  // records with another target are ignored.
  auto before = tesk::log::set_sink([&](const tesk::log::Record& r) {
    if (r.target != "tesk_app::view::colliders") return;
    std::lock_guard g(m);
    lines.emplace_back(r.message);
  });
  ColliderCache cache;
  // The hook gets the collider number. Both colliders of chunk 1, numbers 1 and 3, throw, so a log
  // line per collider would show up as two lines.
  cache.hook = [](uint32_t i) {
    if (i == 1 || i == 3) throw tesk::Error("collider broke");
  };
  Threads threads;
  DebugView v;
  v.colliders = Colliders::Edges;
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  threads.join();
  cache.update(v, {}, data, *gpu, EYE, {}, threads.start());
  // The sink refers to `m` and `lines`, so the old one goes back before the first ASSERT that
  // could leave the test and end their life.
  tesk::log::set_sink(before);
  EXPECT_FALSE(cache.pending);
  ASSERT_EQ(cache.built.size(), 3u);
  // The failed chunk is kept as built with no vertices and no mesh. If it were missing instead,
  // each following frame would ask for it again and log again. The chunks beside it are not
  // affected.
  EXPECT_EQ(cache.built.at({1, 0}).vertices, 0u);
  EXPECT_FALSE(cache.built.at({1, 0}).edges);
  EXPECT_EQ(cache.built.at({0, 0}).vertices, 24u);
  EXPECT_EQ(cache.builds, 1u);  // not asked for again
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("collider broke"), std::string::npos);
}

}  // namespace
