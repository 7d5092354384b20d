// Helpers shared by the sim section tests: round trips, the fields a table stores,
// and hand-built buffers for faults our own writer never produces.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "sim/sim.h"
#include "sim_generated.h"

namespace sim_test {

namespace fs = tesk::fb::sim;
using tesk::file::Sim;

inline Sim roundtrip(const Sim& v) { return tesk::codec::sim_decode(tesk::codec::sim_encode(v)); }

// The ids whose vtable slots are set.
inline std::set<int> stored_ids(const void* table) {
  auto* t = static_cast<const flatbuffers::Table*>(table);
  const uint8_t* vt = t->GetVTable();
  uint16_t vsize = flatbuffers::ReadScalar<uint16_t>(vt);
  std::set<int> ids;
  for (int id = 0; 4 + 2 * id < vsize; ++id) {
    if (flatbuffers::ReadScalar<uint16_t>(vt + 4 + 2 * id)) ids.insert(id);
  }
  return ids;
}

inline const fs::SimRoot* root_of(const std::vector<uint8_t>& buf) { return flatbuffers::GetRoot<fs::SimRoot>(buf.data()); }

// The message of the error `f` throws, or "no error".
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

inline std::string decode_error(const std::vector<uint8_t>& buf) {
  return error_of([&] { tesk::codec::sim_decode(buf); });
}

// A root holding only what `add` puts into it; `add` creates its vectors first and then
// sets the fields on the root builder it is given back.
inline std::vector<uint8_t> raw_root(const std::function<std::function<void(fs::SimRootBuilder&)>(flatbuffers::FlatBufferBuilder&)>& add) {
  flatbuffers::FlatBufferBuilder b;
  auto set = add(b);
  fs::SimRootBuilder rb(b);
  set(rb);
  b.Finish(rb.Finish());
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

template <typename T>
uint32_t bits(T f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace sim_test
