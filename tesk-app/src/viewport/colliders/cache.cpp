// The per-frame upkeep of the collider cache and its build thread.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "viewport/colliders/colliders.h"

namespace tesk_app::view::colliders {

namespace {

constexpr std::string_view LOG_TARGET = "tesk_app::view::colliders";

// What one build thread holds: its own copies and shared references only.
struct BuildJob {
  std::vector<ChunkKey> keys;
  DebugView view;
  SharedData data;
  // Shared and const: a settings change puts a new mask in the cache, and a running build goes on
  // reading this one.
  std::shared_ptr<const std::vector<bool>> mask;
  tesk_render::gpu::Gpu gpu;
  std::shared_ptr<tesk::Unbounded<Batch>> tx;
  std::function<void()> wake;
  ColliderHook hook;
};

// Builds every chunk of the batch; a chunk that fails is sent empty (so the cache does
// not wait for ever nor ask for it again) and the batch's first failure is logged once.
void run_build(const BuildJob& job) {
  // Guards only the failure text, which pool tasks may set at the same time. The chunk slots need
  // no lock, as each task writes its own index.
  std::mutex m;
  std::optional<std::string> first_failure;
  auto failed = [&](std::string what) {
    std::lock_guard g(m);
    if (!first_failure) first_failure = std::move(what);
  };
  std::vector<std::optional<Chunk>> chunks(job.keys.size());
  try {
    tesk::pool::for_each(job.keys.size(), [&](size_t k) {
      try {
        const ChunkVertices v = chunk_vertices(*job.data, job.view, *job.mask, job.keys[k], job.hook);
        Chunk c;
        c.vertices = v.edges.size() + v.solids.size();
        if (!v.edges.empty()) c.edges = LineMesh::create(job.gpu, {v.edges}, false);
        if (!v.solids.empty()) c.solids = LineMesh::create(job.gpu, {v.solids}, true);
        chunks[k] = std::move(c);
      } catch (const std::exception& e) {
        failed(e.what());
      } catch (...) {
        failed("unknown failure");
      }
    });
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("unknown failure");
  }
  Batch out;
  out.reserve(job.keys.size());
  // Every key gets an answer, in the order asked; a slot left empty by a failure becomes a default
  // chunk.
  for (size_t k = 0; k < job.keys.size(); ++k) out.emplace_back(job.keys[k], chunks[k] ? std::move(*chunks[k]) : Chunk{});
  if (first_failure) tesk::log::warn(LOG_TARGET, "collider chunks could not be built: {}", *first_failure);
  job.tx->send(std::move(out));  // a closed channel: the cache moved on, the batch is lost
  // Waking comes after the send, so the frame it brings about can find the batch in the channel.
  if (job.wake) job.wake();
}

}  // namespace

void ColliderCache::drop_pending() {
  // The build thread holds its own reference to the channel, so letting go of ours would not tell
  // it that nobody listens; closing does.
  if (pending) pending->close_rx();
  pending.reset();
}

std::string ColliderCache::status(uint64_t total) const {
  return fmt::format("{}/{} colliders{}{}", shown, total, pending ? ", building" : "",
                     over_budget ? ", far ones left out" : "");
}

// Refreshes the mask, takes in a finished batch, evicts far chunks, starts at most one build and
// lists what to draw. It never waits for a build: until a batch arrives, the chunks already built
// are drawn.
std::vector<MeshDraw> ColliderCache::update(const DebugView& view, std::span<const uint32_t> selected,
                                            const SharedData& data, const tesk_render::gpu::Gpu& gpu, tesk::Vec3 eye,
                                            std::function<void()> wake, const Start& start) {
  std::vector<MeshDraw> draws;
  if (!data) return draws;
  const uint64_t count = data->retained.colliders.size();
  const uint64_t k = settings_key(view, selected);
  // The size test catches a changed collider count under an unchanged key, which would leave the
  // mask's indices out of step with the data.
  if (k != key || mask->size() != count) {
    const auto words = text::filter_words(view.filter);
    auto fresh = std::make_shared<const std::vector<bool>>(mask_of(view, selected, words, *data));
    shown = uint64_t(std::count(fresh->begin(), fresh->end(), true));
    mask = std::move(fresh);
    key = k;
    // These meshes were made with the old mask and view, so they go together with their vertex
    // total and any running build.
    built.clear();
    vertex_total = 0;
    drop_pending();
  }
  // Leaving only after the mask refresh keeps the shown count current while nothing is drawn.
  if (view.colliders == debug::Colliders::Off) return draws;

  if (pending) {
    if (auto batch = pending->try_recv()) {
      if (built_for == key) {
        for (auto& [ck, chunk] : *batch) {
          // Nothing is counted twice: a batch holds only keys that were missing from the built
          // map, and one build is pending at a time.
          vertex_total += chunk.vertices;
          auto [it, fresh] = built.insert_or_assign(ck, std::move(chunk));
          (void)it;
          (void)fresh;
        }
      }
      drop_pending();
    }
  }

  const std::optional<float> reach = reach_of(view.radius, count);
  // Without a reach every chunk is within; a NaN distance fails the comparison and counts as
  // outside when there is one.
  auto within = [&](ChunkKey ck) { return !reach || *reach + REACH_MARGIN >= chunk_distance(ck, eye); };

  // Only chunks out of reach can be evicted, so the total may stay above the budget when those
  // within reach exceed it alone.
  if (vertex_total > budget && !built.empty() && reach) {
    std::vector<std::pair<float, ChunkKey>> far;
    for (const auto& [ck, chunk] : built)
      if (!within(ck)) far.emplace_back(chunk_distance(ck, eye), ck);
    std::stable_sort(far.begin(), far.end(), [](const auto& a, const auto& b) {
      return std::strong_order(a.first, b.first) > 0;  // farthest first
    });
    for (const auto& [dist, ck] : far) {
      // With a budget of 100, a total of 130 and three far chunks of 20, the two farthest go (110,
      // then 90) and the third stays.
      if (vertex_total <= budget) break;
      auto it = built.find(ck);
      vertex_total -= std::min(vertex_total, it->second.vertices);
      built.erase(it);
    }
  }

  over_budget = false;
  // A key change above dropped the running build, so the build for the new settings
  // starts here, in the same frame.
  if (!pending) {
    std::vector<std::pair<float, ChunkKey>> want;
    for (const auto& [ck, list] : data->chunks)
      if (within(ck) && !built.contains(ck)) want.emplace_back(chunk_distance(ck, eye), ck);
    if (!want.empty()) {
      // The test looks at the present total, not at what the batch will add, so a batch may carry
      // the total past the budget.
      if (vertex_total <= budget) {
        std::stable_sort(want.begin(), want.end(),
                         [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
        // The nearest chunks are built first; the rest are still missing from the built map and
        // are asked for again once this batch is in.
        if (want.size() > BATCH) want.resize(BATCH);
        auto job = std::make_shared<BuildJob>();
        for (const auto& w : want) job->keys.push_back(w.second);
        job->view = view;
        job->data = data;
        job->mask = mask;
        job->gpu = gpu;
        job->tx = std::make_shared<tesk::Unbounded<Batch>>();
        job->wake = std::move(wake);
        job->hook = hook;
        // Both ends are the same channel object; this reference is kept aside until the build is
        // known to have started.
        auto rx = job->tx;
        std::function<void()> body = [job] {
          try {
            run_build(*job);
          } catch (...) {
            // run_build reports its own failures; nothing may leave the thread
          }
        };
        bool started = false;
        if (start) {
          started = start(std::move(body));
        } else {
          try {
            std::thread(std::move(body)).detach();
            started = true;
          } catch (const std::system_error&) {
          }
        }
        // If the start failed, nothing is pending and the next update tries again.
        if (started) {
          ++builds;
          built_for = key;
          pending = std::move(rx);
        }
      } else {
        over_budget = true;
      }
    }
  }

  // Solids before edges, so the see-through edges sit over the translucent faces.
  for (const auto& [ck, chunk] : built) {
    if (!within(ck)) continue;
    // The draw list points into the built map, so it must be used before a later update evicts or
    // clears chunks.
    if (chunk.solids) draws.push_back(MeshDraw{&*chunk.solids, std::nullopt, false});
    if (chunk.edges) draws.push_back(MeshDraw{&*chunk.edges, std::nullopt, view.xray});
  }
  return draws;
}

}  // namespace tesk_app::view::colliders
