/*
 * Changes a level either in place or by writing it anew. In place, put_ext locks the file through
 * open_for_edit, writes the packed section behind the content or over the last section it
 * replaces, adds table entries beside the live ones and then commits the header, syncing after
 * each stage so that a new header reaches the disk after what it names. The rewrite function plans
 * the order of sections, copies or packs each into a temporary file, fills in table and header
 * last and renames the result over the target. Both pass the new table through parse_entries
 * before it goes live.
 */
#include "embed/edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "codec/shots.h"
#include "core/blake3.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/sat.h"
#include "core/text.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "embed/write.h"
#include "payload/payload.h"

namespace tesk::file {

namespace {

constexpr uint64_t DEAD_MIN = 1048576;
// Kept sections are read, hashed and written in steps of this size, so a rewrite never holds a
// larger one whole in memory.
constexpr uint64_t COPY_PIECE = 8388608;
static_assert(COPY_PIECE == blake3::PieceHasher::PIECE, "kept sections are hashed piece by piece as they pass");
const std::string_view SHOTS_TAG = "tesk.shots";

// One hook for the whole process, built on first use and read without a lock: set it only while no
// edit runs on another thread.
detail::EditHook& edit_hook() {
  static detail::EditHook hook;
  return hook;
}

void step(std::string_view what) {
  if (edit_hook()) edit_hook()(what);
}

// Saturates, so an offset and size that would wrap past 64 bits give a huge end instead of a small
// one that looks valid.
uint64_t end_of(const Section& s) { return sat_add(s.offset, s.stored); }
// Dead bytes that a file of `l` live bytes may carry. At 8 MiB the sixteenth is only 512 KiB, so 1
// MiB is granted; at 64 MiB it is 4 MiB. The two rules meet at 16 MiB.
uint64_t allowance(uint64_t l) { return std::max(DEAD_MIN, l / 16); }

// Starts from the floor, so a level without sections ends there and a cut to this length never
// reaches the table region. The sections may come in any order.
uint64_t content_end(const LevelHeader& h, std::span<const Section> sections) {
  uint64_t end = h.floor;
  for (const auto& s : sections) end = std::max(end, end_of(s));
  return end;
}

// Syncs before it returns: the entries must be on disk before the caller commits a header that
// counts them.
void write_entries(const fs::File& file, uint64_t at, std::span<const Section> entries) {
  std::vector<uint8_t> bytes;
  bytes.reserve(entries.size() * ENTRY_SIZE);
  for (const auto& s : entries) put_entry(bytes, s);
  step("table");
  file.write_at(at, bytes);
  step("sync");
  file.sync_data();
}

}  // namespace

namespace detail {
void set_edit_hook(EditHook hook) { edit_hook() = std::move(hook); }
}  // namespace detail

EditHandle open_for_edit(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fail_errno(fmt::format("open {}", path), errno);
  EditHandle h;
  h.file = fs::File(fd);
  // The size and table are read only once the lock is held. Read earlier, they could describe a
  // file that another editor then extends, and the cut below would remove its work.
  with_context(fmt::format("lock {}", path), [&] { h.file.lock_exclusive(); });
  const uint64_t size = with_context(fmt::format("stat {}", path), [&] { return h.file.size(); });
  // The rule holds against the content end, which is what the file is cut to: any tail,
  // even one longer than readers let pass, is repaired here instead of refused.
  Table t = read_table(h.file, path, size, Tail::Unchecked);
  h.header = t.header;
  h.sections = std::move(t.sections);
  const uint64_t end = content_end(h.header, h.sections);
  with_context(path, [&] { check_tail(h.sections, h.header.floor, end); });
  if (size > end) {
    // What an interrupted edit appended and never committed.
    step("truncate");
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) fail_errno(fmt::format("truncate {}", path), errno);
  }
  return h;
}

std::vector<uint8_t> read_region(const fs::File& file, const EditHandle& h) {
  std::vector<uint8_t> region(h.header.floor - HEADER_SIZE);
  if (!region.empty()) file.read_exact_at(HEADER_SIZE, region);
  return region;
}

// The live table [t, e) must stay whole until the header is switched, so the new one goes to the
// front of the region if it fits before t, otherwise right behind e. Tables of equal size thus
// alternate: with 5 entries live at 64, the next 5 go to 64 + 5 * ENTRY_SIZE, and the edit after
// that finds the front free again. When neither place ends by the floor, it fails with the table
// region untouched.
uint64_t write_table(const fs::File& file, const EditHandle& h, std::span<const Section> entries, uint64_t n) {
  const uint64_t size = ENTRY_SIZE * n;
  const uint64_t t = h.header.table_offset;
  const uint64_t e = t + ENTRY_SIZE * h.header.count;
  const uint64_t f = h.header.floor;
  uint64_t at = 0;
  // The last test covers an empty live table at the front: there e equals HEADER_SIZE, so nothing
  // is in the way although the new table would end past t.
  if (HEADER_SIZE + size <= f && (HEADER_SIZE + size <= t || e <= HEADER_SIZE)) {
    at = HEADER_SIZE;
  } else if (e + size <= f) {
    at = e;
  } else {
    fail("`.tesk` reserves no room for a table of {} sections: re-bake the map", n);
  }
  write_entries(file, at, entries.first(static_cast<size_t>(n)));
  return at;
}

