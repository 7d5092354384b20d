/*
 * Turns a model's collision tree into hulls, triangle meshes, attributes and surface hashes, and
 * judges from an attribute whether it stops players or projectiles. parse hands the block's tree
 * to from_value, which fills one Phys: attributes and surface hashes first, then the shapes,
 * appended by read_hull and read_mesh. Shapes refer to attributes and surfaces by index, which is
 * not checked here. Tokens stored as hashes are named through a table built once with murmur2 from
 * a fixed list. Surfaces works apart from this: it loads its own table, and flags follows a hash
 * through names and base hashes to collider flags.
 */
#include "engines/source2/resources/phys/phys.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "assembly/hull/tools.h"
#include "core/error.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "images/surfaceprops/surfaceprops.h"

namespace tesk_bake::source2::phys {

namespace {

using kv3::Value;

// Keep these in lower case: they are hashed exactly as spelled, and the rules of Attribute compare
// them with lower-case literals. An entry that appears twice is harmless, as the table keeps the
// first.
constexpr std::array<std::string_view, 65> TOKENS = {
    "default", "solid", "nonsolid", "conditionallysolid", "trigger", "debris", "player", "csgo_player",
    "csgo_player_movement", "playerclip", "csgo_opaque_player_clip", "npc", "npcclip", "grenadeclip",
    "csgo_grenadeclip", "csgo_thrown_grenade", "passbullets", "bullet", "weapon", "projectile", "sky", "water",
    "ladder", "ladderclip", "invisibleladder", "navignore", "nav", "hitbox", "blocklight", "csgo_blocklight",
    "blocklos", "csgo_blocklos", "smokeclip", "blocksmoke", "csgo_blocksmoke", "csgo_smoke_clip", "csgo_team1_clip",
    "csgo_team2_clip", "csgo_hostage_clip", "csgo_drone_clip", "drone", "csgo_movement", "csgo_bullet_clip",
    "blockbullets", "csgo_blockbullets", "csgo_opaque_bullet_clip", "physicsprop", "prop", "world", "static",
    "dynamic", "vehicle", "csgo_grenade_clip", "window", "blocklight", "blocklos", "blocksound", "citadel_ability",
    "citadel_bullet", "citadel_projectile", "citadel_foliage", "citadel_blockcamera", "citadel_obscured",
    "citadel_camera_can_pass_through", "citadel_skyclip",
};

// Candidates for a surface hash the game's table does not name: metal, wood and plain
// names, then the surface kinds of the Source surface table in its order.
constexpr std::array<std::string_view, 88> SURFACE_CANDIDATES = {
    "metal", "metalgrate", "metalvent", "metalpanel", "chain", "chainlink", "solidmetal", "canister",
    "floating_metal_barrel", "metal_box", "metalvehicle", "weapon", "computer", "roller", "slipperymetal",
    "metal_barrel", "popcan", "paintcan",
    "wood", "wood_box", "wood_crate", "wood_plank", "wood_panel", "wood_solid", "wood_furniture", "wood_lowdensity",
    "cardboard", "paper",
    "concrete", "brick", "rock", "stone", "tile", "gravel", "asphalt", "plaster", "default", "dirt", "sand", "grass",
    "mud", "glass", "ceramic", "boulder",
    "dirt", "sand", "wet_sand", "quicksand", "grass", "slowgrass", "sugarcane", "gravel", "mud", "wet_mud",
    "slipperyslime", "snow", "ice", "water", "wet", "puddle", "wade", "slime", "glass", "glassfloor", "glassbottle",
    "tile", "ceramic", "porcelain", "pottery", "potterylarge", "ceiling_tile", "carpet", "upholstery", "cloth",
    "plastic", "plastic_barrel", "plastic_box", "plastic_solid", "plasticbottle", "plastic_dumpster",
    "plastic_milkcrate", "rubber", "rubbertire", "jeeptire", "metalgrate", "grate", "chainlink", "chain",
};

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Accepts null, so the result of a lookup can be passed straight in.
std::optional<int64_t> number(const Value* v) { return v ? v->as_int() : std::nullopt; }
// A missing, non-integer or negative index becomes 0, the first entry. A too large one is kept, so
// users of the index must check it.
size_t index_of(const Value* v) {
  auto n = number(v);
  return n && *n > 0 ? static_cast<size_t>(*n) : 0;
}

void note(std::vector<uint32_t>& unresolved, uint32_t h) {
  if (std::find(unresolved.begin(), unresolved.end(), h) == unresolved.end()) unresolved.push_back(h);
}

// True when the list shares at least one token with `any`. The comparison is exact, and an empty
// list never matches.
bool holds(const std::vector<std::string>& list, std::initializer_list<std::string_view> any) {
  for (const auto& t : list)
    for (std::string_view a : any)
      if (t == a) return true;
  return false;
}

std::vector<Point> points_of(const Value* blob) {
  std::vector<Point> out;
  const auto* b = blob ? std::get_if<kv3::Blob>(&blob->v) : nullptr;
  if (!b) return out;
  // A point is three 4-byte floats. Trailing bytes that do not fill one are dropped: 30 bytes give
  // 2 points.
  const size_t n = b->bytes.size() / 12;
  out.resize(n);
  if (n) std::memcpy(out.data(), b->bytes.data(), n * 12);
  return out;
}

// The result points into the value tree and must not outlive it.
const kv3::BlobBytes* blob_of(const Value* v) {
  const auto* b = v ? std::get_if<kv3::Blob>(&v->v) : nullptr;
  return b ? &b->bytes : nullptr;
}

void read_hull(const Value& e, Phys& out) {
  PhysHull h;
  h.attribute = index_of(e.get("m_nCollisionAttributeIndex"));
  h.surface = index_of(e.get("m_nSurfacePropertyIndex"));
  const Value* hull = e.get("m_Hull");
  if (!hull || !hull->object()) return;
  const Value* pos = hull->get("m_VertexPositions");
  // The second key is read only when the first is absent, not when the first is present but holds
  // no blob.
  h.points = points_of(pos ? pos : hull->get("m_Vertices"));
  const auto* edges_blob = blob_of(hull->get("m_Edges"));
  const std::span<const uint8_t> edges = edges_blob ? edges_blob->span() : std::span<const uint8_t>();
  // An edge is four bytes, of which byte 0 (the next edge around the face) and byte 2 (the vertex
  // it starts from) are used. A face is one byte, the number of its first edge.
  const size_t edge_count = edges.size() / 4;
  if (const auto* faces = blob_of(hull->get("m_Faces")))
    for (uint8_t s : *faces) {
      std::vector<size_t> face;
      size_t e2 = s;
      // Walks the ring of one face. For first edge 5 it takes the vertex at byte 22 and the next
      // edge at byte 20, until edge 5 comes round again. The limit on the face's size stops a ring
      // that never returns to its start, and an edge number out of range ends the walk too.
      while (e2 < edge_count) {
        face.push_back(edges[4 * e2 + 2]);
        e2 = edges[4 * e2];
        if (e2 == s || face.size() >= edge_count) break;
      }
      if (face.size() > 2) h.faces.push_back(std::move(face));
    }
  // One index out of range condemns all stored faces, since a hull with a face missing would not
  // be closed.
  bool valid = h.faces.size() >= 4;
  for (const auto& f : h.faces)
    for (size_t i : f) valid &= i < h.points.size();
  if (!valid) {
    // Cleared even when nothing is recomputed, so a hull with bad faces and too many points fails
    // the last test and is left out.
    h.faces.clear();
    // Bounded: the face finder tries every triple of points.
    if (h.points.size() >= 4 && h.points.size() <= MAX_RECOMPUTED_HULL_POINTS) {
      std::vector<tesk::Vec3> pts;
      for (const auto& p : h.points) pts.push_back({p[0], p[1], p[2]});
      h.faces = hull::hull_faces(pts).faces;
    }
  }
  // Four points and four faces are the least a solid can have, as in a tetrahedron. Anything less
  // is dropped without a message.
  if (h.points.size() >= 4 && h.faces.size() >= 4) out.hulls.push_back(std::move(h));
}

void read_mesh(const Value& e, Phys& out) {
  PhysMesh m;
  m.attribute = index_of(e.get("m_nCollisionAttributeIndex"));
  m.surface = index_of(e.get("m_nSurfacePropertyIndex"));
  const Value* mesh = e.get("m_Mesh");
  if (!mesh || !mesh->object()) return;
  m.points = points_of(mesh->get("m_Vertices"));
  std::vector<int32_t> raw;
  if (const auto* t = blob_of(mesh->get("m_Triangles"))) {
    // Indices are signed 32-bit integers, three to a triangle. They are copied out because the
    // blob's bytes need not be aligned for them.
    raw.resize(t->size() / 4);
    if (!raw.empty()) std::memcpy(raw.data(), t->data(), raw.size() * 4);
  }
  std::vector<size_t> materials;
  // An entry that is not an integer becomes 0 instead of being skipped, which keeps the list in
  // step with the triangles.
  if (const Value* ma = mesh->get("m_Materials"); ma && ma->as_array())
    for (const Value& x : *ma->as_array()) materials.push_back(static_cast<uint32_t>(x.as_int().value_or(0)));
  // Materials count only when there is exactly one per triangle: 30 indices need 10 of them.
  // Otherwise the whole list is ignored and m.materials stays empty.
  const bool use = materials.size() * 3 == raw.size();
  const size_t tris = raw.size() / 3;
  for (size_t t = 0; t < tris; ++t) {
    const int32_t a = raw[3 * t], b = raw[3 * t + 1], c = raw[3 * t + 2];
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    auto ok = [&](int32_t i) { return i >= 0 && static_cast<size_t>(i) < m.points.size(); };
    // A bad triangle is skipped together with its material, so the two output lists stay parallel.
    if (!ok(a) || !ok(b) || !ok(c)) continue;
    m.triangles.push_back({size_t(a), size_t(b), size_t(c)});
    if (use) m.materials.push_back(materials[t]);
  }
  if (!m.triangles.empty()) out.meshes.push_back(std::move(m));
}

}  // namespace

uint32_t murmur2(std::string_view bytes, uint32_t seed) {
  constexpr uint32_t M = 0x5bd1e995;
  // The length goes into the starting state, so strings that differ only in trailing zero bytes
  // start from different states. Letter case matters: callers must pass the spelling that was
  // hashed.
  uint32_t h = seed ^ static_cast<uint32_t>(bytes.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  while (n >= 4) {
    uint32_t k;
    std::memcpy(&k, p, 4);
    k *= M;
    k ^= k >> 24;
    k *= M;
    h *= M;
    h ^= k;
    p += 4;
    n -= 4;
  }
  // Mixes in the last one to three bytes, falling through so that the multiplication happens once.
  // For "metal" the loop takes "meta" and this takes "l".
  switch (n) {
    case 3: h ^= uint32_t(p[2]) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(p[1]) << 8; [[fallthrough]];
    case 1: h ^= p[0]; h *= M;
  }
  h ^= h >> 13;
  h *= M;
  h ^= h >> 15;
  return h;
}

const std::unordered_map<uint32_t, std::string>& token_names() {
  static std::once_flag once;
  static std::unordered_map<uint32_t, std::string>* table;
  // Threads that arrive during the first call wait until the table is full. It is never deleted,
  // so the returned reference stays valid until the process ends.
  std::call_once(once, [] {
    table = new std::unordered_map<uint32_t, std::string>();
    for (std::string_view t : TOKENS) table->emplace(murmur2(t), std::string(t));
  });
  return *table;
}

std::vector<std::string> tags(const Value& v, std::string_view strings_key, std::string_view hashes_key,
                              std::vector<uint32_t>& unresolved) {
  std::vector<std::string> out;
  if (!v.object()) return out;
  for (const Value& s : v.array(strings_key))
    if (const kv3::String* t = s.string()) out.push_back(lower(*t));
  // A single string is enough for the hashes to be ignored, and then none of them is noted as
  // unresolved.
  if (!out.empty()) return out;
  const auto& names = token_names();
  for (const Value& x : v.array(hashes_key)) {
    auto n = x.as_int();
    if (!n) continue;
    // Keeps the low 32 bits, so a hash stored as a negative number still matches: -1 becomes
    // 4294967295.
    const uint32_t h = static_cast<uint32_t>(*n);
    if (auto it = names.find(h); it != names.end())
      out.push_back(it->second);
    else
      note(unresolved, h);
  }
  return out;
}

Attribute Attribute::from_value(const Value& v) {
  Attribute a;
  if (v.object()) {
    const Value* gs = v.get("m_CollisionGroupString");
    // An empty group string counts as missing, and the hash is tried instead.
    if (gs && gs->string() && !gs->string()->empty()) {
      a.group = lower(*gs->string());
    } else if (auto n = number(v.get("m_CollisionGroup"))) {
      const uint32_t h = static_cast<uint32_t>(*n);
      const auto& names = token_names();
      if (auto it = names.find(h); it != names.end())
        a.group = it->second;
      else
        note(a.unresolved, h);
    }
  }
  // The three lists share one unresolved list with the group, whose hash comes first if it is
  // unknown. For a value that is no object the lists stay empty.
  a.interact_as = tags(v, "m_InteractAsStrings", "m_InteractAs", a.unresolved);
  a.interact_with = tags(v, "m_InteractWithStrings", "m_InteractWith", a.unresolved);
  a.interact_exclude = tags(v, "m_InteractExcludeStrings", "m_InteractExclude", a.unresolved);
  return a;
}

// The order of the tests decides. Group, exclusion and interact_with can refuse first, then a
// solid token wins over any non-solid one: {"solid", "water"} is solid, {"water"} is not. Tokens
// in neither list, such as "ladder", end up solid.
bool Attribute::player_solid() const {
  if (group == "trigger" || group == "nonsolid" || group == "debris") return false;
  if (holds(interact_exclude, {"player", "csgo_player", "csgo_player_movement"})) return false;
  // An empty interact_with restricts nothing. Unknown hashes are not in it, so a list made only of
  // those counts as empty.
  if (!interact_with.empty() &&
      !holds(interact_with, {"player", "default", "playerclip", "csgo_player", "csgo_player_movement"}))
    return false;
  if (holds(interact_as, {"solid", "window", "default", "playerclip", "passbullets", "citadel_skyclip",
                          "csgo_opaque_player_clip"}))
    return true;
  // With no tokens the group alone decides, so a wholly empty attribute is solid to players.
  if (interact_as.empty()) return group != "npcclip";
  // Tested after the solid tokens, so a shape in this group that also carries "playerclip" has
  // already been called solid.
  if (group == "npcclip") return false;
  if (holds(interact_as, {"sky", "water", "debris", "weapon", "npcclip", "trigger", "blocklos", "navignore",
                          "projectile", "blocklight", "blocksound", "blocksmoke", "grenadeclip", "citadel_foliage",
                          "csgo_blocksmoke", "csgo_smoke_clip", "citadel_obscured", "csgo_grenadeclip",
                          "csgo_grenade_clip", "citadel_blockcamera", "citadel_camera_can_pass_through"}))
    return false;
  return true;
}

bool Attribute::player_through() const {
  if (!holds(interact_exclude, {"player", "csgo_player", "csgo_player_movement"})) return false;
  // Asks whether the exclusion alone lets players pass: a copy without the player tokens must be
  // solid. {"solid"} excluding "player" qualifies, {"water"} excluding "player" does not.
  Attribute copy = *this;
  std::erase_if(copy.interact_exclude,
                [](const std::string& t) { return t == "player" || t == "csgo_player" || t == "csgo_player_movement"; });
  if (!copy.player_solid()) return false;
  // These tokens rule the shape out even when the copy is solid, so {"solid", "npcclip"} excluding
  // "player" gives false.
  return !holds(interact_as, {"npcclip", "passbullets", "playerclip"});
}

bool Attribute::projectile_through() const {
  // Either condition is enough; the group and interact_with play no part.
  return holds(interact_as, {"npcclip", "playerclip"}) || holds(interact_exclude, {"grenade", "projectile", "csgo_thrown_grenade"});
}

// For example "default as solid+window with - not player", where "-" is an empty list and "?"
// stands for an unknown group.
std::string Attribute::label() const {
  auto joined = [](const std::vector<std::string>& l) {
    if (l.empty()) return std::string("-");
    std::string s;
    for (size_t i = 0; i < l.size(); ++i) s += (i ? "+" : "") + l[i];
    return s;
  };
  std::string out = fmt::format("{} as {} with {} not {}", group.empty() ? "?" : group, joined(interact_as),
                                joined(interact_with), joined(interact_exclude));
  if (!unresolved.empty()) {
    out += " unresolved ";
    for (size_t i = 0; i < unresolved.size(); ++i) out += (i ? "+" : "") + std::to_string(unresolved[i]);
  }
  return out;
}

Phys from_value(const Value& v) {
  Phys p;
  if (!v.object()) return p;
  // An entry that is no object still adds an empty Attribute, so the indices held by hulls and
  // meshes keep pointing at the right one.
  if (const Value* a = v.get("m_collisionAttributes"); a && a->as_array())
    for (const Value& e : *a->as_array()) p.attributes.push_back(Attribute::from_value(e));
  if (const Value* s = v.get("m_surfacePropertyHashes"); s && s->as_array())
    for (const Value& e : *s->as_array())
      if (auto n = e.as_int()) p.surface_hashes.push_back(static_cast<uint32_t>(*n));
  const Value* parts = v.get("m_parts");
  if (!parts || !parts->as_array()) return p;
  // Shapes of all parts go into the same two lists, and the part a shape came from is not kept.
  for (const Value& part : *parts->as_array()) {
    const Value* shape = part.object() ? part.get("m_rnShape") : nullptr;
    if (!shape || !shape->object()) continue;
    if (const Value* hulls = shape->get("m_hulls"); hulls && hulls->as_array())
      for (const Value& e : *hulls->as_array())
        if (e.object() && e.get("m_Hull")) read_hull(e, p);
    if (const Value* meshes = shape->get("m_meshes"); meshes && meshes->as_array())
      for (const Value& e : *meshes->as_array())
        if (e.object() && e.get("m_Mesh")) read_mesh(e, p);
  }
  return p;
}

Phys parse(const resource::Resource& r) { return from_value(r.kv3("PHYS")); }

Surfaces Surfaces::from_value(const Value& v) {
  Surfaces s;
  for (const Value& e : v.array("SurfacePropertiesList")) {
    if (!e.object()) continue;
    const Value* n = e.get("surfacePropertyName");
    if (!n || !n->string() || n->string()->empty()) continue;
    std::string name = lower(*n->string());
    auto h = number(e.get("m_nameHash"));
    // Without a stored hash the lower-case name is hashed, so this must run before the name is
    // moved into the table.
    const uint32_t hash = h ? static_cast<uint32_t>(*h) : murmur2(name);
    // Zero stands for no base, and flags stops on it.
    const uint32_t base = static_cast<uint32_t>(number(e.get("m_baseNameHash")).value_or(0));
    // A later entry with the same hash replaces the earlier one.
    s.table[hash] = {std::move(name), base};
  }
  return s;
}

std::pair<Surfaces, std::optional<std::string>> Surfaces::load(const vfs::Source2Vfs& vfs) {
  constexpr std::string_view PATH = "surfaceproperties/surfaceproperties.vsurf";
  // A missing or unreadable table is not fatal: the caller gets an empty one with a note, and
  // flags still recognises hashes of the candidate names.
  try {
    auto r = vfs.read_resource(PATH);
    if (!r) return {Surfaces{}, fmt::format("{}: missing, surfaces known by name alone", PATH)};
    return {from_value(r->kv3("DATA")), std::nullopt};
  } catch (const tesk::Error& e) {
    return {Surfaces{}, fmt::format("{}: {}", PATH, e.message())};
  }
}

uint32_t Surfaces::flags(uint32_t hash) const {
  // The limit ends a loop of bases such as A to B to A. The usual exits come earlier: a name with
  // known flags, or no base left to follow.
  for (int round = 0; round < 16; ++round) {
    std::optional<std::string> name;
    auto it = table.find(hash);
    if (it != table.end()) {
      name = it->second.first;
    } else {
      // A candidate gives only a name, never a base, so a hash found this way is settled within
      // this round.
      for (std::string_view c : SURFACE_CANDIDATES)
        if (murmur2(c) == hash) {
          name = std::string(c);
          break;
        }
      if (!name) return 0;
    }
    // The surface's own name is tried before its base, so a base counts only when the more
    // specific name has no flags.
    if (auto f = bake::surfaceprops::surface_of_prop(*name)) return *f;
    if (it == table.end() || it->second.second == 0 || it->second.second == hash) return 0;
    hash = it->second.second;
  }
  return 0;
}

}  // namespace tesk_bake::source2::phys
