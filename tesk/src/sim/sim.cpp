/*
 * Turns a simulation level into one FlatBuffers buffer and back. Most record kinds have a writer
 * and a reader that mirror each other field by field, so a change to one side needs the same
 * change on the other. sim_encode finishes the child strings, lists and tables first and the root
 * last; sim_decode copies what it reads into an owned file::Sim. Numbers read for enumerations and
 * union types are range-checked before they are cast, and a bad one ends the decode with an error.
 * Colliders alone are decoded on the pool, the other lists one record after another.
 * sim_upgrade_flags is a separate step that the caller runs after decoding.
 */
#include "sim/sim.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <cstring>
#include <type_traits>

#include "codec/fb_read.h"
#include "codec/fbvec.h"
#include "codec/origin.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "sim_bfbs_generated.h"
#include "sim_generated.h"

namespace tesk::codec {

namespace fs = tesk::fb::sim;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::Vector;

// FlatBuffers stores scalars little-endian, and the list copies below move whole blocks of bytes
// without swapping any.
static_assert(FLATBUFFERS_LITTLEENDIAN, "list copies assume a little-endian host");
// The block copies treat model records and stored records as the same bytes, so a size that drifts
// on one side must stop the build here instead of shifting every record after the first. Only
// sizes are compared: the order of the fields inside a record has to be kept equal by hand.
static_assert(sizeof(Plane) == 16 && std::is_trivially_copyable_v<Plane>);
static_assert(sizeof(Point3) == 12 && sizeof(fb::Vec3) == 12);
static_assert(sizeof(Waypoint) == 20 && sizeof(fs::Waypoint) == 20);
static_assert(sizeof(BakedTeleportDest) == 16 && sizeof(fs::TeleportDest) == 16);

namespace {

// ---- shared field rules ----

flatbuffers::Optional<uint32_t> opt_out(const std::optional<uint32_t>& o) {
  // An optional scalar has no default in the table, so an engaged zero is written and an empty
  // optional leaves the field out. Index 0 and "none" therefore stay different after a round trip.
  if (o) return *o;
  return flatbuffers::nullopt;
}

// The reverse of opt_out for whatever scalar width the field has; breakable_in also uses it for
// the eight-bit harmed_by.
template <typename T>
std::optional<T> opt_in(flatbuffers::Optional<T> o) {
  if (o) return *o;
  return std::nullopt;
}

// Keeps a missing string apart from an empty one: missing gives nullopt, a stored "" gives an
// engaged empty string. text_in below folds both into an empty string, so it suits only fields
// where the difference has no meaning.
std::optional<std::string> team_in(const flatbuffers::String* s) {
  if (!s) return std::nullopt;
  return s->str();
}

std::string text_in(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

// A zero offset makes the builder leave the field out, which team_in reads back as nullopt.
Offset<flatbuffers::String> team_out(FlatBufferBuilder& b, const std::optional<std::string>& team) {
  return team ? b.CreateString(*team) : Offset<flatbuffers::String>();
}

// Pairs with the writers that pass a null box pointer when there is no trigger box.
std::optional<Box3> maybe_box(const fb::Bounds* b) {
  if (!b) return std::nullopt;
  return box_in(b);
}

// Element-for-element copies of vectors whose stored layout is the model's layout.
template <typename Model, typename Stored>
std::vector<Model> copy_in(const Vector<Stored>* v) {
  // For lists of structs the generated vector type holds `const T*`, for lists of scalars the
  // plain type. Removing the pointer gives the size of the stored element in both cases.
  static_assert(sizeof(Model) == sizeof(std::remove_pointer_t<Stored>));
  std::vector<Model> out;
  if (!v || v->size() == 0) return out;
  out.resize(v->size());
  std::memcpy(out.data(), v->Data(), v->size() * sizeof(Model));
  return out;
}

// The same into a shape list, whose buffer the current arena fill may give.
template <typename Model, typename Stored>
void copy_into(ArenaVector<Model>& out, const Vector<Stored>* v) {
  static_assert(sizeof(Model) == sizeof(std::remove_pointer_t<Stored>) && std::is_trivially_copyable_v<Model>);
  // An absent or empty stored list leaves `out` as it was, so callers hand in a freshly built
  // list.
  if (!v || v->size() == 0) return;
  const auto* first = reinterpret_cast<const Model*>(v->Data());
  out.assign(first, first + v->size());
}

// The builder's uninitialised struct vectors align to the struct's size (20 for a
// waypoint), which breaks the alignment of the whole buffer; this copies the bytes in
// with the struct's own alignment instead.
template <typename Stored, typename Model>
Offset<Vector<const Stored*>> structs_out(FlatBufferBuilder& b, const Model* data, size_t n) {
  // With n of 0 this still writes a vector of length zero. A writer that wants the field left out
  // has to test for empty first, as mover_out and ride_out do with their paths.
  static_assert(sizeof(Model) == sizeof(Stored) && std::is_trivially_copyable_v<Model>);
  // Only the bytes are read, through the builder's byte copy.
  return b.CreateVectorOfStructs(reinterpret_cast<const Stored*>(data), n);
}

template <typename Stored, typename Model>
Offset<Vector<const Stored*>> structs_out(FlatBufferBuilder& b, const std::vector<Model>& list) {
  return structs_out<Stored>(b, list.data(), list.size());
}

template <typename Points>
Offset<Vector<const fb::Vec3*>> points_out(FlatBufferBuilder& b, const Points& pts) {
  return structs_out<fb::Vec3>(b, pts.data(), pts.size());
}

Offset<Vector<uint32_t>> u32_out(FlatBufferBuilder& b, const ArenaVector<uint32_t>& v) {
  return b.CreateVector(v.data(), v.size());
}

// A list that is written only when it is not empty.
Offset<Vector<uint32_t>> u32_out_nonempty(FlatBufferBuilder& b, const std::vector<uint32_t>& v) {
  // The zero offset drops the field from the table, and copy_in turns the missing field back into
  // an empty list, so nothing is lost by leaving it out.
  return v.empty() ? Offset<Vector<uint32_t>>() : b.CreateVector(v);
}

template <typename Enum>
uint8_t byte(Enum e) {
  return static_cast<uint8_t>(e);
}

// ---- colliders ----

Offset<fs::Collider> collider_out(FlatBufferBuilder& b, const BakedCollider& c) {
  // A FlatBuffers table cannot be started while another is open. The body is therefore finished
  // first and only its offset goes into the collider; the other writers here follow the same
  // order.
  Offset<void> body;
  // Union type 0 means "none" in FlatBuffers, so the stored number is the variant index plus one:
  // planes at index 0 are stored as 1, an instance at index 3 as 4. Reordering the variant's
  // alternatives would change what stored files mean, and collider_in's switch would no longer
  // match.
  auto type = static_cast<fs::ColliderShape>(c.shape.index() + 1);
  if (const auto* p = std::get_if<ColliderPlanes>(&c.shape)) {
    auto planes = structs_out<fs::Plane>(b, p->planes.data(), p->planes.size());
    body = fs::CreatePlanes(b, planes).Union();
  } else if (const auto* h = std::get_if<BakedHull>(&c.shape)) {
    body = hull_out(b, *h).Union();
  } else if (const auto* m = std::get_if<BakedMesh>(&c.shape)) {
    body = mesh_out(b, *m).Union();
  } else {
    const auto& in = std::get<ColliderInstance>(c.shape);
    // The largest component, a comparison taking the other value when one is NaN.
    auto larger = [](float x, float y) {
      if (std::isnan(x)) return y;
      if (std::isnan(y)) return x;
      return x < y ? y : x;
    };
    // For a scale of (NaN, 2, 0.5) the inner call gives 2 and the outer one keeps 2; the result is
    // NaN only when all three are. The comparison is signed, so (-3, 1, 1) gives 1.
    float largest = larger(larger(in.scale[0], in.scale[1]), in.scale[2]);
    fb::Vec3 scale3 = v3(in.scale), pos = v3(in.pos);
    fb::Quat rot(in.rot[0], in.rot[1], in.rot[2], in.rot[3]);
    // Both forms of the scale are written: the single largest value and the full three components.
    // collider_in uses the three when they are there and spreads the single value over all axes
    // otherwise.
    body = fs::CreateInstance(b, in.model, &pos, &rot, largest, &scale3).Union();
  }
  fb::Vec3 lo = v3(c.lo), hi = v3(c.hi);
  return fs::CreateCollider(b, type, body, &lo, &hi, c.flags, opt_out(c.breakable), opt_out(c.door),
                            opt_out(c.source), opt_out(c.material), opt_out(c.gametypes), opt_out(c.mover),
                            opt_out(c.ride), opt_out(c.climb), byte(c.kind), opt_out(c.variants),
                            opt_out(c.variants_not));
}

// Fills a default collider in place (its shape lists from the current arena fill).
void collider_in(const fs::Collider& t, BakedCollider& c) {
  const uint8_t type = static_cast<uint8_t>(t.shape_type());
  const void* body = t.shape();
  // Verification has paired a known type with its body; a missing body here is a
  // type the verification did not know, so it reads as unknown too.
  if (type < 1 || type > 4 || !body) fail("unknown collider shape {}", type);
  switch (type) {
    // std::get throws unless the variant already holds planes. That holds because a default
    // collider starts with the first alternative, which is why the caller must pass a fresh one.
    // Filling it in place also keeps the list's buffer in the current arena fill.
    case 1: copy_into(std::get<ColliderPlanes>(c.shape).planes, static_cast<const fs::Planes*>(body)->planes()); break;
    case 2: c.shape.emplace<BakedHull>(hull_in(*static_cast<const fb::Hull*>(body))); break;
    case 3: c.shape.emplace<BakedMesh>(mesh_in(*static_cast<const fs::Mesh*>(body))); break;
    case 4: {
      const auto* in = static_cast<const fs::Instance*>(body);
      ColliderInstance ci;
      ci.model = in->model();
      ci.pos = v3(in->pos());
      // Without a stored rotation the instance keeps the rotation it was built with.
      if (const fb::Quat* r = in->rot()) ci.rot = {r->x(), r->y(), r->z(), r->w()};
      if (const fb::Vec3* s3 = in->scale3()) {
        ci.scale = v3(s3);
      } else {
        float s = in->scale();
        ci.scale = {s, s, s};
      }
      c.shape.emplace<ColliderInstance>(ci);
      break;
    }
  }
  c.lo = v3(t.lo());
  c.hi = v3(t.hi());
  c.flags = t.flags();
  c.breakable = opt_in(t.breakable());
  c.door = opt_in(t.door());
  c.source = opt_in(t.source());
  c.material = opt_in(t.material());
  c.gametypes = opt_in(t.gametypes());
  c.mover = opt_in(t.mover());
  c.ride = opt_in(t.ride());
  c.climb = opt_in(t.climb());
  c.variants = opt_in(t.variants());
  c.variants_not = opt_in(t.variants_not());
  const uint8_t kind = t.kind();
  // The bound is the highest number the reader accepts and must grow together with the
  // enumeration. The check comes last, so a failure leaves `c` partly filled; colliders_in resets
  // such a slot to the default.
  if (kind > 5) fail("unknown collider kind {}", kind);
  c.kind = static_cast<ColliderKind>(kind);
}

// ---- breakables ----

Offset<fs::Breakable> breakable_out(FlatBufferBuilder& b, const BakedBreakable& r) {
  Offset<Vector<Offset<fs::Stage>>> stages;
  if (!r.stages.empty()) {
    // The tables of the stages, and the two lists inside each, have to be finished before the
    // vector of their offsets is written, so the offsets are gathered here first. With no stages
    // the field is left out.
    std::vector<Offset<fs::Stage>> offs;
    offs.reserve(r.stages.size());
    for (const Stage& s : r.stages) {
      auto batches = u32_out_nonempty(b, s.batches);
      auto colliders = u32_out_nonempty(b, s.colliders);
      offs.push_back(fs::CreateStage(b, s.health, batches, colliders));
    }
    stages = b.CreateVector(offs);
  }
  fb::Vec3 lo = v3(r.lo), hi = v3(r.hi);
  // opt_out handles only 32-bit values, so this eight-bit optional is converted by hand. An
  // engaged 0 is still written.
  flatbuffers::Optional<uint8_t> harmed = flatbuffers::nullopt;
  if (r.harmed_by) harmed = *r.harmed_by;
  return fs::CreateBreakable(b, r.model, byte(r.kind), r.health, &lo, &hi, opt_out(r.door), opt_out(r.gametypes),
                             stages, opt_out(r.mover), r.explodes, opt_out(r.variants), opt_out(r.variants_not),
                             harmed, opt_out(r.site));
}

BakedBreakable breakable_in(const fs::Breakable& t) {
  BakedBreakable r;
  r.model = t.model();
  r.health = t.health();
  r.lo = v3(t.lo());
  r.hi = v3(t.hi());
  r.explodes = t.explodes();
  const uint8_t kind = t.kind();
  if (kind > 6) fail("unknown breakable kind {}", kind);
  r.kind = static_cast<BreakableKind>(kind);
  r.door = opt_in(t.door());
  r.gametypes = opt_in(t.gametypes());
  r.mover = opt_in(t.mover());
  r.variants = opt_in(t.variants());
  r.variants_not = opt_in(t.variants_not());
  r.harmed_by = opt_in(t.harmed_by());
  r.site = opt_in(t.site());
  if (const auto* stages = t.stages()) {
    r.stages.reserve(stages->size());
    for (const fs::Stage* s : *stages) r.stages.push_back(stage_in(*s));
  }
  return r;
}

// ---- doors ----

DoorTrigger trigger_in(uint8_t v) {
  // Shared by doors and movers, so a new trigger number is accepted for both at once.
  if (v > 2) fail("unknown door trigger {}", v);
  return static_cast<DoorTrigger>(v);
}

Offset<fs::Door> door_out(FlatBufferBuilder& b, const BakedDoor& d) {
  Offset<void> kind;
  fs::DoorKind type;
  // Each branch sets the union body and its type together. The two must agree, because door_in
  // casts the untyped body by the type number alone.
  if (const auto* sw = std::get_if<DoorSwing>(&d.kind)) {
    fb::Vec3 hinge = v3(sw->hinge), axis = v3(sw->axis);
    kind = fs::CreateSwing(b, &hinge, sw->degrees, &axis).Union();
    type = fs::DoorKind::Swing;
  } else {
    const auto& sl = std::get<DoorSlide>(d.kind);
    fb::Vec3 dir = v3(sl.dir);
    kind = fs::CreateSlide(b, &dir, sl.distance).Union();
    type = fs::DoorKind::Slide;
  }
  auto team = team_out(b, d.team);
  fb::Vec3 lo = v3(d.lo), hi = v3(d.hi);
  // `box` is filled and passed only when there is a trigger box. Otherwise a null pointer goes to
  // CreateDoor and the field is left out, so an absent box is not mistaken for one of zero size.
  fb::Bounds box;
  if (d.trigger_box) box = fb::Bounds(v3(d.trigger_box->lo), v3(d.trigger_box->hi));
  return fs::CreateDoor(b, d.model, type, kind, d.speed, d.wait, byte(d.trigger), &lo, &hi,
                        d.trigger_box ? &box : nullptr, opt_out(d.gametypes), team, d.health, opt_out(d.variants),
                        opt_out(d.variants_not));
}

BakedDoor door_in(const fs::Door& t) {
  BakedDoor d;
  const uint8_t type = static_cast<uint8_t>(t.kind_type());
  const void* body = t.kind();
  // A known type whose body is missing fails both tests and ends in the error below, so the casts
  // never see a null body.
  if (type == 1 && body) {
    const auto* sl = static_cast<const fs::Slide*>(body);
    d.kind = DoorSlide{v3(sl->dir()), sl->distance()};
  } else if (type == 2 && body) {
    const auto* sw = static_cast<const fs::Swing*>(body);
    DoorSwing s;
    s.hinge = v3(sw->hinge());
    s.degrees = sw->degrees();
    // A swing stored without an axis keeps the default axis of DoorSwing.
    if (const fb::Vec3* a = sw->axis()) s.axis = v3(a);
    d.kind = s;
  } else {
    fail("unknown door kind {}", type);
  }
  d.model = t.model();
  d.speed = t.speed();
  d.wait = t.wait();
  d.trigger = trigger_in(t.trigger());
  d.lo = v3(t.lo());
  d.hi = v3(t.hi());
  d.trigger_box = maybe_box(t.trigger_box());
  d.gametypes = opt_in(t.gametypes());
  d.variants = opt_in(t.variants());
  d.variants_not = opt_in(t.variants_not());
  d.team = team_in(t.team());
  d.health = t.health();
  return d;
}

// ---- triggers ----

Offset<fs::Trigger> trigger_out(FlatBufferBuilder& b, const BakedTrigger& r) {
  Offset<void> kind;
  fs::TriggerKind type;
  if (const auto* tp = std::get_if<TriggerTeleport>(&r.kind)) {
    kind = fs::CreateTeleport(b, tp->dest).Union();
    type = fs::TriggerKind::Teleport;
  } else {
    fb::Vec3 vel = v3(std::get<TriggerPush>(r.kind).velocity);
    kind = fs::CreatePush(b, &vel).Union();
    type = fs::TriggerKind::Push;
  }
  fb::Vec3 lo = v3(r.lo), hi = v3(r.hi);
  return fs::CreateTrigger(b, r.model, type, kind, &lo, &hi, opt_out(r.gametypes), opt_out(r.variants),
                           opt_out(r.variants_not));
}

BakedTrigger trigger_record_in(const fs::Trigger& t) {
  BakedTrigger r;
  const uint8_t type = static_cast<uint8_t>(t.kind_type());
  const void* body = t.kind();
  // The numbers are the stored union types: 1 is a push, 2 a teleport. As with doors, a missing
  // body is reported as an unknown kind.
  if (type == 1 && body) {
    r.kind = TriggerPush{v3(static_cast<const fs::Push*>(body)->velocity())};
  } else if (type == 2 && body) {
    r.kind = TriggerTeleport{static_cast<const fs::Teleport*>(body)->dest()};
  } else {
    fail("unknown trigger kind {}", type);
  }
  r.model = t.model();
  r.lo = v3(t.lo());
  r.hi = v3(t.hi());
  r.gametypes = opt_in(t.gametypes());
  r.variants = opt_in(t.variants());
  r.variants_not = opt_in(t.variants_not());
  return r;
}

// ---- spawns ----

Offset<fs::Spawn> spawn_out(FlatBufferBuilder& b, const Spawn& s) {
  auto team = team_out(b, s.team);
  fb::Vec3 pos = v3(s.pos);
  return fs::CreateSpawn(b, &pos, s.yaw, byte(s.kind), team, opt_out(s.gametypes), opt_out(s.variants),
                         opt_out(s.variants_not));
}

Spawn spawn_in(const fs::Spawn& t) {
  Spawn s;
  s.pos = v3(t.pos());
  s.yaw = t.yaw();
  const uint8_t kind = t.kind();
  if (kind > SPAWN_KIND_MAX) fail("unknown spawn kind {}", kind);
  s.kind = static_cast<SpawnKind>(kind);
  s.team = team_in(t.team());
  s.gametypes = opt_in(t.gametypes());
  s.variants = opt_in(t.variants());
  s.variants_not = opt_in(t.variants_not());
  return s;
}

// ---- hurt volumes ----

Offset<fs::HurtVolume> hurt_out(FlatBufferBuilder& b, const BakedHurtVolume& h) {
  auto name = b.CreateString(h.name);
  Offset<void> kind;
  fs::HurtKind type;
  if (const auto* dmg = std::get_if<HurtDamage>(&h.kind)) {
    kind = fs::CreateDamage(b, dmg->amount, dmg->interval).Union();
    type = fs::HurtKind::Damage;
  } else {
    // Kill carries no values, yet an empty table is still written for it, since hurt_in accepts
    // type 1 only when a body is present.
    kind = fs::CreateKill(b).Union();
    type = fs::HurtKind::Kill;
  }
  auto planes = structs_out<fs::Plane>(b, h.planes);
  fb::Vec3 lo = v3(h.lo), hi = v3(h.hi);
  return fs::CreateHurtVolume(b, name, type, kind, &lo, &hi, planes, opt_out(h.variants), opt_out(h.variants_not));
}

BakedHurtVolume hurt_in(const fs::HurtVolume& t) {
  BakedHurtVolume h;
  const uint8_t type = static_cast<uint8_t>(t.kind_type());
  if (type == 1 && t.kind()) {
    h.kind = HurtKill{};
  } else if (const fs::Damage* dmg = t.kind_as_Damage()) {
    h.kind = HurtDamage{dmg->amount(), dmg->interval()};
  } else {
    fail("unknown hurt kind {}", type);
  }
  h.name = text_in(t.name());
  h.lo = v3(t.lo());
  h.hi = v3(t.hi());
  h.planes = copy_in<Plane>(t.planes());
  h.variants = opt_in(t.variants());
  h.variants_not = opt_in(t.variants_not());
  return h;
}

// ---- movers ----

Offset<fs::Mover> mover_out(FlatBufferBuilder& b, const BakedMover& m) {
  Offset<Vector<const fs::Waypoint*>> path;
  // An empty path is not written; copy_in gives an empty list back for the missing field.
  if (!m.path.empty()) path = structs_out<fs::Waypoint>(b, m.path);
  auto batches = u32_out_nonempty(b, m.batches);
  auto props = u32_out_nonempty(b, m.props);
  auto team = team_out(b, m.team);
  fb::Vec3 spin = v3(m.spin), hinge = v3(m.hinge), lo = v3(m.lo), hi = v3(m.hi);
  fb::Bounds box;
  if (m.trigger_box) box = fb::Bounds(v3(m.trigger_box->lo), v3(m.trigger_box->hi));
  return fs::CreateMover(b, byte(m.kind), path, &spin, m.turn, &hinge, &lo, &hi, batches, props, byte(m.start),
                         byte(m.trigger), m.trigger_box ? &box : nullptr, opt_out(m.gametypes), team,
                         opt_out(m.variants), opt_out(m.variants_not));
}

BakedMover mover_in(const fs::Mover& t) {
  BakedMover m;
  const uint8_t kind = t.kind();
  if (kind > 4) fail("unknown mover kind {}", kind);
  m.kind = static_cast<MoverKind>(kind);
  m.path = copy_in<Waypoint>(t.path());
  m.spin = v3(t.spin());
  m.hinge = v3(t.hinge());
  m.lo = v3(t.lo());
  m.hi = v3(t.hi());
  m.turn = t.turn();
  m.batches = copy_in<uint32_t>(t.batches());
  m.props = copy_in<uint32_t>(t.props());
  const uint8_t start = t.start();
  if (start > 2) fail("unknown mover start {}", start);
  m.start = static_cast<MoverStart>(start);
  m.trigger = trigger_in(t.trigger());
  m.trigger_box = maybe_box(t.trigger_box());
  m.gametypes = opt_in(t.gametypes());
  m.team = team_in(t.team());
  m.variants = opt_in(t.variants());
  m.variants_not = opt_in(t.variants_not());
  return m;
}

// ---- rides and climbs ----

Offset<fs::Ride> ride_out(FlatBufferBuilder& b, const BakedRide& r) {
  Offset<Vector<const fb::Vec3*>> path;
  if (!r.path.empty()) path = points_out(b, r.path);
  auto mounts = u32_out_nonempty(b, r.mounts);
  auto team = team_out(b, r.team);
  return fs::CreateRide(b, byte(r.kind), path, r.speed, r.radius, r.two_way, mounts, opt_out(r.gametypes), team,
                        opt_out(r.variants), opt_out(r.variants_not));
}

BakedRide ride_in(const fs::Ride& t) {
  BakedRide r;
  const uint8_t kind = t.kind();
  if (kind > 2) fail("unknown ride kind {}", kind);
  r.kind = static_cast<RideKind>(kind);
  r.path = copy_in<Point3>(t.path());
  r.speed = t.speed();
  r.radius = t.radius();
  r.two_way = t.two_way();
  r.mounts = copy_in<uint32_t>(t.mounts());
  r.gametypes = opt_in(t.gametypes());
  r.variants = opt_in(t.variants());
  r.variants_not = opt_in(t.variants_not());
  r.team = team_in(t.team());
  return r;
}

Offset<fs::Climb> climb_out(FlatBufferBuilder& b, const BakedClimb& c) {
  fb::Vec3 lo = v3(c.lo), hi = v3(c.hi), up = v3(c.up), facing = v3(c.facing), top = v3(c.top),
           bottom = v3(c.bottom);
  return fs::CreateClimb(b, &lo, &hi, &up, &facing, &top, &bottom, opt_out(c.gametypes), opt_out(c.variants),
                         opt_out(c.variants_not));
}

// ---- uses ----

Offset<fs::Use> use_out(FlatBufferBuilder& b, const BakedUse& u) {
  Offset<Vector<const fs::Target*>> targets;
  if (!u.targets.empty()) {
    std::vector<fs::Target> ts;
    ts.reserve(u.targets.size());
    // Targets are converted one by one because the two layouts differ: the model's record takes
    // the index first and the stored struct the kind first. A block copy through structs_out would
    // mix the two up.
    for (const Target& t : u.targets) ts.emplace_back(byte(t.kind), t.index);
    targets = b.CreateVectorOfStructs(ts);
  }
  auto team = team_out(b, u.team);
  fb::Vec3 lo = v3(u.lo), hi = v3(u.hi), look = v3(u.look);
  return fs::CreateUse(b, byte(u.kind), &lo, &hi, &look, u.reach, u.hold, u.once, targets, team,
                       opt_out(u.gametypes), opt_out(u.variants), opt_out(u.variants_not));
}

BakedUse use_in(const fs::Use& t) {
  BakedUse u;
  if (const auto* ts = t.targets()) {
    u.targets.reserve(ts->size());
    for (const fs::Target* s : *ts) {
      // Checked per target before the cast, so one bad kind fails the whole use instead of
      // dropping that target.
      if (s->kind() > 5) fail("unknown target kind {}", s->kind());
      u.targets.push_back(Target{s->index(), static_cast<TargetKind>(s->kind())});
    }
  }
  const uint8_t kind = t.kind();
  if (kind > 3) fail("unknown use kind {}", kind);
  u.kind = static_cast<UseKind>(kind);
  u.lo = v3(t.lo());
  u.hi = v3(t.hi());
  u.look = v3(t.look());
  u.reach = t.reach();
  u.hold = t.hold();
  u.once = t.once();
  u.team = team_in(t.team());
  u.gametypes = opt_in(t.gametypes());
  u.variants = opt_in(t.variants());
  u.variants_not = opt_in(t.variants_not());
  return u;
}

// ---- the frame ----

template <typename Out, typename Rec, typename F>
Offset<Vector<Offset<Out>>> tables_out(FlatBufferBuilder& b, std::span<const Rec> list, F&& one) {
  // Tables are written in list order and their offsets kept in that order, so record k of the list
  // is element k when read back. Rec is deduced from the argument without conversions, so the
  // lists passed in must already be spans of const records.
  std::vector<Offset<Out>> offs;
  offs.reserve(list.size());
  for (const Rec& r : list) offs.push_back(one(b, r));
  return b.CreateVector(offs);
}

template <typename Rec, typename Stored, typename F>
std::vector<Rec> tables_in(const Vector<flatbuffers::Offset<Stored>>* v, F&& one) {
  std::vector<Rec> out;
  // A missing list reads as an empty one. An error thrown for any record leaves the function, and
  // the records decoded before it are discarded.
  if (!v) return out;
  out.reserve(v->size());
  for (const Stored* t : *v) out.push_back(one(*t));
  return out;
}

// The colliders on the data-parallel pool, each decoded straight into its own slot of
// the result, so collider k of the result is element k whatever the split; the slots
// are not filled serially first (a million colliders are some 200 MB), and each run's
// shape lists are carved from chunks of its own rather than allocated one by one.
// When colliders fail, the error of the lowest failing run is the one reported (the
// same at every thread count); runs above a known failure stop decoding early, their
// slots left at the default.
std::vector<BakedCollider> colliders_in(const Vector<Offset<fs::Collider>>& cs) {
  constexpr size_t RUN = 2048;
  const size_t n = cs.size();
  // Rounds up so that a short last run is counted: 5000 colliders give (5000 + 2047) / 2048 = 3
  // runs, starting at 0, 2048 and 4096, the last one ending at 5000. No colliders give no runs.
  const size_t runs = (n + RUN - 1) / RUN;
  // The slots start out as raw storage, so each must be constructed exactly once before finish()
  // hands them over as a vector. The loops below keep to this on the failure path too.
  InPlace<BakedCollider> out(n);
  // Starts one above the highest run number, so no run stops early until a failure is recorded.
  std::atomic<size_t> first_bad{runs};
  std::exception_ptr err;
  std::mutex m;
  pool::for_each(runs, [&](size_t k) {
    const size_t begin = k * RUN, end = std::min(n, begin + RUN);
    size_t i = begin;
    {
      ArenaFill fill;
      try {
        // A run below the known failure always goes on, since it may hold an earlier error. The
        // relaxed load may see an old value, which only costs some extra decoding; which error
        // wins is settled under the lock.
        for (; i < end && k <= first_bad.load(std::memory_order_relaxed); ++i) {
          BakedCollider* c = new (out.at(i)) BakedCollider();
          collider_in(*cs.Get(static_cast<flatbuffers::uoffset_t>(i)), *c);
        }
      } catch (...) {
        *out.at(i) = BakedCollider();
        // The failed slot is already constructed and has been reset, so `i` moves past it.
        // Otherwise the loop after the fill would construct a second object over it.
        ++i;
        std::lock_guard<std::mutex> g(m);
        // Compared again under the lock, because several runs may fail at once. If run 7 fails
        // first, then 3, then 5, the error of 7 is replaced by that of 3 and the one of 5 is
        // dropped.
        if (k < first_bad.load()) {
          first_bad.store(k);
          err = std::current_exception();
        }
      }
    }
    // Constructs the slots the run did not reach, after its arena fill has closed. A run that
    // decoded everything arrives with i equal to end and does nothing here.
    for (; i < end; ++i) new (out.at(i)) BakedCollider();
  });
  // Taken over before the rethrow, so that on failure the vector owns all the constructed slots
  // and destroys them while the error travels up.
  std::vector<BakedCollider> all = std::move(out).finish();
  if (err) std::rethrow_exception(err);
  return all;
}

}  // namespace

// ---- meshes and collision models ----

BakedMesh mesh_in(const fs::Mesh& t) {
  // Used for collider shapes and for collision models alike. Under colliders_in the two lists can
  // draw on that run's arena fill; sim_decode opens no fill around the collision models.
  BakedMesh m;
  copy_into(m.vertices, t.vertices());
  copy_into(m.indices, t.indices());
  return m;
}

Offset<fs::Mesh> mesh_out(FlatBufferBuilder& b, const BakedMesh& m) {
  auto vertices = points_out(b, m.vertices);
  auto indices = u32_out(b, m.indices);
  return fs::CreateMesh(b, vertices, indices);
}

BakedCollisionModel collision_model_in(const fs::CollisionModel& t) {
  BakedCollisionModel m;
  m.name = text_in(t.name());
  // A model stored without a mesh is accepted and keeps an empty one.
  if (const fs::Mesh* mesh = t.mesh()) m.mesh = mesh_in(*mesh);
  m.lo = v3(t.lo());
  m.hi = v3(t.hi());
  return m;
}

Stage stage_in(const fs::Stage& t) {
  Stage s;
  s.health = t.health();
  s.batches = copy_in<uint32_t>(t.batches());
  s.colliders = copy_in<uint32_t>(t.colliders());
  return s;
}

BakedClimb climb_in(const fs::Climb& t) {
  BakedClimb c;
  c.lo = v3(t.lo());
  c.hi = v3(t.hi());
  c.up = v3(t.up());
  c.facing = v3(t.facing());
  c.top = v3(t.top());
  c.bottom = v3(t.bottom());
  c.gametypes = opt_in(t.gametypes());
  c.variants = opt_in(t.variants());
  c.variants_not = opt_in(t.variants_not());
  return c;
}

std::vector<uint8_t> sim_encode(const SimSource& l) {
  // 1024 is only the starting capacity; the builder grows as needed.
  FlatBufferBuilder b(1024);
  auto name = b.CreateString(l.name.data(), l.name.size());

  auto colliders = tables_out<fs::Collider>(b, l.colliders, collider_out);
  auto models = tables_out<fs::CollisionModel>(b, l.collision_models, [](FlatBufferBuilder& b, const BakedCollisionModel& m) {
    auto name = b.CreateString(m.name);
    auto mesh = mesh_out(b, m.mesh);
    fb::Vec3 lo = v3(m.lo), hi = v3(m.hi);
    return fs::CreateCollisionModel(b, name, mesh, &lo, &hi);
  });
  std::vector<Offset<flatbuffers::String>> source_offs;
  source_offs.reserve(l.collider_sources.size());
  for (const std::string& s : l.collider_sources) source_offs.push_back(b.CreateString(s));
  auto sources = b.CreateVector(source_offs);
  auto breakables = tables_out<fs::Breakable>(b, l.breakables, breakable_out);
  auto doors = tables_out<fs::Door>(b, l.doors, door_out);
  auto triggers = tables_out<fs::Trigger>(b, l.triggers, trigger_out);
  auto dests = structs_out<fs::TeleportDest>(b, l.teleport_dests.data(), l.teleport_dests.size());
  auto spawns = tables_out<fs::Spawn>(b, l.spawns, spawn_out);
  auto hurts = tables_out<fs::HurtVolume>(b, l.hurt_volumes, hurt_out);
  auto movers = tables_out<fs::Mover>(b, l.movers, mover_out);
  auto rides = tables_out<fs::Ride>(b, l.rides, ride_out);
  auto climbs = tables_out<fs::Climb>(b, l.climbs, climb_out);
  auto uses = tables_out<fs::Use>(b, l.uses, use_out);

  // A source without metadata is written with default values, so the metadata table is present in
  // each encoded level. Being static, the default object outlives the reference bound to it.
  static const MapMeta empty_meta{};
  const MapMeta& meta = l.meta ? *l.meta : empty_meta;
  auto author = b.CreateString(meta.author);
  auto description = b.CreateString(meta.description);
  auto generator = b.CreateString(meta.generator);
  // Stays a zero offset when there is no origin, so the field is left out and sim_decode leaves
  // the origin unset.
  Offset<fb::Origin> origin;
  if (meta.origin) origin = origin_out(b, *meta.origin);
  auto sim_meta = fs::CreateSimMeta(b, author, description, meta.created_unix, generator,
                                    static_cast<uint8_t>(meta.kind), origin);

  // The six numbers are the low corner in 0 to 2 and the high corner in 3 to 5; sim_decode
  // flattens them in the same order.
  fb::Bounds bounds(fb::Vec3(l.bounds[0], l.bounds[1], l.bounds[2]), fb::Vec3(l.bounds[3], l.bounds[4], l.bounds[5]));
  auto root = fs::CreateSimRoot(b, name, &bounds, l.kill_y, colliders, sources, breakables, doors, triggers, dests,
                                spawns, sim_meta, hurts, movers, rides, climbs, uses, models);
  b.Finish(root);
  // The finished bytes belong to the builder, which is destroyed on return, so they are copied
  // out.
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

file::Sim sim_decode(std::span<const uint8_t> bytes) {
  // `root` is obtained through `held` and read until the end of the function, so `held` has to
  // stay in scope. The result keeps copies of its strings and lists.
  const detail::Payload held(bytes);
  const fs::SimRoot* root = held.root<fs::SimRoot, fs::SimRootBinarySchema>();
  file::Sim v;
  v.name = text_in(root->name());
  if (const fb::Bounds* b = root->bounds()) {
    Point3 lo = v3(&b->lo()), hi = v3(&b->hi());
    v.bounds = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  }
  v.kill_y = root->kill_y();

  // Colliders come first among the lists, so when a collider and, say, a door are both bad, the
  // collider's error is the one reported.
  if (const auto* cs = root->colliders()) v.colliders = colliders_in(*cs);
  v.collision_models = tables_in<BakedCollisionModel>(root->collision_models(), collision_model_in);
  if (const auto* ss = root->collider_sources()) {
    v.collider_sources.reserve(ss->size());
    for (const flatbuffers::String* s : *ss) v.collider_sources.push_back(s->str());
  }
  v.breakables = tables_in<BakedBreakable>(root->breakables(), breakable_in);
  v.doors = tables_in<BakedDoor>(root->doors(), door_in);
  v.triggers = tables_in<BakedTrigger>(root->triggers(), trigger_record_in);
  v.teleport_dests = copy_in<BakedTeleportDest>(root->teleport_dests());
  v.spawns = tables_in<Spawn>(root->spawns(), spawn_in);
  if (const fs::SimMeta* m = root->meta()) {
    v.meta.author = text_in(m->author());
    v.meta.description = text_in(m->description());
    v.meta.created_unix = m->created_unix();
    v.meta.generator = text_in(m->generator());
    v.meta.kind = map_kind_from(m->kind());
    if (const fb::Origin* o = m->origin()) v.meta.origin = origin_in(*o);
  }
  v.hurt_volumes = tables_in<BakedHurtVolume>(root->hurt_volumes(), hurt_in);
  v.movers = tables_in<BakedMover>(root->movers(), mover_in);
  v.rides = tables_in<BakedRide>(root->rides(), ride_in);
  v.climbs = tables_in<BakedClimb>(root->climbs(), climb_in);
  v.uses = tables_in<BakedUse>(root->uses(), use_in);
  return v;
}

// sim_decode neither calls this nor knows the stored version, so the caller does it afterwards.
// Versions up to and including 6 have their collider flags rewritten in place; from 7 on nothing
// changes. No mark is left that it ran, so call it once per decoded view.
void sim_upgrade_flags(file::Sim& view, uint32_t stored_version) {
  if (stored_version > 6) return;
  for (BakedCollider& c : view.colliders) c.flags = upgrade_collider_flags(c.flags);
}

}  // namespace tesk::codec
