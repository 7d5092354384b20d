// The pointer slots a zone stream registers, by key (block << shift | block offset). A
// walk registers one for nearly every asset and inline array it follows and drops those
// of a temp block at every pop, so the map is one open-addressed table (linear probing,
// deletion by backward shift): no allocation per slot, no node to free at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tesk_bake::iw::stream {

struct Slot {
  struct Asset {
    uint32_t index;
  };
  struct Data {
    std::optional<uint64_t> offset;  // none when the data took no zone bytes
    uint64_t size;
  };
  std::variant<Asset, Data> what;
};

class SlotMap {
 public:
  size_t size() const { return count_ + (spare_ ? 1 : 0); }
  bool empty() const { return size() == 0; }
  // Room for `n` slots without growing.
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap / 2 < n) cap *= 2;
    if (cap > keys_.size()) rehash(cap);
  }
  // The slot under `key`, or null.
  const Slot* find(uint64_t key) const {
    if (key == FREE) return spare_ ? &*spare_ : nullptr;
    if (count_ == 0) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (keys_[i] == FREE) return nullptr;
      if (keys_[i] == key) return &values_[i];
    }
  }
  // Records `slot` under `key`, replacing an earlier one.
  void insert_or_assign(uint64_t key, Slot slot) {
    if (key == FREE) {
      spare_ = slot;
      return;
    }
    if ((count_ + 1) * 2 > keys_.size()) rehash(keys_.empty() ? 16 : keys_.size() * 2);
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (keys_[i] == FREE) {
        keys_[i] = key;
        values_[i] = slot;
        ++count_;
        return;
      }
      if (keys_[i] == key) {
        values_[i] = slot;
        return;
      }
    }
  }
  // Drops the slot under `key`, if any.
  void erase(uint64_t key) {
    if (key == FREE) {
      spare_.reset();
      return;
    }
    if (count_ == 0) return;
    size_t i = home(key);
    for (;; i = (i + 1) & mask_) {
      if (keys_[i] == FREE) return;
      if (keys_[i] == key) break;
    }
    // Shift later entries of the run back over the hole unless they sit at or past
    // their home already, so that every lookup still meets no gap before its key.
    for (size_t j = (i + 1) & mask_; keys_[j] != FREE; j = (j + 1) & mask_) {
      const size_t h = home(keys_[j]);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      keys_[i] = keys_[j];
      values_[i] = values_[j];
      i = j;
    }
    keys_[i] = FREE;
    --count_;
  }
  // Starts fetching the row `key` would take: a walk registers the slot of an asset
  // only after reading the asset, long enough for the fetch to arrive.
  void prefetch(uint64_t key) const {
    if (keys_.empty()) return;
    const size_t i = home(key);
    __builtin_prefetch(&keys_[i], 1);
    __builtin_prefetch(&values_[i], 1);
  }
  // Calls f(key, slot) for every slot, in no particular order.
  template <typename F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != FREE) f(keys_[i], values_[i]);
    if (spare_) f(FREE, *spare_);
  }

 private:
  // Keys and slots in separate rows, so a probe reads keys only; the one key that marks
  // a free row is kept aside.
  static constexpr uint64_t FREE = ~uint64_t{0};
  std::vector<uint64_t> keys_;
  std::vector<Slot> values_;
  std::optional<Slot> spare_;
  size_t count_ = 0;  // rows in use
  size_t mask_ = 0;
  unsigned bits_ = 0;

  // Fibonacci hashing: keys differ mostly in their low, aligned offset bits.
  size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_)); }
  void rehash(size_t cap) {
    std::vector<uint64_t> old_keys = std::move(keys_);
    std::vector<Slot> old_values = std::move(values_);
    keys_.assign(cap, FREE);
    values_.assign(cap, Slot{});
    mask_ = cap - 1;
    bits_ = 0;
    while ((size_t{1} << bits_) < cap) ++bits_;
    count_ = 0;
    for (size_t i = 0; i < old_keys.size(); ++i)
      if (old_keys[i] != FREE) insert_or_assign(old_keys[i], old_values[i]);
  }
};

}  // namespace tesk_bake::iw::stream
