// Builds the KV3 value of a compiled material from plain tables.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engines/source2/support/kv3_writer.h"

namespace tesk_bake::source2::test {

// Each table is an ordered list of name and value pairs rather than a map, so a test can fix the
// order of the rows and may repeat a name. The defaults give a material with both names set and
// every table empty.
struct MaterialSpec {
  std::string name = "materials/test/a.vmat", shader = "csgo_complex.vfx";
  std::vector<std::pair<std::string, int64_t>> ints;
  std::vector<std::pair<std::string, double>> floats;
  std::vector<std::pair<std::string, std::vector<double>>> vectors;
  std::vector<std::pair<std::string, std::string>> textures;
  std::vector<std::pair<std::string, int64_t>> int_attributes;
  std::vector<std::pair<std::string, std::string>> string_attributes;
};

inline kv3::Value material_value(const MaterialSpec& s) {
  // Turns each pair into an object with the name under m_name and the value under value_key, which
  // differs between tables: the pair {"g_x", 2} in ints becomes {m_name: "g_x", m_nValue: 2}. Rows
  // keep their order, and an empty table still gives an empty array, so its key is present in the
  // result.
  auto table = [](auto const& rows, const char* value_key, auto&& make) {
    kv3::Array out;
    for (const auto& [k, v] : rows) out.push_back(obj({{"m_name", str(k)}, {value_key, make(v)}}));
    return arr(std::move(out));
  };
  // Writes as many numbers as the vector holds, without padding or cutting to a fixed length.
  auto vec = [](const std::vector<double>& v) {
    kv3::Array a;
    for (double d : v) a.push_back(num(d));
    return arr(std::move(a));
  };
  return obj({{"m_materialName", str(s.name)},
              {"m_shaderName", str(s.shader)},
              {"m_intParams", table(s.ints, "m_nValue", [](int64_t v) { return i64(v); })},
              {"m_floatParams", table(s.floats, "m_flValue", [](double v) { return num(v); })},
              {"m_vectorParams", table(s.vectors, "m_value", vec)},
              {"m_textureParams", table(s.textures, "m_pValue", [](const std::string& v) { return str(v); })},
              {"m_intAttributes", table(s.int_attributes, "m_nValue", [](int64_t v) { return i64(v); })},
              {"m_stringAttributes", table(s.string_attributes, "m_value", [](const std::string& v) { return str(v); })}});
}

}  // namespace tesk_bake::source2::test
