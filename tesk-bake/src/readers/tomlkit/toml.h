// toml++ as the bake reads it. Include this instead of <toml++/toml.h> everywhere, so
// that every copy of the parser linked into one program is the same.
//
// toml++ 3.3 asserts (and, built with NDEBUG under clang, assumes) that a table header
// starts with a key; "[[[" breaks that and would abort or be undefined. With its checks
// off and no assumption made, the parser reaches its own error for such text.
#pragma once

#include <string_view>

#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

namespace tesk_bake::tomlkit {

// A node's type as error messages name it: "table", "string", "float", ...
const char* kind_of(const toml::node& n);

// Refuses text the parser cannot take safely: toml++ 3.3 reaches an unreachable point
// on some non-ASCII characters outside string values (see toml.cpp). Fails with "a
// character that is not ASCII outside a string value at line {}".
void refuse_unsafe_text(std::string_view text);

// The document in `text`, checked by refuse_unsafe_text first. Fails with a
// tesk::Error: the parser's description with " at line {} column {}".
toml::table parse(std::string_view text);

}  // namespace tesk_bake::tomlkit
