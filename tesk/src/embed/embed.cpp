/*
 * Turns the images and blobs of a baked level into one run of bytes: a lead with the index, then
 * each distinct payload in packed chunks. First image_plan hashes the images, drops duplicates by
 * key and lists what to write; then measure packs everything once to learn the sizes and builds
 * the lead; last, write_assets packs again and streams it all to the sink. The level must stay
 * unchanged throughout, since sources, plan and sizes are matched by index and a payload that
 * packs to another size is refused.
 */
#include "embed/embed.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/pool.h"
#include "level/level.h"
#include "payload/payload.h"

namespace tesk::embed {

std::string Src::debug() const { return fmt::format("{}({})", from == From::Image ? "Image" : "Blob", index); }

// Image indexes run through the textures and then the skies: with 10 textures, index 11 is the
// cube of skies[1]. The span views the level's own memory, so it must not outlive the level. A
// blob source must have its bytes present.
std::span<const uint8_t> bytes_of(const BakedLevel& level, const Src& src) {
  if (src.from == Src::From::Blob) {
    TESK_ASSERT(src.index < level.blobs.size() && level.blobs[src.index].bytes.has_value());
    return *level.blobs[src.index].bytes;
  }
  if (src.index < level.textures.size()) return level.textures[src.index].bytes;
  const size_t sky = src.index - level.textures.size();
  TESK_ASSERT(sky < level.skies.size());
  return level.skies[sky].cube.bytes;
}

ImageRef image_ref(const BakedImage& image) {
  ImageRef r;
  // An image without bytes keeps its dimensions but gets no blob, and image_plan then plans no
  // payload for it.
  if (!image.bytes.empty()) r.blob = krin::BlobRef{krin::Key::of(image.bytes), image.bytes.size()};
  r.width = image.width;
  r.height = image.height;
  r.color = image.color;
  r.encoding = image.encoding;
  r.mips = image.mips;
  r.layers = image.layers;
  return r;
}

krin::Descriptor image_descriptor(const ImageRef& ref) {
  return krin::Descriptor::image(ref.width, ref.height, static_cast<uint8_t>(ref.encoding),
                                 static_cast<uint8_t>(ref.color), ref.mips, ref.layers);
}

BakedImages image_plan(const BakedLevel& level) {
  const size_t nt = level.textures.size();
  const size_t n = nt + level.skies.size();
  auto image_at = [&](size_t i) -> const BakedImage& {
    return i < nt ? level.textures[i] : level.skies[i - nt].cube;
  };
  // The keys are computed on the pool, yet the results stand in index order, so refs[nt + i]
  // belongs to sky i.
  std::vector<ImageRef> refs = pool::map_ordered<ImageRef>(n, [&](size_t i) { return image_ref(image_at(i)); });

  BakedImages out;
  out.textures.assign(refs.begin(), refs.begin() + static_cast<ptrdiff_t>(nt));
  out.skies.reserve(level.skies.size());
  for (size_t i = 0; i < level.skies.size(); ++i) {
    const BakedSky& s = level.skies[i];
    out.skies.push_back(SkyRef{s.name, refs[nt + i], s.cloud_height});
  }

  // One set covers images and blobs, with images first: a blob equal to an image adds nothing, and
  // the payload keeps the image's descriptor and kind. Both lists grow together, so an index means
  // the same payload in each.
  std::set<krin::Key> seen;
  std::vector<krin::Planned> planned;
  std::vector<Src> srcs;
  for (size_t i = 0; i < n; ++i) {
    const ImageRef& r = refs[i];
    if (!r.blob || !seen.insert(r.blob->key).second) continue;
    srcs.push_back({Src::From::Image, i});
    planned.push_back({r.blob->key, image_descriptor(r), r.blob->size, krin::Kind::Image});
  }
  for (size_t i = 0; i < level.blobs.size(); ++i) {
    const BakedBlob& b = level.blobs[i];
    if (!b.bytes) continue;
    // Tested before the duplicate check, so a blob with a wrong key is caught even when that key
    // was already seen.
    if (b.bytes->size() != b.size || krin::Key::of(*b.bytes) != b.key) {
      fail("blob {} does not match the key and size the level gives it", i);
    }
    if (!seen.insert(b.key).second) continue;
    srcs.push_back({Src::From::Blob, i});
    planned.push_back({b.key, krin::Descriptor{}, b.size, b.kind});
  }
  // The size stays 0 until measure fills it in.
  for (const Src& src : srcs) out.sources.emplace_back(src, 0);
  out.planned = std::move(planned);
  return out;
}

void measure(BakedImages& out, const BakedLevel& level) {
  // Leaves `lead` unset, and write_assets then sends nothing to the sink.
  if (out.planned.empty()) return;

  // The index needs every payload's size before the first payload is streamed: pack
  // once to measure, keeping only the sizes, so memory holds the packed forms of one
  // batch only, when streaming.
  std::vector<uint64_t> sizes = pool::map_ordered<uint64_t>(out.sources.size(), [&](size_t i) {
    return payload::packed_size(bytes_of(level, out.sources[i].first));
  });
  out.lead = krin::sealed_lead(out.planned, sizes);
  out.bytes = out.lead->size();
  for (size_t i = 0; i < out.sources.size(); ++i) {
    out.sources[i].second = sizes[i];
    out.bytes += sizes[i];
  }
}

BakedImages baked_images(const BakedLevel& level) {
  BakedImages out = image_plan(level);
  measure(out, level);
  return out;
}

namespace {

// Runs `f` on a thread of its own until `join`, which rethrows what it threw; without a
// thread to spare it runs at once, here.
class Beside {
 public:
  template <typename F>
  explicit Beside(F&& f) {
    try {
      t_ = std::thread([this, f = std::forward<F>(f)]() mutable {
        // An exception that left the thread's function would end the process, so it is kept for
        // `join` to rethrow.
        try {
          f();
        } catch (...) {
          err_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      f();
    }
  }
  // Waits even when `join` was not reached, as when streaming throws: the thread uses locals of
  // the caller, which must outlive it. An error it kept is then dropped.
  ~Beside() {
    if (t_.joinable()) t_.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void join() {
    if (t_.joinable()) t_.join();
    if (err_) std::rethrow_exception(std::exchange(err_, nullptr));
  }

 private:
  std::exception_ptr err_;
  std::thread t_;
};

}  // namespace

void BakedImages::write_assets(const Sink& sink, const BakedLevel& level) const {
  if (!lead) return;
  sink(*lead);
  // Pieces are packed into two sets of buffers kept from window to window; a piece kept
  // raw is streamed from the level's own bytes.
  std::vector<std::vector<uint8_t>> frames[2];
  size_t next = 0;
  while (next < sources.size()) {
    size_t end = next;
    uint64_t taken = 0;
    // Takes whole sources until their raw bytes reach ASSETS_BATCH. The first is taken whatever
    // its size, so a source larger than a batch still moves the loop on.
    while (end < sources.size() && (end == next || taken < ASSETS_BATCH)) {
      taken += bytes_of(level, sources[end].first).size();
      ++end;
    }
    struct Piece {
      std::span<const uint8_t> raw;
      size_t src;
    };
    std::vector<Piece> pieces;
    for (size_t i = next; i < end; ++i) {
      const std::span<const uint8_t> raw = bytes_of(level, sources[i].first);
      for (size_t at = 0; at < raw.size(); at += payload::CHUNK_MAX) {
        pieces.push_back({raw.subspan(at, std::min(payload::CHUNK_MAX, raw.size() - at)), i});
      }
    }
    // The batch goes in windows of whole sources, about a piece a thread each.
    struct Window {
      size_t i0, i1, k0, k1;  // sources [i0, i1), pieces [k0, k1)
    };
    std::vector<Window> windows;
    {
      const size_t per = std::max<size_t>(1, pool::threads());
      size_t k = 0;
      size_t i = next;
      while (i < end) {
        const size_t k0 = k, i0 = i;
        // Adds whole sources until the window has `per` pieces. With 8 threads and sources of 3,
        // 4, 6 and 1 pieces, the first window takes three sources and 13 pieces, the second the
        // last one.
        while (i < end && (i == i0 || k - k0 < per)) {
          while (k < pieces.size() && pieces[k].src == i) ++k;
          ++i;
        }
        windows.push_back({i0, i, k0, k});
      }
    }
    std::vector<payload::Chunk> chunks(pieces.size());
    // Window t is packed on the pool from a thread beside this one while window t - 1
    // is streamed here: this thread may wait on the writer, the pool never does.
    auto pack = [&](size_t t) {
      const Window& w = windows[t];
      // Neighbouring windows use different sets, so packing one never writes a frame that
      // streaming the other still reads. In `chunks` they touch separate ranges.
      std::vector<std::vector<uint8_t>>& fr = frames[t % 2];
      if (fr.size() < w.k1 - w.k0) fr.resize(w.k1 - w.k0);
      pool::for_each(w.k1 - w.k0, [&](size_t j) { chunks[w.k0 + j] = payload::pack_into(pieces[w.k0 + j].raw, fr[j]); });
    };
    auto stream = [&](size_t t) {
      const Window& w = windows[t];
      const std::vector<std::vector<uint8_t>>& fr = frames[t % 2];
      size_t k = w.k0;
      for (size_t m = w.i0; m < w.i1; ++m) {
        const auto& [src, size] = sources[m];
        const size_t first = k;
        uint64_t packed = 0;
        while (k < w.k1 && pieces[k].src == m) packed += chunks[k++].stored;
        const std::span<const payload::Chunk> records(chunks.data() + first, k - first);
        const std::vector<uint8_t> tail = payload::chunk_tail(records);
        packed += tail.size();
        // The lead with the measured sizes has already gone out, so another size here would shift
        // the later payloads away from where the index puts them. Checked before any byte of this
        // source is sent.
        if (packed != size) {
          fail("{} packed to {} B where the blob index says {}: the compressor is not reproducible on this build",
               src.debug(), packed, size);
        }
        for (size_t q = first; q < k; ++q) {
          if (chunks[q].codec == payload::CODEC_RAW) {
            sink(pieces[q].raw);
          } else {
            sink(fr[q - w.k0]);
          }
        }
        sink(tail);
      }
    };
    // Nothing can be streamed yet, so the first window is packed alone. With three windows the
    // order is: pack 0, stream 0 while packing 1, stream 1 while packing 2, stream 2.
    if (!windows.empty()) pack(0);
    for (size_t t = 0; t < windows.size(); ++t) {
      if (t + 1 == windows.size()) {
        stream(t);
        break;
      }
      Beside packing([&, t] { pack(t + 1); });
      stream(t);
      // Must finish before the next round, which streams window t + 1 and may pack window t + 2
      // into the buffers just streamed.
      packing.join();
    }
    next = end;
  }
}

}  // namespace tesk::embed
