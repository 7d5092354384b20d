#include <fmt/core.h>

#include <cmath>
#include <cstring>

#include "assembly/hull/hurt.h"
#include "engines/reflex/build/build.h"
#include "readers/entities/entities.h"

namespace tesk_bake::reflex::scene {

using q3::entities::lower_ascii;

namespace {

bool same_bits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// a == b, without a call: material spellings are short and mostly equal.
bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const char *p = a.data(), *q = b.data();
  size_t n = a.size();
  for (; n >= 8; p += 8, q += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n)
    if (*p++ != *q++) return false;
  return true;
}

}  // namespace

const material::Resolved& BrushStep::of(const map::Face& face) {
  if (!face.material) return grey;
  // Neighbouring faces mostly repeat one spelling: skip the lowering and the lookup.
  if (last && same_text(*face.material, last_path)) return *last;
  return lookup(*face.material);
}

const material::Resolved& BrushStep::lookup(const std::string& path) {
  std::string key = lower_ascii(path);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(std::move(key), materials.resolve(path, report)).first;
  last_path = path;
  last = &it->second;
  return it->second;
}

uint32_t BrushStep::row(uint8_t kind, uint32_t brush, uint32_t face, uint32_t material, uint32_t key) {
  std::vector<tesk::symbols::Source>& sources = ctx.provenance.sources;
  // A row of the key of the one before it (ours, made last) shares its name: copy it
  // rather than go through the context's lookup again.
  if (last_row != ir::NONE && last_row + size_t{1} == sources.size() && sources.size() < ir::NONE &&
      sources.back().key_a == key && sources.back().key_b == 0 && sources.back().model == ctx.model &&
      sources.back().entity == ctx.entity) {
    tesk::symbols::Source s = sources.back();
    s.kind = kind;
    s.index = brush;
    s.sub = face;
    s.material = material;
    sources.push_back(s);
    return ++last_row;
  }
  return last_row = ctx.row(kind, brush, face, material, key, 0);
}

