// Kill volumes from the collision that out-of-bounds triggers carry in Base64 keys: the
// triangles welded at 1/100 unit, split into connected pieces, one hull each.
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "assembly/hull/hurt.h"
#include "core/error.h"
#include "core/text.h"
#include "engines/apex/entities/entities.h"
#include "engines/apex/mdl/mdl.h"

namespace tesk_bake::apex::entities {

namespace {

constexpr double WELD_PER_UNIT = 100;
// The hull of a piece tries every point triple; a larger piece (only hostile text makes
// one) gives no volume, so a trigger costs at most about this many cubed steps.
constexpr size_t MAX_PIECE_POINTS = 512;

// Standard Base64: the first "=" ends the text, a character outside the alphabet fails.
std::optional<std::vector<uint8_t>> base64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    uint32_t v;
    if (c >= 'A' && c <= 'Z') v = uint32_t(c - 'A');
    else if (c >= 'a' && c <= 'z') v = uint32_t(c - 'a' + 26);
    else if (c >= '0' && c <= '9') v = uint32_t(c - '0' + 52);
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return std::nullopt;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

struct Key {
  int64_t x, y, z;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = uint64_t(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= uint64_t(k.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return size_t(h);
  }
};

int64_t weld(float v) { return tesk::text::saturate_i64(std::round(double(v) * WELD_PER_UNIT)); }

size_t find(std::vector<size_t>& parent, size_t a) {
  while (parent[a] != a) a = parent[a] = parent[parent[a]];
  return a;
}

// The connected pieces of a trigger's triangles, each its points in vertex order,
// sorted by the bits of their first point.
std::vector<std::vector<tesk::Vec3>> pieces(const std::vector<tesk::Vec3>& corners) {
  std::unordered_map<Key, size_t, KeyHash> ids;
  std::vector<tesk::Vec3> points;
  std::vector<size_t> parent;
  std::vector<size_t> tri(3);
  for (size_t c = 0; c < corners.size(); ++c) {
    const tesk::Vec3 p = corners[c];
    auto [it, fresh] = ids.try_emplace(Key{weld(p.x), weld(p.y), weld(p.z)}, points.size());
    if (fresh) {
      points.push_back(p);
      parent.push_back(parent.size());
    }
    tri[c % 3] = it->second;
    if (c % 3 == 2) {
      for (size_t k : {tri[1], tri[2]}) {
        const size_t a = find(parent, tri[0]), b = find(parent, k);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::unordered_map<size_t, size_t> piece_of;
  std::vector<std::vector<tesk::Vec3>> out;
  for (size_t v = 0; v < points.size(); ++v) {
    auto [it, fresh] = piece_of.try_emplace(find(parent, v), out.size());
    if (fresh) out.emplace_back();
    out[it->second].push_back(points[v]);
  }
  auto bits = [](const tesk::Vec3& p) {
    return std::array<uint32_t, 3>{std::bit_cast<uint32_t>(p.x), std::bit_cast<uint32_t>(p.y),
                                   std::bit_cast<uint32_t>(p.z)};
  };
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return bits(a[0]) < bits(b[0]); });
  return out;
}

}  // namespace

HurtVolumes hurt_volumes(const std::vector<RawEntity>& entities) {
  HurtVolumes out;
  for (const RawEntity& e : entities) {
    auto cls = e.get("classname");
    if (!cls || *cls != "trigger_out_of_bounds") continue;
    auto survival = e.get("gamemode_survival");
    if (survival && *survival == "0") {
      ++out.survival;
      continue;
    }
    auto target = e.get("targetname");
    const std::string name(target ? *target : std::string_view("trigger_out_of_bounds"));
    const tesk::Vec3 o = e.vec3("origin").value_or(tesk::Vec3{0, 0, 0});
    std::string text;
    for (size_t i = 0;; ++i) {
      auto part = e.get("*coll" + std::to_string(i));
      if (!part) break;
      text += *part;
    }
    auto bytes = base64(text);
    if (!bytes) {
      ++out.unreadable;
      continue;
    }
    std::vector<tesk::Vec3> corners;
    try {
      mdl::collision_triangles(*bytes, [&](const tesk::Vec3& a, const tesk::Vec3& b, const tesk::Vec3& c, uint32_t) {
        corners.insert(corners.end(), {a, b, c});
      });
    } catch (const tesk::Error&) {
      ++out.unreadable;
      continue;
    }
    bool any = false;
    for (auto& piece : pieces(corners)) {
      if (piece.size() > MAX_PIECE_POINTS) continue;
      for (auto& p : piece) p = {p.x + o.x, p.z + o.z, -(p.y + o.y)};
      if (auto v = hull::hurt_volume(name, tesk::HurtKill{}, piece)) {
        out.volumes.push_back(std::move(*v));
        any = true;
      }
    }
    if (!any) ++out.unreadable;
  }
  return out;
}

}  // namespace tesk_bake::apex::entities
