// A bake job as data: the game source to mount, the preset, the options and metadata
// the job sets, and the shell command that stands for it in bug reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "scene/report/options.h"

namespace tesk {
struct BakedLevel;
}

namespace tesk_bake::job {

// Kinds whose source is a list of folders or archives.
template <int K>
struct PathList {
  std::vector<std::string> paths;
  bool operator==(const PathList&) const = default;
};
// Kinds whose source is one folder or file.
template <int K>
struct OnePath {
  std::string path;
  bool operator==(const OnePath&) const = default;
};

// The game data of a job, one alternative per kind; the variant index is the kind.
struct Source {
  using Pk3 = PathList<0>;
  using Source1 = PathList<1>;
  struct Source2 {
    std::vector<std::string> paths;
    bool steam = false;
    bool operator==(const Source2&) const = default;
  };
  struct Valorant {
    std::string path;
    std::optional<std::string> usmap;
    bool operator==(const Valorant&) const = default;
  };
  using Ow2 = OnePath<4>;
  using Apex = OnePath<5>;
  using Cod4 = OnePath<6>;
  using Bo1 = OnePath<7>;
  using Bo3 = OnePath<8>;
  using Halo2 = OnePath<9>;
  using Mw2 = OnePath<10>;
  using Reflex = PathList<11>;
  using Swbf2 = OnePath<12>;

  std::variant<Pk3, Source1, Source2, Valorant, Ow2, Apex, Cod4, Bo1, Bo3, Halo2, Mw2, Reflex, Swbf2> v;

  static constexpr size_t KINDS = std::variant_size_v<decltype(v)>;
  size_t kind() const { return v.index(); }
  // "pk3", "source1", ... as the wire names it.
  std::string_view wire_name() const;
  // "Pk3", "Source1", ... as messages name it.
  std::string_view kind_name() const;
  // "--pk3", "--source", ... as command lines and mount errors name it.
  std::string_view flag() const;
  // The importer's key: "q3", "source", ...; valorant and ow2 name their own.
  std::string_view engine() const;
  bool operator==(const Source&) const = default;
};

// The names of one kind of job source.
struct KindNames {
  std::string_view wire;    // "pk3", "source1", ... as the wire names it
  std::string_view name;    // "Pk3", "Source1", ... as messages name it
  std::string_view flag;    // "--pk3", "--source", ... as command lines and mount errors name it
  std::string_view engine;  // the importer's key: "q3", "source", ...
};

// The kinds' names by index, the one list of them: a new kind's row goes last, beside
// its alternative at the end of `Source::v`.
inline constexpr std::array<KindNames, Source::KINDS> KIND_NAMES{{
    {"pk3", "Pk3", "--pk3", "q3"},
    {"source1", "Source1", "--source", "source"},
    {"source2", "Source2", "--source2", "source2"},
    {"valorant", "Valorant", "--valorant", "valorant"},
    {"ow2", "Ow2", "--ow2", "ow2"},
    {"apex", "Apex", "--apex", "apex"},
    {"cod4", "Cod4", "--cod4", "cod4"},
    {"bo1", "Bo1", "--bo1", "bo1"},
    {"bo3", "Bo3", "--bo3", "bo3"},
    {"halo2", "Halo2", "--halo2", "halo2"},
    {"mw2", "Mw2", "--mw2", "mw2"},
    {"reflex", "Reflex", "--reflex", "reflex"},
    {"swbf2", "Swbf2", "--swbf2", "swbf2"},
}};
static_assert(
    [] {
      for (const KindNames& k : KIND_NAMES)
        if (k.wire.empty() || k.name.empty() || k.flag.empty() || k.engine.empty()) return false;
      return true;
    }(),
    "every alternative of Source::v has its row of names");

// Wire names of the kinds, by index.
extern const std::array<std::string_view, Source::KINDS> SOURCE_KINDS;

enum class Preset : uint8_t { Fast, Default };

// "fast" or "default".
std::string_view preset_name(Preset p);
// Changes the options as the preset says: `Fast` gives small, quick bakes; `Default`
// leaves them alone.
void apply_preset(Preset p, bake::report::Options& o);

// The texture limits a patch sets itself, and whether it chooses ground cover.
struct Explicit {
  std::vector<std::string> limits;  // of "textures", "normal", "orm", "emissive", in that order
  bool ground_cover = false;
  bool operator==(const Explicit&) const = default;
};

// The options a job sets explicitly; absent entries leave the option as it is.
struct OptionsPatch {
  std::optional<std::string> game;  // short name, through Game::parse
  std::optional<uint32_t> overbright;
  std::optional<uint32_t> textures_max;
  std::optional<uint32_t> normal_max;
  std::optional<uint32_t> orm_max;
  std::optional<uint32_t> emissive_max;
  std::optional<bool> textures_legacy;
  std::optional<uint32_t> sky_max;
  std::optional<std::string> sky_out;
  std::optional<uint32_t> lightmap_max;
  std::optional<uint32_t> lightmap_atlas;
  std::optional<uint32_t> probe_size;
  std::optional<uint32_t> probe_samples;
  std::optional<float> source_exposure;
  std::optional<uint64_t> prop_lod;
  std::optional<uint64_t> prop_budget;
  std::optional<float> halo2_scale;
  std::optional<float> swbf2_scale;
  std::optional<std::string> swbf2_mode;
  std::optional<bool> reflex_props;
  std::optional<uint64_t> reflex_prop_tris;
  std::optional<bool> ground_cover;
  std::optional<bool> no_post;
  std::optional<bool> no_common;
  std::optional<std::array<double, 3>> region;
  std::optional<std::array<float, 3>> player_half;
  std::optional<float> player_eye;
  std::optional<float> skin;
  std::optional<float> gravity;
  std::optional<float> collision_merge_angle;
  std::optional<float> collision_spread;
  std::optional<uint32_t> minimap;  // the minimap resolution only
  std::optional<std::vector<std::string>> shots;  // still preset names
  std::optional<std::array<float, 6>> shots_pose;  // x, y, z, yaw, pitch, fov

  static constexpr size_t KEYS = 34;
  bool operator==(const OptionsPatch&) const = default;

  // Copies every present entry onto the options. Fails with "no game called {}", with
  // the still parsers' errors, or with `bake::report::check`'s for a value past its cap;
  // the options may then hold part of the patch.
  void apply(bake::report::Options& o) const;
  // `OptionsPatch::explicit` of the job model (`explicit` is taken in C++).
  Explicit explicit_choices() const;
};

// The metadata a job sets on the baked level.
struct MetaPatch {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> description;
  std::optional<uint32_t> version;
  std::optional<std::vector<std::pair<std::string, std::string>>> tags;  // keys may repeat

  static constexpr size_t KEYS = 6;
  bool operator==(const MetaPatch&) const = default;

  // Puts every present entry into the level's name and metadata; cannot fail.
  void apply(tesk::BakedLevel& level) const;
};

// The options of one job: defaults, then the preset, then the patch, then the map.
bake::report::Options job_options(Preset preset, const OptionsPatch& patch, std::string_view map);

// The shell command of the command-line baker that bakes the same map the same way,
// for pasting into a bug report. Nothing parses or runs it.
std::string command_line(const Source& source, std::string_view map, std::string_view out, Preset preset,
                         const OptionsPatch& patch);

}  // namespace tesk_bake::job