void BrushStep::brush(const map::Brush& b, uint32_t index) {
  const size_t nv = b.vertices.size();
  // Flags, drawing, editor volumes and the hazard come from every face, skipped or not.
  uint32_t flags = 0;
  bool any_drawn = false, any_editor = false;
  uint8_t hazard = 255;
  resolved.clear();
  for (const map::Face& face : b.faces) {
    const material::Resolved& r = of(face);
    resolved.push_back(&r);
    flags |= r.flags;
    any_drawn = any_drawn || r.drawn != 0;
    any_editor = any_editor || r.editor_volume != 0;
    if (r.hazard != 255) hazard = r.hazard;
  }
  if (!any_drawn && (flags & 0x40) == 0 && hazard == 255) flags |= 0x10;
  if (any_editor) {
    bake::report::Report::tally(report.dropped_brush_entities, "editor volume brush");
    return;
  }

  // Each face's cleaned indices are made in a scratch list, which a kept face copies
  // into the hull's polygon list: a skipped face allocates nothing.
  std::vector<std::vector<size_t>> polygons;
  polygons.reserve(b.faces.size());
  std::optional<uint32_t> surface;
  const std::array<float, 3>* const pos = b.vertices.data();
  for (size_t fi = 0; fi < b.faces.size(); ++fi) {
    const map::Face& face = b.faces[fi];
    if (cleaned.size() < face.indices.size()) cleaned.resize(face.indices.size());
    size_t* const idx = cleaned.data();
    size_t m = 0;
    bool past = false;  // an index past the vertices was dropped
    if (nv <= 64) {
      // Few vertices, as nearly every brush has: the ones met are bits of one word.
      uint64_t met = 0;
      for (uint64_t i : face.indices) {
        const uint64_t bit = uint64_t{1} << (i & 63);
        past = past || i >= nv;
        if (i >= nv || (met & bit) != 0) continue;
        met |= bit;
        idx[m++] = static_cast<size_t>(i);
      }
    } else {
      for (uint64_t i : face.indices) {
        if (i >= nv) {
          past = true;
          continue;
        }
        bool seen = false;
        for (size_t k = 0; k < m; ++k) seen = seen || idx[k] == i;
        if (!seen) idx[m++] = static_cast<size_t>(i);
      }
    }
    if (m < 3) {
      if (past) bake::report::Report::tally(report.skipped_faces, PAST_VERTICES);
      continue;
    }
    // Newell's normal in map coordinates; the last edge closes the loop.
    double nx = 0, ny = 0, nz = 0;
    auto edge = [&](const std::array<float, 3>& p, const std::array<float, 3>& q) {
      nx += double(p[1] - q[1]) * double(p[2] + q[2]);
      ny += double(p[2] - q[2]) * double(p[0] + q[0]);
      nz += double(p[0] - q[0]) * double(p[1] + q[1]);
    };
    // Each corner is found once, carried from one edge to the next.
    const std::array<float, 3>* prev = &pos[idx[0]];
    for (size_t k = 1; k < m; ++k) {
      const std::array<float, 3>* next = &pos[idx[k]];
      edge(*prev, *next);
      prev = next;
    }
    edge(*prev, pos[idx[0]]);
    const float fx = float(nx), fy = float(ny), fz = float(nz);
    const float inv = 1.0f / std::sqrt(fx * fx + fy * fy + fz * fz);
    if (!(std::isfinite(inv) && inv > 0)) continue;
    const float ux = fx * inv, uy = fy * inv, uz = fz * inv;
    if (ux == 0 && uy == 0 && uz == 0) continue;
    polygons.emplace_back(idx, idx + m);
    const material::Resolved& r = *resolved[fi];
    if (r.drawn != 1) continue;
    // The fallback's misses count only once a face draws with it.
    if (!grey_drawn && resolved[fi] == &grey) {
      grey_drawn = true;
      materials.release(material::GREY, report);
    }

    std::array<uint8_t, 4> colour;
    if ((face.colour >> 24) != 0) {
      colour = {uint8_t(face.colour >> 16), uint8_t(face.colour >> 8), uint8_t(face.colour), 255};
    } else if (r.white) {
      colour = {255, 255, 255, 255};
    } else {
      colour = {uint8_t(r.colour), uint8_t(r.colour >> 8), uint8_t(r.colour >> 16), uint8_t(r.colour >> 24)};
    }
    const float a = std::fabs(ux), bb = std::fabs(uy), c = std::fabs(uz);
    float A, B, C, D;
    if (a <= bb && c <= bb) {
      A = 1, B = 0, C = 1, D = 0;
    } else {
      A = 0, D = 1, B = c <= a ? 1.0f : 0.0f, C = a < c ? 1.0f : 0.0f;
    }
    const float rad = face.rotation * 0.017453292f;
    const float s = face.rotation == 0 ? 0.0f : std::sin(rad), k = face.rotation == 0 ? 1.0f : std::cos(rad);
    const float su = std::fabs(face.scale_u) < 0.000001f ? 1.0f : face.scale_u;
    const float sv = std::fabs(face.scale_v) < 0.000001f ? 1.0f : face.scale_v;
    const float ou = face.offset_u, ov = face.offset_v, texel = r.texel_size;
    const float cu = C * k, du = D * s, eu = A * s + B * k;
    const float cv = -C * s, dv = D * k, ev = A * k - B * s;
    const tesk::Vec3 normal{ux, uz, uy};
    const uint32_t face_row = row(2, index, static_cast<uint32_t>(fi), r.material, 0);
    // The vertices are made in a scratch list, whose other fields keep their defaults,
    // and copied out whole: the face's own storage is written once.
    if (corners.size() < m) corners.resize(m);
    ir::SceneVertex* const w = corners.data();
    // Scales and texel sizes are mostly powers of two, whose exact reciprocals multiply
    // to the quotients' very bits; the divisions would dominate this loop.
    auto fill = [&](auto uv_of) {
      for (size_t j = 0; j < m; ++j) {
        const auto& p = pos[idx[j]];
        const float U = cu * p[0] + du * p[1] + eu * p[2];
        const float V = cv * p[0] + dv * p[1] + ev * p[2];
        w[j].position = {p[0], p[2], p[1]};
        w[j].normal = normal;
        w[j].uv = uv_of(U, V);
        w[j].color = colour;
      }
    };
    using Uv = decltype(w->uv);
    // Faces mostly repeat the last face's divisors: keep their reciprocals.
    if (!(same_bits(su, divisors[0]) && same_bits(sv, divisors[1]) && same_bits(texel, divisors[2]))) {
      divisors = {su, sv, texel};
      exact = exact_reciprocal(su) && exact_reciprocal(sv) && exact_reciprocal(texel);
      if (exact) reciprocals = {1.0f / su, 1.0f / sv, 1.0f / texel};
    }
    if (exact) {
      const float ru = reciprocals[0], rv = reciprocals[1], rt = reciprocals[2];
      fill([&](float U, float V) { return Uv{(U * ru + ou) * rt, (V * rv + ov) * rt}; });
    } else {
      fill([&](float U, float V) { return Uv{(U / su + ou) / texel, (V / sv + ov) / texel}; });
    }
    // A fan's indices depend on its size alone; the list grows to the largest face met.
    for (uint32_t t = uint32_t(fan.size() / 3) + 1; t + 1 < m; ++t) fan.insert(fan.end(), {0, t, t + 1});
    // Built where it is kept while the row lists run beside the faces, as a push leaves them.
    const bool in_place = world.face_rows.size() == world.faces.size() && world.face_fog.size() == world.faces.size();
    ir::SceneFace pushed;
    ir::SceneFace& out = in_place ? world.faces.emplace_back() : pushed;
    out.vertices.assign(w, w + m);
    out.indices.assign(fan.begin(), fan.begin() + std::ptrdiff_t((m - 2) * 3));
    out.lighting = 2;
    out.material = r.material;
    out.normal = normal;
    out.vertex_colors = true;
    if (!surface) surface = r.material;
    if (in_place) {
      world.face_rows.push_back(face_row);
      world.face_fog.push_back(ir::NONE);
    } else {
      world.push_face_fog(std::move(pushed), face_row, std::nullopt);
    }
  }
  if (nv > 3 && polygons.size() > 3) {
    const uint32_t hull_row = row(1, index, 0, surface.value_or(ir::NONE), flags);
    const bool in_place = world.hull_rows.size() == world.hulls.size();
    ir::Hull pushed;
    ir::Hull& hull = in_place ? world.hulls.emplace_back() : pushed;
    hull.points.resize(nv);
    for (size_t i = 0; i < nv; ++i) hull.points[i] = {pos[i][0], pos[i][2], pos[i][1]};
    hull.add_faces(polygons);
    hull.material = surface;
    hull.flags = flags;
    if (in_place)
      world.hull_rows.push_back(hull_row);
    else
      world.push_hull(std::move(pushed), hull_row);
  }
  if (hazard == 1 || hazard == 2) {
    std::vector<tesk::Vec3> points;
    points.reserve(nv);
    for (const auto& p : b.vertices) points.push_back({p[0], p[1], -p[2]});
    const bool lava = hazard == 2;
    tesk::HurtDamage damage{lava ? 30.0f : 10.0f, 1.0f};
    if (auto v = hull::hurt_volume(fmt::format("{} {}", lava ? "lava" : "slime", index), damage, points))
      hurt.push_back(std::move(*v));
  }
}

