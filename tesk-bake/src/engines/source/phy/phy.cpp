/*
 * Turns a collision file into convex point sets and the properties its text section gives. Each
 * solid is bounds-checked, then its ledge tree is walked and the leaves append to one piece list
 * shared by the whole file. The text section starts where the last solid ends, so it is read only
 * after all solids have been stepped over. Errors in the binary part end the load, while text that
 * does not parse is ignored.
 */
#include "engines/source/phy/phy.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "core/error.h"
#include "core/text.h"
#include "readers/entities/entities.h"
#include "readers/keyvalues/keyvalues.h"

namespace tesk_bake::source::phy {
namespace {

constexpr uint32_t MAX_DEPTH = 63;
constexpr uint32_t MAX_TRIANGLES = 16384;
constexpr size_t MAX_POINTS = 4096;
constexpr size_t NODE_SIZE = 28;
constexpr float INCHES_PER_METRE = 39.370079f;

[[noreturn]] void truncated() { tesk::fail("truncated"); }

// `n` bytes at `pos` inside `data`, else "truncated".
const uint8_t* at(std::span<const uint8_t> data, int64_t pos, size_t n) {
  // The order matters: once pos is known to lie within the data, the subtraction cannot wrap.
  if (pos < 0 || uint64_t(pos) > data.size() || data.size() - uint64_t(pos) < n) truncated();
  return data.data() + pos;
}
template <typename T>
T le(const uint8_t* p) {
  T v;
  // Copied because file offsets need not be aligned for T.
  std::memcpy(&v, p, sizeof v);
  return v;
}

namespace kv = keyvalues;

// Only `key` is folded, so `word` must be given in lower case.
bool key_is(std::string_view key, std::string_view word) {
  if (key.size() != word.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}
// With duplicate keys the first one wins.
const kv::Value* first(const kv::Pairs& pairs, std::string_view word) {
  for (const auto& [k, v] : pairs)
    if (key_is(k, word)) return &v;
  return nullptr;
}
const std::string* text_of(const kv::Value* v) {
  if (!v) return nullptr;
  if (const auto* s = std::get_if<kv::Value::Str>(&v->v)) return &s->text;
  return nullptr;
}
std::optional<float> number_of(const kv::Value* v) {
  const std::string* s = text_of(v);
  if (!s) return std::nullopt;
  return tesk::text::parse_f32(q3::entities::trim(*s));
}
std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

void read_text(std::span<const uint8_t> rest, uint32_t solids, PhyModel& m) {
  // Sized before the parse, so there is one entry per solid even when the text is dropped.
  m.solid_names.assign(solids, std::nullopt);
  const auto nul = std::find(rest.begin(), rest.end(), uint8_t(0));
  const std::string text =
      tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(rest.data()), size_t(nul - rest.begin())));
  kv::Pairs top;
  try {
    top = kv::parse(text);
  } catch (const tesk::Error&) {
    return;
  }
  float mass_sum = 0.0f;
  bool solid_mass = false;
  std::optional<float> total;
  std::vector<std::pair<uint64_t, std::string>> names;
  for (const auto& [key, value] : top) {
    if (key_is(key, "solid")) {
      const auto* block = std::get_if<kv::Value::Block>(&value.v);
      if (!block) continue;
      if (auto mass = number_of(first(block->pairs, "mass"))) {
        mass_sum += *mass;
        solid_mass = true;
      }
      if (auto index = number_of(first(block->pairs, "index"))) {
        if (const std::string* name = text_of(first(block->pairs, "name")))
          names.emplace_back(tesk::text::saturate_u64(*index), lower(q3::entities::trim(*name)));
      }
      // The first solid with a non-blank property decides; a blank one leaves the choice to the
      // next.
      if (!m.surface_prop) {
        if (const std::string* prop = text_of(first(block->pairs, "surfaceprop"))) {
          const std::string_view t = q3::entities::trim(*prop);
          if (!t.empty()) m.surface_prop = lower(t);
        }
      }
    } else if (key_is(key, "editparams")) {
      // The last editparams decides, even when it has no usable total. Solids of 10 and 5 then
      // give 15, while a total of 40 replaces the sum.
      total.reset();
      if (const auto* block = std::get_if<kv::Value::Block>(&value.v)) total = number_of(first(block->pairs, "totalmass"));
    }
  }
  if (total) {
    m.mass = total;
  } else if (solid_mass) {
    m.mass = mass_sum;
  }
  // Names wait until here so that an index beyond the solids is dropped; of two names for one
  // index the later stays.
  for (auto& [index, name] : names)
    if (index < solids) m.solid_names[index] = std::move(name);
}

}  // namespace

