// The status bar's texts.
#include <gtest/gtest.h>

#include "shell/status_text.h"

namespace {

using namespace tesk_app::ui::status;

TEST(StatusText, Triangles) {
  struct C {
    uint64_t n;
    const char* text;
  };
  // The unit is chosen from the raw count before rounding: 999999 is still below a million, so it
  // is divided by 1000 and 999.999 rounds up to "1000.0k".
  for (auto c : {C{0, "0 tris"}, C{999, "999 tris"}, C{1000, "1.0k tris"}, C{1500, "1.5k tris"},
                 C{999999, "1000.0k tris"}, C{1000000, "1.00M tris"}, C{2345678, "2.35M tris"}})
    EXPECT_EQ(tris(c.n), c.text) << c.n;
}

TEST(StatusText, FiguresLine) {
  Figures f;
  f.x = 10.4, f.y = -3.6, f.z = 0.2, f.yaw = 90.25, f.pitch = -12.04, f.speed = 1.5;
  f.draws = 12, f.triangles = 1500;
  // With frame_time unset, the fps and ms part is left out. The position is rounded, not cut: -3.6
  // gives -4.
  EXPECT_EQ(figures(f), "10 -4 0  yaw 90.2 pitch -12.0  ×1.50  12 draws 1.5k tris");
  f.frame_time = 0.02f;
  f.under_pointer = "brush 4";
  // A frame time of 0.02 s gives 1 / 0.02 = 50 fps.
  EXPECT_EQ(figures(f), "10 -4 0  yaw 90.2 pitch -12.0  ×1.50  50 fps 20.0 ms  12 draws 1.5k tris   under the pointer: brush 4");
}

TEST(StatusText, RunSummary) {
  EXPECT_EQ(run_summary(true, false, "maps/dm4", 3, 5), "baking dm4 · 3/5");
  EXPECT_EQ(run_summary(true, false, "maps\\sub\\ctf1", 0, 2), "baking ctf1 · 0/2");
  // An empty map name leaves its two surrounding spaces in place.
  EXPECT_EQ(run_summary(true, false, "", 0, 2), "baking  · 0/2");
  EXPECT_EQ(run_summary(false, false, "maps/dm4", 3, 5), "baked 3/5");
  EXPECT_EQ(run_summary(false, true, "", 0, 0), "bake failed");
  EXPECT_EQ(map_leaf("dm4"), "dm4");
}

}  // namespace
