// The scene build's decoded models: each model resource decoded once while it stays in
// a byte-budgeted least-recently-used cache, failures reported once and never retried,
// and the models the build will ask for next decoded ahead on the pool.
#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engines/source2/resources/mesh/mesh.h"
#include "engines/source2/resources/resource/resource.h"

namespace tesk_bake::bake::report {
struct Report;
}
namespace tesk_bake::source2::vfs {
class Source2Vfs;
}

namespace tesk_bake::source2::scene {

namespace report = bake::report;

using MeshRef = std::shared_ptr<const mesh::Mesh>;
// A resource by name (the file system appends "_c"), none when absent; called from the
// pool's threads at once.
using ResourceReader = std::function<std::optional<resource::Resource>(std::string_view)>;

// The name lower-cased in ASCII.
std::string model_key(std::string_view name);
// 36 bytes a vertex, 4 an index, 16 a tangent and 8 a lightmap uv, over the draw calls.
uint64_t weight(const mesh::Mesh& m);
// The memory budget / 8, at least 64 MiB.
uint64_t cache_budget(uint64_t memory);
// The memory budget >> 27, clamped to 1..4 x threads.
size_t lookahead(uint64_t memory, size_t threads);

// One window of `prefetch_step` taken apart, so that its decoding can run beside other
// work: `Models::take` picks its keys, `Models::decode` decodes them touching no cache
// state, and `Models::apply` admits them.
struct Window {
  std::vector<std::string> keys;
  std::vector<std::variant<MeshRef, std::string>> results;  // by key
  std::exception_ptr fault;  // a decode's fault other than tesk::Error
};

class Models {
 public:
  Models(ResourceReader read, uint64_t budget);
  Models(const vfs::Source2Vfs& vfs, uint64_t budget);

  // The mesh of one model, decoded now unless cached; none for a model that is missing
  // or fails, which puts one line in the unresolved models the first time.
  MeshRef get(std::string_view name, report::Report& report);
  // A mesh or the failure line: "{}: missing" or "{}: {error chain}". Touches no state.
  static std::variant<MeshRef, std::string> decode(const ResourceReader& read, const std::string& key);
  // Caches the mesh, evicting the least recently used; a mesh heavier than the whole
  // budget is not cached.
  void admit(const std::string& key, MeshRef mesh);
  // Decodes the keys on the pool and applies the results here in arrival order. A job's
  // fault is raised again once every job has ended and the others are applied.
  void prefetch(const std::vector<std::string>& keys, report::Report& report);
  // The keys of names[cursor, cursor + lookahead) that are neither known nor earlier in
  // the window, in name order; `cursor` moves past them.
  Window take(const std::vector<std::string_view>& names, size_t& cursor, size_t lookahead) const;
  // The window's keys decoded on the pool. Touches no state of the cache: it may run
  // beside `get` and `admit` on another thread.
  void decode(Window& w) const;
  // Admits the window's meshes in key order, then reports its failures in key order; a
  // decode's fault is raised again after.
  void apply(Window& w, report::Report& report);

  bool cached(std::string_view key) const;
  bool failed(std::string_view key) const;
  // Cached or failed.
  bool known(std::string_view key) const { return map_.find(key) != map_.end(); }
  uint64_t bytes_in_use() const { return bytes_; }
  uint64_t budget() const { return budget_; }
  // Oldest first.
  const std::list<std::string>& use_order() const { return order_; }

 private:
  void fail_key(const std::string& key, std::string line, report::Report& report);
  ResourceReader read_;
  // A cached key's place in `order_`, so that a use moves it without a search.
  struct Entry {
    MeshRef mesh;  // null for a failed key, which has no place in `order_`
    std::list<std::string>::iterator at;
  };
  // Hashed: a get is a lookup per placement, in the build's serial placing.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> map_;
  std::list<std::string> order_;
  std::string scratch_;  // the key `get` looks up
  uint64_t bytes_ = 0;
  uint64_t budget_;
};

// Advances `cursor` over `names` window by window of `lookahead` names until it reaches
// `upto` or the end, prefetching each window's keys that are new, once each.
void prefetch_step(const std::vector<std::string>& names, size_t& cursor, size_t lookahead, Models& models,
                   report::Report& report, size_t upto);

}  // namespace tesk_bake::source2::scene
