// A reference-counted value whose holder can tell that it is the only one, with
// acquire ordering: a write in place after that test never races with another
// thread's reads through a copy it has just dropped (the drop releases).
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace tesk_trace {

template <typename T>
class Shared {
 public:
  Shared() = default;  // holds nothing

  template <typename... A>
  static Shared make(A&&... args) {
    Shared s;
    s.block_ = new Block(std::forward<A>(args)...);
    return s;
  }

  Shared(const Shared& o) noexcept : block_(o.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  Shared& operator=(Shared o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~Shared() {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
  }

  T* get() const { return block_ ? &block_->value : nullptr; }
  T& operator*() const { return block_->value; }
  T* operator->() const { return &block_->value; }
  explicit operator bool() const { return block_ != nullptr; }

  // Whether no other holder exists; everything other holders did before dropping
  // their references happens before the caller's next step.
  bool sole() const { return block_ && block_->refs.load(std::memory_order_acquire) == 1; }
  size_t use_count() const { return block_ ? block_->refs.load(std::memory_order_relaxed) : 0; }

  friend bool operator==(const Shared& a, const Shared& b) { return a.block_ == b.block_; }

 private:
  struct Block {
    template <typename... A>
    explicit Block(A&&... args) : value(std::forward<A>(args)...) {}
    std::atomic<size_t> refs{1};
    T value;
  };
  Block* block_ = nullptr;
};

}  // namespace tesk_trace
