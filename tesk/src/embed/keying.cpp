// Keying a level file that is already on disk: planning, the identity it will have,
// gathering the blobs to keep and the rewrites that key or strip it.
#include <set>

#include "codec/image_table.h"
#include "codec/skies.h"
#include "core/error.h"
#include "core/pool.h"
#include "embed/embed.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "level/build.h"
#include "embed/edit.h"
#include "payload/payload.h"

namespace tesk::embed {

namespace {

const file::Section* find(std::span<const file::Section> sections, file::SectionKind k) {
  const file::Tag t = file::tag_of(k);
  for (const auto& s : sections) {
    if (s.tag == t) return &s;
  }
  return nullptr;
}

void rekey(std::span<file::Section> sections, file::SectionKind k, std::span<const uint8_t> raw) {
  const file::Tag t = file::tag_of(k);
  for (auto& s : sections) {
    if (s.tag != t) continue;
    const std::vector<uint8_t> stored = payload::pack_section(raw);
    s.version = 1;
    s.raw = raw.size();
    s.stored = stored.size();
    s.digest = payload::section_digest(stored);
    return;
  }
}

}  // namespace

std::vector<ImageRef> keyed(std::vector<BakedImage> images, Fresh& fresh) {
  std::vector<ImageRef> refs = pool::map_ordered<ImageRef>(images.size(), [&](size_t i) { return image_ref(images[i]); });
  for (size_t i = 0; i < images.size(); ++i) {
    if (refs[i].blob && !fresh.count(refs[i].blob->key)) fresh.emplace(refs[i].blob->key, std::move(images[i].bytes));
    images[i].bytes = {};
  }
  return refs;
}

KeyedPlan plan(const file::LevelFile& lf) {
  KeyedPlan p;
  if (auto refs = file::texture_refs(lf)) {
    p.textures = std::move(*refs);
  } else if (auto inline_images = file::typed_images(lf, file::SectionKind::Textures)) {
    p.textures = keyed(std::move(*inline_images), p.fresh);
    p.changes = true;
  }
  if (auto refs = file::sky_refs(lf)) {
    p.skies = std::move(*refs);
  } else if (const file::Section* s = find(lf.sections, file::SectionKind::Skies); s && s->version == 0) {
    std::vector<BakedSky> skies = file::skies_with(lf, false);
    std::vector<BakedImage> cubes;
    cubes.reserve(skies.size());
    for (const auto& sky : skies) cubes.push_back(sky.cube);
    std::vector<ImageRef> refs = keyed(std::move(cubes), p.fresh);
    std::vector<SkyRef> out;
    for (size_t i = 0; i < skies.size(); ++i) out.push_back(SkyRef{skies[i].name, refs[i], skies[i].cloud_height});
    p.skies = std::move(out);
    p.changes = true;
  }
  const std::vector<BakedBlob> extra = file::extra_blobs(lf);
  for (const auto& b : extra) p.kinds.emplace(b.key, b.kind);

  std::set<krin::Key> taken;
  auto add = [&](const ImageRef& r) {
    if (r.blob && taken.insert(r.blob->key).second) p.blobs.emplace_back(*r.blob, image_descriptor(r));
  };
  if (p.textures) for (const auto& r : *p.textures) add(r);
  if (p.skies) for (const auto& s : *p.skies) add(s.cube);
  for (const auto& b : extra) {
    if (taken.insert(b.key).second) p.blobs.emplace_back(krin::BlobRef{b.key, b.size}, krin::Descriptor{});
  }
  p.identity = lf.identity();
  return p;
}

uint64_t keyed_identity(std::span<const file::Section> sections, const KeyedPlan& plan) {
  std::vector<file::Section> copy(sections.begin(), sections.end());
  if (plan.textures && find(copy, file::SectionKind::Textures)) {
    rekey(copy, file::SectionKind::Textures, codec::image_refs_encode(*plan.textures));
  }
  if (plan.skies && find(copy, file::SectionKind::Skies)) {
    rekey(copy, file::SectionKind::Skies, codec::sky_refs_encode(*plan.skies));
  }
  return file::identity_of(copy);
}

std::vector<std::pair<krin::Planned, std::vector<uint8_t>>> payloads(const file::LevelFile& lf, const KeyedPlan& plan,
                                                                    const Keep& keep) {
  std::vector<const std::pair<krin::BlobRef, krin::Descriptor>*> kept;
  for (const auto& b : plan.blobs) {
    if (keep(b.first.key)) kept.push_back(&b);
  }
  std::vector<krin::BlobRef> missing;
  for (const auto* b : kept) {
    if (plan.fresh.count(b->first.key)) continue;
    auto st = file::stat(lf, b->first.key);
    if (!st || st->raw != b->first.size) missing.push_back(b->first);
  }
  if (!missing.empty()) throw krin::MissingBlobs("textures, skies and blobs", std::move(missing));

  using Out = std::pair<krin::Planned, std::vector<uint8_t>>;
  return pool::map_ordered<Out>(kept.size(), [&](size_t i) {
    const auto& [ref, desc] = *kept[i];
    auto k = plan.kinds.find(ref.key);
    krin::Planned pl{ref.key, desc, ref.size, k == plan.kinds.end() ? krin::Kind::Image : k->second};
    if (auto f = plan.fresh.find(ref.key); f != plan.fresh.end()) return Out{pl, payload::pack_section(f->second)};
    auto got = file::blob_payload(lf, ref.key);
    if (!got) fail("blob {} went missing", ref.key.hex());
    krin::inflate_blob(got->bytes, ref.size, ref.key);
    return Out{pl, std::move(got->bytes)};
  });
}

Written write(const file::LevelFile& lf, const KeyedPlan& plan, const Keep& keep, const std::string& path) {
  auto blobs = payloads(lf, plan, keep);
  file::Rewrite rw;
  rw.drop.push_back(file::Tag::from_name(file::PACKS_TAG));
  if (plan.textures) {
    rw.put.push_back({codec::image_refs_encode(*plan.textures), file::tag_of(file::SectionKind::Textures), 1, true, false});
  }
  if (plan.skies) {
    rw.put.push_back({codec::sky_refs_encode(*plan.skies), file::tag_of(file::SectionKind::Skies), 1, true, false});
  }
  Written w;
  w.blobs = blobs.size();
  for (const auto& b : blobs) w.bytes += b.second.size();
  if (!blobs.empty()) {
    rw.put.push_back({krin::sealed_bytes(std::move(blobs)), file::Tag::from_name(file::ASSETS_TAG), 0, false, true});
  } else {
    rw.drop.push_back(file::Tag::from_name(file::ASSETS_TAG));
  }
  w.identity = file::rewrite(lf, path, rw);
  return w;
}

uint64_t strip(const file::LevelFile& lf, const std::string& path) {
  for (auto k : {file::SectionKind::Textures, file::SectionKind::Skies}) {
    const file::Section* s = find(lf.sections, k);
    if (s && s->version != 1) {
      fail("the level carries its {} inline: key its images first", file::kind_name(k));
    }
  }
  file::Rewrite rw;
  rw.drop = {file::Tag::from_name(file::ASSETS_TAG), file::Tag::from_name(file::PACKS_TAG)};
  return file::rewrite(lf, path, rw);
}

}  // namespace tesk::embed
