/*
 * Does positioned file I/O in whole buffers and supplies the steps for replacing a file:
 * `create_temp`, writes, a sync, then `rename_over`. Writes, syncs, renames and truncation go
 * through the table in `current`, loaded afresh at each call, while reads and opens go straight to
 * the system. BufWriter gathers small writes on top of `write_all`. System errors become
 * exceptions.
 */
#include "krin/sysio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/pool.h"

namespace tesk::krin::sysio {

ssize_t Ops::pwrite(int fd, const void* buf, size_t n, off_t offset) { return ::pwrite(fd, buf, n, offset); }
int Ops::fdatasync(int fd) { return ::fdatasync(fd); }
int Ops::fsync(int fd) { return ::fsync(fd); }
int Ops::rename(const char* from, const char* to) { return ::rename(from, to); }
int Ops::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }

namespace {
Ops plain;
// A borrowed pointer: an installed table must live until another has replaced it and no call is
// still using it.
std::atomic<Ops*> current{&plain};

[[noreturn]] void sys_fail(int err) { fail_text(std::strerror(err)); }
}  // namespace

Ops* install(Ops* ops) {
  Ops* old = current.exchange(ops ? ops : &plain);
  // The plain table is reported as null, so handing the result back to `install` restores what was
  // there.
  return old == &plain ? nullptr : old;
}

void write_all(const fs::File& f, uint64_t offset, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = current.load()->pwrite(f.fd(), data.data() + done, data.size() - done,
                                       static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      sys_fail(errno);
    }
    if (n == 0) fail_text("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
}

void read_exact(const fs::File& f, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(f.fd(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      sys_fail(errno);
    }
    if (n == 0) fail_text("failed to fill whole buffer");
    done += static_cast<size_t>(n);
  }
}

void read_exact_parallel(const fs::File& f, uint64_t offset, std::span<uint8_t> out) {
  constexpr size_t PIECE = size_t{1} << 20;
  if (out.size() < 2 * PIECE) return read_exact(f, offset, out);
  // Rounds up: 2621440 bytes make three pieces, the last of 524288. The pieces do not overlap, so
  // the threads need no lock on `out`.
  const size_t pieces = (out.size() + PIECE - 1) / PIECE;
  pool::each_ordered(pieces, [&](size_t i) {
    const size_t at = i * PIECE;
    read_exact(f, offset + at, out.subspan(at, std::min(PIECE, out.size() - at)));
  });
}

void sync_data(const fs::File& f) {
  while (current.load()->fdatasync(f.fd()) != 0) {
    if (errno != EINTR) sys_fail(errno);
  }
}

void sync_all(const fs::File& f) {
  while (current.load()->fsync(f.fd()) != 0) {
    if (errno != EINTR) sys_fail(errno);
  }
}

void set_len(const fs::File& f, uint64_t size) {
  while (current.load()->ftruncate(f.fd(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) sys_fail(errno);
  }
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (current.load()->rename(from.c_str(), to.c_str()) != 0) {
    fail_errno(fmt::format("rename {}", from.string()), errno);
  }
}

// The process id keeps processes apart and the counter keeps threads apart: the first call for
// "a.krin" in process 42 gives "a.krin.42.0.tmp". Staying in the same folder lets a later rename
// work within one filesystem.
std::filesystem::path temp_beside(const std::filesystem::path& path) {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1);
  std::string name = path.has_filename() ? path.filename().string() : std::string();
  std::filesystem::path out = path;
  out.replace_filename(fmt::format("{}.{}.{}.tmp", name, ::getpid(), n));
  return out;
}

Temp create_temp(const std::filesystem::path& target) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path p = temp_beside(target);
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {p, fs::File(fd)};
    int err = errno;
    // Each pass draws a new counter value and so a new name; the 1001st failure is raised.
    if ((err == EEXIST || err == EINTR) && attempt < 1000) continue;
    fail_errno(fmt::format("create {}", p.string()), err);
  }
}

// Keeps a pointer to `f`, which must stay at one address while the writer is in use. Destruction
// drops buffered bytes, so `flush` has to come last.
BufWriter::BufWriter(const fs::File& f, uint64_t pos, size_t cap) : f_(&f), pos_(pos), cap_(cap) {
  buf_.reserve(cap_);
}

void BufWriter::flush() {
  if (failed_) fail_text("an earlier write to this file failed");
  if (buf_.empty()) return;
  try {
    write_all(*f_, pos_, buf_);
  } catch (...) {
    failed_ = true;
    throw;
  }
  pos_ += buf_.size();
  buf_.clear();
}

void BufWriter::write(std::span<const uint8_t> data) {
  if (failed_) fail_text("an earlier write to this file failed");
  // Data of `cap_` bytes or more overflows any buffer that is not empty, so the buffer is always
  // empty before the direct write below and the bytes land in order. With 1000000 bytes held and
  // 100000 coming, the sum passes 1048576: the old bytes go out and the new ones are buffered.
  if (buf_.size() + data.size() > cap_) flush();
  if (data.size() >= cap_) {
    try {
      write_all(*f_, pos_, data);
    } catch (...) {
      failed_ = true;
      throw;
    }
    pos_ += data.size();
    return;
  }
  buf_.insert(buf_.end(), data.begin(), data.end());
}

void BufWriter::seek(uint64_t pos) {
  flush();
  pos_ = pos;
}

}  // namespace tesk::krin::sysio
