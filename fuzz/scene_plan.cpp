// The upload decisions of a level over untrusted bytes, without a device. The first byte
// picks the input as in the level builder's target (0: the rest as a level image; 1 to
// 3: a sample level with bytes flipped); the second picks the device's limits. Every run
// must stay inside its lists, whatever the level says.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "level/build.h"
#include "level/fixture.h"
#include "scene/plan.h"
#include "textures/textures.h"
#include "flip.h"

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

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void check(const tesk_render::scene::Plan& p, const tesk::BakedLevel& l) {
  using tesk_render::scene::DrawRun;
  auto within = [&](const DrawRun& r, size_t indices) {
    require(r.count % 3 == 0 && r.count > 0 && uint64_t(r.first) + r.count <= indices);
    require(r.material < p.materials.size() && r.offset % 256 == 0 && r.offset / 256 < p.draws.size());
  };
  for (const auto& r : p.world_runs) within(r, l.indices.size());
  for (const auto& r : p.prop_runs) within(r, l.props.indices.size());
  require(p.draws.size() == p.world_runs.size() + p.prop_runs.size());
  require(p.draws.size() <= tesk_render::scene::MAX_DRAW_RECORDS);
  for (const auto& t : p.textures) require(t.texture < l.textures.size());
  if (p.lightmap) require(*p.lightmap < l.lightmaps.size());
  if (p.sky) require(*p.sky < l.skies.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<uint8_t> bytes;
  if (data[0] == 0 || data[0] > 3) {
    bytes.assign(data + 2, data + size);
  } else {
    bytes = fuzz_flip::flipped(sample_bytes(data[0] - 1), data, size, 2);
  }
  tesk_render::scene::DeviceLimits limits;
  limits.textures.max_side = 1u << (data[1] % 16);
  limits.textures.bc = data[1] & 0x10;
  limits.max_buffer = data[1] & 0x20 ? 4096 : uint64_t(1) << 28;
  try {
    auto lf = tesk::file::LevelFile::read_image(bytes, "fuzz");
    tesk::BakedLevel level = tesk::file::level_at_hand(lf);
    tesk::file::Lighting lighting = tesk::file::lighting(lf);
    auto p = tesk_render::scene::plan(level, lighting, limits);
    check(p, level);
    for (const auto& t : level.textures) tesk_render::textures::plan_upload(t, limits.textures, true, true, 3);
    for (const auto& s : level.skies) tesk_render::textures::plan_upload(s.cube, limits.textures, true, true, 0, true);
    for (const auto& page : level.lightmaps) tesk_render::textures::plan_upload(page.color, limits.textures, true, false, 0);
  } catch (const tesk::Error&) {
  }
  return 0;
}
