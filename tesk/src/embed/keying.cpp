// Keying a level file that is already on disk: planning, the identity it will have,
// gathering the blobs to keep and the rewrites that key or strip it.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "codec/image_table.h"
#include "codec/skies.h"
#include "core/blake3.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "embed/embed.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "level/build.h"
#include "embed/edit.h"
#include "payload/payload.h"

namespace tesk::embed {

namespace {

// Returns a pointer into `sections`, valid only while the caller's storage lives. If a tag
// repeats, the first entry wins; null means the level has no such section.
const file::Section* find(std::span<const file::Section> sections, file::SectionKind k) {
  const file::Tag t = file::tag_of(k);
  for (const auto& s : sections) {
    if (s.tag == t) return &s;
  }
  return nullptr;
}

// Makes a table entry read as if its section had been written in keyed form. `raw` is packed just
// to learn the stored size and digest, and the packed bytes are then dropped. Offset and flags
// stay as they were, and a kind with no entry is left out rather than added.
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
  // All refs are computed before any bytes move, because `image_ref` needs the bytes that the loop
  // below takes away.
  std::vector<ImageRef> refs = pool::map_ordered<ImageRef>(images.size(), [&](size_t i) { return image_ref(images[i]); });
  for (size_t i = 0; i < images.size(); ++i) {
    // Images with the same key share one entry: for keys A, B, A, `fresh` ends with two blobs and
    // the third image adds nothing. An image without a blob still gets its ref.
    if (refs[i].blob && !fresh.count(refs[i].blob->key)) fresh.emplace(refs[i].blob->key, std::move(images[i].bytes));
    images[i].bytes = {};
  }
  return refs;
}

// Only reads the level. Sections that already hold refs are taken as they are, while inline ones
// are keyed here, which fills `fresh` and sets `changes`. `textures` or `skies` left unset tells
// the later steps to leave that section alone.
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
    // Cube i belongs to sky i, and `keyed` keeps that order, so the loop below can join each ref
    // to its name and cloud height by index.
    for (const auto& sky : skies) cubes.push_back(sky.cube);
    std::vector<ImageRef> refs = keyed(std::move(cubes), p.fresh);
    std::vector<SkyRef> out;
    for (size_t i = 0; i < skies.size(); ++i) out.push_back(SkyRef{skies[i].name, refs[i], skies[i].cloud_height});
    p.skies = std::move(out);
    p.changes = true;
  }
  const std::vector<BakedBlob> extra = file::extra_blobs(lf);
  // Just the extra blobs get an entry here; a key that is absent from `kinds` is later written as
  // `krin::Kind::Image`.
  for (const auto& b : extra) p.kinds.emplace(b.key, b.kind);

  // Each key is listed once, at its first use: textures, then sky cubes, then extra blobs.
  // `payloads` and `as_is` both follow this order, so changing it changes the layout of the store.
  // An extra blob sharing its key with an image keeps the image's descriptor, though its kind
  // still comes from `kinds`.
  std::set<krin::Key> taken;
  auto add = [&](const ImageRef& r) {
    if (r.blob && taken.insert(r.blob->key).second) p.blobs.emplace_back(*r.blob, image_descriptor(r));
  };
  if (p.textures) for (const auto& r : *p.textures) add(r);
  if (p.skies) for (const auto& s : *p.skies) add(s.cube);
  for (const auto& b : extra) {
    if (taken.insert(b.key).second) p.blobs.emplace_back(krin::BlobRef{b.key, b.size}, krin::Descriptor{});
  }
  // This is the identity of the level as it stands now; `keyed_identity` gives the one it will
  // have after keying.
  p.identity = lf.identity();
  return p;
}

