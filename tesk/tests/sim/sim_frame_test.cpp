// The section frame: verification, defaults of short or empty roots, the information
// record, error messages and their order, the parallel collider decode and the flag
// upgrade of old sections.
#include <cmath>

#include "core/pool.h"
#include "sim_fixture.h"

namespace {

using namespace tesk;
using namespace sim_test;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

using RootSet = std::function<void(fs::SimRootBuilder&)>;

// One record table `mk` builds, alone in the root's list that `add` sets.
template <typename T, typename Mk>
std::vector<uint8_t> one(void (fs::SimRootBuilder::*add)(Offset<flatbuffers::Vector<Offset<T>>>), Mk mk) {
  // The record and its list are finished here, before the root table opens, because a
  // FlatBufferBuilder can't build one table or vector inside another. Only the setter that is
  // returned runs while the root is open.
  return raw_root([&](FlatBufferBuilder& b) -> RootSet {
    Offset<T> t = mk(b);
    auto v = b.CreateVector(std::vector<Offset<T>>{t});
    // Both captures are by value: the setter is called after this inner function has returned,
    // when its locals are gone. `add` is a pointer to a member, so the same helper fills
    // colliders, doors, uses or another list of tables.
    return [v, add](fs::SimRootBuilder& r) { (r.*add)(v); };
  });
}

// A Planes table that is present but holds a list of length 0. It serves wherever a test needs a
// body and not its content. Union() drops the table's type from the offset, so the caller has to
// set the matching type byte itself.
Offset<void> planes_body(FlatBufferBuilder& b) { return fs::CreatePlanes(b, b.CreateVectorOfStructs<fs::Plane>(nullptr, 0)).Union(); }

// A union field as a test builds it: a type byte, a body, either or both.
struct UnionFault {
  const char* name;
  // When false the type byte is not written at all, and a reader then sees the default, 0. That is
  // why both faults without a type expect a message ending in 0.
  bool with_type;
  uint8_t type;
  // With a type but no body the value field stays absent, which is a different fault from a body
  // that is present and empty.
  bool with_body;
  const char* decoder_message;  // null: refused by the verification
};

// Builds one collider with the fault. The body is a Planes table whatever `type` says, so the
// fault "unknown type with a body" carries a well-formed table under type 5.
std::vector<uint8_t> collider_union(const UnionFault& f) {
  return one(&fs::SimRootBuilder::add_colliders, [&](FlatBufferBuilder& b) {
    // Made before ColliderBuilder starts its table, since tables can't nest. Without a body the
    // null offset is never added.
    Offset<void> body = f.with_body ? planes_body(b) : Offset<void>();
    fs::ColliderBuilder cb(b);
    if (f.with_body) cb.add_shape(body);
    // The cast from a raw byte lets a test write a type that the enumeration does not name.
    if (f.with_type) cb.add_shape_type(static_cast<fs::ColliderShape>(f.type));
    return cb.Finish();
  });
}

// The same fault in a door. Its body is a Slide table with no fields, also when the type byte
// names another kind.
std::vector<uint8_t> door_union(const UnionFault& f) {
  return one(&fs::SimRootBuilder::add_doors, [&](FlatBufferBuilder& b) {
    Offset<void> body = f.with_body ? fs::CreateSlide(b).Union() : Offset<void>();
    fs::DoorBuilder db(b);
    if (f.with_body) db.add_kind(body);
    if (f.with_type) db.add_kind_type(static_cast<fs::DoorKind>(f.type));
    return db.Finish();
  });
}

// The teleport body carries destination 3 so that the test of default members can also use this
// helper with type 2 and recognise the value it reads back.
std::vector<uint8_t> trigger_union(const UnionFault& f) {
  return one(&fs::SimRootBuilder::add_triggers, [&](FlatBufferBuilder& b) {
    Offset<void> body = f.with_body ? fs::CreateTeleport(b, 3).Union() : Offset<void>();
    fs::TriggerBuilder tb(b);
    if (f.with_body) tb.add_kind(body);
    if (f.with_type) tb.add_kind_type(static_cast<fs::TriggerKind>(f.type));
    return tb.Finish();
  });
}

// With type 1 and a body this gives a valid volume whose other fields are all absent, which a
// later test compares with a default BakedHurtVolume.
std::vector<uint8_t> hurt_union(const UnionFault& f) {
  return one(&fs::SimRootBuilder::add_hurt_volumes, [&](FlatBufferBuilder& b) {
    Offset<void> body = f.with_body ? fs::CreateKill(b).Union() : Offset<void>();
    fs::HurtVolumeBuilder hb(b);
    if (f.with_body) hb.add_kind(body);
    if (f.with_type) hb.add_kind_type(static_cast<fs::HurtKind>(f.type));
    return hb.Finish();
  });
}

// Runs the four faults over each of the four unions. A known type without its body is stopped by
// the verification; a type of 0 or an unknown one passes it and is refused by the decoder, with a
// message of its own. For doors, type 3 with a body gives "unknown door kind 3", while type 2
// without one gives an "invalid flatbuffer" message.
TEST(SimFrame, UnionFaults) {
  struct Family {
    const char* list;
    const char* field;  // the union's value field, as the verification names it
    // A plain function pointer is enough, as the four builders share one signature and capture
    // nothing.
    std::vector<uint8_t> (*build)(const UnionFault&);
    std::vector<UnionFault> faults;
  };
  const std::vector<Family> families = {
      {"colliders", "shape", collider_union,
       {{"type 0 with a body", false, 0, true, "unknown collider shape 0"},
        {"neither type nor body", false, 0, false, "unknown collider shape 0"},
        {"unknown type with a body", true, 5, true, "unknown collider shape 5"},
        {"type without its body", true, 2, false, nullptr}}},
      {"doors", "kind", door_union,
       {{"type 0 with a body", false, 0, true, "unknown door kind 0"},
        {"neither type nor body", false, 0, false, "unknown door kind 0"},
        {"unknown type with a body", true, 3, true, "unknown door kind 3"},
        {"type without its body", true, 2, false, nullptr}}},
      {"triggers", "kind", trigger_union,
       {{"type 0 with a body", false, 0, true, "unknown trigger kind 0"},
        {"neither type nor body", false, 0, false, "unknown trigger kind 0"},
        {"unknown type with a body", true, 3, true, "unknown trigger kind 3"},
        {"type without its body", true, 1, false, nullptr}}},
      {"hurt_volumes", "kind", hurt_union,
       {{"type 0 with a body", false, 0, true, "unknown hurt kind 0"},
        {"neither type nor body", false, 0, false, "unknown hurt kind 0"},
        {"unknown type with a body", true, 3, true, "unknown hurt kind 3"},
        {"type without its body", true, 2, false, nullptr}}},
  };
  for (const Family& fam : families) {
    for (const UnionFault& f : fam.faults) {
      SCOPED_TRACE(std::string(fam.list) + ": " + f.name);
      std::string msg = decode_error(fam.build(f));
      // The decoder's messages are compared whole. For a refusal by the verification only three
      // parts are looked for: the prefix, the list and the union's field, so the rest of its
      // wording may change without breaking this test.
      if (f.decoder_message) {
        EXPECT_EQ(msg, f.decoder_message);
      } else {
        EXPECT_NE(msg.find("invalid flatbuffer"), std::string::npos) << msg;
        EXPECT_NE(msg.find(fam.list), std::string::npos) << msg;
        EXPECT_NE(msg.find(fam.field), std::string::npos) << msg;
      }
    }
  }
}

// A union member whose table has none of its fields reads with the member's defaults.
TEST(SimFrame, EmptyUnionMembersReadAsDefaults) {
  Sim v = codec::sim_decode(one(&fs::SimRootBuilder::add_doors, [](FlatBufferBuilder& b) {
    auto sw = fs::CreateSwing(b);
    return fs::CreateDoor(b, 0, fs::DoorKind::Swing, sw.Union());
  }));
  ASSERT_EQ(v.doors.size(), 1u);
  // The last vector of a swing is not zero by default: left out of the table, it has to read as
  // (0, 1, 0).
  EXPECT_EQ(std::get<DoorSwing>(v.doors[0].kind), (DoorSwing{{0, 0, 0}, 0, {0, 1, 0}}));

  v = codec::sim_decode(one(&fs::SimRootBuilder::add_colliders, [](FlatBufferBuilder& b) {
    auto in = fs::CreateInstance(b).Union();
    return fs::CreateCollider(b, fs::ColliderShape::Instance, in);
  }));
  EXPECT_EQ(std::get<ColliderInstance>(v.colliders.at(0).shape), ColliderInstance{});

  v = codec::sim_decode(one(&fs::SimRootBuilder::add_colliders, [](FlatBufferBuilder& b) {
    fs::InstanceBuilder ib(b);
    // Only the single scale number is stored, without the per-axis one, so it has to spread over
    // all three axes: 2 reads as (2, 2, 2).
    ib.add_scale(2);
    auto in = ib.Finish().Union();
    return fs::CreateCollider(b, fs::ColliderShape::Instance, in);
  }));
  EXPECT_EQ(std::get<ColliderInstance>(v.colliders.at(0).shape).scale, (Point3{2, 2, 2}));

  v = codec::sim_decode(hurt_union({"", true, 1, true, nullptr}));
  EXPECT_EQ(v.hurt_volumes.at(0), BakedHurtVolume{});
  // Destination 3 comes from the body that trigger_union builds, so this shows the member's own
  // field being read and not a default.
  v = codec::sim_decode(trigger_union({"", true, 2, true, nullptr}));
  EXPECT_EQ(v.triggers.at(0).kind, TriggerKind(TriggerTeleport{3}));
}

// Bytes outside an enumeration, and which error wins when a record has several.
TEST(SimFrame, EnumerationErrors) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> build;
    const char* message;
  };
  // The outer closure copies kind and shape because it is called from the loop at the end of the
  // test, long after this call has returned. The body is always a valid Planes table, so only the
  // two bytes can cause an error.
  auto collider = [](uint8_t kind, uint8_t shape) {
    return [=] {
      return one(&fs::SimRootBuilder::add_colliders, [&](FlatBufferBuilder& b) {
        return fs::CreateCollider(b, static_cast<fs::ColliderShape>(shape), planes_body(b), nullptr, nullptr, 0, {}, {}, {},
                                  {}, {}, {}, {}, {}, kind);
      });
    };
  };
  // The Slide body is always there, so a bad type byte reaches the decoder instead of failing the
  // verification.
  auto door = [](uint8_t type, uint8_t trigger) {
    return [=] {
      return one(&fs::SimRootBuilder::add_doors, [&](FlatBufferBuilder& b) {
        auto body = fs::CreateSlide(b).Union();
        return fs::CreateDoor(b, 0, static_cast<fs::DoorKind>(type), body, 0, 0, trigger);
      });
    };
  };
  // Takes all three bytes, so a case can spoil one of them or several together and show which is
  // reported.
  auto mover = [](uint8_t kind, uint8_t start, uint8_t trigger) {
    return [=] {
      return one(&fs::SimRootBuilder::add_movers, [&](FlatBufferBuilder& b) {
        fs::MoverBuilder mb(b);
        mb.add_kind(kind);
        mb.add_start(start);
        mb.add_trigger(trigger);
        return mb.Finish();
      });
    };
  };
  auto use = [](uint8_t kind, uint8_t target) {
    return [=] {
      return one(&fs::SimRootBuilder::add_uses, [&](FlatBufferBuilder& b) {
        // The middle target carries the byte under test, between two valid ones of kinds 0 and 3.
        // A bad value is therefore found only by a reader that goes past the first target.
        std::vector<fs::Target> ts = {fs::Target(0, 1), fs::Target(target, 2), fs::Target(3, 9)};
        auto tv = b.CreateVectorOfStructs(ts);
        fs::UseBuilder ub(b);
        ub.add_kind(kind);
        ub.add_targets(tv);
        return ub.Finish();
      });
    };
  };
  // The information record is a single table of the root and not a list, so `one` does not fit and
  // the root is built directly. The origin is finished first, then the record that refers to it,
  // then the root.
  auto meta_kind = [](uint8_t kind, uint8_t origin_kind) {
    return [=] {
      return raw_root([&](FlatBufferBuilder& b) -> RootSet {
        auto origin = fb::CreateOrigin(b, 0, 0, static_cast<fb::MapKind>(origin_kind));
        auto m = fs::CreateSimMeta(b, 0, 0, 0, 0, kind, origin);
        return [m](fs::SimRootBuilder& r) { r.add_meta(m); };
      });
    };
  };
  // Most ranges are tested from the first value that must be refused, and some also from the last
  // one accepted: collider kind 5 decodes and 6 does not. Cases with two bad values fix the order
  // of the checks. A collider reports its shape before its kind, while a use reports its targets
  // before its kind, so use(4, 7) names target kind 7. The text "no error" is what decode_error
  // gives when decoding succeeds.
  const std::vector<Case> cases = {
      {"collider kind 6", collider(6, 1), "unknown collider kind 6"},
      {"collider kind 5 is accepted", collider(5, 1), "no error"},
      {"bad shape and bad kind report the shape", collider(9, 7), "unknown collider shape 7"},
      {"breakable kind 7",
       [] { return one(&fs::SimRootBuilder::add_breakables, [](FlatBufferBuilder& b) { return fs::CreateBreakable(b, 0, 7); }); },
       "unknown breakable kind 7"},
      {"breakable kind 6 is accepted",
       [] { return one(&fs::SimRootBuilder::add_breakables, [](FlatBufferBuilder& b) { return fs::CreateBreakable(b, 0, 6); }); },
       "no error"},
      {"door trigger 3", door(1, 3), "unknown door trigger 3"},
      {"bad door kind and trigger report the kind", door(3, 3), "unknown door kind 3"},
      {"mover kind 5", mover(5, 0, 0), "unknown mover kind 5"},
      {"mover start 3", mover(0, 3, 0), "unknown mover start 3"},
      {"mover trigger 7", mover(0, 0, 7), "unknown door trigger 7"},
      {"bad mover kind and start report the kind", mover(9, 4, 0), "unknown mover kind 9"},
      {"ride kind 3",
       [] { return one(&fs::SimRootBuilder::add_rides, [](FlatBufferBuilder& b) { return fs::CreateRide(b, 3); }); },
       "unknown ride kind 3"},
      {"spawn kind 4",
       [] { return one(&fs::SimRootBuilder::add_spawns, [](FlatBufferBuilder& b) { return fs::CreateSpawn(b, nullptr, 0, 4); }); },
       "unknown spawn kind 4"},
      {"spawn kind 255",
       [] { return one(&fs::SimRootBuilder::add_spawns, [](FlatBufferBuilder& b) { return fs::CreateSpawn(b, nullptr, 0, 255); }); },
       "unknown spawn kind 255"},
      {"target kind 6", use(0, 6), "unknown target kind 6"},
      {"use kind 4", use(4, 5), "unknown use kind 4"},
      {"bad use kind and target report the first bad target", use(4, 7), "unknown target kind 7"},
      {"map kind 20", meta_kind(20, 0), "unknown map kind 20"},
      {"map kind 19 is accepted", meta_kind(19, 19), "no error"},
      {"origin kind 20", meta_kind(0, 20), "unknown map kind 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared whole, so the wording and the number in the message are part of what callers can
    // rely on.
    EXPECT_EQ(decode_error(c.build()), c.message);
  }
}

