/*
 * Reads, checks and encodes the 64-byte header and the section table of a level, and computes the
 * digests over them. A read takes the header bytes, checks magic and version, bounds the count,
 * table offset and floor, and only then sizes a buffer for the table and parses its entries. The
 * encoding functions mirror the parsing ones, so a change to the byte layout has to be made on
 * both sides. Problems are raised as errors, with the path or the section added as context on the
 * way out. Nothing here keeps mutable state between calls.
 */
#include "file/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/sat.h"
#include "core/text.h"

namespace tesk::file {
namespace {

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

bool tag_byte(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// One row per section kind: the tag text, the version reported as written, and the highest version
// accepts() lets through.
struct KindInfo {
  const char* name;
  uint16_t written;
  uint16_t newest_read;
};

// Indexed by the numeric value of SectionKind, so the rows must stay in the order of that enum;
// info() asserts the upper bound but cannot notice swapped rows.
constexpr KindInfo KINDS[] = {
    {"meta", 0, 0},     {"variants", 0, 0}, {"sim", 8, 8},      {"geometry", 3, 3},  {"textures", 1, 1},
    {"lightmaps", 0, 0}, {"skies", 1, 1},    {"minimap", 1, 1},  {"lighting", 2, 2},  {"entities", 0, 0},
    {"cubemaps", 0, 0},  {"acoustics", 0, 0}, {"props", 3, 3},   {"cameras", 0, 0},   {"sites", 2, 2},
};

const KindInfo& info(SectionKind k) {
  auto i = static_cast<size_t>(k);
  TESK_ASSERT(i < std::size(KINDS));
  return KINDS[i];
}

}  // namespace

Tag Tag::from_name(std::string_view name) {
  if (name.empty() || name.size() > TAG_SIZE) {
    fail("section tag {} must be 1 to {} bytes", text::quoted(name), TAG_SIZE);
  }
  Tag t;
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<uint8_t>(name[i]);
    if (!tag_byte(c)) fail("section tag {} may only hold a-z, 0-9, '.', '_' and '-'", text::quoted(name));
    t.bytes[i] = c;
  }
  return t;
}

// The view points into this tag's own bytes and must not outlive it. A name that fills the whole
// array has no zero terminator, hence the bound in the loop; bytes that are not UTF-8 give an
// empty view.
std::string_view Tag::as_str() const {
  size_t n = 0;
  while (n < TAG_SIZE && bytes[n] != 0) ++n;
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), n);
  return text::valid_utf8(s) ? s : std::string_view();
}

// A dot anywhere before the first zero byte marks an extension section; parse_entries treats a tag
// without one as core, with its own raw size limit and the duty to be in the identity.
bool Tag::dotted() const {
  for (uint8_t b : bytes) {
    if (b == 0) return false;
    if (b == '.') return true;
  }
  return false;
}

std::string_view kind_name(SectionKind k) { return info(k).name; }
// Goes through from_name, so a name in KINDS has to satisfy the tag rules too.
Tag tag_of(SectionKind k) { return Tag::from_name(info(k).name); }
uint16_t written_version(SectionKind k) { return info(k).written; }
uint16_t newest_read_version(SectionKind k) { return info(k).newest_read; }
bool accepts(SectionKind k, uint16_t version) { return version <= info(k).newest_read; }

// Bounds the bytes that no section accounts for. covered is the floor plus the sum of stored
// sizes, while end is the furthest payload end; gaps between payloads make end the larger of the
// two.
void check_tail(std::span<const Section> sections, uint64_t floor, uint64_t file_size) {
  uint64_t covered = floor;
  uint64_t end = floor;
  for (const Section& s : sections) {
    covered = sat_add(covered, s.stored);
    end = std::max(end, sat_add(s.offset, s.stored));
  }
  // The allowance is a sixteenth of the covered bytes but at least 1 MiB: 32 MiB covered permits a
  // file of 34 MiB, 4 MiB covered permits 5 MiB.
  const uint64_t limit = sat_add(covered, std::max(covered / 16, uint64_t{1048576}));
  if (file_size <= limit) return;
  // Past the content end lies what an in-place edit cut short left: its payload before
  // the commit, or the old end of a shrunk last section after it. The next edit cuts
  // it, so it is not held against the allowance, up to what one edit can leave.
  if (end <= limit && file_size >= end && file_size - end <= EDIT_TAIL_MAX) return;
  // file_size is above limit here, and limit is at least covered, so the subtraction cannot wrap.
  fail("`.tesk` carries {} B no section refers to", file_size - covered);
}

