/*
 * Parses a light chunk into light definitions and global settings, then derives the sun and the
 * punctual lights from them. read fills a Lights through light_def and colour, keeping game axes.
 * sun and punctual both work from that result and split it by the light1 name and the kind, and
 * both use direction, which also changes to the level's axes.
 */
#include "engines/swbf2/light/light.h"

#include <cmath>

namespace tesk_bake::swbf2::light {

namespace {

constexpr uint32_t LIGHT = 0xE29D1E2F, TYPE = 0x5127F14D, POSITION = 0x934F4E0A, ROTATION = 0x21AC415F,
                   COLOR = 0x3D7E6258, RANGE = 0xFADC0CD2, CONE = 0xDD404B6A, STATIC = 0xD290C23B,
                   GLOBAL_LIGHTS = 0xF7548F33, LIGHT1 = 0xDB56693A, LIGHT2 = 0xDA5667A7, TOP = 0xA710DC3C,
                   BOTTOM = 0x4EA76B2A;

// Light names are compared without regard to case, both for finding the sun and for leaving it out
// of the punctual lights.
bool same_name(std::string_view a, std::string_view b) { return ucfb::lower(a) == ucfb::lower(b); }

LightDef light_def(cfg::Node n, std::string_view name) {
  LightDef l;
  l.name = std::string(name);
  if (auto t = n.child(TYPE); t && !t->values().empty()) l.kind = t->values().f32(0);
  if (auto p = n.child(POSITION); p && p->values().size() >= 3) {
    const cfg::Values v = p->values();
    l.position = {v.f32(0), v.f32(1), v.f32(2)};
  }
  if (auto r = n.child(ROTATION); r && r->values().size() >= 4) {
    const cfg::Values v = r->values();
    // The scalar is stored first, while LightDef keeps it last, so the values are reordered as
    // they are normalised.
    const float w = v.f32(0), x = v.f32(1), y = v.f32(2), z = v.f32(3);
    // Four zeros give NaN here, which later gives no sun and a zero spot direction.
    const float len = std::sqrt(w * w + x * x + y * y + z * z);
    l.rotation = {x / len, y / len, z / len, w / len};
  }
  if (auto c = n.child(COLOR))
    if (auto v = colour(c->values())) l.colour = *v;
  if (auto r = n.child(RANGE); r && !r->values().empty()) l.range = r->values().f32(0);
  if (auto c = n.child(CONE); c && c->values().size() >= 2) l.cone = std::array{c->values().f32(0), c->values().f32(1)};
  // Only the key's presence counts; its value is not read.
  l.is_static = n.child(STATIC).has_value();
  return l;
}

std::optional<std::string> text_of(cfg::Node parent, uint32_t hash) {
  if (auto c = parent.child(hash))
    if (auto t = c->text()) return std::string(*t);
  return std::nullopt;
}

}  // namespace

std::optional<tesk::Vec3> colour(const cfg::Values& v) {
  if (v.size() < 3) return std::nullopt;
  tesk::Vec3 c{v.f32(0), v.f32(1), v.f32(2)};
  // The margin above 1 tolerates rounding in unit colours. (255, 128, 0) becomes about (1, 0.5,
  // 0), while (1, 0, 0) is left alone. One large component rescales all three, which keeps their
  // ratios.
  if (c.x > 1.001f || c.y > 1.001f || c.z > 1.001f) c = c * (1.0f / 255.0f);
  return c;
}

Lights read(const ucfb::Chunk& lght) {
  Lights out;
  const cfg::Tree tree = cfg::parse(lght.data);
  const cfg::Node root = tree.root();
  bool global_seen = false;
  for (cfg::Node n : root.children()) {
    if (n.hash() == LIGHT) {
      // A light without a name is dropped.
      if (auto name = n.text()) out.lights.push_back(light_def(n, *name));
    } else if (n.hash() == GLOBAL_LIGHTS && !global_seen) {
      // Only the first block of this kind is used, even if it lacks some keys.
      global_seen = true;
      out.light1 = text_of(n, LIGHT1);
      out.light2 = text_of(n, LIGHT2);
      std::optional<tesk::Vec3> top, bottom;
      if (auto t = n.child(TOP)) top = colour(t->values());
      if (auto b = n.child(BOTTOM)) bottom = colour(b->values());
      // Ambient needs both colours; one alone leaves it unset.
      if (top && bottom) out.ambient = std::pair{*top, *bottom};
    }
  }
  return out;
}

std::optional<tesk::Vec3> direction(const std::array<float, 4>& r) {
  const float x = r[0], y = r[1], z = r[2], w = r[3];
  // This is (0, 0, 1) turned by the quaternion, the third column of its rotation matrix.
  const tesk::Vec3 a{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  const float len = tesk::length(a);
  // Written as a negated test so that a NaN length, which fails every comparison, is rejected too.
  if (!(len > 0 && std::isfinite(len))) return std::nullopt;
  // Negating the axis and then mirroring z leaves z with its sign, so the identity rotation gives
  // (0, 0, 1).
  return tesk::Vec3{-a.x, -a.y, a.z} / len;
}

std::optional<tesk::Sun> sun(const Lights& lights) {
  if (!lights.light1 || lights.lights.empty()) return std::nullopt;
  for (const LightDef& l : lights.lights) {
    if (!same_name(l.name, *lights.light1)) continue;
    // The first light with the matching name decides: if it is not directional there is no sun,
    // and later lights of the same name are not tried.
    if (l.kind != 1.0f) return std::nullopt;
    const auto d = direction(l.rotation);
    if (!d || tesk::length_sq(*d) < 0.5f) return std::nullopt;
    tesk::Sun s;
    s.direction = *d;
    s.color = l.colour;
    s.intensity = 1.0f;
    return s;
  }
  return std::nullopt;
}

std::vector<tesk::PunctualLight> punctual(const Lights& lights, float s) {
  std::vector<tesk::PunctualLight> out;
  const std::string_view sun_name = lights.light1 ? std::string_view(*lights.light1) : std::string_view();
  for (const LightDef& l : lights.lights) {
    if (same_name(l.name, sun_name) || l.kind == 1.0f) continue;
    const float radius = l.range * s;
    // The negated test also drops a NaN radius, along with zero and negative ones.
    if (!(radius > 0)) continue;
    tesk::PunctualLight p;
    if (l.kind == 3.0f) {
      tesk::LightShape::Spot spot;
      if (l.cone) {
        // The larger angle is the outer one, whichever comes first. Cone (0.5, 0.8) gives an outer
        // cosine of about 0.697 and an inner one of about 0.878; with (0.8, 0.5) both are 0.697,
        // as the inner cosine is never below the outer.
        spot.outer_cos = std::cos(std::max((*l.cone)[0], (*l.cone)[1]));
        spot.inner_cos = std::max(std::cos((*l.cone)[0]), spot.outer_cos);
      } else {
        spot.inner_cos = 0.8775826f;
        spot.outer_cos = 0.6967067f;
      }
      spot.dir = direction(l.rotation).value_or(tesk::Vec3{});
      p.shape.value = spot;
    }
    // Game position to scene position: scaled, with z mirrored as in direction.
    p.pos = {s * l.position.x, s * l.position.y, -s * l.position.z};
    p.color = l.colour;
    p.intensity = 1.0f;
    p.radius = radius;
    p.baked = l.is_static;
    out.push_back(p);
  }
  return out;
}

}  // namespace tesk_bake::swbf2::light
