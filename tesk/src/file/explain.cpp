/*
 * Turns two known low-level read errors into a sentence about the file itself. It reopens the
 * path, takes the size and the header bytes from one descriptor, then judges the magic first and
 * the length second. Where this second look fails or finds nothing wrong, the original message is
 * returned.
 */
#include "file/explain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/cursor.h"
#include "core/sat.h"
#include "core/text.h"
#include "file/format.h"

namespace tesk::file {

std::string explain_read_failure(std::string_view path, const Error& e) {
  if (e.root() != "failed to fill whole buffer" && e.root() != "not a .tesk: bad magic") return e.message();
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return e.message();
  struct stat st{};
  std::array<uint8_t, HEADER_SIZE> head{};
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (got < 0) return e.message();
  const size_t n = size_t(got);
  const uint64_t size = uint64_t(st.st_size);
  const std::string shown = text::lossy_utf8(path);
  // Compares just the bytes that were read, so an empty file passes here and is reported below as
  // ending after 0 bytes with at least 64 needed.
  if (!std::equal(head.begin(), head.begin() + std::min(n, MAGIC.size()), MAGIC.begin()))
    return fmt::format("{} is not a tesk level", shown);
  // What the header claims: its table, then the payloads from the floor on.
  uint64_t need = HEADER_SIZE;
  if (n == head.size()) {
    const uint64_t count = load_le<uint32_t>(head.data() + 32);
    const uint64_t table = load_le<uint64_t>(head.data() + 40), floor = load_le<uint64_t>(head.data() + 48);
    // Header claims count only when they are plausible; otherwise need stays at the header size.
    if (count <= MAX_SECTIONS && table >= HEADER_SIZE && table <= floor && floor - HEADER_SIZE <= RESERVED_MAX)
      need = std::max({need, sat_add(table, count * ENTRY_SIZE), floor});
  }
  if (size < need) return fmt::format("{} ends after {} bytes; a level needs at least {}", shown, size, need);
  return e.message();
}

}  // namespace tesk::file