// Works on a copy of the table, so the caller's entries stay untouched. The refs go through the
// same encoders that `write` uses, and the two must stay in step for the predicted identity to
// match the written one.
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
  // Looks up every kept blob before any packing starts, so that one error can list all the missing
  // ones. Blobs in `fresh` need no lookup, and a stored blob whose raw size differs from the ref
  // counts as missing.
  std::vector<krin::BlobRef> missing;
  for (const auto* b : kept) {
    if (plan.fresh.count(b->first.key)) continue;
    auto st = file::stat(lf, b->first.key);
    if (!st || st->raw != b->first.size) missing.push_back(b->first);
  }
  if (!missing.empty()) throw krin::MissingBlobs("textures, skies and blobs", std::move(missing));

  using Out = std::pair<krin::Planned, std::vector<uint8_t>>;
  // The work runs on the pool but the results come back in plan order, which sets the order of the
  // payloads in the store.
  return pool::map_ordered<Out>(kept.size(), [&](size_t i) {
    const auto& [ref, desc] = *kept[i];
    auto k = plan.kinds.find(ref.key);
    krin::Planned pl{ref.key, desc, ref.size, k == plan.kinds.end() ? krin::Kind::Image : k->second};
    if (auto f = plan.fresh.find(ref.key); f != plan.fresh.end()) return Out{pl, payload::pack_section(f->second)};
    auto got = file::blob_payload(lf, ref.key);
    if (!got) fail("blob {} went missing", ref.key.hex());
    // A payload from the level is passed on in its stored form without being packed again, so it
    // is checked against its size and key first; otherwise damage would be carried into the new
    // file.
    krin::check_blob(got->bytes, ref.size, ref.key);
    return Out{pl, std::move(got->bytes)};
  });
}

namespace {

constexpr uint64_t PIECE = blake3::PieceHasher::PIECE;

// Whether section `s` of `file` holds `want` when given, else bytes that match the
// section's digest; read through one buffer.
bool holds(const fs::File& file, const file::Section& s, const std::vector<uint8_t>* want) {
  // Besides being a quick refusal, equal sizes keep the offsets into `want` below within its
  // range.
  if (want && want->size() != s.stored) return false;
  blake3::PieceHasher hasher(want ? 0 : s.stored);
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(PIECE, s.stored)));
  // The last read is cut to what is left: a section of two and a half pieces is read as two full
  // pieces and a half one. An empty section reads nothing.
  for (uint64_t done = 0; done < s.stored;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(PIECE, s.stored - done));
    const std::span<uint8_t> got(piece.data(), n);
    file.read_exact_at(s.offset + done, got);
    if (want) {
      if (!std::equal(got.begin(), got.end(), want->begin() + static_cast<ptrdiff_t>(done))) return false;
    } else {
      hasher.update(got);
    }
    done += n;
  }
  if (want) return true;
  const blake3::Hash h = hasher.finalize();
  // Compares only as many bytes as the table entry's digest has, which is a prefix of the full
  // BLAKE3 hash.
  return std::equal(s.digest.begin(), s.digest.end(), h.begin());
}

// The refs section `write` puts for textures or skies, when it is the section the level
// already holds: same version, flags, sizes and digest.
struct Refs {
  size_t at = 0;  // in the level's table
  std::vector<uint8_t> stored;
};

// Packs `raw` again and compares the result with the table entry, without reading the section
// itself. None covers both a level without the section and one whose section differs. The packed
// bytes are returned so that `as_is` can compare the copy with them byte for byte.
std::optional<Refs> same_refs(std::span<const file::Section> sections, file::SectionKind k, std::vector<uint8_t> raw) {
  const file::Tag t = file::tag_of(k);
  for (size_t i = 0; i < sections.size(); ++i) {
    const file::Section& s = sections[i];
    if (s.tag != t) continue;
    if (raw.size() > file::CORE_RAW_MAX) return std::nullopt;
    std::vector<uint8_t> stored = payload::pack_section(raw);
    if (s.version != 1 || s.flags != file::FLAG_IDENTITY || s.raw != raw.size() || s.stored != stored.size() ||
        s.digest != payload::section_digest(stored)) {
      return std::nullopt;
    }
    return Refs{i, std::move(stored)};
  }
  return std::nullopt;
}

