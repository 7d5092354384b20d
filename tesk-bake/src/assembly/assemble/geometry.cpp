/*
 * Turns placed scene faces into indexed draw batches. place_all converts a model's faces on pool
 * threads, has face_runs cut the results into stretches of one key, and hands both to push_face,
 * which appends them one face at a time. Triangle keys come from facts_of on both push paths, so a
 * triangle lands in the same run whether it is pushed alone or with its face. The vertex list, the
 * runs and the cached iterator last_ are the shared state that the pushes change. emit comes last:
 * it sorts the runs by material kind and drains them.
 */
#include "assembly/assemble/geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/box.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {

namespace {

tesk::Vec3 pos(const tesk::Vertex& v) { return v.pos; }

// Triangles with no special owner are the ones split by cell.
bool is_world(const ir::Owner& o) { return !o.breakable && !o.door && !o.mover && !o.gametypes; }

// Rounds down, not toward zero, so the cells on both sides of the origin stay apart: 1500 gives 1,
// 10 gives 0 and -10 gives -1.
int32_t cell_of(float c) { return tesk::text::saturate_i32(std::floor(c / CELL)); }

}  // namespace

// Map iterators stay valid when the map is moved, so last_ can come along and now points into this
// map. The source has to drop its copy, or its next push could write into a run it no longer owns.
Geometry& Geometry::operator=(Geometry&& o) noexcept {
  if (this == &o) return *this;
  vertices = std::move(o.vertices);
  runs = std::move(o.runs);
  opposed = o.opposed;
  tested = o.tested;
  tangents_derived = o.tangents_derived;
  vertex_limit = o.vertex_limit;
  index_limit = o.index_limit;
  last_ = o.last_;
  o.last_.reset();
  o.runs.clear();
  return *this;
}

namespace {

// Whether a triangle's own normal opposes its face's, and the run key it goes to.
struct TriangleFacts {
  bool tested = false, opposed = false;
  RunKey key;
};

// The cross product takes p2 before p1 to match the stored order, in which the last two corners
// are swapped. Corners (0,0,0), (1,0,0), (0,1,0) give n = (0,0,-1), so a face normal of (0,0,1)
// counts as opposed.
TriangleFacts facts_of(const ir::Owner& owner, uint32_t material, uint32_t fog, tesk::Vec3 p0, tesk::Vec3 p1,
                       tesk::Vec3 p2, tesk::Vec3 normal) {
  TriangleFacts f;
  const tesk::Vec3 n = tesk::cross(p2 - p0, p1 - p0);
  // A triangle with almost no area, or a face normal of almost no length, has no direction to
  // compare and adds to neither count.
  if (tesk::length_sq(n) > 1e-9f && tesk::length_sq(normal) > 1e-9f) {
    f.tested = true;
    f.opposed = tesk::dot(n, normal) < 0;
  }
  f.key = RunKey{owner, material, fog, {0, 0, 0}};
  // Other owners keep cell zero, so position does not divide their triangles. The centroid picks
  // one cell even for a triangle that crosses several: a centroid of (1500, -10, 0) gives {1, -1,
  // 0}.
  if (is_world(owner)) {
    const tesk::Vec3 c = (p0 + p1 + p2) / 3.0f;
    f.key.cell = {cell_of(c.x), cell_of(c.y), cell_of(c.z)};
  }
  return f;
}

}  // namespace

// Merges neighbours only, which keeps the triangle order that push_face walks by: keys A, A, B, A
// give stretches of 2, 1 and 1.
FaceRuns face_runs(const ir::Owner& owner, const Converted& face) {
  FaceRuns out;
  const size_t count = face.vertices.size();
  for (const auto& t : face.triangles) {
    TESK_ASSERT(t[0] < count && t[1] < count && t[2] < count);
    TriangleFacts f = facts_of(owner, face.material, face.fog, pos(face.vertices[t[0]]), pos(face.vertices[t[1]]),
                               pos(face.vertices[t[2]]), face.normal);
    out.tested += f.tested;
    out.opposed += f.opposed;
    if (!out.stretches.empty() && out.stretches.back().key == f.key)
      ++out.stretches.back().count;
    else
      out.stretches.push_back({std::move(f.key), 1});
  }
  return out;
}

