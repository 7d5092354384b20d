// The level of the report tests: the checks' room with one element of every kind
// added (a water material, a breakable, a door, two triggers, a teleport destination,
// two lights, props, an instance collider, hurt volumes), a small sidecar, and the
// writer's inputs around it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/room.h"
#include "dump/dump.h"
#include "symbols/symbols.h"

namespace tesk_diag::testing {

inline Room sample_room() {
  Room r;
  tesk::BakedLevel& l = r.level;
  l.meta.generator = "tesk-bake 0.12.0";
  l.meta.author = "someone";
  l.meta.created_unix = 1700000000;
  l.meta.kind = tesk::MapKind::Q3;
  // Images small enough to store whole.
  tesk::BakedImage tiny;
  tiny.width = tiny.height = 2;
  tiny.encoding = tesk::ImageEncoding::Rgba8;
  tiny.bytes.assign(16, 0x80);
  l.textures[0] = tiny;
  l.lightmaps[0].color = tiny;

  tesk::Material w;  // M1: water, with every extra part, and a texture past the table
  w.name = "textures/liquids/pool";
  w.texture = 9;
  w.kind.blend = tesk::BlendMode::Alpha;
  w.kind.depth_write = false;
  w.kind.sort = 8;
  w.pbr.parms = tesk::PARM_WATER | tesk::PARM_NOLIGHTMAP;
  w.maps.normal = 0;
  w.maps.orm_b = 0;
  w.mask = tesk::MaterialMask{};
  w.pbr.glow = 0;
  w.water = tesk::MaterialWater{{0.2f, 0.5f, 1.5f}, 64, 512, {}, {}, 0.5f, 0.25f, {0.01f, 0.02f}, {-0.03f, 0}};
  w.falloff = tesk::MaterialFalloff{{1, 0.5f, -1}, {0, 0, 0}, 0.75f, -0.25f};
  l.materials.push_back(w);
  tesk::Material glass;  // M2
  glass.name = "glass";
  glass.texture = 0;
  l.materials.push_back(glass);

  add_floor(l, -64, -64, 64, 64, -8, 1);                            // S6 water in a pit
  add_quad(l, {100, 0, 0}, {100, 64, 0}, {100, 64, 32}, {100, 0, 32}, 2);  // S7 glass pane
  l.batches[7].breakable = 0;

  tesk::BakedBreakable b;  // B0
  b.kind = tesk::BreakableKind::Glass;
  b.health = 50;
  b.lo = {98, 0, 0};
  b.hi = {102, 64, 32};
  l.breakables.push_back(b);
  tesk::BakedCollider pane = box_collider({98, 0, 0}, {102, 64, 32});  // C6
  pane.breakable = 0;
  pane.material = 2;
  r.add(pane);

  tesk::BakedDoor d;  // D0
  d.kind = tesk::DoorSlide{{0, 1, 0}, 128};
  d.speed = 100;
  d.wait = 2.5f;
  d.trigger = tesk::DoorTrigger::Use;
  d.lo = {-200, 0, 200};
  d.hi = {-136, 128, 208};
  d.team = "red";
  d.gametypes = 0x3;
  l.doors.push_back(d);
  tesk::BakedCollider leaf = box_collider(d.lo, d.hi);  // C7
  leaf.door = 0;
  leaf.gametypes = 0x3;
  r.add(leaf);

  tesk::BakedTrigger tp;  // G0
  tp.kind = tesk::TriggerTeleport{0};
  tp.lo = {-240, 0, -240};
  tp.hi = {-200, 64, -200};
  l.triggers.push_back(tp);
  tesk::BakedTrigger push;  // G1
  push.kind = tesk::TriggerPush{{0, 800.4f, -2.5f}};
  push.lo = {150, 0, -100};
  push.hi = {200, 16, -50};
  l.triggers.push_back(push);
  l.teleport_dests.push_back({{100, 0, -100}, 90});  // P0

  tesk::PunctualLight point;  // L0
  point.pos = {0, 200, 0};
  point.color = {1, 0.5f, 0.25f};
  point.intensity = 300;
  point.radius = 512;
  point.baked = true;
  l.punctual_lights.push_back(point);
  tesk::PunctualLight spot = point;  // L1
  spot.shape.value = tesk::LightShape::Spot{{0, -1, 0}, 0.9f, 0.8f};
  spot.baked = false;
  l.punctual_lights.push_back(spot);

  tesk::BakedPropModel crate;  // m0
  crate.name = "models/props/crate";
  crate.lo = {-16, 0, -16};
  crate.hi = {16, 32, 16};
  crate.mass = 20;
  crate.hulls.resize(1);
  crate.meshes = {{0, 0, 36}, {2, 0, 12}, {0, 0, 6}};
  l.props.models.push_back(crate);
  tesk::BakedProp p;  // R0: on its side, doubled, placed by E1
  p.model = 0;
  p.pos = {-100, 0, -100};
  p.rot = {0, 0, 0.70710677f, 0.70710677f};
  p.scale = {2, 2, 2};
  p.entity = 1;
  p.motion = tesk::PropMotion::Dynamic;
  p.solidity = tesk::PropSolidity::Debris;
  l.props.props.push_back(p);
  tesk::BakedProp lost;  // R1: names no model
  lost.model = 99;
  lost.pos = {10, 0, 10};
  lost.scale = {1, 2, 1};
  l.props.props.push_back(lost);

  tesk::BakedCollisionModel cm;
  cm.name = "models/props/crate";
  cm.mesh.vertices = {{-16, 0, -16}, {16, 0, -16}, {16, 32, 16}};
  cm.mesh.indices = {0, 1, 2};
  cm.lo = crate.lo;
  cm.hi = crate.hi;
  l.collision_models.push_back(cm);
  tesk::BakedCollider inst;  // C8: the crate's own collider
  inst.shape = tesk::ColliderInstance{0, p.pos, p.rot, p.scale};
  inst.lo = {-132, -32, -132};
  inst.hi = {-68, 32, -68};
  inst.kind = tesk::ColliderKind::Prop;
  r.add(inst);

  tesk::Spawn team;  // W1
  team.pos = {64, 0, 64};
  team.yaw = 180;
  team.kind = tesk::SpawnKind::Team;
  team.team = "blue";
  team.gametypes = 0x1;
  l.spawns.push_back(team);
  l.entities.push_back({"target_speaker", {{"noise", "sound/a.wav"}, {"targetname", "t1"}}});

  tesk::BakedHurtVolume kill;
  kill.name = "void";
  kill.lo = {-300, -1200, -300};
  kill.hi = {300, -1000, 300};
  l.hurt_volumes.push_back(kill);
  tesk::BakedHurtVolume burn = kill;
  burn.kind = tesk::HurtDamage{10, 1};
  l.hurt_volumes.push_back(burn);

  // The sidecar: one source row for the floor collider and the first triangles.
  tesk::symbols::Symbols& s = *r.symbols;
  s.strings = {"floor"};
  tesk::symbols::MaterialSym ms;
  ms.name = "textures/base/floor";
  ms.baked = 0;
  s.materials.push_back(ms);
  tesk::symbols::Source row;
  row.kind = 1;
  row.index = 4;
  row.material = 0;
  row.name = 0;
  s.sources.push_back(row);
  s.colliders.assign(l.colliders.size(), {});
  s.colliders[0] = {0, 2};
  s.tri_runs = {{0, 2, 0}};
  return r;
}

// The writer's inputs for one built room; times are zeroed so that reports compare.
struct Inputs {
  std::unique_ptr<Room::Built> built;
  std::optional<tesk::symbols::Symbols> sidecar;  // a copy: the room may be a temporary
  const tesk::symbols::Symbols* symbols = nullptr;
  Findings findings;
  view::Header header;
  dump::Limits limits;
  std::unique_ptr<dump::Context> ctx;

