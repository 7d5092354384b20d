// The sky provider a frontend hands to assembly: one implementation per frontend.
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
  // Another sky for the wanted time of day than `current`, with its brightness score.
  virtual std::optional<std::pair<std::string, float>> pick(bool want_day, std::string_view current) const = 0;
  // The six faces of the sky `name`, each no larger than `max_face` (0: no limit).
  virtual cubemap::Cube load(std::string_view name, uint32_t max_face) const = 0;
};

}  // namespace tesk_bake::ir
