#include "engines/swbf2/cfg/cfg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/text.h"
#include "engines/swbf2/ucfb/ucfb.h"

namespace tesk_bake::swbf2::cfg {

namespace {

uint32_t word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint32_t NONE = UINT32_MAX;

// The text of a DATA payload whose node has one: its bytes up to the first zero.
std::string_view raw_text(const uint8_t* d) {
  const size_t at = 9 + 4 * size_t{d[4]};
  const char* c = reinterpret_cast<const char*>(d + at);
  return {c, strnlen(c, word(d + at - 4))};
}

std::string lossy(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
    return std::string(s);
  return tesk::text::lossy_utf8(s);
}

}  // namespace

// Fills a tree in one pass. A chunk of 1 MiB holds tens of thousands of data, so each
// datum costs a few tests and one 8-byte store into a table sized up front.
struct Builder {
  Tree& t;
  const uint8_t* base;
  Tree::Entry* table = nullptr;
  uint32_t nodes = 0;

  explicit Builder(Tree& tree, std::span<const uint8_t> payload) : t(tree), base(payload.data()) {
    t.bytes_ = payload;
    // Every node but the root takes a DATA of at least 13 bytes of the payload.
    t.nodes_.reset(new Tree::Entry[payload.size() / 13 + 1]);
    table = t.nodes_.get();
    table[nodes++] = {0, 0};
  }

  // Appends the nodes of one level and returns the index of the last one it appended
  // as a node of this level (NONE when none). A SCOP hangs its nodes under that node,
  // or makes them nodes of this level while there is none yet. Nodes land in document
  // order, so a SCOP's nodes always extend the subtree of the node they hang under.
  uint32_t level(std::span<const uint8_t> payload, unsigned depth) {
    uint32_t last = NONE;
    if (payload.size() < 8) return last;
    // Local copies, which the compiler can keep in registers across the loop.
    Tree::Entry* const out = table;
    uint32_t count = nodes;
    ucfb::Chunks it(payload);
    while (auto c = it.next()) {
      const uint8_t* p = c->data.data();
      const size_t size = c->data.size();
      if (c->is("DATA")) {
        if (size <= 4) continue;
        const size_t n = p[4];
        if (5 + 4 * n > size) continue;  // a value that does not fit drops the datum
        uint32_t flags = 0;
        const size_t at = 5 + 4 * n;
        if (at + 4 <= size) {
          const uint32_t len = word(p + at);
          if (len > 0 && len <= size - at - 4) {
            flags |= Tree::HAS_TEXT;
            // Configuration texts are nearly always ASCII, which is kept as it is.
            uint8_t high = 0;
            for (size_t k = 0; k < len && p[at + 4 + k] != 0; ++k) high |= p[at + 4 + k];
            if (high & 0x80) {
              flags |= Tree::LOSSY;
              t.lossy_.emplace_back(count, tesk::text::lossy_utf8(raw_text(p)));
            }
          }
        }
        last = count++;
        out[last] = {static_cast<uint32_t>(p - base), count | flags};
      } else if (c->is("SCOP")) {
        if (depth >= MAX_DEPTH) continue;
        nodes = count;
        const uint32_t inner = level(c->data, depth + 1);
        count = nodes;
        if (last == NONE) last = inner;
        else out[last].end = (out[last].end & ~Tree::END) | count;
      }
    }
    nodes = count;
    return last;
  }

  static Tree empty() { return Tree(); }
  void name(std::string text) { t.name_ = std::move(text); }
  void finish() { t.nodes_[0].end = nodes; }
};

Tree level(std::span<const uint8_t> payload, unsigned depth) {
  // So that every offset fits 32 bits, and node counts leave room for the flags.
  payload = payload.first(std::min<size_t>(payload.size(), UINT32_MAX));
  Tree tree = Builder::empty();
  Builder b(tree, payload);
  b.level(payload, depth);
  b.finish();
  return tree;
}

Tree parse(std::span<const uint8_t> payload) {
  payload = payload.first(std::min<size_t>(payload.size(), UINT32_MAX));
  Tree tree = Builder::empty();
  Builder b(tree, payload);
  ucfb::Chunks it(payload);
  while (auto c = it.next())
    if (c->is("NAME")) {
      const char* p = reinterpret_cast<const char*>(c->data.data());
      b.name(lossy({p, strnlen(p, c->data.size())}));
      break;
    }
  b.level(payload, 0);
  b.finish();
  return tree;
}

uint32_t Node::hash() const { return index_ == 0 ? 0 : word(tree_->bytes_.data() + tree_->nodes_[index_].data); }

Values Node::values() const {
  if (index_ == 0) return {};
  const uint8_t* d = tree_->bytes_.data() + tree_->nodes_[index_].data;
  // Looked for here rather than while parsing, where most values are never read.
  for (size_t i = 0; i < d[4]; ++i)
    if (word(d + 5 + 4 * i) == 4) return {};  // a text datum keeps no values
  return {d + 5, d[4]};
}

std::optional<std::string_view> Node::text() const {
  if (index_ == 0) return tree_->name_;
  const auto& e = tree_->nodes_[index_];
  if (!(e.end & Tree::HAS_TEXT)) return std::nullopt;
  if (e.end & Tree::LOSSY) {
    const auto& l = tree_->lossy_;
    auto it = std::lower_bound(l.begin(), l.end(), index_, [](const auto& x, uint32_t i) { return x.first < i; });
    return it->second;
  }
  return raw_text(tree_->bytes_.data() + e.data);
}

}  // namespace tesk_bake::swbf2::cfg
