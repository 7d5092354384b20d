// Store fixtures built in code: blobs with their packed payloads, sealed and
// appendable store images, and helpers that re-seal a mutated image.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/cursor.h"
#include "core/error.h"
#include "core/fs.h"
#include "krin/format.h"
#include "krin/mod.h"
#include "krin/sysio.h"
#include "krin/write.h"
#include "payload/payload.h"

namespace krintest {

using namespace tesk;
using namespace tesk::krin;

struct Blob {
  Key key;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> stored;
  Planned plan() const { return Planned{key, Descriptor::image(7, 9, 3, 1, 2, 1), raw.size(), Kind::Image}; }
};

// `text` blobs compress well; others are random and stay raw.
inline Blob make_blob(size_t n, uint32_t seed, bool text = false) {
  Blob b;
  b.raw.resize(n);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) b.raw[i] = text ? static_cast<uint8_t>("abcabcabd"[(i + seed) % 9]) : static_cast<uint8_t>(rng());
  b.key = Key::of(b.raw);
  b.stored = payload::pack_section(b.raw);
  return b;
}

// A blob of `n` zero bytes, as compressible as blobs get, packed chunk by chunk as
// `pack_section` would; only its key and stored form are kept.
inline Blob zeros_blob(size_t n) {
  Blob b;
  {
    std::vector<uint8_t> raw(n, 0);
    b.key = Key::of(raw);
  }
  payload::PackedChunk full = payload::pack_chunk(std::vector<uint8_t>(payload::CHUNK_MAX, 0));
  std::vector<payload::Chunk> records;
  for (size_t done = 0; done < n; done += payload::CHUNK_MAX) {
    const size_t len = std::min(payload::CHUNK_MAX, n - done);
    payload::PackedChunk c = len == payload::CHUNK_MAX ? full : payload::pack_chunk(std::vector<uint8_t>(len, 0));
    b.stored.insert(b.stored.end(), c.stored.begin(), c.stored.end());
    records.push_back(c.chunk);
  }
  std::vector<uint8_t> tail = payload::chunk_tail(records);
  b.stored.insert(b.stored.end(), tail.begin(), tail.end());
  return b;
}

inline std::vector<Blob> make_blobs(size_t count, size_t size, uint32_t seed = 1) {
  std::vector<Blob> out;
  for (size_t i = 0; i < count; ++i) out.push_back(make_blob(size + i, seed + static_cast<uint32_t>(i), i % 2 == 1));
  return out;
}

inline std::vector<uint8_t> sealed_of(const std::vector<Blob>& blobs) {
  std::vector<std::pair<Planned, std::vector<uint8_t>>> in;
  for (const Blob& b : blobs) in.emplace_back(b.plan(), b.stored);
  return sealed_bytes(std::move(in));
}

// An appendable image: payloads from a 4096 floor, the index placed at `index_at`
// (0: right after the last payload), header flags 1.
inline std::vector<uint8_t> appendable_of(const std::vector<Blob>& blobs, int64_t shift = 0) {
  const uint64_t floor = 4096;
  std::vector<uint8_t> file(floor, 0);
  std::vector<Entry> entries;
  for (const Blob& b : blobs) {
    Entry e;
    e.key = b.key;
    e.offset = file.size();
    e.stored = b.stored.size();
    e.raw = b.raw.size();
    e.added = 1234;
    entries.push_back(e);
    file.insert(file.end(), b.stored.begin(), b.stored.end());
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<uint8_t> index = encode_index(entries);
  uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(file.size()) + shift);
  file.resize(at);
  file.insert(file.end(), index.begin(), index.end());
  KrinHead h = head_for(entries, index, FLAG_APPENDABLE, at, floor, 77);
  auto hb = h.encode();
  std::memcpy(file.data(), hb.data(), 64);
  return file;
}

inline KrinHead head_of(const std::vector<uint8_t>& file) { return KrinHead::parse(file); }

// The index bytes where the header places them, cut at the end of the file.
inline std::span<const uint8_t> index_span(const std::vector<uint8_t>& file) {
  uint64_t ver = load_le<uint32_t>(file.data() + 8);
  uint64_t n = load_le<uint32_t>(file.data() + 32);
  uint64_t start = ver == 0 ? 64 : load_le<uint64_t>(file.data() + 40);
  uint64_t end = ver == 0 ? load_le<uint64_t>(file.data() + 48) : start + 1024 + 64 * n;
  start = std::min<uint64_t>(start, file.size());
  end = std::min<uint64_t>(std::max(end, start), file.size());
  return std::span<const uint8_t>(file).subspan(start, end - start);
}

