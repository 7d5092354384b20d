#include "engines/swbf2/cfg/cfg.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/text.h"
#include "engines/swbf2/ucfb/ucfb.h"

namespace tesk_bake::swbf2::cfg {

namespace {

std::string text_of(const uint8_t* p, size_t n) {
  const char* c = reinterpret_cast<const char*>(p);
  return tesk::text::lossy_utf8(std::string_view(c, strnlen(c, n)));
}

uint32_t word(std::span<const uint8_t> d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

std::optional<Node> datum(std::span<const uint8_t> d) {
  size_t size = d.size();
  if (size <= 4) return std::nullopt;
  Node node;
  node.hash = word(d, 0);
  size_t n = d[4];
  bool is_text = false;
  node.values.reserve(std::min<size_t>(n, (size - 5) / 4));
  for (size_t i = 0; i < n; ++i) {
    if (9 + 4 * i > size) return std::nullopt;  // a value that does not fit drops the datum
    uint32_t v = word(d, 5 + 4 * i);
    is_text |= v == 4;
    node.values.push_back(v);
  }
  if (is_text) node.values.clear();
  size_t at = 5 + 4 * n;
  if (at + 4 <= size) {
    uint32_t len = word(d, at);
    if (len > 0 && len <= size - at - 4) node.text = text_of(d.data() + at + 4, len);
  }
  return node;
}

}  // namespace

std::vector<Node> level(std::span<const uint8_t> payload, unsigned depth) {
  std::vector<Node> out;
  if (payload.size() < 8) return out;
  ucfb::Chunks it(payload);
  while (auto c = it.next()) {
    if (c->is("DATA")) {
      if (auto node = datum(c->data)) out.push_back(std::move(*node));
    } else if (c->is("SCOP")) {
      if (depth >= MAX_DEPTH) continue;
      auto nodes = level(c->data, depth + 1);
      auto& into = out.empty() ? out : out.back().children;
      if (into.empty()) into = std::move(nodes);
      else into.insert(into.end(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
    }
  }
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
  root.children = level(payload);
  return root;
}

}  // namespace tesk_bake::swbf2::cfg
