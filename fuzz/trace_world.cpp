// The collision world over colliders made from arbitrary bytes (raw floats, so NaNs,
// infinities and values at the ends of the float range all occur): building it and
// querying it by every route must finish without a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "sim/types.h"
#include "trace/world.h"

namespace {

// Turns the input into at most 31 colliders and four shared models, builds one world from them,
// then runs up to four rounds of box, ray and water queries on it. One cursor feeds every step, so
// each value read decides where the next begins, and once the bytes run out the remaining fields
// read as zero. Query results are discarded: a run passes by finishing.
struct Bytes {
  const uint8_t* p;
  size_t n;
  bool more() const { return n > 0; }
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
  float f32() {
    uint32_t v = uint32_t(u8()) | uint32_t(u8()) << 8 | uint32_t(u8()) << 16 | uint32_t(u8()) << 24;
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  tesk::Vec3 v3() { return {f32(), f32(), f32()}; }
};

tesk::BakedMesh mesh_of(Bytes& b) {
  tesk::BakedMesh m;
  size_t verts = b.u8() % 65;
  for (size_t i = 0; i < verts; ++i) m.vertices.push_back(b.v3());
  // Many triangles from few bytes, so that meshes reach the size that gets a grid.
  size_t tris = size_t(b.u16()) % 513;
  uint8_t seed = b.u8();
  // The remainder by verts + 1 lets an index equal verts, one past the last vertex. With 3
  // vertices and seed 0, triangle 0 is 0, 1, 2, while triangle 1 starts at 7 % 4 = 3, which names
  // no vertex.
  for (size_t t = 0; t < tris; ++t)
    for (int k = 0; k < 3; ++k) m.indices.push_back(uint32_t((seed + t * 7 + size_t(k) * 13) % (verts + 1)));
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes b{data, size};
  std::vector<tesk::BakedCollider> colliders;
  std::vector<tesk::BakedCollisionModel> models;
  size_t count = b.u8() % 32;
  for (size_t i = 0; i < count && b.more(); ++i) {
    tesk::BakedCollider c;
    uint8_t kind = b.u8();
    if (kind % 5 != 4) c.flags = uint32_t(b.u8() & 0xF) << 5;  // the pass-through and water bits
    switch (kind % 5) {
      case 0: {
        tesk::ColliderPlanes p;
        size_t n = b.u8() % 17;
        for (size_t k = 0; k < n; ++k) p.planes.push_back({b.v3(), b.f32()});
        c.shape = std::move(p);
        break;
      }
      case 1: {
        tesk::BakedHull h;
        size_t points = b.u8() % 65, faces = b.u8() % 65;
        for (size_t k = 0; k < points; ++k) h.points.push_back(b.v3());
        for (size_t f = 0; f < faces; ++f) {
          uint16_t corners = b.u8() % 9;
          h.sizes.push_back(corners);
          // As in the meshes, a corner may name the point one past the end.
          for (uint16_t k = 0; k < corners; ++k) h.loops.push_back(uint16_t(b.u8() % (points + 1)));
        }
        c.shape = std::move(h);
        break;
      }
      case 2:
        c.shape = mesh_of(b);
        break;
      case 3: {
        if (models.size() < 4) {
          tesk::BakedCollisionModel m;
          m.mesh = mesh_of(b);
          models.push_back(std::move(m));
        }
        // The index runs from 0 to 4 but at most four models are made, so some instances name no
        // model.
        c.shape = tesk::ColliderInstance{b.u8() % 5u, b.v3(), {b.f32(), b.f32(), b.f32(), b.f32()}, b.v3()};
        break;
      }
      // A 64-unit cube whose bounds agree with its planes: a low x of 10 gives x <= 74 and -x <=
      // -10. It skips the arbitrary bounds and door below.
      default: {
        tesk::ColliderPlanes p;
        auto lo = b.v3();
        for (int a = 0; a < 3; ++a) {
          tesk_trace::Vec3 n{};
          n[a] = 1;
          p.planes.push_back({n, lo[a] + 64});
          n[a] = -1;
          p.planes.push_back({n, -lo[a]});
        }
        c.shape = std::move(p);
        c.lo = lo;
        c.hi = {lo[0] + 64, lo[1] + 64, lo[2] + 64};
        colliders.push_back(std::move(c));
        continue;
      }
    }
    // Read independently of the shape, so these bounds may be inverted or fail to enclose it.
    c.lo = b.v3();
    c.hi = b.v3();
    if (b.u8() & 1) c.door = 0;
    colliders.push_back(std::move(c));
  }

  tesk_trace::World w = tesk_trace::World::from_baked_with_models(colliders, models, {}, {});
  for (int q = 0; q < 4 && b.more(); ++q) {
    tesk_trace::Vec3 s = b.v3(), e = b.v3();
    tesk_trace::Vec3 he{float(b.u8() % 32), float(b.u8() % 32), float(b.u8() % 32)};
    for (auto route : {tesk_trace::Route::Auto, tesk_trace::Route::Walk, tesk_trace::Route::Every}) {
      (void)tesk_trace::trace_box_via(w, route, he, s, e, 0.125f);
      (void)tesk_trace::ray_via(w, route, s, e - s, 4096);
    }
    (void)w.water_at(s);
    // Later rounds query the same world with its first collider disabled.
    if (q == 0 && w.collider_count()) w.set_enabled(0, false);
  }
  return 0;
}