// Lists are read in a fixed order, so a bad door wins over a bad use.
TEST(SimFrame, FirstListInReadingOrderReports) {
  auto buf = raw_root([](FlatBufferBuilder& b) -> RootSet {
    auto u = fs::CreateUse(b, 9);
    auto uses = b.CreateVector(std::vector{u});
    // This door has neither a type nor a body, so it reads as kind 0 and is refused. The use
    // before it has kind 9, which is bad as well.
    auto d = fs::CreateDoor(b);
    auto doors = b.CreateVector(std::vector{d});
    return [=](fs::SimRootBuilder& r) {
      // The uses are set before the doors on purpose: the order in which a writer sets the fields
      // must not change which error is reported.
      r.add_uses(uses);
      r.add_doors(doors);
    };
  });
  EXPECT_EQ(decode_error(buf), "unknown door kind 0");
}

TEST(SimFrame, VerificationComesFirst) {
  // Lengths 0 to 3 are too short even for the 4-byte offset that starts a FlatBuffers buffer. Each
  // must end in an error and not in a read past the end; which error it is doesn't matter here.
  for (size_t n = 0; n < 4; ++n) {
    std::vector<uint8_t> buf(n, 0);
    EXPECT_NE(decode_error(buf), "no error") << n;
  }
  // A team that is not UTF-8 is refused with the path of the field.
  auto buf = one(&fs::SimRootBuilder::add_doors, [](FlatBufferBuilder& b) {
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The length and the terminator of the
    // string are still correct, so only a check of the text itself can refuse it.
    auto team = b.CreateString("\xff\xfe");
    auto body = fs::CreateSlide(b).Union();
    return fs::CreateDoor(b, 0, fs::DoorKind::Slide, body, 0, 0, 0, nullptr, nullptr, nullptr, {}, team);
  });
  std::string msg = decode_error(buf);
  EXPECT_NE(msg.find("doors"), std::string::npos) << msg;
  EXPECT_NE(msg.find("team"), std::string::npos) << msg;
}

