#include "engines/apex/props/props.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"

namespace tesk_bake::apex::props {

namespace {

constexpr size_t SHOWN_FAILURES = 8;

using tesk::text::lower_ascii;

}  // namespace

bool is_ground_cover(std::string_view path) {
  const std::string p = lower_ascii(path);
  if (p.find("foliage/") == std::string::npos && p.find("foliage\\") == std::string::npos) return false;
  for (const char* word : {"tree", "stump", "trunk", "palm", "log_"})
    if (p.find(word) != std::string::npos) return false;
  return true;
}

Loaded load(const vfs::ApexVfs& vfs, const bsp::Rbsp& bsp, std::vector<entities::EntityProp> entity_props,
            material::Table& table, bake::report::Report& report) {
  Loaded out;
  // The calling thread's share is kept to what must be in order. Names are views (the
  // lump's list lives to the end, and the entity props keep their place when the vector
  // is moved) found through a flat table.
  std::optional<sprp::StaticPropLump> lump = sprp::read(bsp);
  out.entity_props = std::move(entity_props);
  const size_t most = (lump ? lump->names.size() : 0) + out.entity_props.size();
  std::vector<std::string_view> names;
  names.reserve(most);
  const size_t mask = std::bit_ceil(std::max<size_t>(2 * most, 16)) - 1;
  std::vector<size_t> slots(mask + 1, SIZE_MAX);  // name indices by hash, open addressing
  auto slot_of = [&](std::string_view name) -> size_t& {
    size_t h = std::hash<std::string_view>{}(name) & mask;
    while (slots[h] != SIZE_MAX && names[slots[h]] != name) h = (h + 1) & mask;
    return slots[h];
  };
  if (lump) {
    out.statics = std::move(lump->props);
    for (const auto& n : lump->names) {
      names.push_back(n);
      slot_of(n) = names.size() - 1;  // a repeated name: the later position
    }
  }
  out.entity_models.reserve(out.entity_props.size());
  for (const auto& p : out.entity_props) {
    size_t& at = slot_of(p.model);
    if (at == SIZE_MAX) {
      names.push_back(p.model);
      at = names.size() - 1;
    }
    out.entity_models.push_back(at);
  }

  // One pass on the pool does the per-model work: threads take models one at a time (so
  // a late thread or a large model leaves no long tail), decode it, resolve each of its
  // material GUIDs that no thread has claimed yet, and cut the alpha of meshes on
  // alpha-blended materials while the vertices are still in cache. The table, which
  // takes the materials in GUID order, is filled on the calling thread after; before,
  // the resolving and the cutting were two more passes on the pool, each a wait for
  // every thread.
  struct Claim {
    std::atomic<bool> ready{false};
    std::optional<material::Resolved> resolved;
    std::exception_ptr error;
    uint32_t index = 0;  // in the table, once pushed
  };
  std::mutex claims_mu;
  std::unordered_map<uint64_t, Claim*> claims;  // under claims_mu
  std::deque<Claim> claim_store;                // under claims_mu; never moves a claim

  // Cuts the alpha of the meshes on alpha-blended materials, once their claims are ready.
  auto cut = [](mdl::Model& m, const std::vector<Claim*>& of) {
    for (auto& lod : m.lods)
      for (auto& mesh : lod.meshes) {
        if (mesh.material >= of.size()) continue;
        const Claim& c = *of[mesh.material];
        if (c.error || c.resolved->material.kind.blend != tesk::BlendMode::Alpha) continue;
        for (auto& v : mesh.vertices) v.alpha_cut = uint8_t(255 - v.color[3]);
      }
  };
  std::vector<size_t> later;  // under claims_mu: models to cut after the loop

  const size_t n = names.size();
  out.models.resize(n);
  std::vector<std::string> errors(n);
  // A failure other than a model's own read error ends the load with the lowest such
  // model's, whatever the thread count, as before any material is pushed.
  std::atomic<size_t> first_bad{n};
  std::exception_ptr bad;
  auto one = [&](size_t i) {
    try {
      try {
        auto found = vfs.find(rpak::string_to_guid(names[i]));
        if (!found) found = vfs.find(rpak::string_to_guid(lower_ascii(names[i])));
        if (!found) tesk::fail("{} is in none of the paks", names[i]);
        out.models[i].emplace().model = mdl::read(vfs, *found->pak, *found->entry);
      } catch (const tesk::Error& e) {
        out.models[i].reset();
        errors[i] = e.message();
        return;
      }
      mdl::Model& m = out.models[i]->model;
      std::vector<Claim*> mine(m.materials.size());
      for (size_t k = 0; k < m.materials.size(); ++k) {
        bool fresh = false;
        {
          std::lock_guard<std::mutex> g(claims_mu);
          auto it = claims.find(m.materials[k]);
          if (it == claims.end()) {
            // Listed last, so that a claim is never seen before its resolver holds it.
            Claim* c = &claim_store.emplace_back();
            it = claims.emplace(m.materials[k], c).first;
            fresh = true;
          }
          mine[k] = it->second;
        }
        if (!fresh) continue;
        try {
          mine[k]->resolved.emplace(material::resolve_guid(vfs, m.materials[k]));
        } catch (...) {
          mine[k]->error = std::current_exception();
        }
        mine[k]->ready.store(true, std::memory_order_release);
      }
      // A material another thread is resolving right now is not waited for (that thread
      // may be waiting on parallel work of its own, and so run this very loop): the
      // model is cut on the calling thread after.
      for (const Claim* c : mine)
        if (!c->ready.load(std::memory_order_acquire)) {
          std::lock_guard<std::mutex> g(claims_mu);
          later.push_back(i);
          return;
        }
      cut(out.models[i]->model, mine);
    } catch (...) {
      std::lock_guard<std::mutex> g(claims_mu);
      if (i < first_bad.load()) {
        first_bad.store(i);
        bad = std::current_exception();
      }
    }
  };
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
      if (i < first_bad.load(std::memory_order_relaxed)) one(i);
  };
  // Twice as many takers as threads, so that each thread finds one however the pool
  // splits them.
  tesk::pool::for_each(2 * tesk::pool::threads(), [&](size_t) { drain(); });
  if (bad) std::rethrow_exception(bad);

