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

std::span<const uint8_t> cut(std::span<const uint8_t> payload) {
  return payload.first(std::min<size_t>(payload.size(), UINT32_MAX));
}

}  // namespace

// Fills a tree in one pass. A chunk of 1 MiB holds tens of thousands of data, so each
// datum costs a few stores into tables sized up front, with no allocation of its own.
struct Builder {
  Tree& t;
  size_t nodes = 0, values = 0, texts = 0, text_room = 0;

  Builder(Tree& tree, size_t payload_size) : t(tree) {
    // Every node but the root takes a DATA of at least 13 bytes of the payload, and every
    // kept value 4 bytes of its own, so these bounds hold. A text's bytes come from the
    // payload too, so only a lossy decode can need more text room.
    t.nodes_.reset(new Tree::Entry[payload_size / 13 + 2]);
    t.values_.reset(new uint32_t[payload_size / 4]);
    text_room = payload_size;
    t.texts_.reset(new char[text_room]);
    t.nodes_[nodes++] = {0, 0, 0, 0};
  }

  // False when the texts would outgrow 32-bit offsets, which drops the text.
  bool grow_texts(size_t need) {
    if (need > UINT32_MAX) return false;
    text_room = std::min<size_t>(std::max(need, 2 * text_room), UINT32_MAX);
    std::unique_ptr<char[]> more(new char[text_room]);
    std::memcpy(more.get(), t.texts_.get(), texts);
    t.texts_ = std::move(more);
    return true;
  }

  // The bytes of `p` up to the first zero within `n`, as the text of `e`, the node
  // added last.
  void text(Tree::Entry& e, const uint8_t* p, size_t n) {
    if (n > text_room - texts && !grow_texts(texts + n)) return;
    char* out = t.texts_.get() + texts;
    // Copied while looking for the end: configuration texts are nearly always short
    // ASCII, which the lossy decode keeps as it is.
    size_t k = 0;
    uint8_t high = 0;
    for (; k < n && p[k] != 0; ++k) {
      out[k] = static_cast<char>(p[k]);
      high |= p[k];
    }
    if (high & 0x80) {
      const std::string s = tesk::text::lossy_utf8({reinterpret_cast<const char*>(p), k});
      if (s.size() > text_room - texts && !grow_texts(texts + s.size())) return;
      std::memcpy(t.texts_.get() + texts, s.data(), s.size());
      k = s.size();
    }
    e.end |= Tree::HAS_TEXT;
    texts += k;
  }

  // Appends the nodes of one level and returns the index of the last one it appended
  // as a node of this level (NONE when none). A SCOP hangs its nodes under that node,
  // or makes them nodes of this level while there is none yet. Nodes land in document
  // order, so a SCOP's nodes always extend the subtree of the node they hang under.
  uint32_t level(std::span<const uint8_t> payload, unsigned depth) {
    uint32_t last = NONE;
    if (payload.size() < 8) return last;
    ucfb::Chunks it(payload);
    while (auto c = it.next()) {
      const uint8_t* p = c->data.data();
      const size_t size = c->data.size();
      if (c->is("DATA")) {
        if (size <= 4) continue;
        const size_t n = p[4];
        if (5 + 4 * n > size) continue;  // a value that does not fit drops the datum
        last = static_cast<uint32_t>(nodes);
        Tree::Entry& e = t.nodes_[nodes++];
        e.hash = word(p);
        e.end = static_cast<uint32_t>(nodes);
        // Copied before knowing whether they are kept: a text datum keeps none.
        uint32_t* v = t.values_.get() + values;
        bool is_text = false;
        for (size_t i = 0; i < n; ++i) {
          v[i] = word(p + 5 + 4 * i);
          is_text |= v[i] == 4;
        }
        e.values = static_cast<uint32_t>(values);
        e.text = static_cast<uint32_t>(texts);
        values += is_text ? 0 : n;
        const size_t at = 5 + 4 * n;
        if (at + 4 <= size) {
          const uint32_t len = word(p + at);
          if (len > 0 && len <= size - at - 4) text(e, p + at + 4, len);
        }
      } else if (c->is("SCOP")) {
        if (depth >= MAX_DEPTH) continue;
        if (last == NONE) {
          last = level(c->data, depth + 1);
        } else {
          level(c->data, depth + 1);
          t.nodes_[last].end = (t.nodes_[last].end & Tree::HAS_TEXT) | static_cast<uint32_t>(nodes);
        }
      }
    }
    return last;
  }

  Tree::Entry& root() { return t.nodes_[0]; }
  void finish() {
    t.nodes_[0].end = (t.nodes_[0].end & Tree::HAS_TEXT) | static_cast<uint32_t>(nodes);
    t.nodes_[nodes] = {0, 0, static_cast<uint32_t>(values), static_cast<uint32_t>(texts)};
  }
};

Tree level(std::span<const uint8_t> payload, unsigned depth) {
  // So that every count and offset fits 32 bits, and node indices leave the text flag.
  payload = cut(payload);
  Tree tree;
  Builder b(tree, payload.size());
  b.level(payload, depth);
  b.finish();
  return tree;
}

Tree parse(std::span<const uint8_t> payload) {
  payload = cut(payload);
  Tree tree;
  Builder b(tree, payload.size());
  ucfb::Chunks it(payload);
  while (auto c = it.next())
    if (c->is("NAME")) {
      b.text(b.root(), c->data.data(), c->data.size());
      break;
    }
  b.level(payload, 0);
  b.finish();
  return tree;
}

}  // namespace tesk_bake::swbf2::cfg
