// The `tesk.shots` extension section: stills of a level, outside its identity.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bc/image.h"
#include "codec/cameras.h"
#include "core/vec.h"

namespace tesk {

enum class ShotPreset : uint8_t {
  Other = 0,
  Thumb = 1,
  Wide = 2,
  Uhd = 3,
};

// "Other", "Thumb", "Wide", "Uhd".
std::string_view preset_name(ShotPreset p);
// "other", "thumb", "wide", "uhd": the bake options' and still-shot tool's word.
std::string_view preset_word(ShotPreset p);
// The preset of a word; none for any other text.
std::optional<ShotPreset> preset_from_word(std::string_view word);
// "[Thumb, Wide]".
std::string presets_display(std::span<const ShotPreset> presets);
// Codes 0 to 3; any other code reads as `Other`.
ShotPreset preset_from(uint8_t code);

inline constexpr size_t SHOT_NAME_CAP = 256;

struct BakedShot {
  std::string name;
  ShotPreset preset = ShotPreset::Other;
  CameraPurpose purpose = CameraPurpose::Other;
  int32_t camera = -1;  // index in the level's cameras; -1 for none
  Vec3 pos{};
  float yaw = 0.0f;
  float pitch = 0.0f;
  float roll = 0.0f;
  float fov_x = 0.0f;
  BakedImage image;
  bool operator==(const BakedShot&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

std::vector<uint8_t> shots_encode(std::span<const BakedShot> shots);
std::vector<BakedShot> shots_decode(std::span<const uint8_t> bytes);

}  // namespace tesk::codec
