/*
 * Turns texture resources and generated images into numbered RGBA entries, then encodes the ones
 * that materials use. A lookup lower-cases the name, tries the memo, and on a miss decodes and
 * pushes. Each push appends to the entry, source and mean lists together, so one index reads all
 * three. Settling later replaces pending pixels with encoded data in place, so indices handed out
 * earlier still hold. From then on an encoded entry's pixels come back only by decoding its
 * recorded source, which generated images do not have.
 */
#include "engines/source2/scene/textures/textures.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/text.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/resources/vfs/vfs.h"

namespace tesk_bake::source2::scene {

namespace {

constexpr std::string_view LOG = "tesk_bake::source2::textures";

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

uint8_t unit_byte(float v) {
  // The negated test is what catches NaN, since every comparison with NaN is false; `v > 1` would
  // let it through to lround.
  if (!(v <= 1)) return 255;  // above 1 (and NaN) saturate
  return uint8_t(std::min(255L, std::lround(std::max(v, 0.0f) * 255)));
}

// Per output sample: the first input index and the normalised triangle weights.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<std::vector<double>> weights;
};

Taps taps(uint32_t in, uint32_t out) {
  Taps t;
  const double scale = double(in) / double(out), filter = std::max(scale, 1.0), support = filter;
  for (uint32_t x = 0; x < out; ++x) {
    const double center = (x + 0.5) * scale;
    // Windows are cut off at the image border, and dividing by the sum below makes up for the lost
    // taps, so edges do not darken.
    const int64_t lo = std::max<int64_t>(int64_t(center - support + 0.5), 0);
    const int64_t hi = std::min<int64_t>(int64_t(center + support + 0.5), in);
    std::vector<double> w;
    double sum = 0;
    for (int64_t k = lo; k < hi; ++k) {
      const double d = std::abs((double(k) - center + 0.5) / filter);
      w.push_back(d < 1 ? 1 - d : 0);
      sum += w.back();
    }
    if (sum > 0)
      for (double& v : w) v /= sum;
    t.first.push_back(uint32_t(lo));
    t.weights.push_back(std::move(w));
  }
  return t;
}

uint8_t clip8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

RgbaImage solid_image(tesk::Vec3 color, float alpha) {
  const uint8_t t[4] = {unit_byte(color.x), unit_byte(color.y), unit_byte(color.z), unit_byte(alpha)};
  RgbaImage img{std::vector<uint8_t>(4 * 4 * 4), 4, 4};
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = t[i % 4];
  return img;
}

RgbaImage checkerboard() {
  RgbaImage image{std::vector<uint8_t>(64 * 64 * 4), 64, 64};
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* t = &image.pixels[4 * (y * 64 + x)];
      // Cell (1, 0) has an odd sum and is grey; cell (1, 1) sums to 2 and is magenta.
      const bool magenta = (x / 8 + y / 8) % 2 == 0;
      t[0] = magenta ? 255 : 16, t[1] = magenta ? 0 : 16, t[2] = magenta ? 255 : 16, t[3] = 255;
    }
  return image;
}

RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height) {
  width = std::max(width, 1u), height = std::max(height, 1u);
  const uint32_t iw = image.width, ih = image.height;
  // An empty or short image gives transparent black of the requested size, which also keeps a zero
  // input size away from `taps` and the loops inside the buffer.
  if (iw == 0 || ih == 0 || image.pixels.size() < size_t(iw) * ih * 4)
    return RgbaImage{std::vector<uint8_t>(size_t(width) * height * 4, 0), width, height};
  // Horizontal first, through 8-bit rows, then vertical.
  const Taps h = taps(iw, width), v = taps(ih, height);
  // Already at the output width but still at the input height. Values are rounded to bytes here
  // and again after the vertical pass, so swapping the passes could change output bytes.
  std::vector<uint8_t> mid(size_t(width) * ih * 4);
  for (uint32_t y = 0; y < ih; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (size_t k = 0; k < h.weights[x].size(); ++k)
          s += h.weights[x][k] * image.pixels[4 * (size_t(y) * iw + h.first[x] + k) + c];
        mid[4 * (size_t(y) * width + x) + c] = clip8(s);
      }
  RgbaImage out{std::vector<uint8_t>(size_t(width) * height * 4), width, height};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (size_t k = 0; k < v.weights[y].size(); ++k)
          s += v.weights[y][k] * mid[4 * ((v.first[y] + k) * width + x) + c];
        out.pixels[4 * (size_t(y) * width + x) + c] = clip8(s);
      }
  return out;
}

