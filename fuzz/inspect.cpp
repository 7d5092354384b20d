// Both inspection reports over untrusted bytes: the bytes as a level file (report and
// lines), and as a blob-store file labelled by that same level. Refusals are fine;
// crashes, hangs and unbounded allocations are not.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "scratch.h"
#include "tools/blobs/blobs.h"
#include "tools/inspect/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = fuzz_scratch::folder("inspect");
  static const bool made = [] {
    tesk::log::set_sink({});
    return true;
  }();
  (void)made;
  const std::span<const uint8_t> bytes(data, size);
  const std::filesystem::path level = root / "x.tesk", store = root / "x.krin";
  // Plain writes: a synced whole-file write per run would make the runs few.
  for (const auto& p : {level, store}) {
    tesk::fs::File f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f.valid()) return 0;
    try {
      f.write_at(0, bytes);
    } catch (const tesk::Error&) {
      return 0;
    }
  }
  try {
    (void)tesk_bake::inspect::level(level).lines();
  } catch (const tesk::Error&) {
  }
  (void)tesk_bake::blobs::is_krin(store);
  try {
    const std::filesystem::path levels[] = {level};
    (void)tesk_bake::inspect::krin(store, levels).lines();
  } catch (const tesk::Error&) {
  }
  try {
    (void)tesk_bake::inspect::krin(store).lines();
  } catch (const tesk::Error&) {
  }
  return 0;
}
