// The cameras section, and the JSON form camera lists take inside bake jobs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"

namespace tesk {

enum class CameraPurpose : uint8_t {
  Other = 0,
  Thumbnail = 1,
  Overview = 2,
  Menu = 3,
};

// "Other", "Thumbnail", "Overview", "Menu": display and JSON text alike.
std::string_view purpose_name(CameraPurpose p);

// Codes 0 to 3; any other code reads as `Other`.
CameraPurpose purpose_from(uint8_t code);

inline constexpr size_t CAMERA_NAME_CAP = 256;

struct BakedCamera {
  std::string name;
  CameraPurpose purpose = CameraPurpose::Other;
  Vec3 pos{};         // level units, y up
  float yaw = 0.0f;            // degrees
  float pitch = 0.0f;
  float roll = 0.0f;
  float fov_x = 0.0f;  // horizontal field of view, degrees
  bool operator==(const BakedCamera&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

std::vector<uint8_t> cameras_encode(std::span<const BakedCamera> cameras);
std::vector<BakedCamera> cameras_decode(std::span<const uint8_t> bytes);

// Compact JSON: an array of camera objects (members in declared order).
std::string cameras_to_json(std::span<const BakedCamera> cameras);
// An optional list: null when absent.
std::string optional_cameras_to_json(const std::optional<std::vector<BakedCamera>>& cameras);
std::string camera_to_json(const BakedCamera& camera);

// Strict reading of a JSON camera list (the whole text is one value); throws
// tesk::Error with the reader's messages.
std::vector<BakedCamera> cameras_from_json(std::string_view json);
// The same where the list is optional: null gives none.
std::optional<std::vector<BakedCamera>> optional_cameras_from_json(std::string_view json);

}  // namespace tesk::codec