TEST(SimFrame, EmptyLevel) {
  Sim v;
  v.name = "dm1";
  std::vector<uint8_t> buf = codec::sim_encode(v);
  const fs::SimRoot* r = root_of(buf);
  std::set<int> all;
  // The root has ids 0 to 16. An empty list is still written as a vector of length 0, and the
  // information record is written even when it holds only defaults, so a single id is missing.
  for (int i = 0; i <= 16; ++i) all.insert(i);
  all.erase(2);  // kill_y 0.0 is not stored
  EXPECT_EQ(stored_ids(r), all);
  // Three fields of the record are written even for a default MapMeta. The others are left out and
  // have to read back as the same defaults.
  EXPECT_EQ(stored_ids(r->meta()), (std::set<int>{0, 1, 3}));
  Sim back = codec::sim_decode(buf);
  EXPECT_EQ(back.name, "dm1");
  EXPECT_TRUE(back.colliders.empty() && back.doors.empty() && back.collider_sources.empty());
  EXPECT_EQ(back.meta, MapMeta{});
}

// A root written before most lists existed: whatever its vtable does not reach is empty.
TEST(SimFrame, ShortRootsOfOlderWriters) {
  auto only_name = raw_root([](FlatBufferBuilder& b) -> RootSet {
    auto n = b.CreateString("old");
    return [n](fs::SimRootBuilder& r) { r.add_name(n); };
  });
  Sim v = codec::sim_decode(only_name);
  EXPECT_EQ(v.name, "old");
  // The bounds are absent from this root, so they have to read as six zeros.
  EXPECT_EQ(v.bounds, (std::array<float, 6>{}));
  EXPECT_EQ(v.meta, MapMeta{});

  // Only ids up to 4: colliders and their sources, nothing later.
  auto early = raw_root([](FlatBufferBuilder& b) -> RootSet {
    // The source list has one name and the collider's own source stays unset; the two are read
    // independently.
    auto c = fs::CreateCollider(b, fs::ColliderShape::Planes, planes_body(b));
    auto cs = b.CreateVector(std::vector{c});
    auto src = b.CreateVectorOfStrings(std::vector<std::string>{"worldspawn"});
    return [=](fs::SimRootBuilder& r) {
      r.add_colliders(cs);
      r.add_collider_sources(src);
      r.add_kill_y(-512);
    };
  });
  const fs::SimRoot* root = flatbuffers::GetRoot<fs::SimRoot>(early.data());
  // The first 16-bit value of a vtable is its size in bytes: 4 for its header and 2 for each id up
  // to the highest one set. Ids 0 to 4 give 4 + 5 * 2 = 14. A larger value would mean that the
  // root reaches later fields, and the test would no longer cover a short one.
  ASSERT_LE(flatbuffers::ReadScalar<uint16_t>(reinterpret_cast<const flatbuffers::Table*>(root)->GetVTable()), 14);
  v = codec::sim_decode(early);
  EXPECT_EQ(v.colliders.size(), 1u);
  EXPECT_EQ(v.collider_sources, std::vector<std::string>{"worldspawn"});
  EXPECT_EQ(v.kill_y, -512.0f);
  EXPECT_TRUE(v.collision_models.empty() && v.uses.empty() && v.breakables.empty());
}

