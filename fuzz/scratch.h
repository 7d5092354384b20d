// A private scratch folder for one fuzzing process, made on first use under a fresh
// name and removed when the process exits, so runs leave nothing in /tmp.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_scratch {

inline std::filesystem::path& slot() {
  static std::filesystem::path p;
  return p;
}

inline void remove_at_exit() {
  std::error_code ec;
  if (!slot().empty()) std::filesystem::remove_all(slot(), ec);
}

inline const std::filesystem::path& folder(const std::string& name) {
  if (slot().empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("tesk-fuzz-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    slot() = tmpl;
    std::atexit(remove_at_exit);
  }
  return slot();
}

}  // namespace fuzz_scratch