  Inputs(const Inputs&) = delete;
  Inputs(const Room& room, bool with_findings = true) : built(room.build()), sidecar(room.symbols) {
    symbols = sidecar ? &*sidecar : nullptr;
    built->index.build_ms = 0;
    if (with_findings) findings = analyse_with(built->index, built->lv, built->mesh, symbols, room.options);
    findings.elapsed_ms = 0;
    header.origin = "file";
    header.build = {{"offline", true}};
    ctx = std::make_unique<dump::Context>(dump::Context{std::nullopt, std::nullopt, header, findings, built->index});
  }
  dump::W writer() const { return dump::W(built->lv, built->mesh, symbols, *ctx, limits); }
  std::string report(const dump::Scope& scope) const {
    return dump::dump(scope, built->lv, built->mesh, symbols, *ctx, limits);
  }
};

// The lines of `text` that start with `head`; the first of them, or "(none)".
inline std::vector<std::string> lines_with(const std::string& text, std::string_view head) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view l(text.data() + at, nl - at);
    if (l.starts_with(head)) out.emplace_back(l);
    at = nl + 1;
  }
  return out;
}

inline std::string line_with(const std::string& text, std::string_view head) {
  const auto all = lines_with(text, head);
  return all.empty() ? std::string("(none)") : all.front();
}

}  // namespace tesk_diag::testing
