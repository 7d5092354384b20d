/*
 * Turns a rope entity into a tube mesh ready to draw. path reads the node list, follows a curve
 * through it and adds sag; draw_call wraps a tube around those points and fills in radius and
 * tint. The material is found separately, by material_of searching the entity's effect resource,
 * and is passed to draw_call by the caller.
 */
#include "engines/source2/scene/ropes/ropes.h"

#include <algorithm>
#include <cmath>

#include "assembly/rope/rope.h"
#include "core/error.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"

namespace tesk_bake::source2::ropes {
namespace {

using q3::entities::trim;

// Any other character separates numbers, so brackets, commas and spaces in "pathNodes" need no
// parsing of their own.
bool number_char(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

std::optional<float> finite(const entities::RawEntity& e, std::string_view key) {
  auto v = e.get(key);
  if (!v) return std::nullopt;
  std::optional<float> f = tesk::text::parse_f32(trim(*v));
  if (!f || !std::isfinite(*f)) return std::nullopt;
  return f;
}

// Walks depth first in document order and returns the first non-empty "m_hMaterial" string. A
// member of that name holding an object or array is searched like any other, and the depth limit
// bounds the recursion.
std::optional<std::string> search(const kv3::Value& v, size_t depth) {
  if (depth > kv3::MAX_DEPTH) return std::nullopt;
  if (const kv3::Object* o = v.object()) {
    for (const kv3::Member& m : *o) {
      if (m.first == "m_hMaterial")
        if (const kv3::String* s = m.second.string(); s && !s->empty()) {
          std::string out = *s;
          std::replace(out.begin(), out.end(), '\\', '/');
          return out;
        }
      if (auto r = search(m.second, depth + 1)) return r;
    }
  } else if (const kv3::Array* a = v.as_array()) {
    for (const kv3::Value& e : *a)
      if (auto r = search(e, depth + 1)) return r;
  }
  return std::nullopt;
}

}  // namespace

std::vector<tesk::Vec3> path(const entities::RawEntity& e) {
  std::vector<float> nums;
  if (auto v = e.get("pathNodes")) {
    std::string_view s = *v;
    size_t i = 0;
    while (i < s.size()) {
      if (!number_char(s[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < s.size() && number_char(s[j])) ++j;
      // A run that does not parse is left out without holding a place, so the numbers after it
      // move up.
      if (std::optional<float> f = tesk::text::parse_f32(s.substr(i, j - i))) nums.push_back(*f);
      i = j;
    }
  }
  // Each node takes nine numbers: position, incoming tangent, outgoing tangent. Twenty numbers
  // make two nodes and the last two are ignored; fewer than two nodes give an empty path.
  const size_t nodes = nums.size() / 9;
  std::vector<tesk::Vec3> out;
  if (nodes < 2) return out;
  const float slack = std::max(finite(e, "slack").value_or(1.0f), 0.0f);
  auto at = [&](size_t n, size_t k) { return tesk::Vec3{nums[n * 9 + k], nums[n * 9 + k + 1], nums[n * 9 + k + 2]}; };
  for (size_t n = 0; n + 1 < nodes; ++n) {
    // The tangents are offsets from their node, giving the two inner control points of a cubic
    // Bézier span. Halfway along, the four points weigh 1/8, 3/8, 3/8 and 1/8.
    const tesk::Vec3 p0 = at(n, 0), p1 = p0 + at(n, 6), p3 = at(n + 1, 0), p2 = p3 + at(n + 1, 3);
    std::array<tesk::Vec3, 13> samples;
    for (size_t k = 0; k <= 12; ++k) {
      float t = float(k) / 12, u = 1 - t;
      samples[k] = p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
    }
    float length = 0;
    for (size_t k = 0; k < 12; ++k) length += tesk::length(samples[k + 1] - samples[k]);
    // Sag is worked out on a flat span of the same length and only its z is added, so the curve
    // keeps its x and y. A length of 100 with slack 1 passes 5 as the last argument.
    std::vector<tesk::Vec3> sag = rope::hang({0, 0, 0}, {length, 0, 0}, 12, {0, 0, -1}, length * slack * 0.05f);
    for (size_t k = 0; k <= 12; ++k) {
      if (k < sag.size()) samples[k].z += sag[k].z;
      // The first sample of a later span repeats the last one of the span before: three nodes give
      // 13 + 12 = 25 points.
      if (n > 0 && k == 0) continue;
      out.push_back(samples[k]);
    }
  }
  return out;
}

std::optional<std::string> find_material(const kv3::Value& value) { return search(value, 0); }

// Falls back to the placeholder when the key or resource is absent, reading or decoding throws, or
// the data names no material.
std::string material_of(const entities::ResourceReader& read, const entities::RawEntity& e) {
  if (auto effect = e.get("effect_name")) {
    try {
      if (std::optional<resource::Resource> r = read(*effect))
        if (auto m = find_material(r->kv3("DATA"))) return *m;
    } catch (const tesk::Error&) {
      // an unreadable effect draws with the placeholder
    }
  }
  return std::string(PLACEHOLDER);
}

std::string material_of(const vfs::Source2Vfs& vfs, const entities::RawEntity& e) {
  return material_of([&](std::string_view n) { return vfs.read_resource(n); }, e);
}

std::optional<mesh::DrawCall> draw_call(const entities::RawEntity& e, std::string material) {
  const std::vector<tesk::Vec3> points = path(e);
  std::optional<float> r = finite(e, "radius");
  // A missing, non-finite or non-positive radius becomes 0.5, so the tube has thickness.
  const float radius = r && *r > 0 ? *r : 0.5f;
  rope::TubeMesh t = rope::tube(points, 6, radius, 8 * radius);
  if (t.indices.empty()) return std::nullopt;
  mesh::DrawCall d;
  d.material = std::move(material);
  for (const tesk::Vec3& p : t.positions) d.positions.push_back({p.x, p.y, p.z});
  for (const tesk::Vec3& n : t.normals) d.normals.push_back({n.x, n.y, n.z});
  d.uvs = std::move(t.uvs);
  // One white entry per position keeps the array in step with the vertices, though has_colors
  // stays false; the rope's colour is carried by `tint`.
  d.colors.assign(d.positions.size(), {255, 255, 255, 255});
  d.indices = std::move(t.indices);
  if (std::optional<entities::Rgb> c = entities::color_of(e, "color_tint")) d.tint = {(*c)[0], (*c)[1], (*c)[2], 1};
  d.has_colors = false;
  return d;
}

}  // namespace tesk_bake::source2::ropes
