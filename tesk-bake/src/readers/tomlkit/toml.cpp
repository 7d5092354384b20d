#include "readers/tomlkit/toml.h"

namespace tesk_bake::tomlkit {

const char* kind_of(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    default: return "date or time";
  }
}

}  // namespace tesk_bake::tomlkit
