/*
 * Turns baked level images into sampled GPU textures in two stages. A pure planning step checks
 * the image against the device limits, picks a format and lists which byte ranges go to which
 * level and layer; a second step creates the texture and writes those ranges. Block data goes up
 * as it is or is decoded on the way, either into host-mapped image memory or through the layer's
 * write calls. The plan's slices are a prefix of the full level and layer grid, and comparing
 * their count with that grid tells whether the texture needs a zero fill. A small helper makes
 * single-colour textures by the same write call.
 */
#include "textures/textures.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bc/bc.h"
#include "bc/image.h"
#include "core/error.h"
#include "core/pool.h"
#include "gpu/vk.h"

namespace tesk_render::textures {

namespace {

using tesk::ImageEncoding;

// True when the product fits in 64 bits, the reverse of the builtin, so callers can chain steps
// with `||` on failure. `out` holds a wrapped value after a failure and must not be used then.
bool mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The device format of an image and whether it is decoded first; none when it has none.
std::optional<std::pair<VkFormat, bool>> format_of(ImageEncoding e, bool srgb, bool bc, bool decode) {
  auto pick = [&](VkFormat unorm, VkFormat s) { return srgb ? s : unorm; };
  const VkFormat rgba = pick(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB);
  // Kept as blocks only where the device samples them and is not asked to decode.
  const bool keep = bc && !decode;
  switch (e) {
    case ImageEncoding::Rgba8:
      return std::pair{rgba, false};
    case ImageEncoding::Bc1:
      return keep ? std::pair{pick(VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK), false}
                  : std::pair{rgba, true};
    case ImageEncoding::Bc3:
      return keep ? std::pair{pick(VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK), false} : std::pair{rgba, true};
    case ImageEncoding::Bc4:
      // Vulkan has no sRGB variant of BC4 or BC5, so kept blocks are UNORM whatever `srgb` says.
      return keep ? std::pair{VK_FORMAT_BC4_UNORM_BLOCK, false} : std::pair{rgba, true};
    case ImageEncoding::Bc5:
      return keep ? std::pair{VK_FORMAT_BC5_UNORM_BLOCK, false} : std::pair{rgba, true};
    case ImageEncoding::Bc6h:
      // HDR texels have no RGBA8 form.
      if (!bc) return std::nullopt;
      return std::pair{VK_FORMAT_BC6H_UFLOAT_BLOCK, false};
    case ImageEncoding::Bc7:
      return keep ? std::pair{pick(VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK), false}
                  : std::pair{rgba, true};
    default:
      return std::nullopt;
  }
}

// Covers exactly the encodings `format_of` can mark for decoding. `upload` dereferences the result
// whenever the plan says decode, so an encoding added to one switch needs its case in the other.
std::optional<tesk::bc::Block> block_of(ImageEncoding e) {
  switch (e) {
    case ImageEncoding::Bc1:
      return tesk::bc::Block::Bc1;
    case ImageEncoding::Bc3:
      return tesk::bc::Block::Bc3;
    case ImageEncoding::Bc4:
      return tesk::bc::Block::Bc4;
    case ImageEncoding::Bc5:
      return tesk::bc::Block::Bc5;
    case ImageEncoding::Bc7:
      return tesk::bc::Block::Bc7;
    default:
      return std::nullopt;
  }
}

}  // namespace

Limits limits_of(const gpu::Gpu& g) {
  Limits l;
  l.max_side = g.max_texture_side;
  l.bc = g.bc_textures;
  l.decode_bc = g.decode_bc;
  // Without a device the side comes from the Gpu alone, and the layer and cube limits keep their
  // defaults.
  if (g.device) {
    const auto& lim = g.device->descriptor.limits;
    l.max_layers = uint32_t(std::min<uint64_t>(lim.max_image_array_layers, UINT32_MAX));
    l.max_cube_side = uint32_t(std::min<uint64_t>(lim.max_image_dimension_cube, UINT32_MAX));
    // The smaller of the device's limit and the Gpu's own wins, and a Gpu side of 0 means no cap:
    // 16384 with 4096 gives 4096, 16384 with 0 gives 16384. Clamping in 64 bits first keeps the
    // narrowing from wrapping.
    l.max_side = uint32_t(std::min<uint64_t>({lim.max_image_dimension_2d, l.max_side ? l.max_side : UINT32_MAX}));
  }
  return l;
}

std::optional<uint64_t> level_size(const tesk::BakedImage& image, uint32_t m) {
  uint64_t w = side_at(image.width, m), h = side_at(image.height, m), out = 0;
  if (auto bb = tesk::block_bytes(image.encoding)) {
    // A partly covered block still takes a whole block. A 10x6 BC1 level is 3 x 2 blocks of 8
    // bytes, 48 in all; its level 1 is 5x3, so 2 x 1 blocks and 16 bytes.
    if (!mul((w + 3) / 4, (h + 3) / 4, out) || !mul(out, *bb, out)) return std::nullopt;
    return out;
  }
  if (!mul(w, h, out) || !mul(out, 4, out)) return std::nullopt;
  return out;
}

std::optional<UploadPlan> plan_upload(const tesk::BakedImage& image, const Limits& limits, bool srgb, bool all_mips,
                                      uint32_t skip, bool cube) {
  if (image.bytes.empty() || image.width == 0 || image.height == 0) return std::nullopt;
  // The sRGB format needs both the caller's wish and an image marked as sRGB; either one missing
  // gives UNORM.
  bool s = srgb && image.color == tesk::ColorSpace::Srgb;
  if (image.encoding == ImageEncoding::Png || image.encoding == ImageEncoding::Jpeg) return std::nullopt;
  uint32_t layers = std::max<uint32_t>(image.layers, 1);
  UploadPlan p;
  // Plain single-layer RGBA takes a short path: one slice with the full-size level, whatever
  // `skip`, `all_mips` or the image's own mip count say.
  if (image.encoding == ImageEncoding::Rgba8 && layers == 1) {
    uint64_t need = 0;
    // Two 32-bit sides cannot overflow 64 bits when multiplied; only the factor 4 can, so only
    // that step is checked.
    if (!mul(uint64_t(image.width) * image.height, 4, need) || image.bytes.size() < need) return std::nullopt;
    if (image.width > limits.max_side || image.height > limits.max_side) return std::nullopt;
    if (cube) return std::nullopt;
    p.format = s ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    p.width = image.width;
    p.height = image.height;
    p.slices.push_back({0, 0, 0, need, image.width, image.height});
    return p;
  }
  uint32_t m_count = std::max<uint32_t>(image.mips, 1);
  // A chain longer than the size allows has no valid texture.
  if (m_count > uint32_t(std::bit_width(std::max(image.width, image.height)))) return std::nullopt;
  // Skipping stops at the last level, so at least one is kept: a skip of 5 on 3 levels gives 2.
  uint32_t f = std::min(skip, m_count - 1);
  // The limits below apply to the first kept level, not to level 0 of the source. A 16384 side
  // with a skip of 1 passes an 8192 limit.
  uint32_t w0 = side_at(image.width, f), h0 = side_at(image.height, f);
  uint32_t n = all_mips ? m_count - f : 1;
  auto fmt = format_of(image.encoding, s, limits.bc, limits.decode_bc);
  if (!fmt) return std::nullopt;
  if (w0 > limits.max_side || h0 > limits.max_side || layers > limits.max_layers) return std::nullopt;
  if (cube && (layers != 6 || w0 != h0 || w0 > limits.max_cube_side)) return std::nullopt;
  p.format = fmt->first;
  p.decode = fmt->second;
  p.width = w0;
  p.height = h0;
  p.layers = layers;
  p.mips = n;
  p.first_level = f;
  // Source offsets: every level before m, all layers each.
  uint64_t before = 0;
  for (uint32_t m = 0; m < f; ++m) {
    auto size = level_size(image, m);
    uint64_t all = 0;
    if (!size || !mul(*size, layers, all) || __builtin_add_overflow(before, all, &before)) return std::nullopt;
  }
  // The texture's size comes from the header; only bytes that hold its first level in
  // every layer may ask for it (a few bytes could otherwise claim gigabytes).
  {
    auto size = level_size(image, f);
    uint64_t all = 0, end = 0;
    if (!size || !mul(*size, layers, all) || __builtin_add_overflow(before, all, &end) || end > image.bytes.size())
      return std::nullopt;
  }
  // Levels follow each other in the bytes, each with all its layers side by side. For 8x8 BC1 with
  // 2 layers, level 0 takes 32 bytes per layer, so level 1 starts at 64 and its second layer at
  // 72. `before` enters the loop at the start of level `f`.
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t m = f + k;
    auto size = level_size(image, m);
    if (!size) return p;
    for (uint32_t l = 0; l < layers; ++l) {
      uint64_t at = 0, end = 0;
      // Bytes that run out here end the list but not the plan: `mips` keeps its full count, and
      // `upload` sees the shortfall by counting slices. The check above already ensures the first
      // level is complete.
      if (!mul(*size, l, at) || __builtin_add_overflow(at, before, &at) || __builtin_add_overflow(at, *size, &end) ||
          end > image.bytes.size())
        return p;
      p.slices.push_back({k, l, at, *size, side_at(image.width, m), side_at(image.height, m)});
    }
    uint64_t all = 0;
    if (!mul(*size, layers, all) || __builtin_add_overflow(before, all, &before)) return p;
  }
  return p;
}