inline uint8_t* entry_at(std::vector<uint8_t>& file, size_t i) {
  uint64_t ver = load_le<uint32_t>(file.data() + 8);
  uint64_t start = ver == 0 ? 64 : load_le<uint64_t>(file.data() + 40);
  return file.data() + start + 1024 + 64 * i;
}
inline uint8_t* fanout_at(std::vector<uint8_t>& file, size_t b) {
  uint64_t ver = load_le<uint32_t>(file.data() + 8);
  uint64_t start = ver == 0 ? 64 : load_le<uint64_t>(file.data() + 40);
  return file.data() + start + 4 * b;
}

inline void fix_digest(std::vector<uint8_t>& file) {
  uint32_t ver = load_le<uint32_t>(file.data() + 8);
  uint64_t n = load_le<uint32_t>(file.data() + 32);
  store_le<uint64_t>(file.data() + 24, index_digest(ver, n, index_span(file)));
}

inline void fix_content(std::vector<uint8_t>& file) {
  uint64_t n = load_le<uint32_t>(file.data() + 32);
  std::vector<ContentItem> items;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* e = entry_at(file, i);
    items.push_back({Key::from(e), load_le<uint64_t>(e + 40)});
  }
  store_le<uint64_t>(file.data() + 16, content_id(items));
}

// The message of parsing the image (header, index, size), or "" when it parses. The
// check that builds no entries must say the same, else both messages are returned.
inline std::string parse_error(const std::vector<uint8_t>& file, uint64_t size) {
  const auto head = std::span<const uint8_t>(file).first(std::min<size_t>(64, file.size()));
  auto message = [&](auto&& f) -> std::string {
    try {
      f();
      return "";
    } catch (const Error& e) {
      return e.message();
    }
  };
  const std::string parsed = message([&] { KrinIndex::parse(head, index_span(file), size); });
  const std::string checked = message([&] { KrinIndex::check(head, index_span(file), size); });
  if (parsed != checked) return "parse: " + parsed + "; check: " + checked;
  // A version-1 index whose bytes are all there is also checked as a cache view reads
  // it, piece by piece into a buffer, which must then hold the index bytes.
  const std::span<const uint8_t> index = index_span(file);
  if (file.size() < 64 || load_le<uint32_t>(file.data() + 8) != 1 ||
      index.size() != index_len(load_le<uint32_t>(file.data() + 32))) {
    return parsed;
  }
  std::vector<uint8_t> into(3, 0xee);
  const std::string read = message([&] {
    KrinIndex::check_reading(head, size, [&](uint64_t at, std::span<uint8_t> out) {
      if (at > index.size() || out.size() > index.size() - at) throw Error("read past the index");
      std::memcpy(out.data(), index.data() + at, out.size());
    }, into);
  });
  if (read != parsed) return "parse: " + parsed + "; read: " + read;
  if (read.empty() && (into.size() != KrinIndex::READ_AT + index.size() ||
                       std::memcmp(into.data() + KrinIndex::READ_AT, index.data(), index.size()) != 0)) {
    return "read: the buffer does not hold the index";
  }
  return parsed;
}
inline std::string parse_error(const std::vector<uint8_t>& file) { return parse_error(file, file.size()); }

// A scratch folder removed at the end of the test.
// The message of the error `f` raises, or "" when it raises none.
inline std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/krin-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

inline void write_bytes(const std::filesystem::path& p, std::span<const uint8_t> bytes) {
  fs::File f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  f.write_at(0, bytes);
}

// Runs a program from an argument vector and returns its standard output.
inline std::string run_capture(std::vector<std::string> argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Fails the n-th write, sync, truncation or rename. `sticky`: every later call fails
// as well (the process is gone). `torn`: the failing write first stores its whole
// leading sectors, as a power cut in the middle of a write may leave them; writes
// within one sector are taken as atomic, as disks make them.
struct Crash : sysio::Ops {
  int at;
  bool sticky, torn;
  int ops = 0;
  bool tripped = false;
  Crash(int at, bool sticky, bool torn) : at(at), sticky(sticky), torn(torn) {}
  bool hit() {
    if (tripped && sticky) return true;
    if (ops++ == at) return tripped = true;
    return false;
  }
  ssize_t pwrite(int fd, const void* b, size_t n, off_t o) override {
    bool first = !tripped;
    if (!hit()) return Ops::pwrite(fd, b, n, o);
    if (torn && first) {
      size_t part = n / 2 / 512 * 512;
      if (part) Ops::pwrite(fd, b, part, o);
    }
    errno = EIO;
    return -1;
  }
  int fdatasync(int fd) override { return hit() ? (errno = EIO, -1) : Ops::fdatasync(fd); }
  int fsync(int fd) override { return hit() ? (errno = EIO, -1) : Ops::fsync(fd); }
  int rename(const char* a, const char* b) override { return hit() ? (errno = EIO, -1) : Ops::rename(a, b); }
  int ftruncate(int fd, off_t s) override { return hit() ? (errno = EIO, -1) : Ops::ftruncate(fd, s); }
};

}  // namespace krintest