  std::vector<std::pair<uint64_t, Claim*>> guids(claims.begin(), claims.end());
  std::sort(guids.begin(), guids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [guid, c] : guids)
    if (c->error) std::rethrow_exception(c->error);  // the lowest GUID's, as a resolution in order
  for (size_t i : later) {
    mdl::Model& m = out.models[i]->model;
    std::vector<Claim*> of;
    for (uint64_t g : m.materials) of.push_back(claims.at(g));
    cut(m, of);
  }
  table.reserve(guids.size());
  for (const auto& [guid, c] : guids) c->index = table.push(std::move(*c->resolved));
  for (auto& slot : out.models) {
    if (!slot) continue;
    slot->materials.reserve(slot->model.materials.size());
    for (uint64_t g : slot->model.materials) slot->materials.push_back(claims.at(g)->index);
  }

  std::vector<std::string> failures;
  size_t decoded = 0;
  for (size_t i = 0; i < n; ++i) {
    if (out.models[i])
      ++decoded;
    else
      failures.push_back(std::move(errors[i]));
  }
  report.note(fmt::format("{} prop models decoded, {} prop materials", decoded, guids.size()));
  if (!failures.empty()) {
    report.note(fmt::format("{} prop models could not be read", failures.size()));
    for (size_t i = 0; i < std::min(failures.size(), SHOWN_FAILURES); ++i) report.note("prop model: " + failures[i]);
  }
  return out;
}

}  // namespace tesk_bake::apex::props
