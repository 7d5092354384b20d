// The `.tesk` container: the 64-byte header, the section table in the reserved region,
// the checks every reader applies to both, the table digest and the level identity.
#pragma once

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::fs {
class File;
}

namespace tesk::file {

inline constexpr std::array<uint8_t, 8> MAGIC = {'T', 'E', 'S', 'K', 0, 0, 0, 0};
inline constexpr uint32_t FORMAT_VERSION = 0;
inline constexpr uint64_t HEADER_SIZE = 64;
inline constexpr uint64_t ENTRY_SIZE = 64;
inline constexpr uint64_t MAX_SECTIONS = 1024;
// Bytes of reserved region the floor may leave above the header.
inline constexpr uint64_t RESERVED_MAX = 131072;
inline constexpr uint16_t FLAG_IDENTITY = 1;
inline constexpr size_t TAG_SIZE = 16;
// Raw size limits: a core section is one FlatBuffer (31-bit offsets).
inline constexpr uint64_t CORE_RAW_MAX = 2147483647;
inline constexpr uint64_t EXT_RAW_MAX = 8589934592;
inline constexpr uint64_t STORED_MAX = 8589934592;

// A section name in its 16-byte field: 1 to 16 bytes of a-z, 0-9, '.', '_', '-', zero
// padded. Undotted names are core sections, dotted ones extensions.
struct Tag {
  std::array<uint8_t, TAG_SIZE> bytes{};

  // Fails with the writer's messages for an empty, long or badly spelled name.
  static Tag from_name(std::string_view name);
  // The bytes up to the first zero; empty when they are not valid UTF-8.
  std::string_view as_str() const;
  bool dotted() const;

  // Bytewise unsigned order from the first byte (std::array compares that way).
  auto operator<=>(const Tag&) const = default;
  bool operator==(const Tag&) const = default;
};

enum class SectionKind : uint8_t {
  Meta,
  Variants,
  Sim,
  Geometry,
  Textures,
  Lightmaps,
  Skies,
  Minimap,
  Lighting,
  Entities,
  Cubemaps,
  Acoustics,
  Props,
  Cameras,
  Sites,
};

// Every core kind in the order the writer plans them.
inline constexpr std::array<SectionKind, 15> SECTION_KINDS = {
    SectionKind::Meta,     SectionKind::Variants,  SectionKind::Sim,      SectionKind::Geometry,
    SectionKind::Textures, SectionKind::Lightmaps, SectionKind::Skies,    SectionKind::Minimap,
    SectionKind::Lighting, SectionKind::Entities,  SectionKind::Cubemaps, SectionKind::Acoustics,
    SectionKind::Props,    SectionKind::Cameras,   SectionKind::Sites};

std::string_view kind_name(SectionKind k);
Tag tag_of(SectionKind k);
// The schema version the writer writes.
uint16_t written_version(SectionKind k);
// Readers accept versions 0 up to this one.
uint16_t newest_read_version(SectionKind k);
bool accepts(SectionKind k, uint16_t version);

using Digest = std::array<uint8_t, 16>;

// One section-table entry in memory.
struct Section {
  Tag tag;
  Digest digest{};
  uint64_t offset = 0;
  uint64_t stored = 0;
  uint64_t raw = 0;
  uint16_t version = 0;
  uint16_t flags = 0;

  bool in_identity() const { return (flags & FLAG_IDENTITY) != 0; }
  bool operator==(const Section&) const = default;
};

// The validated header values.
struct LevelHeader {
  uint64_t identity = 0;
  uint64_t table_digest = 0;
  uint64_t count = 0;
  uint64_t table_offset = 0;
  uint64_t floor = 0;
  uint32_t version = 0;
};

struct Table {
  LevelHeader header;
  std::vector<Section> sections;
};

// Whether a table read holds the file to the unreferenced-bytes rule. An in-place edit
// opens without it: it cuts whatever tail lies past the content end, then checks.
enum class Tail { Checked, Unchecked };

// Header and table in two reads; every check in its order, failures under the path.
Table read_table(const fs::File& file, std::string_view path, uint64_t file_size, Tail tail = Tail::Checked);

// The entry and whole-table rules over `count` × 64 table bytes.
std::vector<Section> parse_entries(std::span<const uint8_t> table, uint64_t count, uint64_t floor,
                                   uint64_t file_size, Tail tail = Tail::Checked);

// The most an interrupted in-place edit leaves past the content end (the furthest
// section end): one stored section and the zeros that align it.
inline constexpr uint64_t EDIT_TAIL_MAX = STORED_MAX + 7;

// The unreferenced-bytes rule alone, with covered = the floor plus the stored sizes: a
// file of `file_size` bytes may end at most max(1 MiB, covered / 16) past covered, not
// counting a tail of up to EDIT_TAIL_MAX bytes past the content end, which only an
// interrupted in-place edit leaves and the next one cuts. Fails with "`.tesk` carries
// {} B no section refers to" (file_size - covered).
void check_tail(std::span<const Section> sections, uint64_t floor, uint64_t file_size);

// Appends the 64-byte entry of `s`.
void put_entry(std::vector<uint8_t>& out, const Section& s);

// Digest over the magic, version, count and the whole reserved region as given.
uint64_t table_digest(std::span<const uint8_t> region, uint64_t count);

// The level identity over the identity sections, in tag order.
uint64_t identity_of(std::span<const Section> sections);

// The header bytes of `h` (reserved words zero).
std::array<uint8_t, 64> put_header(const LevelHeader& h);

// The payload floor the writer uses for `n` sections; fails past what the format holds.
uint64_t payload_floor(uint64_t n);

// Opens `path` read-only and fills `out` from its start; the bare I/O error on failure.
void read_exact_at(std::string_view path, std::span<uint8_t> out);

namespace detail {
// Steps shared by every header read: magic and format version of the first 64 bytes.
void check_head(std::span<const uint8_t, 64> head);
// Positioned read of exactly out.size() bytes; bare errors ("failed to fill whole buffer"
// when the file ends first).
void pread_exact(int fd, uint64_t offset, std::span<uint8_t> out);
// read_table over any positioned byte source.
using ReadAt = std::function<void(uint64_t offset, std::span<uint8_t> out)>;
Table read_table_via(const ReadAt& read, std::string_view path, uint64_t file_size, Tail tail = Tail::Checked);
// Opens a regular file read-only (never blocking on a FIFO) with the bare error;
// refuses a path holding a zero byte.
int open_read(std::string_view path);
}  // namespace detail

}  // namespace tesk::file

namespace tesk {
// The level identity from the header alone (64 bytes read).
uint64_t identity_of(std::string_view path);
}  // namespace tesk

template <>
struct fmt::formatter<tesk::file::Tag> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const tesk::file::Tag& t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(t.as_str(), ctx);
  }
};
