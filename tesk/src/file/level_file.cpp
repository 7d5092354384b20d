/*
 * Opens a level from a path, from a path with a buffer of leading bytes, or from a memory image,
 * and runs the shared header and table checks before a LevelFile is filled. Payloads stay packed
 * until asked for: core, extensions and ext_bytes pick an entry of `sections` and unpack it
 * through raw_of. `from_image_` decides whether later reads use the borrowed image or the open
 * descriptor. Reading goes by offset and keeps no file position, so calls do not depend on each
 * other's order.
 */
#include "file/level_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/cursor.h"
#include "core/error.h"
#include "core/unfilled.h"
#include "payload/payload.h"

namespace tesk::file {
namespace {

uint64_t stat_size(const fs::File& f, std::string_view path) {
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) {
    // Copied at once, since the calls that build the message may change errno.
    int e = errno;
    throw Error(std::strerror(e)).context(fmt::format("stat {}", path));
  }
  return static_cast<uint64_t>(st.st_size);
}

fs::File open_file(std::string_view path) {
  return with_context(fmt::format("open {}", path), [&] { return fs::File(detail::open_read(path)); });
}

}  // namespace

bool reserved_ext(std::string_view name) { return name == ASSETS_TAG || name == BLOBS_TAG || name == PACKS_TAG; }

LevelFile LevelFile::read(std::string_view path) {
  fs::File f = open_file(path);
  // Taken from the open descriptor, so the size and the bytes read next belong to one file even if
  // the path is replaced meanwhile.
  const uint64_t size = stat_size(f, path);
  Table t = read_table(f, path, size);
  LevelFile lf;
  lf.file_ = std::move(f);
  lf.size_ = size;
  lf.header = t.header;
  lf.sections = std::move(t.sections);
  return lf;
}

LevelFile LevelFile::read_headed(std::string_view path, std::vector<uint8_t>& head, size_t want) {
  // One fstat gives both the regular-file check and the size. Callers read many small
  // levels this way, so a context is formatted only on failure.
  uint64_t size = 0;
  fs::File f;
  try {
    f = fs::File(fs::open_regular_nonblocking_fd(path, size));
  } catch (Error& e) {
    e.context(fmt::format("open {}", path));
    throw;
  }
  const int fd = f.fd();
  // Clamped because pread_exact fails on a short read: with `want` 65536 and a 40000-byte file,
  // 40000 bytes are read.
  resize_unfilled(head, static_cast<size_t>(std::min<uint64_t>(size, want)));
  try {
    detail::pread_exact(fd, 0, head);
  } catch (Error& e) {
    e.context(fmt::format("read {}", path));
    throw;
  }
  const std::span<const uint8_t> lead = head;
  auto read = [&](uint64_t off, std::span<uint8_t> out) {
    // A range is served from memory only when it lies there whole. With a 4096-byte lead, 64 bytes
    // at 4000 are copied (64 <= 96), while 128 bytes at 4000 all come from the file.
    if (off <= lead.size() && out.size() <= lead.size() - off) {
      if (!out.empty()) std::memcpy(out.data(), lead.data() + off, out.size());
    } else {
      detail::pread_exact(fd, off, out);
    }
  };
  Table t = detail::read_table_via(read, path, size);
  LevelFile lf;
  lf.file_ = std::move(f);
  lf.size_ = size;
  // Points into the caller's vector, so resizing `head` later would leave this span dangling.
  lf.head_ = lead;
  lf.header = t.header;
  lf.sections = std::move(t.sections);
  return lf;
}

// Sections reaching past the leading bytes go through raw_of and replace `scratch`, so a second
// call with the same `scratch` can invalidate the span returned by the first.
std::span<const uint8_t> LevelFile::raw_view(const Section& s, std::vector<uint8_t>& scratch) const {
  if (!from_image_ && s.offset <= head_.size() && s.stored <= head_.size() - s.offset) {
    try {
      return payload::inflate_chunks_reusing(head_.subspan(s.offset, s.stored), s.raw, scratch);
    } catch (Error& e) {
      e.context(fmt::format("`.tesk` {} section", s.tag));
      throw;
    }
  }
  scratch = raw_of(s);
  return scratch;
}

LevelFile LevelFile::read_image(std::span<const uint8_t> image, std::string_view label) {
  auto read = [image](uint64_t off, std::span<uint8_t> out) {
    if (off > image.size() || out.size() > image.size() - off) fail_text("failed to fill whole buffer");
    if (!out.empty()) std::memcpy(out.data(), image.data() + off, out.size());
  };
  Table t = detail::read_table_via(read, label, image.size());
  LevelFile lf;
  lf.image_ = image;
  lf.from_image_ = true;
  lf.size_ = image.size();
  lf.header = t.header;
  lf.sections = std::move(t.sections);
  return lf;
}

