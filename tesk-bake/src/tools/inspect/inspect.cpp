/*
 * Builds two kinds of report, one on a level file and one on a krin blob store, and renders each
 * as lines of text. The functions `level` and `krin` do the file reading and fill plain structs;
 * the `lines` methods only format what those structs hold and open nothing. A failed read or
 * decode ends the report with an error, except for the shots of a level, whose failure is kept as
 * text inside it. Byte totals are summed with sat_add rather than plain addition.
 */
#include "tools/inspect/inspect.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "codec/origin.h"
#include "codec/shots.h"
#include "core/error.h"
#include "core/text.h"
#include "embed/embed.h"
#include "file/level_file.h"
#include "geometry/meta.h"
#include "krin/read.h"
#include "level/blobs.h"
#include "level/build.h"
#include "symbols/sidecar.h"

namespace tesk_bake::inspect {

namespace krin_ns = tesk::krin;
using tesk::text::lossy_utf8;

namespace {

// Each of these tables is indexed by the numeric value of an enum or a descriptor byte, so entries
// may be appended but not reordered. A value past the end prints as "unknown".
constexpr std::string_view COLLIDER_KINDS[] = {"brush", "detail", "patch", "prop", "mesh", "volume"};
constexpr std::string_view SITE_KINDS[] = {"other", "bombsite", "hostage", "capture", "flag", "buyzone", "rescue", "place"};
constexpr std::string_view PRESETS[] = {"other", "thumb", "wide", "uhd"};
constexpr std::string_view PURPOSES[] = {"other", "thumbnail", "overview", "menu"};
constexpr std::string_view ENCODINGS[] = {"png", "jpeg", "rgba8", "bc1", "bc3", "bc4", "bc5", "bc6h", "bc7"};

// N is deduced from the array, so the bound follows the table when it grows: PRESETS has four
// names, so index 3 gives "uhd" and index 4 "unknown".
template <size_t N>
std::string_view name_in(const std::string_view (&table)[N], size_t i) {
  return i < N ? table[i] : std::string_view("unknown");
}

std::string_view kind_text(tesk::MapKind k) { return tesk::map_kind_name(k); }

// A megabyte here is 1048576 bytes, so 1572864 bytes print as 1.5.
double mb(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

std::string point(const tesk::Vec3& p) {
  using tesk::text::saturate_i32;
  return fmt::format("[{}, {}, {}]", saturate_i32(p.x), saturate_i32(p.y), saturate_i32(p.z));
}

// Follows symbolic links, so a linked level reports the size of its target. A failed stat counts
// as 0 instead of failing the report.
uint64_t size_on_disk(const stdfs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// Reads the first eight bytes of a hex digest as a little-endian number, so the first pair of
// digits lands in the lowest byte: "01ff" gives 0xff01. A pair with a character that is not a hex
// digit counts as a zero byte.
uint64_t digest_head(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    uint64_t byte = 0;
    // Both digits of a pair must be there; for "abc" only "ab" is used and the result is 0xab.
    if (2 * i + 1 < hex.size()) {
      const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
      if (hi >= 0 && lo >= 0) byte = static_cast<uint64_t>(hi * 16 + lo);
    }
    v |= byte << (8 * i);
  }
  return v;
}

// The text doubles as the key under which `krin` groups its blobs, so two entries share a row
// exactly when their texts are equal. For an image, byte 8 picks the encoding and a 6 in byte 11
// adds the suffix: 8 and 6 give "image bc7 cube".
std::string kind_name(uint16_t kind, const std::array<uint8_t, 16>& d) {
  switch (static_cast<krin_ns::Kind>(kind)) {
    case krin_ns::Kind::Image: {
      std::string s = "image ";
      s += name_in(ENCODINGS, d[8]);
      if (d[11] == 6) s += " cube";
      return s;
    }
    case krin_ns::Kind::Mesh: return "mesh";
    case krin_ns::Kind::Audio: return "audio";
  }
  // Reached by any number that matches no case above, so an unfamiliar kind is still counted
  // instead of failing the report.
  return "other";
}

LevelReport level(const stdfs::path& path, std::span<const stdfs::path> stores) {
  namespace file = tesk::file;
  const file::LevelFile lf = file::read_resolved(path.native(), stores);
  LevelReport r;
  r.path = lossy_utf8(path.string());
  // Comes from a separate stat of the path, not from the bytes just read.
  r.file_bytes = size_on_disk(path);
  r.identity = lf.header.identity;
  r.table_digest = lf.header.table_digest;
  r.container_version = lf.header.version;

  const tesk::LevelInfo info = file::info(lf);
  r.name = info.name;
  r.title = info.meta.title;
  r.author = info.meta.author;
  r.description = info.meta.description;
  r.generator = info.meta.generator;
  r.tags = info.meta.tags;
  if (info.meta.origin) r.origin = OriginInfo{info.meta.origin->name, info.meta.origin->kind, info.meta.origin->hash};
  r.created = info.meta.created_unix;
  r.meta_version = info.meta.version;
  r.map_kind = tesk::map_kind_of(info.meta);

  {
    const file::Sim sim = file::sim(lf);
    r.bounds = {tesk::Vec3{sim.bounds[0], sim.bounds[1], sim.bounds[2]},
                tesk::Vec3{sim.bounds[3], sim.bounds[4], sim.bounds[5]}};
    r.kill_height = sim.kill_y;
    // The order is fixed by `lines`, which prints these six counts by position.
    r.counts = {sim.colliders.size(), sim.breakables.size(), sim.doors.size(),
                sim.triggers.size(),  sim.hurt_volumes.size(), sim.spawns.size()};
    // The map sorts the kinds by name, so the row order does not depend on the order of the
    // colliders. Kinds beyond the table add up under "unknown".
    std::map<std::string, size_t> kinds;
    for (const auto& c : sim.colliders) ++kinds[std::string(name_in(COLLIDER_KINDS, static_cast<size_t>(c.kind)))];
    r.collider_kinds.assign(kinds.begin(), kinds.end());
  }

  // Damaged shots must not hide the rest of the level, so a tesk::Error from here is stored and
  // the report goes on. Other exception types still pass through.
  try {
    if (auto bytes = lf.ext_bytes("tesk.shots")) {
      for (const tesk::BakedShot& s : tesk::codec::shots_decode(*bytes)) {
        r.shots.push_back(ShotInfo{std::string(name_in(PRESETS, static_cast<size_t>(s.preset))), s.image.bytes.size(),
                                   s.image.width, s.image.height, s.pos, s.yaw, s.pitch, s.fov_x, s.camera});
      }
    }
  } catch (const tesk::Error& e) {
    // Drops any shots added before the failure, so a report holds either shots or an error, never
    // both.
    r.shots.clear();
    r.shots_error = e.message();
  }

  {
    const tesk::symbols::Loaded sym = tesk::symbols::load_for(path);
    r.symbols.path = lossy_utf8(sym.path.string());
    r.symbols.status = sym.status.text();
    if (sym.symbols) {
      r.symbols.baker = sym.symbols->bake.generator;
      r.symbols.sources = sym.symbols->sources.size();
      r.symbols.tri_runs = sym.symbols->tri_runs.size();
      r.symbols.materials = sym.symbols->materials.size();
    }
    // Needs both a loaded sidecar and a matching status, since `lines` prints the counts taken
    // from the sidecar only when this is set.
    r.symbols.matches = sym.symbols.has_value() && sym.status.is<tesk::symbols::Status::Matches>();
  }

  // Three outcomes: a keyed level gets counts, an unkeyed one with a textures or skies section is
  // marked inline, and one with neither keeps the default value of `images`.
  if (file::is_keyed(lf)) {
    const std::vector<krin_ns::BlobRef> refs = file::blob_refs(lf);
    const std::vector<krin_ns::BlobRef> missing = file::missing_of(lf, refs);
    const std::vector<krin_ns::Entry> inside = file::embedded(lf);
    std::unordered_set<krin_ns::Key, krin_ns::KeyHash> in;
    KeyedImages k;
    for (const auto& e : inside) {
      in.insert(e.key);
      // Sums the stored size of every embedded blob, whether or not a reference names it, while
      // `inside` below counts references whose key is embedded.
      k.inside_bytes = tesk::sat_add(k.inside_bytes, e.stored);
    }
    for (const auto& ref : refs) {
      ++k.named;
      k.named_bytes = tesk::sat_add(k.named_bytes, ref.size);
      // The set holds a key once, so this adds 0 or 1 for each reference; a key listed twice in
      // `refs` counts twice.
      k.inside += in.count(ref.key);
    }
    k.missing = missing.size();
    for (const auto& m : missing) k.missing_bytes = tesk::sat_add(k.missing_bytes, m.size);
    // What is neither embedded nor missing must come from the blob files: 10 named, 6 inside and 1
    // missing leave 3. The comparison keeps the unsigned subtraction from wrapping when the two
    // parts exceed the total.
    k.at_hand = k.named > k.inside + k.missing ? k.named - k.inside - k.missing : 0;
    if (lf.stores) k.blob_files = lf.stores->label();
    r.images = std::move(k);
  } else {
    bool images = false;
    for (const auto& s : lf.sections) images |= s.tag.as_str() == "textures" || s.tag.as_str() == "skies";
    if (images) r.images = InlineImages{};
  }

  for (const auto& s : lf.sections) {
    // The first section tagged "sim" decides; without one, sim_version keeps its default.
    if (s.tag.as_str() == "sim") {
      r.sim_version = s.version;
      break;
    }
  }
  r.sites = file::sites(lf);
  r.cameras = file::cameras(lf);
  for (const auto& s : lf.sections) r.sections.push_back(job::SectionRow::of(s));
  return r;
}

// Lines for absent data are left out rather than printed empty, so a line's position in the result
// is not fixed.
std::vector<std::string> LevelReport::lines() const {
  std::vector<std::string> out;
  out.push_back(fmt::format("{}: {} ({}) v{}, container v{}, identity {:016x}, table {:016x}, {:.1f} MB", path, name,
                            kind_text(map_kind), meta_version, container_version, identity, table_digest,
                            mb(file_bytes)));
  if (!title.empty() && title != name) out.push_back(fmt::format("  titled {}", title));
  if (!author.empty() || !generator.empty()) {
    // A creation time of 0 counts as not recorded and is left out.
    out.push_back(fmt::format("  by {} with {}{}", author, generator,
                              created != 0 ? fmt::format(", unix {}", created) : std::string()));
  }
  if (!description.empty()) out.push_back(fmt::format("  {}", description));
  if (!tags.empty()) {
    std::string t;
    for (const auto& [k, v] : tags) {
      if (!t.empty()) t += ' ';
      // A tag with an empty value prints as its key alone, so a "night" tag without a value and
      // "size" with "2" give "night size=2".
      t += v.empty() ? k : k + "=" + v;
    }
    out.push_back("  tags " + t);
  }
  if (origin) {
    out.push_back(fmt::format("  from {} ({}) hash {:016x}", origin->source, kind_text(origin->kind), origin->hash));
  }
  out.push_back(fmt::format("  bounds {}..{}, kill below y {:.0f}", point(bounds[0]), point(bounds[1]), kill_height));
  out.push_back(fmt::format("  {} colliders, {} breakables, {} doors, {} triggers, {} hurt volumes, {} spawns",
                            counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]));
  std::string kinds;
  for (const auto& [n, c] : collider_kinds) kinds += fmt::format("{}{} {}", kinds.empty() ? "" : ", ", c, n);
  out.push_back(fmt::format("  sim v{}, kinds {}", sim_version, kinds));
  for (const auto& s : sites) {
    // A site without a team or gametypes shows "-" in that place. The gametypes are padded to
    // eight hex digits, so 5 prints as 0x00000005.
    out.push_back(fmt::format("  site {} ({}) {:.0f},{:.0f},{:.0f} .. {:.0f},{:.0f},{:.0f} team {} gametypes {}", s.name,
                              name_in(SITE_KINDS, static_cast<size_t>(s.kind)), s.lo.x, s.lo.y, s.lo.z, s.hi.x,
                              s.hi.y, s.hi.z, s.team ? *s.team : "-",
                              s.gametypes ? fmt::format("{:#010x}", *s.gametypes) : std::string("-")));
  }
  for (const auto& s : shots) {
    // The division drops the remainder, so an image of 1535 bytes shows as 1 KiB. A negative
    // camera number means no camera is mentioned.
    out.push_back(fmt::format("  shot {} {}x{} {} KiB from {:.0f},{:.0f},{:.0f} yaw {:.1f} pitch {:.1f} fov {:.0f}{}",
                              s.preset, s.width, s.height, s.bytes / 1024, s.pos.x, s.pos.y, s.pos.z, s.yaw, s.pitch,
                              s.fov, s.camera >= 0 ? fmt::format(" (camera {})", s.camera) : std::string()));
  }
  if (shots_error) out.push_back("  shots unreadable: " + *shots_error);
  for (const auto& c : cameras) {
    out.push_back(fmt::format("  camera {} ({}) at {:.0f},{:.0f},{:.0f} yaw {:.1f} pitch {:.1f} roll {:.1f} fov {:.0f}",
                              c.name, name_in(PURPOSES, static_cast<size_t>(c.purpose)), c.pos.x, c.pos.y, c.pos.z,
                              c.yaw, c.pitch, c.roll, c.fov_x));
  }
  if (symbols.matches) {
    out.push_back(fmt::format("  symbols {} matches: {} sources, {} triangle runs, {} materials, baked by {}",
                              symbols.path, symbols.sources, symbols.tri_runs, symbols.materials, symbols.baker));
  } else {
    out.push_back(fmt::format("  symbols {}: {}", symbols.path, symbols.status));
  }
  if (const auto* k = std::get_if<KeyedImages>(&images)) {
    out.push_back(fmt::format("  images: {} named by key, {:.1f} MB raw; {} inside, {:.1f} MB; {} from blob files at "
                              "hand; {}",
                              k->named, mb(k->named_bytes), k->inside, mb(k->inside_bytes), k->at_hand,
                              k->missing == 0 ? std::string("none missing")
                                              : fmt::format("{} ({:.1f} MB) missing", k->missing, mb(k->missing_bytes))));
    if (k->blob_files) out.push_back("  blob files: " + *k->blob_files);
  } else if (std::holds_alternative<InlineImages>(images)) {
    out.push_back("  images: inline, as a level baked before keys; `tesk embed` keys it and renames it once");
  }
  for (const auto& s : sections) {
    // Sections outside the identity get three blanks in place of "id ", which keeps the digests in
    // one column. Only the first eight bytes of each digest are shown.
    out.push_back(fmt::format("  {:<16} v{:<3} {:>8.2f} MB packed {:>8.2f} MB raw  {}{:016x}", s.name, s.version,
                              mb(s.packed), mb(s.raw), s.in_identity ? "id " : "   ", digest_head(s.digest)));
  }
  return out;
}

// Takes the totals from the store's index, then uses the given levels only to put names on the
// largest blobs; with no levels the report is complete but unlabelled.
KrinReport krin(const stdfs::path& path, std::span<const stdfs::path> levels) {
  const krin_ns::Krin store = krin_ns::Krin::open(path);
  const krin_ns::KrinHead& h = store.index().head;
  const auto& entries = store.index().entries;
  KrinReport r;
  r.path = lossy_utf8(path.string());
  r.version = h.version;
  r.appendable = h.appendable();
  r.content_id = h.content_id;
  r.blobs = entries.size();
  r.on_disk = store.size();
  std::map<std::string, KindRow> kinds;
  uint32_t earliest = 0, latest = 0;
  for (const auto& e : entries) {
    r.packed = tesk::sat_add(r.packed, e.stored);
    r.raw = tesk::sat_add(r.raw, e.raw);
    KindRow& k = kinds[kind_name(static_cast<uint16_t>(e.kind), e.descriptor.bytes)];
    ++k.count;
    k.packed = tesk::sat_add(k.packed, e.stored);
    // An entry whose `added` is 0 has no arrival time; letting it in would make `earliest` start
    // over at the next dated entry. Both ends stay 0 when no entry is dated.
    if (e.added != 0) {
      earliest = earliest == 0 ? e.added : std::min(earliest, e.added);
      latest = std::max(latest, e.added);
    }
  }
  // In a version 1 store whose index starts at or after the payload floor, the index takes room in
  // the payload area, so its length has to count as used. Otherwise those bytes would show up as
  // unreferenced.
  const bool past = h.version == 1 && h.index_offset >= h.floor;
  const uint64_t extra = past ? krin_ns::index_len(entries.size()) : 0;
  const uint64_t used = tesk::sat_add(tesk::sat_add(h.floor, r.packed), extra);
  // With 1000 bytes on disk, a floor of 100, 700 packed and an index of 50, used is 850 and 150
  // are unreferenced. If used exceeds the file size the result is 0, not a wrapped number.
  r.unreferenced = r.on_disk > used ? r.on_disk - used : 0;
  if (r.appendable) r.index = IndexDetails{h.index_offset, h.floor, h.stamp, earliest, latest, past};
  for (auto& [name, k] : kinds) {
    k.name = name;
    r.kinds.push_back(k);
  }

  // `emplace` keeps the first label a key gets, so earlier levels win over later ones, skies over
  // materials within a level, and the first material using a texture over the others.
  std::map<krin_ns::Key, std::string> labels;
  for (const stdfs::path& lp : levels) {
    // The level's path is added to a read failure, as the error could otherwise come from any of
    // the levels.
    const tesk::file::LevelFile lf =
        tesk::with_context(lossy_utf8(lp.string()), [&] { return tesk::file::LevelFile::read(lp.native()); });
    const tesk::embed::KeyedPlan plan = tesk::embed::plan(lf);
    const tesk::Geometry geo = tesk::file::geometry(lf);
    if (plan.skies) {
      for (const auto& s : *plan.skies)
        if (s.cube.blob) labels.emplace(s.cube.blob->key, "sky " + s.name);
    }
    if (plan.textures) {
      for (const auto& m : geo.materials) {
        // A material may point past the planned textures; it then gives no label.
        if (m.texture < plan.textures->size()) {
          if (const auto& b = (*plan.textures)[m.texture].blob) labels.emplace(b->key, m.name);
        }
      }
    }
  }

  // Sorts positions instead of the entries, which belong to the open store. Blobs of equal raw
  // size keep their index order, so the five chosen are the same on each run.
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].raw > entries[b].raw; });
  for (size_t i = 0; i < order.size() && i < 5; ++i) {
    const krin_ns::Entry& e = entries[order[i]];
    auto it = labels.find(e.key);
    r.largest.push_back(LargeBlob{e.key.hex(), it == labels.end() ? std::string() : it->second, e.raw,
                                  e.descriptor.width(), e.descriptor.height()});
  }
  return r;
}

