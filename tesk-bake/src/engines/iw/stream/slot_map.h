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
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Room for `n` slots without growing.
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap / 2 < n) cap *= 2;
    if (cap > table_.size()) rehash(cap);
  }
  // The slot under `key`, or null.
  const Slot* find(uint64_t key) const {
    if (count_ == 0) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      const Entry& e = table_[i];
      if (!e.used) return nullptr;
      if (e.key == key) return &e.slot;
    }
  }
  // Records `slot` under `key`, replacing an earlier one.
  void insert_or_assign(uint64_t key, Slot slot) {
    if ((count_ + 1) * 2 > table_.size()) rehash(table_.empty() ? 16 : table_.size() * 2);
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Entry& e = table_[i];
      if (!e.used) {
        e = {key, std::move(slot), true};
        ++count_;
        return;
      }
      if (e.key == key) {
        e.slot = std::move(slot);
        return;
      }
    }
  }
  // Drops the slot under `key`, if any.
  void erase(uint64_t key) {
    if (count_ == 0) return;
    size_t i = home(key);
    for (;; i = (i + 1) & mask_) {
      if (!table_[i].used) return;
      if (table_[i].key == key) break;
    }
    // Shift later entries of the run back over the hole unless they sit at or past
    // their home already, so that every lookup still meets no gap before its key.
    for (size_t j = (i + 1) & mask_; table_[j].used; j = (j + 1) & mask_) {
      const size_t h = home(table_[j].key);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      table_[i] = std::move(table_[j]);
      i = j;
    }
    table_[i].used = false;
    --count_;
  }
  // Calls f(key, slot) for every slot, in no particular order.
  template <typename F>
  void for_each(F&& f) const {
    for (const Entry& e : table_)
      if (e.used) f(e.key, e.slot);
  }

 private:
  struct Entry {
    uint64_t key = 0;
    Slot slot{};
    bool used = false;
  };
  std::vector<Entry> table_;
  size_t count_ = 0;
  size_t mask_ = 0;
  unsigned bits_ = 0;

  // Fibonacci hashing: keys differ mostly in their low, aligned offset bits.
  size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_)); }
  void rehash(size_t cap) {
    std::vector<Entry> old = std::move(table_);
    table_.assign(cap, Entry{});
    mask_ = cap - 1;
    bits_ = 0;
    while ((size_t{1} << bits_) < cap) ++bits_;
    count_ = 0;
    for (Entry& e : old)
      if (e.used) insert_or_assign(e.key, std::move(e.slot));
  }
};

}  // namespace tesk_bake::iw::stream
