// The sidecar beside a level file: same folder, same name, extension "quib", stamped
// with the level identity so a sidecar left from an earlier bake reads as stale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "symbols/symbols.h"

namespace tesk::symbols {

struct Status {
  struct Matches {};
  struct Missing {};
  struct Stale {
    uint64_t sidecar = 0;  // the stamp the sidecar carries
    uint64_t level = 0;    // the level's identity
  };
  struct Version {
    uint32_t found = 0;
    uint32_t reads = 0;
  };
  struct Unreadable {
    std::string message;  // the whole context chain
  };
  std::variant<Matches, Missing, Stale, Version, Unreadable> value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  // "matches", "missing", "stale: sidecar is for {:016x}, the level is {:016x}", ...
  std::string text() const;
};

struct Loaded {
  std::filesystem::path path;
  std::optional<Symbols> symbols;  // only when the status is Matches
  Status status;
};

// maps/dust.tesk -> maps/dust.quib; a path without an extension gets one.
std::filesystem::path sidecar_path(const std::filesystem::path& level);

// Reads only the sidecar's header.
Status status_for(const std::filesystem::path& level, uint64_t identity);
Symbols load_symbols(const std::filesystem::path& sidecar);
// Never fails: failures become Unreadable.
Loaded load_for_hash(const std::filesystem::path& level, uint64_t identity);
Loaded load_for(const std::filesystem::path& level);
// Stamps `symbols` with the level's identity and writes the sidecar whole.
std::filesystem::path save_for(const std::filesystem::path& level, Symbols& symbols);
// Carries an old level's sidecar, whatever its stamp, to a rewritten level. None when
// the old level has no sidecar.
std::optional<std::filesystem::path> restamp(const std::filesystem::path& old_level,
                                             const std::filesystem::path& new_level);

}  // namespace tesk::symbols
