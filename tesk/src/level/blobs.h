// Keyed levels: the `tesk.blobs` section, the blobs a level names, its embedded store
// (`tesk.assets`), the store files beside it, and turning image refs back into images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bc/image_ref.h"
#include "codec/skies.h"
#include "file/level_file.h"
#include "krin/format.h"
#include "krin/mod.h"
#include "level/level.h"

namespace tesk {

// The raw `tesk.blobs` payload: a u32 count, then 32 bytes per record (key, size u64,
// kind u16, six reserved zero bytes), in list order. Cannot fail.
std::vector<uint8_t> blobs_encode(std::span<const BakedBlob> blobs);
// The records in file order, each without bytes.
std::vector<BakedBlob> blobs_decode(std::span<const uint8_t> bytes);

}  // namespace tesk

namespace tesk::file {

// Textures or skies of version 1, or a `tesk.blobs` section.
bool is_keyed(const LevelFile& lf);
// The refs of a version-1 textures section; none otherwise.
std::optional<std::vector<ImageRef>> texture_refs(const LevelFile& lf);
// The refs of a version-1 skies section; none otherwise.
std::optional<std::vector<SkyRef>> sky_refs(const LevelFile& lf);
// Blobs of the texture refs and sky cubes, sorted, without repeats.
std::vector<krin::BlobRef> image_refs(const LevelFile& lf);
// The `tesk.blobs` records; empty without the section.
std::vector<BakedBlob> extra_blobs(const LevelFile& lf);
// Every blob the level names, sorted, without repeats.
std::vector<krin::BlobRef> blob_refs(const LevelFile& lf);

// Buffers of `blob_refs_of`, kept by the caller between levels.
struct RefsScratch {
  // The first read of a level: header, table and a small blob list in one.
  static constexpr size_t HEAD = 16384;
  std::vector<uint8_t> head, raw;
};
// `blob_refs` of the level at `path` as `LevelFile::read` opens it, with one read of
// the file's start and the sections that lie beyond it read on their own.
std::vector<krin::BlobRef> blob_refs_of(std::string_view path, RefsScratch& scratch);

// The embedded store's section, which must be stored raw.
std::optional<Section> assets_section(const LevelFile& lf);
// `length` bytes from `start` of the embedded store at `offset` of `raw` bytes.
std::vector<uint8_t> read_assets(const LevelFile& lf, uint64_t offset, uint64_t raw, uint64_t start,
                                 uint64_t length);
// The embedded store's checked index, read once per LevelFile; null without a store.
std::shared_ptr<const krin::KrinIndex> assets_index(const LevelFile& lf);
// A copy of the embedded store's entries; empty without a store.
std::vector<krin::Entry> embedded(const LevelFile& lf);
// The embedded store first, then the outside stores.
std::optional<krin::BlobStat> stat(const LevelFile& lf, const krin::Key& key);
std::optional<krin::Payload> blob_payload(const LevelFile& lf, const krin::Key& key);
// The refs (in input order) no store at hand holds with the right size.
std::vector<krin::BlobRef> missing_of(const LevelFile& lf, std::vector<krin::BlobRef> refs);

// One image per ref, in order. Strict: missing blobs fail with `krin::MissingBlobs`;
// lenient: their images come without bytes.
std::vector<BakedImage> resolve_with(const LevelFile& lf, std::string_view section, std::span<const ImageRef> refs,
                                     bool lenient);
// The level's skies: version 1 resolved as above, version 0 decoded inline.
std::vector<BakedSky> skies_with(const LevelFile& lf, bool lenient);

// Store files a level at `level` may draw on, in search order: shared.krin beside it,
// the `.krin` files beside it, the extra paths, then `TESK_KRIN_DIRS`. Never fails.
std::vector<std::filesystem::path> krin_paths(const std::filesystem::path& level,
                                              std::span<const std::filesystem::path> extra = {});
// `LevelFile::read`, then the store files at hand when the embedded store lacks a
// blob the level names. Fails only when the level itself cannot be read.
LevelFile read_resolved(std::string_view path, std::span<const std::filesystem::path> extra = {});

}  // namespace tesk::file
