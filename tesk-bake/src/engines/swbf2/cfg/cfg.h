// Munged configuration chunks: a NAME and a list of DATA (hash, values, text) and SCOP
// (the children of the datum before it) chunks, turned into a tree searched by hash.
// Nothing here fails: damaged input gives a smaller tree.
//
// A tree is one flat table of nodes filled in one pass, each naming its DATA within the
// payload, so a parse makes a handful of allocations however many data the chunk holds
// and copies no values. Nodes are stored in document order, which is also depth-first
// order: a node's subtree is the run of nodes after it up to its `end`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk_bake::swbf2::cfg {

// SCOPs nested deeper than this are skipped with all they hold, so a small chunk of
// nested headers can neither exhaust the stack here nor in the readers of the tree.
inline constexpr unsigned MAX_DEPTH = 64;

class Tree;

// A datum's values: raw little-endian words read in place from the payload.
class Values {
 public:
  Values() = default;
  Values(const uint8_t* at, size_t count) : at_(at), count_(count) {}
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint32_t operator[](size_t i) const {
    uint32_t v;
    std::memcpy(&v, at_ + 4 * i, 4);
    return v;
  }
  // The word read as an f32.
  float f32(size_t i) const {
    float v;
    std::memcpy(&v, at_ + 4 * i, 4);
    return v;
  }

 private:
  const uint8_t* at_ = nullptr;
  size_t count_ = 0;
};

// One datum: a view into its tree, valid while the tree and its payload live.
class Node {
 public:
  class Children;

  // The datum's name hash; 0 for the root.
  uint32_t hash() const;
  // Raw words: f32 or integers, as the reader needs.
  Values values() const;
  // Lossy UTF-8, case kept; none when the datum carries no text.
  std::optional<std::string_view> text() const;
  // The nodes of the SCOPs that follow the datum, in order.
  Children children() const;
  // The first child with that hash.
  std::optional<Node> child(uint32_t hash) const;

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

// The nodes of one parse; the root is its first node. The tree reads hashes, values and
// texts from the payload it was parsed from, which must outlive it.
class Tree {
 public:
  // A view of the root; the tree must outlive it, so a temporary tree gives none.
  Node root() const& { return Node(this, 0); }
  Node root() const&& = delete;

 private:
  friend class Node;
  friend struct Builder;
  Tree() = default;  // trees come only from `parse` and `level`
  // Flags above the subtree end, which a payload of at most 4 GiB keeps under 2^29.
  static constexpr uint32_t HAS_TEXT = 1u << 31, LOSSY = 1u << 30, END = (1u << 29) - 1;
  struct Entry {
    uint32_t data;  // the DATA payload's offset in the payload
    uint32_t end;   // one past the last node of this node's subtree, and the flags
  };
  uint32_t end_of(uint32_t i) const { return nodes_[i].end & END; }
  std::span<const uint8_t> bytes_;
  std::unique_ptr<Entry[]> nodes_;
  std::optional<std::string> name_;                      // the root's text
  std::vector<std::pair<uint32_t, std::string>> lossy_;  // decoded non-ASCII texts by node
};

// The root: hash 0, the first NAME's text, and the nodes of the payload. Payloads are
// read up to 4 GiB - 1 bytes, the most a chunk holds.
Tree parse(std::span<const uint8_t> payload);

// The nodes of one level, as the children of a root with hash 0 and no text; `depth`
// is the number of SCOPs around the level.
Tree level(std::span<const uint8_t> payload, unsigned depth = 0);

inline Node::Children Node::children() const { return {tree_, index_ + 1, tree_->end_of(index_)}; }

inline Node::Children::iterator& Node::Children::iterator::operator++() {
  index_ = tree_->end_of(index_);
  return *this;
}

inline std::optional<Node> Node::child(uint32_t hash) const {
  for (Node n : children())
    if (n.hash() == hash) return n;
  return std::nullopt;
}

}  // namespace tesk_bake::swbf2::cfg
