// The bundle index: the folder's regular files with their sizes and MD5 digests, and
// its exact "index.json" text.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "core/error.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/pool.h"
#include "core/text.h"
#include "tools/bundle/bundle.h"

namespace tesk_bake::bundle {

namespace {

constexpr size_t HASH_BUFFER = 1048576;

[[noreturn]] void sys_fail(int err) { tesk::fail_text(std::strerror(err)); }

struct Dir {
  DIR* d = nullptr;
  ~Dir() {
    if (d) ::closedir(d);
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Md5 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Md5() {
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) tesk::fail("the MD5 hasher could not be made");
  }
  ~Md5() { EVP_MD_CTX_free(ctx); }
  void update(const uint8_t* p, size_t n) {
    if (EVP_DigestUpdate(ctx, p, n) != 1) tesk::fail("the MD5 hasher failed");
  }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx, out, &n) != 1) tesk::fail("the MD5 hasher failed");
    static const char HEX[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
      s += HEX[out[i] >> 4];
      s += HEX[out[i] & 15];
    }
    return s;
  }
};

// Hashes the open file read after read; any failed read, an interrupted one too, is
// the index's failure.
std::string md5_of(int fd, uint8_t* buffer) {
  Md5 md5;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, HASH_BUFFER);
    if (n < 0) sys_fail(errno);
    if (n == 0) break;
    md5.update(buffer, static_cast<size_t>(n));
  }
  return md5.hex();
}

// A regular file of the listing, by its own name; `err` is the failure to read its
// metadata, raised in listing order along with those of the hashing.
struct Entry {
  std::string raw;
  uint64_t bytes = 0;
  int err = 0;
};

void hash_entry(int dfd, const stdfs::path& folder, const Entry& e, bool sync, uint8_t* buffer, Object& o) {
  if (e.err) sys_fail(e.err);
  o.name = tesk::text::lossy_utf8(e.raw);
  o.bytes = e.bytes;
  Fd f;
  f.fd = ::openat(dfd, e.raw.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (f.fd < 0) tesk::fail_errno(fmt::format("open {}", (folder / e.raw).string()), errno);
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  o.etag = md5_of(f.fd, buffer);
  if (sync) {
    tesk::fs::File file(f.fd);
    f.fd = -1;
    tesk::with_context(fmt::format("sync {}", (folder / e.raw).string()), [&] { file.sync_all(); });
  }
}

int64_t now_seconds() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return ts.tv_sec;
}

}  // namespace

std::string utc_text(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  // Days since 1970-01-01 to the proleptic Gregorian date, in 400-year eras from March.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
}

BundleIndex index_of(const stdfs::path& folder) { return detail::index_of(folder, false); }

BundleIndex detail::index_of(const stdfs::path& folder, bool sync) {
  Dir dir;
  dir.d = ::opendir(folder.c_str());
  if (!dir.d) {
    tesk::fail_errno(fmt::format("list {}", folder.string()), errno);
  }
  const int dfd = ::dirfd(dir.d);
  // The listing first; a failure to read it comes after every file listed before it.
  std::vector<Entry> entries;
  int list_err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.d);
    if (!e) {
      list_err = errno;
      break;
    }
    std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    unsigned char type = e->d_type;
    struct stat st{};
    bool have_stat = false;
    Entry entry;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dfd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.err = errno;
        entries.push_back(std::move(entry));
        break;
      }
      have_stat = true;
      type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_REG || raw == INDEX_NAME) continue;
    if (!have_stat && ::fstatat(dfd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) entry.err = errno;
    entry.bytes = static_cast<uint64_t>(st.st_size);
    entry.raw = std::move(raw);
    const bool stop = entry.err != 0;
    entries.push_back(std::move(entry));
    if (stop) break;
  }

  // MD5 runs only file by file, so the files are hashed side by side, the largest
  // first so that no large one starts last; each worker streams through a buffer of
  // its own. The failure raised is that of the first file in listing order.
  const size_t n = entries.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries[a].bytes > entries[b].bytes; });
  std::vector<Object> objects(n);
  std::vector<std::exception_ptr> errors(n);
  std::atomic<size_t> next{0}, first_bad{n};
  const size_t workers = std::min(n, tesk::pool::threads());
  tesk::pool::for_each(workers, [&](size_t) {
    std::unique_ptr<uint8_t[]> buffer;
    for (size_t k; (k = next.fetch_add(1)) < n;) {
      const size_t i = order[k];
      if (i > first_bad.load()) continue;
      try {
        if (!buffer) buffer.reset(new uint8_t[HASH_BUFFER]);
        hash_entry(dfd, folder, entries[i], sync, buffer.get(), objects[i]);
      } catch (...) {
        errors[i] = std::current_exception();
        for (size_t seen = first_bad.load(); i < seen && !first_bad.compare_exchange_weak(seen, i);) {
        }
      }
    }
  });
  if (first_bad.load() < n) std::rethrow_exception(errors[first_bad.load()]);
  if (list_err != 0) sys_fail(list_err);

  BundleIndex index;
  index.objects = std::move(objects);
  // std::string compares its chars as unsigned bytes, a prefix first.
  std::stable_sort(index.objects.begin(), index.objects.end(),
                   [](const Object& a, const Object& b) { return a.name < b.name; });
  index.updated = utc_text(now_seconds());
  index.version = 1;
  return index;
}

std::string index_json(const BundleIndex& index) {
  std::string out = "{\n  \"version\": ";
  out += std::to_string(index.version);
  out += ",\n  \"updated\": ";
  tesk::json::put_string(out, index.updated);
  out += ",\n  \"objects\": ";
  if (index.objects.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < index.objects.size(); ++i) {
      const Object& o = index.objects[i];
      out += i ? ",\n    {\n      \"name\": " : "\n    {\n      \"name\": ";
      tesk::json::put_string(out, o.name);
      out += ",\n      \"bytes\": ";
      out += std::to_string(o.bytes);
      out += ",\n      \"etag\": ";
      tesk::json::put_string(out, o.etag);
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

}  // namespace tesk_bake::bundle
