// Binary KV3 over arbitrary bytes: a decode gives a tree or an Error, never more, and
// the accessors walk whatever tree comes out. A reader skipping every value fails
// exactly where the decode fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"
#include "engines/source2/resources/kv3/kv3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  std::string parsed, skipped;
  try {
    kv3::Reader r(std::span<const uint8_t>(data, size));
    r.skip(r.root());
  } catch (const tesk::Error& e) {
    skipped = e.message();
  }
  try {
    kv3::Value v = kv3::parse(std::span<const uint8_t>(data, size));
    (void)v.floats();
    if (const kv3::Object* o = v.object())
      for (const auto& m : *o) {
        (void)v.array(m.first);
        (void)v.mat3x4(m.first);
        (void)m.second.as_f32();
        (void)m.second.as_int();
      }
    // A copy compares equal unless a NaN is inside, which never equals itself.
    kv3::Value copy = v;
    (void)(copy == v);
  } catch (const tesk::Error& e) {
    parsed = e.message();
  }
  if (parsed != skipped) __builtin_trap();
  return 0;
}
