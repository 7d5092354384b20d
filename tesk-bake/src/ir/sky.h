// What a frontend offers the skies stage: its skies by name, and a proposal for a sky
// of the other time of day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tesk_bake::cubemap {
struct Cube;
}

namespace tesk_bake::ir {

struct SkySource {
  virtual ~SkySource() = default;
  // Another sky for day (or night) in place of `current`, with its score; none when the
  // frontend knows of no such sky.
  virtual std::optional<std::pair<std::string, float>> pick(bool want_day, std::string_view current) = 0;
  // The named sky with faces no larger than `max_face`; throws tesk::Error.
  virtual cubemap::Cube load(std::string_view name, uint32_t max_face) = 0;
};

}  // namespace tesk_bake::ir
