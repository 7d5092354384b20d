// The drawn world of a compiled Source 2 map: the world resource with its lighting
// information, entity lumps and world nodes, each node a batch of placed models and
// aggregates. Everything stays in Source 2 units and axes.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/source2/resources/kv3/kv3.h"
#include "engines/source2/resources/resource/resource.h"

namespace tesk_bake::source2::vfs {
class Source2Vfs;
}

namespace tesk_bake::source2::world {

using Mat3x4 = std::array<std::array<float, 4>, 3>;
using Rgb = std::array<float, 3>;
// A resource by name as the file system finds it (appending "_c"), none when absent.
using ResourceReader = std::function<std::optional<resource::Resource>(std::string_view)>;

struct Placed {
  std::string model;
  std::optional<Mat3x4> transform;  // none within 1e-6 of identity
  Rgb tint{1, 1, 1};
  bool overlay = false;
  bool operator==(const Placed&) const = default;
};

struct Fragment {
  uint64_t draw_call = 0;
  uint64_t lod_mask = 1;
  std::optional<Mat3x4> transform;
  Rgb tint{1, 1, 1};
  bool operator==(const Fragment&) const = default;
};

struct Aggregate {
  std::string model;
  std::vector<Fragment> fragments;
  bool operator==(const Aggregate&) const = default;
};

struct WorldNode {
  std::string prefix;
  std::vector<Placed> placed;
  std::vector<Aggregate> aggregates;
  bool operator==(const WorldNode&) const = default;
};

struct World {
  std::vector<WorldNode> nodes;
  std::vector<std::string> entity_lumps;
  std::vector<std::string> lightmaps;
  std::array<float, 2> lightmap_uv_scale{1, 1};
  int32_t lightmap_game_version = 0;
  bool sh_lightmaps = false;
  std::vector<std::string> missing_nodes;  // node resources the world names and the search path lacks

  // "maps/{map}/world.vwrld" and its nodes. Fails "{} is not in the search path" for a
  // missing world, "{}: no world nodes" when none was read, and with the resource path
  // as context over a read or decode error of the world or a present node; a missing
  // node warns "{}: missing" and is listed in `missing_nodes`. The nodes are read and
  // parsed on the pool, so `read` is called from its threads at once; the warnings, the
  // failure and the nodes come in the world's order as a serial read gives them.
  static World load(const vfs::Source2Vfs& vfs, std::string_view map);
  static World load(const ResourceReader& read, std::string_view map);
  // The first lightmap whose last component is `name` + ".vtex", ignoring ASCII case.
  std::optional<std::string> lightmap_named(std::string_view name) const;

  bool operator==(const World&) const = default;
};

// One node from its prefix and decoded DATA; a non-object gives an empty node.
WorldNode parse_node(std::string_view prefix, const kv3::Value& value);
// `m_vTintColor` of an object: (1, 1, 1) unless three floats; divided by 255 when any
// exceeds 1.5.
Rgb tint_of(const kv3::Value& value);

}  // namespace tesk_bake::source2::world
