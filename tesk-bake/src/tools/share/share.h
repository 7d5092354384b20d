// Images shared between levels: keyed rewrites of levels with their images inside
// (`embed`) or without them (`strip`), and `share`, which moves the images several
// levels name into numbered sealed stores "shared.NNN.krin" listed in "shared.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/level_file.h"
#include "krin/mod.h"

namespace tesk::krin {
class Krin;
namespace shared {
struct Manifest;
}
}  // namespace tesk::krin
namespace tesk::embed {
struct KeyedPlan;
using Fresh = std::map<krin::Key, std::vector<uint8_t>>;
}

namespace tesk_bake::share {

namespace stdfs = std::filesystem;
using tesk::krin::Key;

// ---- paths and stores ----------------------------------------------------------

// Store files found beside levels, by canonical path; null when opening failed, so a
// failing file is tried (and warned about) once per run.
using Beside = std::map<std::string, std::shared_ptr<tesk::krin::BlobStore>>;
using StoreList = std::vector<std::shared_ptr<tesk::krin::BlobStore>>;

// The level, its blob source made of `stores` then the store files beside it that the
// skip set does not name.
tesk::file::LevelFile open_level(const stdfs::path& path, const StoreList& stores, Beside& beside,
                                 const std::set<std::string>& skip);
// Every store found at the paths; the first path that fails is the error.
StoreList open_stores(const std::vector<stdfs::path>& paths);
// The folder joined with the level's file name, or the level path itself.
stdfs::path destination(const stdfs::path& level, const std::optional<stdfs::path>& out_dir);
// "<file name>.<pid>.share.tmp" in the destination's folder.
stdfs::path temp_for(const stdfs::path& dest);
// The resolved absolute path, or the path unchanged when it cannot be resolved.
std::string canonical(const stdfs::path& path);
// Renames the written temporary file over the destination and syncs the folder;
// failure: "rename {temp}" over the system error, the temporary file removed.
void move_into(const stdfs::path& temp, const stdfs::path& dest);
// Carries the old level's sidecar to the new one; a failure is only a warning.
void restamp(const stdfs::path& old_level, const stdfs::path& new_level);

// The last component of a path the way level names see it: none for "..", "." or a
// path without one; trailing separators and "." components are ignored.
std::optional<std::string> file_name(const stdfs::path& path);
// The file name without its last extension (".x" is taken whole), invalid UTF-8
// replaced; empty when the path has no file name.
std::string stem_of(const stdfs::path& path);

// ---- embed and strip -------------------------------------------------------------

struct EmbedOptions {
  std::vector<stdfs::path> stores;
  std::vector<stdfs::path> outside;
  std::optional<stdfs::path> out;
  std::optional<stdfs::path> out_dir;
};

struct EmbedReport {
  std::string out;
  std::string source_identity;
  std::string identity;
  uint64_t embedded = 0;
  uint64_t embedded_bytes = 0;
  bool operator==(const EmbedReport&) const = default;
};

std::vector<EmbedReport> embed(const std::vector<stdfs::path>& levels, const EmbedOptions& options);
std::vector<std::pair<stdfs::path, uint64_t>> strip(const std::vector<stdfs::path>& levels,
                                                    const std::optional<stdfs::path>& out,
                                                    const std::optional<stdfs::path>& out_dir);

// ---- the shared parts ----------------------------------------------------------

struct BlobInfo {
  uint64_t raw = 0;
  tesk::krin::Kind kind = tesk::krin::Kind::Image;
  tesk::krin::Descriptor descriptor;
};
using Info = std::map<Key, BlobInfo>;

// Where a shared blob's payload is taken from.
struct Source {
  enum class From : uint8_t { AtHand, Embedded, Inline };
  From from = From::AtHand;
  size_t level = 0;
  bool operator==(const Source&) const = default;
};

// Keys in order cut into parts of at most `part_bytes` raw bytes each; a blob larger
// than that gets a part of its own.
std::vector<std::vector<Key>> cut_into_parts(const std::vector<Key>& keys, const Info& info, uint64_t part_bytes);
// "shared.008.krin", "shared.1000.krin".
std::string part_name(uint32_t number);

// A batch of payloads ends before a key once it holds this many raw bytes.
inline constexpr uint64_t PAYLOAD_BATCH = 268435456;

struct Existing {
  stdfs::path path;
  std::shared_ptr<tesk::krin::Krin> store;
};

struct NewPart {
  stdfs::path path;
  std::shared_ptr<tesk::krin::Krin> store;
  uint64_t blobs = 0;
};

struct Stage {
  stdfs::path folder;
  const tesk::krin::shared::Manifest* manifest = nullptr;
  const std::vector<Existing>* existing = nullptr;
  std::vector<size_t> kept;  // indices into `existing`
  std::vector<Key> new_keys;
  const Info* info = nullptr;
  const std::map<Key, Source>* sources = nullptr;
  const std::vector<tesk::file::LevelFile>* levels = nullptr;
  const std::vector<stdfs::path>* paths = nullptr;  // the levels' paths, for messages
  const tesk::krin::Stores* at_hand = nullptr;
  uint64_t part_bytes = 0;
  bool repack = false;
  bool prune = false;
  // Given each inline level's images once the parts are done with them, so a level's
  // rewrite can use them instead of reading them all again.
  std::function<void(size_t level, tesk::embed::Fresh& fresh)> on_fresh;
};

// Writes the new parts and "shared.json" (kept parts, then the new ones).
std::vector<NewPart> write_parts(const Stage& stage);
// Deletes the existing stores the manifest no longer lists.
void let_go(const Stage& stage, const std::vector<NewPart>& parts);

// ---- sharing -------------------------------------------------------------------

struct ShareOptions {
  stdfs::path store;
  std::vector<stdfs::path> stores;
  std::vector<std::string> fat;
  std::optional<stdfs::path> out_dir;
  std::optional<stdfs::path> report;
  uint64_t min_maps = 2;
  uint64_t part_bytes = 1073741824;
  bool repack = false;
  bool prune = false;
  bool dry_run = false;
};

struct LevelRow {
  std::string source;
  std::string out;
  std::string name;
  std::string source_identity;
  std::string identity;
  bool renamed = false;
  bool fat = false;
  uint64_t images = 0;
  uint64_t raw = 0;
  uint64_t embedded = 0;
  uint64_t embedded_raw = 0;
  uint64_t shared = 0;
  uint64_t shared_runs = 0;
  bool rewritten = false;
  bool operator==(const LevelRow&) const = default;
};

struct SharedRow {
  std::string path;
  std::string id;
  uint64_t blobs = 0;
  uint64_t bytes = 0;
  uint64_t raw = 0;
  uint64_t carried = 0;
  bool rewritten = false;
  bool operator==(const SharedRow&) const = default;
};

struct ShareReport {
  SharedRow shared;
  std::vector<LevelRow> levels;
  std::string to_toml() const;
  bool operator==(const ShareReport&) const = default;
};

// Spans closer than 256 KiB join one run.
inline constexpr uint64_t RUN_GAP = 262144;
uint64_t runs(std::vector<std::pair<uint64_t, uint64_t>> spans);

ShareReport share(const std::vector<stdfs::path>& levels, const ShareOptions& options);

}  // namespace tesk_bake::share
