// A test-only Gannet encoder: its own copies of the adaptive models, run forwards over a
// parse chosen to reach every command kind, then the two interleaved rANS words coded in
// reverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrune_test {

struct GannetModels;

class GannetEncoder {
 public:
  explicit GannetEncoder(uint64_t seed = 1);
  ~GannetEncoder();
  GannetEncoder(GannetEncoder&&) noexcept;
  GannetEncoder& operator=(GannetEncoder&&) noexcept;

  // The payload of the quantum data[p..p+q), `data` being the whole output (history),
  // from fresh models when `fresh` (the first compressed quantum of a restart block).
  // None when the quantum cannot be coded (shorter than its end words, or a payload
  // past 16,383 bytes); the models are then as before the call.
  // `overshoot` (tests of the decoder's end checks) lets the commands run that many bytes
  // past their end, 8 bytes before the window's end; the end words then come from the
  // `overshoot` bytes of `data` past the window.
  std::optional<std::vector<uint8_t>> quantum(std::span<const uint8_t> data, size_t p, size_t q, bool fresh,
                                              size_t overshoot = 0);

 private:
  std::unique_ptr<GannetModels> m_;
  uint64_t rng_;
};

}  // namespace kestrune_test
