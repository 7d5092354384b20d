// Picking and the collider chunk lists over untrusted level bytes: the debug data of
// the level, then a pick (cheap and full) along a ray read from the input's last 25
// bytes (origin and direction as six floats, then the shown marker groups' low byte and
// the pick setting), the edge and solid lists of every chunk, the marker pass from the
// ray's origin, the names beside markers from there, and the outline and framing box of
// an item of every kind. The first byte picks the input as in the debug-data target: 0
// takes the rest as a level image; 1 to 3 flip a valid sample level.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/error.h"
#include "file/level_file.h"
#include "flip.h"
#include "level/fixture.h"
#include "viewport/colliders/colliders.h"
#include "viewport/data.h"
#include "viewport/markers/markers.h"
#include "viewport/markers/names.h"
#include "viewport/pick/pick.h"

namespace {

const std::vector<uint8_t>& pick_sample_bytes(int form) {
  using namespace tesk::levelfix;
  static const std::vector<uint8_t> forms[3] = {
      assemble(sections_of(sample(), Form::Inline).parts),
      assemble(sections_of(sample(), Form::Embedded).parts),
      assemble(sections_of(sample(), Form::Thin).parts),
  };
  return forms[form];
}

constexpr size_t TAIL = 25;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= TAIL) return 0;
  float f[6];
  std::memcpy(f, data + size - TAIL, sizeof f);
  const uint8_t knobs = data[size - 1];
  size -= TAIL;
  std::vector<uint8_t> bytes;
  if (data[0] == 0 || data[0] > 3)
    bytes.assign(data + 1, data + size);
  else
    bytes = fuzz_flip::flipped(pick_sample_bytes(data[0] - 1), data, size, 1);
  using namespace tesk_app::view;
  try {
    const auto file = tesk::file::LevelFile::read_image(bytes, "fuzz");
    const data::DebugData d = data::DebugData::load("/nonexistent/fuzz.tesk", file);
    debug::DebugView v;
    v.show = 0x20000u | (uint32_t(knobs) * 0x101u);
    v.colliders = debug::Colliders(knobs & 3);
    v.pick = debug::PickTarget((knobs >> 2) % 5);
    std::vector<bool> mask(d.retained.colliders.size(), (knobs & 0x20) != 0);
    const pick::Ray ray{{f[0], f[1], f[2]}, {f[3], f[4], f[5]}};
    (void)pick::pick(d, v, mask, nullptr, ray, true);
    (void)pick::pick(d, v, mask, nullptr, ray, false);
    v.colliders = debug::Colliders::Both;
    mask.assign(mask.size(), true);
    for (const auto& [key, list] : d.chunks) (void)colliders::chunk_vertices(d, v, mask, key);
    // Every group from the ray's origin as the eye, then the outline of an item of each
    // kind numbered by the direction's bits.
    v.show = ~0u;
    v.xray = (knobs & 0x40) != 0;
    tesk_render::overlay::Overlay o;
    markers::marker_pass(o, d, nullptr, v, ray.origin);
    // The light grid as ranges of its kept crosses holds the crosses the pass writes.
    if (d.grid && d.grid->cells <= (uint64_t(1) << 16))
      if (const auto kept = markers::grid_crosses_of(d)) {
        markers::GridRanges ranges;
        tesk_render::overlay::Overlay rest, written;
        markers::marker_pass(rest, d, nullptr, v, ray.origin, &*kept, &ranges);
        markers::grid_crosses(written, d, v.xray, ray.origin);
        std::vector<tesk_render::overlay::LineVertex> drawn;
        for (const auto& [a, b] : ranges.ranges) {
          if (a >= b || b > kept->vertices.size()) __builtin_trap();
          drawn.insert(drawn.end(), kept->vertices.begin() + a, kept->vertices.begin() + b);
        }
        const auto& want = v.xray ? written.lines_through : written.lines;
        if (drawn.size() != want.size() || rest.size() + want.size() != o.size() ||
            (!drawn.empty() && std::memcmp(drawn.data(), want.data(), drawn.size() * sizeof drawn[0]) != 0))
          __builtin_trap();
      }
    uint32_t n;
    std::memcpy(&n, &f[3], sizeof n);
    v.labels = true;
    (void)markers::names_of(d, nullptr, v, ray.origin);
    for (uint8_t k = 0; k <= uint8_t(data::ItemKind::Problem); ++k) {
      const auto item = data::Item::of(data::ItemKind(k), n % 64);
      markers::outline(o, d, nullptr, item, n, markers::SELECTION);
      (void)d.bounds(item, nullptr);
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