// Decodes count entries in table order and rejects the whole table at the first bad one. Offsets
// are checked against floor and file_size, so both must describe the same file the table came
// from.
std::vector<Section> parse_entries(std::span<const uint8_t> table, uint64_t count, uint64_t floor,
                                   uint64_t file_size, Tail tail) {
  if (file_size < floor) fail("`.tesk` reserved region does not fit in the file");
  std::vector<Section> out;
  out.reserve(static_cast<size_t>(std::min(count, MAX_SECTIONS)));
  uint64_t raw_sum = 0;
  uint64_t covered = floor;
  size_t pos = 0;
  // Hands out the next n bytes and advances. pos never passes the table size, so the subtraction
  // in the test cannot wrap.
  auto take = [&](size_t n) -> const uint8_t* {
    if (n > table.size() - pos) fail("`.tesk` ends early");
    const uint8_t* p = table.data() + pos;
    pos += n;
    return p;
  };
  for (uint64_t i = 0; i < count; ++i) {
    Section s;
    std::memcpy(s.tag.bytes.data(), take(TAG_SIZE), TAG_SIZE);
    // Tag errors are labelled by index because the tag's bytes are not yet known to be printable;
    // the later messages can name the section by its tag.
    with_context(fmt::format("`.tesk` section {}", i), [&] {
      const auto& b = s.tag.bytes;
      if (b[0] == 0) fail("a section tag is empty");
      size_t n = 0;
      while (n < TAG_SIZE && b[n] != 0) {
        if (!tag_byte(b[n])) fail("a section tag is malformed");
        ++n;
      }
      // After the first zero the rest must be zero as well. That gives a name a single encoding,
      // so comparing whole tags below is enough to find duplicates.
      for (size_t j = n; j < TAG_SIZE; ++j) {
        if (b[j] != 0) fail("a section tag is malformed");
      }
    });
    s.version = load_le<uint16_t>(take(2));
    s.flags = load_le<uint16_t>(take(2));
    // put_entry writes these four bytes as zero; their value is not looked at here.
    take(4);
    s.offset = load_le<uint64_t>(take(8));
    s.stored = load_le<uint64_t>(take(8));
    s.raw = load_le<uint64_t>(take(8));
    std::memcpy(s.digest.data(), take(16), 16);

    if (s.stored > STORED_MAX) fail("`.tesk` section {} claims {} B stored", s.tag, s.stored);
    // The middle test must come before the sum: it rules out an offset plus stored size that wraps
    // past 64 bits and would then look small enough.
    if (s.offset < floor || s.stored > U64_MAX - s.offset || s.offset + s.stored > file_size) {
      fail("`.tesk` section {} runs outside the file", s.tag);
    }
    const bool core = !s.tag.dotted();
    if (core && !s.in_identity()) fail("`.tesk` core section {} is left out of the level's identity", s.tag);
    if (s.raw > (core ? CORE_RAW_MAX : EXT_RAW_MAX)) fail("`.tesk` section {} claims {} bytes", s.tag, s.raw);
    raw_sum = sat_add(raw_sum, s.raw);
    covered = sat_add(covered, s.stored);
    for (const Section& e : out) {
      if (e.tag == s.tag) fail("`.tesk` repeats section {}", s.tag);
    }
    for (const Section& e : out) {
      // Ranges are half-open, so a payload at 4096 of 100 bytes and another starting at 4196 touch
      // without overlapping. Two empty sections at the same offset pass as well.
      if (e.offset < sat_add(s.offset, s.stored) && s.offset < sat_add(e.offset, e.stored)) {
        fail("`.tesk` section {} overlaps another section", s.tag);
      }
    }
    out.push_back(s);
  }
  // Limits the total unpacked size to 16 times the covered bytes plus 256 MiB, and to 16 GiB at
  // most. With 16 MiB covered the cap is 512 MiB. covered is used rather than the file size, so
  // unreferenced bytes do not raise it.
  const uint64_t raw_cap = std::min(sat_add(sat_mul(16, covered), 268435456), uint64_t{17179869184});
  if (raw_sum > raw_cap) fail("`.tesk` claims {} B unpacked from a {} B file", raw_sum, covered);
  if (tail == Tail::Checked) check_tail(out, floor, file_size);
  return out;
}

