/*
 * Wraps Linux file descriptors in an owner that closes them, and builds whole-file reads and
 * atomic replacement on top. A replacement goes through TempFile: the new bytes land in a fresh
 * file beside the target, commit syncs that file, renames it over the target and then syncs the
 * folder, so whoever opens the target's name finds the old content or the new, not a mixture.
 * Reads and writes take their offset as an argument and leave the descriptor's own position alone.
 * The test hook is state shared by the whole process; it fakes a failure by setting errno, so the
 * ordinary error path handles it.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/error.h"
#include "core/text.h"

namespace tesk::fs {

namespace {
// System errors are returned as they are; callers add the path where it helps.
[[noreturn]] void sys_fail(int err) { fail_text(std::strerror(err)); }

detail::FaultHook& fault_hook() {
  static detail::FaultHook hook;
  return hook;
}

// A fault the test hook injects for `step`, as the system error it stands for.
bool injected(std::string_view step) {
  // With no hook set, a step costs just this test.
  if (!fault_hook()) return false;
  if (int err = fault_hook()(step)) {
    // The callers read errno straight after a true answer, as they would after a failed system
    // call, so it has to be set here.
    errno = err;
    return true;
  }
  return false;
}
}  // namespace

void detail::set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }

File& File::operator=(File&& o) noexcept {
  // Without this test a self-move would close the descriptor and leave the object empty.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() { close(); }

void File::close() {
  // Resetting fd_ makes a second close, or the destructor after a close, do nothing. Closing the
  // same number twice could hit a file opened in between.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

static File open_with(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail_errno(fmt::format("open {}", path), errno);
  return File(fd);
}

File File::open_read(const std::string& path) { return open_with(path, O_RDONLY); }
File File::open_rw(const std::string& path) { return open_with(path, O_RDWR); }

int open_regular_nonblocking_fd(std::string_view path, uint64_t& size) {
  // c_str() would end at the zero byte, and open would then take a shorter name than the one asked
  // for.
  if (path.find('\0') != std::string_view::npos) fail_text("path holds a zero byte");
  const std::string p(path);
  int fd;
  // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a writer.
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) sys_fail(errno);
  // Owns the descriptor from here on, so an error thrown below closes it; release() at the end
  // hands it to the caller still open.
  File f(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) sys_fail(errno);
  // Checked on the open descriptor, not on the path, so the file tested is the very file that will
  // be read.
  if (!S_ISREG(st.st_mode)) fail_text("not a regular file");
  size = static_cast<uint64_t>(st.st_size);
  return f.release();
}

int open_regular_fd(std::string_view path) {
  uint64_t size = 0;
  File f(open_regular_nonblocking_fd(path, size));
  // F_SETFL replaces the status flags as a set, so the current ones are read first and only
  // O_NONBLOCK is cleared.
  int flags = ::fcntl(f.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(f.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) sys_fail(errno);
  return f.release();
}

File File::open_regular(const std::string& path) {
  return File(with_context(fmt::format("open {}", path), [&] { return open_regular_fd(path); }));
}

uint64_t File::size() const {
  struct stat st;
  if (injected("stat") || ::fstat(fd_, &st) != 0) sys_fail(errno);
  return static_cast<uint64_t>(st.st_size);
}

size_t File::read_at(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      sys_fail(errno);
    }
    // End of file. The caller gets the shorter count: 10 bytes asked at offset 4 of an 8-byte file
    // give 4.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void File::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
  if (read_at(offset, out) != out.size()) fail_text("failed to fill whole buffer");
}

void File::write_at(uint64_t offset, std::span<const uint8_t> data) const {
  size_t done = 0;
  while (done < data.size()) {
    // The hook is asked on each pass, so a test can also fail the rest of a write whose first part
    // went through.
    ssize_t n = injected("write") ? -1 : ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      sys_fail(errno);
    }
    // No progress and no error: going round again could loop for ever.
    if (n == 0) fail_text("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
}

void File::copy_from(const File& from, uint64_t length) const {
  loff_t in = 0, out = 0;
  bool kernel = true;
  std::vector<uint8_t> buffer;
  while (static_cast<uint64_t>(out) < length) {
    const uint64_t left = length - static_cast<uint64_t>(out);
    if (kernel) {
      if (injected("write")) sys_fail(errno);
      // The kernel advances both offsets by what it copied, so they stay equal and `out` doubles
      // as the progress count. One call takes at most 1 GiB; a length of 2.5 GiB needs three or
      // more.
      const ssize_t n =
          ::copy_file_range(from.fd_, &in, fd_, &out, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)), 0);
      if (n > 0) continue;
      if (n == 0) fail_text("failed to fill whole buffer");
      if (errno == EINTR) continue;
      // Files the kernel cannot copy between go through a buffer instead.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
        sys_fail(errno);
      }
      // The switch holds for the rest of the copy. The offsets keep what the kernel already
      // copied, so the buffered part goes on from there.
      kernel = false;
    }
    // Allocated on the first buffered pass and capped at 8 MiB: a 20 MiB copy moves pieces of 8, 8
    // and 4 MiB.
    if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min<uint64_t>(length, 8u << 20)));
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    const std::span<uint8_t> piece(buffer.data(), n);
    from.read_exact_at(static_cast<uint64_t>(in), piece);
    write_at(static_cast<uint64_t>(out), piece);
    in += static_cast<loff_t>(n);
    out += static_cast<loff_t>(n);
  }
}

// A length of 0 means up to the end of the file. This waits for no write to finish and gives no
// durability; sync_data or sync_all is still needed for that.
void File::start_writeback() const { ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

void File::sync_data() const {
  while (injected("sync") || ::fdatasync(fd_) != 0) {
    if (errno != EINTR) sys_fail(errno);
  }
}
void File::sync_all() const {
  while (injected("sync") || ::fsync(fd_) != 0) {
    if (errno != EINTR) sys_fail(errno);
  }
}
void File::truncate(uint64_t size) const {
  while (injected("truncate") || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) sys_fail(errno);
  }
}
void File::lock_exclusive() const {
  while (injected("lock") || ::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) sys_fail(errno);
  }
}
bool File::try_lock_exclusive() const {
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  // Held elsewhere is an answer, not an error; other failures are reported.
  if (errno == EWOULDBLOCK) return false;
  sys_fail(errno);
}

TempFile::TempFile(const std::string& target) : target_(target) {
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter and clock make a clash unlikely, the process id separates processes, and O_EXCL
    // below settles it: a name already taken fails with EEXIST and the next attempt builds
    // another.
    uint64_t salt = counter.fetch_add(1) ^
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string p = fmt::format("{}.{}.{:x}.tmp", target, ::getpid(), salt & 0xffffffffu);
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      path_ = std::move(p);
      file_ = File(fd);
      return;
    }
    if (errno != EEXIST && errno != EINTR) fail_errno(fmt::format("create {}", p), errno);
  }
  fail("create a temporary file beside {}", target);
}

TempFile::TempFile(TempFile&& o) noexcept
    : target_(std::move(o.target_)), path_(std::move(o.path_)), file_(std::move(o.file_)), done_(o.done_) {
  // The moved-from object must not unlink the file that the new object now owns.
  o.done_ = true;
}

TempFile::~TempFile() {
  if (!done_ && !path_.empty()) ::unlink(path_.c_str());
}

void TempFile::commit() {
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file with missing data. If the sync fails, done_ is still false and the destructor
  // removes the temporary file.
  file_.sync_all();
  file_.close();
  if (injected("rename") || ::rename(path_.c_str(), target_.c_str()) != 0) {
    // Saved first, because the unlink below may overwrite errno.
    int e = errno;
    ::unlink(path_.c_str());
    done_ = true;
    fail_errno(fmt::format("rename {}", path_), e);
  }
  done_ = true;
  sync_parent(target_);
}

void write_file(const std::string& path, std::span<const uint8_t> data) {
  TempFile t(path);
  with_context(fmt::format("write {}", t.path()), [&] { t.file().write_at(0, data); });
  t.commit();
}

void write_file(const std::string& path, std::string_view text) {
  write_file(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
  File f = File::open_read(path);
  return with_context(fmt::format("read {}", path), [&] {
    std::vector<uint8_t> out(f.size());
    size_t n = f.read_at(0, out);
    // The file may have shrunk between the size look-up and the read; only the bytes really read
    // are kept.
    out.resize(n);
    return out;
  });
}

void sync_parent(const std::string& path) {
  auto slash = path.find_last_of('/');
  // "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the rename itself already happened
  ::fsync(fd);
  ::close(fd);
}

void make_folders(const std::string& folder) {
  std::filesystem::path at;
  for (const std::filesystem::path& part : std::filesystem::path(folder)) {
    at /= part;
    // These parts name folders that are not to be made, but they stay in `at`: "/a/b" skips "/"
    // and then makes "/a" and "/a/b".
    if (part == at.root_path() || part == "." || part == "..") continue;
    if (::mkdir(at.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st{};
    // stat follows links, so a link to a folder passes. A plain file in the way fails with the
    // EEXIST saved before stat could change errno.
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    fail_errno("mkdir " + text::lossy_utf8(at.string()), err);
  }
}

}  // namespace tesk::fs
