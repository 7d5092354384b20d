// Random payloads and events for round-trip tests: texts with escapes and non-ASCII,
// integers over their whole range, finite floats of every magnitude.
#pragma once

#include <cmath>
#include <cstring>
#include <random>

#include "jobs/job/event.h"
#include "jobs/job/job.h"

namespace job_test {

using namespace tesk_bake::job;

// All draws come from one engine, so a seed gives the same values only while the order of calls
// stays the same: one extra draw shifts everything after it. Values are built in braced lists,
// which C++ evaluates from left to right. Moving such draws into plain function arguments would
// leave their order to the compiler.
struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}

  // Picks one of four ranges with equal chance, so edge values turn up often. A reader that goes
  // through a double would be caught by the second: 2^53 + 1 would come back as 2^53.
  uint64_t u64() {
    switch (rng() % 4) {
      case 0: return rng() % 10;
      case 1: return (uint64_t{1} << 53) + rng() % 1000;  // beyond a double's integers
      case 2: return ~uint64_t{0} - rng() % 3;
      default: return rng();
    }
  }
  // Keeping the low 32 bits preserves the edges: 2^53 + 7 becomes 7, and the largest uint64_t
  // becomes 4294967295.
  uint32_t u32() { return static_cast<uint32_t>(u64()); }
  bool coin() { return rng() & 1; }
  // Random bits reach subnormals, negative zero and huge values alike. Infinity and NaN are drawn
  // again, because JSON has no number for them and NaN would not compare equal to itself.
  float f32() {
    for (;;) {
      uint32_t bits = static_cast<uint32_t>(rng());
      // The shift clears the low 20 mantissa bits, which gives short decimals: 1016 << 20 is
      // 0x3F800000, or 1.0. The largest, 1999 << 20, is still below the pattern of infinity.
      if (rng() % 4 == 0) bits = static_cast<uint32_t>(rng() % 2000) << 20;  // small and round values
      float f;
      std::memcpy(&f, &bits, 4);
      if (std::isfinite(f)) return f;
    }
  }
  double f64() {
    for (;;) {
      uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, 8);
      if (std::isfinite(d)) return d;
    }
  }
  std::string text() {
    // The last piece is six plain characters, a backslash and u0000, not a NUL. It comes back
    // intact only if the writer escapes the backslash.
    static const char* pieces[] = {"a", "Z", "9", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                   "é", "日本", "😀", "{", "}", "[", "]", ",", ":", "null", "\\u0000"};
    std::string s;
    size_t n = rng() % 8;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return s;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> v(rng() % 4);
    for (auto& s : v) s = text();
    return v;
  }
  template <typename T, typename F>
  std::optional<T> maybe(F&& f) {
    // f is not called for an absent value, so it uses up no draws then.
    if (coin()) return std::nullopt;
    return f();
  }

  Source source() {
    Source s;
    // The default case stands for the last kind. A kind added to Source needs its own case, or
    // Swbf2 is produced in its place.
    switch (rng() % Source::KINDS) {
      case 0: s.v = Source::Pk3{texts()}; break;
      case 1: s.v = Source::Source1{texts()}; break;
      case 2: s.v = Source::Source2{texts(), coin()}; break;
      case 3: s.v = Source::Valorant{text(), maybe<std::string>([&] { return text(); })}; break;
      case 4: s.v = Source::Ow2{text()}; break;
      case 5: s.v = Source::Apex{text()}; break;
      case 6: s.v = Source::Cod4{text()}; break;
      case 7: s.v = Source::Bo1{text()}; break;
      case 8: s.v = Source::Bo3{text()}; break;
      case 9: s.v = Source::Halo2{text()}; break;
      case 10: s.v = Source::Mw2{text()}; break;
      case 11: s.v = Source::Reflex{texts()}; break;
      default: s.v = Source::Swbf2{text()}; break;
    }
    return s;
  }

  // With all set, every entry is filled; otherwise each is present half of the time. Texts such as
  // game are random, so these patches suit reading and writing, not apply.
  OptionsPatch options(bool all = false) {
    auto m = [&](auto f) -> std::optional<decltype(f())> {
      // The order of the test matters: with all set, no coin is drawn.
      if (!all && coin()) return std::nullopt;
      return f();
    };
    auto t = [&] { return text(); };
    auto u = [&] { return u32(); };
    auto w = [&] { return u64(); };
    auto b = [&] { return coin(); };
    auto f = [&] { return f32(); };
    OptionsPatch p;
    p.game = m(t);
    p.overbright = m(u);
    p.textures_max = m(u);
    p.normal_max = m(u);
    p.orm_max = m(u);
    p.emissive_max = m(u);
    p.textures_legacy = m(b);
    p.sky_max = m(u);
    p.sky_out = m(t);
    p.lightmap_max = m(u);
    p.lightmap_atlas = m(u);
    p.probe_size = m(u);
    p.probe_samples = m(u);
    p.source_exposure = m(f);
    p.prop_lod = m(w);
    p.prop_budget = m(w);
    p.halo2_scale = m(f);
    p.swbf2_scale = m(f);
    p.swbf2_mode = m(t);
    p.reflex_props = m(b);
    p.reflex_prop_tris = m(w);
    p.ground_cover = m(b);
    p.no_post = m(b);
    p.no_common = m(b);
    p.region = m([&] { return std::array<double, 3>{f64(), f64(), f64()}; });
    p.player_half = m([&] { return std::array<float, 3>{f32(), f32(), f32()}; });
    p.player_eye = m(f);
    p.skin = m(f);
    p.gravity = m(f);
    p.collision_merge_angle = m(f);
    p.collision_spread = m(f);
    p.minimap = m(u);
    p.shots = m([&] { return texts(); });
    p.shots_pose = m([&] { return std::array<float, 6>{f32(), f32(), f32(), f32(), f32(), f32()}; });
    return p;
  }

  MetaPatch meta() {
    MetaPatch p;
    p.name = maybe<std::string>([&] { return text(); });
    p.title = maybe<std::string>([&] { return text(); });
    p.author = maybe<std::string>([&] { return text(); });
    p.description = maybe<std::string>([&] { return text(); });
    p.version = maybe<uint32_t>([&] { return u32(); });
    p.tags = maybe<std::vector<std::pair<std::string, std::string>>>([&] {
      std::vector<std::pair<std::string, std::string>> v(rng() % 4);
      // Keys may repeat or be empty, so a reader that stored tags in a map would lose some.
      for (auto& kv : v) kv = {text(), text()};
      return v;
    });
    return p;
  }

  Event event() {
    switch (rng() % Event::KINDS) {
      case 0: return Event{Event::Stage{text(), f32()}};
      case 1: return Event{Event::Progress{text(), f32(), f32()}};
      case 2: return Event{Event::Cameras{u64(), maybe<std::string>([&] { return text(); })}};
      case 3: return Event{Event::Symbols{text(), u64(), u64(), u64()}};
      case 4: {
        Event::Shots s{{f32(), f32(), f32()}, f32(), f32(), f32(), static_cast<int32_t>(u32()), {}};
        // Counting down draws the length once, in the initialiser. A draw in the loop condition
        // would be repeated on each pass.
        for (size_t i = rng() % 3; i > 0; --i) s.shots.push_back({text(), u32(), u32(), u64()});
        return Event{s};
      }
      case 5: return Event{Event::Report{texts()}};
      case 6:
        return Event{Event::Plan{text(), {static_cast<int32_t>(u32()), static_cast<int32_t>(u32()),
                                          static_cast<int32_t>(u32()), static_cast<int32_t>(u32())}}};
      case 7: {
        Event::Sections s;
        for (size_t i = rng() % 3; i > 0; --i)
          s.sections.push_back({text(), static_cast<uint16_t>(u32()), u64(), u64(), text(), coin()});
        return Event{s};
      }
      case 8: {
        Timings t;
        for (size_t i = rng() % 3; i > 0; --i) t.phases.push_back({text(), f32(), maybe<float>([&] { return f32(); })});
        t.total = f32();
        t.peak_bytes = maybe<uint64_t>([&] { return u64(); });
        return Event{t};
      }
      default: return Event{Event::Wrote{text(), u64(), f32(), u64()}};
    }
  }
};

}  // namespace job_test