TEST(SimFrame, InformationRecordAndPlainValues) {
  Sim v;
  v.name = "q3dm17";
  v.bounds = {-1, -2, -3, 4, 5, 6};
  // Negative zero compares equal to the default 0.0, so the builder leaves the field out and the
  // sign is lost.
  v.kill_y = -0.0f;
  v.meta.title = "The Longest Yard";
  v.meta.version = 3;
  v.meta.tags = {{"k", "v"}};
  v.meta.author = "id";
  v.meta.description = "space";
  v.meta.generator = "tesk-bake 0.12.0";
  v.meta.created_unix = 1700000000;
  v.meta.kind = MapKind::Q3;
  // The hash has its highest and its lowest bit set, so a path through a signed, narrower or
  // floating-point number would show up as a difference.
  v.meta.origin = Origin{"q3dm17.bsp", 0x8000000000000001ull, MapKind::Q3};
  v.collider_sources = {"worldspawn", "func_door \xc3\xa9"};
  // Vectors of 12- and 20-byte structs beside the 8-byte origin hash: the buffer keeps
  // its 8-byte alignment.
  v.rides.push_back(BakedRide{});
  v.rides[0].path = {{1, 2, 3}};
  v.movers.push_back(BakedMover{});
  v.movers[0].path = {Waypoint{}};
  std::vector<uint8_t> buf = codec::sim_encode(v);
  EXPECT_EQ(buf.size() % 8, 0u);
  EXPECT_EQ(stored_ids(root_of(buf)).count(2), 0u);  // -0.0 is not stored
  Sim back = codec::sim_decode(buf);
  // Compared as bits, because 0.0f == -0.0f holds and a float comparison would not tell the two
  // apart.
  EXPECT_EQ(bits(back.kill_y), 0u);
  EXPECT_EQ(back.bounds, v.bounds);
  EXPECT_EQ(back.collider_sources, v.collider_sources);
  // The title, the version and the tags are not carried by this section, so the expected record is
  // the input with these three cleared. The other members have to survive unchanged.
  MapMeta want = v.meta;
  want.title.clear();
  want.version = 0;
  want.tags.clear();
  EXPECT_EQ(back.meta, want);
  EXPECT_EQ(back.rides, v.rides);
  EXPECT_EQ(back.movers, v.movers);

  v.kill_y = 1.5f;
  // A record reset to its defaults goes back to the three fields that an empty level stores.
  v.meta = MapMeta{};
  buf = codec::sim_encode(v);
  EXPECT_EQ(stored_ids(root_of(buf)->meta()), (std::set<int>{0, 1, 3}));
  EXPECT_EQ(codec::sim_decode(buf).kill_y, 1.5f);
}

