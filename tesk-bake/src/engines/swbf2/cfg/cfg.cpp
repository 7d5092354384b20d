#include "engines/swbf2/cfg/cfg.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "engines/swbf2/ucfb/ucfb.h"

namespace tesk_bake::swbf2::cfg {

namespace {

std::string text_of(const uint8_t* p, size_t n) {
  const char* c = reinterpret_cast<const char*>(p);
  const std::string_view s(c, strnlen(c, n));
  // Configuration texts are nearly always ASCII, which the lossy decode keeps as it is.
  if (std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
    return std::string(s);
  return tesk::text::lossy_utf8(s);
}

uint32_t word(std::span<const uint8_t> d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// Fills `node` from a DATA payload of more than 4 bytes; false drops the datum.
bool datum(std::span<const uint8_t> d, Node& node) {
  const size_t size = d.size();
  const size_t n = d[4];
  if (5 + 4 * n > size) return false;  // a value that does not fit drops the datum
  node.hash = word(d, 0);
  bool is_text = false;
  for (size_t i = 0; i < n; ++i) is_text |= word(d, 5 + 4 * i) == 4;
  // A text datum keeps no values, so they are only copied for the others.
  if (!is_text && n > 0) {
    node.values.resize(n);
    for (size_t i = 0; i < n; ++i) node.values[i] = word(d, 5 + 4 * i);
  }
  const size_t at = 5 + 4 * n;
  if (at + 4 <= size) {
    const uint32_t len = word(d, at);
    if (len > 0 && len <= size - at - 4) node.text = text_of(d.data() + at + 4, len);
  }
  return true;
}

// Appends the nodes of one level to `out`. A SCOP hangs its nodes under the last node
// this level appended, or appends them to `out` while the level has appended none.
void level_into(std::vector<Node>& out, std::span<const uint8_t> payload, unsigned depth) {
  if (payload.size() < 8) return;
  // Room for every DATA of the level at once: a level is mostly small, and growing it
  // node by node would allocate and move several times per level.
  size_t data = 0;
  for (ucfb::Chunks count(payload); auto c = count.next();) data += c->is("DATA") && c->data.size() > 4;
  const size_t start = out.size(), want = start + data;
  // Geometric growth when a level is appended to a list that holds nodes already, so
  // many SCOPs after one datum cannot make the appends quadratic.
  if (want > out.capacity()) out.reserve(std::max(want, out.empty() ? size_t{0} : 2 * out.capacity()));
  ucfb::Chunks it(payload);
  while (auto c = it.next()) {
    if (c->is("DATA")) {
      if (c->data.size() <= 4) continue;
      Node& node = out.emplace_back();
      if (!datum(c->data, node)) out.pop_back();
    } else if (c->is("SCOP")) {
      if (depth >= MAX_DEPTH) continue;
      level_into(out.size() == start ? out : out.back().children, c->data, depth + 1);
    }
  }
}

}  // namespace

std::vector<Node> level(std::span<const uint8_t> payload, unsigned depth) {
  std::vector<Node> out;
  level_into(out, payload, depth);
  return out;
}

Node parse(std::span<const uint8_t> payload) {
  Node root;
  ucfb::Chunks it(payload);
  while (auto c = it.next())
    if (c->is("NAME")) {
      root.text = text_of(c->data.data(), c->data.size());
      break;
    }
  level_into(root.children, payload, 0);
  return root;
}

}  // namespace tesk_bake::swbf2::cfg
