// Field-by-field equality of two runs' findings, floats compared bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <bit>

#include "root/finding.h"

namespace tesk_diag::testing {

// Unlike ==, this takes two NaNs with the same bits as equal and tells 0.0 from -0.0.
inline bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
inline bool same_bits(Vec3 a, Vec3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }

inline bool same_finding(const Finding& a, const Finding& b) {
  // Presence of value and extent is matched here, so the lines below may dereference b after
  // testing only a.
  if (a.check != b.check || a.severity != b.severity || a.message != b.message || a.items != b.items ||
      a.cell != b.cell || !same_bits(a.at, b.at) || a.value.has_value() != b.value.has_value() ||
      a.extent.has_value() != b.extent.has_value())
    return false;
  if (a.value && !same_bits(*a.value, *b.value)) return false;
  return !a.extent || (same_bits(a.extent->lo, b.extent->lo) && same_bits(a.extent->hi, b.extent->hi));
}

inline void expect_same_run(const Findings& a, const Findings& b, const std::string& what) {
  // Findings are compared by position, so order counts too. A failed ASSERT leaves only this
  // function; the caller goes on.
  ASSERT_EQ(a.findings.size(), b.findings.size()) << what;
  for (size_t i = 0; i < a.findings.size(); ++i)
    EXPECT_TRUE(same_finding(a.findings[i], b.findings[i])) << what << " finding " << i << ": " << a.findings[i].message
                                                            << " / " << b.findings[i].message;
  EXPECT_EQ(a.notes, b.notes) << what;
  EXPECT_EQ(a.dropped, b.dropped) << what;
  // Equal sizes let the loop below test only ia against its end.
  ASSERT_EQ(a.stats.size(), b.stats.size()) << what;
  for (auto ia = a.stats.begin(), ib = b.stats.begin(); ia != a.stats.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first) << what;
    EXPECT_EQ(ia->second.count, ib->second.count) << what << " " << ia->first;
    // Adding doubles in another order can change the last bits, so this catches a sum that depends
    // on how threads split the work.
    EXPECT_EQ(std::bit_cast<uint64_t>(ia->second.sum), std::bit_cast<uint64_t>(ib->second.sum)) << what << " " << ia->first;
  }
}

}  // namespace tesk_diag::testing