// The colliders decode in parallel, in order, and one bad record gives the same error
// whatever the number of threads.
TEST(SimFrame, ParallelColliders) {
  Sim v;
  for (uint32_t i = 0; i < 10000; ++i) {
    BakedCollider c;
    // The index is kept in the flags, so a collider that lands in the wrong slot after the
    // parallel decode is seen at once.
    c.flags = i;
    c.shape = ColliderPlanes{{Plane{{float(i), 0, 0}, 1}}};
    v.colliders.push_back(c);
  }
  std::vector<uint8_t> good = codec::sim_encode(v);
  // The encoder writes the byte as it is; only decoding refuses 200.
  v.colliders[7000].kind = static_cast<ColliderKind>(200);
  std::vector<uint8_t> bad = codec::sim_encode(v);
  // With a second bad collider further on, the lower index still wins.
  v.colliders[9500].kind = static_cast<ColliderKind>(6);
  std::vector<uint8_t> two_bad = codec::sim_encode(v);
  for (size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    // Set before each decode. With more threads, collider 9500 may be reached before collider
    // 7000, and the error must still be that of 7000.
    pool::set_threads(threads);
    Sim back = codec::sim_decode(good);
    ASSERT_EQ(back.colliders.size(), 10000u);
    // ASSERT stops at the first wrong slot, where EXPECT could print thousands of failures.
    for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(back.colliders[i].flags, i);
    EXPECT_EQ(decode_error(bad), "unknown collider kind 200");
    EXPECT_EQ(decode_error(two_bad), "unknown collider kind 200");
  }
  // The last pass leaves the count at 8, and the setting is not tied to this test, so it is put
  // back to 0 for whatever runs next.
  pool::set_threads(0);
}

