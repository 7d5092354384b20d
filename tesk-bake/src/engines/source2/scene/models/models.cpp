/*
 * Decodes model resources and keeps the meshes in a cache bounded by weight. `get` serves one
 * model on demand, while `take`, `decode` and `apply` split a window of upcoming models into
 * picking, decoding on the pool and admitting; `prefetch_step` runs the three in that order.
 * Cached meshes and failures share `map_`, but only meshes have a place in `order_`, and `bytes_`
 * tracks their total weight. Names are lower-cased by `get` and `take`; the other methods use keys
 * as given.
 */
#include "engines/source2/scene/models/models.h"

#include <algorithm>
#include <exception>
#include <set>

#include "core/channel.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "scene/report/report.h"

namespace tesk_bake::source2::scene {

std::string model_key(std::string_view name) { return tesk::text::lower_ascii(name); }

namespace {

// model_key in `buf`, which the caller keeps between calls: a lookup of a key already
// known allocates nothing.
std::string_view key_in(std::string_view name, std::string& buf) {
  // The returned view points into `buf` and lasts only until the buffer is next changed. The
  // result must match `model_key`, or lookups would miss entries stored under its keys.
  buf.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) buf[i] = tesk::text::lower_ascii(name[i]);
  return buf;
}

}  // namespace

uint64_t weight(const mesh::Mesh& m) {
  uint64_t w = 0;
  for (const mesh::DrawCall& d : m.draw_calls)
    w += 36 * uint64_t(d.positions.size()) + 4 * uint64_t(d.indices.size()) + 16 * uint64_t(d.tangents.size()) +
         8 * uint64_t(d.lightmap_uvs ? d.lightmap_uvs->size() : 0);
  return w;
}

// 256 MiB of memory would give 32 MiB and is raised to 64 MiB; 1 GiB gives 128 MiB.
uint64_t cache_budget(uint64_t memory) { return std::max<uint64_t>(memory / 8, uint64_t{64} << 20); }

size_t lookahead(uint64_t memory, size_t threads) {
  // One model per 128 MiB of memory: 8 GiB allows 64, which 8 threads cap at 32. A thread count of
  // 0 is treated as 1.
  uint64_t hi = 4 * uint64_t(std::max<size_t>(threads, 1));
  return size_t(std::clamp<uint64_t>(memory >> 27, 1, hi));
}

Models::Models(ResourceReader read, uint64_t budget) : read_(std::move(read)), budget_(budget) {}

// The reader refers to `vfs`, which must outlive this object.
Models::Models(const vfs::Source2Vfs& vfs, uint64_t budget)
    : Models([&vfs](std::string_view name) { return vfs.read_resource(name); }, budget) {}

std::variant<MeshRef, std::string> Models::decode(const ResourceReader& read, const std::string& key) {
  try {
    std::optional<resource::Resource> r = read(key);
    if (!r) return key + ": missing";
    return MeshRef(std::make_shared<const mesh::Mesh>(mesh::load(*r)));
  } catch (const tesk::Error& e) {
    return key + ": " + e.message();
  }
}

bool Models::cached(std::string_view key) const {
  auto it = map_.find(key);
  return it != map_.end() && it->second.mesh;
}

bool Models::failed(std::string_view key) const {
  auto it = map_.find(key);
  return it != map_.end() && !it->second.mesh;
}

void Models::fail_key(const std::string& key, std::string line, report::Report& report) {
  report.unresolved_models.push_back(std::move(line));
  // The null mesh marks the key as failed. With no place in `order_` it is never evicted, so the
  // failure is remembered for the cache's lifetime.
  map_[key] = Entry{nullptr, order_.end()};
}

MeshRef Models::get(std::string_view name, report::Report& report) {
  if (auto it = map_.find(key_in(name, scratch_)); it != map_.end()) {
    if (!it->second.mesh) return nullptr;
    // Splicing moves the list node itself, so the stored iterator stays valid and nothing is
    // allocated.
    order_.splice(order_.end(), order_, it->second.at);
    return it->second.mesh;
  }
  const std::string key = scratch_;
  std::variant<MeshRef, std::string> r = decode(read_, key);
  if (std::string* line = std::get_if<std::string>(&r)) {
    fail_key(key, std::move(*line), report);
    return nullptr;
  }
  MeshRef mesh = std::get<MeshRef>(r);
  // The caller's reference keeps the mesh alive even if it is too heavy to cache or is evicted
  // later. One too heavy is decoded again on the next `get`.
  admit(key, mesh);
  return mesh;
}