// Corner indices count from the start of the whole vertex list, unlike those of a Converted face,
// so the vertices must be in place before the call.
void Geometry::push_triangle(const ir::Owner& owner, uint32_t material, uint32_t fog, std::array<uint32_t, 3> t,
                             tesk::Vec3 normal, uint32_t row) {
  TESK_ASSERT(t[0] < vertices.size() && t[1] < vertices.size() && t[2] < vertices.size());
  TriangleFacts f = facts_of(owner, material, fog, pos(vertices[t[0]]), pos(vertices[t[1]]), pos(vertices[t[2]]), normal);
  tested += f.tested;
  opposed += f.opposed;
  // try_emplace finds the key's existing run or starts a new one; the cached iterator saves that
  // lookup while the key stays the same.
  if (!last_ || (*last_)->first != f.key) last_ = runs.try_emplace(std::move(f.key)).first;
  Run& run = (*last_)->second;
  run.indices.insert(run.indices.end(), {t[0], t[2], t[1]});
  // The row counts of a run add up to a third of its indices, which emit relies on to place the
  // triangle runs.
  if (!run.rows.empty() && run.rows.back().row == row)
    ++run.rows.back().count;
  else
    run.rows.push_back({1, row});
}

void Geometry::push_face(const ir::Owner& owner, Converted&& face, uint32_t row) {
  const uint64_t have = vertices.size();
  // Subtracting the sizes instead of adding them cannot wrap, as the first test rules out a
  // negative difference. With a limit of 10 and 8 vertices held, a face of 3 fails because 3 > 2.
  if (have > vertex_limit || face.vertices.size() > vertex_limit - have)
    tesk::fail("a level cannot hold more than {} vertices", vertex_limit);
  const FaceRuns runs = face_runs(owner, face);
  push_face(std::move(face), runs, row);
}

void Geometry::push_face(Converted&& face, const FaceRuns& stretches, uint32_t row) {
  const uint64_t have = vertices.size();
  if (have > vertex_limit || face.vertices.size() > vertex_limit - have)
    tesk::fail("a level cannot hold more than {} vertices", vertex_limit);
  // Face indices start at the face's own first vertex, so base shifts them: with 100 vertices
  // held, triangle {0, 1, 2} is stored as 100, 102, 101.
  const uint32_t base = static_cast<uint32_t>(have);
  vertices.insert(vertices.end(), face.vertices.begin(), face.vertices.end());
  // Each stretch is what pushing its triangles one by one would do: one run, and one
  // row entry grown or started.
  size_t t = 0;
  for (const FaceRuns::Stretch& s : stretches.stretches) {
    // Stretches made from a face with another triangle count would read past the end or leave
    // triangles out; this check and the one after the loop catch that.
    TESK_ASSERT(t + s.count <= face.triangles.size());
    if (!last_ || (*last_)->first != s.key) last_ = runs.try_emplace(s.key).first;
    Run& run = (*last_)->second;
    const size_t at = run.indices.size();
    run.indices.resize(at + size_t(s.count) * 3);
    uint32_t* dst = run.indices.data() + at;
    for (size_t k = t; k < t + s.count; ++k, dst += 3) {
      const auto& tri = face.triangles[k];
      dst[0] = tri[0] + base;
      dst[1] = tri[2] + base;
      dst[2] = tri[1] + base;
    }
    if (!run.rows.empty() && run.rows.back().row == row)
      run.rows.back().count += s.count;
    else
      run.rows.push_back({s.count, row});
    t += s.count;
  }
  TESK_ASSERT(t == face.triangles.size());
  tested += stretches.tested;
  opposed += stretches.opposed;
  tangents_derived += face.tangents_derived;
}

// facts_of sets `opposed` only on a tested triangle, so the difference does not go below zero; 3
// opposed out of 12 give 0.75.
float Geometry::winding() const {
  return tested == 0 ? 1.0f
                     : static_cast<float>(static_cast<double>(tested - opposed) / static_cast<double>(tested));
}

