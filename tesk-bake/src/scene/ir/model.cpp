/*
 * Appends geometry and provenance rows to scene models. Each push on a `SceneModel` brings the
 * side lists level with the records, then appends the record and its row together, so that both
 * get the same index. `SymCtx::row` interns the key's name, fills a source row and appends it
 * through `Provenance::push`, which returns the row's index. Hull faces are written as a count and
 * then that many indices, the layout `HullFaceRange` walks.
 */
#include "scene/ir/model.h"

#include <algorithm>

#include "core/error.h"

namespace tesk_bake::ir {

namespace {

// Must run before the new record is appended. With 3 records and 1 row it adds two NONE entries,
// and the next row lands at index 3 beside its record; run afterwards, it would give that record
// NONE and put its row one place too far.
template <typename T>
void pad(std::vector<uint32_t>& side, const std::vector<T>& records) {
  if (side.size() < records.size()) side.resize(records.size(), NONE);
}

uint32_t index_of(size_t n) {
  TESK_ASSERT(n < NONE);
  return static_cast<uint32_t>(n);
}

}  // namespace

size_t HullFaceRange::size() const {
  size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

void Hull::add_face(std::span<const uint32_t> face) {
  TESK_ASSERT(face.size() < NONE);
  face_list.push_back(static_cast<uint32_t>(face.size()));
  face_list.insert(face_list.end(), face.begin(), face.end());
}

void Hull::add_face(std::span<const size_t> face) {
  TESK_ASSERT(face.size() < NONE);
  // The whole face is checked before its count goes in, so a bad index leaves no half-written
  // face.
  for (size_t i : face) TESK_ASSERT(i <= NONE);
  face_list.push_back(static_cast<uint32_t>(face.size()));
  for (size_t i : face) face_list.push_back(static_cast<uint32_t>(i));
}

void Hull::add_faces(std::span<const std::vector<size_t>> faces) {
  size_t n = face_list.size();
  // One slot for the count and one per index: a triangle and a quad need 4 + 5 = 9.
  for (const auto& f : faces) n += 1 + f.size();
  face_list.reserve(n);
  for (const auto& f : faces) add_face(f);
}

void Hull::reverse_faces() {
  uint32_t* at = face_list.data();
  uint32_t* const end = at + face_list.size();
  while (at != end) {
    // Cutting an overlong count to what is left lets `at` land exactly on `end`, which the loop's
    // test needs.
    const size_t n = std::min<size_t>(*at, static_cast<size_t>(end - at - 1));
    std::reverse(at + 1, at + 1 + n);
    at += 1 + n;
  }
}

void SceneModel::push_face_fog(SceneFace face, uint32_t row, std::optional<uint32_t> fog) {
  pad(face_rows, faces);
  pad(face_fog, faces);
  faces.push_back(std::move(face));
  face_rows.push_back(row);
  face_fog.push_back(fog.value_or(NONE));
}

void SceneModel::push_brush(SceneBrush brush, uint32_t row) {
  pad(brush_rows, brushes);
  brushes.push_back(std::move(brush));
  brush_rows.push_back(row);
}

void SceneModel::push_prism(Prism prism, uint32_t row) {
  pad(prism_rows, prisms);
  prisms.push_back(std::move(prism));
  prism_rows.push_back(row);
}

void SceneModel::push_hull(Hull hull, uint32_t row) {
  pad(hull_rows, hulls);
  hulls.push_back(std::move(hull));
  hull_rows.push_back(row);
}

void SceneModel::extend_hulls(std::vector<Hull> more, uint32_t row) {
  for (auto& h : more) push_hull(std::move(h), row);
}

uint32_t Provenance::push(tesk::symbols::Source row) {
  uint32_t i = index_of(sources.size());
  sources.push_back(row);
  return i;
}

Provenance::Parts Provenance::into_parts() && {
  return Parts{std::move(strings.texts), std::move(materials), std::move(sources)};
}

uint32_t SymCtx::row(uint8_t kind, uint32_t index, uint32_t part, uint32_t material, uint32_t key_a, uint32_t key_b) {
  const uint64_t key = (uint64_t{key_a} << 32) | key_b;
  // The NONE test covers the first call: the initial `last_key` equals the key of (NONE, NONE),
  // which would otherwise pass for one already named.
  if (key != last_key || last_name == NONE) {
    auto it = names.find(key);
    if (it == names.end()) it = names.emplace(key, provenance.strings.intern(name_of(key_a, key_b))).first;
    last_key = key;
    last_name = it->second;
  }
  tesk::symbols::Source s;
  s.model = model;
  s.index = index;
  s.sub = part;
  s.entity = entity;
  s.material = material;
  s.key_a = key_a;
  s.key_b = key_b;
  s.extra = NONE;
  s.name = last_name;
  s.kind = kind;
  return provenance.push(s);
}

}  // namespace tesk_bake::ir
