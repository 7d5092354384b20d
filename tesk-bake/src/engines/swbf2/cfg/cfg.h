// Munged configuration chunks: a NAME and a list of DATA (hash, values, text) and SCOP
// (the children of the datum before it) chunks, turned into a tree searched by hash.
// Nothing here fails: damaged input gives a smaller tree.
//
// A tree is three flat tables (nodes, values, texts) filled in one pass, so a parse
// makes a handful of allocations however many data the chunk holds. Nodes are stored
// in document order, which is also depth-first order: a node's subtree is the run of
// nodes after it up to its `end`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tesk_bake::swbf2::cfg {

// SCOPs nested deeper than this are skipped with all they hold, so a small chunk of
// nested headers can neither exhaust the stack here nor in the readers of the tree.
inline constexpr unsigned MAX_DEPTH = 64;

class Tree;

// One datum: a view into its tree, valid while the tree lives.
class Node {
 public:
  class Children;

  // The datum's name hash; 0 for the root.
  uint32_t hash() const;
  // Raw words: f32 or integers, as the reader needs.
  std::span<const uint32_t> values() const;
  // Lossy UTF-8, case kept; none when the datum carries no text.
  std::optional<std::string_view> text() const;
  // The nodes of the SCOPs that follow the datum, in order.
  Children children() const;

 private:
  friend class Tree;
  Node(const Tree* tree, uint32_t index) : tree_(tree), index_(index) {}
  const Tree* tree_;
  uint32_t index_;
};

class Node::Children {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    iterator() = default;
    Node operator*() const { return Node(tree_, index_); }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return index_ == o.index_; }

   private:
    friend class Children;
    iterator(const Tree* tree, uint32_t index) : tree_(tree), index_(index) {}
    const Tree* tree_ = nullptr;
    uint32_t index_ = 0;
  };

  iterator begin() const { return {tree_, first_}; }
  iterator end() const { return {tree_, end_}; }
  bool empty() const { return first_ == end_; }

 private:
  friend class Node;
  Children(const Tree* tree, uint32_t first, uint32_t end) : tree_(tree), first_(first), end_(end) {}
  const Tree* tree_;
  uint32_t first_, end_;
};

// The nodes of one parse; the root is its first node.
class Tree {
 public:
  // A view of the root; the tree must outlive it, so a temporary tree gives none.
  Node root() const& { return Node(this, 0); }
  Node root() const&& = delete;

 private:
  friend class Node;
  friend struct Builder;
  static constexpr uint32_t HAS_TEXT = 0x80000000u;
  // A node's values and text run up to where the next node's begin; a last entry past
  // the nodes closes the runs of the last node.
  struct Entry {
    uint32_t hash;
    uint32_t end;  // one past the last node of this node's subtree, and HAS_TEXT
    uint32_t values;
    uint32_t text;
  };
  // Nodes and values are sized once from bounds the payload sets, so filling them never
  // moves or zeroes them; texts grow only when lossy decoding outgrows the payload.
  std::unique_ptr<Entry[]> nodes_;
  std::unique_ptr<uint32_t[]> values_;
  std::unique_ptr<char[]> texts_;
};

// The root: hash 0, the first NAME's text, and the nodes of the payload. Payloads are
// read up to 4 GiB - 1 bytes, the most a chunk holds.
Tree parse(std::span<const uint8_t> payload);

// The nodes of one level, as the children of a root with hash 0 and no text; `depth`
// is the number of SCOPs around the level.
Tree level(std::span<const uint8_t> payload, unsigned depth = 0);

inline uint32_t Node::hash() const { return tree_->nodes_[index_].hash; }

inline std::span<const uint32_t> Node::values() const {
  const auto* e = &tree_->nodes_[index_];
  return {tree_->values_.get() + e[0].values, e[1].values - e[0].values};
}

inline std::optional<std::string_view> Node::text() const {
  const auto* e = &tree_->nodes_[index_];
  if (!(e[0].end & Tree::HAS_TEXT)) return std::nullopt;
  return std::string_view(tree_->texts_.get() + e[0].text, e[1].text - e[0].text);
}

inline Node::Children Node::children() const {
  return {tree_, index_ + 1, tree_->nodes_[index_].end & ~Tree::HAS_TEXT};
}

inline Node::Children::iterator& Node::Children::iterator::operator++() {
  index_ = tree_->nodes_[index_].end & ~Tree::HAS_TEXT;
  return *this;
}

}  // namespace tesk_bake::swbf2::cfg
