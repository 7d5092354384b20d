// The viewport's debug data over untrusted level bytes: open the image, build the
// record (no sidecar beside a made-up path), then the box of every marker's item and of
// every collider. The first byte picks the input as in the level-building target: 0
// takes the rest as a level image; 1 to 3 flip a valid sample level. A light grid that
// claims billions of cells must not make the loader allocate them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "file/level_file.h"
#include "flip.h"
#include "level/fixture.h"
#include "viewport/data.h"

namespace {

const std::vector<uint8_t>& sample_bytes(int form) {
  using namespace tesk::levelfix;
  static const std::vector<uint8_t> forms[3] = {
      assemble(sections_of(sample(), Form::Inline).parts),
      assemble(sections_of(sample(), Form::Embedded).parts),
      assemble(sections_of(sample(), Form::Thin).parts),
  };
  return forms[form];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes;
  if (data[0] == 0 || data[0] > 3)
    bytes.assign(data + 1, data + size);
  else
    bytes = fuzz_flip::flipped(sample_bytes(data[0] - 1), data, size, 1);
  using tesk_app::view::data::DebugData;
  using tesk_app::view::data::Item;
  using tesk_app::view::data::ItemKind;
  try {
    const auto file = tesk::file::LevelFile::read_image(bytes, "fuzz");
    const DebugData d = DebugData::load("/nonexistent/fuzz.tesk", file);
    for (const auto& m : d.markers) (void)d.bounds(m.item, nullptr);
    for (size_t i = 0; i < d.retained.colliders.size(); ++i)
      (void)d.bounds(Item::of(ItemKind::Collider, uint32_t(i)), nullptr);
    if (d.grid) (void)d.grid->at(d.grid->cells);
  } catch (const tesk::Error&) {
  }
  return 0;
}
