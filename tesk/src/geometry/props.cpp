/*
 * Stores a level's baked props as one FlatBuffer and reads them back: the models, the vertex and
 * index lists they share, and the placed props that refer to a model by number. props_encode
 * builds from the leaves up, since a table can only refer to finished objects, and props_decode
 * walks the same structure down, with model_in rebuilding each model. Both sides treat a vertex as
 * raw bytes, so Vertex and its schema struct must keep the same layout.
 */
#include "geometry/props.h"

#include <cmath>
#include <cstring>

#include "codec/fb_read.h"
#include "codec/fbvec.h"
#include "core/error.h"
#include "props_bfbs_generated.h"
#include "props_generated.h"
#include "geometry/fb_optional.h"

namespace tesk {

std::string_view prop_motion_name(PropMotion m) {
  switch (m) {
    case PropMotion::Fixed: return "Fixed";
    case PropMotion::Dynamic: return "Dynamic";
  }
  return "?";
}

std::string_view prop_solidity_name(PropSolidity s) {
  switch (s) {
    case PropSolidity::Solid: return "Solid";
    case PropSolidity::PushAway: return "PushAway";
    case PropSolidity::Debris: return "Debris";
  }
  return "?";
}

}  // namespace tesk

namespace tesk::codec {

namespace p = fb::props;

namespace {

// Each list is optional in the table; an absent one leaves the member empty, just as a stored
// empty one does.
BakedPropModel model_in(const p::Model& t) {
  BakedPropModel m;
  if (const auto* s = t.name()) m.name.assign(s->data(), s->size());
  if (const auto* ms = t.meshes()) {
    m.meshes.reserve(ms->size());
    for (const p::Mesh* x : *ms) m.meshes.push_back({x->material(), x->first_index(), x->index_count()});
  }
  m.lo = v3(t.lo());
  m.hi = v3(t.hi());
  if (const auto* hs = t.hulls()) {
    m.hulls.reserve(hs->size());
    for (const fb::Hull* h : *hs) m.hulls.push_back(hull_in(*h));
  }
  m.mass = t.mass();
  m.surface = t.surface();
  if (const auto* ls = t.lods()) {
    m.lods.reserve(ls->size());
    for (const p::Lod* x : *ls) m.lods.push_back({x->first_mesh(), x->mesh_count(), x->distance()});
  }
  return m;
}

}  // namespace

std::vector<uint8_t> props_encode(const BakedProps& props) {
  // Sizes the builder for the bulk data up front to avoid regrowing: 100 vertices and 300 indices
  // ask for 1024 + 5200 + 1200 = 7424 bytes. This is a starting size, not a limit.
  flatbuffers::FlatBufferBuilder fbb(1024 + props.vertices.size() * sizeof(Vertex) + props.indices.size() * 4);
  std::vector<flatbuffers::Offset<p::Model>> models;
  models.reserve(props.models.size());
  for (const BakedPropModel& m : props.models) {
    auto name = fbb.CreateString(m.name);
    std::vector<flatbuffers::Offset<p::Mesh>> meshes;
    meshes.reserve(m.meshes.size());
    for (const BakedPropMesh& x : m.meshes)
      meshes.push_back(p::CreateMesh(fbb, x.material, x.first_index, x.index_count));
    auto mv = fbb.CreateVector(meshes);
    std::vector<flatbuffers::Offset<fb::Hull>> hulls;
    hulls.reserve(m.hulls.size());
    for (const BakedHull& h : m.hulls) hulls.push_back(hull_out(fbb, h));
    auto hv = fbb.CreateVector(hulls);
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<p::Lod>>> lv = 0;
    // Without detail levels the field is left out altogether, unlike meshes and hulls, which are
    // written even when empty. Writing an empty vector here would change the bytes but not what
    // the reader returns.
    if (!m.lods.empty()) {
      std::vector<flatbuffers::Offset<p::Lod>> lods;
      lods.reserve(m.lods.size());
      for (const BakedPropLod& x : m.lods) lods.push_back(p::CreateLod(fbb, x.first_mesh, x.mesh_count, x.distance));
      lv = fbb.CreateVector(lods);
    }
    fb::Vec3 lo = v3(m.lo), hi = v3(m.hi);
    models.push_back(p::CreateModel(fbb, name, mv, &lo, &hi, hv, m.mass, m.surface, lv));
  }
  auto models_v = fbb.CreateVector(models);
  // An empty std::vector may return a null data pointer, so a static vertex stands in for it; with
  // a count of 0 it is not stored.
  static const fb::geometry::Vertex no_vertex{};
  auto verts = fbb.CreateVectorOfStructs(
      props.vertices.empty() ? &no_vertex : reinterpret_cast<const fb::geometry::Vertex*>(props.vertices.data()),
      props.vertices.size());
  auto idx = fbb.CreateVector(props.indices);
  std::vector<flatbuffers::Offset<p::Prop>> placed;
  placed.reserve(props.props.size());
  for (const BakedProp& x : props.props) {
    // The largest component, a NaN passed over in favour of a number. An explicit
    // comparison, as the sim encoder makes: fmax may settle a tie of -0.0 and +0.0
    // either way depending on the build, and these bytes feed the level identity.
    auto larger = [](float a, float b) {
      if (std::isnan(a)) return b;
      if (std::isnan(b)) return a;
      // On a tie the first argument stays, so -0.0 followed by +0.0 gives -0.0.
      return a < b ? b : a;
    };
    // The single scale goes out beside the full scale3: (1, 2, 3) stores 3, and (NaN, 2, 1) stores
    // 2. It is NaN only when all three components are.
    float s = larger(larger(x.scale[0], x.scale[1]), x.scale[2]);
    fb::Vec3 pos = v3(x.pos), scale3 = v3(x.scale);
    // Components go out as x, y, z, w, the order in which props_decode fills rot.
    fb::Quat rot(x.rot[0], x.rot[1], x.rot[2], x.rot[3]);
    placed.push_back(p::CreateProp(fbb, x.model, &pos, &rot, static_cast<p::Motion>(x.motion),
                                   static_cast<p::Solidity>(x.solidity), opt(x.entity), s, opt(x.variants),
                                   opt(x.variants_not), &scale3));
  }
  auto props_v = fbb.CreateVector(placed);
  fbb.Finish(p::CreateProps(fbb, models_v, verts, idx, props_v));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

BakedProps props_decode(std::span<const uint8_t> bytes) {
  const detail::Payload held(bytes);
  const p::Props* root = held.root<p::Props, p::PropsBinarySchema>();
  BakedProps out;
  if (const auto* ms = root->models()) {
    out.models.reserve(ms->size());
    for (const p::Model* m : *ms) out.models.push_back(model_in(*m));
  }
  if (const auto* vs = root->vertices()) {
    out.vertices.resize(vs->size());
    // The count is tested because memcpy must not be given a null pointer, even for zero bytes. It
    // is widened to size_t so that the product cannot wrap at 32 bits on a 64-bit build.
    if (vs->size()) std::memcpy(out.vertices.data(), vs->Data(), size_t{vs->size()} * sizeof(Vertex));
  }
  if (const auto* is = root->indices()) out.indices.assign(is->begin(), is->end());
  if (const auto* ps = root->props()) {
    out.props.reserve(ps->size());
    for (const p::Prop* t : *ps) {
      BakedProp x;
      x.model = t->model();
      x.pos = v3(t->pos());
      // When no rotation is stored, the default of BakedProp stays.
      if (const fb::Quat* q = t->rot()) x.rot = {q->x(), q->y(), q->z(), q->w()};
      auto motion = static_cast<uint8_t>(t->motion());
      // Checked on the raw byte before the cast, so that no value outside the enumerators reaches
      // the names above.
      if (motion > PROP_MOTION_MAX) fail("unknown prop motion {}", motion);
      x.motion = static_cast<PropMotion>(motion);
      auto solidity = static_cast<uint8_t>(t->solidity());
      if (solidity > PROP_SOLIDITY_MAX) fail("unknown prop solidity {}", solidity);
      x.solidity = static_cast<PropSolidity>(solidity);
      x.entity = opt(t->entity());
      x.variants = opt(t->variants());
      x.variants_not = opt(t->variants_not());
      // The three-part scale wins when present. Otherwise the single scale applies to each axis,
      // so a stored 2 becomes (2, 2, 2).
      if (const fb::Vec3* s3 = t->scale3()) {
        x.scale = v3(s3);
      } else {
        float s = t->scale();
        x.scale = {s, s, s};
      }
      out.props.push_back(x);
    }
  }
  return out;
}

}  // namespace tesk::codec