// Fills header bytes 24 to 47: the digest at 24, the count in 4 bytes at 32, 4 zero bytes, the
// table offset at 40. The three are valid only together, hence the single write. Entries and
// payload must be synced before this call.
void commit(const fs::File& file, uint64_t digest, uint64_t count, uint64_t table_offset) {
  std::array<uint8_t, 24> b{};
  store_le(b.data(), digest);
  store_le(b.data() + 8, static_cast<uint32_t>(count));
  store_le(b.data() + 16, table_offset);
  step("commit");
  file.write_at(24, b);
  step("sync");
  file.sync_data();
}

void put_ext(const std::string& path, std::string_view name, std::span<const uint8_t> bytes) {
  if (name.find('.') == std::string_view::npos) {
    fail("extension section {} needs a dotted name like game.name", text::quoted(name));
  }
  // The embedded store and the blob list belong to the container: an edit that put
  // them by hand could leave a level naming blobs it does not hold.
  if (reserved_ext(name)) fail("extension section {} is written by the level writer itself", text::quoted(name));
  const Tag tag = Tag::from_name(name);

  EditHandle h = open_for_edit(path);
  const fs::File& file = h.file;
  const uint64_t floor = h.header.floor;

  std::optional<size_t> found;
  for (size_t i = 0; i < h.sections.size(); ++i) {
    if (h.sections[i].tag == tag) {
      found = i;
      break;
    }
  }
  // The commit does not write the header's identity, so a change to a section counted in it would
  // leave the two in disagreement.
  if (found && h.sections[*found].in_identity()) {
    fail("{}: section {} is part of the level's identity: re-bake the map to change it", path, tag);
  }

  uint64_t o = content_end(h.header, h.sections);
  // A replaced section that ends the content is written over from its own start, so replacing it
  // repeatedly does not pile up old copies. Anywhere else the old bytes stay behind as dead space.
  if (found && end_of(h.sections[*found]) == o) o = std::max(floor, h.sections[*found].offset);

  const std::vector<uint8_t> stored = payload::pack_section(bytes);
  Section s;
  s.tag = tag;
  s.digest = payload::section_digest(stored);
  // Rounds up to a multiple of 8: 1001 becomes 1008, while 1000 stays. The gap of at most 7 bytes
  // is written as zeros ahead of the payload.
  s.offset = (o + 7) / 8 * 8;
  s.stored = stored.size();
  s.raw = bytes.size();

  std::vector<Section> list = h.sections;
  if (found) {
    list[*found] = s;
  } else {
    list.push_back(s);
  }
  // `l` is the size without gaps: the floor plus the stored bytes of every section, the new one
  // included. `m` is where the file will end, so m - l is dead. With l at 8 MiB and m at 9.5 MiB
  // the edit is refused, as 1.5 MiB exceeds the 1 MiB allowed.
  uint64_t l = floor;
  for (const auto& x : list) l = sat_add(l, x.stored);
  const uint64_t m = s.offset + s.stored;
  if (m > sat_add(l, allowance(l))) {
    fail("{}: this edit would strand {} B, past what a reader carries: re-bake the map", path, m - l);
  }

  // Whatever else a reader would refuse of the edited file, refused before any write.
  {
    std::vector<uint8_t> table;
    for (const auto& x : list) put_entry(table, x);
    with_context(path, [&] { parse_entries(table, list.size(), floor, m); });
  }

  step("payload");
  if (s.offset > o) file.write_at(o, std::vector<uint8_t>(s.offset - o, 0));
  file.write_at(s.offset, stored);
  step("sync");
  file.sync_data();

  uint64_t table_at = 0;
  const uint64_t t = h.header.table_offset;
  const uint64_t count = h.header.count;
  if (found) {
    // The header still points at the live table, so the replaced entry is not changed where it
    // stands; the whole list is written to a second place.
    table_at = write_table(file, h, list, list.size());
  } else if (floor >= t + ENTRY_SIZE * (count + 1)) {
    // A new tag only adds an entry, so with room behind the live table that entry alone is
    // written. The offset stays t, and the header does not count the entry until the commit.
    write_entries(file, t + ENTRY_SIZE * count, std::span<const Section>(&list.back(), 1));
    table_at = t;
  } else {
    table_at = write_table(file, h, list, list.size());
  }

  // Read back after the table write, because the digest is taken from the region with the new
  // entries in it.
  const std::vector<uint8_t> region = read_region(file, h);
  with_context(path, [&] { commit(file, table_digest(region, list.size()), list.size(), table_at); });

  // Only now, with the new table live, may the file end where the new section does: cut
  // earlier, the old entry of an overwritten last section would run past the end and
  // no reader would open the file.
  if (with_context(fmt::format("stat {}", path), [&] { return file.size(); }) > m) {
    step("truncate");
    if (::ftruncate(file.fd(), static_cast<off_t>(m)) != 0) fail_errno(fmt::format("truncate {}", path), errno);
    step("sync");
    file.sync_data();
  }
}

