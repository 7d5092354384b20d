/*
 * Converts placements, class names and path chunks into the forms used for entities. raw flattens
 * a placement into string keys, using the table from known_keys to name its hashed properties.
 * role sorts a class by words in its name. collect_paths walks a parsed tree and gathers named
 * paths, whose nodes path_nodes mirrors along z.
 */
#include "engines/swbf2/entity/entity.h"

#include <fmt/core.h>

#include <cmath>

#include "core/text.h"
#include "engines/swbf2/ucfb/ucfb.h"

namespace tesk_bake::swbf2::entity {

namespace {

// Tree nodes carry name hashes, not text, so they are matched against these values.
constexpr uint32_t PATH = 0x84874d36, NODES = 0x514e905a, NODE = 0xb1c14e0d, POSITION = 0x934f4e0a,
                   ROTATION = 0x21ac415f;

std::string numbers(tesk::Vec3 v) {
  return tesk::text::f32(v.x) + " " + tesk::text::f32(v.y) + " " + tesk::text::f32(v.z);
}

std::vector<PathNode> path_nodes(cfg::Node path) {
  std::vector<PathNode> out;
  for (cfg::Node nodes : path.children()) {
    if (nodes.hash() != NODES) continue;
    for (cfg::Node node : nodes.children()) {
      if (node.hash() != NODE) continue;
      const auto position = node.child(POSITION);
      // A node without three position values is left out, while one without a rotation stays with
      // the identity.
      if (!position || position->values().size() < 3) continue;
      const cfg::Values p = position->values();
      PathNode n;
      n.position = {p.f32(0), p.f32(1), -p.f32(2)};
      if (const auto rotation = node.child(ROTATION); rotation && rotation->values().size() >= 4) {
        // The scalar part is stored first and goes last in the result. Mirroring along z negates
        // the x and y parts: stored (0, 2, 0, 0) has length 2 and becomes (-1, 0, 0, 0).
        const cfg::Values q = rotation->values();
        const float q0 = q.f32(0), q1 = q.f32(1), q2 = q.f32(2), q3 = q.f32(3);
        const float len = std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
        // Four zeros would divide by zero: such a node faces the identity way.
        if (len > 0 && std::isfinite(len)) n.rotation = {-q1 / len, -q2 / len, q3 / len, q0 / len};
      }
      out.push_back(n);
    }
  }
  return out;
}

}  // namespace

// Hashes the names as spelled in KNOWN_KEYS but keeps them in lower case, the form raw writes out.
KnownKeys known_keys() {
  KnownKeys k;
  for (std::string_view name : KNOWN_KEYS) k.emplace(ucfb::name_hash(name), ucfb::lower(name));
  return k;
}

// The placement's own fields go in before its properties, so they win a clash: a "Layer" property
// lands in repeats, behind the "layer" set here.
q3::entities::RawEntity raw(const world::Placed& p, const KnownKeys& keys) {
  q3::entities::RawEntity e;
  // A key already there leaves both strings untouched, so they move on into repeats.
  auto put = [&](std::string&& key, std::string&& value) {
    if (!e.keys.try_emplace(std::move(key), std::move(value)).second)
      e.repeats.emplace_back(std::move(key), std::move(value));
  };
  put("classname", std::string(p.class_name));
  put("targetname", std::string(p.name));
  put("layer", std::string(p.layer));
  put("origin", numbers(p.position));
  if (p.size) put("size", numbers(*p.size));
  for (const auto& [hash, value] : p.properties) {
    auto known = keys.find(hash);
    // An unknown hash is padded to eight digits, so 0xab becomes "prop_000000ab".
    put(known != keys.end() ? std::string(known->second) : fmt::format("prop_{:08x}", hash), std::string(value));
  }
  return e;
}

EntityRole role(std::string_view class_name) {
  const std::string c = ucfb::lower(class_name);
  if (!c.starts_with("com_")) return EntityRole::None;
  // Order decides when several words match: "com_snd_flag" is a Flag, because "flag" stands before
  // "snd".
  static constexpr std::pair<std::string_view, EntityRole> WORDS[] = {
      {"controlzone", EntityRole::ControlZone}, {"flag", EntityRole::Flag},   {"ctfbase", EntityRole::Flag},
      {"recharge", EntityRole::Pickup},         {"item_", EntityRole::Pickup}, {"snd", EntityRole::Effect},
      {"sound", EntityRole::Effect},            {"effect", EntityRole::Effect}};
  for (const auto& [word, r] : WORDS)
    if (c.find(word) != std::string::npos) return r;
  return EntityRole::None;
}

void collect_paths(cfg::Node node, PathNodes& out) {
  for (cfg::Node child : node.children()) {
    if (child.hash() != PATH) continue;
    const auto text = child.text();
    if (!text) continue;
    std::vector<PathNode> nodes = path_nodes(child);
    // A path without usable nodes does not claim its name, so a later path of that name can still
    // be stored.
    if (!nodes.empty()) out.try_emplace(ucfb::lower(*text), std::move(nodes));
  }
  // The tree's depth is capped by the parser, so this recursion is too.
  for (cfg::Node child : node.children()) collect_paths(child, out);
}

}  // namespace tesk_bake::swbf2::entity