// `write` for a level that is already keyed the way `write` would key it: when the file
// `rewrite` would make is byte for byte the level's own file, that file is copied (in
// the kernel) and the copy is proven instead of being rebuilt: every kept section
// against its digest, every blob of the embedded store against its key, the store's
// lead, the refs sections, table and header against what `rewrite` would write. None
// when the level does not qualify or its copy fails a check; `write` then builds the
// file, and meets whatever made the copy fail with its own message.
std::optional<Written> as_is(const file::LevelFile& lf, const KeyedPlan& plan, const Keep& keep,
                             const std::string& path) {
  if (plan.changes || !plan.fresh.empty()) return std::nullopt;
  const std::vector<file::Section>& sections = lf.sections;
  const size_t n = sections.size();
  if (n == 0 || n > file::REWRITE_MAX_SECTIONS) return std::nullopt;
  const uint64_t floor = file::rewrite_floor(n);
  if (lf.header.floor != floor || lf.header.table_offset != file::HEADER_SIZE) return std::nullopt;
  // The table in file order, back to back from the floor, the stills (if any) last.
  const file::Tag shots = file::Tag::from_name("tesk.shots");
  const file::Tag packs = file::Tag::from_name(file::PACKS_TAG);
  const file::Tag assets_tag = file::Tag::from_name(file::ASSETS_TAG);
  uint64_t end = floor;
  std::optional<size_t> assets_at;
  std::set<file::Tag> tags;
  // Each section must start where the one before it ended: with a floor of 4096 and stored sizes
  // of 100 and 50, the offsets must be 4096 and 4196, and `end` comes to 4246. A packs section
  // disqualifies the level because `write` drops it, and so does a repeated tag.
  for (size_t i = 0; i < n; ++i) {
    const file::Section& s = sections[i];
    if (s.offset != end || s.tag == packs || !tags.insert(s.tag).second) return std::nullopt;
    if (s.tag == shots && i + 1 != n) return std::nullopt;
    if (s.tag == assets_tag) assets_at = i;
    end += s.stored;
  }

  std::optional<Refs> textures, skies;
  if (plan.textures) {
    textures = same_refs(sections, file::SectionKind::Textures, codec::image_refs_encode(*plan.textures));
    if (!textures) return std::nullopt;
  }
  if (plan.skies) {
    skies = same_refs(sections, file::SectionKind::Skies, codec::sky_refs_encode(*plan.skies));
    if (!skies) return std::nullopt;
  }

  // The kept blobs, each where the store's lead `write` would make places it.
  struct Blob {
    krin::Key key;
    uint64_t raw = 0, at = 0, stored = 0;
  };
  std::vector<Blob> blobs;
  std::vector<krin::Planned> planned;
  std::vector<uint64_t> sizes;
  std::vector<uint8_t> lead, tail;
  uint64_t payload_bytes = 0;
  std::optional<file::Section> sec;
  // An error while the store is examined only means that the level does not qualify, so it becomes
  // none here and the rebuild goes ahead.
  try {
    for (const auto& [ref, desc] : plan.blobs) {
      if (!keep(ref.key)) continue;
      auto k = plan.kinds.find(ref.key);
      planned.push_back({ref.key, desc, ref.size, k == plan.kinds.end() ? krin::Kind::Image : k->second});
      blobs.push_back({ref.key, ref.size, 0, 0});
    }
    if (blobs.empty()) {
      // With no blob kept, `write` drops the store, so a level that still has one cannot be copied
      // as it is.
      if (assets_at) return std::nullopt;
    } else {
      if (!assets_at) return std::nullopt;
      sec = file::assets_section(lf);
      auto idx = file::assets_index(lf);
      if (!sec || !idx || sec->version != 0 || sec->flags != 0) return std::nullopt;
      for (Blob& b : blobs) {
        auto i = idx->position(b.key);
        if (!i) return std::nullopt;
        const krin::Entry& e = idx->entries[*i];
        if (e.raw != b.raw) return std::nullopt;
        b.at = e.offset;
        b.stored = e.stored;
        sizes.push_back(e.stored);
      }
      lead = krin::sealed_lead(planned, sizes);
      // Payloads must follow the lead without gaps, in plan order. With a lead of 200 bytes and
      // payloads of 30 and 50, the offsets must be 200 and 230, and the raw size of the section
      // 280.
      uint64_t at = lead.size();
      for (const Blob& b : blobs) {
        if (b.at != at) return std::nullopt;
        at += b.stored;
        payload_bytes += b.stored;
      }
      if (at != sec->raw || at > file::EXT_RAW_MAX) return std::nullopt;
      std::vector<payload::Chunk> records;
      // The store is kept in raw chunks, each full except perhaps the last, so its chunk tail
      // follows from the raw size alone and can be compared later.
      for (uint64_t done = 0; done < at;) {
        const auto c = static_cast<uint32_t>(std::min<uint64_t>(payload::CHUNK_MAX, at - done));
        records.push_back({c, c, payload::CODEC_RAW});
        done += c;
      }
      tail = payload::chunk_tail(records);
      if (sec->stored != at + tail.size()) return std::nullopt;
    }
  } catch (const Error&) {
    return std::nullopt;
  }

  const std::filesystem::path target(path);
  if (target.has_parent_path() && !target.parent_path().empty()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) fail("create {}: {}", target.parent_path().string(), ec.message());
  }
  // The copy is built in a temporary file and reaches `path` only at the commit, so a check that
  // fails below leaves the target to the rebuild.
  fs::TempFile tmp(path);
  const fs::File& out = tmp.file();
  // Copies up to the end of the last section; whatever the level's file holds after that is left
  // behind.
  lf.copy_to(out, end);  // failures bare, as the writes of `rewrite` are
  out.start_writeback();

  // Everything below reads the copy back, so what is proven is what was written.
  std::vector<file::Section> entries = sections;
  try {
    for (size_t i = 0; i < n; ++i) {
      if (assets_at && i == *assets_at) continue;
      const std::vector<uint8_t>* want = nullptr;
      if (textures && i == textures->at) want = &textures->stored;
      if (skies && i == skies->at) want = &skies->stored;
      if (!holds(out, sections[i], want)) return std::nullopt;
    }
    if (assets_at) {
      file::Section& s = entries[*assets_at];
      std::vector<uint8_t> store = unfilled_bytes(static_cast<size_t>(s.stored));
      // The piece count is rounded up so that a short last piece is read too. Together the pieces
      // cover the whole buffer, which starts out unfilled.
      pool::for_each(static_cast<size_t>((s.stored + PIECE - 1) / PIECE), [&](size_t k) {
        const uint64_t at = k * PIECE;
        out.read_exact_at(s.offset + at,
                          std::span(store.data() + at, static_cast<size_t>(std::min(PIECE, s.stored - at))));
      });
      const std::span<const uint8_t> bytes(store);
      if (!std::equal(lead.begin(), lead.end(), bytes.begin()) ||
          !std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<ptrdiff_t>(tail.size()))) {
        return std::nullopt;
      }
      const blake3::Hash h = blake3::hash(bytes);
      // The entry takes the digest computed from the copy, not the one the level claims. If the
      // two differ, the rebuilt table no longer matches the copied one and the comparison below
      // refuses it.
      std::copy(h.begin(), h.begin() + 16, s.digest.begin());
      pool::for_each(blobs.size(), [&](size_t i) {
        const Blob& b = blobs[i];
        krin::check_blob(bytes.subspan(static_cast<size_t>(b.at), static_cast<size_t>(b.stored)), b.raw, b.key);
      });
    }
    std::vector<uint8_t> table;
    table.reserve(n * file::ENTRY_SIZE);
    for (const auto& e : entries) file::put_entry(table, e);
    file::parse_entries(table, n, floor, end);
    std::vector<uint8_t> region = table;
    // The space between the table and the floor must be zero. It goes into the table digest and
    // the comparison, so a stray byte there sends the level to the rebuild.
    region.resize(floor - file::HEADER_SIZE, 0);
    file::LevelHeader h;
    h.identity = file::identity_of(entries);
    h.table_digest = file::table_digest(region, n);
    h.count = n;
    h.table_offset = file::HEADER_SIZE;
    h.floor = floor;
    const auto head = file::put_header(h);
    std::vector<uint8_t> got(static_cast<size_t>(floor));
    out.read_exact_at(0, got);
    if (!std::equal(head.begin(), head.end(), got.begin()) ||
        !std::equal(region.begin(), region.end(), got.begin() + file::HEADER_SIZE)) {
      return std::nullopt;
    }
  } catch (const Error&) {
    return std::nullopt;
  }
  const uint64_t identity = file::identity_of(entries);
  tmp.commit();  // synced whole, then renamed over the target, as `rewrite` does
  return Written{identity, blobs.size(), payload_bytes};
}

}  // namespace

// Tries the copy first and otherwise gathers the payloads and rebuilds. Version, flags and dropped
// tags chosen here must agree with what `same_refs` and `as_is` test for, or the two routes would
// give different files for the same plan.
Written write(const file::LevelFile& lf, const KeyedPlan& plan, const Keep& keep, const std::string& path) {
  if (std::optional<Written> w = as_is(lf, plan, keep, path)) return *w;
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
  // Counts the payloads alone, without the store's lead or chunk tail, as `as_is` does; it has to
  // happen before the blobs are moved into the store image.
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
    // A level without textures or skies passes. Where the section exists it must be in refs form,
    // version 1, and the test comes before anything is written.
    if (s && s->version != 1) {
      fail("the level carries its {} inline: key its images first", file::kind_name(k));
    }
  }
  file::Rewrite rw;
  rw.drop = {file::Tag::from_name(file::ASSETS_TAG), file::Tag::from_name(file::PACKS_TAG)};
  return file::rewrite(lf, path, rw);
}

}  // namespace tesk::embed
