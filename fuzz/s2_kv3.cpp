// Binary KV3 over arbitrary bytes: a decode gives a tree or an Error, never more, and
// the accessors walk whatever tree comes out. A reader skipping every value fails
// exactly where the decode fails, and a reader building the tree value by value (some
// containers through `Reader::tree`) builds the same tree, bit for bit.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/error.h"
#include "engines/source2/resources/kv3/kv3.h"
#include "engines/source2/support/kv3_dump.h"

namespace {

using namespace tesk_bake::source2;

using tesk_test::kv3_dump::dump;

// The tree value by value, with owned parts; every `every`-th container through
// `Reader::tree` instead (none for 0).
kv3::Value plain(kv3::Reader& r, const kv3::Head& h, unsigned every, unsigned& seen) {
  using K = kv3::Head::Kind;
  switch (h.kind) {
    case K::Null: return kv3::Value{};
    case K::Bool: return kv3::Value{h.boolean};
    case K::Int: return kv3::Value{h.i};
    case K::UInt: return kv3::Value{h.u};
    case K::Double: return kv3::Value{h.d};
    case K::String: return kv3::Value{kv3::String(*h.text)};
    case K::Blob: return kv3::Value{kv3::Blob{kv3::BlobBytes(h.blob)}};
    case K::Array:
    case K::Object: break;
  }
  if (every && ++seen % every == 0) return r.tree(h);
  kv3::Value out;
  if (h.kind == K::Object) {
    kv3::Object o;
    for (uint64_t i = 0; i < h.count; ++i) {
      kv3::String key(r.key());
      o.push_back({key, plain(r, r.child(h), every, seen)});
    }
    out.v = std::move(o);
  } else {
    kv3::Array a;
    for (uint64_t i = 0; i < h.count; ++i) a.push_back(plain(r, r.child(h), every, seen));
    out.v = std::move(a);
  }
  r.end(h);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::string parsed, skipped, tree, plain_tree, mixed_tree;
  try {
    kv3::Reader r(bytes);
    r.skip(r.root());
  } catch (const tesk::Error& e) {
    skipped = e.message();
  }
  try {
    kv3::Value v = kv3::parse(bytes);
    dump(v, tree);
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
  // The plain route, and one through `Reader::tree` at every few containers.
  const unsigned every = size ? 1 + data[size - 1] % 4 : 1;
  for (unsigned pass : {0u, every}) {
    std::string& out = pass ? mixed_tree : plain_tree;
    std::string error;
    try {
      kv3::Reader r(bytes);
      unsigned seen = 0;
      dump(plain(r, r.root(), pass, seen), out);
    } catch (const tesk::Error& e) {
      error = e.message();
      out.clear();
    }
    if (error != parsed || out != tree) __builtin_trap();
  }
  return 0;
}
