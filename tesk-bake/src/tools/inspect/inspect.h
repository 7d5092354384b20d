// Read-only reports of a level file or a blob-store file: the facts gathered into a
// record, and the record rendered as the lines the Inspect view shows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codec/cameras.h"
#include "codec/origin.h"
#include "codec/sites.h"
#include "jobs/job/event.h"

namespace tesk_bake::inspect {

namespace stdfs = std::filesystem;

struct ShotInfo {
  std::string preset;
  uint64_t bytes = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  tesk::Vec3 pos{};
  float yaw = 0, pitch = 0, fov = 0;
  int32_t camera = -1;  // -1: the shot names no camera
};

struct SymbolsInfo {
  std::string path;
  std::string status;
  std::string baker;
  size_t sources = 0;
  size_t tri_runs = 0;
  size_t materials = 0;
  bool matches = false;
};

struct KeyedImages {
  uint64_t named = 0;
  uint64_t named_bytes = 0;
  uint64_t inside = 0;
  uint64_t inside_bytes = 0;
  uint64_t at_hand = 0;
  uint64_t missing = 0;
  uint64_t missing_bytes = 0;
  std::optional<std::string> blob_files;
};
struct InlineImages {};
struct NoImages {};
using Images = std::variant<NoImages, InlineImages, KeyedImages>;

struct OriginInfo {
  std::string source;
  tesk::MapKind kind = tesk::MapKind::Native;
  uint64_t hash = 0;
};

struct LevelReport {
  std::string path;
  std::string name;
  std::string title, author, description, generator;
  std::vector<std::pair<std::string, std::string>> tags;
  std::optional<OriginInfo> origin;
  uint64_t created = 0;
  uint32_t meta_version = 0;
  tesk::MapKind map_kind = tesk::MapKind::Native;
  std::vector<std::pair<std::string, size_t>> collider_kinds;  // by name
  std::vector<tesk::BakedSite> sites;
  std::vector<ShotInfo> shots;
  std::optional<std::string> shots_error;
  std::vector<tesk::BakedCamera> cameras;
  SymbolsInfo symbols;
  Images images;
  std::vector<job::SectionRow> sections;
  uint64_t file_bytes = 0;
  uint64_t identity = 0, table_digest = 0;
  uint32_t container_version = 0;
  std::array<tesk::Vec3, 2> bounds{};
  float kill_height = 0;
  std::array<size_t, 6> counts{};  // colliders, breakables, doors, triggers, hurt volumes, spawns
  uint16_t sim_version = 0;

  std::vector<std::string> lines() const;
};

struct IndexDetails {
  uint64_t offset = 0;
  uint64_t floor = 0;
  uint64_t stamp = 0;
  uint32_t earliest = 0, latest = 0;
  bool past_payloads = false;
};

struct KindRow {
  std::string name;
  uint64_t count = 0;
  uint64_t packed = 0;
};

struct LargeBlob {
  std::string key;
  std::string label;
  uint64_t raw = 0;
  uint32_t width = 0, height = 0;
};

struct KrinReport {
  std::string path;
  uint32_t version = 0;
  bool appendable = false;
  uint64_t content_id = 0;
  size_t blobs = 0;
  uint64_t packed = 0, raw = 0;
  uint64_t on_disk = 0;
  uint64_t unreferenced = 0;
  std::optional<IndexDetails> index;
  std::vector<KindRow> kinds;  // by name
  std::vector<LargeBlob> largest;

  std::vector<std::string> lines() const;
};

LevelReport level(const stdfs::path& path, std::span<const stdfs::path> stores = {});
KrinReport krin(const stdfs::path& path, std::span<const stdfs::path> levels = {});

// The first sixteen hex digits of a digest as eight little-endian bytes; pairs that
// are missing or not hex count as 0.
uint64_t digest_head(std::string_view hex);
// The kind name of a store entry: "image bc7", "image png cube", "mesh", ...
std::string kind_name(uint16_t kind, const std::array<uint8_t, 16>& descriptor);

}  // namespace tesk_bake::inspect
