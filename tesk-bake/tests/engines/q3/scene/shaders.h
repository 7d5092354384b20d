// A shader set built from script text, for tests.
#pragma once

#include <string_view>

#include "engines/q3/readers/shader.h"

namespace tesk_test {

inline tesk_bake::q3::shader::ShaderSet shader_set(std::string_view script) {
  tesk_bake::q3::shader::ShaderSet set;
  for (auto& def : tesk_bake::q3::shader::parse(script)) {
    def.file = "scripts/test.shader";
    std::string name = def.name;
    set.defs[name] = std::move(def);
  }
  return set;
}

}  // namespace tesk_test
