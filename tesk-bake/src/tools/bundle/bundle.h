// Deploy bundles: a folder of levels ready for a web server, in one of three forms,
// with "index.json" listing every file's size and MD5. The folder is assembled in a
// marked staging folder beside the target, locked while its run lasts, and moved onto
// the target by one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/bundle/options.h"
#include "tools/share/share.h"

namespace tesk_bake::bundle {

namespace stdfs = std::filesystem;

// One file of the index.
struct Object {
  std::string name;  // within the bundle folder, invalid UTF-8 replaced
  uint64_t bytes = 0;
  std::string etag;  // MD5, 32 lowercase hex digits
  bool operator==(const Object&) const = default;
};

// The content of "index.json".
struct BundleIndex {
  uint32_t version = 1;
  std::string updated;          // "YYYY-MM-DDTHH:MM:SSZ"
  std::vector<Object> objects;  // bytewise by name, a prefix first
  bool operator==(const BundleIndex&) const = default;
};

struct Report {
  std::string out;
  std::vector<share::EmbedReport> embed;
  std::vector<std::pair<std::string, std::string>> strip;  // path, identity
  std::vector<Object> files;
  std::optional<share::ShareReport> share;
  uint64_t bytes = 0;
  bool dry_run = false;
  bool operator==(const Report&) const = default;
};

// The file the index is written to, never listed in itself.
inline constexpr const char* INDEX_NAME = "index.json";
// The file that marks a staging folder as ours; removed before the index is made.
inline constexpr const char* MARK_NAME = ".tesk-bundle-staging";

// The sharing options of the shared mode writing into `folder`.
share::ShareOptions share_options(const Options& o, const stdfs::path& folder);

// Builds the bundle of `levels` (in the caller's order) as the options say. While
// another bundle of the same target runs (its staging folder locked), fails with
// "another bundle of {} is running" and touches nothing of it.
Report bundle(const std::vector<stdfs::path>& levels, const Options& o);

// The index of the regular files directly inside `folder`, hashed side by side on the
// pool, each file streamed through a 1 MiB buffer of its worker.
BundleIndex index_of(const stdfs::path& folder);

// The index as "index.json" holds it: two-space pretty JSON, no final line break.
std::string index_json(const BundleIndex& index);

// Seconds since 1970 (negative counts as 0) as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string utc_text(int64_t seconds);

// The staging folder of a target: its last component (trailing separators and "."
// ignored, ".." resolved) followed by ".partial", beside it; ".partial" for a root.
stdfs::path staging_for(const stdfs::path& target);

namespace detail {
// Called as each of steps 8 to 11 begins (8 the mode, 9 the index, 10 the sums, 11 the
// move); tests throw from it, or end the process, to fail that step.
using StepHook = std::function<void(int step)>;
void set_step_hook(StepHook hook);
// `index_of`, with every file it lists also synced once hashed (failing as "sync {}"),
// so the files of a staging folder need no pass of their own before it moves.
BundleIndex index_of(const stdfs::path& folder, bool sync);
}  // namespace detail

}  // namespace tesk_bake::bundle
