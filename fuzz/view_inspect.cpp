// What the viewport and the Properties panel read of untrusted level bytes for items:
// the debug data of the level, the names beside markers from an eye read from the
// input's last 13 bytes (three floats and the shown groups' low byte), the box that
// frames each item, and the title and inspector rows of an item of every kind in a
// headless toolkit frame. The first byte picks the input as in the debug-data target:
// 0 takes the rest as a level image; 1 to 3 flip a valid sample level.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "file/level_file.h"
#include "flip.h"
#include "level/fixture.h"
#include "viewport/data.h"
#include "viewport/inspector/inspector.h"
#include "viewport/markers/names.h"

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

constexpr size_t TAIL = 13;

void toolkit() {
  static bool made = false;
  if (made) return;
  made = true;
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60;
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= TAIL) return 0;
  float eye[3];
  std::memcpy(eye, data + size - TAIL, sizeof eye);
  const uint8_t knobs = data[size - 1];
  size -= TAIL;
  std::vector<uint8_t> bytes;
  if (data[0] == 0 || data[0] > 3)
    bytes.assign(data + 1, data + size);
  else
    bytes = fuzz_flip::flipped(sample_bytes(data[0] - 1), data, size, 1);
  using namespace tesk_app::view;
  toolkit();
  try {
    const auto file = tesk::file::LevelFile::read_image(bytes, "fuzz");
    const data::DebugData d = data::DebugData::load("/nonexistent/fuzz.tesk", file);
    debug::DebugView v;
    v.show = 0x20000u | (uint32_t(knobs) * 0x10101u);
    (void)markers::names_of(d, nullptr, v, {eye[0], eye[1], eye[2]});
    ImGui::NewFrame();
    ImGui::Begin("fuzz");
    std::optional<inspector::InspectorAction> action;
    for (uint8_t k = 0; k <= uint8_t(data::ItemKind::Problem); ++k) {
      for (const uint32_t n : {0u, 1u, uint32_t(knobs), 0xFFFFFFFFu}) {
        const auto item = data::Item::of(data::ItemKind(k), n);
        (void)d.bounds(item, nullptr);
        ImGui::PushID(int(k) * 8 + int(n & 7));
        inspector::show(d, nullptr, item, 0, action, pick::Hit{n, item, 0, {}});
        ImGui::PopID();
      }
    }
    ImGui::End();
    ImGui::EndFrame();
  } catch (const tesk::Error&) {
  }
  return 0;
}
