// Level files for tests, built straight from the section codecs: a sample level with
// every section populated, its sections in the three image forms (inline, keyed with
// an embedded store, keyed beside a store file), and a small container writer.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec/acoustics.h"
#include "codec/cameras.h"
#include "codec/entities.h"
#include "codec/image_table.h"
#include "codec/minimap.h"
#include "codec/sites.h"
#include "codec/skies.h"
#include "core/error.h"
#include "core/fs.h"
#include "file/level_builder.h"
#include "file/format.h"
#include "geometry/geometry.h"
#include "geometry/meta.h"
#include "geometry/props.h"
#include "geometry/variants.h"
#include "krin/write.h"
#include "level/blobs.h"
#include "level/level.h"
#include "lighting/lighting.h"
#include "payload/payload.h"
#include "sim/sim.h"

namespace tesk::levelfix {

using fixture::error_of;
using fixture::Part;
using fixture::raw_form;
using fixture::TempDir;

// Table at 64, payloads back to back from the floor in table order.
inline std::vector<uint8_t> assemble(const std::vector<Part>& parts) { return fixture::build_level(parts).bytes; }

// A linear congruential generator whose state wraps modulo 2^32. It steps before each byte is
// taken, and the byte is the top eight bits of the state: seed 1 steps to 0x41C67EA6, so the first
// byte is 0x41. Equal arguments give equal bytes, and a shorter run is a prefix of a longer one
// with the same seed, so tests can predict keys and repeats.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

// An RGBA image of 2x2 texels per layer.
inline BakedImage rgba(uint32_t seed, uint8_t layers = 1, ColorSpace color = ColorSpace::Srgb) {
  BakedImage im;
  im.width = 2;
  im.height = 2;
  im.encoding = ImageEncoding::Rgba8;
  im.color = color;
  im.layers = layers;
  // Four texels of four bytes make 16 bytes a layer, so six layers give 96. The colour space does
  // not enter the bytes: two images that differ only in it have the same content key and share one
  // blob.
  im.bytes = pattern(16u * layers, seed);
  return im;
}

// Builds the keyed form of an image. Key and length are taken from the unpacked bytes, not from
// the packed payload in a store, and must agree with what `store_of` computes for the same buffer.
// An image without bytes keeps its dimensions but gets no blob.
inline ImageRef ref_of(const BakedImage& im) {
  ImageRef r;
  if (!im.bytes.empty()) r.blob = krin::BlobRef{krin::Key::of(im.bytes), im.bytes.size()};
  r.width = im.width;
  r.height = im.height;
  r.color = im.color;
  r.encoding = im.encoding;
  r.mips = im.mips;
  r.layers = im.layers;
  return r;
}

// A sealed store holding each buffer once (repeats merged), payloads packed.
inline std::vector<uint8_t> store_of(const std::vector<std::vector<uint8_t>>& blobs,
                                     krin::Kind kind = krin::Kind::Image) {
  // The map does two jobs: `emplace` ignores a key already present, which merges repeats, and
  // iteration runs in key order, so the store's items come out sorted by key whatever order the
  // caller gave.
  std::map<krin::Key, std::vector<uint8_t>> unique;
  for (const auto& b : blobs) unique.emplace(krin::Key::of(b), b);
  std::vector<std::pair<krin::Planned, std::vector<uint8_t>>> items;
  for (auto& [key, raw] : unique) {
    krin::Planned p;
    p.key = key;
    // The plan records the unpacked size while the payload beside it is packed; a reader needs the
    // former to inflate the blob and check it.
    p.raw = raw.size();
    p.kind = kind;
    items.emplace_back(p, payload::pack_section(raw));
  }
  return krin::sealed_bytes(std::move(items));
}

// The texture coordinates are x and z, so vertices that differ only in y share them.
inline Vertex vertex(float x, float y, float z) {
  Vertex v;
  v.pos = {x, y, z};
  v.normal = {0, 1, 0};
  v.uv = {x, z};
  v.color = {255, 255, 255, 255};
  return v;
}

// A flat unit square in the plane z = 0, faced on both sides. `loops` is one flat run of point
// indexes that `sizes` cuts up: the first four wind one way, the next four the other. The sizes
// must add up to the length of `loops`, here 4 + 4 = 8.
inline BakedHull cube_hull() {
  BakedHull h;
  h.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  h.loops = {0, 1, 2, 3, 3, 2, 1, 0};
  h.sizes = {4, 4};
  return h;
}

// A level with every section populated, every position in range.
inline BakedLevel sample() {
  BakedLevel l;
  l.name = "sample";
  // Every pattern in this level has its own seed, 1 to 12, so no two images or blobs merge. The
  // keyed forms therefore store four blobs: two textures of 16 bytes, a sky of 96 and a blob of
  // 300, 428 bytes in all. Tests count on both numbers, so reusing a seed or adding a texture, sky
  // or blob changes them.
  l.textures = {rgba(1), rgba(2, 1, ColorSpace::Linear)};

  BakedLightmap lm;
  lm.color = rgba(3);
  lm.gain = 1.5f;
  l.lightmaps = {lm};

  BakedMinimap mm;
  mm.bounds = {-8, -8, 8, 8};
  mm.image.width = 4;
  mm.image.height = 4;
  mm.image.bytes = pattern(40, 4);
  MinimapOverlay ov;
  ov.sites = {0};
  ov.x = 1;
  ov.y = 1;
  ov.mask.width = 2;
  ov.mask.height = 2;
  ov.mask.bytes = pattern(20, 5);
  mm.overlays = {ov};
  l.minimap = mm;

  l.cameras = {BakedCamera{"overview", CameraPurpose::Overview, {1, 2, 3}, 90, -30, 0, 75}};
  BakedSite site;
  site.name = "A";
  site.kind = SiteKind::Bombsite;
  site.hi = {1, 1, 1};
  site.team = "red";
  l.sites = {site};

  Material m;
  m.name = "wall";
  m.texture = 0;
  m.maps.normal = 1;
  l.materials = {m};
  l.vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 0, 1)};
  l.indices = {0, 1, 2};
  // The zeros here and below are positions in lists, several of which are filled only further
  // down. Those lists get a single element, so 0 is the one position in range; emptying a list
  // leaves the references to it dangling.
  Batch b;
  b.material = 0;
  b.index_count = 3;
  b.fog = 0;
  b.breakable = 0;
  b.door = 0;
  l.batches = {b};

  // The four colliders each carry a different shape: planes, hull, mesh and an instance, which
  // refers to the collision model `crate` at position 0.
  BakedCollider planes;
  planes.shape = ColliderPlanes{{Plane{{0, 1, 0}, 4}}};
  planes.flags = COLLIDER_LADDER;
  planes.source = 0;
  planes.breakable = 0;
  BakedCollider hull;
  hull.shape = cube_hull();
  hull.door = 0;
  hull.mover = 0;
  BakedCollider mesh;
  mesh.shape = BakedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
  mesh.kind = ColliderKind::Mesh;
  mesh.ride = 0;
  mesh.climb = 0;
  BakedCollider inst;
  inst.shape = ColliderInstance{0, {5, 0, 5}, {0, 0, 0, 1}, {2, 2, 2}};
  inst.kind = ColliderKind::Prop;
  l.colliders = {planes, hull, mesh, inst};
  BakedCollisionModel cm;
  cm.name = "crate";
  cm.mesh = BakedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
  cm.hi = {1, 1, 0};
  l.collision_models = {cm};
  l.collider_sources = {"brushes"};

  BakedBreakable br;
  br.health = 50;
  br.door = 0;
  br.mover = 0;
  br.site = 0;
  br.stages = {Stage{10, {0}, {0}}};
  l.breakables = {br};
  BakedDoor door;
  door.kind = DoorSlide{{0, 1, 0}, 64};
  door.speed = 100;
  l.doors = {door};
  BakedTrigger trig;
  trig.kind = TriggerTeleport{0};
  l.triggers = {trig};
  l.teleport_dests = {BakedTeleportDest{{3, 0, 3}, 180}};
  BakedMover mover;
  mover.kind = MoverKind::Train;
  mover.path = {Waypoint{{0, 10, 0}, 1, 50}};
  mover.batches = {0};
  mover.props = {0};
  l.movers = {mover};
  BakedRide ride;
  ride.path = {{0, 0, 0}, {10, 0, 0}};
  ride.mounts = {0, 1};
  l.rides = {ride};
  BakedClimb climb;
  climb.up = {0, 1, 0};
  l.climbs = {climb};
  BakedUse use;
  // The second target names use 0, which is this very use, so code that follows targets meets a
  // cycle.
  use.targets = {Target{0, TargetKind::Door}, Target{0, TargetKind::Use}, Target{0, TargetKind::Ride}};
  l.uses = {use};
  // The `message` key occurs twice with different values; an encoding that folded the pairs into a
  // map would lose one of them.
  l.entities = {Entity{"worldspawn", {{"message", "hello"}, {"message", "again"}}}};
  Spawn sp;
  sp.kind = SpawnKind::Team;
  sp.team = "blue";
  l.spawns = {sp};
  BakedHurtVolume hurt;
  hurt.name = "lava";
  hurt.kind = HurtDamage{10, 0.5f};
  l.hurt_volumes = {hurt};

  LightingProfile day;  // "map"
  day.lightmap = 0;
  day.sky = 0;
  LightingProfile night;
  night.name = "night";
  // `post` has to be given a value before the next line reaches through it.
  night.post = PostProcess{};
  night.post->lut = 1;
  l.profiles = {day, night};
  BakedSky sky;
  sky.name = "clouds";
  sky.cube = rgba(6, 6);
  sky.cloud_height = 512;
  l.skies = {sky};
  BakedLight light;
  light.range = 100;
  l.lights = {light};
  l.cubemaps = {rgba(7, 6)};
  ReflectionProbe probe;
  probe.cubemap = 0;
  probe.intensity = 1;
  l.probes = {probe};
  PunctualLight pl;
  pl.intensity = 2;
  l.punctual_lights = {pl};
  BakedLightGrid grid;
  grid.ambient = rgba(8);
  grid.directional = rgba(9);
  grid.direction = rgba(10);
  grid.dims = {1, 1, 1};
  l.light_grid = grid;
  BakedSkyVis vis;
  vis.image = rgba(11);
  vis.dims = {1, 1, 1};
  l.sky_vis = vis;
  l.fog_volumes = {FogVolume{}};
  l.light_styles = {"mmnmmommommnonmmonqnmmo"};

  l.acoustics.probes = {BakedAcousticProbe{{0, 1, 0}, 0, 0, 10, 20}};
  l.acoustics.edges = {BakedAcousticEdge{std::nullopt, 0, 1, false}};
  l.acoustics.rooms = {BakedAcousticRoom{1, 0.5f, 3, 0.2f, false}};

  BakedPropModel pm;
  pm.name = "barrel";
  pm.meshes = {BakedPropMesh{0, 0, 3}};
  pm.hulls = {cube_hull()};
  pm.lods = {BakedPropLod{0, 1, 0}};
  l.props.models = {pm};
  l.props.vertices = {vertex(0, 0, 0), vertex(0, 1, 0), vertex(1, 0, 0)};
  l.props.indices = {0, 1, 2};
  BakedProp prop;
  prop.model = 0;
  l.props.props = {prop};

  l.meta.title = "Sample";
  l.meta.author = "tests";
  l.meta.kind = MapKind::Q3;
  l.meta.tags = {{"mode", "ctf"}};
  l.variants.variants = {Variant{"day", "Day", std::nullopt, false, {}}};
  l.extensions = {file::Extension{"tesk.notes", {'h', 'i'}, 2, false}};
  std::vector<uint8_t> blob = pattern(300, 12);
  // The key and size must come from the same bytes that are stored, since the key is what a reader
  // checks the inflated payload against.
  l.blobs = {BakedBlob{krin::Key::of(blob), blob.size(), krin::Kind::Mesh, blob}};
  l.bounds = {-10, -10, -10, 10, 10, 10};
  l.kill_y = -100;
  return l;
}

