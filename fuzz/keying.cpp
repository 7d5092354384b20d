// Keying an untrusted level file with all its blobs inside, as the fat bundle does: a
// level already in that form is copied and proven, any other is rebuilt. A write that
// reports success must leave a file every reader opens, with the identity reported.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/fs.h"
#include "embed/embed.h"
#include "file/level_file.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz_scratch::folder("keying").string();
  const std::string in = dir + "/in.tesk", out = dir + "/out.tesk";
  tesk::fs::write_file(in, std::span<const uint8_t>(data, size));
  std::filesystem::remove(out);
  tesk::embed::Written w;
  try {
    const tesk::file::LevelFile lf = tesk::file::LevelFile::read(in);
    const tesk::embed::KeyedPlan plan = tesk::embed::plan(lf);
    w = tesk::embed::write(lf, plan, [](const tesk::krin::Key&) { return true; }, out);
  } catch (const tesk::Error&) {
    if (std::filesystem::exists(out)) std::abort();
    return 0;
  }
  try {
    if (tesk::file::LevelFile::read(out).identity() != w.identity) std::abort();
  } catch (const tesk::Error&) {
    std::abort();
  }
  return 0;
}
