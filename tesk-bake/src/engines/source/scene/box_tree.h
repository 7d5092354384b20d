// A bounding-box tree over faces for the decal pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engines/source/readers/cursors.h"

namespace tesk_bake::source::scene {

// Boxes in a tree, so a decal visits only the faces near it. A query returns exactly the
// boxes a scan of all would keep, in index order, so a pass that scanned every box sees
// the same ones in the same order.
class BoxTree {
 public:
  // Box i is (lo[i], hi[i]); both vectors must outlive the tree.
  BoxTree(const std::vector<Vec3>& lo, const std::vector<Vec3>& hi) : lo_(lo), hi_(hi) {
    for (uint32_t i = 0; i < lo.size(); ++i) {
      bool finite = true;
      for (int a = 0; a < 3; ++a) finite = finite && std::isfinite(lo[i][a]) && std::isfinite(hi[i][a]);
      (finite ? order_ : always_).push_back(i);
    }
    if (order_.empty()) return;
    nodes_.resize(1);
    build(0, 0, uint32_t(order_.size()));
  }

  // Every finite box whose gap to `p` along each axis, max(lo - p, p - hi, 0) in floats,
  // squared is at most `reach2`, and every box that is not finite; ascending. `p` finite.
  void near(const Vec3& p, double reach2, std::vector<uint32_t>& out) const {
    out.clear();
    if (!nodes_.empty()) {
      uint32_t stack[64];
      size_t top = 0;
      stack[top++] = 0;
      while (top) {
        const Node& n = nodes_[stack[--top]];
        if (far(n.lo, n.hi, p, reach2)) continue;
        if (n.count) {
          for (uint32_t k = n.first; k < n.first + n.count; ++k)
            if (!far(lo_[order_[k]], hi_[order_[k]], p, reach2)) out.push_back(order_[k]);
        } else {
          stack[top++] = n.first;
          stack[top++] = n.first + 1;
        }
      }
    }
    out.insert(out.end(), always_.begin(), always_.end());
    std::sort(out.begin(), out.end());
  }

 private:
  struct Node {
    Vec3 lo, hi;
    uint32_t first = 0, count = 0;  // a leaf's range of `order_`, else its first child
  };
  const std::vector<Vec3>& lo_;
  const std::vector<Vec3>& hi_;
  std::vector<uint32_t> order_, always_;
  std::vector<Node> nodes_;

  // The gaps only grow from a node's box to the boxes inside it (float subtraction is
  // monotonic), so a node that is too far holds no candidate that is near.
  static bool far(const Vec3& lo, const Vec3& hi, const Vec3& p, double reach2) {
    for (int a = 0; a < 3; ++a) {
      const double out = std::max({lo[a] - p[a], p[a] - hi[a], 0.0f});
      if (out * out > reach2) return true;
    }
    return false;
  }

  // Median splits along the widest spread of centres: depth at most log2 of the count,
  // far below the query stack's 64. Node `at` covers order_[first, end).
  void build(uint32_t at, uint32_t first, uint32_t end) {
    Vec3 lo = lo_[order_[first]], hi = hi_[order_[first]];
    Vec3 clo = centre(order_[first]), chi = clo;
    for (uint32_t k = first; k < end; ++k) {
      const uint32_t i = order_[k];
      const Vec3 c = centre(i);
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], lo_[i][a]), hi[a] = std::max(hi[a], hi_[i][a]);
        clo[a] = std::min(clo[a], c[a]), chi[a] = std::max(chi[a], c[a]);
      }
    }
    nodes_[at].lo = lo, nodes_[at].hi = hi;
    if (end - first <= 8) {
      nodes_[at].first = first, nodes_[at].count = end - first;
      return;
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
    const uint32_t mid = first + (end - first) / 2;
    std::nth_element(order_.begin() + first, order_.begin() + mid, order_.begin() + end,
                     [&](uint32_t x, uint32_t y) { return centre(x)[axis] < centre(y)[axis]; });
    // The two children sit next to each other.
    const uint32_t left = uint32_t(nodes_.size());
    nodes_.resize(nodes_.size() + 2);
    nodes_[at].first = left;
    build(left, first, mid);
    build(left + 1, mid, end);
  }
  Vec3 centre(uint32_t i) const {
    return {lo_[i][0] * 0.5f + hi_[i][0] * 0.5f, lo_[i][1] * 0.5f + hi_[i][1] * 0.5f, lo_[i][2] * 0.5f + hi_[i][2] * 0.5f};
  }
};

// A squared distance no axis of a face's box passes when the decal pass's box test keeps
// it: that test asks for a gap² of at most r² + d² + 2√(r² + d²) + 1 with d in [-1, r]
// (`reach` r), here with room for the rounding of floats. Not finite for a reach that is not.
inline double decal_gap_bound(float reach) {
  const double r2 = double(reach) * reach, s = r2 + std::max(1.0, r2);
  return (s + 2 * std::sqrt(s) + 1) * (1 + 1e-5) + 1;
}

}  // namespace tesk_bake::source::scene
