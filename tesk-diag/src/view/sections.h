// Rows of a level file's section table: sizes, the version stored against the one this
// build writes, whether this build reads it, and the blob counts of keyed image sections.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::file {
class LevelFile;
}

namespace tesk_diag::view {

enum class SectionState : uint8_t { Ok, Stale, Absent };
// "ok", "stale", "absent".
std::string_view state_text(SectionState s);

struct BlobCounts {
  uint64_t refs = 0;      // distinct blob references
  uint64_t bytes = 0;     // the sum of their raw sizes
  uint64_t embedded = 0;  // held by the level's own store with the same raw size
  uint64_t missing = 0;   // resolved by no store at hand with the same raw size
  bool operator==(const BlobCounts&) const = default;
};

struct SectionInfo {
  std::optional<BlobCounts> blobs;
  std::string name;
  uint64_t stored = 0;
  uint64_t raw = 0;
  std::optional<uint16_t> version;
  std::optional<uint16_t> want;
  SectionState state = SectionState::Ok;

  // One row per table entry in table order, then an absent row for each wanted
  // extension the table lacks. Reports no error.
  static std::vector<SectionInfo> of_file(const tesk::file::LevelFile& file,
                                          std::span<const std::pair<std::string, uint16_t>> wanted);
};

}  // namespace tesk_diag::view
