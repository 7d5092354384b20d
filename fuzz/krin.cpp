// Opens arbitrary bytes as a blob store (through a file, as store lists do, and as an
// embedded byte range) and fetches every blob; also reads them as a shared-part manifest.
// The index check that builds no entries must fail exactly as the parse does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "krin/format.h"
#include "krin/read.h"
#include "krin/shared.h"

using namespace tesk;
using namespace tesk::krin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  try {
    shared::Manifest::parse(bytes);
  } catch (const Error&) {
  }

  if (size >= HEADER_SIZE) {
    try {
      const KrinHead h = KrinHead::parse(bytes);
      if (h.index_end() <= size && h.index_start() <= h.index_end()) {
        const auto header = bytes.first(HEADER_SIZE);
        const auto index = bytes.subspan(h.index_start(), h.index_end() - h.index_start());
        auto message = [&](auto&& f) -> std::string {
          try {
            f();
            return "";
          } catch (const Error& e) {
            return e.message();
          }
        };
        const std::string parsed = message([&] { KrinIndex::parse(header, index, size); });
        if (parsed != message([&] { KrinIndex::check(header, index, size); })) std::abort();
        // A version-1 index is also checked as a cache view reads it, in pieces into a
        // buffer that must then hold the index bytes.
        if (h.version == 1 && index.size() == index_len(h.count)) {
          std::vector<uint8_t> into;
          const std::string read = message([&] {
            KrinIndex::check_reading(header, size, [&](uint64_t at, std::span<uint8_t> out) {
              if (at > index.size() || out.size() > index.size() - at) throw Error("read past the index");
              if (!out.empty()) std::memcpy(out.data(), index.data() + at, out.size());
            }, into);
          });
          if (read != parsed) std::abort();
          if (read.empty() && (into.size() != KrinIndex::READ_AT + index.size() ||
                               std::memcmp(into.data() + KrinIndex::READ_AT, index.data(), index.size()) != 0)) {
            std::abort();
          }
        }
      }
    } catch (const Error&) {
    }
  }

  int fd = ::memfd_create("krin", MFD_CLOEXEC);
  if (fd < 0) return 0;
  fs::File file(fd);
  try {
    file.write_at(0, bytes);
  } catch (const Error&) {
    return 0;
  }
  try {
    Krin k = Krin::from_file(std::move(file), 0, size, "fuzz");
    for (const Entry& e : k.index().entries) {
      try {
        k.get(e.key);
      } catch (const Error&) {
      }
      try {
        inflate_blob_owned(k.read_payload(e), e.raw, e.key);
      } catch (const Error&) {
      }
    }
    try {
      k.verify();
    } catch (const Error&) {
    }
  } catch (const Error&) {
  }
  return 0;
}