namespace {

// Decodes one level of block data straight into `out`, w x h RGBA rows packed tight (the
// staging memory of its write): no padded image, no crop, no second copy.
bool decode_to(tesk::bc::Block block, uint32_t w, uint32_t h, std::span<const uint8_t> src, std::span<uint8_t> out) {
  // Checked before the call because `first` on a span that is too short is undefined behaviour.
  if (out.size() < uint64_t(w) * h * 4) return false;
  try {
    tesk::bc::decode_into(block, w, h, src, out.first(size_t(w) * h * 4));
  } catch (const tesk::Error&) {
    return false;
  }
  return true;
}

// Decodes every slice into the mapped levels of a host texture: rows packed tight where
// the level's pitch is, through a packed copy where it is padded (small levels). A decoding
// error writes zeros over what is left, as the queue path does. False when it cannot be
// mapped.
bool decode_in_place(const std::shared_ptr<gpu::Texture>& t, const UploadPlan& plan, tesk::bc::Block block,
                     const tesk::BakedImage& image, uint64_t& bytes) {
  const auto levels = gpu::map_host_texture(t);
  if (levels.empty()) return false;
  bool failed = false;
  std::vector<uint8_t> packed;
  for (const Slice& s : plan.slices) {
    // The mapped levels are ordered by level, then layer. With 6 layers, level 2 of layer 1 is
    // entry 13.
    const gpu::HostLevel& lv = levels[size_t(s.level) * plan.layers + s.layer];
    const uint64_t row = uint64_t(s.width) * 4;
    const bool tight = lv.row_pitch == row;
    // The last row needs no padding after it. A 3x2 level with a pitch of 64 needs 64 + 12 = 76
    // bytes. Heights are at least 1, so the subtraction cannot wrap.
    const uint64_t need = lv.row_pitch * (s.height - 1) + row;
    if (lv.row_pitch < row || lv.size < need) {
      // The mapping is finished on this way out too; the caller then drops this texture and takes
      // the write path.
      gpu::finish_host_texture(t);
      return false;
    }
    std::span<uint8_t> out(lv.texels, size_t(tight ? need : row * s.height));
    if (!tight) {
      packed.resize(size_t(row) * s.height);
      out = packed;
    }
    std::span<const uint8_t> src(image.bytes.data() + s.offset, size_t(s.size));
    // Once one slice fails, `failed` stays set and the later ones are only zeroed. The loop must
    // still visit them, since the texture was requested as fully overwritten.
    if (failed || !decode_to(block, s.width, s.height, src, out)) {
      failed = true;
      std::memset(out.data(), 0, out.size());
    } else {
      bytes += s.size;
    }
    if (!tight)
      for (uint32_t y = 0; y < s.height; ++y)
        std::memcpy(lv.texels + y * lv.row_pitch, packed.data() + y * row, size_t(row));
  }
  gpu::finish_host_texture(t);
  return true;
}

}  // namespace

