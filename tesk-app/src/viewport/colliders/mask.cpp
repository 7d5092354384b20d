// The settings key, the filter mask and the colours of colliders.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/pool.h"
#include "text/text.h"
#include "viewport/colliders/colliders.h"
#include "viewport/colliders/siphash.h"

namespace tesk_app::view::colliders {

namespace {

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
    text.push_back('\xff');
    return siphash13({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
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
  b.push_back(0xff);
  if (view.isolate) {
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

std::vector<bool> mask_of(const DebugView& view, std::span<const uint32_t> selected,
                          const std::vector<FilterWord>& words, const DebugData& d) {
  const auto& colliders = d.retained.colliders;
  std::vector<uint32_t> sel(selected.begin(), selected.end());  // ascending for the search
  std::sort(sel.begin(), sel.end());
  std::vector<uint8_t> flags(colliders.size(), 0);
  tesk::pool::for_ranges(colliders.size(), 256, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      const auto& c = colliders[i];
      bool pass;
      if (view.hide_sky && (c.flags & tesk::COLLIDER_SKY)) {
        pass = false;
      } else if (view.isolate && !std::binary_search(sel.begin(), sel.end(), uint32_t(i))) {
        pass = false;
      } else if (words.empty()) {
        pass = true;
      } else {
        pass = text::passes(words, filter_text(d, uint32_t(i)));
      }
      flags[i] = pass ? 1 : 0;
    }
  });
  return std::vector<bool>(flags.begin(), flags.end());
}

Rgb hue_of(uint64_t number) {
  const double x = double(number % 100003) * 0.61803398875 + 0.13;
  const float h = float(6.0 * (x - std::floor(x)));
  Rgb out{};
  const float shift[3] = {5, 3, 1};
  for (int ch = 0; ch < 3; ++ch) {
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
  const float cx = (float(key.first) + 0.5f) * data::CHUNK;
  const float cz = (float(key.second) + 0.5f) * data::CHUNK;
  const float dx = eye.x - cx, dz = eye.z - cz;
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace tesk_app::view::colliders
