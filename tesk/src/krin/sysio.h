// The system calls through which the store writes files, behind one switchable table so
// tests can fail or tear any write, sync or rename and check what a reader then finds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/fs.h"

namespace tesk::krin::sysio {

struct Ops {
  virtual ~Ops() = default;
  virtual ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset);
  virtual int fdatasync(int fd);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int ftruncate(int fd, off_t size);
};

// Installs `ops` (nullptr restores the plain system calls); returns the previous table.
Ops* install(Ops* ops);

// Positioned write of the whole buffer, retried on EINTR and short writes; a write
// that stores nothing fails with "failed to write whole buffer".
void write_all(const fs::File& f, uint64_t offset, std::span<const uint8_t> data);
// Reads exactly out.size() bytes; a short file fails with "failed to fill whole buffer".
void read_exact(const fs::File& f, uint64_t offset, std::span<uint8_t> out);
// The same for a large range, read in pieces on the pool so that several threads copy
// it out of the page cache; the failure of the lowest failing piece is raised.
void read_exact_parallel(const fs::File& f, uint64_t offset, std::span<uint8_t> out);
void sync_data(const fs::File& f);
void sync_all(const fs::File& f);
void set_len(const fs::File& f, uint64_t size);
// Renames `from` over `to`; failure: "rename {from}" over the system error.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// "{name}.{pid}.{counter}.tmp" beside `path`; the counter is per process.
std::filesystem::path temp_beside(const std::filesystem::path& path);

// A fresh temporary file beside `target`, created exclusively (never an existing file or
// a link), under a new name when one is taken. Failure: "create {temp}".
struct Temp {
  std::filesystem::path path;
  fs::File file;
};
Temp create_temp(const std::filesystem::path& target);

// Byte buffer over positioned writes from a start offset; once a write fails it stays
// failed, so nothing is ever written at a wrong place after a lost buffer.
class BufWriter {
 public:
  BufWriter(const fs::File& f, uint64_t pos, size_t cap = 1048576);
  void write(std::span<const uint8_t> data);
  void flush();
  void seek(uint64_t pos);  // flushes first
  uint64_t pos() const { return pos_ + buf_.size(); }
  bool failed() const { return failed_; }

 private:
  const fs::File* f_;
  uint64_t pos_;
  size_t cap_;
  std::vector<uint8_t> buf_;
  bool failed_ = false;
};

}  // namespace tesk::krin::sysio
