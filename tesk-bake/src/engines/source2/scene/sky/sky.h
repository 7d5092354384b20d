// The Source 2 sky: the tint env_sky gives its cube, kept process-wide between a map's
// scene build (which writes it) and the sky source of the same bake (which reads it).
#pragma once

#include <array>
#include <mutex>

namespace tesk_bake::source2::sky {

// A three-float linear colour behind a lock; both calls hold it only while copying.
class Tint {
 public:
  void set(std::array<float, 3> value) {
    std::lock_guard l(lock_);
    value_ = value;
  }
  std::array<float, 3> get() const {
    std::lock_guard l(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  std::array<float, 3> value_{1, 1, 1};
};

inline Tint SKY_TINT;

}  // namespace tesk_bake::source2::sky
