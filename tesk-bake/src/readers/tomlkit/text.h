// TOML text for writers whose key order is fixed (the GUI's settings and bake-timing
// files): keys, strings, floats and string arrays as valid TOML 1.0, without toml++.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesk_bake::tomlkit {

// A key: bare when it is a non-empty run of A-Z a-z 0-9 _ -, else a basic string with
// every character outside printable ASCII escaped (\uXXXX, \UXXXXXXXX), so that the
// key reads back through `parse`. Invalid UTF-8 becomes U+FFFD.
std::string key_text(std::string_view key);

// A basic string: quotes, backslash and control characters escaped, other text kept
// as it is. Invalid UTF-8 becomes U+FFFD.
std::string string_text(std::string_view s);

// A float that reads back as the same value: the shortest form with a point or an
// exponent ("6.0", "1e-5"), "nan", "inf" or "-inf".
// The float overload gives the shortest text that reads back as the same float.
std::string float_text(double v);
std::string float_text(float v);

// An array of basic strings on one line: ["a", "b"].
std::string strings_text(const std::vector<std::string>& list);

}  // namespace tesk_bake::tomlkit
