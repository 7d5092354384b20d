// Munged configuration chunks: a NAME and a list of DATA (hash, values, text) and SCOP
// (the children of the datum before it) chunks, turned into a tree searched by hash.
// Nothing here fails: damaged input gives a smaller tree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk_bake::swbf2::cfg {

// SCOPs nested deeper than this are skipped with all they hold, so a small chunk of
// nested headers can neither exhaust the stack here nor in the readers of the tree.
inline constexpr unsigned MAX_DEPTH = 64;

struct Node {
  uint32_t hash = 0;
  std::vector<uint32_t> values;  // raw words: f32 or integers, as the reader needs
  std::optional<std::string> text;
  std::vector<Node> children;
};

// The root: hash 0, the first NAME's text, and the nodes of the payload.
Node parse(std::span<const uint8_t> payload);

// The nodes of one level; `depth` is the number of SCOPs around it.
std::vector<Node> level(std::span<const uint8_t> payload, unsigned depth = 0);

}  // namespace tesk_bake::swbf2::cfg
