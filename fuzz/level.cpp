// Arbitrary bytes opened as a level image; every section is read and unpacked. The
// same bytes are opened as a file too, whose sections unpack through positioned reads
// chunk by chunk, and as a file read from its first bytes: all must give the same bytes
// or all fail.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "file/level_file.h"

namespace {

std::optional<std::vector<uint8_t>> raw_or_none(const tesk::file::LevelFile& lf, const tesk::file::Section& s) {
  try {
    return lf.raw_of(s);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

// A file holding the input, at a path the reader opens.
std::string as_file(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("fuzz-level", 0);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  for (size_t at = 0; at < size;) {
    ssize_t n = ::pwrite(fd, data + at, size - at, static_cast<off_t>(at));
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk::file;
  try {
    LevelFile lf = LevelFile::read_image(std::span<const uint8_t>(data, size), "fuzz");
    std::optional<LevelFile> file;
    try {
      file.emplace(LevelFile::read(as_file(data, size)));
    } catch (const tesk::Error&) {
      std::abort();  // the image opened, so must the file
    }
    std::optional<LevelFile> headed;
    std::vector<uint8_t> head, scratch;
    try {
      headed.emplace(LevelFile::read_headed(as_file(data, size), head, 4096));
    } catch (const tesk::Error&) {
      std::abort();
    }
    for (const Section& s : lf.sections) {
      const std::optional<std::vector<uint8_t>> raw = raw_or_none(lf, s);
      if (raw != raw_or_none(*file, s)) std::abort();
      std::optional<std::vector<uint8_t>> viewed;
      try {
        const std::span<const uint8_t> v = headed->raw_view(s, scratch);
        viewed.emplace(v.begin(), v.end());
      } catch (const tesk::Error&) {
      }
      if (raw != viewed) std::abort();
    }
    for (SectionKind k : SECTION_KINDS) {
      try {
        lf.core(k);
      } catch (const tesk::Error&) {
      }
    }
    try {
      lf.extensions();
    } catch (const tesk::Error&) {
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
