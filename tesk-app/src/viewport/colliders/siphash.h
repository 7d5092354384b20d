// SipHash-1-3 with both keys zero: a stable, well-mixed 64-bit hash of bytes (colour
// hues and settings keys must not change between runs or machines).
#pragma once

#include <cstdint>
#include <span>

namespace tesk_app::view::colliders {

uint64_t siphash13(std::span<const uint8_t> bytes);

}  // namespace tesk_app::view::colliders