std::optional<Uploaded> upload(const gpu::Gpu& g, const tesk::BakedImage& image, bool srgb, bool all_mips,
                               uint32_t skip, const char* label, bool cube) {
  auto plan = plan_upload(image, limits_of(g), srgb, all_mips, skip, cube);
  if (!plan) return std::nullopt;
  gpu::TextureDesc desc;
  desc.width = plan->width;
  desc.height = plan->height;
  desc.layers = plan->layers;
  desc.mips = plan->mips;
  desc.format = VkFormat(plan->format);
  desc.use = gpu::TEX_BINDING | gpu::TEX_COPY_DST;
  desc.cube = cube;
  desc.label = label;
  // The zero fill is only needed where the bytes run short; a decoding error below writes
  // zeros over what is left instead.
  desc.overwritten = uint64_t(plan->slices.size()) == uint64_t(plan->mips) * plan->layers;
  Uploaded out;
  auto block = block_of(image.encoding);
  auto bb = tesk::block_bytes(image.encoding);
  // On a CPU device decoded texels go straight into the sampled image's own memory.
  if (plan->decode && g.decode_bc && g.host_textures && desc.overwritten) {
    gpu::TextureDesc hd = desc;
    // Texels are written through the mapping, so no copy usage is asked for.
    hd.use = gpu::TEX_BINDING;
    if (auto t = gpu::create_host_texture(g.device, hd)) {
      if (decode_in_place(t, *plan, *block, image, out.bytes)) {
        out.texture = std::move(t);
        return out;
      }
      // Some slices may have been counted before the in-place attempt gave up; the write path
      // below counts from zero again.
      out.bytes = 0;
    }
  }
  out.texture = gpu::create_texture(g.device, desc);
  bool failed = false;
  for (const Slice& s : plan->slices) {
    std::span<const uint8_t> src(image.bytes.data() + s.offset, size_t(s.size));
    if (!bb) {
      gpu::write_texture(out.texture, s.level, s.layer, {0, 0}, {s.width, s.height}, src, 4 * s.width, s.height);
    } else if (!plan->decode) {
      // Pitch and row count are in blocks, rounded up: a 10x6 BC7 level is 3 blocks across at 16
      // bytes, so 48 bytes per row and 2 rows.
      uint32_t across = (s.width + 3) / 4, down = (s.height + 3) / 4;
      gpu::write_texture(out.texture, s.level, s.layer, {0, 0}, {s.width, s.height}, src, across * *bb, down);
    } else {
      gpu::write_texture_with(out.texture, s.level, s.layer, {0, 0}, {s.width, s.height}, 4 * s.width, s.height,
                              [&](std::span<uint8_t> px) {
                                // The decoder writes straight into the span it is handed. After a
                                // failure a fully covered texture still gets zeros here, because
                                // nothing else would fill it.
                                if (!failed && decode_to(*block, s.width, s.height, src, px)) return true;
                                failed = true;
                                if (!desc.overwritten) return false;
                                std::memset(px.data(), 0, px.size());
                                return true;
                              });
      if (failed) {
        // With a zero fill in place the loop can stop; without one it goes on so that each
        // remaining slice is zeroed. Either way failed slices are not added to `bytes`.
        if (!desc.overwritten) break;
        continue;
      }
    }
    out.bytes += s.size;
  }
  return out;
}

std::shared_ptr<gpu::Texture> solid_layers(const gpu::Gpu& g, uint32_t colour, uint32_t vk_format, uint32_t layers,
                                           bool cube) {
  layers = std::max(layers, 1u);
  gpu::TextureDesc desc;
  desc.format = VkFormat(vk_format);
  desc.layers = layers;
  desc.use = gpu::TEX_BINDING | gpu::TEX_COPY_DST;
  // A cube needs exactly six layers; with another count the request is dropped and a plain texture
  // is made.
  desc.cube = cube && layers == 6;
  desc.label = "solid";
  auto t = gpu::create_texture(g.device, desc);
  // Shifts rather than a memory copy fix the byte order on every host: 0xFF0000FF becomes 255, 0,
  // 0, 255, opaque red in an RGBA format.
  const uint8_t px[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
  for (uint32_t i = 0; i < layers; ++i) gpu::write_texture(t, 0, i, {0, 0}, {1, 1}, px, 4, 1);
  return t;
}

}  // namespace tesk_render::textures