// Colliders of every shape, with lists from empty to larger than a shape chunk holds,
// decoded together in runs on the pool, equal the same colliders decoded one by one, at
// any thread count; a collider failing verification gives the error of the walk in
// order.
TEST(SimFrame, ParallelCollidersEqualOneByOne) {
  Sim v;
  for (uint32_t i = 0; i < 5000; ++i) {
    BakedCollider c;
    const float x = float(i);
    c.lo = {x, 0, 0};
    c.hi = {x + 1, 1, 1};
    c.flags = i * 7;
    // Takes the values 0 to 5, which the enumeration test shows to be the accepted range.
    c.kind = static_cast<ColliderKind>(i % 6);
    // The divisors 3, 5 and 7 have no common factor, so the three optionals occur in every
    // combination of present and absent. Collider 0 has all three, each with the value 0.
    if (i % 3 == 0) c.breakable = i;
    if (i % 5 == 0) c.source = i / 5;
    if (i % 7 == 0) c.variants_not = 0;
    // Collider 97 gets 1500 entries and, as 97 % 5 is 2, becomes a mesh with 4500 indices.
    // Collider 11 gets size 0 and becomes an empty hull.
    const size_t size = i % 97 == 0 ? 1500 : i % 11;  // some past a chunk's largest piece
    switch (i % 5) {
      case 0: {
        ColliderPlanes p;
        for (size_t k = 0; k < size; ++k) p.planes.push_back(Plane{{x, float(k), 0}, -x});
        c.shape = std::move(p);
        break;
      }
      case 1: {
        BakedHull h;
        for (size_t k = 0; k < size; ++k) h.points.push_back({x, float(k), 1});
        // Written as k + 1 < size because size - 1 would wrap around for an empty hull. A size of
        // 10 gives the loop entries 0 to 8 and the single count 9.
        for (size_t k = 0; k + 1 < size; ++k) h.loops.push_back(uint16_t(k));
        // Skipped for size 0, where size - 1 would wrap and be stored as 65535. Size 1 stores a
        // count of 0.
        if (size) h.sizes.push_back(uint16_t(size - 1));
        c.shape = std::move(h);
        break;
      }
      case 2: {
        BakedMesh m;
        for (size_t k = 0; k < size; ++k) m.vertices.push_back({float(k), x, 2});
        // The values run from 0 up to and including size, so some lie one past the last vertex:
        // two vertices get the indices 0, 1, 2, 0, 1, 2. They have to come back unchanged.
        for (size_t k = 0; k < 3 * size; ++k) m.indices.push_back(uint32_t(k % (size + 1)));
        c.shape = std::move(m);
        break;
      }
      // Takes the remainders 3 and 4, so two colliders in five are instances, which hold no lists.
      // The level has no collision models, so the model index is plain data here.
      default: {
        ColliderInstance in;
        in.model = i;
        in.pos = {x, 1, 2};
        in.rot = {0, float(i % 2), 0, 1};
        in.scale = {1, x, 3};
        c.shape = in;
      }
    }
    v.colliders.push_back(std::move(c));
  }
  const std::vector<uint8_t> all = codec::sim_encode(v);
  // The reference for the comparison: each collider goes through a level of its own, so no
  // neighbour can affect how it is read.
  std::vector<BakedCollider> one_by_one;
  for (const BakedCollider& c : v.colliders) {
    Sim single;
    single.colliders = {c};
    one_by_one.push_back(roundtrip(single).colliders.at(0));
  }
  // Colliders 3100 and 4700 lose the body of their shape.
  const std::vector<uint8_t> bad = raw_root([&](FlatBufferBuilder& b) -> RootSet {
    std::vector<Offset<fs::Collider>> cs;
    for (uint32_t i = 0; i < 5000; ++i) {
      Offset<void> body = planes_body(b);
      fs::ColliderBuilder cb(b);
      // The Planes table is still written to the buffer, but these two colliders don't refer to
      // it. Their type byte stays set, which makes them fail the verification.
      if (i != 3100 && i != 4700) cb.add_shape(body);
      cb.add_shape_type(fs::ColliderShape::Planes);
      cs.push_back(cb.Finish());
    }
    auto list = b.CreateVector(cs);
    return [list](fs::SimRootBuilder& r) { r.add_colliders(list); };
  });
  for (size_t threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    pool::set_threads(threads);
    Sim back = codec::sim_decode(all);
    ASSERT_EQ(back.colliders.size(), one_by_one.size());
    for (size_t i = 0; i < one_by_one.size(); ++i) ASSERT_EQ(back.colliders[i], one_by_one[i]) << i;
    // The reference went through the codec too, so a mistake shared by both ways of decoding would
    // pass the loop above. Comparing with the input catches it.
    EXPECT_EQ(back.colliders, v.colliders);
    EXPECT_EQ(codec::sim_encode(back), all);
    // Collider 4700 has the same fault, but the path has to name 3100, the first in list order, at
    // each thread count.
    EXPECT_EQ(decode_error(bad), "invalid flatbuffer: union of type 1 without its value at SimRoot.colliders[3100].shape");
  }
  pool::set_threads(0);
}

