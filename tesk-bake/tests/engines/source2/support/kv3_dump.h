// A KV3 tree written out as text with every value's kind and exact bits, so two trees
// compare as strings and NaNs and -0 compare too.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "engines/source2/resources/kv3/kv3.h"

namespace tesk_test::kv3_dump {

namespace kv3 = tesk_bake::source2::kv3;

// Appends one value to `out` as a tagged text and calls itself for array items and object members,
// so a whole tree becomes one string. The tag keeps kinds apart: the integer 1 gives i1 when
// signed and u1 when unsigned. The caller clears `out`, since nothing here does.
inline void dump(const kv3::Value& v, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, kv3::Null>) {
          out += 'n';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? 'T' : 'F';
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += "i" + std::to_string(x);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          out += "u" + std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          // Printing the bits keeps -0 apart from 0, which would compare equal as numbers.
          out += "d" + std::to_string(std::bit_cast<uint64_t>(x));
        } else if constexpr (std::is_same_v<T, kv3::String>) {
          // The length comes first, so text holding commas or brackets cannot pass for structure.
          out += "s" + std::to_string(x.size()) + ":" + std::string(x);
        } else if constexpr (std::is_same_v<T, kv3::Blob>) {
          out += "b" + std::to_string(x.bytes.size()) + ":";
          out.append(reinterpret_cast<const char*>(x.bytes.data()), x.bytes.size());
        } else if constexpr (std::is_same_v<T, kv3::Array>) {
          out += '[';
          for (const kv3::Value& e : x) dump(e, out), out += ',';
          out += ']';
        } else {
          out += '{';
          // Members keep their stored order, so the same members in another order give different
          // text.
          for (const auto& [k, e] : x) out += std::to_string(k.size()) + ":" + std::string(k) + "=", dump(e, out), out += ',';
          out += '}';
        }
      },
      v.v);
}

}  // namespace tesk_test::kv3_dump