void BrushStep::run(const std::vector<map::Brush>& brushes, const tesk::Progress& progress) {
  const float total = float(std::max<size_t>(brushes.size(), 1));
  // Room for every face, hull and row at once: growing these lists face by face would
  // move every face built so far, many times over.
  size_t faces = 0;
  for (const map::Brush& b : brushes) faces += b.faces.size();
  world.faces.reserve(world.faces.size() + faces);
  world.face_rows.reserve(world.face_rows.size() + faces);
  world.face_fog.reserve(world.face_fog.size() + faces);
  world.hulls.reserve(world.hulls.size() + brushes.size());
  world.hull_rows.reserve(world.hull_rows.size() + brushes.size());
  ctx.provenance.sources.reserve(ctx.provenance.sources.size() + faces + brushes.size());
  size_t faceless = 0;
  for (size_t i = 0; i < brushes.size(); ++i) {
    if ((i & 511) == 0) tesk::report(progress, "brushes", float(i) / total);
    faceless += brushes[i].faces.empty();
    brush(brushes[i], static_cast<uint32_t>(i));
  }
  // The editor writes no brush without faces: one is a map cut short after its vertices.
  if (faceless != 0)
    report.note(fmt::format("{}.map: {} brushes have no faces and were skipped; the file may be cut short", report.map,
                            faceless));
}

}  // namespace tesk_bake::reflex::scene