namespace detail {

// Steps 1 to 3 of every header read: the raw 64 bytes are already in hand.
void check_head(std::span<const uint8_t, 64> h) {
  // explain_read_failure compares this wording literally, so the two must change together.
  if (!std::equal(MAGIC.begin(), MAGIC.end(), h.begin())) fail("not a .tesk: bad magic");
  uint32_t version = load_le<uint32_t>(h.data() + 8);
  if (version != FORMAT_VERSION) {
    fail("`.tesk` version {}, this build reads {}: re-bake the map", version, FORMAT_VERSION);
  }
}

// Fills out completely or fails, resuming after short reads and interrupted calls. It uses pread,
// so the descriptor's file position is neither used nor moved.
void pread_exact(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_text(std::strerror(errno));
    }
    // End of file before the buffer is full. This text is also matched literally by
    // explain_read_failure.
    if (n == 0) fail_text("failed to fill whole buffer");
    done += static_cast<size_t>(n);
  }
}

int open_read(std::string_view path) { return fs::open_regular_fd(path); }

// Reads header and table through the callback, which must fill the span it is given or throw. Read
// failures gain "read {path}" as context, while format failures gain the bare path.
Table read_table_via(const ReadAt& read, std::string_view path, uint64_t file_size, Tail tail) {
  // "read {path}" is formatted only on failure: a library scan reads many small levels.
  auto reading = [&](auto&& f) {
    try {
      f();
    } catch (Error& e) {
      e.context(fmt::format("read {}", path));
      throw;
    }
  };
  std::array<uint8_t, 64> head;
  reading([&] { read(0, head); });
  Table t;
  with_context(path, [&] {
    check_head(head);
    const uint64_t count = load_le<uint32_t>(head.data() + 32);
    const uint64_t table_offset = load_le<uint64_t>(head.data() + 40);
    const uint64_t floor = load_le<uint64_t>(head.data() + 48);
    if (count > MAX_SECTIONS) fail("`.tesk` claims {} sections where the format carries {}", count, MAX_SECTIONS);
    // A floor below 64 wraps to a huge number in the subtraction and is refused by the same
    // comparison.
    if (floor - HEADER_SIZE > RESERVED_MAX || floor % 64 != 0) {
      fail("`.tesk` payload floor {} is not a table boundary", floor);
    }
    // Checks capacity before position: a floor of 4096 leaves 4032 bytes after the header, room
    // for 63 entries.
    if ((floor - HEADER_SIZE) / ENTRY_SIZE < count) {
      fail("`.tesk` section table of {} does not fit the reserved region", count);
    }
    if (table_offset < HEADER_SIZE || table_offset % 64 != 0 ||
        sat_add(table_offset, ENTRY_SIZE * count) > floor) {
      fail("`.tesk` section table at {} is outside the reserved region", table_offset);
    }
    // The identity and table digest are carried as stored, not recomputed here.
    t.header.identity = load_le<uint64_t>(head.data() + 16);
    t.header.table_digest = load_le<uint64_t>(head.data() + 24);
    t.header.count = count;
    t.header.table_offset = table_offset;
    t.header.floor = floor;
    t.header.version = FORMAT_VERSION;
  });
  // The count is at most 1024 here, so the table is at most 64 KiB.
  std::vector<uint8_t> table(static_cast<size_t>(ENTRY_SIZE * t.header.count));
  reading([&] { read(t.header.table_offset, table); });
  t.sections = with_context(path, [&] { return parse_entries(table, t.header.count, t.header.floor, file_size, tail); });
  return t;
}

}  // namespace detail

Table read_table(const fs::File& file, std::string_view path, uint64_t file_size, Tail tail) {
  const int fd = file.fd();
  return detail::read_table_via([fd](uint64_t off, std::span<uint8_t> out) { detail::pread_exact(fd, off, out); },
                                path, file_size, tail);
}

