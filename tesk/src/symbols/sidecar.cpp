#include "symbols/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "core/cursor.h"
#include "core/fs.h"
#include "file/level_file.h"
#include "symbols/quib.h"

namespace tesk::symbols {

namespace stdfs = std::filesystem;

namespace {

Error sys_error(int err, std::string context) { return Error(std::strerror(err)).context(std::move(context)); }

// Opens without blocking, so a FIFO or device planted under the sidecar's name never
// hangs the caller; -1 with errno on failure, -2 for what is neither a regular file nor
// a folder (a folder fails its read with the system's own error).
int open_read(const stdfs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    ::close(fd);
    return -2;
  }
  return fd;
}

std::string not_regular(const stdfs::path& path) { return fmt::format("{} is not a regular file", path.string()); }

// Fills `out` from `offset`, or throws "read {path}" over the system error; a short
// file fails with "failed to fill whole buffer".
void read_exact(int fd, uint64_t offset, std::span<uint8_t> out, const stdfs::path& path) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      throw sys_error(err, fmt::format("read {}", path.string()));
    }
    if (n == 0) throw Error("failed to fill whole buffer").context(fmt::format("read {}", path.string()));
    done += static_cast<size_t>(n);
  }
}

Status unreadable(std::string message) { return Status{Status::Unreadable{std::move(message)}}; }

}  // namespace

std::string Status::text() const {
  struct Show {
    std::string operator()(const Matches&) const { return "matches"; }
    std::string operator()(const Missing&) const { return "missing"; }
    std::string operator()(const Stale& s) const {
      return fmt::format("stale: sidecar is for {:016x}, the level is {:016x}", s.sidecar, s.level);
    }
    std::string operator()(const Version& v) const {
      return fmt::format("version {}, this build reads {}", v.found, v.reads);
    }
    std::string operator()(const Unreadable& u) const { return fmt::format("unreadable: {}", u.message); }
  };
  return std::visit(Show{}, value);
}

stdfs::path sidecar_path(const stdfs::path& level) {
  stdfs::path p = level;
  p.replace_extension("quib");
  return p;
}

Status status_for(const stdfs::path& level, uint64_t identity) {
  stdfs::path path = sidecar_path(level);
  int fd = open_read(path);
  if (fd == -2) return unreadable(not_regular(path));
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return Status{Status::Missing{}};
    return unreadable(sys_error(err, fmt::format("open {}", path.string())).message());
  }
  fs::File file(fd);
  std::array<uint8_t, QUIB_HEADER_SIZE> head;
  try {
    read_exact(fd, 0, head, path);
  } catch (const Error& e) {
    return unreadable(e.message());
  }
  if (std::memcmp(head.data(), QUIB_MAGIC, sizeof QUIB_MAGIC) != 0) return unreadable("not a .quib: bad magic");
  uint32_t version = load_le<uint32_t>(head.data() + 8);
  if (version != QUIB_VERSION) return Status{Status::Version{version, QUIB_VERSION}};
  uint64_t stamp = load_le<uint64_t>(head.data() + 12);
  if (stamp == identity) return Status{Status::Matches{}};
  return Status{Status::Stale{stamp, identity}};
}

Symbols load_symbols(const stdfs::path& sidecar) {
  const std::string what = fmt::format("read {}", sidecar.string());
  int fd = open_read(sidecar);
  if (fd == -2) throw Error(not_regular(sidecar));
  if (fd < 0) {
    int err = errno;
    throw sys_error(err, what);
  }
  fs::File file(fd);
  uint64_t size = with_context(what, [&] { return file.size(); });
  if (size > QUIB_HEADER_SIZE + QUIB_MAX_PACKED) {
    // Refused by its length alone; read no more than the header to say so.
    std::array<uint8_t, QUIB_HEADER_SIZE> head;
    read_exact(fd, 0, head, sidecar);
    with_context(sidecar.string(), [&] { check_header(head, size); });
    throw Fault("an oversized sidecar passed the header check");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  read_exact(fd, 0, bytes, sidecar);
  file.close();
  return with_context(sidecar.string(), [&] { return from_bytes(bytes); });
}

Loaded load_for_hash(const stdfs::path& level, uint64_t identity) {
  Loaded out{sidecar_path(level), std::nullopt, status_for(level, identity)};
  if (!out.status.is<Status::Matches>()) return out;
  try {
    Symbols s = load_symbols(out.path);
    if (s.stamp == identity) {
      out.symbols = std::move(s);
    } else {
      // Replaced between the header read and the full read.
      out.status = Status{Status::Stale{s.stamp, identity}};
    }
  } catch (const Error& e) {
    out.status = unreadable(e.message());
  } catch (const std::bad_alloc&) {
    out.status = unreadable("out of memory");
  }
  return out;
}

Loaded load_for(const stdfs::path& level) {
  uint64_t identity;
  try {
    identity = file::LevelFile::read_header(level.string()).identity;
  } catch (const Error& e) {
    return Loaded{sidecar_path(level), std::nullopt, unreadable(e.message())};
  }
  return load_for_hash(level, identity);
}

stdfs::path save_for(const stdfs::path& level, Symbols& symbols) {
  symbols.stamp = file::LevelFile::read_header(level.string()).identity;
  stdfs::path path = sidecar_path(level);
  stdfs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) throw Error(ec.message()).context(fmt::format("create {}", folder.string()));
  }
  std::vector<uint8_t> bytes = to_bytes(symbols);

  // A fresh exclusive temporary beside the sidecar, synced before the rename, so a
  // crash leaves either the old sidecar or the whole new one, and a stray or planted
  // file of a fixed name is never written through.
  fs::TempFile tmp(path.string());
  tmp.file().write_at(0, bytes);
  tmp.file().sync_all();
  try {
    tmp.commit();
  } catch (const Error& e) {
    throw Error(e.root()).context(fmt::format("rename to {}", path.string()));
  }
  return path;
}

std::optional<stdfs::path> restamp(const stdfs::path& old_level, const stdfs::path& new_level) {
  stdfs::path old = sidecar_path(old_level);
  std::error_code ec;
  auto st = stdfs::status(old, ec);
  if (ec || !stdfs::is_regular_file(st)) return std::nullopt;
  Symbols symbols = load_symbols(old);
  return save_for(new_level, symbols);
}

}  // namespace tesk::symbols
