/*
 * Turns an opened level file into the in-memory level. Small sections are unpacked whole and then
 * decoded, while geometry and inline images are read in two steps: the tables first, then the bulk
 * bytes straight into their final buffers, with a plain decode of the whole payload as fallback.
 * Build merges the decoded sections into one level around textures and skies supplied by its
 * caller. The loaders on top differ in how they treat absent image blobs and in whether they
 * validate. When several parts are broken, the error reported is that of the serial order:
 * textures, skies, then the sections.
 */
#include "level/build.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "codec/image_table.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "payload/payload.h"
#include "level/blobs.h"

namespace tesk::file {
namespace {

// With several sections of one kind the first in file order wins. The pointer refers into
// lf.sections, so it holds only while that list is unchanged; null means there is no such section.
const Section* first_of(const LevelFile& lf, SectionKind kind) {
  const Tag tag = tag_of(kind);
  for (const Section& s : lf.sections) {
    if (s.tag == tag) return &s;
  }
  return nullptr;
}

// Runs `a` and `b` at once on the pool and fails as running them one after the other
// would: with a's error when both fail.
void both(pool::FnRef<void()> a, pool::FnRef<void()> b) {
  // Each task keeps its own exception, so neither error leaves the join early and the choice
  // between them does not depend on which task fails first. When both fail, b's error is dropped.
  std::exception_ptr ea, eb;
  pool::join(
      [&] {
        try {
          a();
        } catch (...) {
          ea = std::current_exception();
        }
      },
      [&] {
        try {
          b();
        } catch (...) {
          eb = std::current_exception();
        }
      });
  if (ea) std::rethrow_exception(ea);
  if (eb) std::rethrow_exception(eb);
}

std::string context_of(SectionKind kind) { return fmt::format("`.tesk` {} section", kind_name(kind)); }

// The common accessor: absent or of an unread version gives `T{}`.
template <typename T, typename Decode>
T optional_section(const LevelFile& lf, SectionKind kind, Decode decode) {
  const Section* s = first_of(lf, kind);
  if (!s || !accepts(kind, s->version)) return T{};
  // Unpacking stays outside with_context, so only decode failures get the section's name here.
  std::vector<uint8_t> raw = lf.raw_of(*s);
  return with_context(context_of(kind), [&]() -> T { return decode(raw); });
}

}  // namespace

Sim sim(const LevelFile& lf) {
  std::vector<uint8_t> raw = *lf.core(SectionKind::Sim);
  Sim view = with_context(context_of(SectionKind::Sim), [&] { return codec::sim_decode(raw); });
  // The decoded value is adjusted by the version in the section header. The lookup cannot be null
  // at this point, because core has already delivered this section.
  codec::sim_upgrade_flags(view, first_of(lf, SectionKind::Sim)->version);
  return view;
}

namespace {

// A section's payload read in two steps (payload::Scatter) on the file's positioned reads.
struct Placing {
  // Both are references, so a Placing must not outlive the file or the section it was made from.
  const LevelFile& lf;
  const Section& s;
  // Declared before sc because members are initialized in declaration order and sc is built from
  // it. The lambda captures this, so a Placing has to stay where it was constructed; a copy would
  // still read through the old object.
  std::function<void(uint64_t, std::span<uint8_t>)> read;
  payload::Scatter sc;

