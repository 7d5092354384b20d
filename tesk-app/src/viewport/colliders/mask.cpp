// The settings key, the filter mask and the colours of colliders.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/pool.h"
#include "text/text.h"
#include "viewport/colliders/colliders.h"
#include "viewport/colliders/siphash.h"

namespace tesk_app::view::colliders {

namespace {

// Writes the low `bytes` bytes of `v`, lowest first, so the hashed bytes are the same on any host:
// 0x0102 in 4 bytes becomes 02 01 00 00.
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::string_view collider_kind_word(tesk::ColliderKind k) {
  switch (k) {
    case tesk::ColliderKind::Brush: return "brush";
    case tesk::ColliderKind::Detail: return "detail";
    case tesk::ColliderKind::Patch: return "patch";
    case tesk::ColliderKind::Prop: return "prop";
    case tesk::ColliderKind::Mesh: return "mesh";
    case tesk::ColliderKind::Volume: return "volume";
  }
  return "";
}

bool edges_on(debug::Colliders c) { return c == debug::Colliders::Edges || c == debug::Colliders::Both; }
bool solids_on(debug::Colliders c) { return c == debug::Colliders::Solids || c == debug::Colliders::Both; }

// The number "source" colouring hashes: the source row's description with symbols,
// else the collider's source index.
std::optional<uint64_t> source_number(const DebugData& d, uint32_t i) {
  if (d.symbols) {
    const auto& s = *d.symbols;
    if (i >= s.colliders.size()) return std::nullopt;
    const uint32_t row = s.colliders[i].source;
    if (row >= s.sources.size()) return std::nullopt;
    std::string text = s.describe_source(s.sources[row]);
    // The 0xff is part of the hashed bytes, so dropping it would change the hues of described
    // sources.
    text.push_back('\xff');
    return siphash13({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  // No bounds check here: `colour_of` has already turned away an `i` past the retained colliders.
  const auto& c = d.retained.colliders[i];
  if (!c.source) return std::nullopt;
  return *c.source;
}

}  // namespace

uint64_t settings_key(const DebugView& view, std::span<const uint32_t> selected) {
  std::vector<uint8_t> b;
  put_le(b, uint64_t(view.color_by), 8);
  b.push_back(edges_on(view.colliders) ? 1 : 0);
  b.push_back(solids_on(view.colliders) ? 1 : 0);
  b.push_back(view.hide_sky ? 1 : 0);
  b.push_back(view.isolate ? 1 : 0);
  const std::string filter = text::lower(text::trim_white(view.filter));
  b.insert(b.end(), filter.begin(), filter.end());
  // 0xff can't occur in UTF-8 text, so it marks where the filter ends, and selection bytes can't
  // be taken for more filter.
  b.push_back(0xff);
  if (view.isolate) {
    // Sorted and deduplicated so the key depends on the set alone: 7, 3, 7 and 3, 7 both write the
    // count 2, then 3 and 7. Without `isolate` the selection is left out, so selecting something
    // else keeps the key.
    std::vector<uint32_t> sel(selected.begin(), selected.end());
    std::sort(sel.begin(), sel.end());
    sel.erase(std::unique(sel.begin(), sel.end()), sel.end());
    put_le(b, sel.size(), 8);
    for (uint32_t s : sel) put_le(b, s, 4);
  }
  return siphash13(b);
}

std::string filter_text(const DebugData& d, uint32_t i) {
  const auto& colliders = d.retained.colliders;
  if (i >= colliders.size()) return {};
  const auto& c = colliders[i];
  std::string t;
  // A missing or out-of-range source adds no name, but the separating spaces stay.
  // `TextMaker::lowered` builds the same text from cached pieces, so a change to one must be made
  // in both.
  if (c.source && *c.source < d.retained.collider_sources.size()) t = d.retained.collider_sources[*c.source];
  t += ' ';
  t += tesk_diag::text::flags_words(c.flags);
  t += ' ';
  t += collider_kind_word(c.kind);
  if (d.symbols) {
    t += ' ';
    t += d.symbols->describe_collider(i);
  }
  return text::lower(t);
}

namespace {

// What one task reuses to build filter texts: the raw and lowered text, and the texts
// that many colliders share (flag words by flags, source descriptions by row) in small
// direct-mapped caches, so a collider costs no allocation once its pieces are seen.
class TextMaker {
 public:
  explicit TextMaker(const DebugData& d) : d_(d) {}

  // filter_text(d, i), the same bytes, into a buffer that lives until the next call.
  std::string_view lowered(uint32_t i) {
    const auto& colliders = d_.retained.colliders;
    raw_.clear();
    if (i < colliders.size()) {
      const auto& c = colliders[i];
      if (c.source && *c.source < d_.retained.collider_sources.size()) raw_ += d_.retained.collider_sources[*c.source];
      raw_ += ' ';
      raw_ += flag_words(c.flags);
      raw_ += ' ';
      raw_ += collider_kind_word(c.kind);
      if (d_.symbols) {
        raw_ += ' ';
        describe_collider(i);
      }
    }
    text::lower_into(raw_, low_);
    return low_;
  }

 private:
  static constexpr size_t SLOTS = 16;
  struct Slot {
    // Tells an unused slot from one that holds key 0.
    bool full = false;
    uint32_t key = 0;
    std::string text;
  };
  // The top 4 bits of the 32-bit product give 0 to 15, which matches `SLOTS`; another slot count
  // needs another shift.
  static size_t slot_of(uint32_t key) { return size_t((key * 0x9E3779B1u) >> 28); }

  std::string_view flag_words(uint32_t flags) {
    Slot& s = flags_[slot_of(flags)];
    if (!s.full || s.key != flags) s = {true, flags, tesk_diag::text::flags_words(flags)};
    return s.text;
  }

  // Appends Symbols::describe_collider(i).
  void describe_collider(uint32_t i) {
    const auto& sym = *d_.symbols;
    if (i >= sym.colliders.size() || sym.colliders[i].source >= sym.sources.size()) {
      raw_ += '-';
      return;
    }
    const auto& link = sym.colliders[i];
    Slot& s = sources_[slot_of(link.source)];
    if (!s.full || s.key != link.source) s = {true, link.source, sym.describe_source(sym.sources[link.source])};
    raw_ += s.text;
    raw_ += "  part ";
    // Ten digits hold the largest 32-bit number, 4294967295. They come out lowest first and are
    // read back in reverse, so 120 is stored as 0, 2, 1; the do-while gives part 0 its one digit.
    char digits[10];
    size_t n = 0;
    uint32_t part = link.part;
    do digits[n++] = char('0' + part % 10);
    while ((part /= 10) != 0);
    while (n) raw_ += digits[--n];
  }

  const DebugData& d_;
  std::string raw_, low_;
  std::array<Slot, SLOTS> flags_, sources_;
};

// Colliders per task, a multiple of 64 so that no two tasks write one word of the
// packed result.
constexpr size_t WORD = 64;

}  // namespace

std::vector<bool> mask_of(const DebugView& view, std::span<const uint32_t> selected,
                          const std::vector<FilterWord>& words, const DebugData& d) {
  const auto& colliders = d.retained.colliders;
  std::vector<uint32_t> sel(selected.begin(), selected.end());  // ascending for the search
  std::sort(sel.begin(), sel.end());
  const size_t n = colliders.size();
  std::vector<bool> mask(n, false);
  // Tasks own whole 64-collider blocks: a packed word (at most 64 bits in any library)
  // then belongs to one task, so tasks write the result in place with no merge after.
  const size_t blocks = (n + WORD - 1) / WORD;
  tesk::pool::for_ranges(blocks, 4, [&](size_t block_lo, size_t block_hi) {
    // Each range gets its own maker, as the buffers and caches change from call to call and can't
    // be shared between threads.
    TextMaker maker(d);
    // The last block may be partial: 130 colliders make 3 blocks, and the third stops at 130
    // instead of 192.
    const size_t hi = std::min(n, block_hi * WORD);
    for (size_t i = block_lo * WORD; i < hi; ++i) {
      const auto& c = colliders[i];
      bool pass;
      // The flag test and the selection search come before the filter words, so text is built only
      // for colliders that could still pass.
      if (view.hide_sky && (c.flags & tesk::COLLIDER_SKY)) {
        pass = false;
      } else if (view.isolate && !std::binary_search(sel.begin(), sel.end(), uint32_t(i))) {
        pass = false;
      } else if (words.empty()) {
        pass = true;
      } else {
        pass = text::passes(words, maker.lowered(uint32_t(i)));
      }
      if (pass) mask[i] = true;
    }
  });
  return mask;
}

Rgb hue_of(uint64_t number) {
  // Steps of the golden ratio's fraction spread neighbouring numbers around the colour circle: 0,
  // 1 and 2 land at 0.13, 0.75 and 0.37 of a turn. The modulo keeps the product small enough for
  // its fraction to stay precise.
  const double x = double(number % 100003) * 0.61803398875 + 0.13;
  const float h = float(6.0 * (x - std::floor(x)));
  Rgb out{};
  const float shift[3] = {5, 3, 1};
  for (int ch = 0; ch < 3; ++ch) {
    // For number 0, `h` is 0.78: red has k = 5.78 and stays 1, green has k = 3.78 and gets 1 - 0.6
    // * 0.22 = 0.87, blue has k = 1.78 and drops to the floor of 0.4.
    const float k = std::fmod(h + shift[ch], 6.0f);
    out[size_t(ch)] = 1.0f - 0.6f * std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
  }
  return out;
}

Rgb colour_of(const DebugData& d, debug::ColorBy by, uint32_t i) {
  const auto& colliders = d.retained.colliders;
  if (i >= colliders.size()) return {0.5f, 0.5f, 0.5f};
  const auto& c = colliders[i];
  switch (by) {
    case debug::ColorBy::Flags:
      // The first match wins, so the order is the priority: water that also has the playerthrough
      // flag is blue, not orange. No-draw leads only without the playerthrough flag; with both,
      // the later tests decide.
      if ((c.flags & tesk::COLLIDER_NODRAW) && !(c.flags & tesk::COLLIDER_PLAYERTHROUGH)) return {1.0f, 0.25f, 0.9f};
      if (c.flags & tesk::COLLIDER_SKY) return {0.55f, 0.8f, 1.0f};
      if (c.flags & tesk::COLLIDER_LADDER) return {1.0f, 0.9f, 0.2f};
      if (c.flags & tesk::COLLIDER_WATER) return {0.25f, 0.5f, 1.0f};
      if (c.flags & tesk::COLLIDER_PLAYERTHROUGH) return {1.0f, 0.6f, 0.2f};
      if (c.flags & tesk::COLLIDER_SHOOTTHROUGH) return {0.7f, 1.0f, 0.3f};
      return {0.92f, 0.92f, 0.92f};
    case debug::ColorBy::Owner:
      if (c.breakable) return {1.0f, 0.3f, 0.3f};
      if (c.door) return {0.3f, 1.0f, 0.45f};
      if (c.mover || c.ride) return {0.3f, 0.9f, 1.0f};
      if (c.climb) return {1.0f, 0.9f, 0.2f};
      return {0.85f, 0.85f, 0.85f};
    case debug::ColorBy::Kind:
      switch (c.kind) {
        case tesk::ColliderKind::Brush: return {0.9f, 0.9f, 0.9f};
        case tesk::ColliderKind::Detail: return {0.5f, 0.85f, 1.0f};
        case tesk::ColliderKind::Patch: return {1.0f, 0.75f, 0.3f};
        case tesk::ColliderKind::Prop: return {0.6f, 1.0f, 0.5f};
        case tesk::ColliderKind::Mesh: return {1.0f, 0.5f, 0.8f};
        case tesk::ColliderKind::Volume: return {0.7f, 0.55f, 1.0f};
      }
      return {0.9f, 0.9f, 0.9f};
    case debug::ColorBy::Size: {
      float e = 0;  // comparisons, so a NaN extent never wins
      const float ext[3] = {c.hi.x - c.lo.x, c.hi.y - c.lo.y, c.hi.z - c.lo.z};
      for (float x : ext)
        if (x > e) e = x;
      // `e` is the longest side of the box, and each limit belongs to the band above it: 200 by 40
      // by 10 is green, and exactly 16 is orange.
      if (e < 16) return {1.0f, 0.3f, 0.3f};
      if (e < 128) return {1.0f, 0.7f, 0.25f};
      if (e < 1024) return {0.4f, 1.0f, 0.45f};
      return {0.4f, 0.65f, 1.0f};
    }
    case debug::ColorBy::Source: {
      const auto n = source_number(d, i);
      if (!n) return {0.5f, 0.5f, 0.5f};
      return hue_of(*n);
    }
  }
  return {0.5f, 0.5f, 0.5f};
}

std::optional<float> reach_of(debug::Radius radius, uint64_t colliders) {
  switch (radius) {
    case debug::Radius::Auto:
      // Strictly more: 20,000 colliders still have no limit, 20,001 get 2048.
      if (colliders > AUTO_REACH_COLLIDERS) return 2048.0f;
      return std::nullopt;
    case debug::Radius::All: return std::nullopt;
    case debug::Radius::Near: return 1024.0f;
    case debug::Radius::Mid: return 2048.0f;
    case debug::Radius::Far: return 4096.0f;
  }
  return std::nullopt;
}

float chunk_distance(ChunkKey key, tesk::Vec3 eye) {
  // The half step moves from the chunk's corner to its centre. With 512-unit chunks, chunk (0, 0)
  // has its centre at (256, 256), about 362 from an eye at the origin, whatever the eye's height.
  const float cx = (float(key.first) + 0.5f) * data::CHUNK;
  const float cz = (float(key.second) + 0.5f) * data::CHUNK;
  const float dx = eye.x - cx, dz = eye.z - cz;
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace tesk_app::view::colliders