// Recurses into the left child and loops on to the right one, so only left turns use stack, and
// pieces come out left before right.
void walk(std::span<const uint8_t> surface, int64_t node, uint32_t depth, Walk& w) {
  for (;;) {
    if (depth > MAX_DEPTH) tesk::fail("ledge tree too deep");
    if (w.pieces.size() > MAX_PIECES) tesk::fail("too many convex pieces");
    if (w.nodes_left == 0) tesk::fail("ledge tree too large");
    --w.nodes_left;
    const int32_t right = le<int32_t>(at(surface, node, 4));
    // Zero marks a leaf. Otherwise the left child follows directly, and this is the right child's
    // offset from the node itself.
    if (right != 0) {
      walk(surface, node + int64_t(NODE_SIZE), depth + 1, w);
      node += right;
      if (node < 0) tesk::fail("right node overflow");
      ++depth;
      continue;
    }
    // The offset is relative to the node and may be negative, so a ledge can lie before its tree.
    const int64_t ledge = node + le<int32_t>(at(surface, node, 8) + 4);
    if (ledge < 0) tesk::fail("ledge offset overflow");
    const int32_t points_at = le<int32_t>(at(surface, ledge, 4));
    if (points_at < 1) tesk::fail("ledge points behind the ledge");
    const uint16_t triangles = le<uint16_t>(at(surface, ledge, 16) + 12);
    if (triangles == 0 || triangles > MAX_TRIANGLES) tesk::fail("ledge with {} triangles", triangles);
    // Triangles share corners, and the set keeps each index once, in ascending order.
    std::set<uint16_t> ids;
    // Triangles are 16 bytes each, after a 16-byte ledge head. Their first 4 bytes are passed
    // over, then each edge has its point index in the low two bytes: triangle 2, edge 1 is at
    // ledge + 56.
    for (uint32_t t = 0; t < triangles; ++t)
      for (int e = 0; e < 3; ++e) ids.insert(le<uint16_t>(at(surface, ledge + 16 + 16 * int64_t(t) + 4 + 4 * e, 4)));
    if (ids.size() > MAX_POINTS) tesk::fail("ledge with too many points");
    std::vector<Vec3> points;
    points.reserve(ids.size());
    for (uint16_t i : ids) {
      const uint8_t* p = at(surface, ledge + points_at + 16 * int64_t(i), 12);
      const float x = le<float>(p), y = le<float>(p + 4), z = le<float>(p + 8);
      // Metres become inches and the axes turn: (1, 2, 3) gives about (39.4, 118.1, -78.7).
      points.push_back({INCHES_PER_METRE * x, INCHES_PER_METRE * z, -INCHES_PER_METRE * y});
    }
    // Fewer than four points cannot enclose a volume, so such a ledge is passed over without an
    // error.
    if (points.size() >= 4) w.pieces.push_back(std::move(points));
    return;
  }
}

PhyModel load(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) truncated();
  const uint32_t header = le<uint32_t>(bytes.data());
  if (header < 16 || header > 64) tesk::fail("phy header size {}", int32_t(header));
  if (bytes.size() < 12) truncated();
  const uint32_t solids = le<uint32_t>(bytes.data() + 8);
  if (solids < 1 || solids > 64) tesk::fail("phy with {} solids", int32_t(solids));
  PhyModel m;
  uint64_t pos = header;
  for (uint32_t s = 0; s < solids; ++s) {
    if (pos > bytes.size() || bytes.size() - pos < 4) truncated();
    const int32_t size = le<int32_t>(bytes.data() + pos);
    if (size < 49) tesk::fail("phy solid size {}", size);
    if (bytes.size() - pos - 4 < uint64_t(size)) tesk::fail("truncated solid");
    const auto data = bytes.subspan(size_t(pos + 4), size_t(size));
    if (std::memcmp(data.data(), "VPHY", 4) != 0) tesk::fail("not a VPHY solid");
    // The root offset occupies bytes 60 to 63, so the smaller sizes let through above end here.
    if (size < 64) truncated();
    const int32_t root = le<int32_t>(data.data() + 60);
    if (root < 1) tesk::fail("bad ledge tree root");
    // Node offsets, the root's included, count from this point and not from the start of the
    // solid.
    const auto surface = data.subspan(28);
    const size_t before = m.pieces.size();
    // The budget is per solid: 1000 bytes of surface allow 35 visits.
    Walk w{m.pieces, surface.size() / NODE_SIZE};
    walk(surface, root, 0, w);
    m.piece_solid.insert(m.piece_solid.end(), m.pieces.size() - before, s);
    pos += 4 + uint64_t(size);
  }
  if (m.pieces.empty()) tesk::fail("no convex pieces");
  read_text(bytes.subspan(size_t(pos)), solids, m);
  return m;
}

}  // namespace tesk_bake::source::phy
