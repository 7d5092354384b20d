#pragma once
// The message of the error a call throws, or "(no error)" when it returns.
#include <functional>
#include <string>

#include "core/error.h"

namespace apex_test {

inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

}  // namespace apex_test
