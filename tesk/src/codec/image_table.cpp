/*
 * Reads and writes image tables in two forms: inline, with the bytes in the table, and keyed, with
 * a blob reference in their place. Both readers take the shape through read_shape and refuse a
 * table that carries the other form's data. An inline payload can also be decoded in two steps:
 * image_bytes_at works out where the bytes lie, the caller unpacks them into separate buffers, and
 * images_decode_placed verifies the rest. The ranges from the first step are unproven until the
 * second has matched them against the verified tables.
 */
#include "codec/image_table.h"

#include <algorithm>
#include <cstring>

#include "codec/fb_read.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "image_bfbs_generated.h"
#include "image_generated.h"

namespace tesk::codec {

// Both caps are inclusive: 16384 on a side and 32 mips pass, 16385 or 33 throw. A zero in any
// argument throws too.
void image_extent_ok(uint32_t width, uint32_t height, uint32_t mips, uint32_t layers) {
  if (width == 0 || height == 0) fail("an image is {}x{}", width, height);
  if (width > IMAGE_SIDE_CAP || height > IMAGE_SIDE_CAP)
    fail("an image is {}x{}, over the {} cap on a side", width, height, IMAGE_SIDE_CAP);
  if (mips == 0 || mips > IMAGE_MIPS_CAP) fail("an image claims {} mips", mips);
  if (layers == 0) fail("an image claims no layers");
}

namespace {

// Extent, encoding and colour space, shared by the inline and keyed readers.
template <typename Out>
void read_shape(const fb::Image& t, Out& out) {
  image_extent_ok(t.width(), t.height(), t.mips(), t.layers());
  // Encoding and colour codes are range-checked before the casts below, so an unknown code throws
  // instead of becoming an enum value without a name.
  if (t.encoding() > IMAGE_ENCODING_MAX) fail("unknown image encoding {}", t.encoding());
  auto color = static_cast<uint8_t>(t.color());
  if (color > 1) fail("unknown colour space {}", color);
  out.width = t.width();
  out.height = t.height();
  out.encoding = static_cast<ImageEncoding>(t.encoding());
  out.color = static_cast<ColorSpace>(color);
  out.mips = t.mips();
  out.layers = t.layers();
}

}  // namespace

flatbuffers::Offset<fb::Image> image_out(flatbuffers::FlatBufferBuilder& b, const BakedImage& image) {
  auto bytes = b.CreateVector(image.bytes);
  return fb::CreateImage(b, image.width, image.height, static_cast<uint8_t>(image.encoding),
                         static_cast<fb::ColorSpace>(image.color), image.mips, image.layers, bytes);
}

flatbuffers::Offset<fb::Image> image_ref_out(flatbuffers::FlatBufferBuilder& b, const ImageRef& ref) {
  // CreateImage takes the blob struct by pointer, so it sits in a local that lives through the
  // call; a null pointer leaves the field out.
  std::optional<fb::BlobRef> blob;
  if (ref.blob) blob.emplace(flatbuffers::span<const uint8_t, 16>(ref.blob->key.bytes.data(), 16), ref.blob->size);
  return fb::CreateImage(b, ref.width, ref.height, static_cast<uint8_t>(ref.encoding),
                         static_cast<fb::ColorSpace>(ref.color), ref.mips, ref.layers, 0,
                         blob ? &*blob : nullptr);
}

namespace {

// With placed set, the image takes over that buffer by move and the table's own bytes are not
// read; otherwise they are copied out of the table. The shape is checked first, so a bad table
// throws before its buffer is moved.
BakedImage image_in_with(const fb::Image& table, std::vector<uint8_t>* placed) {
  if (table.blob()) fail("an image names a blob in a section that carries its bytes");
  BakedImage out;
  read_shape(table, out);
  if (placed) {
    out.bytes = std::move(*placed);
  } else if (const auto* bytes = table.bytes()) {
    out.bytes = unfilled_bytes(bytes->size());
    // An empty vector's data pointer may be null, which memcpy does not allow even for zero bytes.
    if (bytes->size()) std::memcpy(out.bytes.data(), bytes->data(), bytes->size());
  }
  return out;
}

}  // namespace

BakedImage image_in(const fb::Image& table) { return image_in_with(table, nullptr); }

ImageRef image_ref_in(const fb::Image& table) {
  // An empty bytes vector counts as absent; one byte or more throws.
  if (table.bytes() && table.bytes()->size() != 0)
    fail("an image carries its bytes where a thin level names a blob");
  ImageRef out;
  read_shape(table, out);
  // A table without a blob is accepted and gives a ref whose blob is empty.
  if (const fb::BlobRef* blob = table.blob()) {
    krin::BlobRef r;
    std::memcpy(r.key.bytes.data(), blob->key()->data(), 16);
    r.size = blob->size();
    out.blob = r;
  }
  return out;
}

// Follows the offsets from the root to the items and on to their bytes, asking need for the few
// parts it reads. Nothing has been verified at this point, so counts and lengths are tested
// against size before use, and a failed test gives none.
std::optional<std::vector<ImageBytesAt>> image_bytes_at(uint64_t size, fbv::Need need) {
  std::optional<uint64_t> root = fbv::peek_root(need);
  if (!root) return std::nullopt;
  std::optional<uint64_t> items = fbv::peek_offset_field(need, *root, fb::Images::VT_ITEMS);
  if (!items) return std::nullopt;
  std::optional<uint32_t> count = fbv::peek_u32(need, *items);
  // The first test keeps the subtraction from wrapping, and dividing avoids multiplying an
  // untested count. With size 100 and items at 40, 56 bytes remain, so a count of 14 passes and 15
  // gives none before anything is allocated for it.
  if (!count || *items + 4 > size || *count > (size - *items - 4) / 4) return std::nullopt;
  std::span<const uint8_t> offs = need(*items + 4, uint64_t{*count} * 4);
  if (offs.size() != size_t{*count} * 4) return std::nullopt;
  // Read apart from `offs`, which later calls of `need` may not keep.
  std::vector<uint32_t> rel(*count);
  for (uint32_t i = 0; i < *count; ++i) rel[i] = load_le<uint32_t>(offs.data() + 4 * size_t{i});
  std::vector<ImageBytesAt> at(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    // FlatBuffers offsets count from the slot that holds them. With items at 40, slot 2 is at 40 +
    // 4 + 8 = 52, and a stored 100 leads to a table at 152.
    const uint64_t slot = *items + 4 + uint64_t{i} * 4;
    const uint64_t table = slot + rel[i];
    std::optional<uint64_t> v = fbv::peek_offset_field(need, table, fb::Image::VT_BYTES);
    // The entry keeps n = 0, which images_decode_placed later compares with the length in the
    // verified table.
    if (!v) continue;
    std::optional<uint32_t> n = fbv::peek_u32(need, *v);
    if (!n || *v + 4 > size || *n > size - *v - 4) return std::nullopt;
    // v is the position of the vector's length word; the bytes start 4 after it.
    at[i] = {*v + 4, *n};
  }
  // Apart from each other, in whatever order.
  std::vector<ImageBytesAt> sorted;
  for (const ImageBytesAt& a : at) {
    // Empty ranges cover nothing, so they stay out of the overlap test.
    if (a.n) sorted.push_back(a);
  }
  std::sort(sorted.begin(), sorted.end(), [](const ImageBytesAt& a, const ImageBytesAt& b) { return a.at < b.at; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    // Ranges may touch but not overlap: 20 bytes at 100 allow the next to start at 120, while 119
    // gives none.
    if (sorted[i - 1].at + sorted[i - 1].n > sorted[i].at) return std::nullopt;
  }
  // The result is the unsorted list, because callers match entries to items by index.
  return at;
}

std::optional<std::vector<BakedImage>> images_decode_placed(std::span<const uint8_t> bytes,
                                                            std::span<const ImageBytesAt> at,
                                                            std::vector<std::vector<uint8_t>>& placed) {
  fbv::Aligned held(bytes);
  std::span<const uint8_t> payload = held.bytes();
  std::vector<fbv::Hole> holes;
  for (const ImageBytesAt& a : at) {
    if (a.n) holes.push_back({static_cast<size_t>(a.at), a.n});
  }
  std::sort(holes.begin(), holes.end(), [](const fbv::Hole& a, const fbv::Hole& b) { return a.at < b.at; });
  // The holes' contents were unpacked elsewhere, so the verifier is told to work around them.
  if (!fbv::verify_around_as<fb::ImagesBinarySchema>(payload, holes)) return std::nullopt;
  const auto* items = flatbuffers::GetRoot<fb::Images>(payload.data())->items();
  const size_t n = items ? items->size() : 0;
  if (n != at.size() || placed.size() != n) return std::nullopt;
  // The walk met each hole as the body of one bytes list; these must be the items' own.
  for (size_t i = 0; i < n; ++i) {
    const auto* b = items->Get(static_cast<flatbuffers::uoffset_t>(i))->bytes();
    const uint64_t pos = b ? static_cast<uint64_t>(b->data() - payload.data()) : 0;
    const uint32_t len = b ? b->size() : 0;
    // Position, length and buffer size must all agree. An empty list has no meaningful position,
    // so only its length and buffer are compared. Returning here comes before any move, which
    // leaves placed untouched.
    if (len != at[i].n || (len && pos != at[i].at) || placed[i].size() != len) return std::nullopt;
  }
  // Tasks move from different elements of placed, so they share no buffer. A bad shape still
  // throws from here, and by then other buffers may already have been moved out.
  return pool::map_ordered<BakedImage>(n, [&](size_t i) {
    const fb::Image* t = items->Get(static_cast<flatbuffers::uoffset_t>(i));
    return image_in_with(*t, t->bytes() ? &placed[i] : nullptr);
  });
}

std::vector<BakedImage> images_in(const flatbuffers::Vector<flatbuffers::Offset<fb::Image>>* items) {
  if (!items) return {};
  // Each image copies its own bytes, so the copies (and the first touch of their new
  // memory) spread over the pool; the error is the one of the first bad image.
  return pool::map_ordered<BakedImage>(items->size(), [&](size_t i) { return image_in(*items->Get(static_cast<flatbuffers::uoffset_t>(i))); });
}

std::vector<uint8_t> images_encode(std::span<const BakedImage> images) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Image>> items;
  items.reserve(images.size());
  for (const BakedImage& im : images) items.push_back(image_out(b, im));
  b.Finish(fb::CreateImages(b, b.CreateVector(items)));
  return detail::finished(b);
}

std::vector<BakedImage> images_decode(std::span<const uint8_t> bytes) {
  // Has to outlive images_in, whose pool tasks copy out of this buffer.
  detail::Payload p(bytes);
  return images_in(p.root<fb::Images, fb::ImagesBinarySchema>()->items());
}

std::vector<uint8_t> image_refs_encode(std::span<const ImageRef> refs) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Image>> items;
  items.reserve(refs.size());
  for (const ImageRef& r : refs) items.push_back(image_ref_out(b, r));
  b.Finish(fb::CreateImages(b, b.CreateVector(items)));
  return detail::finished(b);
}

std::vector<ImageRef> image_refs_decode(std::span<const uint8_t> bytes) {
  detail::Payload p(bytes);
  const auto* items = p.root<fb::Images, fb::ImagesBinarySchema>()->items();
  std::vector<ImageRef> out;
  if (!items) return out;
  out.reserve(items->size());
  for (const fb::Image* t : *items) out.push_back(image_ref_in(*t));
  return out;
}

}  // namespace tesk::codec
