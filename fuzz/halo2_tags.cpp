// The Halo 2 tag readers over every tag of an arbitrary cache: records or errors, never
// a crash or a read outside the cache.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "engines/halo2/tags/tags.h"

// Hands each tag's address to one reader after another, whatever kind the tag says it is, and
// drops the results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2;
  try {
    vfs::Maps maps;
    maps.map = std::make_unique<cache::Cache>(
        cache::Cache::parse("fuzz.map", cache::decompress({data, size})));
    const cache::Cache& c = *maps.map;
    // Swallows tesk::Error alone, so one reader's refusal does not keep the next from running,
    // while any other exception still ends the run.
    auto each = [](auto&& f) {
      try {
        f();
      } catch (const tesk::Error&) {
      }
    };
    for (uint32_t i = 0; i < c.tags.size() && i < 32; ++i) {
      // Calls without a guard of their own, such as address and compression, fall to this one: an
      // error there skips this tag's remaining readers, but render_model_of still runs.
      each([&] {
        const cache::Ref r = c.address(c.tags[i].address);
        each([&] {
          const tags::StructureBsp s = tags::sbsp(r);
          for (cache::Ref e : s.instances) each([&] { (void)tags::instance(e); });
        });
        each([&] { (void)tags::lightmap(r); });
        each([&] { (void)tags::placement(r); });
        each([&] { (void)tags::bitmap_data(r); });
        (void)tags::compression(r);
        each([&] { (void)tags::netgame_flag(r); });
        each([&] { (void)tags::player_start(r); });
        each([&] { (void)tags::trigger_volume(r); });
        each([&] { (void)tags::netgame_equipment(r); });
        (void)tags::section_compression(r);
      });
      (void)tags::render_model_of(maps, i);
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
