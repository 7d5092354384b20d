#include "codec/image_table.h"

#include "core/error.h"
#include "core/fbverify.h"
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

// Extent, encoding and colour space shared by the inline and keyed readers.
void read_header(const fb::Image& t, BakedImage& out) {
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

BakedImage image_in(const fb::Image& table) {
  if (table.blob()) fail("an image names a blob in a section that carries its bytes");
  BakedImage out;
  read_header(table, out);
  if (const auto* bytes = table.bytes()) out.bytes.assign(bytes->begin(), bytes->end());
  return out;
}

std::vector<BakedImage> images_in(const flatbuffers::Vector<flatbuffers::Offset<fb::Image>>* items) {
  std::vector<BakedImage> out;
  if (!items) return out;
  out.reserve(items->size());
  for (const fb::Image* t : *items) out.push_back(image_in(*t));
  return out;
}

std::vector<uint8_t> images_encode(std::span<const BakedImage> images) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Image>> items;
  items.reserve(images.size());
  for (const BakedImage& im : images) items.push_back(image_out(b, im));
  auto vec = b.CreateVector(items);
  b.Finish(fb::CreateImages(b, vec));
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

std::vector<BakedImage> images_decode(std::span<const uint8_t> bytes) {
  fbv::verify_as<fb::ImagesBinarySchema>(bytes);
  return images_in(flatbuffers::GetRoot<fb::Images>(bytes.data())->items());
}

}  // namespace tesk::codec
