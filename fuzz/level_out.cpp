// A listed map name from any bytes, as the New bake form turns it into the job's output
// path: refused with a message, or a file directly inside the output folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "panels/bake/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace bake = tesk_app::ui::bake;
  bake::Form form;
  form.output = "/levels";
  form.chosen.insert(std::string(reinterpret_cast<const char*>(data), size));
  static const auto* row = tesk_bake::games::game("q3");
  try {
    const auto jobs = bake::jobs(form, *row, false);
    if (jobs.size() != 1) __builtin_trap();
    const std::filesystem::path out(jobs[0].out);
    const auto name = out.filename();
    if (out.parent_path() != "/levels") __builtin_trap();
    if (name.empty() || name == "." || name == ".." || name.native().find('/') != std::string::npos) __builtin_trap();
  } catch (const tesk::Error& e) {
    if (std::string(e.what()).empty()) __builtin_trap();
  }
  return 0;
}
