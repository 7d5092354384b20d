#include "codec/image_table.h"

#include "codec/fb_read.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "image_bfbs_generated.h"
#include "image_generated.h"

namespace tesk::codec {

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
  std::optional<fb::BlobRef> blob;
  if (ref.blob) blob.emplace(flatbuffers::span<const uint8_t, 16>(ref.blob->key.bytes.data(), 16), ref.blob->size);
  return fb::CreateImage(b, ref.width, ref.height, static_cast<uint8_t>(ref.encoding),
                         static_cast<fb::ColorSpace>(ref.color), ref.mips, ref.layers, 0,
                         blob ? &*blob : nullptr);
}

BakedImage image_in(const fb::Image& table) {
  if (table.blob()) fail("an image names a blob in a section that carries its bytes");
  BakedImage out;
  read_shape(table, out);
  if (const auto* bytes = table.bytes()) {
    out.bytes.reserve(bytes->size());
    advise_huge(out.bytes.data(), bytes->size());
    out.bytes.assign(bytes->data(), bytes->data() + bytes->size());
  }
  return out;
}

ImageRef image_ref_in(const fb::Image& table) {
  if (table.bytes() && table.bytes()->size() != 0)
    fail("an image carries its bytes where a thin level names a blob");
  ImageRef out;
  read_shape(table, out);
  if (const fb::BlobRef* blob = table.blob()) {
    krin::BlobRef r;
    std::memcpy(r.key.bytes.data(), blob->key()->data(), 16);
    r.size = blob->size();
    out.blob = r;
  }
  return out;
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
