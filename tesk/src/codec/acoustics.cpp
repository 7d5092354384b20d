/*
 * Converts baked acoustics to and from a FlatBuffers payload of three flat lists: probes, edges
 * and rooms. Probes refer to edges and rooms by index and edges refer to probes, so decoding
 * copies all three lists first and only then checks the references. Encoding writes indices as
 * given.
 */
#include "codec/acoustics.h"

#include "acoustics_bfbs_generated.h"
#include "acoustics_generated.h"
#include "codec/fb_read.h"
#include "codec/fbvec.h"
#include "core/error.h"

namespace tesk::codec {

std::vector<uint8_t> acoustics_encode(const BakedAcoustics& a) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<fb::Probe> probes;
  probes.reserve(a.probes.size());
  for (const BakedAcousticProbe& p : a.probes)
    probes.emplace_back(v3(p.pos), p.room, p.enclosure, p.distance, p.first_edge);
  std::vector<fb::Edge> edges;
  edges.reserve(a.edges.size());
  // An edge without a door is stored as ACOUSTIC_NO_DOOR, so that value cannot serve as a real
  // door: it would decode as none.
  for (const BakedAcousticEdge& e : a.edges) edges.emplace_back(e.to, e.length, e.door.value_or(ACOUSTIC_NO_DOOR), e.blocked);
  std::vector<fb::Room> rooms;
  rooms.reserve(a.rooms.size());
  for (const BakedAcousticRoom& r : a.rooms) rooms.emplace_back(r.decay, r.damping, r.distance, r.enclosure, r.outdoor);
  // Each vector must be complete before CreateAcoustics starts its table, as FlatBuffers does not
  // allow nested building.
  auto pv = b.CreateVectorOfStructs(probes);
  auto ev = b.CreateVectorOfStructs(edges);
  auto rv = b.CreateVectorOfStructs(rooms);
  b.Finish(fb::CreateAcoustics(b, pv, ev, rv));
  return detail::finished(b);
}

BakedAcoustics acoustics_decode(std::span<const uint8_t> bytes) {
  detail::Payload payload(bytes);
  const fb::Acoustics* root = payload.root<fb::Acoustics, fb::AcousticsBinarySchema>();
  BakedAcoustics out;
  // An absent vector reads as null and leaves its list empty.
  if (const auto* v = root->probes()) {
    out.probes.reserve(v->size());
    for (const fb::Probe* p : *v)
      out.probes.push_back({{p->pos().x(), p->pos().y(), p->pos().z()}, p->first_edge(), p->room(), p->enclosure(), p->distance()});
  }
  if (const auto* v = root->edges()) {
    out.edges.reserve(v->size());
    for (const fb::Edge* e : *v) {
      BakedAcousticEdge edge;
      if (e->door() != ACOUSTIC_NO_DOOR) edge.door = e->door();
      edge.to = e->to();
      edge.length = e->length();
      edge.blocked = e->blocked();
      out.edges.push_back(edge);
    }
  }
  if (const auto* v = root->rooms()) {
    out.rooms.reserve(v->size());
    for (const fb::Room* r : *v) out.rooms.push_back({r->decay(), r->damping(), r->distance(), r->enclosure(), r->outdoor()});
  }
  uint32_t prev = 0;
  // With no rooms stored, room 0 is still accepted.
  size_t rooms = out.rooms.empty() ? 1 : out.rooms.size();
  for (size_t i = 0; i < out.probes.size(); ++i) {
    const BakedAcousticProbe& p = out.probes[i];
    // Equality is allowed: with 3 edges, a first_edge of 3 marks an empty run at the end.
    if (p.first_edge > out.edges.size()) fail("acoustic probe {} starts past the end of the edge list", i);
    // Starts may repeat but not fall: 0, 2, 2 passes, 0, 2, 1 fails at probe 2.
    if (p.first_edge < prev) fail("acoustic probe {} starts before the probe before it", i);
    if (p.room >= rooms) fail("acoustic probe {} names room {}, of {}", i, p.room, out.rooms.size());
    prev = p.first_edge;
  }
  for (size_t j = 0; j < out.edges.size(); ++j)
    if (out.edges[j].to >= out.probes.size())
      fail("acoustic edge {} runs to probe {}, of {}", j, out.edges[j].to, out.probes.size());
  return out;
}

}  // namespace tesk::codec
