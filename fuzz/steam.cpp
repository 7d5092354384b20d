// Arbitrary bytes as KeyValues text, and as the two Steam files a scan reads.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "readers/steam/steam.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace tesk_bake::steam;

namespace {
// Counts pairs at every nesting depth by recursing into each value's block; an empty block adds
// nothing, so one pair whose block holds two plain pairs counts as 3.
size_t count(const Pairs& p) {
  size_t n = p.size();
  for (const auto& q : p) n += count(q.value.block);
  return n;
}
const fs::path& lib() {
  // Built on the first call and reused for later inputs; the steamapps folder must exist before
  // the streams open, since ofstream creates no directories.
  static fs::path root = [] {
    fs::path r = fuzz_scratch::folder("steam");
    fs::create_directories(r / "steamapps/common/g");
    return r;
  }();
  return root;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Tokens t(text);
  Pairs p = map_of(t, 0);
  if (count(p) > size + 1) std::abort();  // every pair consumes input

  const fs::path& root = lib();
  // Truncation drops the tail of a longer previous input, and each temporary stream closes within
  // its iteration, so both files are flushed before the scan below.
  for (const char* name : {"libraryfolders.vdf", "appmanifest_7.acf"})
    std::ofstream(root / "steamapps" / name, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(size));
  std::vector<Library> libs = libraries_under({root});
  (void)app_in(libs, 7);
  return 0;
}
