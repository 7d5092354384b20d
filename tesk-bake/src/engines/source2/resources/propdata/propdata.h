// The breakable-prop settings of a Source 2 model: its base prop-data class, health and
// the number of break pieces, from the key-value text in the model's DATA block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/source2/resources/resource/resource.h"

namespace tesk_bake::source2::propdata {

struct PropData {
  std::string base;            // prop_data's "base", quotes removed
  uint32_t break_models = 0;   // "model" keys inside break_list
  float health = -1.0f;        // prop_data's "health"; -1 when absent or not a number
  bool operator==(const PropData&) const = default;
};

// DATA -> "m_modelInfo" -> "m_keyValueText" through `parse_text`; none when any step is
// missing or broken. Never fails.
std::optional<PropData> parse(const resource::Resource& r);
// The line scanner over the text; none when it found none of the three settings.
std::optional<PropData> parse_text(std::string_view text);

}  // namespace tesk_bake::source2::propdata