Textures::Textures(ResourceReader read, uint32_t limit) : read_(std::move(read)), limit_(limit) {}

// The reader holds the file system by reference, so it must outlive this object.
Textures::Textures(const vfs::Source2Vfs& vfs, uint32_t limit)
    : Textures([&vfs](std::string_view name) { return vfs.read_resource(name); }, limit) {}

std::optional<RgbaImage> Textures::decode(const ResourceReader& read, uint32_t limit, std::string_view name) {
  // Declared outside the first try so that reading and decoding can fail separately. Only
  // tesk::Error becomes a warning and an empty result; other exceptions pass through.
  std::optional<resource::Resource> r;
  try {
    r = read(name);
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "{}: {}", name, e.message());
    return std::nullopt;
  }
  if (!r) return std::nullopt;
  try {
    return texture::decode(*r, limit);
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "{}: {}", name, e.message());
    return std::nullopt;
  }
}

std::optional<RgbaImage> Textures::decode_with_ao(const ResourceReader& read, uint32_t limit, std::string_view color,
                                                  std::string_view occlusion) {
  std::optional<RgbaImage> c = decode(read, limit, color);
  if (!c) return std::nullopt;
  std::optional<RgbaImage> ao = decode(read, limit, occlusion);
  if (!ao) return std::nullopt;
  // The multiply below pairs texels by position, so both images need the same size.
  if (ao->width != c->width || ao->height != c->height) *ao = resize_triangle(*ao, c->width, c->height);
  const size_t n = std::min(c->pixels.size(), ao->pixels.size()) / 4;
  // Only the occlusion's red channel is used, and the colour's alpha stays as it was. The division
  // truncates: 200 under an occlusion of 128 gives 25600 / 255 = 100.
  for (size_t t = 0; t < n; ++t)
    for (int k = 0; k < 3; ++k) c->pixels[4 * t + k] = uint8_t(c->pixels[4 * t + k] * ao->pixels[4 * t] / 255);
  return c;
}

// The mean is taken before the image is moved into its entry. One texel of red 255 and one of red
// 0, both with nonzero alpha, give a red mean of 255 / (255 x 2) = 0.5.
uint32_t Textures::push(RgbaImage image, TexSource::Kind source) {
  uint64_t sum[3] = {0, 0, 0}, n = 0;
  const size_t texels = std::min(image.pixels.size() / 4, size_t(image.width) * image.height);
  for (size_t t = 0; t < texels; ++t) {
    const uint8_t* p = &image.pixels[4 * t];
    if (p[3] == 0) continue;
    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], ++n;
  }
  means_.push_back(n == 0 ? tesk::Vec3{1, 1, 1}
                          : tesk::Vec3{float(double(sum[0]) / (255.0 * double(n))), float(double(sum[1]) / (255.0 * double(n))),
                                       float(double(sum[2]) / (255.0 * double(n)))});
  entries_.emplace_back(bake::atlas::Loaded{std::move(image), std::nullopt});
  sources_.push_back(std::move(source));
  return uint32_t(entries_.size() - 1);
}

std::pair<bool, uint32_t> Textures::texture(std::string_view name) {
  std::string key = lower(name);
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  std::pair<bool, uint32_t> r{false, 0};
  // The source takes a copy of the key because the memo insertion below moves the original away.
  if (std::optional<RgbaImage> img = decode(read_, limit_, key)) r = {true, push(std::move(*img), TexSource::Single{key})};
  memo_.emplace(std::move(key), r);
  return r;
}

std::pair<bool, uint32_t> Textures::texture_with_ao(std::string_view color, std::string_view occlusion) {
  const std::string ck = lower(color), ok = lower(occlusion), key = ck + "|" + ok;
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  std::pair<bool, uint32_t> r{false, 0};
  if (std::optional<RgbaImage> img = decode_with_ao(read_, limit_, ck, ok))
    r = {true, push(std::move(*img), TexSource::WithAo{ck, ok})};
  else if (std::optional<RgbaImage> alone = decode(read_, limit_, ck))
    r = {true, push(std::move(*alone), TexSource::Single{ck})};
  memo_.emplace(key, r);
  return r;
}

