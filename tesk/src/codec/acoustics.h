// The acoustics section: the level's acoustic graph, stored unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/vec.h"

namespace tesk {

struct BakedAcousticProbe {
  Vec3 pos{};
  uint32_t first_edge = 0;  // this probe's edges run up to the next probe's first edge
  uint16_t room = 0;
  uint8_t enclosure = 0;  // share of test rays that met a surface, 0 to 255
  uint8_t distance = 0;   // mean metres to the first surface, at most 255
  bool operator==(const BakedAcousticProbe&) const = default;
};

struct BakedAcousticEdge {
  std::optional<uint16_t> door;  // door team passed through; at most 65,534
  uint32_t to = 0;
  float length = 0.0f;
  bool blocked = false;
  bool operator==(const BakedAcousticEdge&) const = default;
};

struct BakedAcousticRoom {
  float decay = 0.0f;
  float damping = 0.0f;
  float distance = 0.0f;
  float enclosure = 0.0f;
  bool outdoor = false;
  bool operator==(const BakedAcousticRoom&) const = default;
};

struct BakedAcoustics {
  std::vector<BakedAcousticProbe> probes;
  std::vector<BakedAcousticEdge> edges;  // grouped by the probe they leave, in probe order
  std::vector<BakedAcousticRoom> rooms;
  bool operator==(const BakedAcoustics&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

inline constexpr uint16_t ACOUSTIC_NO_DOOR = 0xFFFF;

std::vector<uint8_t> acoustics_encode(const BakedAcoustics& acoustics);
BakedAcoustics acoustics_decode(std::span<const uint8_t> bytes);

}  // namespace tesk::codec
