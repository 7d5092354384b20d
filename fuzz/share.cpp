// A sharing dry run over two untrusted levels and an untrusted "shared.json". The input
// is two pieces, each a u32 little-endian length and that many bytes (the levels), then
// the manifest. Refusals are fine; crashes, hangs and unbounded allocations are not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "scratch.h"
#include "tools/share/share.h"

namespace {

std::span<const uint8_t> take(const uint8_t*& p, size_t& left) {
  uint32_t n = 0;
  if (left >= 4) {
    std::memcpy(&n, p, 4);
    p += 4;
    left -= 4;
  } else {
    left = 0;
  }
  n = static_cast<uint32_t>(std::min<size_t>(n, left));
  std::span<const uint8_t> out(p, n);
  p += n;
  left -= n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = fuzz_scratch::folder("share");
  static const bool made = [] {
    std::filesystem::create_directories(root / "levels");
    std::filesystem::create_directories(root / "repo");
    tesk::log::set_sink({});
    return true;
  }();
  (void)made;
  const uint8_t* p = data;
  size_t left = size;
  auto a = take(p, left);
  auto b = take(p, left);
  const std::string la = (root / "levels" / "a.tesk").string();
  const std::string lb = (root / "levels" / "b.tesk").string();
  tesk::fs::write_file(la, a);
  tesk::fs::write_file(lb, b);
  tesk::fs::write_file((root / "repo" / "shared.json").string(), std::span<const uint8_t>(p, left));
  tesk_bake::share::ShareOptions o;
  o.store = root / "repo" / "shared.krin";
  o.dry_run = true;
  try {
    tesk_bake::share::share({la, lb}, o);
  } catch (const tesk::Error&) {
  }
  return 0;
}