void Geometry::emit(std::span<const tesk::Material> materials, Emitted out) {
  // Indices already in the output list count toward the limit too, since first_index is a position
  // in that whole list.
  uint64_t total = out.indices.size();
  for (const auto& [key, run] : runs) total += run.indices.size();
  if (total > index_limit) tesk::fail("a level cannot hold more than {} indices", index_limit);

  using It = std::map<RunKey, Run>::iterator;
  std::vector<It> order;
  order.reserve(runs.size());
  for (It it = runs.begin(); it != runs.end(); ++it) order.push_back(it);
  // Render state first; the map already orders by owner, material, fog and cell, and a
  // material the list does not hold sorts after every kind.
  auto kind = [&](It it) -> const tesk::MaterialKind* {
    return it->first.material < materials.size() ? &materials[it->first.material].kind : nullptr;
  };
  // Stability keeps the map's order among runs of equal kind. Two runs without a kind compare as
  // equal, as a strict weak ordering requires.
  std::stable_sort(order.begin(), order.end(), [&](It a, It b) {
    const tesk::MaterialKind *ka = kind(a), *kb = kind(b);
    if (!ka || !kb) return ka && !kb;
    return ka->cmp(*kb) < 0;
  });

  // The bounds are most of the work and independent per run.
  std::vector<tesk::Box3> bounds(order.size());
  // Workers only read the shared vertices and write their own slot of `bounds`, so they need no
  // lock.
  tesk::pool::for_each(order.size(), [&](size_t k) {
    const std::vector<uint32_t>& idx = order[k]->second.indices;
    if (idx.empty()) return;
    tesk::Vec3 lo = pos(vertices[idx[0]]), hi = lo;
    for (uint32_t i : idx) {
      lo = tesk::vmin(lo, pos(vertices[i]));
      hi = tesk::vmax(hi, pos(vertices[i]));
    }
    bounds[k] = {lo, hi};
  });

  out.indices.reserve(total);
  for (size_t k = 0; k < order.size(); ++k) {
    const It it = order[k];
    const RunKey& key = it->first;
    // Moving the run out frees its buffers at the end of this step, so the runs shrink away while
    // the index list fills.
    Run run = std::move(it->second);
    if (run.indices.empty()) continue;
    const auto [lo, hi] = bounds[k];
    tesk::Batch b;
    b.breakable = key.owner.breakable;
    b.door = key.owner.door;
    b.gametypes = key.owner.gametypes;
    if (key.fog != ir::NONE) b.fog = key.fog;
    b.material = key.material;
    b.first_index = static_cast<uint32_t>(out.indices.size());
    b.index_count = static_cast<uint32_t>(run.indices.size());
    b.bounds = {lo, hi};
    const uint32_t batch = static_cast<uint32_t>(out.batches.size());
    out.batches.push_back(b);
    // A mover index outside the list keeps the batch but ties it to no mover.
    if (key.owner.mover && *key.owner.mover < out.movers.size()) out.movers[*key.owner.mover].batches.push_back(batch);
    // Triangle runs count triangles over the whole index list. A batch starting at index 30 starts
    // at triangle 10; 4 triangles from row 7 and 2 from row 9 become {10, 4, 7} and {14, 2, 9}.
    uint32_t t = b.first_index / 3;
    for (const Run::Rows& r : run.rows) {
      auto& runs_out = out.tri_runs;
      // An adjoining run of the same source grows instead, even across a batch boundary.
      if (!runs_out.empty() && runs_out.back().source == r.row && runs_out.back().start + runs_out.back().count == t)
        runs_out.back().count += r.count;
      else
        runs_out.push_back({t, r.count, r.row});
      t += r.count;
    }
    out.indices.insert(out.indices.end(), run.indices.begin(), run.indices.end());
  }
  runs.clear();
  // Clearing the map invalidates the iterator, so the next push has to look its run up again.
  last_.reset();
}

