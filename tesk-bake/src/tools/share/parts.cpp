/*
 * Stores the shared blobs in numbered part files, lists those in a manifest, and removes the files
 * that the new manifest no longer names. Keys arrive in their final order and are cut into parts
 * by raw size; each part is filled in batches that are packed on the pool and written in order.
 * Images that exist only inline in a level are planned again on demand, one level at a time, and
 * offered to the caller's hook before they are dropped. The manifest comes after the last part,
 * and old files may be removed only after that.
 */
#include <fmt/core.h>

#include <algorithm>
#include <system_error>

#include "core/error.h"
#include "core/log.h"
#include "tools/share/log_channel.h"
#include "core/pool.h"
#include "embed/embed.h"
#include "krin/read.h"
#include "krin/shared.h"
#include "krin/write.h"
#include "level/blobs.h"
#include "payload/payload.h"
#include "tools/share/share.h"

namespace tesk_bake::share {

using tesk::Error;
using tesk::fail;
namespace krin = tesk::krin;

namespace {

// At most one level's inline image bytes, planned afresh when a batch needs another
// level's.
struct InlineCache {
  // Empty when nothing is held, which compares unequal to any index, so the first request always
  // plans.
  std::optional<size_t> level;
  tesk::embed::Fresh fresh;

  // The reference points into the cache and holds good only until another level is asked for or
  // let_go runs.
  const tesk::embed::Fresh& of(const Stage& st, size_t level_index) {
    if (level != level_index) {
      let_go(st);
      const tesk::file::LevelFile& lf = (*st.levels)[level_index];
      tesk::embed::KeyedPlan plan =
          tesk::with_context((*st.paths)[level_index].string(), [&] { return tesk::embed::plan(lf); });
      fresh = std::move(plan.fresh);
      level = level_index;
    }
    return fresh;
  }

