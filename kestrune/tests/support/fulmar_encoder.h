// A test-only Fulmar encoder: its own copies of the frequency models, run forwards over
// a parse that reaches literals, every length form, recent symbols 0-7 and new
// distances with and without the 16-bit tail, then the two interleaved 32-bit rANS
// words coded in reverse and the start-up words that set them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrune_test {

struct FulmarModels;

class FulmarEncoder {
 public:
  explicit FulmarEncoder(uint64_t seed = 1);
  ~FulmarEncoder();
  FulmarEncoder(FulmarEncoder&&) noexcept;
  FulmarEncoder& operator=(FulmarEncoder&&) noexcept;

  // The payload of the quantum data[p..p+q) over the whole output `data`, from fresh
  // models when `fresh`. None when it cannot be coded (too short for the end words, or
  // a payload past 16,383 bytes); the models are then as before the call.
  // `overshoot` (tests of the decoder's end checks) lets the commands run that many bytes
  // past their end, 4 bytes before the window's end; the end words then come from the
  // `overshoot` bytes of `data` past the window.
  std::optional<std::vector<uint8_t>> quantum(std::span<const uint8_t> data, size_t p, size_t q, bool fresh,
                                              size_t overshoot = 0);

  // The encoder's own cumulative table of literal model k, for comparing traces.
  std::vector<uint16_t> literal_cum(unsigned k) const;
  std::vector<uint16_t> literal_freq(unsigned k) const;
  // The encoder's own distance history.
  uint32_t recent_order() const;
  std::vector<uint32_t> recent() const;

 private:
  std::unique_ptr<FulmarModels> m_;
  uint64_t rng_;
};

}  // namespace kestrune_test
