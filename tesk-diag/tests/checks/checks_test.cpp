#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "checks/ids.h"
#include "checks/room.h"
#include "core/pool.h"

namespace tesk_diag::checks {
namespace {

using testing::add_batch;
using testing::add_floor;
using testing::box_collider;
using testing::Room;
using testing::volume;

constexpr Severity E = Severity::Error, W = Severity::Warn, I = Severity::Info;

struct Want {
  std::string_view check;
  Severity severity;
  std::string message;
  std::string items;  // "C6 S2"
  std::optional<float> value;
  Vec3 at;
};

std::string items_text(const Finding& f) {
  std::string s;
  for (const Ref& r : f.items) s += (s.empty() ? "" : " ") + r.text();
  return s;
}

std::string show(const Finding& f) {
  std::ostringstream o;
  o << f.check << " " << severity_text(f.severity) << " \"" << f.message << "\" [" << items_text(f) << "] value="
    << (f.value ? std::to_string(*f.value) : "none") << " at=" << f.at.x << "," << f.at.y << "," << f.at.z;
  return o.str();
}

bool close(float a, float b) { return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(b)); }

bool matches(const Finding& f, const Want& w) {
  if (f.check != w.check || f.severity != w.severity || f.message != w.message || items_text(f) != w.items) return false;
  if (f.value.has_value() != w.value.has_value() || (w.value && !close(*f.value, *w.value))) return false;
  return close(f.at.x, w.at.x) && close(f.at.y, w.at.y) && close(f.at.z, w.at.z);
}

void expect_findings(const Findings& got, const std::vector<Want>& want, const std::string& row) {
  bool same = got.findings.size() == want.size();
  for (size_t i = 0; same && i < want.size(); ++i) same = matches(got.findings[i], want[i]);
  if (same) return;
  std::string text;
  for (const Finding& f : got.findings) text += "  " + show(f) + "\n";
  ADD_FAILURE() << row << ": got " << got.findings.size() << " findings, want " << want.size() << ":\n" << text;
}

TEST(DiagChecks, CleanRoomGivesNothing) {
  const Findings f = Room().run();
  expect_findings(f, {}, "base");
  EXPECT_TRUE(f.notes.empty());
  EXPECT_TRUE(f.dropped.empty());
  ASSERT_TRUE(f.stats.count(SURFACE_FLOOR_NO_COLLIDER));
  EXPECT_EQ(f.stats.at(SURFACE_FLOOR_NO_COLLIDER), (Stat{0, 0.0}));
}

}  // namespace
}  // namespace tesk_diag::checks
