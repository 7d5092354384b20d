// The VTX strips of the chosen LOD and the VVD vertices of that LOD.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <compare>
#include <cstring>
#include <iterator>
#include <map>

#include "core/error.h"
#include "core/unfilled.h"
#include "core/text.h"
#include "engines/source/mdl/mdl.h"

namespace tesk_bake::source::mdl {
namespace {

Reader vtx_at(std::span<const uint8_t> data, uint64_t pos, std::string_view ctx) {
  return tesk::with_context(ctx, [&] { return Reader::at(data, pos); });
}

// A vertex record is read by copying it whole.
static_assert(sizeof(Vertex) == 48 && offsetof(Vertex, weights) == 0 && offsetof(Vertex, bones) == 12 &&
              offsetof(Vertex, bone_count) == 15 && offsetof(Vertex, position) == 16 && offsetof(Vertex, normal) == 28 &&
              offsetof(Vertex, uv) == 40);

// A triangle-cap failure keeps only the outermost "vtx" context, wherever it happens.
struct TriangleCap {};

// Triangle t of a trilist as vertex ids, made as it is read: an insert of a range of
// these constructs each triangle in place once.
struct Triangles {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::array<uint16_t, 3>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;
  // `q` holds a strip's indices into `ids`, which holds the vertex ids of the strip group. Neither
  // is owned, so both arrays must outlive the iterator.
  const uint16_t* q;
  const uint16_t* ids;
  size_t t;
  // Two lookups per corner: with q = 2 0 1 and ids = 7 8 9, triangle 0 is (9, 7, 8). Nothing is
  // checked here, so the caller must have tested each index against the size of `ids`.
  value_type operator*() const { return {ids[q[3 * t]], ids[q[3 * t + 1]], ids[q[3 * t + 2]]}; }
  value_type operator[](difference_type k) const { return *(*this + k); }
  Triangles& operator++() { return ++t, *this; }
  Triangles operator++(int) { return {q, ids, t++}; }
  Triangles& operator--() { return --t, *this; }
  Triangles operator--(int) { return {q, ids, t--}; }
  // The step is added as a signed number, so a negative `k` moves back.
  Triangles& operator+=(difference_type k) { return t = size_t(difference_type(t) + k), *this; }
  Triangles& operator-=(difference_type k) { return t = size_t(difference_type(t) - k), *this; }
  Triangles operator+(difference_type k) const { return {q, ids, size_t(difference_type(t) + k)}; }
  Triangles operator-(difference_type k) const { return {q, ids, size_t(difference_type(t) - k)}; }
  difference_type operator-(const Triangles& o) const { return difference_type(t) - difference_type(o.t); }
  // Order and equality look at `t` alone, so they mean something just between iterators over the
  // same strip.
  auto operator<=>(const Triangles& o) const { return t <=> o.t; }
  bool operator==(const Triangles& o) const { return t == o.t; }
};

}  // namespace

// Tested before the decrement, so the unsigned count cannot wrap below zero.
void VtxBudget::record() {
  if (records_left == 0) tesk::fail("more records than {} bytes hold", file_size);
  --records_left;
}
// Charges `n` records in one step. On failure it leaves the count at 0, as `n` single calls to
// `record` would have.
void VtxBudget::records(uint64_t n) {
  if (n > records_left) {
    records_left = 0;
    tesk::fail("more records than {} bytes hold", file_size);
  }
  records_left -= n;
}
// The triangle numbered MAX_TRIANGLES is still accepted; the next one throws. `parse_vtx` turns
// the throw into the message.
void VtxBudget::triangle() {
  if (++triangles > MAX_TRIANGLES) throw TriangleCap{};
}

// Turns one mesh's strips into a plain triangle list. A strip's index picks a vertex of its strip
// group, and that vertex holds the id that goes into the triangle. Offsets count from the record
// that holds them: the mesh for its groups, the group for its vertices, indices and strips.
VtxMesh parse_vtx_mesh(std::span<const uint8_t> vtx, uint64_t mesh_at, int32_t mdl_version, VtxBudget& budget) {
  // From version 49 on, group and strip records are 8 bytes longer. The fields read here sit at
  // the same places in both, so just the stride changes.
  const uint64_t group_size = mdl_version >= 49 ? 33 : 25;
  const uint64_t strip_size = mdl_version >= 49 ? 35 : 27;
  Reader r = Reader::at(vtx, mesh_at);
  const uint32_t groups = count(r.i32(), "strip group");
  const uint64_t groups_at = offset(mesh_at, r.i32(), "strip group");
  VtxMesh mesh;
  for (uint32_t g = 0; g < groups; ++g) {
    // Charged before the record is read, so that a huge count, or records that overlap, cannot
    // make the loop run far beyond what the file's size allows.
    budget.record();
    const uint64_t gstart = groups_at + group_size * g;
    Reader gr = vtx_at(vtx, gstart, fmt::format("strip group {}", g));
    const uint32_t vcount = count(gr.i32(), "strip group vertex");
    const int32_t voff = gr.i32();
    const uint32_t icount = count(gr.i32(), "strip group index");
    const int32_t ioff = gr.i32();
    const uint32_t scount = count(gr.i32(), "strip");
    const int32_t soff = gr.i32();

    const uint64_t vstart = offset(gstart, voff, "strip group vertex");
    Reader vr = vtx_at(vtx, vstart, fmt::format("strip group {} vertices", g));
    // Entries the file holds are read in one step; a count past them fails at the first
    // missing one.
    const uint64_t v_fit = std::min<uint64_t>(vcount, (vtx.size() - vr.pos) / 9);
    // Groups may point at the same bytes, so each one pays for its entries again; the file's size
    // alone would not bound the total work. The charge comes before the allocation.
    budget.records(v_fit);
    // The elements start out unset, and the loop below writes each of them.
    std::vector<uint16_t> ids = tesk::unfilled_vector<uint16_t>(size_t(v_fit));
    for (size_t v = 0; v < ids.size(); ++v) {
      // A vertex entry is 9 bytes with its id in bytes 4 and 5, low byte first. Joining the bytes
      // by hand avoids an unaligned read, since entries start at odd addresses too: 0x34 0x12
      // gives 0x1234.
      const uint8_t* e = vtx.data() + vr.pos + 9 * v + 4;
      ids[v] = uint16_t(e[0] | e[1] << 8);
    }
    vr.pos += size_t(9 * v_fit);
    // The file ended early. With 10 entries announced and 50 bytes left, 5 fit, and the read of
    // the sixth finds 5 bytes where it needs 9.
    if (v_fit < vcount) {
      budget.record();
      vr.take(9);
    }
    const uint64_t istart = offset(gstart, ioff, "strip group index");
    Reader ir = vtx_at(vtx, istart, fmt::format("strip group {} indices", g));
    const uint64_t i_fit = std::min<uint64_t>(icount, (vtx.size() - ir.pos) / 2);
    budget.records(i_fit);
    std::vector<uint16_t> indices = tesk::unfilled_vector<uint16_t>(size_t(i_fit));
    // Skipped when empty, as the vector's pointer may then be null, which memcpy does not allow
    // even for 0 bytes.
    if (i_fit != 0) std::memcpy(indices.data(), vtx.data() + ir.pos, size_t(2 * i_fit));
    ir.pos += size_t(2 * i_fit);
    if (i_fit < icount) {
      budget.record();
      ir.u16();
    }
    // Maps an index within the strip group to its vertex id, failing if the group has no such
    // vertex.
    auto vertex = [&](uint16_t n) {
      if (n >= ids.size()) tesk::fail("strip group {} index {} of {} vertices", g, n, ids.size());
      return ids[n];
    };
    // The three indices are resolved before the triangle is counted, so a bad index is reported in
    // preference to the cap.
    auto emit = [&](uint16_t a, uint16_t b, uint16_t c) {
      const uint16_t va = vertex(a), vb = vertex(b), vc = vertex(c);
      budget.triangle();
      mesh.triangles.push_back({va, vb, vc});
    };
    // Triangles the group's indices can give; the cap bounds any more.
    mesh.triangles.reserve(mesh.triangles.size() + std::min<size_t>(indices.size(), MAX_TRIANGLES));
    // Computed even when the group has no strips, so a bad strip offset is noticed either way.
    const uint64_t strips_at = offset(gstart, soff, "strip");
    for (uint32_t s = 0; s < scount; ++s) {
      budget.record();
      const uint64_t sstart = strips_at + strip_size * s;
      Reader sr = vtx_at(vtx, sstart, fmt::format("strip group {} strip {}", g, s));
      const uint32_t n = count(sr.i32(), "strip index");
      const uint32_t first = count(sr.i32(), "strip index offset");
      // Passes over the 10 bytes between the index offset and the flags, which are byte 18 of the
      // strip.
      sr.pos += 10;
      const uint8_t flags = sr.u8();
      // `icount` equals `indices.size()` here, since a shorter file failed above. Once this
      // passes, q[0] to q[n - 1] all lie inside the vector.
      if (uint64_t(first) + n > icount)
        tesk::fail("strip group {} strip {} indices {}+{} of {}", g, s, first, n, icount);
      const uint16_t* q = indices.data() + first;
      // The trilist bit is tested first, so a strip with both bits set is read as a trilist.
      if (flags & 0x01) {
        if (n % 3 != 0) tesk::fail("strip group {} strip {} trilist of {} indices", g, s, n);
        // The triangles under the cap in one run, then the next one through `emit`,
        // which checks its indices before it fails at the cap.
        const uint64_t fit = std::min<uint64_t>(n / 3, MAX_TRIANGLES - budget.triangles);
        // Indices checked in one pass, then the triangles made in place in one insert:
        // a push per triangle stores and reloads the vector's end every time, and room
        // made first is filled first.
        const size_t size = ids.size();
        // A single comparison of the largest index stands for a check of all 3 * fit of them. If
        // it is too big, the loop through `emit` needs no end condition, as it must meet the bad
        // index within those triangles, and the message names the first one.
        uint16_t largest = 0;
        for (uint64_t t = 0; t < 3 * fit; ++t) largest = std::max(largest, q[t]);
        if (fit != 0 && largest >= size)
          for (uint64_t t = 0;; t += 3) emit(q[t], q[t + 1], q[t + 2]);  // fails at the first bad index
        // The iterators look up ids unchecked, so this has to stay after the test of `largest`.
        mesh.triangles.insert(mesh.triangles.end(), Triangles{q, ids.data(), 0}, Triangles{q, ids.data(), size_t(fit)});
        // `fit` is at most the room left, so the count stays within MAX_TRIANGLES and the
        // subtraction for the next strip cannot wrap.
        budget.triangles += fit;
        // With room for 2 triangles and 15 indices, fit is 2 of 5. The third, q[6] to q[8], goes
        // through `emit`, which throws on a bad index or at the cap, so the rest are not reached.
        if (fit < n / 3) emit(q[3 * fit], q[3 * fit + 1], q[3 * fit + 2]);
      } else if (flags & 0x02) {
        // Written as t + 2 < n rather than t < n - 2, which would wrap for strips of fewer than 2
        // indices. Such strips simply give no triangles.
        for (uint32_t t = 0; t + 2 < n; ++t) {
          // Odd triangles swap their first two corners to keep the winding the same along the
          // strip: 0 1 2 3 gives (0, 1, 2) and (2, 1, 3).
          const uint16_t a = (t & 1) ? q[t + 1] : q[t], b = (t & 1) ? q[t] : q[t + 1], c = q[t + 2];
          // Repeated indices join strips together and cover no area. They are skipped before
          // `emit`, so they do not count toward the cap. The comparison is of group indices, not
          // of the vertex ids behind them.
          if (a == b || b == c || a == c) continue;
          emit(a, b, c);
        }
      } else {
        tesk::fail("strip group {} strip {} flags {:#x} is neither trilist nor tristrip", g, s, flags);
      }
    }
  }
  return mesh;
}

// Works in two passes because the LOD to read depends on all the models: the first collects LOD
// positions and switch points, the second parses meshes for the chosen LOD. The result keeps each
// distinct model once, and the body parts refer to it by index.
Vtx parse_vtx(std::span<const uint8_t> vtx, int32_t mdl_version, uint32_t lod) {
  Reader r{vtx};
  const int32_t version = r.i32();
  if (version != 7) tesk::fail("vtx version {} is not {}", version, 7);
  r.pos = 20;
  const int32_t lods = r.i32();
  if (lods < 1) tesk::fail("vtx has {} lods", lods);
  r.pos = 28;
  const uint32_t bodyparts = count(r.i32(), "vtx bodypart");
  const int32_t table_at = r.i32();

  // Half the file's size in records: the smallest record charged is a 2-byte index, so a file
  // whose records do not overlap cannot run out.
  VtxBudget budget{vtx.size() / 2, 0, vtx.size()};
  // First pass: each distinct model record once, with its LOD records and switch points.
  struct First {
    // File position of each LOD record, paired with its switch point.
    std::vector<std::pair<uint64_t, float>> lods;
    uint32_t bodypart = 0, model = 0;  // its first reference, for the messages
    uint64_t references = 0;
  };
  std::vector<First> models;
  // From a model record's file position to its index in `models`, so body parts that share a
  // record share the parsed model too.
  std::map<uint64_t, uint32_t> model_at;
  Vtx out;
  if (bodyparts != 0) {
    const uint64_t table = offset(0, table_at, "vtx bodypart");
    for (uint32_t i = 0; i < bodyparts; ++i) {
      budget.record();
      const uint64_t start = table + 8 * uint64_t(i);
      Reader br = vtx_at(vtx, start, fmt::format("vtx bodypart {}", i));
      const uint32_t count_models = count(br.i32(), "vtx model");
      const uint64_t models_start = offset(start, br.i32(), "vtx model");
      std::vector<uint32_t> refs;
      for (uint32_t j = 0; j < count_models; ++j) {
        budget.record();
        const uint64_t mstart = models_start + 8 * uint64_t(j);
        // Already seen: the reference is counted for the triangle total below, and nothing is read
        // again. The record was still charged, which bounds long lists of repeats.
        if (auto it = model_at.find(mstart); it != model_at.end()) {
          ++models[it->second].references;
          refs.push_back(it->second);
          continue;
        }
        Reader mr = vtx_at(vtx, mstart, fmt::format("vtx bodypart {} model {}", i, j));
        const uint32_t count_lods = count(mr.i32(), "vtx lod");
        // With at least one LOD in each model, `lod_count - 1` below cannot wrap.
        if (count_lods == 0) tesk::fail("vtx bodypart {} model {} has {} lods", i, j, 0);
        const uint64_t lods_start = offset(mstart, mr.i32(), "vtx lod");
        First f;
        f.bodypart = i, f.model = j, f.references = 1;
        for (uint32_t l = 0; l < count_lods; ++l) {
          budget.record();
          const uint64_t lstart = lods_start + 12 * uint64_t(l);
          Reader lr = vtx_at(vtx, lstart, fmt::format("vtx bodypart {} model {} lod {}", i, j, l));
          // The first 8 bytes, mesh count and mesh offset, are left for the second pass, which
          // reads them for one LOD alone.
          lr.take(8);
          f.lods.emplace_back(lstart, std::bit_cast<float>(lr.u32()));
        }
        // Both lines use the size before the push, which is the index the new model is about to
        // get.
        model_at.emplace(mstart, uint32_t(models.size()));
        refs.push_back(uint32_t(models.size()));
        models.push_back(std::move(f));
      }
      out.bodyparts.push_back(std::move(refs));
    }
  }
  out.lod_count = 1;
  if (!models.empty()) {
    // The smallest LOD count among the models, so that `chosen` is a valid index in each one's
    // list. With models of 3 and 2 LODs and a request for 5, the count is 2 and the choice starts
    // at 1.
    size_t least = SIZE_MAX;
    for (const First& f : models) least = std::min(least, f.lods.size());
    out.lod_count = uint32_t(least);
  }
  uint32_t chosen = std::min(out.lod_count - 1, lod);
  // Steps toward finer LODs while some model has a negative switch point at the chosen one. LOD 0
  // is taken whatever its switch point.
  while (chosen > 0 && std::any_of(models.begin(), models.end(), [&](const First& f) { return f.lods[chosen].second < 0; }))
    --chosen;
  out.lod = chosen;

  // Second pass: the chosen LOD of each distinct model, in reference order.
  try {
    // `out.models` fills in the same order as `models`, which is what makes the indices stored in
    // `out.bodyparts` fit it.
    for (const First& f : models) {
      Reader lr = Reader::at(vtx, f.lods[chosen].first);
      const uint32_t meshes = count(lr.i32(), "vtx mesh");
      const uint64_t meshes_start = offset(f.lods[chosen].first, lr.i32(), "vtx mesh");
      VtxModel m;
      for (uint32_t k = 0; k < meshes; ++k) {
        budget.record();
        m.meshes.push_back(tesk::with_context(
            fmt::format("vtx bodypart {} model {} lod {} mesh {}", f.bodypart, f.model, chosen, k),
            [&] { return parse_vtx_mesh(vtx, meshes_start + 9 * uint64_t(k), mdl_version, budget); }));
      }
      out.models.push_back(std::move(m));
    }
    // A model named again adds its triangles again.
    for (size_t i = 0; i < models.size(); ++i) {
      // The first reference was counted while parsing, so just the others are added: 100 triangles
      // named 3 times add 200 here.
      uint64_t t = 0;
      for (const VtxMesh& m : out.models[i].meshes) t += m.triangles.size();
      budget.triangles += t * (models[i].references - 1);
      if (budget.triangles > MAX_TRIANGLES) throw TriangleCap{};
    }
  } catch (const TriangleCap&) {
    // Raised out here, after the contexts of the mesh and its strips have been left, so the
    // message carries none of them.
    tesk::fail("more than {} triangles", MAX_TRIANGLES);
  }
  return out;
}

// Works out which stretches of the file's vertex data make up the LOD, without copying any. It
// checks each stretch against the file, which `gather` depends on.
VvdRuns vvd_runs(std::span<const uint8_t> vvd, uint32_t lod) {
  // The header has eight counts, and `counts[lod]` below relies on this limit.
  if (lod > 7) tesk::fail("vvd lod {} of 8", lod);
  Reader r{vvd};
  const auto id = r.take(4);
  if (std::string_view(reinterpret_cast<const char*>(id.data()), 4) != "IDSV") {
    // The id is quoted up to its first zero byte, or all 4 bytes if it has none.
    const size_t n = size_t(std::find(id.begin(), id.end(), uint8_t(0)) - id.begin());
    tesk::fail("vvd id {} is not IDSV",
               tesk::text::quoted(tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(id.data()), n))));
  }
  const int32_t version = r.i32();
  if (version != 4) tesk::fail("vvd version {} is not {}", version, 4);
  // Passes over the 4 bytes between the version and the LOD count.
  r.pos = 12;
  const int32_t lods = r.i32();
  if (lods < 1) tesk::fail("vvd has {} lods", lods);
  std::array<uint32_t, 8> counts{};
  for (uint32_t& c : counts) c = count(r.i32(), "lod vertex");
  const uint32_t fixups = count(r.i32(), "fixup");
  const uint64_t fixups_at = offset(0, r.i32(), "fixup table");
  const uint64_t data_at = offset(0, r.i32(), "vertex data");
  // The value is not used, but a file cut off inside its 64-byte header fails here.
  r.take(4);
  // Whole 48-byte records from `data_at` to the end of the file: 100 bytes hold 2. An offset past
  // the end gives 0 instead of a wrapped difference.
  const uint64_t available = vvd.size() >= data_at ? (vvd.size() - data_at) / 48 : 0;

  VvdRuns out;
  out.data_at = data_at;
  // Vertices first .. first + n - 1; the first one the file does not hold fails as
  // `vvd_vertex` says.
  auto append = [&](uint64_t first, uint64_t n) {
    // With 10 vertices available, first = 8 and n = 4 give fit = 2, and the failure names vertex
    // 10. Testing `first` beforehand keeps the subtraction from wrapping.
    const uint64_t fit = first >= available ? 0 : std::min(n, available - first);
    if (fit < n) vvd_vertex(vvd, data_at, available, first + fit);
    if (n != 0) out.runs.emplace_back(first, n);
    out.total += n;
  };
  // Without fixups the LOD's vertices are simply the first ones in the data, as many as its count
  // says.
  if (fixups == 0) {
    append(0, counts[lod]);
    return out;
  }
  Reader fr = tesk::with_context("vvd fixup table", [&] { return Reader::at(vvd, fixups_at); });
  uint64_t total = 0;
  for (uint32_t f = 0; f < fixups; ++f) {
    const int32_t fixup_lod = fr.i32();
    const uint32_t first = count(fr.i32(), "fixup source");
    const uint32_t n = count(fr.i32(), "fixup vertex");
    // A fixup serves its own LOD and the finer ones, so for lod 1 those marked 0 are skipped and
    // those marked 1 or more are kept. The three fields are read before the skip to keep the
    // reader on the next entry.
    if (fixup_lod < int64_t(lod)) continue;
    // The sum over fixups may not exceed what the file holds, so entries that repeat the same
    // vertices cannot inflate the result.
    total += n;
    if (total > available) tesk::fail("vvd fixups name {} vertices, the file holds {}", total, available);
    tesk::with_context(fmt::format("vvd fixup {}", f), [&] { append(first, n); });
  }
  return out;
}

// Joins the runs in their order, which gives vertices their final numbers: runs (5, 2) and (0, 3)
// put file vertices 5 6 0 1 2 at 0 to 4. It checks nothing, so `runs` must come from `vvd_runs` on
// the same bytes.
std::vector<Vertex> gather(std::span<const uint8_t> vvd, const VvdRuns& runs) {
  // Left unset because the runs' lengths add up to `total`, so the copies below fill the whole
  // vector.
  std::vector<Vertex> out = tesk::unfilled_vector<Vertex>(size_t(runs.total));
  size_t at = 0;
  for (const auto& [first, n] : runs.runs) {
    std::memcpy(static_cast<void*>(out.data() + at), vvd.data() + runs.data_at + 48 * first, size_t(48 * n));
    at += size_t(n);
  }
  return out;
}

std::vector<Vertex> parse_vvd(std::span<const uint8_t> vvd, uint32_t lod) { return gather(vvd, vvd_runs(vvd, lod)); }

}  // namespace tesk_bake::source::mdl