// The trial decode comes before the file is opened, so stills that fail it leave the level
// untouched.
void put_shots(const std::string& path, std::span<const BakedShot> shots) {
  std::vector<uint8_t> bytes = codec::shots_encode(shots);
  // A section its readers refuse is not stored.
  with_context(fmt::format("`.tesk` {} section", SHOTS_TAG), [&] { codec::shots_decode(bytes); });
  put_ext(path, SHOTS_TAG, bytes);
}

uint64_t rewrite_floor(uint64_t n) { return payload_floor(n); }

namespace {

// One section of the output, in writing order: either `keep`, copied in its stored form, or `put`,
// which points into the caller's rw.put. Exactly one of them is set.
struct Step {
  std::optional<Section> keep;
  const Put* put = nullptr;
};

bool dropped(const Rewrite& rw, const Tag& t) { return std::find(rw.drop.begin(), rw.drop.end(), t) != rw.drop.end(); }

}  // namespace

uint64_t rewrite(const LevelFile& level, const std::string& path, const Rewrite& rw) {
  std::vector<Section> src = level.sections;
  // The output follows the order of the bytes in the source, not that of its table. Sections at
  // the same offset, such as empty ones, keep their table order.
  std::stable_sort(src.begin(), src.end(), [](const Section& a, const Section& b) { return a.offset < b.offset; });

  const Tag shots = Tag::from_name(SHOTS_TAG);
  std::vector<Step> plan;
  std::vector<bool> placed(rw.put.size(), false);
  for (const auto& s : src) {
    // Dropping is tested first, so a tag that is both dropped and put loses its old place and is
    // planned as an added section.
    if (dropped(rw, s.tag)) continue;
    auto it = std::find_if(rw.put.begin(), rw.put.end(), [&](const Put& p) { return p.tag == s.tag; });
    if (it != rw.put.end()) {
      placed[static_cast<size_t>(it - rw.put.begin())] = true;
      plan.push_back({std::nullopt, &*it});
    } else {
      plan.push_back({s, nullptr});
    }
  }
  // Added sections go before a kept shots section, or at the end without one. Each insertion lands
  // behind the one before, so they keep the order of rw.put.
  for (size_t i = 0; i < rw.put.size(); ++i) {
    if (placed[i]) continue;
    auto at = std::find_if(plan.begin(), plan.end(), [&](const Step& st) { return st.keep && st.keep->tag == shots; });
    plan.insert(at, {std::nullopt, &rw.put[i]});
  }
  // A kept shots section moves to the end, where put_ext can later write over it from its own
  // start and strand nothing. The step is copied out first because erase invalidates `sh`.
  auto sh = std::find_if(plan.begin(), plan.end(), [&](const Step& st) { return st.keep && st.keep->tag == shots; });
  if (sh != plan.end()) {
    Step moved = *sh;
    plan.erase(sh);
    plan.push_back(moved);
  }

  // Checked before any directory or temporary file is made, so a refused request leaves nothing
  // behind.
  for (const auto& p : rw.put) {
    if (!p.tag.dotted() && !p.identity) fail("core section {} must stay in the level's identity", p.tag);
    const uint64_t limit = p.tag.dotted() ? EXT_RAW_MAX : CORE_RAW_MAX;
    if (p.data.size() > limit) fail("{} section of {} B is past what the format carries", p.tag, p.data.size());
  }
  if (plan.size() > REWRITE_MAX_SECTIONS) fail("{} sections where the format carries {}", plan.size(), MAX_SECTIONS);
  const uint64_t floor = rewrite_floor(plan.size());

  const std::filesystem::path target(path);
  if (target.has_parent_path() && !target.parent_path().empty()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) fail("create {}: {}", target.parent_path().string(), ec.message());
  }

  fs::TempFile tmp(path);
  BufFile out(tmp.file());
  std::vector<Section> entries;
  entries.reserve(plan.size());
  // The table and header need offsets and digests that exist only after the payload is written, so
  // their space is zeroed now and filled by seeking back.
  out.zeros(floor);
  uint64_t at = floor;
  std::vector<uint8_t> piece;
  for (const Step& st : plan) {
    Section e;
    // The stored bytes are copied without unpacking, so everything in the entry but its offset
    // carries over. They are hashed on the way, and a damaged section stops the rewrite before the
    // target is replaced.
    if (st.keep) {
      e = *st.keep;
      blake3::PieceHasher hasher(e.stored);
      for (uint64_t done = 0; done < e.stored;) {
        // Only the last piece may be short: a section of 20 MiB passes as 8, 8 and 4 MiB.
        const uint64_t n = std::min(COPY_PIECE, e.stored - done);
        piece = read_assets(level, e.offset, e.stored, done, n);
        hasher.update(piece);
        out.write(piece);
        done += n;
      }
      const blake3::Hash h = hasher.finalize();
      // Compares over the length of the entry's digest, which holds the leading bytes of the hash.
      if (!std::equal(e.digest.begin(), e.digest.end(), h.begin())) {
        fail("`.tesk` {} section does not match its digest", e.tag);
      }
    } else {
      const Put& p = *st.put;
      e.tag = p.tag;
      e.version = p.version;
      e.flags = p.identity ? FLAG_IDENTITY : 0;
      e.raw = p.data.size();
      // The data goes out unchanged, cut at CHUNK_MAX, and the records of the cuts follow as the
      // tail. Empty data has no records, only the tail.
      if (p.raw) {
        std::vector<payload::Chunk> records;
        std::span<const uint8_t> rest(p.data);
        while (!rest.empty()) {
          const size_t n = std::min(rest.size(), payload::CHUNK_MAX);
          out.write(rest.first(n));
          records.push_back({static_cast<uint32_t>(n), static_cast<uint32_t>(n), payload::CODEC_RAW});
          rest = rest.subspan(n);
        }
        const std::vector<uint8_t> tail = payload::chunk_tail(records);
        out.write(tail);
        // The digest of data and tail together, piece by piece on the pool; only the
        // piece that the tail ends is put together.
        const uint64_t total = p.data.size() + tail.size();
        blake3::PieceHasher hasher(total);
        // Bytes in full pieces: 20 MiB of data gives 16 MiB, hashed straight from p.data, and
        // leaves 4 MiB to be joined with the tail.
        const size_t whole = p.data.size() / blake3::PieceHasher::PIECE * blake3::PieceHasher::PIECE;
        for (size_t at = 0; at < whole; at += blake3::PieceHasher::PIECE) {
          hasher.update(std::span(p.data).subspan(at, blake3::PieceHasher::PIECE));
        }
        std::vector<uint8_t> last(p.data.begin() + static_cast<ptrdiff_t>(whole), p.data.end());
        last.insert(last.end(), tail.begin(), tail.end());
        // The tail can push the joined rest past one piece: 8388600 bytes with a tail of 24 are
        // hashed as 8388608 and then 16.
        for (size_t at = 0; at < last.size(); at += blake3::PieceHasher::PIECE) {
          hasher.update(std::span(last).subspan(at, std::min(blake3::PieceHasher::PIECE, last.size() - at)));
        }
        const blake3::Hash h = hasher.finalize();
        std::copy(h.begin(), h.begin() + 16, e.digest.begin());
        e.stored = e.raw + tail.size();
      } else {
        const std::vector<uint8_t> stored = payload::pack_section(p.data);
        out.write(stored);
        e.digest = payload::section_digest(stored);
        e.stored = stored.size();
      }
    }
    // No padding goes between sections, so `at` ends as the floor plus all stored sizes and the
    // new file has no dead space.
    e.offset = at;
    at += e.stored;
    entries.push_back(e);
  }

  std::vector<uint8_t> table;
  for (const auto& e : entries) put_entry(table, e);
  with_context(tmp.path(), [&] { parse_entries(table, entries.size(), floor, at); });
  std::vector<uint8_t> region = table;
  // Zero-padded to the floor to equal what the file holds there, since the table is written over
  // zeros; otherwise the digest would not match the region read back.
  region.resize(floor - HEADER_SIZE, 0);
  LevelHeader h;
  h.identity = identity_of(entries);
  h.table_digest = table_digest(region, entries.size());
  h.count = entries.size();
  h.table_offset = HEADER_SIZE;
  h.floor = floor;
  const auto head = put_header(h);
  out.seek(HEADER_SIZE);
  out.write(table);
  out.seek(0);
  out.write(head);
  // Must come before the commit, or bytes still in the buffer would be missing from the renamed
  // file.
  with_context(fmt::format("flush {}", tmp.path()), [&] { out.flush(); });
  tmp.commit();  // synced whole, then renamed over the target
  return h.identity;
}

}  // namespace tesk::file
