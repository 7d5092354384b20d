// Opens arbitrary bytes as a blob store (through a file, as store lists do, and as an
// embedded byte range) and fetches every blob; also reads them as a shared-part manifest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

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
