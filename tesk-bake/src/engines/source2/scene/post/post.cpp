/*
 * Turns one entity and the post-processing resource it names into the scene's post settings, with
 * notes on what was found. read() picks the entity, takes exposure from its keys, lets parse_vpost
 * read the resource, and fills every output field from the result or from defaults. A missing or
 * unreadable resource is noted and leaves the stock curve without bloom. The colour correction
 * volume travels beside the settings as a strip image.
 */
#include "engines/source2/scene/post/post.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"

namespace tesk_bake::source2::post {

namespace {

using entities::RawEntity;
using q3::entities::trim;

// A key that is missing, unparsable, infinite or NaN gives nullopt, so callers need only one
// fallback for all of these.
std::optional<float> finite(const RawEntity& e, std::string_view key) {
  std::optional<std::string_view> v = e.get(key);
  if (!v) return std::nullopt;
  std::optional<float> f = tesk::text::parse_f32(trim(*v));
  if (!f || !std::isfinite(*f)) return std::nullopt;
  return f;
}

// The linear key raised to 0, else 2 to the log key raised to 0, else the default.
float exposure_bound(const RawEntity& e, std::string_view linear, std::string_view log, float fallback) {
  // A negative linear value becomes 0 and still wins over the log key.
  if (std::optional<float> f = finite(e, linear)) return std::max(*f, 0.0f);
  // A log value of -2 gives 0.25 and one of 3 gives 8.
  if (std::optional<float> f = finite(e, log)) return std::max(std::exp2(*f), 0.0f);
  return fallback;
}

// Booleans and both integer types are accepted; a missing member or any other type reads as false.
bool flag(const kv3::Value& v, std::string_view key) {
  const kv3::Value* m = v.get(key);
  if (!m) return false;
  if (const bool* b = std::get_if<bool>(&m->v)) return *b;
  if (const int64_t* i = std::get_if<int64_t>(&m->v)) return *i != 0;
  if (const uint64_t* u = std::get_if<uint64_t>(&m->v)) return *u != 0;
  return false;
}

// Accepts a null value, so a member looked up by the caller can be passed on unchecked.
std::optional<float> number(const kv3::Value* v, std::string_view key) {
  const kv3::Value* m = v ? v->get(key) : nullptr;
  if (!m) return std::nullopt;
  std::optional<float> f = m->as_f32();
  if (!f || !std::isfinite(*f)) return std::nullopt;
  return f;
}

// 4·n³ when it fits in 64 bits.
std::optional<uint64_t> volume_bytes(uint32_t n) {
  // For the largest 32-bit n the product nears 2^98, so it is formed in 128 bits and compared
  // before being narrowed.
  const unsigned __int128 b = (unsigned __int128)4 * n * n * n;
  if (b > UINT64_MAX) return std::nullopt;
  return uint64_t(b);
}

}  // namespace

// The first entity of the class whose master is 1 wins, else the first of the class, else null.
// The pointer refers into the given list.
const RawEntity* volume(const std::vector<RawEntity>& entities, std::string_view cls) {
  const RawEntity* first = nullptr;
  for (const RawEntity& e : entities) {
    if (e.get("classname").value_or("") != cls) continue;
    if (trim(e.get("master").value_or("")) == "1") return &e;
    if (!first) first = &e;
  }
  return first;
}

std::optional<bake::atlas::RgbaImage> lut_strip(std::span<const uint8_t> bytes, uint32_t n) {
  const std::optional<uint64_t> need = volume_bytes(n);
  // The size must match exactly, which keeps the offsets below in range. Zero is refused
  // separately, because 0 would match empty data.
  if (n == 0 || !need || *need != bytes.size()) return std::nullopt;
  bake::atlas::RgbaImage img;
  img.width = n * n;  // fits: n³ bytes exist
  img.height = n;
  img.pixels.resize(bytes.size());
  const size_t nn = size_t(n) * n;
  for (size_t z = 0; z < n; ++z)
    for (size_t y = 0; y < n; ++y)
      for (size_t x = 0; x < n; ++x) {
        // The input runs x fastest, then y, then z. The strip lays the z slices side by side, so a
        // row holds one y across all slices. With n = 2, the texel x 1, y 0, z 1 moves from byte
        // 20 to byte 12.
        const size_t from = 4 * (z * nn + y * n + x), to = 4 * (y * nn + z * n + x);
        std::copy_n(bytes.data() + from, 4, img.pixels.data() + to);
      }
  return img;
}

// Mean distance per colour channel from a volume that changes nothing, in steps of 255. Data of
// the wrong size gives 0, and n below 2 is refused because step divides by n - 1.
double lut_strength(std::span<const uint8_t> strip, uint32_t n) {
  const std::optional<uint64_t> need = volume_bytes(n);
  if (n < 2 || !need || *need != strip.size()) return 0;
  const double step = 255.0 / double(n - 1);
  const size_t nn = size_t(n) * n;
  double sum = 0;
  for (size_t r = 0; r < n; ++r)
    for (size_t s = 0; s < n; ++s)
      for (size_t c = 0; c < n; ++c) {
        // In the strip, the column is red, the row green and the tile blue. With n = 2, the texel
        // at c 1, r 1, s 0 is expected to be 255, 255, 0; alpha is ignored.
        const uint8_t* t = strip.data() + 4 * (r * nn + s * n + c);
        sum += std::fabs(t[0] - double(c) * step) + std::fabs(t[1] - double(r) * step) + std::fabs(t[2] - double(s) * step);
      }
  return sum / (3.0 * double(n) * double(n) * double(n));
}

VpostSettings parse_vpost(const kv3::Value& v) {
  VpostSettings s;
  if (!v.object()) return s;
  if (flag(v, "m_bHasTonemapParams") && v.get("m_toneMapParams")) {
    // A member that is not an object still counts as the resource's own curve.
    const kv3::Value* t = v.get("m_toneMapParams");
    // The order fixes the meaning of each curve index, and read() picks entries by number, so the
    // two must change together.
    const char* const keys[8] = {"m_flShoulderStrength", "m_flLinearStrength", "m_flLinearAngle", "m_flToeStrength",
                                 "m_flToeNum", "m_flToeDenom", "m_flWhitePoint", "m_flExposureBias"};
    // Starting from the stock curve lets absent or non-finite members keep their stock value.
    // Index 6, the white point, is held to at least 0.001.
    Curve c = STOCK_CURVE;
    for (int k = 0; k < 8; ++k)
      if (std::optional<float> f = number(t, keys[k])) c[k] = k == 6 ? std::max(*f, 0.001f) : *f;
    s.tonemap = c;
  }
  if (flag(v, "m_bHasBloomParams") && v.get("m_bloomParams")) {
    const kv3::Value* b = v.get("m_bloomParams");
    Bloom bl;
    // A positive bloom strength wins; otherwise the screen strength is used, raised to 0.
    if (std::optional<float> f = number(b, "m_flBloomStrength"); f && *f > 0)
      bl.strength = *f;
    else if (std::optional<float> g = number(b, "m_flScreenBloomStrength"))
      bl.strength = std::max(*g, 0.0f);
    bl.threshold = number(b, "m_flBloomThreshold").value_or(1.05f);
    bl.width = number(b, "m_flBloomThresholdWidth").value_or(1.661f);
    s.bloom = bl;
  }
  if (const kv3::Value* vg = v.get("m_vignetteParams"); flag(v, "m_bHasVignetteParams") && vg && vg->object())
    s.vignette = number(vg, "m_flVignetteStrength").value_or(0);
  if (flag(v, "m_bHasColorCorrection")) {
    const kv3::Value* d = v.get("m_nColorCorrectionVolumeDim");
    const int64_t n = d ? d->as_int().value_or(0) : 0;
    // The size is kept even when no strip can be made from the data; read() uses that difference
    // to report a volume it could not read.
    s.lut_size = n < 0 ? 0 : uint32_t(uint64_t(n));
    if (const kv3::Value* blob = v.get("m_colorCorrectionVolumeData"))
      if (const kv3::Blob* b = std::get_if<kv3::Blob>(&blob->v)) s.strip = lut_strip(b->bytes, s.lut_size);
  }
  return s;
}

PostReading read(const vfs::Source2Vfs& vfs, const std::vector<RawEntity>& entities) {
  return read([&](std::string_view n) { return vfs.read_resource(n); }, entities);
}

PostReading read(const entities::ResourceReader& reader, const std::vector<RawEntity>& entities) {
  PostReading out;
  const RawEntity* e = volume(entities, "post_processing_volume");
  if (!e) e = volume(entities, "env_tonemap_controller");

  float lo = 0.25f, hi = 8, rate = 1, compensation = 0;
  // Only the exact text 0 switches exposure off, pinning both bounds to 1; a missing key leaves it
  // on.
  if (e && e->get("enableexposure") == std::optional<std::string_view>("0")) {
    lo = 1, hi = 1;
  } else if (e) {
    lo = exposure_bound(*e, "minexposure", "minlogexposure", 0.25f);
    hi = exposure_bound(*e, "maxexposure", "maxlogexposure", 8);
    // Two spellings of the key are accepted, the one without the underscore first.
    compensation = finite(*e, "exposurecompensation").value_or(finite(*e, "exposure_compensation").value_or(0));
    if (std::optional<float> r = finite(*e, "exposurespeedup"); r && *r > 0) rate = *r;
  }

  VpostSettings s;
  std::string name;
  if (e) name = std::string(e->get("postprocessing").value_or(e->get("postprocessingresource").value_or("")));
  if (name.empty()) {
    out.notes.push_back("no post_processing_volume: the stock hable curve");
  } else {
    // Backslashes become slashes before the lookup, and the notes show the name in that form.
    std::replace(name.begin(), name.end(), '\\', '/');
    std::optional<resource::Resource> r;
    try {
      r = reader(name);
    } catch (const tesk::Error&) {
      r.reset();
    }
    if (!r) {
      out.notes.push_back(fmt::format("{} is missing", name));
    } else {
      try {
        s = parse_vpost(r->kv3("DATA"));
        std::string cc = "no colour correction";
        if (s.lut_size && !s.strip)
          cc = fmt::format("a {0}x{0}x{0} colour correction volume with no data the bake reads", s.lut_size);
        else if (s.lut_size)
          cc = fmt::format("a {0}x{0}x{0} colour correction volume moving a colour {1:.1f} steps on average", s.lut_size,
                           lut_strength(s.strip->pixels, s.lut_size));
        out.notes.push_back(fmt::format(
            "post from {}: {} {} {}", name, s.tonemap ? "its own tonemap," : "the stock hable curve,",
            s.bloom ? fmt::format("bloom {:.3f} over {:.3f},", s.bloom->strength, s.bloom->threshold) : std::string("no bloom"),
            cc));
      } catch (const tesk::Error& err) {
        // Back to defaults, so an unreadable resource contributes nothing to the fields below.
        s = {};
        out.notes.push_back(fmt::format("{}: {}", name, err.message()));
      }
    }
  }
  out.notes.push_back(fmt::format("exposure {:.3f}..{:.3f} at {:.2f}/s, compensation {:.2f}", lo, hi, rate, compensation));

  const Curve c = s.tonemap.value_or(STOCK_CURVE);
  // Without bloom all three values are 0; the 1.05 and 1.661 defaults apply only when the resource
  // has bloom settings.
  const Bloom b = s.bloom.value_or(Bloom{0, 0, 0});
  tesk::PostProcess& p = out.post;
  p.tonemap = 2;
  p.exposure = 1;
  p.exposure_min = lo;
  p.exposure_max = hi;
  p.exposure_rate = rate;
  p.exposure_compensation = compensation;
  p.bloom_scale = b.strength;
  p.bloom_threshold = b.threshold;
  p.bloom_exponent = b.width;
  // The film fields carry curve entries under other names: the white point lands in film_contrast
  // and the exposure bias in film_brightness.
  p.film_contrast = c[6];
  p.film_brightness = c[7];
  p.film_desaturation = 0;
  p.light_tint = p.dark_tint = {0, 0, 0};
  p.gamma = 2.2f;
  p.lut.reset();
  p.film_slope = c[0];
  p.film_toe = c[3];
  p.film_shoulder = c[1];
  p.film_black_clip = c[4];
  p.film_white_clip = c[5];
  p.vignette = s.vignette;
  p.mid_tint = {1, 1, 1};
  p.mid_start = 0, p.mid_end = 1, p.dark_feather = 0, p.light_feather = 0;
  p.contrast = p.saturation = p.color_temp = {1, 1, 1};
  p.bleach = {0, 0, 0};
  // Entries 0 to 5 again, now under their own names; the linear angle, c[2], reaches the output
  // only here.
  p.curve_shoulder = c[0];
  p.curve_linear = c[1];
  p.curve_linear_angle = c[2];
  p.curve_toe = c[3];
  p.curve_toe_numerator = c[4];
  p.curve_toe_denominator = c[5];
  // Moved last, after lut_strength has read the pixels. The strip can be empty while lut_size is
  // not 0, so callers must test the strip itself.
  out.strip = std::move(s.strip);
  out.lut_size = s.lut_size;
  return out;
}

}  // namespace tesk_bake::source2::post
