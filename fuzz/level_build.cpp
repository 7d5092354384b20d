// Whole-level building over untrusted bytes. The first byte picks the input: 0 takes
// the rest as a level image as it is; 1 to 3 take a valid sample level (inline,
// embedded store, thin) and flip the bytes the rest names as (u32 offset, xor) pairs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/fixture.h"
#include "flip.h"

namespace {

const std::vector<uint8_t>& sample_bytes(int form) {
  static const std::vector<uint8_t> forms[3] = {
      tesk::levelfix::assemble(tesk::levelfix::sections_of(tesk::levelfix::sample(), tesk::levelfix::Form::Inline).parts),
      tesk::levelfix::assemble(tesk::levelfix::sections_of(tesk::levelfix::sample(), tesk::levelfix::Form::Embedded).parts),
      tesk::levelfix::assemble(tesk::levelfix::sections_of(tesk::levelfix::sample(), tesk::levelfix::Form::Thin).parts),
  };
  return forms[form];
}

template <typename F>
void quietly(F&& f) {
  try {
    f();
  } catch (const tesk::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes;
  if (data[0] == 0 || data[0] > 3) {
    bytes.assign(data + 1, data + size);
  } else {
    bytes = fuzz_flip::flipped(sample_bytes(data[0] - 1), data, size, 1);
  }
  using namespace tesk::file;
  quietly([&] {
    LevelFile lf = LevelFile::read_image(bytes, "fuzz");
    quietly([&] { level_at_hand(lf); });
    quietly([&] { level(lf); });
    quietly([&] { info(lf); });
    quietly([&] { blob_refs(lf); });
    quietly([&] { embedded(lf); });
  });
  return 0;
}
