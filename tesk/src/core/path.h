// Path identity as a user means it: two spellings of one path are equal.
#pragma once

#include <filesystem>
#include <vector>

namespace tesk {

// Equal component by component: "." components and a trailing separator do not count,
// ".." does (no link is resolved, nothing is read from the disk).
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
      if (!c.empty() && c != ".") out.push_back(c);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace tesk
