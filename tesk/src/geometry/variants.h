// A level's variants: named versions of one map. Records carry 32-bit masks, bit n for
// variant n, so a level has at most 32 variants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

inline constexpr size_t MAX_VARIANTS = 32;
inline constexpr size_t MAX_VARIANT_NAME = 64;  // bytes, checked when read

struct Variant {
  std::string name;  // not empty, unique among the level's variants
  std::string label;
  std::optional<uint32_t> group;
  bool lighting = false;
  std::vector<std::string> modes;
  bool operator==(const Variant&) const = default;
};

struct VariantGroup {
  std::string name;
  std::string label;
  std::optional<uint32_t> default_variant;  // must be a variant of this group
  bool operator==(const VariantGroup&) const = default;
};

struct Variants {
  std::vector<Variant> variants;
  std::vector<VariantGroup> groups;

  bool empty() const { return variants.empty() && groups.empty(); }

  // Throws tesk::Error for the first broken rule: the count, then each variant's name,
  // uniqueness and group, then each group's default. Changes nothing.
  void validate() const;

  bool operator==(const Variants&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

// The bytes of the variants section (schema version 0). Checks nothing; cannot fail.
std::vector<uint8_t> variants_encode(const Variants& v);

// Fails on a buffer that does not verify, on names over 64 bytes, and with the error of
// Variants::validate.
Variants variants_decode(std::span<const uint8_t> payload);

}  // namespace tesk::codec
