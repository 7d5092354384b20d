// Image keying: a level's texture and sky images become content-addressed blobs, kept
// in a sealed store embedded in the level ("tesk.assets") or in stores beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bc/image_ref.h"
#include "codec/skies.h"
#include "file/format.h"
#include "krin/mod.h"
#include "krin/write.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk::file {
class LevelFile;
}

namespace tesk::embed {

// Where a planned blob's raw bytes come from: image number `index` of the level
// (textures first, then the skies' cubes) or the level's blob number `index`.
struct Src {
  enum class From : uint8_t { Image, Blob };
  From from = From::Image;
  size_t index = 0;
  // "Image(3)", "Blob(0)".
  std::string debug() const;
  bool operator==(const Src&) const = default;
};

// The raw bytes of `src` in `level`.
std::span<const uint8_t> bytes_of(const BakedLevel& level, const Src& src);

// The ref of one image: its key and size (none for an image without bytes) and shape.
ImageRef image_ref(const BakedImage& image);
// The descriptor an image blob is filed under.
krin::Descriptor image_descriptor(const ImageRef& ref);

// What the level writer needs of a level's images: the keyed sections and the plan of
// the embedded store.
struct BakedImages {
  std::vector<ImageRef> textures;
  std::vector<SkyRef> skies;
  // The store's lead; none when the level has no blob to embed.
  std::optional<std::vector<uint8_t>> lead;
  std::vector<std::pair<Src, uint64_t>> sources;  // with the stored payload size
  std::vector<krin::Planned> planned;             // the index entries, in `sources` order
  uint64_t bytes = 0;                             // the whole store image

  using Sink = std::function<void(std::span<const uint8_t>)>;
  // Streams the store image: the lead, then every payload in `sources` order, packed
  // again batch by batch, each batch in windows of a few pieces, the next one packed
  // while one is streamed; only two windows' packed forms are held at a time.
  void write_assets(const Sink& sink, const BakedLevel& level) const;
};

// Sources packed together in one batch while the raw bytes taken stay below this.
inline constexpr uint64_t ASSETS_BATCH = 268435456;

BakedImages baked_images(const BakedLevel& level);
// The two steps of `baked_images`: the refs and the store's sources, then packing every
// source once to size the store (`lead`, the sizes, `bytes`), dropping the packed bytes.
BakedImages image_plan(const BakedLevel& level);
void measure(BakedImages& images, const BakedLevel& level);

using Fresh = std::map<krin::Key, std::vector<uint8_t>>;

// What keying a level file needs.
struct KeyedPlan {
  std::vector<std::pair<krin::BlobRef, krin::Descriptor>> blobs;
  std::optional<std::vector<ImageRef>> textures;
  std::optional<std::vector<SkyRef>> skies;
  std::map<krin::Key, krin::Kind> kinds;
  Fresh fresh;
  uint64_t identity = 0;
  bool changes = false;
};

KeyedPlan plan(const file::LevelFile& level);

// One ref per image; the bytes of the first image of each key move into `fresh`.
std::vector<ImageRef> keyed(std::vector<BakedImage> images, Fresh& fresh);

// The identity the level of `sections` will have once keyed as `plan` says.
uint64_t keyed_identity(std::span<const file::Section> sections, const KeyedPlan& plan);

using Keep = std::function<bool(const krin::Key&)>;

// The blobs to keep inside the level with their stored payloads, in plan order.
std::vector<std::pair<krin::Planned, std::vector<uint8_t>>> payloads(const file::LevelFile& level,
                                                                    const KeyedPlan& plan, const Keep& keep);

struct Written {
  uint64_t identity = 0;
  uint64_t blobs = 0;
  uint64_t bytes = 0;
};

// Rewrites the level to `path` in keyed form, the blobs `keep` accepts inside it.
Written write(const file::LevelFile& level, const KeyedPlan& plan, const Keep& keep, const std::string& path);

// Rewrites a keyed level to `path` without its embedded store; gives the identity.
uint64_t strip(const file::LevelFile& level, const std::string& path);

}  // namespace tesk::embed
