// Channels between threads: the level writer's serializer stream, the worker client's
// readers and the GUI's background work all hand values over through one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tesk {

// A queue between senders and one receiver; either end may close. A bounded channel
// (cap > 0) makes `send` wait while `cap` values are queued; cap 0 is unbounded.
// Closing the sending end lets the receiver drain what is queued and then see none;
// closing the receiving end drops what is queued and makes every `send` fail, so a
// sender never waits on a receiver that has gone.
template <typename T>
class Channel {
 public:
  explicit Channel(size_t cap) : cap_(cap) {}

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  size_t capacity() const { return cap_; }

  // False when the receiving end has gone (the value is dropped).
  bool send(T v) {
    std::unique_lock<std::mutex> g(m_);
    not_full_.wait(g, [&] { return rx_closed_ || cap_ == 0 || q_.size() < cap_; });
    if (rx_closed_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    return true;
  }

  // Sends every value of `vs` in order under one lock (a reader handing over a whole
  // buffer of lines); `vs` is left empty. False when the receiving end has gone.
  bool send_all(std::vector<T>& vs) {
    std::unique_lock<std::mutex> g(m_);
    for (auto& v : vs) {
      not_full_.wait(g, [&] { return rx_closed_ || cap_ == 0 || q_.size() < cap_; });
      if (rx_closed_) break;
      q_.push_back(std::move(v));
      not_empty_.notify_one();
    }
    vs.clear();
    return !rx_closed_;
  }

  // Moves every queued value to the end of `out` without waiting; returns how many.
  size_t try_recv_all(std::vector<T>& out) {
    std::lock_guard<std::mutex> g(m_);
    if (rx_closed_) return 0;
    const size_t n = q_.size();
    for (auto& v : q_) out.push_back(std::move(v));
    q_.clear();
    not_full_.notify_all();
    return n;
  }

  // Waits for a value. None once the sending end has gone and everything queued was
  // received, or when the receiving end closed itself.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> g(m_);
    not_empty_.wait(g, [&] { return rx_closed_ || tx_closed_ || !q_.empty(); });
    return take();
  }

  // A queued value without waiting (for a frame loop that drains its channels).
  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> g(m_);
    return take();
  }

  // Waits at most `timeout` for a value.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> g(m_);
    not_empty_.wait_for(g, timeout, [&] { return rx_closed_ || tx_closed_ || !q_.empty(); });
    return take();
  }

  // True once the sending end has closed and nothing is left to receive.
  bool drained() {
    std::lock_guard<std::mutex> g(m_);
    return tx_closed_ && q_.empty();
  }

  void close_tx() {
    std::lock_guard<std::mutex> g(m_);
    tx_closed_ = true;
    not_empty_.notify_all();
  }

  void close_rx() {
    std::lock_guard<std::mutex> g(m_);
    rx_closed_ = true;
    q_.clear();
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  std::optional<T> take() {
    if (rx_closed_ || q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return v;
  }

  std::mutex m_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> q_;
  size_t cap_;
  bool tx_closed_ = false;
  bool rx_closed_ = false;
};

// An unbounded channel: `send` never waits.
template <typename T>
struct Unbounded : Channel<T> {
  Unbounded() : Channel<T>(0) {}
};

}  // namespace tesk