std::shared_ptr<const RgbaImage> Textures::raw(std::string_view name) {
  std::string key = lower(name);
  for (size_t i = 0; i < recent_.size(); ++i)
    if (recent_[i].first == key) {
      // The hit is moved out before the erase and put back at the end, which keeps the list
      // ordered from oldest to newest.
      auto pair = std::move(recent_[i]);
      recent_.erase(recent_.begin() + ptrdiff_t(i));
      recent_.push_back(std::move(pair));
      return recent_.back().second;
    }
  std::optional<RgbaImage> img = decode(read_, limit_, key);
  if (!img) return nullptr;
  recent_.emplace_back(std::move(key), std::make_shared<const RgbaImage>(std::move(*img)));
  // The seventh image pushes out the front one. Callers still holding that image keep it alive
  // through their shared pointer.
  if (recent_.size() == 7) recent_.erase(recent_.begin());
  return recent_.back().second;
}

// Decodes afresh, bypassing the memo and the recent list; a generated source yields nothing.
std::optional<RgbaImage> Textures::from_source(const TexSource::Kind& s) const {
  if (const auto* one = std::get_if<TexSource::Single>(&s)) return decode(read_, limit_, one->name);
  if (const auto* two = std::get_if<TexSource::WithAo>(&s)) return decode_with_ao(read_, limit_, two->color, two->occlusion);
  return std::nullopt;
}

std::optional<RgbaImage> Textures::rgba(uint32_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  if (const auto* l = std::get_if<bake::atlas::Loaded>(&entries_[index])) return l->pixels;
  return from_source(sources_[index]);
}

tesk::Vec3 Textures::mean_color(uint32_t index) const { return index < means_.size() ? means_[index] : tesk::Vec3{1, 1, 1}; }

uint32_t Textures::generated(RgbaImage image) { return push(std::move(image), TexSource::Generated{}); }

uint32_t Textures::placeholder() {
  // Made on first request, then shared. The optional is needed because 0 is a valid index.
  if (!placeholder_) placeholder_ = generated(checkerboard());
  return *placeholder_;
}

// Returns a new image and leaves the stored entry untouched.
std::optional<bake::atlas::Loaded> Textures::reload(size_t index) const {
  if (index >= sources_.size()) return std::nullopt;
  std::optional<RgbaImage> img = from_source(sources_[index]);
  if (!img) return std::nullopt;
  return bake::atlas::Loaded{std::move(*img), std::nullopt};
}

// Entries already encoded are skipped, so a further call handles only what is still pending.
void Textures::settle(const std::vector<tesk::Material>& materials, const bake::report::Options& options) {
  const ir::TexDecisions d = ir::decide_textures(materials, entries_.size());
  std::vector<std::pair<uint32_t, bake::atlas::Loaded>> work;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    auto* l = std::get_if<bake::atlas::Loaded>(&entries_[i]);
    if (!l || i >= d.uses.size() || d.uses[i] == ir::USE_NONE) continue;
    // Pixels move into the work list, leaving an empty image in the entry until the results are
    // written back.
    work.emplace_back(i, std::move(*l));
    *l = bake::atlas::Loaded{};
  }
  if (work.empty()) return;
  using Result = std::variant<ir::EncodedTex, std::string>;
  // Each task consumes only its own work item and returns an error as text, so entries are changed
  // and warnings logged in index order after the pool finishes. Result k must belong to work item
  // k.
  std::vector<Result> done = tesk::pool::map_ordered<Result>(work.size(), [&](size_t k) -> Result {
    const uint32_t i = work[k].first;
    try {
      return ir::encode_texture(std::move(work[k].second), d.uses[i] == ir::USE_NONE ? 0 : d.uses[i], d.alpha[i],
                                d.alpha_mask[i], d.no_mips[i], options);
    } catch (const tesk::Error& e) {
      return e.message();
    }
  });
  for (size_t k = 0; k < work.size(); ++k) {
    const uint32_t i = work[k].first;
    if (auto* enc = std::get_if<ir::EncodedTex>(&done[k]))
      entries_[i] = std::move(*enc);
    else {
      tesk::log::warn(LOG, "texture {}: {}", i, std::get<std::string>(done[k]));
      // The source and mean stay those of the original image, so a reload still goes back to the
      // real resource.
      entries_[i] = bake::atlas::Loaded{checkerboard(), std::nullopt};
    }
  }
}

}  // namespace tesk_bake::source2::scene
