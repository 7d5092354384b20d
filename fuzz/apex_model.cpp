// Apex studio models over arbitrary bytes: the first two bytes give the studio header's
// length, the bytes after it are the studio header (padded to 244 bytes) and the rest
// the vertex data, laid into a synthetic pak behind a fixed model header; then
// `mdl::read`.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "engines/apex/mdl/mdl.h"
#include "engines/apex/support/rpak_writer.h"

using namespace tesk_bake::apex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint16_t n;
  std::memcpy(&n, data, 2);
  size_t studio_len = n < size - 2 ? n : size - 2;
  apex_test::Bytes studio(data + 2, data + 2 + studio_len), vertices(data + 2 + studio_len, data + size);
  if (studio.size() < 244) studio.resize(244, 0);
  if (vertices.empty()) vertices.push_back(0);
  apex_test::Bytes head(96, 0xFF), cpu(16, 0);
  const uint32_t one = 1, zero = 0, two = 2, size32 = uint32_t(studio.size());
  std::memcpy(head.data(), &one, 4);
  std::memcpy(head.data() + 4, &zero, 4);
  std::memcpy(head.data() + 24, &two, 4);
  std::memcpy(head.data() + 28, &zero, 4);
  std::memcpy(cpu.data() + 12, &size32, 4);
  apex_test::PakSpec spec;
  spec.pages = {head, studio, vertices, cpu};
  apex_test::Entry e;
  e.guid = 1;
  e.head = {0, 0};
  e.data = {3, 0};
  e.version = 20;
  std::memcpy(e.kind, "mdl_", 4);
  spec.entries = {e};
  try {
    std::vector<rpak::Rpak> paks;
    paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(spec), "mp_fuzz.rpak"));
    vfs::ApexVfs view("/nonexistent-apex-fuzz", "mp_fuzz", std::move(paks));
    auto m = mdl::read(view, view.paks[0], view.paks[0].assets[0]);
    for (const auto& lod : m.lods)
      for (const auto& mesh : lod.meshes)
        for (uint32_t i : mesh.indices)
          if (i >= mesh.vertices.size()) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