// Selects how `sections_of` writes textures (version 0 inline, version 1 as references), whether
// it lists blobs, and where the store goes.
enum class Form {
  Inline,    // textures inline; skies keyed into an embedded store (no inline sky writer)
  Embedded,  // every image and blob in the level's own store
  Thin,      // every image and blob in a store file beside the level
};

struct Sections {
  std::vector<Part> parts;
  // Stays empty except for `Thin`, where the caller has to put it in a file beside the level
  // itself.
  std::vector<uint8_t> outside;  // the store a thin level needs
};

inline LightingView lighting_view(const BakedLevel& l) { return lighting_of(l); }

// The level's sections as the section codecs give them.
inline Sections sections_of(const BakedLevel& l, Form form) {
  Sections out;
  auto& p = out.parts;
  p.push_back({"meta", 0, 1, codec::meta_encode(l.name, l.meta)});
  p.push_back({"variants", 0, 1, codec::variants_encode(l.variants)});
  p.push_back({"sim", 8, 1, codec::sim_encode(l)});
  p.push_back({"geometry", 3, 1, codec::geometry_encode(l.materials, l.vertices, l.indices, l.batches)});

  // Raw buffers bound for the store: textures first, then skies, then blobs. The order has no
  // effect on the result, as `store_of` sorts by key.
  std::vector<std::vector<uint8_t>> stored_blobs;
  if (form == Form::Inline) {
    p.push_back({"textures", 0, 1, codec::images_encode(l.textures)});
  } else {
    std::vector<ImageRef> refs;
    for (const BakedImage& t : l.textures) {
      refs.push_back(ref_of(t));
      stored_blobs.push_back(t.bytes);
    }
    p.push_back({"textures", 1, 1, codec::image_refs_encode(refs)});
  }
  p.push_back({"lightmaps", 0, 1, codec::lightmaps_encode(l.lightmaps)});
  // Skies are references in every form, so even an inline level needs a store, holding just its
  // sky images. Lightmaps and cubemaps go the other way: their bytes stay in their own sections
  // and never enter the store.
  std::vector<SkyRef> skies;
  std::vector<std::vector<uint8_t>> sky_blobs;
  for (const BakedSky& s : l.skies) {
    skies.push_back(SkyRef{s.name, ref_of(s.cube), s.cloud_height});
    sky_blobs.push_back(s.cube.bytes);
  }
  p.push_back({"skies", 1, 1, codec::sky_refs_encode(skies)});
  if (l.minimap) p.push_back({"minimap", 1, 1, codec::minimap_encode(*l.minimap)});
  p.push_back({"lighting", 2, 1, codec::lighting_encode(lighting_view(l))});
  p.push_back({"entities", 0, 1, codec::entities_encode(l.entities)});
  p.push_back({"cubemaps", 0, 1, codec::images_encode(l.cubemaps)});
  p.push_back({"acoustics", 0, 1, codec::acoustics_encode(l.acoustics)});
  p.push_back({"props", 3, 1, codec::props_encode(l.props)});
  p.push_back({"cameras", 0, 1, codec::cameras_encode(l.cameras)});
  p.push_back({"sites", 2, 1, codec::sites_encode(l.sites)});
  // The identity flag becomes 0 or 1 in the part, as with the literal 1 of the sections above. The
  // sample's `tesk.notes` thus gets version 2 and flag 0.
  for (const file::Extension& e : l.extensions) p.push_back({e.name, e.version, uint16_t(e.identity), e.bytes});

  // An inline level leaves the list out even when the model has blobs, which is why `as_read`
  // clears them for that form. An empty list writes no section in any form.
  if (form != Form::Inline && !l.blobs.empty()) p.push_back({"tesk.blobs", 0, 1, blobs_encode(l.blobs)});
  stored_blobs.insert(stored_blobs.end(), sky_blobs.begin(), sky_blobs.end());
  if (form != Form::Inline) {
    for (const BakedBlob& b : l.blobs)
      if (b.bytes) stored_blobs.push_back(*b.bytes);  // a record without bytes names a blob no store holds
  }
  // No kind is passed, so every entry is marked as an image, the sample's mesh blob included.
  std::vector<uint8_t> store = store_of(stored_blobs);
  if (form == Form::Thin) {
    out.outside = std::move(store);
  } else {
    // Added last, so `assemble` places the store after all other payloads. Its identity flag is 0,
    // which keeps the store apart from the sections that carry 1.
    p.push_back({"tesk.assets", 0, 0, std::move(store), true});
  }
  return out;
}

// The model as an inline read gives it back: the blob list travels only with keyed forms.
inline BakedLevel as_read(BakedLevel l, Form form, bool blob_bytes) {
  // The level is taken by value, so the caller's model keeps its blobs.
  if (form == Form::Inline) l.blobs.clear();
  if (!blob_bytes) {
    // Only the bytes go; key, size and kind stay, as when the blob list is read without the store.
    // A reset value is not the same as an empty buffer, which stands for a blob of zero bytes.
    for (BakedBlob& b : l.blobs) b.bytes.reset();
  }
  return l;
}

}  // namespace tesk::levelfix