void place_all(ir::Scene& scene, const ConvertFace& convert, Geometry& geometry, bake::report::Report& report,
               const tesk::Progress& progress) {
  const size_t count = scene.jobs.size();
  std::vector<uint32_t> uses(scene.models.size());
  for (const ir::Job& j : scene.jobs)
    if (j.model < uses.size()) ++uses[j.model];
  uint64_t bad_fog = 0;
  for (size_t p = 0; p < count; ++p) {
    tesk::report(progress, "assemble", static_cast<float>(p) / static_cast<float>(std::max<size_t>(count, 1)));
    const ir::Job& job = scene.jobs[p];
    if (job.model >= scene.models.size()) continue;
    ir::SceneModel& model = scene.models[job.model];
    const size_t faces = model.faces.size();
    std::vector<uint32_t> fog(faces, ir::NONE);
    // Faces past the end of face_fog keep no fog.
    for (size_t f = 0; f < faces && f < model.face_fog.size(); ++f) {
      fog[f] = model.face_fog[f];
      if (fog[f] != ir::NONE && fog[f] >= scene.fog_volumes.size()) {
        fog[f] = ir::NONE;
        ++bad_fog;
      }
    }
    // Faces convert on the pool a block at a time; while one block converts, the one
    // before it is appended, so the appending, which only one thread can do, runs
    // alongside the conversion. The error is the one converting every face first would
    // give: the lowest failing face's, else the first failing append's.
    constexpr size_t BLOCK = 2048;
    // Rounds up: 5000 faces make 3 blocks of 2048, 2048 and 904.
    const size_t blocks = (faces + BLOCK - 1) / BLOCK;
    std::vector<std::optional<Converted>> out(faces);
    std::vector<FaceRuns> stretches(faces);
    auto convert_block = [&](size_t b) {
      const size_t first = b * BLOCK;
      tesk::pool::each_ordered(std::min(BLOCK, faces - first), [&](size_t k) {
        const size_t f = first + k;
        out[f] = convert(model.faces[f], fog[f], job);
        if (out[f]) stretches[f] = face_runs(job.owner, *out[f]);
      });
    };
    auto append_block = [&](size_t b) {
      for (size_t f = b * BLOCK; f < std::min(faces, (b + 1) * BLOCK); ++f) {
        if (!out[f]) continue;
        const uint32_t row = f < model.face_rows.size() ? model.face_rows[f] : ir::NONE;
        geometry.push_face(std::move(*out[f]), stretches[f], row);
        out[f].reset();
        stretches[f] = {};
      }
    };
    // One growth of the vertex list per placement instead of doublings over a large
    // model, sized by the scene faces, whose vertices the converter keeps.
    uint64_t more = 0;
    for (const ir::SceneFace& face : model.faces) more += face.vertices.size();
    // Past the limit the reserve is skipped and push_face is left to report the error; the min
    // keeps the subtraction from wrapping.
    if (more <= geometry.vertex_limit - std::min<uint64_t>(geometry.vertices.size(), geometry.vertex_limit))
      geometry.vertices.reserve(geometry.vertices.size() + more);
    std::exception_ptr convert_error, append_error;
    // Holds an exception until the loop is over and skips further work of the same kind after the
    // first one.
    auto guarded = [](std::exception_ptr& error, auto&& f) {
      if (error) return;
      try {
        f();
      } catch (...) {
        error = std::current_exception();
      }
    };
    if (blocks > 0) guarded(convert_error, [&] { convert_block(0); });
    // Three blocks go: convert 0; convert 1 while appending 0; convert 2 while appending 1; append
    // 2. An append error does not end the loop, since a later face may still fail to convert and
    // that error takes precedence.
    for (size_t b = 0; b < blocks && !convert_error; ++b) {
      tesk::pool::join(
          [&] {
            if (b + 1 < blocks) guarded(convert_error, [&] { convert_block(b + 1); });
          },
          [&] { guarded(append_error, [&] { append_block(b); }); });
    }
    if (convert_error) std::rethrow_exception(convert_error);
    if (append_error) std::rethrow_exception(append_error);
    // A model with more placements keeps its faces, since another job may still have to convert
    // them.
    if (uses[job.model] < 2) {
      model.faces.clear();
      model.faces.shrink_to_fit();
    }
  }
  tesk::report(progress, "assemble", 1.0f);
  if (bad_fog != 0) report.note(fmt::format("{} face(s) named a fog volume the map does not have", bad_fog));
  // The winding describes the whole geometry and replaces the old value, while the tangent count
  // is added because props_of adds to it as well.
  report.winding = geometry.winding();
  report.tangents_derived += geometry.tangents_derived;
}

}  // namespace tesk_bake::assemble
