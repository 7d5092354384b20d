/*
 * Converts a level's lighting between its in-memory records and a FlatBuffers section, and gives
 * text names for the lighting enums and falloffs. Encoding reads a LightingView that borrows the
 * records: lighting_encode builds the children first, mostly through the _out functions, then
 * joins their offsets in one root table. lighting_decode goes the other way and hands the tables
 * under the root to the matching _in functions, which fill owned records. Those functions report
 * unknown codes and missing required parts through fail, and the code after such a check relies on
 * fail not returning. Positions into other lists, such as a profile's lightmap, are copied without
 * a range check.
 */
#include "lighting/lighting.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "codec/fb_read.h"
#include "codec/fbvec.h"
#include "codec/image_table.h"
#include "core/error.h"
#include "core/text.h"
#include "lighting/lighting_parts.h"
#include "lighting_bfbs_generated.h"
#include "lighting_generated.h"

namespace tesk {

// Suns and lights cross between the schema struct and the in-memory struct by memcpy, so both must
// have the same layout. The asserts compare sizes only: a field moved in one struct has to be
// moved in the other by hand.
static_assert(sizeof(fb::Sun) == sizeof(Sun));
static_assert(sizeof(fb::Light) == sizeof(BakedLight));

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when one is added. The other enum names below follow the same pattern.
std::string_view to_string(SunUnits v) {
  switch (v) {
    case SunUnits::Legacy: return "Legacy";
    case SunUnits::Source1: return "Source1";
    case SunUnits::Source2: return "Source2";
    case SunUnits::Ue4: return "Ue4";
    case SunUnits::Iw3: return "Iw3";
    case SunUnits::Ow2: return "Ow2";
    case SunUnits::T5: return "T5";
  }
  // Reached when v holds a number that is none of the enumerators, which a cast can produce.
  return "?";
}

std::string_view to_string(FogMode v) {
  switch (v) {
    case FogMode::Exp: return "Exp";
    case FogMode::Linear: return "Linear";
    case FogMode::ExpStart: return "ExpStart";
    case FogMode::Height: return "Height";
    case FogMode::Gradient: return "Gradient";
    case FogMode::None: return "None";
  }
  return "?";
}

std::string_view to_string(GridKind v) {
  switch (v) {
    case GridKind::AmbientDirectional: return "AmbientDirectional";
    case GridKind::AmbientCube: return "AmbientCube";
    case GridKind::Sh2: return "Sh2";
  }
  return "?";
}

std::string_view to_string(LightmapEncoding v) {
  switch (v) {
    case LightmapEncoding::LinearHdr: return "LinearHdr";
    case LightmapEncoding::Gamma8: return "Gamma8";
  }
  return "?";
}

std::string to_string(const Falloff& f) {
  using text::f32_point;
  // get_if returns null unless the variant holds that alternative, so the tests form a chain.
  // Whatever matches neither is printed as Smooth, so a new kind of falloff needs its own branch
  // here.
  if (auto* q = std::get_if<Falloff::SourceQuadratic>(&f.value)) {
    // Doubled braces are fmt's escape for a literal brace, so the output has single ones around
    // the fields.
    return fmt::format("SourceQuadratic {{ c: {}, l: {}, q: {}, fifty: {}, hundred: {} }}",
                       f32_point(q->c), f32_point(q->l), f32_point(q->q), f32_point(q->fifty),
                       f32_point(q->hundred));
  }
  if (auto* i = std::get_if<Falloff::Iw3>(&f.value)) {
    return fmt::format("Iw3 {{ radius: {} }}", f32_point(i->radius));
  }
  return "Smooth";
}

// The view borrows: its spans and pointers lead into `l`, which must outlive it and keep its lists
// unchanged meanwhile. An absent grid or sky visibility becomes a null pointer, which the encoder
// takes as nothing to write.
LightingView view_of(const file::Lighting& l) {
  return LightingView{
      .profiles = l.profiles,
      .lights = l.lights,
      .light_grid = l.light_grid ? &*l.light_grid : nullptr,
      .sky_vis = l.sky_vis ? &*l.sky_vis : nullptr,
      .probes = l.probes,
      .punctual_lights = l.punctual_lights,
      .fog_volumes = l.fog_volumes,
      .light_styles = l.light_styles,
  };
}

namespace codec {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::Vector;

// Absent reads as `fill`.
Float3 vec_in(const fb::Vec3* v, Float3 fill) { return v ? v3(v) : fill; }

// Axis order is kept both ways: elements 0, 1 and 2 become x, y and z, and dims_in puts them back
// in the same places.
fb::GridDims dims_out(const std::array<uint32_t, 3>& d) { return fb::GridDims(d[0], d[1], d[2]); }
std::array<uint32_t, 3> dims_in(const fb::GridDims& d) { return {d.x(), d.y(), d.z()}; }

// FlatBuffers' optional scalars are std::optional here, so they pass straight through.
static_assert(std::is_same_v<flatbuffers::Optional<uint32_t>, std::optional<uint32_t>>);
// Returns its argument by reference. When the argument is a temporary, as with the table getters
// in the _in functions, the reference is valid only until the end of the full expression, so use
// it there and do not store it.
template <typename T>
const std::optional<T>& opt(const std::optional<T>& v) {
  return v;
}

// ---- profiles ----

Offset<fb::Profile> profile_out(FlatBufferBuilder& b, const LightingProfile& p) {
  // FlatBuffers cannot nest builds: strings, vectors and child tables must be finished before the
  // table that refers to them is started. That is why CreateProfile comes last.
  auto name = b.CreateString(p.name);
  Offset<Vector<float>> sky_ambient;
  if (p.sky_ambient) {
    float flat[27];
    // Flattens nine colours of three floats, colour by colour: k = 14 takes channel 2 of colour 4.
    // profile_in undoes this with the same arithmetic.
    for (size_t k = 0; k < 27; ++k) flat[k] = (*p.sky_ambient)[k / 3][k % 3];
    sky_ambient = b.CreateVector(flat, 27);
  }
  Offset<fb::Post> post;
  // An offset left at its default is null, and the builder then omits the field from the table.
  if (p.post) post = post_out(b, *p.post);
  fb::Vec3 lightmap_scale = v3(p.lightmap_scale), ambient = v3(p.ambient),
           fog_color = v3(p.fog_color);
  fb::Sun sun;
  if (p.sun) std::memcpy(static_cast<void*>(&sun), &*p.sun, sizeof sun);
  // Struct fields are passed by address and copied into the table during this call, so the locals
  // above need to live no longer than that. A null address leaves the field out.
  return fb::CreateProfile(b, name, opt(p.lightmap), opt(p.sky), &lightmap_scale, &ambient,
                           p.sun ? &sun : nullptr, p.light_scale, &fog_color, p.fog_density,
                           sky_ambient, post, opt(p.fog_start), opt(p.fog_end), opt(p.fog_max),
                           static_cast<uint8_t>(p.fog_mode), opt(p.fog_height_falloff),
                           static_cast<uint8_t>(p.sun_units), opt(p.sun_shadow_channel),
                           p.sun_baked, opt(p.fog_height_bottom), opt(p.fog_height_top),
                           opt(p.variants));
}

LightingProfile profile_in(const fb::Profile& t) {
  LightingProfile p;
  // Cleared first, so that a missing or empty vector ends as no value, whatever the default
  // profile holds.
  p.sky_ambient.reset();
  if (auto* sa = t.sky_ambient(); sa && sa->size() != 0) {
    // The loop below reads exactly 27 elements, so any other nonzero length has to be refused
    // before it.
    if (sa->size() != 27) fail("a profile's sky ambient holds {} floats, not 27", sa->size());
    std::array<Float3, 9> sh;
    for (uint32_t k = 0; k < 27; ++k) sh[k / 3][k % 3] = sa->Get(k);
    p.sky_ambient = sh;
  }
  p.name = t.name() ? t.name()->str() : std::string();
  p.variants = opt(t.variants());
  p.lightmap = opt(t.lightmap());
  p.sky = opt(t.sky());
  p.lightmap_scale = v3(t.lightmap_scale());
  p.ambient = v3(t.ambient());
  if (auto* s = t.sun()) {
    Sun sun;
    // Copied bytewise, the mirror of the memcpy in profile_out; the size assert at the top covers
    // both directions.
    std::memcpy(static_cast<void*>(&sun), s, sizeof sun);
    p.sun = sun;
  }
  p.light_scale = t.light_scale();
  p.fog_color = v3(t.fog_color());
  p.fog_density = t.fog_density();
  if (auto* post = t.post()) p.post = post_in(*post);
  p.fog_start = opt(t.fog_start());
  p.fog_end = opt(t.fog_end());
  p.fog_max = opt(t.fog_max());
  uint8_t mode = t.fog_mode();
  // The raw byte is tested before the cast, so no unnamed mode gets into a profile. The bound
  // takes None as the highest code: a mode added after it needs the bound moved.
  if (mode > static_cast<uint8_t>(FogMode::None)) fail("unknown fog mode {}", mode);
  p.fog_mode = static_cast<FogMode>(mode);
  p.fog_height_falloff = opt(t.fog_height_falloff());
  uint8_t units = t.sun_units();
  // The same rule as for the fog mode, with T5 as the highest code.
  if (units > static_cast<uint8_t>(SunUnits::T5)) fail("unknown sun units {}", units);
  p.sun_units = static_cast<SunUnits>(units);
  p.sun_shadow_channel = opt(t.sun_shadow_channel());
  p.sun_baked = t.sun_baked();
  p.fog_height_bottom = opt(t.fog_height_bottom());
  p.fog_height_top = opt(t.fog_height_top());
  return p;
}

// ---- light grid and sky visibility ----

Offset<fb::LightGrid> light_grid_out(FlatBufferBuilder& b, const BakedLightGrid& g) {
  // Each image is finished here because the grid table cannot be open while its children are being
  // built.
  auto ambient = image_out(b, g.ambient);
  auto directional = image_out(b, g.directional);
  auto direction = image_out(b, g.direction);
  Offset<Vector<Offset<fb::Image>>> faces;
  if (g.faces) {
    std::array<Offset<fb::Image>, 6> f;
    // The position in the array is the only thing that tells the faces apart, so their order has
    // to survive the round trip.
    for (size_t i = 0; i < 6; ++i) f[i] = image_out(b, (*g.faces)[i]);
    faces = b.CreateVector(f.data(), f.size());
  }
  Offset<fb::Image> sun_visibility;
  if (g.sun_visibility) sun_visibility = image_out(b, *g.sun_visibility);
  fb::Vec3 origin = v3(g.origin), step = v3(g.step);
  fb::GridDims dims = dims_out(g.dims);
  return fb::CreateLightGrid(b, &origin, &step, &dims, ambient, directional, direction,
                             static_cast<uint8_t>(g.kind), faces, sun_visibility,
                             static_cast<uint8_t>(g.encoding), g.gain);
}

BakedLightGrid light_grid_in(const fb::LightGrid& t) {
  BakedLightGrid g;
  // This check has to come before the next line, which dereferences the pointer.
  if (!t.dims()) fail("a light grid without dims");
  g.dims = dims_in(*t.dims());
  // An empty vector counts as no faces, the same as a missing one.
  if (auto* faces = t.faces(); faces && faces->size() != 0) {
    auto images = images_in(faces);
    // The loop below moves out images 0 to 5, so a shorter list would be read past its end and a
    // longer one would lose images without notice.
    if (images.size() != 6) fail("a light grid's faces need exactly six images");
    std::array<BakedImage, 6> f;
    for (size_t i = 0; i < 6; ++i) f[i] = std::move(images[i]);
    g.faces = std::move(f);
  }
  g.origin = v3(t.origin());
  g.step = v3(t.step());
  // The three main images are required, while faces and sun visibility may be missing. Each test
  // guards the dereference that follows it.
  if (!t.ambient()) fail("a light grid without ambient");
  g.ambient = image_in(*t.ambient());
  if (!t.directional()) fail("a light grid without directional");
  g.directional = image_in(*t.directional());
  if (!t.direction()) fail("a light grid without direction");
  g.direction = image_in(*t.direction());
  // Kind and encoding are stored as plain bytes, so they go through the range-checked conversions
  // rather than a bare cast.
  g.kind = grid_kind_in(t.kind());
  if (auto* sv = t.sun_visibility()) g.sun_visibility = image_in(*sv);
  g.encoding = lightmap_encoding_in(t.encoding());
  g.gain = t.gain();
  return g;
}

Offset<fb::SkyVis> sky_vis_out(FlatBufferBuilder& b, const BakedSkyVis& s) {
  auto image = image_out(b, s.image);
  fb::Vec3 origin = v3(s.origin);
  fb::GridDims dims = dims_out(s.dims);
  // The step is a single float here, passed by value, unlike the light grid's step, which is a
  // vector.
  return fb::CreateSkyVis(b, &origin, s.step, &dims, image);
}

BakedSkyVis sky_vis_in(const fb::SkyVis& t) {
  BakedSkyVis s;
  // Dims and the image are required, as in light_grid_in, and each is tested before it is
  // dereferenced.
  if (!t.dims()) fail("sky visibility without dims");
  s.dims = dims_in(*t.dims());
  s.origin = v3(t.origin());
  s.step = t.step();
  if (!t.image()) fail("sky visibility without its image");
  s.image = image_in(*t.image());
  return s;
}

// ---- probes and fog volumes ----

Offset<fb::ReflectionProbe> probe_out(FlatBufferBuilder& b, const ReflectionProbe& p) {
  // Without a parallax shape the type stays NONE and the offset null. A union is stored as this
  // pair, so the two must be set together.
  fb::ProbeShape type = fb::ProbeShape::NONE;
  Offset<void> parallax;
  if (p.parallax) {
    if (auto* box = std::get_if<ProbeParallax::Box>(&p.parallax->value)) {
      fb::Vec3 lo = v3(box->lo), hi = v3(box->hi);
      // Union() drops the table's type from the offset; the type code set next to it is what tells
      // a reader which table to expect.
      parallax = fb::CreateProbeBox(b, &lo, &hi).Union();
      type = fb::ProbeShape::ProbeBox;
    } else {
      // std::get throws if the variant holds neither a box nor a sphere, so a third shape cannot
      // be written as a sphere by mistake.
      auto& sphere = std::get<ProbeParallax::Sphere>(p.parallax->value);
      parallax = fb::CreateProbeSphere(b, sphere.radius).Union();
      type = fb::ProbeShape::ProbeSphere;
    }
  }
  fb::Vec3 pos = v3(p.pos);
  fb::Bounds influence = box_out(p.influence);
  return fb::CreateReflectionProbe(b, &pos, &influence, type, parallax, p.cubemap, p.priority,
                                   p.fade, p.intensity);
}

ReflectionProbe probe_in(const fb::ReflectionProbe& t) {
  ReflectionProbe p;
  // Switching on the raw byte lets codes the schema does not know reach the default case and fail.
  // Code 0 means no parallax, 1 a box and 2 a sphere, so these numbers must follow the order of
  // the schema's union.
  uint8_t type = static_cast<uint8_t>(t.parallax_type());
  switch (type) {
    case 0:
      break;
    case 1: {
      // The verifier refuses a type without its value; a missing table reads as zeros.
      ProbeParallax::Box box;
      if (auto* bt = t.parallax_as_ProbeBox()) {
        box.lo = v3(bt->lo());
        box.hi = v3(bt->hi());
      }
      p.parallax = ProbeParallax{box};
      break;
    }
    case 2: {
      // Filled the same way as the box: the radius is overwritten only if the table is there.
      ProbeParallax::Sphere sphere;
      if (auto* st = t.parallax_as_ProbeSphere()) sphere.radius = st->radius();
      p.parallax = ProbeParallax{sphere};
      break;
    }
    default:
      fail("unknown probe shape {}", type);
  }
  p.pos = v3(t.pos());
  p.influence = box_in(t.influence());
  p.cubemap = t.cubemap();
  p.priority = t.priority();
  p.fade = t.fade();
  p.intensity = t.intensity();
  return p;
}

Offset<fb::FogVolume> fog_volume_out(FlatBufferBuilder& b, const FogVolume& f) {
  fb::Bounds bounds = box_out(f.bounds);
  fb::Vec3 color = v3(f.color);
  // An absent variants or variants_not stays absent in the table instead of turning into 0, so a
  // reader can tell the two apart.
  return fb::CreateFogVolume(b, &bounds, &color, f.depth, opt(f.variants), opt(f.variants_not));
}

FogVolume fog_volume_in(const fb::FogVolume& t) {
  FogVolume f;
  f.bounds = box_in(t.bounds());
  f.color = v3(t.color());
  f.depth = t.depth();
  f.variants = opt(t.variants());
  f.variants_not = opt(t.variants_not());
  return f;
}

// Builds one table per item through `one`, then a vector of their offsets in the same order. The
// tables must all be finished before CreateVector starts. items[0] appears only inside decltype,
// which is not evaluated, so an empty span is fine and gives an empty vector.
template <typename T, typename F>
auto tables_out(FlatBufferBuilder& b, std::span<const T> items, F&& one) {
  using O = decltype(one(b, items[0]));
  std::vector<O> offsets;
  offsets.reserve(items.size());
  for (const T& item : items) offsets.push_back(one(b, item));
  return b.CreateVector(offsets);
}

}  // namespace

// ---- post-processing ----

Offset<fb::Post> post_out(FlatBufferBuilder& b, const PostProcess& p) {
  // The builder takes structs by address, so each vector needs a named local that lives until
  // CreatePost returns.
  fb::Vec3 light_tint = v3(p.light_tint), dark_tint = v3(p.dark_tint),
           mid_tint = v3(p.mid_tint), contrast = v3(p.contrast),
           saturation = v3(p.saturation), color_temp = v3(p.color_temp),
           bleach = v3(p.bleach);
  // The arguments are positional and many neighbours are plain floats, so two swapped values would
  // still compile. Check a new field's place against the generated signature.
  return fb::CreatePost(
      b, p.tonemap, p.exposure, opt(p.exposure_min), opt(p.exposure_max), p.exposure_rate,
      p.exposure_compensation, p.bloom_scale, p.bloom_threshold, p.bloom_exponent,
      p.film_contrast, p.film_brightness, p.film_desaturation, &light_tint, &dark_tint, p.gamma,
      opt(p.lut), p.film_slope, p.film_toe, p.film_shoulder, p.film_black_clip,
      p.film_white_clip, p.vignette, &mid_tint, p.mid_start, p.mid_end, p.dark_feather,
      p.light_feather, &contrast, &saturation, &color_temp, &bleach, p.curve_shoulder,
      p.curve_linear, p.curve_linear_angle, p.curve_toe, p.curve_toe_numerator,
      p.curve_toe_denominator);
}

PostProcess post_in(const fb::Post& t) {
  // Fallbacks for vectors missing from the table: mid tint, contrast, saturation and colour
  // temperature read as one, while light tint, dark tint and bleach read as zero. post_out writes
  // all seven, so they matter only for a section where one was left out.
  const Float3 zero{0.0f, 0.0f, 0.0f}, one{1.0f, 1.0f, 1.0f};
  PostProcess p;
  p.tonemap = t.tonemap();
  p.exposure = t.exposure();
  p.exposure_min = opt(t.exposure_min());
  p.exposure_max = opt(t.exposure_max());
  p.exposure_rate = t.exposure_rate();
  p.exposure_compensation = t.exposure_compensation();
  p.bloom_scale = t.bloom_scale();
  p.bloom_threshold = t.bloom_threshold();
  p.bloom_exponent = t.bloom_exponent();
  p.film_contrast = t.film_contrast();
  p.film_brightness = t.film_brightness();
  p.film_desaturation = t.film_desaturation();
  p.light_tint = vec_in(t.light_tint(), zero);
  p.dark_tint = vec_in(t.dark_tint(), zero);
  p.gamma = t.gamma();
  p.lut = opt(t.lut());
  p.film_slope = t.film_slope();
  p.film_toe = t.film_toe();
  p.film_shoulder = t.film_shoulder();
  p.film_black_clip = t.film_black_clip();
  p.film_white_clip = t.film_white_clip();
  p.vignette = t.vignette();
  p.mid_tint = vec_in(t.mid_tint(), one);
  p.mid_start = t.mid_start();
  p.mid_end = t.mid_end();
  p.dark_feather = t.dark_feather();
  p.light_feather = t.light_feather();
  p.contrast = vec_in(t.contrast(), one);
  p.saturation = vec_in(t.saturation(), one);
  p.color_temp = vec_in(t.color_temp(), one);
  p.bleach = vec_in(t.bleach(), zero);
  p.curve_shoulder = t.curve_shoulder();
  p.curve_linear = t.curve_linear();
  p.curve_linear_angle = t.curve_linear_angle();
  p.curve_toe = t.curve_toe();
  p.curve_toe_numerator = t.curve_toe_numerator();
  p.curve_toe_denominator = t.curve_toe_denominator();
  return p;
}

// ---- punctual lights ----

Offset<fb::PunctualLight> punctual_light_out(FlatBufferBuilder& b, const PunctualLight& l) {
  // Left uninitialised on purpose of the branches below: both set the type and the offset, and a
  // new branch must do the same.
  fb::LightShape shape_type;
  Offset<void> shape;
  if (auto* spot = std::get_if<LightShape::Spot>(&l.shape.value)) {
    fb::Vec3 dir = v3(spot->dir);
    shape = fb::CreateSpotLight(b, &dir, spot->inner_cos, spot->outer_cos).Union();
    shape_type = fb::LightShape::SpotLight;
  } else {
    // A point light has no data of its own, but the union still needs a value next to its type, so
    // an empty table is written.
    shape = fb::CreatePointLight(b).Union();
    shape_type = fb::LightShape::PointLight;
  }
  fb::Falloff falloff_type;
  Offset<void> falloff;
  if (auto* q = std::get_if<Falloff::SourceQuadratic>(&l.falloff.value)) {
    falloff = fb::CreateSourceQuadratic(b, q->c, q->l, q->q, q->fifty, q->hundred).Union();
    falloff_type = fb::Falloff::SourceQuadratic;
  } else if (auto* i = std::get_if<Falloff::Iw3>(&l.falloff.value)) {
    falloff = fb::CreateIw3Falloff(b, i->radius).Union();
    falloff_type = fb::Falloff::Iw3Falloff;
  } else {
    // The last branch takes every falloff not matched above and, like the point shape, writes an
    // empty table. A new falloff needs its own branch before this one, or it would be saved as
    // smooth.
    falloff = fb::CreateSmoothFalloff(b).Union();
    falloff_type = fb::Falloff::SmoothFalloff;
  }
  fb::Vec3 pos = v3(l.pos), color = v3(l.color);
  return fb::CreatePunctualLight(b, &pos, &color, l.intensity, l.radius, shape_type, shape,
                                 l.baked, opt(l.shadow_channel), falloff_type, falloff,
                                 opt(l.variants), opt(l.variants_not));
}

PunctualLight punctual_light_in(const fb::PunctualLight& t) {
  PunctualLight l;
  uint8_t shape_type = static_cast<uint8_t>(t.shape_type());
  // Code 0, a light with no shape, is refused along with the unknown codes, unlike a missing
  // falloff, which is accepted below.
  if (shape_type == 1) {
    l.shape.value = LightShape::Point{};
  } else if (shape_type == 2) {
    auto* spot = t.shape_as_SpotLight();
    // The type code and the body are stored separately, so the body is tested before its fields
    // are read.
    if (!spot) fail("spot light without a body");
    l.shape.value = LightShape::Spot{v3(spot->dir()), spot->inner_cos(), spot->outer_cos()};
  } else {
    fail("unknown light shape {}", shape_type);
  }
  uint8_t falloff_type = static_cast<uint8_t>(t.falloff_type());
  switch (falloff_type) {
    // Code 0 means that no falloff was stored. It reads as smooth, the same as code 1, whose empty
    // table has nothing to read.
    case 0:
    case 1:
      l.falloff.value = Falloff::Smooth{};
      break;
    case 2: {
      auto* q = t.falloff_as_SourceQuadratic();
      // As with the spot light, a code whose table is missing is refused rather than filled with
      // made-up values.
      if (!q) fail("quadratic falloff without a body");
      l.falloff.value = Falloff::SourceQuadratic{q->c(), q->l(), q->q(), q->fifty(), q->hundred()};
      break;
    }
    case 3: {
      auto* i = t.falloff_as_Iw3Falloff();
      if (!i) fail("IW3 falloff without a body");
      l.falloff.value = Falloff::Iw3{i->radius()};
      break;
    }
    default:
      fail("unknown light falloff {}", falloff_type);
  }
  l.pos = v3(t.pos());
  l.color = v3(t.color());
  l.intensity = t.intensity();
  l.radius = t.radius();
  l.baked = t.baked();
  l.shadow_channel = opt(t.shadow_channel());
  l.variants = opt(t.variants());
  l.variants_not = opt(t.variants_not());
  return l;
}

// Tests the byte before the cast: codes up to Sh2 pass and anything above fails. A kind added
// after Sh2 needs the bound moved, or its files would be refused.
GridKind grid_kind_in(uint8_t code) {
  if (code > static_cast<uint8_t>(GridKind::Sh2)) fail("unknown light grid kind {}", code);
  return static_cast<GridKind>(code);
}

// Follows the same rule as grid_kind_in, with Gamma8 as the highest accepted code.
LightmapEncoding lightmap_encoding_in(uint8_t code) {
  if (code > static_cast<uint8_t>(LightmapEncoding::Gamma8)) fail("unknown lightmap encoding {}", code);
  return static_cast<LightmapEncoding>(code);
}

// ---- the section ----

std::vector<uint8_t> lighting_encode(const LightingView& level) {
  FlatBufferBuilder b;
  // The children are built one after another into one buffer, so reordering these calls changes
  // the bytes of the section even when the content is the same.
  auto profiles = tables_out(b, level.profiles, profile_out);

  // CreateVectorOfStructs aligns to the struct's alignment; the uninitialised variant
  // aligns to its size and can leave the finished buffer misaligned.
  std::vector<fb::Light> light_rows(level.lights.size());
  // An empty span may have a null data pointer, which memcpy must not be given even for a length
  // of 0.
  if (!level.lights.empty()) {
    std::memcpy(static_cast<void*>(light_rows.data()), level.lights.data(), level.lights.size() * sizeof(BakedLight));
  }
  auto lights = b.CreateVectorOfStructs(light_rows.data(), light_rows.size());

  Offset<fb::LightGrid> grid;
  // A null pointer in the view leaves the offset null, and the root table then has no such field.
  if (level.light_grid) grid = light_grid_out(b, *level.light_grid);
  Offset<fb::SkyVis> sky_vis;
  if (level.sky_vis) sky_vis = sky_vis_out(b, *level.sky_vis);
  auto probes = tables_out(b, level.probes, probe_out);
  auto punctual = tables_out(b, level.punctual_lights, punctual_light_out);
  auto fog = tables_out(b, level.fog_volumes, fog_volume_out);

  std::vector<Offset<flatbuffers::String>> styles;
  styles.reserve(level.light_styles.size());
  // The strings have to exist before the vector of their offsets is started, so they are collected
  // first.
  for (const std::string& s : level.light_styles) styles.push_back(b.CreateString(s));
  auto light_styles = b.CreateVector(styles);

  auto root = fb::CreateLighting(b, profiles, lights, grid, sky_vis, probes, punctual, fog,
                                 light_styles);
  // Finish writes the reference to the root; the buffer must not be read before that.
  b.Finish(root);
  // The builder owns its buffer and frees it on return, so the bytes are copied out.
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

std::vector<uint8_t> lighting_encode(const file::Lighting& level) {
  // The view lives only for this call, so borrowing from `level` is enough.
  return lighting_encode(view_of(level));
}

file::Lighting lighting_decode(std::span<const uint8_t> bytes) {
  // FlatBuffers tables are read in place, so the payload is kept as a local until everything below
  // has been copied out of it.
  const detail::Payload held(bytes);
  const fb::Lighting* root = held.root<fb::Lighting, fb::LightingBinarySchema>();
  file::Lighting out;

  if (auto* profiles = root->profiles()) {
    // The count is checked against the section's byte length before it is used to reserve memory.
    check_count("a lighting section's profiles", profiles->size(), bytes.size());
    out.profiles.reserve(profiles->size());
    for (const fb::Profile* p : *profiles) out.profiles.push_back(profile_in(*p));
  }
  // The size test keeps memcpy away from empty lists. The records are copied as one block, which
  // relies on the size assert at the top of the file.
  if (auto* lights = root->lights(); lights && lights->size() != 0) {
    out.lights.resize(lights->size());
    std::memcpy(out.lights.data(), lights->Data(), lights->size() * sizeof(BakedLight));
  }
  // A missing table leaves the field of `out` as it was constructed.
  if (auto* grid = root->light_grid()) out.light_grid = light_grid_in(*grid);
  if (auto* sv = root->sky_vis()) out.sky_vis = sky_vis_in(*sv);
  if (auto* probes = root->probes()) {
    out.probes.reserve(probes->size());
    for (const fb::ReflectionProbe* p : *probes) out.probes.push_back(probe_in(*p));
  }
  if (auto* punctual = root->punctual_lights()) {
    out.punctual_lights.reserve(punctual->size());
    for (const fb::PunctualLight* l : *punctual) out.punctual_lights.push_back(punctual_light_in(*l));
  }
  if (auto* fog = root->fog_volumes()) {
    out.fog_volumes.reserve(fog->size());
    for (const fb::FogVolume* f : *fog) out.fog_volumes.push_back(fog_volume_in(*f));
  }
  if (auto* styles = root->light_styles()) {
    out.light_styles.reserve(styles->size());
    // A null entry becomes an empty string instead of being skipped, so later styles keep their
    // positions.
    for (const flatbuffers::String* s : *styles) out.light_styles.push_back(s ? s->str() : std::string());
  }
  return out;
}

}  // namespace codec
}  // namespace tesk
