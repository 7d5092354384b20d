// The props section: prop models with their meshes, levels of detail and hulls, one
// shared vertex and index list, and the placed props.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/geometry.h"
#include "hull/hull.h"

namespace tesk {

struct BakedPropMesh {
  uint32_t material = 0;
  uint32_t first_index = 0;  // into BakedProps::indices
  uint32_t index_count = 0;
  bool operator==(const BakedPropMesh&) const = default;
};

struct BakedPropLod {
  uint32_t first_mesh = 0;  // into the model's meshes
  uint32_t mesh_count = 0;
  float distance = 0;
  bool operator==(const BakedPropLod&) const = default;
};

struct BakedPropModel {
  std::string name;
  std::vector<BakedPropMesh> meshes;
  Vec3f lo{};
  Vec3f hi{};
  std::vector<BakedHull> hulls;  // model space
  float mass = 0;
  uint8_t surface = 0;
  std::vector<BakedPropLod> lods;
  bool operator==(const BakedPropModel&) const = default;
};

enum class PropMotion : uint8_t { Fixed = 0, Dynamic = 1 };
enum class PropSolidity : uint8_t { Solid = 0, PushAway = 1, Debris = 2 };
inline constexpr uint8_t PROP_MOTION_MAX = 1;
inline constexpr uint8_t PROP_SOLIDITY_MAX = 2;

// "Fixed", "Dynamic"; "Solid", "PushAway", "Debris".
std::string_view prop_motion_name(PropMotion m);
std::string_view prop_solidity_name(PropSolidity s);

// A model point p is placed at pos + rot applied to (scale * p), per axis.
struct BakedProp {
  uint32_t model = 0;
  Vec3f pos{};
  std::array<float, 4> rot{0, 0, 0, 1};  // x, y, z, w
  PropMotion motion = PropMotion::Fixed;
  PropSolidity solidity = PropSolidity::Solid;
  std::optional<uint32_t> entity;
  Vec3f scale{1, 1, 1};
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const BakedProp&) const = default;
};

struct BakedProps {
  std::vector<BakedPropModel> models;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<BakedProp> props;
  bool operator==(const BakedProps&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

// The bytes of the props section (schema version 3). Cannot fail for content that fits
// a FlatBuffer.
std::vector<uint8_t> props_encode(const BakedProps& props);

// Any schema version 0 to 3. Fails on a buffer that does not verify, with "unknown prop
// motion {}" and "unknown prop solidity {}"; checks no reference between the lists.
BakedProps props_decode(std::span<const uint8_t> payload);

}  // namespace tesk::codec
