// Changing the environment while the app's own threads run: they (the Library's scan,
// dialogs) read it, and a setenv that adds a variable moves the array they walk, so a
// change waits until they have ended.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"

namespace tesk_app::testing {

inline void quiet_env() { EXPECT_TRUE(app::settle(std::chrono::seconds(30))); }

// `value` null unsets.
inline void set_env(const char* name, const char* value) {
  quiet_env();
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

// One environment variable set for a scope, restored after.
struct EnvVar {
  EnvVar(const char* name, const std::string& value) : name(name) {
    if (const char* o = std::getenv(name)) old = o;
    set_env(name, value.c_str());
  }
  ~EnvVar() { set_env(name, old ? old->c_str() : nullptr); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  const char* name;
  std::optional<std::string> old;
};

}  // namespace tesk_app::testing
