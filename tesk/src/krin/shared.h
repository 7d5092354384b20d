// Numbered shared parts of a folder and their manifest, "shared.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::krin::shared {

struct Part {
  std::string name;
  uint64_t bytes = 0;
  uint32_t blobs = 0;
  std::string content;  // content id, 16 lowercase hex digits when written by us

  static Part make(std::string name, uint64_t bytes, uint32_t blobs, uint64_t content_id);
  friend bool operator==(const Part&, const Part&) = default;
};

// The largest "shared.json" that `beside` reads.
inline constexpr uint64_t MANIFEST_MAX = 4194304;

struct Manifest {
  uint32_t version = 1;
  std::vector<Part> parts;

  static Manifest parse(std::span<const uint8_t> bytes);
  std::string to_bytes() const;
  // Writes "shared.json" in `folder`, whole, through a temporary file.
  void write(const std::filesystem::path& folder) const;
  // The manifest of `folder`; none when it has no "shared.json" file.
  static std::optional<Manifest> beside(const std::filesystem::path& folder);
  // One past the largest part number; fails when 4294967295 is taken.
  uint32_t next_number() const;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The number of "shared.NNN.krin" (at least three digits, 1 to 4294967295), or none.
std::optional<uint32_t> part_number(std::string_view name);

}  // namespace tesk::krin::shared
