// File services: positioned reads and writes that loop over short transfers and EINTR,
// advisory locks, and whole-file writes through an exclusive temporary file.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <span>
#include <string>
#include <vector>

namespace tesk::fs {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Errors carry "open {path}".
  static File open_read(const std::string& path);
  static File open_rw(const std::string& path);
  // Read-only, regular files only (links followed): a FIFO or device under the name
  // fails with "not a regular file" instead of blocking the caller. Errors carry
  // "open {path}".
  static File open_regular(const std::string& path);

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Failures of these are the bare system errors; callers add the path.
  uint64_t size() const;  // fstat
  // Fills `out` from `offset`; a short file fails with "failed to fill whole buffer".
  void read_exact_at(uint64_t offset, std::span<uint8_t> out) const;
  // Reads up to out.size() bytes; returns how many (0 at end of file).
  size_t read_at(uint64_t offset, std::span<uint8_t> out) const;
  // Writes the whole buffer at `offset`; a write of zero bytes fails with
  // "failed to write whole buffer".
  void write_at(uint64_t offset, std::span<const uint8_t> data) const;
  // Writes `length` bytes from offset 0 of `from` at offset 0 of this file: inside the
  // kernel where the file systems allow it (copy_file_range), else through a buffer. A
  // source that ends early fails with "failed to fill whole buffer".
  void copy_from(const File& from, uint64_t length) const;
  // Asks the kernel to start writing the file's dirty pages out now, so that a later
  // sync waits less; best effort, never fails.
  void start_writeback() const;
  void sync_data() const;
  void sync_all() const;
  void truncate(uint64_t size) const;
  // Whole-file exclusive advisory lock, blocking until granted; released on close.
  void lock_exclusive() const;
  // Non-blocking variant: false when another holder has it.
  bool try_lock_exclusive() const;
  void close();
  // Gives up the descriptor without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A temporary file beside `target`, created with O_CREAT|O_EXCL|O_NOFOLLOW under a
// fresh name (retried on collision). `commit` syncs it and renames it over the target;
// dropping it uncommitted removes it.
class TempFile {
 public:
  explicit TempFile(const std::string& target);
  TempFile(TempFile&&) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();
  File& file() { return file_; }
  const std::string& path() const { return path_; }
  void commit();

 private:
  std::string target_;
  std::string path_;
  File file_;
  bool done_ = false;
};

// Writes `data` as the whole content of `path`, atomically (TempFile, sync, rename).
void write_file(const std::string& path, std::span<const uint8_t> data);
void write_file(const std::string& path, std::string_view text);

// The whole file; errors carry "read {path}".
std::vector<uint8_t> read_file(const std::string& path);

// Makes every missing folder of `folder`, from the top down; a folder already there (or
// a link to one) is used as it is. The first that cannot be made fails as "mkdir {it}",
// so a parent in the way is told apart from the last step.
void make_folders(const std::string& folder);

// Syncs the directory holding `path` so a rename into it is durable.
void sync_parent(const std::string& path);

// `File::open_regular` with the bare error; refuses a path holding a zero byte.
int open_regular_fd(std::string_view path);

// As `open_regular_fd`, but the descriptor keeps the non-blocking flag the open used
// (positioned reads of a regular file never block on it), and `size` gets the file's
// size from the same fstat.
int open_regular_nonblocking_fd(std::string_view path, uint64_t& size);

namespace detail {
// Asked before every write, sync, truncation, rename, size look-up and lock made
// through these services ("write", "sync", "truncate", "rename", "stat", "lock"); a
// nonzero answer is taken as that call's system error. Tests use it to fail each step
// of a writer in turn.
using FaultHook = std::function<int(std::string_view step)>;
void set_fault_hook(FaultHook hook);
}  // namespace detail

}  // namespace tesk::fs