HeaderInfo LevelFile::read_header(std::string_view path) {
  fs::File f = open_file(path);
  HeaderInfo info;
  info.size = stat_size(f, path);
  std::array<uint8_t, 64> head;
  with_context(fmt::format("read {}", path), [&] { detail::pread_exact(f.fd(), 0, head); });
  // Runs before the identity is loaded, so a file with another magic or format version fails
  // instead of yielding a number. The section table is not read here.
  with_context(path, [&] { detail::check_head(head); });
  info.identity = load_le<uint64_t>(head.data() + 16);
  return info;
}

void LevelFile::check_stored(const Section& s) const {
  if (from_image_) {
    if (s.offset > image_.size() || s.stored > image_.size() - s.offset) fail("`.tesk` ends early");
    return;
  }
  // Sections of this table lie inside the file as it was opened; anything else would
  // only end in a short read, so refuse it before sizing a buffer by it.
  if (s.offset > size_ || s.stored > size_ - s.offset) fail_text("failed to fill whole buffer");
}

std::vector<uint8_t> LevelFile::raw_of(const Section& s) const {
  return with_context(fmt::format("`.tesk` {} section", s.tag), [&] {
    check_stored(s);
    if (from_image_) return payload::inflate_chunks(image_.subspan(s.offset, s.stored), s.raw);
    const int fd = file_.fd();
    // The callback's `at` counts from the start of the section, hence the added offset.
    return payload::inflate_read(s.stored, s.raw, [&](uint64_t at, std::span<uint8_t> out) {
      detail::pread_exact(fd, s.offset + at, out);
    });
  });
}

void LevelFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (from_image_) {
    if (offset > image_.size() || out.size() > image_.size() - offset) fail("`.tesk` ends early");
    if (!out.empty()) std::memcpy(out.data(), image_.data() + offset, out.size());
    return;
  }
  detail::pread_exact(file_.fd(), offset, out);
}

void LevelFile::copy_to(const fs::File& out, uint64_t length) const {
  if (from_image_) {
    if (length > image_.size()) fail("`.tesk` ends early");
    out.write_at(0, image_.first(static_cast<size_t>(length)));
    return;
  }
  out.copy_from(file_, length);
}

std::optional<std::vector<uint8_t>> LevelFile::core(SectionKind kind) const {
  const Tag tag = tag_of(kind);
  const Section* found = nullptr;
  for (const Section& s : sections) {
    if (s.tag == tag) {
      found = &s;
      break;
    }
  }
  // An optional section in an unaccepted version gives the same empty result as an absent one;
  // only sim and geometry turn either case into an error.
  if (found && accepts(kind, found->version)) return raw_of(*found);
  if (kind == SectionKind::Sim || kind == SectionKind::Geometry) {
    if (!found) fail("`.tesk` has no {} section", tag);
    // The message supplies the first "v": a newest version of 2 reads "v0 or v1 or v2".
    std::string list = "0";
    for (uint16_t v = 1; v <= newest_read_version(kind); ++v) list += fmt::format(" or v{}", v);
    fail("`.tesk` {} section is v{}, this build reads v{}: re-bake the map", tag, found->version, list);
  }
  return std::nullopt;
}

// Unpacks each listed section, so one that fails to unpack fails the whole call. Reserved names
// are skipped here but ext_bytes still finds them.
std::vector<Extension> LevelFile::extensions() const {
  std::vector<Extension> out;
  for (const Section& s : sections) {
    if (!s.tag.dotted() || reserved_ext(s.tag.as_str())) continue;
    out.push_back(Extension{std::string(s.tag.as_str()), raw_of(s), s.version, s.in_identity()});
  }
  return out;
}

// The pointer refers into `sections` and dies when that vector is changed. An undotted name finds
// nothing, even if a core section bears it.
const Section* LevelFile::find_ext(std::string_view name) const {
  for (const Section& s : sections) {
    if (s.tag.dotted() && s.tag.as_str() == name) return &s;
  }
  return nullptr;
}

bool LevelFile::has_ext(std::string_view name) const { return find_ext(name) != nullptr; }

std::optional<std::vector<uint8_t>> LevelFile::ext_bytes(std::string_view name) const {
  // No version check is made here, unlike in core; empty means absent, while a failed unpack
  // throws.
  if (const Section* s = find_ext(name)) return raw_of(*s);
  return std::nullopt;
}

}  // namespace tesk::file