  // Read offsets count from the start of the stored payload, hence the added s.offset. The comma
  // expression runs check_stored before the stored size is handed to the Scatter.
  Placing(const LevelFile& f, const Section& sec)
      : lf(f), s(sec), read([this](uint64_t at, std::span<uint8_t> out) { lf.read_at(s.offset + at, out); }),
        sc((lf.check_stored(s), s.stored), s.raw, read) {}
  std::span<const uint8_t> need(uint64_t at, uint64_t n) { return sc.need(at, n); }
};

// Puts bytes placed elsewhere back into the raw buffer, for a plain decode.
void put_back(std::vector<uint8_t>& raw, uint64_t at, const void* from, size_t n) {
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
  // There is no bounds check: at + n has to lie within raw.
  if (n) std::memcpy(raw.data() + at, from, n);
}

// The geometry with its vertex and index data unpacked straight into their vectors.
Geometry placed_geometry(const LevelFile& lf, const Section& s) {
  Placing p(lf, s);
  std::optional<codec::GeometryArrays> at =
      codec::geometry_arrays(p.sc.size(), [&](uint64_t a, uint64_t n) { return p.need(a, n); });
  // Without a usable layout nothing is placed: finish gets no targets, take yields the whole
  // payload, and the plain decoder gives the result or the error.
  if (!at) {
    p.sc.finish({});
    return codec::geometry_decode(p.sc.take());
  }
  // An open vertex list takes everything to the end until its count is known.
  const uint64_t v_bytes = at->vertices_open ? p.sc.size() - at->vertices_at : uint64_t{at->vertices} * sizeof(Vertex);
  // Rounded up, since an open range need not be a multiple of the vertex size. If a Vertex had 48
  // bytes, 100 open bytes would give (100 + 47) / 48 = 3 elements, room for 144.
  std::vector<Vertex> vertices = unfilled_vector<Vertex>(static_cast<size_t>((v_bytes + sizeof(Vertex) - 1) / sizeof(Vertex)));
  std::vector<uint32_t> indices = unfilled_vector<uint32_t>(at->indices);
  auto* v_data = reinterpret_cast<uint8_t*>(vertices.data());
  std::vector<payload::Scatter::Target> targets;
  if (v_bytes) targets.push_back({at->vertices_at, v_bytes, v_data});
  if (at->indices) targets.push_back({at->indices_at, uint64_t{at->indices} * 4, reinterpret_cast<uint8_t*>(indices.data())});
  // The two arrays may lie in either order in the payload, so the targets are put in ascending
  // offset order before finish.
  std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  p.sc.finish(targets);
  // Offsets in raw are still those of the full payload, but the bytes of the target ranges went to
  // the vectors and are in raw only after put_back.
  std::vector<uint8_t> raw = p.sc.take();
  // Copies all v_bytes out of the vertex vector, so it may run only while that vector still covers
  // the whole range, not after it has been shrunk below.
  auto whole = [&] {
    // Decode the whole bytes as they are.
    put_back(raw, at->vertices_at, v_data, static_cast<size_t>(v_bytes));
    put_back(raw, at->indices_at, indices.data(), indices.size() * 4);
    return codec::geometry_decode(raw);
  };
  if (at->vertices_open) {
    if (!codec::settle_vertices(raw, *at)) return whole();  // a list past the end: the plain error
    // What follows the vertex data goes back to the rest.
    const size_t used = size_t{at->vertices} * sizeof(Vertex);
    // Has to come before the resize, which drops these elements. With 48-byte vertices, 480 open
    // bytes and a settled count of 7, used is 336 and the last 144 bytes return to vertices_at +
    // 336.
    put_back(raw, at->vertices_at + used, v_data + used, static_cast<size_t>(v_bytes - used));
    vertices.resize(at->vertices);
  }
  // The fallbacks below copy from both vectors again, so they rely on an empty result leaving the
  // contents as they were.
  if (std::optional<Geometry> g = codec::geometry_decode_placed(raw, *at, vertices, indices)) return std::move(*g);
  // Other tables reach into those ranges.
  if (vertices.size() * sizeof(Vertex) < v_bytes) {
    // The list was shrunk and its tail is already back in raw, so just the kept vertices and the
    // indices are still to be copied.
    put_back(raw, at->vertices_at, v_data, vertices.size() * sizeof(Vertex));
    put_back(raw, at->indices_at, indices.data(), indices.size() * 4);
    return codec::geometry_decode(raw);
  }
  return whole();
}

// The inline images of a section with their bytes unpacked straight into their buffers.
std::vector<BakedImage> placed_images(const LevelFile& lf, const Section& s) {
  Placing p(lf, s);
  // Compressed chunks first, all at once: the tables sit between the images, so finding
  // them would otherwise inflate those chunks one by one.
  p.sc.inflate_compressed();
  std::optional<std::vector<codec::ImageBytesAt>> at =
      codec::image_bytes_at(p.sc.size(), [&](uint64_t a, uint64_t n) { return p.need(a, n); });
  if (!at) {
    p.sc.finish({});
    return codec::images_decode(p.sc.take());
  }
  // Slot i belongs to table entry i throughout. Sorting further down reorders the targets alone,
  // so this pairing survives for the placed decode and for the fallback.
  std::vector<std::vector<uint8_t>> bytes(at->size());
  std::vector<payload::Scatter::Target> targets;
  for (size_t i = 0; i < at->size(); ++i) {
    // An image without bytes keeps an empty buffer and adds no target; put_back later skips it as
    // well.
    if (!(*at)[i].n) continue;
    bytes[i] = unfilled_bytes((*at)[i].n);
    targets.push_back({(*at)[i].at, (*at)[i].n, bytes[i].data()});
  }
  std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  p.sc.finish(targets);
  std::vector<uint8_t> raw = p.sc.take();
  if (auto images = codec::images_decode_placed(raw, *at, bytes)) return std::move(*images);
  // The placed decode declined, so every buffer returns to its own offset and the payload is
  // decoded as if nothing had been placed.
  for (size_t i = 0; i < at->size(); ++i) put_back(raw, (*at)[i].at, bytes[i].data(), bytes[i].size());
  return codec::images_decode(raw);
}

}  // namespace

Geometry geometry(const LevelFile& lf) {
  const Section* s = first_of(lf, SectionKind::Geometry);
  // Missing or of a version not read: the error of `core`.
  if (!s || !accepts(SectionKind::Geometry, s->version)) return codec::geometry_decode(*lf.core(SectionKind::Geometry));
  // Reading and unpacking happen inside placed_geometry, so their failures carry the section's
  // name too.
  return with_context(context_of(SectionKind::Geometry), [&] { return placed_geometry(lf, *s); });
}

Lighting lighting(const LevelFile& lf) {
  return optional_section<Lighting>(lf, SectionKind::Lighting, [](auto& b) { return codec::lighting_decode(b); });
}

std::vector<BakedLightmap> lightmaps(const LevelFile& lf) {
  return optional_section<std::vector<BakedLightmap>>(lf, SectionKind::Lightmaps,
                                                      [](auto& b) { return codec::lightmaps_decode(b); });
}

std::optional<BakedMinimap> minimap(const LevelFile& lf) {
  // The optional tells an absent section from one that was decoded, which a default minimap could
  // not.
  return optional_section<std::optional<BakedMinimap>>(
      lf, SectionKind::Minimap, [](auto& b) { return std::optional<BakedMinimap>(codec::minimap_decode(b)); });
}

std::vector<BakedCamera> cameras(const LevelFile& lf) {
  return optional_section<std::vector<BakedCamera>>(lf, SectionKind::Cameras,
                                                    [](auto& b) { return codec::cameras_decode(b); });
}

std::vector<BakedSite> sites(const LevelFile& lf) {
  return optional_section<std::vector<BakedSite>>(lf, SectionKind::Sites,
                                                  [](auto& b) { return codec::sites_decode(b); });
}

Variants variants(const LevelFile& lf) {
  return optional_section<Variants>(lf, SectionKind::Variants, [](auto& b) { return codec::variants_decode(b); });
}

std::vector<Entity> entities(const LevelFile& lf) {
  return optional_section<std::vector<Entity>>(lf, SectionKind::Entities,
                                               [](auto& b) { return codec::entities_decode(b); });
}

std::vector<BakedImage> cubemaps(const LevelFile& lf) {
  return typed_images(lf, SectionKind::Cubemaps).value_or(std::vector<BakedImage>{});
}

BakedAcoustics acoustics(const LevelFile& lf) {
  return optional_section<BakedAcoustics>(lf, SectionKind::Acoustics,
                                          [](auto& b) { return codec::acoustics_decode(b); });
}

BakedProps props(const LevelFile& lf) {
  return optional_section<BakedProps>(lf, SectionKind::Props, [](auto& b) { return codec::props_decode(b); });
}

std::optional<LevelInfo> typed_meta(const LevelFile& lf) {
  return optional_section<std::optional<LevelInfo>>(
      lf, SectionKind::Meta, [](auto& b) { return std::optional<LevelInfo>(codec::meta_decode(b)); });
}

std::optional<std::vector<BakedImage>> typed_images(const LevelFile& lf, SectionKind kind) {
  const Section* s = first_of(lf, kind);
  // An empty optional means no readable section; a readable section that holds no images gives an
  // empty list instead.
  if (!s || !accepts(kind, s->version)) return std::nullopt;
  return with_context(context_of(kind), [&] { return placed_images(lf, *s); });
}

LevelInfo info(const LevelFile& lf) {
  // With a meta section the sim section is not touched, so a missing or broken sim section fails
  // this call only when there is no meta to use.
  if (std::optional<LevelInfo> m = typed_meta(lf)) return std::move(*m);
  Sim view = sim(lf);
  return LevelInfo{std::move(view.name), std::move(view.meta)};
}

std::vector<BakedImage> textures_with(const LevelFile& lf, bool lenient) {
  // A keyed section with no refs still returns here with an empty list and never reaches the
  // inline decoder. The lenient flag has no effect on inline images.
  if (std::optional<std::vector<ImageRef>> refs = texture_refs(lf)) return resolve_with(lf, "textures", *refs, lenient);
  return typed_images(lf, SectionKind::Textures).value_or(std::vector<BakedImage>{});
}

BakedLevel build(const LevelFile& lf, std::vector<BakedImage> textures, std::vector<BakedSky> skies) {
  // The two large sections read, inflate and decode side by side.
  Sim view;
  Geometry geo;
  // Sim goes first because its error wins when both sections fail. Each task writes its own
  // variable, and both are read only after the join.
  both([&] { view = sim(lf); }, [&] { geo = geometry(lf); });
  Lighting light = lighting(lf);
  std::optional<LevelInfo> meta = typed_meta(lf);

  BakedLevel l;
  l.lightmaps = lightmaps(lf);
  l.minimap = minimap(lf);
  l.cameras = cameras(lf);
  l.sites = sites(lf);
  l.variants = variants(lf);
  l.entities = entities(lf);
  // An absent or unread lighting section decodes to an empty profile list, as does one that lists
  // none. Either way the level ends up with at least one profile.
  if (light.profiles.empty()) {
    l.profiles = {LightingProfile::default_profile()};
  } else {
    l.profiles = std::move(light.profiles);
  }
  l.cubemaps = cubemaps(lf);
  l.acoustics = acoustics(lf);
  l.props = props(lf);
  l.extensions = lf.extensions();
  // These records come without bytes; the strict loader fills them later.
  l.blobs = extra_blobs(lf);

  // Name and metadata are taken together from one source and never mixed, so an empty name in the
  // meta section is not replaced by the sim's.
  if (meta) {
    l.name = std::move(meta->name);
    l.meta = std::move(meta->meta);
  } else {
    l.name = std::move(view.name);
    l.meta = std::move(view.meta);
  }
  l.textures = std::move(textures);
  l.skies = std::move(skies);
  l.materials = std::move(geo.materials);
  l.vertices = std::move(geo.vertices);
  l.indices = std::move(geo.indices);
  l.batches = std::move(geo.batches);
  l.colliders = std::move(view.colliders);
  l.collision_models = std::move(view.collision_models);
  l.collider_sources = std::move(view.collider_sources);
  l.breakables = std::move(view.breakables);
  l.doors = std::move(view.doors);
  l.triggers = std::move(view.triggers);
  l.teleport_dests = std::move(view.teleport_dests);
  l.movers = std::move(view.movers);
  l.rides = std::move(view.rides);
  l.climbs = std::move(view.climbs);
  l.uses = std::move(view.uses);
  l.spawns = std::move(view.spawns);
  l.hurt_volumes = std::move(view.hurt_volumes);
  l.bounds = view.bounds;
  l.kill_y = view.kill_y;
  l.lights = std::move(light.lights);
  l.probes = std::move(light.probes);
  l.punctual_lights = std::move(light.punctual_lights);
  l.light_grid = std::move(light.light_grid);
  l.sky_vis = std::move(light.sky_vis);
  l.fog_volumes = std::move(light.fog_volumes);
  l.light_styles = std::move(light.light_styles);
  return l;
}

BakedLevel level_at_hand(const LevelFile& lf) {
  // The images beside the rest of the level; the result and any error are those of
  // the serial order (textures, skies, then the sections).
  std::vector<BakedImage> textures;
  std::vector<BakedSky> skies;
  BakedLevel l;
  both(
      [&] {
        // Textures and skies share one task so that a texture error still comes before a sky
        // error, and both before any error from build.
        textures = textures_with(lf, true);
        skies = skies_with(lf, true);
      },
      [&] { l = build(lf, {}, {}); });
  // Build was given empty lists and does not look at them, so the images can be filled in once
  // both tasks have ended.
  l.textures = std::move(textures);
  l.skies = std::move(skies);
  return l;
}

BakedLevel level_with_textures(const LevelFile& lf, std::vector<BakedImage> textures) {
  // Skies are resolved before build runs, so a missing sky blob is reported ahead of a broken
  // section.
  std::vector<BakedSky> skies = skies_with(lf, false);
  return build(lf, std::move(textures), std::move(skies));
}

BakedLevel level(const LevelFile& lf) {
  BakedLevel l = level_with_textures(lf, textures_with(lf, false));
  for (BakedBlob& b : l.blobs) {
    std::optional<krin::Payload> p = blob_payload(lf, b.key);
    // A blob that no store holds leaves bytes empty and is no error here, unlike a missing image
    // blob. The size and key come from the level's record, not from the store.
    if (p) b.bytes = krin::inflate_blob_owned(std::move(p->bytes), b.size, b.key);
  }
  // Runs last, when all lists are in place, and throws on the first inconsistency, so the caller
  // gets no partly checked level.
  l.validate_with(l.textures.size());
  return l;
}

}  // namespace tesk::file