std::vector<std::string> KrinReport::lines() const {
  std::vector<std::string> out;
  out.push_back(fmt::format(
      "{}: krin v{} {}, content {:016x}, {} blobs, {:.1f} MB packed of {:.1f} MB raw, {:.1f} MB on disk, {:.1f} MB "
      "unreferenced",
      path, version, appendable ? "appendable" : "sealed", content_id, blobs, mb(packed), mb(raw), mb(on_disk),
      mb(unreferenced)));
  if (index) {
    // Printed only for an appendable store, as `krin` fills `index` for no other. Arrivals of 0..0
    // mean that no entry carries a time.
    out.push_back(fmt::format("  index at {} {}, payloads from {}, stamp {:016x}, arrivals {}..{} s after 2020",
                              index->offset, index->past_payloads ? "past the payloads" : "in its slot", index->floor,
                              index->stamp, index->earliest, index->latest));
  }
  for (const auto& k : kinds) out.push_back(fmt::format("  {:<16} {:>7} blobs {:>9.1f} MB packed", k.name, k.count, mb(k.packed)));
  for (const auto& b : largest) {
    out.push_back(fmt::format("  largest {} {}x{} {:.1f} MB {}", b.key, b.width, b.height, mb(b.raw), b.label));
  }
  return out;
}

}  // namespace tesk_bake::inspect