  // The hook gets the images while they are still in memory and may swap them out for a while, as
  // Run::on_fresh does. It can run twice for one level when another level's keys fall in between,
  // so it has to cope with a repeat.
  void let_go(const Stage& st) {
    if (level && st.on_fresh) st.on_fresh(*level, fresh);
    fresh.clear();
    level.reset();
  }
};

struct Item {
  Key key;
  bool is_inline = false;
  std::vector<uint8_t> stored;  // read at once for stored sources
};

// Serves only sources that hold packed bytes; write_parts keeps inline ones away from here.
std::vector<uint8_t> stored_of(const Stage& st, const Key& key, const Source& src) {
  std::optional<krin::Payload> p;
  if (src.from == Source::From::AtHand) {
    p = st.at_hand->payload(key);
  } else {
    p = tesk::file::blob_payload((*st.levels)[src.level], key);
  }
  if (!p) fail("blob {} went missing while it was being shared", key.hex());
  return std::move(p->bytes);
}

void write_batch(const Stage& st, krin::Writer& w, std::vector<Item>& batch, std::optional<size_t> inline_level,
                 InlineCache& cache) {
  // Fetched before the pool starts, because it may replan and refill the cache; the workers then
  // only look things up in it.
  const tesk::embed::Fresh* fresh = inline_level ? &cache.of(st, *inline_level) : nullptr;
  std::vector<std::vector<uint8_t>> out = tesk::pool::map_ordered<std::vector<uint8_t>>(batch.size(), [&](size_t i) {
    Item& it = batch[i];
    const uint64_t raw = st.info->at(it.key).raw;
    if (!it.is_inline) {
      // The inflated result is dropped, and the stored bytes go out unchanged instead of being
      // packed a second time.
      krin::inflate_blob(it.stored, raw, it.key);
      return std::move(it.stored);
    }
    auto f = fresh->find(it.key);
    if (f == fresh->end()) fail("blob {} went missing", it.key.hex());
    return tesk::payload::pack_section(f->second);
  });
  // Results come back in batch order, so payloads follow the order in which the writer was told to
  // expect them.
  for (size_t i = 0; i < batch.size(); ++i) w.write_payload(batch[i].key, out[i]);
  batch.clear();
}

}  // namespace

// Three digits are a minimum width: 7 gives shared.007.krin and 1000 gives shared.1000.krin.
std::string part_name(uint32_t number) { return fmt::format("shared.{:03}.krin", number); }

// Fills parts greedily without reordering. With part_bytes 100, raw sizes 60, 30, 20, 150, 10
// become [60, 30], [20], [150], [10]: a blob over the limit still gets a part, alone.
std::vector<std::vector<Key>> cut_into_parts(const std::vector<Key>& keys, const Info& info, uint64_t part_bytes) {
  std::vector<std::vector<Key>> parts;
  std::vector<Key> current;
  uint64_t sum = 0;
  for (const Key& k : keys) {
    const uint64_t size = info.at(k).raw;
    // The first comparison catches a sum that wraps around 64 bits, which would otherwise look
    // small enough to fit.
    if (!current.empty() && (sum + size < sum || sum + size > part_bytes)) {
      parts.push_back(std::move(current));
      current.clear();
      sum = 0;
    }
    current.push_back(k);
    sum += size;
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

std::vector<NewPart> write_parts(const Stage& st) {
  std::vector<NewPart> made;
  if (!st.new_keys.empty()) {
    uint64_t first = st.manifest ? st.manifest->next_number() : 1;
    // Old files stay on disk until let_go, so new numbers start past the highest one present: with
    // shared.004.krin there, at 5 or above. Otherwise a new part could overwrite a store still
    // being read.
    if (st.repack || st.prune) {
      for (const Existing& e : *st.existing) {
        if (auto n = krin::shared::part_number(e.path.filename().string())) first = std::max<uint64_t>(first, uint64_t(*n) + 1);
      }
    }
    std::vector<std::vector<Key>> parts = cut_into_parts(st.new_keys, *st.info, st.part_bytes);
    InlineCache cache;
    uint64_t number = first;
    for (const std::vector<Key>& part : parts) {
      // The counter is 64 bits wide so that running past the last 32-bit number is seen here,
      // before the cast would wrap it.
      if (number > UINT32_MAX) fail("no part number is left after {}", UINT32_MAX);
      const stdfs::path path = st.folder / part_name(static_cast<uint32_t>(number++));
      std::vector<krin::Planned> planned;
      planned.reserve(part.size());
      for (const Key& k : part) {
        const BlobInfo& bi = st.info->at(k);
        planned.push_back(krin::Planned{k, bi.descriptor, bi.raw, bi.kind});
      }
      krin::Writer w = krin::Writer::create(path, std::move(planned));
      std::vector<Item> batch;
      uint64_t batch_raw = 0;
      std::optional<size_t> batch_inline;
      for (const Key& k : part) {
        const Source& src = st.sources->at(k);
        const bool is_inline = src.from == Source::From::Inline;
        // The size is tested before adding, so a batch may pass PAYLOAD_BATCH by its last blob. A
        // second inline level also forces a flush, since the cache holds one level; stored blobs
        // mix with either.
        if (!batch.empty() && (batch_raw >= PAYLOAD_BATCH || (is_inline && batch_inline && *batch_inline != src.level))) {
          write_batch(st, w, batch, batch_inline, cache);
          batch_raw = 0;
          batch_inline.reset();
        }
        Item it;
        it.key = k;
        it.is_inline = is_inline;
        if (is_inline) {
          batch_inline = src.level;
        } else {
          it.stored = stored_of(st, k, src);
        }
        batch.push_back(std::move(it));
        batch_raw += st.info->at(k).raw;
      }
      if (!batch.empty()) write_batch(st, w, batch, batch_inline, cache);
      krin::Finished f = w.finish();
      tesk::log::info(LOG, "{}: {} blobs, {} B", f.path.string(), f.blobs, f.bytes);
      auto store = std::make_shared<krin::Krin>(krin::Krin::open(f.path));
      made.push_back(NewPart{f.path, std::move(store), f.blobs});
    }
    // Without this call the hook would never see the last inline level held.
    cache.let_go(st);
  }

  // Built from nothing on each run, even when no new part was needed: kept parts first, then new
  // ones. An error while writing parts leaves the previous manifest in place.
  krin::shared::Manifest m;
  auto entry = [](const stdfs::path& path, const krin::Krin& store, uint64_t blobs) {
    std::error_code ec;
    uint64_t bytes = stdfs::file_size(path, ec);
    // An unreadable size is recorded as 0 and does not stop the run.
    if (ec) bytes = 0;
    return krin::shared::Part::make(path.filename().string(), bytes, static_cast<uint32_t>(blobs),
                                    store.index().head.content_id);
  };
  for (size_t i : st.kept) {
    const Existing& e = (*st.existing)[i];
    m.parts.push_back(entry(e.path, *e.store, e.store->index().entries.size()));
  }
  for (const NewPart& p : made) m.parts.push_back(entry(p.path, *p.store, p.blobs));
  m.write(st.folder);
  return made;
}

// Call after write_parts. A store whose name carries no part number is never among the kept ones,
// so it goes even without repack or prune, its shared blobs having been written to new parts.
void let_go(const Stage& st, const std::vector<NewPart>& parts) {
  std::set<std::string> listed;
  for (size_t i : st.kept) listed.insert(share::canonical((*st.existing)[i].path));
  for (const NewPart& p : parts) listed.insert(share::canonical(p.path));
  for (const Existing& e : *st.existing) {
    if (listed.count(share::canonical(e.path))) continue;
    std::error_code ec;
    stdfs::remove(e.path, ec);
    if (ec) throw Error(ec.message()).context(fmt::format("remove {}", e.path.string()));
    tesk::log::info(LOG, "{}: let go", e.path.string());
  }
}

}  // namespace tesk_bake::share
