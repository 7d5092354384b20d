// A frame loop's repaint request, as the window's: a flag that a sleeping loop is woken
// by, costing the reader no system call while the loop is busy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace bench_util {

struct Wake {
  std::atomic<uint64_t> n{0};
  std::atomic<bool> sleeping{false};
  std::mutex m;
  std::condition_variable cv;

  void operator()() {
    n.fetch_add(1, std::memory_order_release);
    if (sleeping.load(std::memory_order_acquire)) {
      std::lock_guard g(m);
      cv.notify_one();
    }
  }
  void nap(uint64_t seen) {
    std::unique_lock g(m);
    sleeping.store(true);
    cv.wait_for(g, std::chrono::milliseconds(5), [&] { return n.load() != seen; });
    sleeping.store(false);
  }
};

}  // namespace bench_util