// Appends the 64 bytes that parse_entries takes apart, in the same field order.
void put_entry(std::vector<uint8_t>& out, const Section& s) {
  out.insert(out.end(), s.tag.bytes.begin(), s.tag.bytes.end());
  put_le(out, s.version);
  put_le(out, s.flags);
  put_le(out, uint32_t{0});
  put_le(out, s.offset);
  put_le(out, s.stored);
  put_le(out, s.raw);
  out.insert(out.end(), s.digest.begin(), s.digest.end());
}

// Hashes magic, version and count ahead of the region, then keeps the first 8 bytes of the BLAKE3
// result as a little-endian number.
uint64_t table_digest(std::span<const uint8_t> region, uint64_t count) {
  std::vector<uint8_t> lead(MAGIC.begin(), MAGIC.end());
  put_le(lead, FORMAT_VERSION);
  put_le(lead, static_cast<uint32_t>(count));
  blake3::Hasher h;
  h.update(lead);
  h.update(region);
  return load_le<uint64_t>(h.finalize().data());
}

// Covers tag, version, raw size and digest of the sections in the identity. Offsets, stored sizes
// and flags are left out, so moving a payload within the file does not change the result.
uint64_t identity_of(std::span<const Section> sections) {
  std::vector<const Section*> ids;
  for (const Section& s : sections) {
    if (s.in_identity()) ids.push_back(&s);
  }
  // Sorting by tag makes the result independent of table order.
  std::stable_sort(ids.begin(), ids.end(), [](const Section* a, const Section* b) { return a->tag < b->tag; });
  std::vector<uint8_t> buf(MAGIC.begin(), MAGIC.end());
  buf.reserve(16 + 48 * ids.size());
  put_le(buf, FORMAT_VERSION);
  put_le(buf, static_cast<uint32_t>(ids.size()));
  for (const Section* s : ids) {
    buf.insert(buf.end(), s->tag.bytes.begin(), s->tag.bytes.end());
    put_le(buf, s->version);
    // Zero padding that brings a record to 48 bytes: 16 + 2 + 6 + 8 + 16. It is part of the hashed
    // input, so altering it changes the identities.
    buf.insert(buf.end(), 6, 0);
    put_le(buf, s->raw);
    buf.insert(buf.end(), s->digest.begin(), s->digest.end());
  }
  return load_le<uint64_t>(blake3::hash_serial(buf).data());
}

// Bytes that no field covers stay zero from the initialiser. The offsets must match those read by
// read_table_via and check_head.
std::array<uint8_t, 64> put_header(const LevelHeader& h) {
  std::array<uint8_t, 64> b{};
  std::copy(MAGIC.begin(), MAGIC.end(), b.begin());
  store_le(b.data() + 8, h.version);
  store_le(b.data() + 16, h.identity);
  store_le(b.data() + 24, h.table_digest);
  store_le(b.data() + 32, static_cast<uint32_t>(h.count));
  store_le(b.data() + 40, h.table_offset);
  store_le(b.data() + 48, h.floor);
  return b;
}

uint64_t payload_floor(uint64_t n) {
  if (n > MAX_SECTIONS) fail("{} sections where the format carries {}", n, MAX_SECTIONS);
  // Rounds down to 4096, and the return adds one more step, so the floor lies above 128 * n +
  // 1088. 23 sections give 4032 and a floor of 4096; 24 give 4160 and a floor of 8192.
  const uint64_t f = (128 * n + 1088) / 4096 * 4096;
  if (f >= RESERVED_MAX) fail("{} sections need more table than the format reserves", n);
  return f + 4096;
}

// Reads from the start of the file; one shorter than out is an error.
void read_exact_at(std::string_view path, std::span<uint8_t> out) {
  fs::File f(detail::open_read(path));
  detail::pread_exact(f.fd(), 0, out);
}

}  // namespace tesk::file

namespace tesk {

// Returns the identity stored in the header after checking magic and version; the section table is
// not read and nothing is recomputed.
uint64_t identity_of(std::string_view path) {
  std::array<uint8_t, 64> head;
  with_context(fmt::format("read {}", path), [&] { file::read_exact_at(path, head); });
  with_context(path, [&] { file::detail::check_head(head); });
  return load_le<uint64_t>(head.data() + 16);
}

}  // namespace tesk
