// The pause between frames while a test waits for a worker, a load or a scan.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace tesk_app::testing {

// Short at first, so that quick answers stay quick, then up to 80 ms: every frame drawn
// meanwhile is rendered on the CPU, and on a small machine frames drawn every few
// milliseconds take the cores the awaited worker needs.
class Backoff {
 public:
  void pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 << std::min(n_, 4), 80)));
    ++n_;
  }

 private:
  int n_ = 0;
};

}  // namespace tesk_app::testing
