// Arbitrary bytes opened as a level image; every section is read and unpacked.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "file/level_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk::file;
  try {
    LevelFile lf = LevelFile::read_image(std::span<const uint8_t>(data, size), "fuzz");
    for (const Section& s : lf.sections) {
      try {
        lf.raw_of(s);
      } catch (const tesk::Error&) {
      }
    }
    for (SectionKind k : SECTION_KINDS) {
      try {
        lf.core(k);
      } catch (const tesk::Error&) {
      }
    }
    try {
      lf.extensions();
    } catch (const tesk::Error&) {
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