void Models::admit(const std::string& key, MeshRef mesh) {
  const uint64_t w = weight(*mesh);
  if (w > budget_) return;
  // Makes room before adding. With a budget of 100, meshes of 40 and 50 held and 30 arriving, 120
  // is too much, so the oldest goes and 80 remain.
  while (bytes_ + w > budget_ && !order_.empty()) {
    auto it = map_.find(order_.front());
    if (it != map_.end()) {
      if (it->second.mesh) bytes_ -= std::min(bytes_, weight(*it->second.mesh));
      map_.erase(it);
    }
    order_.pop_front();
  }
  bytes_ += w;
  auto [it, fresh] = map_.try_emplace(key);
  // The loop above may have evicted this same key, in which case the entry is fresh. A failed
  // entry has no weight or list place to undo and is simply overwritten.
  if (!fresh && it->second.mesh) {
    // Admitted again: its weight and its place are replaced.
    bytes_ -= std::min(bytes_, weight(*it->second.mesh));
    order_.erase(it->second.at);
  }
  order_.push_back(key);
  it->second = Entry{std::move(mesh), std::prev(order_.end())};
}

void Models::prefetch(const std::vector<std::string>& keys, report::Report& report) {
  using Result = std::pair<size_t, std::variant<MeshRef, std::string>>;
  tesk::Channel<Result> results(0);
  std::exception_ptr fault;
  try {
    tesk::pool::for_each(keys.size(), [&](size_t i) { results.send({i, decode(read_, keys[i])}); });
  } catch (...) {
    fault = std::current_exception();
  }
  // Closing the sending side lets the receiving loop end once the channel is drained. The fault is
  // held until then so that finished meshes are not lost.
  results.close_tx();
  // Meshes are admitted as they arrive; failures are reported in key order, so that the
  // report reads the same at any thread count.
  std::vector<std::pair<size_t, std::string>> failed;
  while (std::optional<Result> r = results.recv()) {
    if (std::string* line = std::get_if<std::string>(&r->second))
      failed.emplace_back(r->first, std::move(*line));
    else
      admit(keys[r->first], std::move(std::get<MeshRef>(r->second)));
  }
  std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [i, line] : failed) fail_key(keys[i], std::move(line), report);
  if (fault) std::rethrow_exception(fault);
}

Window Models::take(const std::vector<std::string_view>& names, size_t& cursor, size_t lookahead) const {
  Window w;
  // Comparing against the names left avoids overflow for a huge `lookahead`; `cursor` must not
  // exceed the size. With 10 names, cursor 8 and lookahead 4, the end is 10.
  const size_t end = std::min(names.size(), cursor + std::min(std::max<size_t>(lookahead, 1), names.size() - cursor));
  std::string buf;
  std::set<std::string, std::less<>> in_window;
  for (size_t i = cursor; i < end; ++i) {
    const std::string_view key = key_in(names[i], buf);
    if (known(key) || in_window.count(key)) continue;
    // Stores a copy, because `key` views `buf`, which the next name overwrites.
    in_window.emplace(key);
    w.keys.emplace_back(key);
  }
  cursor = end;
  return w;
}

void Models::decode(Window& w) const {
  // Every slot exists before the jobs start, and each job writes only its own, so no lock is
  // needed. Slots left untouched by a fault keep the empty line that `apply` skips.
  w.results.assign(w.keys.size(), std::string());
  try {
    tesk::pool::for_each(w.keys.size(), [&](size_t i) { w.results[i] = decode(read_, w.keys[i]); });
  } catch (...) {
    w.fault = std::current_exception();
  }
}

void Models::apply(Window& w, report::Report& report) {
  for (size_t i = 0; i < w.keys.size(); ++i)
    if (MeshRef* m = std::get_if<MeshRef>(&w.results[i]); m && *m) admit(w.keys[i], std::move(*m));
  // A key whose decode a fault cut short holds an empty line and is left unknown.
  for (size_t i = 0; i < w.keys.size(); ++i)
    if (std::string* line = std::get_if<std::string>(&w.results[i]); line && !line->empty())
      fail_key(w.keys[i], std::move(*line), report);
  if (w.fault) std::rethrow_exception(w.fault);
}

void prefetch_step(const std::vector<std::string>& names, size_t& cursor, size_t lookahead, Models& models,
                   report::Report& report, size_t upto) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  // `upto` is tested only between windows, so the cursor can pass it: with 100 names, a lookahead
  // of 32 and `upto` 40, it stops at 64. `take` advances by at least one name, so a window without
  // new keys cannot stall the loop.
  while (cursor < std::min(names.size(), upto)) {
    Window w = models.take(views, cursor, lookahead);
    if (w.keys.empty()) continue;
    models.decode(w);
    models.apply(w, report);
  }
}

}  // namespace tesk_bake::source2::scene