// Versions 0 and 6 are upgraded, 7 and 8 left alone. In an upgrade bit 0x1 brings in 0x120 and bit
// 0x40 brings in 0x1A0, so 0x41 becomes 0x41 | 0x120 | 0x1A0 = 0x1E1. Other bits stay as they are:
// 0x6 is unchanged and 0x80000001 keeps its top bit. Flags that already have the added bits, such
// as 0x121, don't change again.
TEST(SimFrame, FlagUpgradeOfOlderVersions) {
  struct Case {
    uint32_t flags;
    uint32_t version;
    uint32_t want;
  };
  const Case cases[] = {
      {0x41, 6, 0x1E1},  {0x1, 6, 0x121},  {0x6, 6, 0x6},           {0x0, 6, 0x0},
      {0x41, 0, 0x1E1},  {0x41, 7, 0x41},  {0x1, 8, 0x1},           {0x80000001, 6, 0x80000121},
      {0x40, 6, 0x1E0},  {0x121, 6, 0x121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " v" << c.version);
    Sim v;
    BakedCollider k;
    k.flags = c.flags;
    // Two equal colliders, so that an upgrade which stops after the first is noticed.
    v.colliders = {k, k};
    Sim back = roundtrip(v);
    // The decode returns the flags as stored; the upgrade is a separate step that has to be given
    // the version.
    codec::sim_upgrade_flags(back, c.version);
    EXPECT_EQ(back.colliders[0].flags, c.want);
    EXPECT_EQ(back.colliders[1].flags, c.want);
  }
}

}  // namespace
