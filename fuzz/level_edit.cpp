// In-place edits of untrusted level files. The first byte sets the size of the section
// put (times 97 bytes) and whether it is the stills or another extension; the rest is
// the file. An edit that reports success must leave a file every reader opens, with the
// same identity and the new section's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fs.h"
#include "file/level_file.h"
#include "embed/edit.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = (fuzz_scratch::folder("level-edit") / "level.tesk").string();
  const std::string tag = data[0] & 1 ? "tesk.shots" : "game.data";
  std::vector<uint8_t> put(size_t(data[0] >> 1) * 97);
  for (size_t i = 0; i < put.size(); ++i) put[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  tesk::fs::write_file(path, std::span<const uint8_t>(data + 1, size - 1));

  uint64_t identity = 0;
  try {
    identity = tesk::file::LevelFile::read(path).identity();
  } catch (const tesk::Error&) {
  }
  try {
    tesk::file::put_ext(path, tag, put);
  } catch (const tesk::Error&) {
    return 0;
  }
  try {
    tesk::file::LevelFile lf = tesk::file::LevelFile::read(path);
    if (lf.identity() != identity || lf.ext_bytes(tag) != put) std::abort();
  } catch (const tesk::Error&) {
    std::abort();
  }
  return 0;
}
