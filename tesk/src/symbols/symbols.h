// Provenance of one baked level: which source object produced each collider and drawn
// triangle, one record per source material, the level's headline counts, and the
// report and information of the bake. Written beside the level as its `.quib` sidecar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace tesk::symbols {

// Marks an absent number or index in a source row, collider link or triangle run.
inline constexpr uint32_t NONE = 0xffffffffu;

enum class SourceKind : uint8_t {
  Unknown = 0,
  Brush = 1,
  Face = 2,
  Patch = 3,
  Displacement = 4,
  Prop = 5,
  MeshHull = 6,
  PhysHull = 7,
  PhysMesh = 8,
  Overlay = 9,
  Block = 10,
  Synthetic = 11,
};
inline constexpr uint8_t SOURCE_KIND_MAX = 11;

// The word every text uses for a kind code; codes past the last kind read as "unknown".
std::string_view kind_word(uint8_t kind);
inline std::string_view kind_word(SourceKind kind) { return kind_word(static_cast<uint8_t>(kind)); }

// One source row. Field order and widths match the sidecar's 40-byte record.
struct Source {
  uint8_t kind = 0;  // SourceKind code
  uint32_t model = NONE;
  uint32_t index = NONE;
  uint32_t sub = NONE;  // meaningful only when `index` is set
  uint32_t entity = NONE;
  uint32_t material = NONE;  // position in Symbols::materials
  uint32_t key_a = 0;
  uint32_t key_b = 0;
  uint32_t name = NONE;   // position in Symbols::strings
  uint32_t extra = NONE;  // position in Symbols::strings

  bool operator==(const Source&) const = default;
};

struct MaterialSym {
  std::string name;
  std::string shader;
  std::string script;
  std::string albedo;
  std::string normal;
  std::string orm;
  std::string emissive;
  std::string albedo_b;
  std::string props;
  uint16_t surface_parms = 0;
  uint32_t surface_flags = 0;
  uint32_t contents_flags = 0;
  std::string flags_label;
  std::optional<uint32_t> baked;  // level material it was baked into
  std::string skipped;            // why it is not drawn; empty when used

  bool operator==(const MaterialSym&) const = default;
};

// Element i describes collider i of the level.
struct ColliderSym {
  uint32_t source = NONE;
  uint32_t part = 0;

  bool operator==(const ColliderSym&) const = default;
};

// Triangles [start, start + count) came from source row `source`.
struct TriRun {
  uint32_t start = 0;
  uint32_t count = 0;
  uint32_t source = NONE;

  bool operator==(const TriRun&) const = default;
};

static_assert(sizeof(ColliderSym) == 8 && sizeof(TriRun) == 12);

struct LevelSym {
  std::string name;
  uint32_t colliders = 0;
  uint32_t triangles = 0;
  uint32_t batches = 0;
  uint32_t materials = 0;  // bounds MaterialSym::baked; 0 = unknown

  bool operator==(const LevelSym&) const = default;
};

struct BakeInfo {
  std::string generator;
  uint8_t kind = 0;  // the level's map kind code, 0 to 19
  std::string options;
  uint64_t options_hash = 0;
  uint64_t created_unix = 0;

  bool operator==(const BakeInfo&) const = default;
};

struct ReportSym {
  std::map<std::string, uint32_t> skipped_faces;
  std::map<std::string, std::vector<std::string>> skipped_shaders;
  std::map<std::string, uint32_t> dropped_entities;
  std::vector<std::string> unresolved;
  std::vector<std::string> unresolved_models;
  std::vector<std::string> notes;

  bool operator==(const ReportSym&) const = default;
};

// The interning table the bakers fill; its `texts` become Symbols::strings.
struct Strings {
  std::vector<std::string> texts;

  // Index of an equal text already held (byte-for-byte), else the text appended.
  uint32_t intern(std::string_view text);

  size_t size() const { return texts.size(); }
  const std::string& operator[](size_t i) const { return texts[i]; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> lookup_;
};

inline constexpr size_t MAX_STRINGS = 1048576;
inline constexpr size_t MAX_STRING_BYTES = 4096;
inline constexpr size_t MAX_RECORDS = 16777216;

struct Symbols {
  LevelSym level;
  BakeInfo bake;
  std::vector<std::string> strings;
  std::vector<MaterialSym> materials;
  std::vector<Source> sources;
  std::vector<ColliderSym> colliders;
  std::vector<TriRun> tri_runs;
  ReportSym report;
  uint64_t stamp = 0;  // identity of the level file; set on save, read from the header

  bool operator==(const Symbols&) const = default;

  // The first inconsistency, or nothing.
  std::optional<Error> sanity() const;

  // One line naming where an item came from; "-" when nothing is known.
  std::string describe_source(const Source& row) const;
  std::string describe_collider(size_t collider) const;
  std::string describe_triangle(uint32_t triangle) const;
};

}  // namespace tesk::symbols
