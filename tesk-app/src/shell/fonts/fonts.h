// The interface's fonts, DejaVu Sans and DejaVu Sans Mono, embedded at build time so that
// drawn frames do not depend on the fonts the machine has.
#pragma once

#include <cstdint>
#include <span>

namespace tesk_app::shell::fonts {

std::span<const uint8_t> sans();
std::span<const uint8_t> mono();

}  // namespace tesk_app::shell::fonts
